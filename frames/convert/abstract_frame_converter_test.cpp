#include "frames/convert/abstract_frame_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/objects/safe_new.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_store.h"
#include "frames/convert/abstract_conversion_processor.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/fake_frame.h"

namespace {

using Conversion = CAbstractFrameConversion;
using Spec = CAbstractFrameSpec;
using FramePtr = CCountedPtr<CAbstractFrame>;
using NodePtr = CAbstractFrameConversionNodePtr;

constexpr uint32_t kConverterCaps = (1u << 24) - 1;
constexpr UlqResult kNodeFailure = static_cast<UlqResult>(0x8BF5000Au);

// Every test converts pictures of its own width, and the fake factories
// answer only for their width, so that no test's factories serve another's
// conversions (the registry is process-wide).
enum Width : int32_t {
  kOneStepWidth = 7101,
  kTwoStepWidth = 7102,
  kFailingWidth = 7103,
  kStoreWidth = 7104,
  kNoPathWidth = 7105,
  kRaceWidth = 7106,
  kStatsWidth = 7107,
  kShareWidth = 7108,
};

CImageTraits ConverterPicture(int32_t width) {
  CImageTraits traits;
  traits.mFormat = CImageFormat(5);
  traits.mWidth = width;
  traits.mHeight = 16;
  return traits;
}

Spec ConverterSpecOf(CAbstractFrameType type, int32_t width, const CAbstractAdapterIDPtr& adapter = nullptr) {
  return Spec(type, adapter, ConverterPicture(width), kMapModeAny, kFrameSubtypeDefault);
}

using CConverterTestFrame = CFakeFrame;

// A device of one frame type and adapter that makes test frames.
class CConverterDevice : public CAbstractFrameDevice {
 public:
  CConverterDevice(CAbstractFrameType type, const CAbstractAdapterIDPtr& adapter)
      : CAbstractFrameDevice(nullptr, kDefaultMarkerCheckInterval), mType(type), mAdapter(adapter) {}
  CAbstractFrameType GetFrameType() const override { return mType; }
  CAbstractAdapterIDPtr GetAdapterID() const override { return mAdapter; }
  FramePtr MakeFrame(const Spec& spec) override { return FramePtr(new CConverterTestFrame(spec, this)); }
  FramePtr MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override {
    return FramePtr(new CConverterTestFrame(store));
  }

 private:
  CAbstractFrameType mType;
  CAbstractAdapterIDPtr mAdapter;
};

CAbstractFrameDevicePtr& PlainDevice() {
  static CAbstractFrameDevicePtr sDevice(new CConverterDevice(kFrameTypeAbstract, nullptr));
  return sDevice;
}

// What the fake nodes performed, in order, across threads.
struct CPerformedLog {
  std::mutex mutex;
  std::vector<std::string> names;

  void Add(const char* name) {
    std::lock_guard<std::mutex> lock(mutex);
    names.emplace_back(name);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(names, {});
  }
};
CPerformedLog& ConverterPerformed() {
  static CPerformedLog sLog;
  return sLog;
}

// Performs by recording its factory's name; constructs a destination of its
// own spec when it has to; fails with kNodeFailure when its factory says so.
class CConverterNode : public CAbstractFrameConversionNode {
 public:
  CConverterNode(const CAbstractFrameConversionBuildContext& context, CAbstractFrameConversionNodeFactory* factory,
            bool fails)
      : CAbstractFrameConversionNode(context, factory), mFails(fails) {}
  UlqResult Perform(CAbstractFrameConversionExecContext&, FramePtr& source, FramePtr& dest, uint32_t) override {
    if (!source) return kResultPointer;
    ConverterPerformed().Add(GetFactory()->GetName());
    if (mFails) return kNodeFailure;
    if (!dest) dest = new CConverterTestFrame(GetConversion().mDest.mSpec, PlainDevice());
    return kResultSuccess;
  }

 private:
  bool mFails;
};

class CConverterFactory : public CAbstractFrameConversionNodeFactory {
 public:
  CConverterFactory(int32_t width, const char* name, uint32_t opMask, uint32_t aliasMask, int32_t sourceType,
               int32_t destType, int32_t cost, bool fails = false)
      : CAbstractFrameConversionNodeFactory(name, opMask, aliasMask, sourceType, destType, 0, 0, 0, 0, 0, 0,
                                            kConverterCaps, cost),
        mWidth(width),
        mFails(fails) {}
  int32_t GetCost(const Conversion& c, CAbstractFrameConverter* converter) const override {
    if (c.mSource.mSpec.GetTraits().GetWidth() != mWidth) return -1;
    if (onCost) onCost();
    return CAbstractFrameConversionNodeFactory::GetCost(c, converter);
  }
  void MakeNode(NodePtr& out, const CAbstractFrameConversionBuildContext& context) override {
    made.fetch_add(1);
    out = new CConverterNode(context, this, mFails);
  }

