/*
 * Checks the parameter object that a hardware manager is built from, using a minimal subclass and
 * a fake frame device. Each test builds its objects through one helper with fixed settings, then
 * reads them back through the getters. The cases cover what happens when the device, tag hub or
 * dependency store is null, the frame spec derived for decoded pictures, and how long a stored
 * pixel retriever lives.
 */
#include "libhwcodec/h2_hardware_manager_parameters.h"

#include <gtest/gtest.h>

#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/testing/fake_frame.h"

namespace {

class CParameters : public H2HardwareManagerParameters {
 public:
  using H2HardwareManagerParameters::H2HardwareManagerParameters;
  // No test here asks for a manager, so the stub only reports that it makes none.
  UlqResult MakeManager(CCountedPtr<H2HardwareManager>*, const H2HardwareRunningStatsPtr&, const CNALParSetsPtr&) override {
    return kResultNotImpl;
  }
};

// Tells when it goes.
class CWatchedRetriever : public H2HardwarePixelRetriever {
 public:
  explicit CWatchedRetriever(bool* gone) : H2HardwarePixelRetriever(CRelayLoggerPtr()), mGone(gone) {}
  ~CWatchedRetriever() override { *mGone = true; }

 private:
  // Not owned: the destructor writes through it, so the flag must outlive the retriever.
  bool* mGone;
};

CCountedPtr<CParameters> Make(const CAbstractFrameDevicePtr& device, const H2HardwareRefTagHubPtr& hub,
                              const CDependencyStorePtr& dependencies, const char* name = nullptr) {
  // The arguments are positional; the first test reads 2 back through GetMode, 5000000 through
  // GetDependencyBypassTime and 3 through GetValue, so change them together.
  return CCountedPtr<CParameters>(new CParameters(device, true, H2HardwarePixelRetrieverPtr(), dependencies, 2,
                                                  true, 5000000, hub, name, 3));
}

TEST(H2HardwareManagerParameters, NeedsADeviceAndSharesOnlyTheHubAndStoreItIsGiven) {
  const CAbstractFrameDevicePtr device(new CFakeFrameDevice());
  // The constructor throws a plain int on a null device; an exception of another type would fail
  // this check.
  EXPECT_THROW(Make(CAbstractFrameDevicePtr(), H2HardwareRefTagHubPtr(), CDependencyStorePtr()), int);

  const CCountedPtr<CParameters> a = Make(device, H2HardwareRefTagHubPtr(), CDependencyStorePtr());
  const CCountedPtr<CParameters> b = Make(device, H2HardwareRefTagHubPtr(), CDependencyStorePtr(), "second");
  // Null must be ruled out first, or the equality checks on c below could pass by comparing null
  // with null.
  ASSERT_NE(a->GetTagHub(), nullptr);
  ASSERT_NE(a->GetDependencyStore(), nullptr);
  // Two decoders' blitters never share tags.
  EXPECT_NE(a->GetTagHub(), b->GetTagHub());
  EXPECT_NE(a->GetDependencyStore(), b->GetDependencyStore());
  // A null name reads back as an empty string, not as null.
  EXPECT_STREQ(a->GetName(), "");
  EXPECT_STREQ(b->GetName(), "second");

  const CCountedPtr<CParameters> c = Make(device, a->GetTagHub(), a->GetDependencyStore());
  EXPECT_EQ(c->GetTagHub(), a->GetTagHub());
  EXPECT_EQ(c->GetDependencyStore(), a->GetDependencyStore());
  EXPECT_EQ(c->GetFrameDevice(), device);
  EXPECT_EQ(c->GetDependencyBypassTime(), 5000000);
  EXPECT_EQ(c->GetMode(), 2);
  EXPECT_EQ(c->GetValue(), 3);
  EXPECT_TRUE(c->ReusesManagerAfterFlush());
  EXPECT_TRUE(c->HasMinimumIssueRequirement());
  EXPECT_TRUE(c->IsHardwareParameters());
}

TEST(H2HardwareManagerParameters, DecodedFramesAreReadableMemoryBuffersOfTheGivenTraits) {
  const CCountedPtr<CParameters> pars =
      Make(CAbstractFrameDevicePtr(new CFakeFrameDevice()), H2HardwareRefTagHubPtr(), CDependencyStorePtr());
  const CImageTraits traits = FakePictureTraits(1920, 1088);
  const CAbstractFrameSpec spec = pars->GetDecodedFrameSpec(traits);
  EXPECT_EQ(spec.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(spec.GetAdapterID(), GetMemoryBufferAdapterID());
  EXPECT_EQ(spec.GetMapMode(), kMapModeRead);
  EXPECT_EQ(spec.GetSubtype(), kFrameSubtypeDefault);
  EXPECT_TRUE(spec.HasTraits());
  EXPECT_EQ(spec.GetTraits().GetWidth(), 1920);
  EXPECT_EQ(spec.GetTraits().GetHeight(), 1088);
}

TEST(H2HardwareManagerParameters, HoldsTheStoredRetrieverUntilReplacedOrGone) {
  // Declared before pars, so they are destroyed after it and the retrievers never write to a dead
  // flag.
  bool firstGone = false, secondGone = false;
  CCountedPtr<CParameters> pars =
      Make(CAbstractFrameDevicePtr(new CFakeFrameDevice()), H2HardwareRefTagHubPtr(), CDependencyStorePtr());
  // The test keeps no pointer of its own, so the parameters hold the only lasting reference and
  // the flag shows exactly when they drop it.
  pars->SetPixelRetriever(H2HardwarePixelRetrieverPtr(new CWatchedRetriever(&firstGone)));
  EXPECT_FALSE(firstGone);
  // The same one again changes nothing.
  pars->SetPixelRetriever(pars->GetPixelRetriever());
  EXPECT_FALSE(firstGone);
  pars->SetPixelRetriever(H2HardwarePixelRetrieverPtr(new CWatchedRetriever(&secondGone)));
  EXPECT_TRUE(firstGone);
  EXPECT_FALSE(secondGone);
  pars.Clear();
  EXPECT_TRUE(secondGone);
}

}  // namespace