  std::atomic<int32_t> made{0};
  std::function<void()> onCost;  // set before any search of the factory's width

 private:
  int32_t mWidth;
  bool mFails;
};

// Frame types that no other test converts between.
constexpr int32_t kIn = kFrameTypeCuda;
constexpr int32_t kOut = kFrameTypeAMF;
constexpr int32_t kMid = kFrameTypeQXAV;

CConverterFactory gOneStep(kOneStepWidth, "OneStep", 3, 3, kIn, kOut, 10);
CConverterFactory gInToMid(kTwoStepWidth, "InToMid", 3, 3, kIn, kMid, 10);
CConverterFactory gMidToOut(kTwoStepWidth, "MidToOut", 3, 3, kMid, kOut, 10);
// The two-step requests may split at kMid frames.
class CMidSpan : public CAbstractFrameConversionSpanModifier {
 public:
  void ModifySpan(CAbstractFrameConversionSpan& span) override {
    if (span.mConversion.mSource.mSpec.GetTraits().GetWidth() == kTwoStepWidth) {
      span.AddIntermediateKind(kMid, kFrameSubtypeDefault);
    }
  }
} gMidSpan;
CConverterFactory gFailing(kFailingWidth, "Failing", 3, 3, kIn, kOut, 10, true);
CConverterFactory gIntoStore(kStoreWidth, "IntoStore", 1, 2, kIn, kOut, 10);
CConverterFactory gRace(kRaceWidth, "Race", 3, 3, kIn, kOut, 10);
CConverterFactory gStats(kStatsWidth, "Stats", 3, 3, kIn, kOut, 10);
CConverterFactory gShare(kShareWidth, "Share", 3, 3, kIn, kOut, 10);

// A request from kIn to kOut frames of width, to be constructed.
Conversion ConverterRequest(int32_t width, CAbstractFrameAliasKind alias = kAliasKindAliasOrBlit) {
  return Conversion(CAbstractFrameConversionSource(alias, ConverterSpecOf(CAbstractFrameType(kIn), width)),
                    kOpKindConstruct, ConverterSpecOf(CAbstractFrameType(kOut), width), nullptr, CImageConversionPars());
}

FramePtr Input(int32_t width) { return FramePtr(new CConverterTestFrame(ConverterSpecOf(CAbstractFrameType(kIn), width), PlainDevice())); }

size_t CountLines(const CRecordingLogger& logger, const std::string& part) {
  const auto lines = logger.Lines();
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const CRecordedLine& l) { return l.text.find(part) != std::string::npos; }));
}

class FrameConverterTest : public testing::Test {
 protected:
  void SetUp() override { ConverterPerformed().Take(); }

  CCountedPtr<CRecordingLogger> mLogger{new CRecordingLogger};
  CCountedPtr<CAbstractFrameDeviceSet> mDevices{new CAbstractFrameDeviceSet(nullptr, false, mLogger)};
  CAbstractFrameConverterPtr mConverter{new CAbstractFrameConverter(mDevices, mLogger)};
};

TEST_F(FrameConverterTest, OneStepTreeIsSearchedOnceAndReused) {
  // The factory is process-wide and other tests build trees of this width
  // too: count only the nodes this converter makes.
  const int32_t madeBefore = gOneStep.made.load();
  FramePtr input = Input(kOneStepWidth);
  for (int32_t round = 0; round < 3; ++round) {
    FramePtr output;
    ASSERT_EQ(mConverter->Convert(input, nullptr, ConverterRequest(kOneStepWidth), &output, "Preview", nullptr, nullptr),
              kResultSuccess);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->GetSpec().GetFrameType(), kOut);
  }
  EXPECT_EQ(ConverterPerformed().Take(), (std::vector<std::string>{"OneStep", "OneStep", "OneStep"}));
  EXPECT_EQ(gOneStep.made.load() - madeBefore, 1);
  EXPECT_EQ(CountLines(*mLogger, ": Searching for "), 1u);
  const auto lines = mLogger->Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "CAbstractFrameConverter::GetConversionTree");
  EXPECT_EQ(lines[0].text.rfind("Tree for AbstractConversion ", 0), 0u);
  EXPECT_NE(lines[0].text.find(" (Preview): Searching for ["), std::string::npos);
  EXPECT_NE(lines[1].text.find(": Success, iterations="), std::string::npos);
  EXPECT_NE(lines[1].text.find(" cost=10 shorthand="), std::string::npos);
}

TEST_F(FrameConverterTest, TreesAreCachedByKeyWithoutStores) {
  Conversion request = ConverterRequest(kOneStepWidth);
  request.mDest.mKind = kOpKindAssignOrConstruct;
  CAbstractConversionTreePtr first, again, other;
  mConverter->GetConversionTree(first, request, kConversionSearchDepth, "First");
  mConverter->GetConversionTree(again, Conversion(request), kConversionSearchDepth, "Again");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), again.Get());
  ASSERT_TRUE(first->GetRoot());
  EXPECT_STREQ(first->GetName(), "First");
  CStringBuilder expected;
  expected.AppendFormatInPlace("AbstractConversion %u (First)", first->GetSerial());
  EXPECT_STREQ(first->GetDescription().GetText(), expected.GetText());

  request.mSource.mKind = kAliasKindBlit;  // another key
  mConverter->GetConversionTree(other, request, kConversionSearchDepth, nullptr);
  ASSERT_TRUE(other);
  EXPECT_NE(other.Get(), first.Get());
  EXPECT_GT(other->GetSerial(), first->GetSerial());
  CStringBuilder unnamed;
  unnamed.AppendFormatInPlace("AbstractConversion %u", other->GetSerial());
  EXPECT_STREQ(other->GetDescription().GetText(), unnamed.GetText());
}

// The converter keeps the last request's digest; requests that Compare takes
// as equal but whose digests differ (every negative time-out compares equal)
// still find their own trees, looked up in turn.
TEST_F(FrameConverterTest, RequestsOfOtherDigestsFindTheirOwnTreesWhenAskedInTurn) {
  Conversion unlimited = ConverterRequest(kOneStepWidth);
  unlimited.mDest.mKind = kOpKindAssignOrConstruct;
  Conversion otherUnlimited = unlimited;
  otherUnlimited.mAliasingTimeout = -2;
  ASSERT_EQ(Conversion::Compare(unlimited, otherUnlimited), 0);
  CAbstractConversionTreePtr first, second;
  mConverter->GetConversionTree(first, unlimited, kConversionSearchDepth, "A");
  mConverter->GetConversionTree(second, otherUnlimited, kConversionSearchDepth, "B");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());
  for (int32_t round = 0; round < 3; ++round) {
    for (const Conversion* request : {&unlimited, &unlimited, &otherUnlimited, &otherUnlimited, &unlimited}) {
      CAbstractConversionTreePtr found;
      mConverter->GetConversionTree(found, Conversion(*request), kConversionSearchDepth, nullptr);
      EXPECT_EQ(found.Get(), request == &unlimited ? first.Get() : second.Get()) << round;
    }
  }
  EXPECT_EQ(CountLines(*mLogger, ": Searching for "), 2u);
}

TEST_F(FrameConverterTest, TwoStepTreeRunsItsStepsInOrder) {
  FramePtr input = Input(kTwoStepWidth);
  FramePtr output, usedSource;
  ASSERT_EQ(mConverter->Convert(input, nullptr, ConverterRequest(kTwoStepWidth), &output, nullptr, &usedSource, nullptr),
            kResultSuccess);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->GetSpec().GetFrameType(), kOut);
  EXPECT_EQ(usedSource.Get(), input.Get());
  EXPECT_EQ(ConverterPerformed().Take(), (std::vector<std::string>{"InToMid", "MidToOut"}));
  EXPECT_NE(mLogger->Joined().find(" cost=20 shorthand="), std::string::npos);
}

// A request asked again with frames of the same specs runs the tree it ran
// before; every other ask (another request, a frame of another spec, no
// destination to give back) is answered as a converter that never saw the
// one before answers it. Each ask in turn, twice in a row.
TEST_F(FrameConverterTest, ARepeatedAskIsAnsweredAsAFreshConverterAnswersIt) {
  struct Ask {
    const char* name;
    int32_t width, destWidth;
    CAbstractFrameAliasKind alias;
    bool withOutDest;
  };
  const Ask asks[] = {
      {"one step into its own spec", kOneStepWidth, kOneStepWidth, kAliasKindAliasOrBlit, true},
      {"two steps into its own spec", kTwoStepWidth, kTwoStepWidth, kAliasKindAliasOrBlit, true},
      {"one step, blit only", kOneStepWidth, kOneStepWidth, kAliasKindBlit, true},
      {"one step into another spec", kOneStepWidth, kTwoStepWidth, kAliasKindAliasOrBlit, true},
      {"one step into its own spec, nothing given back", kOneStepWidth, kOneStepWidth, kAliasKindAliasOrBlit, false},
      {"one step into another spec, nothing given back", kOneStepWidth, kTwoStepWidth, kAliasKindAliasOrBlit, false},
  };
  const auto output = [](int32_t width) {
    return FramePtr(new CConverterTestFrame(ConverterSpecOf(CAbstractFrameType(kOut), width), PlainDevice()));
  };
  const FramePtr inputs[2] = {Input(kOneStepWidth), Input(kTwoStepWidth)};
  const FramePtr dests[2] = {output(kOneStepWidth), output(kTwoStepWidth)};
  const auto frameOf = [](const FramePtr (&frames)[2], int32_t width) {
    return frames[width == kOneStepWidth ? 0 : 1];
  };
  struct Answer {
    UlqResult result;
    bool intoDest;
    std::vector<std::string> performed;
  };
  const auto answer = [&](CAbstractFrameConverter& converter, const Ask& a) {
    const FramePtr dest = frameOf(dests, a.destWidth);
    FramePtr output;
    Answer made;
    made.result = converter.Convert(frameOf(inputs, a.width), dest, ConverterRequest(a.width, a.alias),
                                    a.withOutDest ? &output : nullptr, nullptr, nullptr, nullptr);
    made.intoDest = output.Get() == dest.Get();
    made.performed = ConverterPerformed().Take();
    return made;
  };
  for (int32_t round = 0; round < 2; ++round) {
    for (const Ask& a : asks) {
      for (int32_t again = 0; again < 2; ++again) {
        SCOPED_TRACE(testing::Message() << a.name << ", round " << round << ", ask " << again);
        const Answer kept = answer(*mConverter, a);
        CAbstractFrameConverterPtr fresh(new CAbstractFrameConverter(mDevices, mLogger));
        const Answer expected = answer(*fresh, a);
        EXPECT_EQ(kept.result, expected.result);
        EXPECT_EQ(kept.intoDest, expected.intoDest);
        EXPECT_EQ(kept.performed, expected.performed);
      }
    }
  }
}

TEST_F(FrameConverterTest, AFailingNodesResultIsPassedThrough) {
  FramePtr input = Input(kFailingWidth);
  FramePtr kept = Input(kFailingWidth);
  FramePtr holder = kept;
  EXPECT_EQ(mConverter->Convert(input, nullptr, ConverterRequest(kFailingWidth), holder, nullptr, nullptr, nullptr),
            kNodeFailure);
  EXPECT_EQ(holder.Get(), kept.Get());  // a failed run leaves the holder alone
  const auto lines = mLogger->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().function, "CAbstractFrameConverter::Convert");
  EXPECT_EQ(lines.back().level, kLogError);
  EXPECT_EQ(lines.back().text, "Conversion failed with hr 8BF5000A.");
  EXPECT_EQ(CountLines(*mLogger, "Stats for "), 0u);

  // The holder form moves the frame in only on success.
  FramePtr into = kept;
  ASSERT_EQ(mConverter->Convert(Input(kOneStepWidth), nullptr, ConverterRequest(kOneStepWidth), into, nullptr, nullptr,
                                nullptr),
            kResultSuccess);
  EXPECT_NE(into.Get(), kept.Get());
  EXPECT_EQ(kept->GetReferenceCount(), 2);  // kept and the first holder only
}

TEST_F(FrameConverterTest, ARequestWithoutPathFailsEveryTimeAndIsSearchedOnce) {
  for (int32_t round = 0; round < 2; ++round) {
    FramePtr output;
    EXPECT_EQ(mConverter->Convert(Input(kNoPathWidth), nullptr, ConverterRequest(kNoPathWidth), &output, "Lost", nullptr,
                                  nullptr),
              kResultNotImpl);
    EXPECT_FALSE(output);
  }
  EXPECT_EQ(CountLines(*mLogger, ": Searching for "), 1u);
  EXPECT_EQ(CountLines(*mLogger, ": Could not find a path after "), 1u);
  EXPECT_EQ(CountLines(*mLogger, " (Lost): Could not find a path."), 2u);
  EXPECT_EQ(CountLines(*mLogger, "Conversion failed with hr 80004001."), 2u);
}

TEST_F(FrameConverterTest, RequestsThatCannotBeMet) {
  FramePtr input = Input(kOneStepWidth);
  FramePtr output;
  const FramePtr none;
  // Nothing to convert from, nothing to convert into.
  EXPECT_EQ(mConverter->Convert(none, none, ConverterRequest(kOneStepWidth), &output, nullptr, nullptr, nullptr),
            kResultPointer);
  EXPECT_EQ(mConverter->Convert(input, none, ConverterRequest(kOneStepWidth), nullptr, nullptr, nullptr, nullptr),
            kResultPointer);
  // The request's source spec is not the frame's.
  Conversion wrongSource = ConverterRequest(kOneStepWidth);
  wrongSource.mSource.mSpec = ConverterSpecOf(CAbstractFrameType(kMid), kOneStepWidth);
  EXPECT_EQ(mConverter->Convert(input, none, wrongSource, &output, nullptr, nullptr, nullptr),
            kResultSourceSpecMismatch);
  // Nor when only the traits differ (a picture of another width).
  Conversion wrongWidth = ConverterRequest(kOneStepWidth);
  wrongWidth.mSource.mSpec = ConverterSpecOf(CAbstractFrameType(kIn), kOneStepWidth + 2);
  EXPECT_EQ(mConverter->Convert(input, none, wrongWidth, &output, nullptr, nullptr, nullptr),
            kResultSourceSpecMismatch);
  // A destination of another spec may not be replaced when only assigning.
  FramePtr other = Input(kOneStepWidth);
  Conversion assign = ConverterRequest(kOneStepWidth);
  assign.mDest.mKind = kOpKindAssign;
  EXPECT_EQ(mConverter->Convert(input, other, assign, &output, nullptr, nullptr, nullptr),
            kResultFrameConstructionDisallowed);
  EXPECT_EQ(mConverter->Convert(input, other, ConverterRequest(kOneStepWidth), nullptr, nullptr, nullptr, nullptr),
            kResultFrameConstructionDisallowed);
  // Nor one whose picture alone differs from the request's destination.
  Conversion assignWidth = ConverterRequest(kOneStepWidth);
  assignWidth.mDest.mKind = kOpKindAssign;
  FramePtr narrower(new CConverterTestFrame(ConverterSpecOf(CAbstractFrameType(kOut), kOneStepWidth - 2), PlainDevice()));
  EXPECT_EQ(mConverter->Convert(input, narrower, assignWidth, &output, nullptr, nullptr, nullptr),
            kResultFrameConstructionDisallowed);
  EXPECT_FALSE(output);
  EXPECT_EQ(CountLines(*mLogger, "Conversion failed with hr "), 7u);
  EXPECT_EQ(CountLines(*mLogger, "Searching for"), 0u);
}

TEST_F(FrameConverterTest, ASourceThatAlreadyFitsIsHandedOnItself) {
  FramePtr input = Input(kOneStepWidth);
  const Spec& spec = input->GetSpec();
  FramePtr output;
  Conversion same(CAbstractFrameConversionSource(kAliasKindAliasOrBlit, spec), kOpKindNone, spec, nullptr,
                  CImageConversionPars());
  ASSERT_EQ(mConverter->Convert(input, nullptr, same, &output, nullptr, nullptr, nullptr), kResultSuccess);
  EXPECT_EQ(output.Get(), input.Get());
  EXPECT_TRUE(ConverterPerformed().Take().empty());
  EXPECT_EQ(mLogger->Count(), 0u);  // no tree was needed

  // A copy was asked for: no hand-on (and no path for it here).
  Conversion copy = same;
  copy.mSource.mKind = kAliasKindBlit;
  output.Clear();
  EXPECT_EQ(mConverter->Convert(input, nullptr, copy, &output, nullptr, nullptr, nullptr), kResultNotImpl);
}

TEST_F(FrameConverterTest, DestinationStoresProvideTheDestination) {
  CAbstractAdapterIDPtr adapter(new CFakeAdapterID(kGPUManufacturerUnknown, "Out", 1));
  CAbstractFrameDevicePtr device(new CConverterDevice(CAbstractFrameType(kOut), adapter));
  CAbstractFrameStorePtr store(new CAbstractFrameStore(device, ConverterSpecOf(CAbstractFrameType(kOut), kStoreWidth, adapter),
                                                       "Destinations"));
  Conversion request = ConverterRequest(kStoreWidth, kAliasKindAliasOrBlit);
  request.mDest.mStore = store;
  FramePtr output;
  ASSERT_EQ(mConverter->Convert(Input(kStoreWidth), nullptr, request, &output, nullptr, nullptr, nullptr),
            kResultSuccess);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->GetStore().Get(), static_cast<CRemoteVideoFrameStore*>(store.Get()));
  EXPECT_EQ(ConverterPerformed().Take(), (std::vector<std::string>{"IntoStore"}));

  // A frame that goes back to a store cannot be a view of the source.
  request.mSource.mKind = kAliasKindAlias;
  output.Clear();
  EXPECT_EQ(mConverter->Convert(Input(kStoreWidth), nullptr, request, &output, nullptr, nullptr, nullptr),
            kResultInvalidArg);
  FramePtr pooled = store->TakeFrame(true);
  EXPECT_EQ(mConverter->Convert(Input(kStoreWidth), pooled, ConverterRequest(kStoreWidth, kAliasKindAlias), nullptr, nullptr,
                                nullptr, nullptr),
            kResultInvalidArg);
}

TEST_F(FrameConverterTest, ConverterStoresAreMadeOncePerSpecAndDevice) {
  CAbstractAdapterIDPtr adapter(new CFakeAdapterID(kGPUManufacturerUnknown, "Mid", 2));
  CAbstractFrameDevicePtr device(new CConverterDevice(CAbstractFrameType(kMid), adapter));
  ASSERT_TRUE(mDevices->AddDevice(device));
  const Spec spec = ConverterSpecOf(CAbstractFrameType(kMid), 64, adapter);

  CAbstractFrameStorePtr store = mConverter->GetFrameStore(spec, nullptr);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetDevice().Get(), device.Get());
  CStringBuilder name;
  name << "CAbstractFrameConverter:[";
  spec.Print(name);
  name << "]";
  EXPECT_STREQ(store->GetName(), name.GetText());
  EXPECT_EQ(mConverter->GetFrameStore(spec, nullptr).Get(), store.Get());
  EXPECT_EQ(mConverter->GetFrameStore(spec, device).Get(), store.Get());

  FramePtr temp;
  mConverter->GetTempFrame(temp, spec);
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->GetStore().Get(), static_cast<CRemoteVideoFrameStore*>(store.Get()));
  mConverter->MakeFrame(temp, spec);  // a new frame of the set's device, outside any store
  ASSERT_TRUE(temp);
  EXPECT_FALSE(temp->GetStore());

  // Without an adapter no store is made.
  EXPECT_FALSE(mConverter->GetFrameStore(ConverterSpecOf(CAbstractFrameType(kMid), 64), nullptr));
  EXPECT_EQ(mLogger->Lines().back().text, "Frame store spec had null adapter ID.");

  // A second spec gets a second store, listed first.
  const Spec wider = ConverterSpecOf(CAbstractFrameType(kMid), 128, adapter);
  CAbstractFrameStorePtr second = mConverter->GetFrameStore(wider, nullptr);
  ASSERT_TRUE(second);
  EXPECT_NE(second.Get(), store.Get());
  // Stores count the frames they pool: the temporary frame went back to
  // the first store, the second store's frame is still out.
  FramePtr held = second->TakeFrame(true);
  CStringBuilder printed;
  mConverter->Print(printed, true);
  const std::string text = printed.GetText();
  EXPECT_EQ(text.rfind("[CAbstractFrameConverter@", 0), 0u) << text;
  EXPECT_NE(text.find(" Stores:[0:[[Type:"), std::string::npos) << text;
  EXPECT_NE(text.find(" Name:CAbstractFrameConverter:[[Type:"), std::string::npos) << text;
  EXPECT_NE(text.find(" Frames:0 RAM:0 VRAM:0] 1:[["), std::string::npos) << text;
  EXPECT_NE(text.find(" Frames:1 RAM:"), std::string::npos) << text;
  EXPECT_NE(text.find(" VRAM:0] ] TotalFrames:1 TotalRAM:"), std::string::npos) << text;
  EXPECT_EQ(text.back(), ']') << text;
  EXPECT_EQ(mConverter->GetResourceUsage(kResourceFrameCount, nullptr), 1);
  held.Clear();
  EXPECT_EQ(mConverter->GetResourceUsage(kResourceFrameCount, nullptr), 2);
}

TEST_F(FrameConverterTest, StatisticsAreReportedOncePerIntervalAfterSuccessfulRuns) {
  // The request as the converter keys it, so that the test can reach the tree.
  Conversion request = ConverterRequest(kStatsWidth, kAliasKindAliasOrBlit);
  request.mDest.mKind = kOpKindAssignOrConstruct;
  FramePtr input = Input(kStatsWidth);
  FramePtr output;
  ASSERT_EQ(mConverter->Convert(input, nullptr, request, &output, "Stats", nullptr, nullptr), kResultSuccess);
  CAbstractConversionTreePtr tree;
  mConverter->GetConversionTree(tree, request, kConversionSearchDepth, "Stats");
  ASSERT_TRUE(tree);
  EXPECT_EQ(CountLines(*mLogger, "Searching for"), 1u);  // the same tree
  EXPECT_GT(tree->GetLastStatsTime(), 0);
  EXPECT_EQ(CountLines(*mLogger, "Stats for "), 0u);

  tree->SetLastStatsTime(UTimeBase::Now() - 31000000000);  // as if 31 s had passed
  ASSERT_EQ(mConverter->Convert(input, nullptr, request, &output, "Stats", nullptr, nullptr), kResultSuccess);
  ASSERT_EQ(mConverter->Convert(input, nullptr, request, &output, "Stats", nullptr, nullptr), kResultSuccess);
  const auto lines = mLogger->Lines();
  std::vector<CRecordedLine> stats;
  for (const auto& line : lines) {
    if (line.text.rfind("Stats for ", 0) == 0) stats.push_back(line);
  }
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].function, "CAbstractFrameConverter::Convert");
  EXPECT_EQ(stats[0].level, kLogInfo);
  const std::string head = "Stats for " + std::string(tree->GetDescription().GetText()) + ": FPS:";
  EXPECT_EQ(stats[0].text.rfind(head, 0), 0u) << stats[0].text;
  EXPECT_NE(stats[0].text.find(" AverageLatency:"), std::string::npos);
  EXPECT_NE(stats[0].text.find(" Nodes:"), std::string::npos);
}

TEST_F(FrameConverterTest, ASecondThreadWaitsForTheSearchOfTheFirst) {
  // The first search holds in its cost query until the second thread has
  // said that it waits.
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  std::atomic<bool> held{false};
  class CWatchingLogger : public CRecordingLogger {
   public:
    std::function<void(const std::string&)> onLine;
    int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
      const int32_t n = CRecordingLogger::Log(function, level, text, length);
      if (onLine) onLine(std::string(text, static_cast<size_t>(length)));
      return n;
    }
  };
  CCountedPtr<CWatchingLogger> logger(new CWatchingLogger);
  logger->onLine = [&](const std::string& text) {
    if (text.find("is already running in another thread, waiting.") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex);
    waiting = true;
    changed.notify_all();
  };
  CAbstractFrameConverterPtr converter(new CAbstractFrameConverter(mDevices, logger));
  const int32_t madeBefore = gRace.made.load();
  gRace.onCost = [&] {
    if (held.exchange(true)) return;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting; });
  };

  UlqResult results[2] = {1, 1};
  std::thread first([&] {
    FramePtr output;
    results[0] = converter->Convert(Input(kRaceWidth), nullptr, ConverterRequest(kRaceWidth), &output, "Race", nullptr, nullptr);
  });
  // The second starts once the first is searching.
  for (int32_t i = 0; i < 20000 && !held.load(); ++i) std::this_thread::yield();
  std::thread second([&] {
    FramePtr output;
    results[1] = converter->Convert(Input(kRaceWidth), nullptr, ConverterRequest(kRaceWidth), &output, "Race", nullptr, nullptr);
  });
  first.join();
  second.join();
  gRace.onCost = nullptr;

  EXPECT_EQ(results[0], kResultSuccess);
  EXPECT_EQ(results[1], kResultSuccess);
  EXPECT_EQ(gRace.made.load() - madeBefore, 1);
  EXPECT_EQ(CountLines(*logger, "Searching for"), 1u);
  EXPECT_EQ(CountLines(*logger, "Tree for Race: search for ["), 1u);
}

TEST_F(FrameConverterTest, ChildConvertersShareTheParentsTreesWhenAsked) {
  CAbstractFrameConverterPtr sharing(new CAbstractFrameConverter(mConverter, nullptr, true));
  ASSERT_TRUE(sharing->GetDeviceSet());
  EXPECT_EQ(sharing->GetDeviceSet()->GetParentSet().Get(), mDevices.Get());
  EXPECT_EQ(sharing->GetLogger().Get(), mLogger.Get());
  CAbstractFrameConverterPtr own(new CAbstractFrameConverter(mConverter, nullptr, false));

  FramePtr output;
  ASSERT_EQ(mConverter->Convert(Input(kShareWidth), nullptr, ConverterRequest(kShareWidth), &output, nullptr, nullptr, nullptr),
            kResultSuccess);
  ASSERT_EQ(sharing->Convert(Input(kShareWidth), nullptr, ConverterRequest(kShareWidth), &output, nullptr, nullptr, nullptr),
            kResultSuccess);
  EXPECT_EQ(CountLines(*mLogger, "Searching for"), 1u);
  ASSERT_EQ(own->Convert(Input(kShareWidth), nullptr, ConverterRequest(kShareWidth), &output, nullptr, nullptr, nullptr),
            kResultSuccess);
  EXPECT_EQ(CountLines(*mLogger, "Searching for"), 2u);

  // A device set of another family is refused.
  CCountedPtr<CAbstractFrameDeviceSet> foreign(new CAbstractFrameDeviceSet(nullptr, false, nullptr));
  TSafeNewRecord<CAbstractFrameConverter> record;
  EXPECT_EQ(SafeNew(record, mConverter, foreign, true), kResultDeviceSetNotParents);
  EXPECT_EQ(record.object, nullptr);
}

TEST_F(FrameConverterTest, ProcessorsComeFromTheParentAndGoBackThere) {
  CAbstractFrameConverterPtr child(new CAbstractFrameConverter(mConverter, nullptr, false));
  CAbstractFrameDevicePtr device(new CConverterDevice(CAbstractFrameType(kOut), nullptr));
  const CImageTraits hd = ConverterPicture(1920), sd = ConverterPicture(720);
  CAbstractConversionProcessorPtr parked(new CAbstractConversionProcessor(5, hd, sd, device));
  parked->mOwner = mConverter;
  ReturnConversionProcessor(parked);  // parks it in the parent's list
  EXPECT_FALSE(parked->mOwner);

  CAbstractFrameDevicePtr found;
  FindCachedProcessorDevice(child, found, 5, hd, sd);
  EXPECT_EQ(found.Get(), device.Get());
  FindCachedProcessorDevice(child, found, 6, hd, sd);
  EXPECT_FALSE(found);
  FindCachedProcessorDevice(child, found, 0, sd, hd);
  EXPECT_FALSE(found);

  CAbstractConversionProcessorPtr taken;
  TakeCachedConversionProcessor(child, taken, 5, hd, sd, PlainDevice());  // another device
  EXPECT_FALSE(taken);
  TakeCachedConversionProcessor(child, taken, 0, hd, sd, device);
  ASSERT_EQ(taken.Get(), parked.Get());
  EXPECT_EQ(taken->mOwner.Get(), mConverter.Get());
  FindCachedProcessorDevice(child, found, 5, hd, sd);
  EXPECT_FALSE(found);  // nothing is left to find

  ReturnConversionProcessor(taken);
  EXPECT_FALSE(taken->mOwner);
  FindCachedProcessorDevice(mConverter, found, 5, hd, sd);
  EXPECT_EQ(found.Get(), device.Get());  // back in the parent's list
  ReturnConversionProcessor(taken);  // without an owner: left alone
  FindCachedProcessorDevice(child, found, 5, hd, sd);
  EXPECT_EQ(found.Get(), device.Get());
}

// Told of every node, in the order the converter chose the watcher.
class CCountingWatcher : public CFrameConversionNodeDebugHelper {
 public:
  void NodePerformed(CAbstractFrameConversionNode*, UlqResult, CAbstractFrameConversionExecContext&, FramePtr&,
                     FramePtr&, uint32_t) override {
    ++count;
  }
  int32_t count = 0;
};

TEST_F(FrameConverterTest, WatchersAreToldOfEveryNode) {
  CCountedPtr<CCountingWatcher> fallback(new CCountingWatcher), named(new CCountingWatcher);
  mConverter->SetDefaultWatcher(fallback);
  EXPECT_EQ(mConverter->GetDefaultWatcher().Get(), fallback.Get());
  FramePtr output;
  ASSERT_EQ(mConverter->Convert(Input(kTwoStepWidth), nullptr, ConverterRequest(kTwoStepWidth), &output, nullptr, nullptr,
                                nullptr),
            kResultSuccess);
  ASSERT_EQ(mConverter->Convert(Input(kTwoStepWidth), nullptr, ConverterRequest(kTwoStepWidth), &output, nullptr, nullptr,
                                named),
            kResultSuccess);
  mConverter->AddWatcherSuppression(1);
  ASSERT_EQ(mConverter->Convert(Input(kTwoStepWidth), nullptr, ConverterRequest(kTwoStepWidth), &output, nullptr, nullptr,
                                nullptr),
            kResultSuccess);
  mConverter->AddWatcherSuppression(-1);
  EXPECT_EQ(fallback->count, 2);
  EXPECT_EQ(named->count, 2);
  mConverter->SetDefaultWatcher(nullptr);
  EXPECT_EQ(fallback->GetReferenceCount(), 1);
  // Cleared, then another set: a conversion tells exactly the one set now.
  EXPECT_FALSE(mConverter->GetDefaultWatcher());
  ASSERT_EQ(mConverter->Convert(Input(kTwoStepWidth), nullptr, ConverterRequest(kTwoStepWidth), &output, nullptr, nullptr,
                                nullptr),
            kResultSuccess);
  EXPECT_EQ(fallback->count, 2);
  mConverter->SetDefaultWatcher(named);
  ASSERT_EQ(mConverter->Convert(Input(kTwoStepWidth), nullptr, ConverterRequest(kTwoStepWidth), &output, nullptr, nullptr,
                                nullptr),
            kResultSuccess);
  EXPECT_EQ(named->count, 4);
  mConverter->SetDefaultWatcher(nullptr);
}

}  // namespace
