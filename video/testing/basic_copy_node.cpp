/*
 * Offers tests a memory-to-memory conversion step that runs MDBasicConverter and counts its
 * successful runs. The factory answers a cost of -1 unless a CBasicCopyEnabled object is alive;
 * otherwise it checks that the converter can do the job, and the node it makes does the copy in
 * Perform. The switch and the count are process-wide atomics.
 */
#include "video/testing/basic_copy_node.h"

#include <atomic>

#include "convert/md_basic_converter.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/memory/memory_buffer_frame.h"

namespace video_test {
namespace {

// A count rather than a flag: with two CBasicCopyEnabled objects alive, destroying one leaves 1
// and the step stays enabled.
std::atomic<int32_t> sEnabled{0};
// Nothing resets this, so a test has to compare the values before and after its conversion.
std::atomic<int32_t> sCopies{0};

constexpr int32_t kSameFormats = 20;
constexpr uint32_t kEveryTransform = 0xFFFFFFu;

class CBasicCopyNode : public CAbstractFrameConversionNode {
 public:
  using CAbstractFrameConversionNode::CAbstractFrameConversionNode;

  UlqResult Perform(CAbstractFrameConversionExecContext&, CCountedPtr<CAbstractFrame>& source,
                    CCountedPtr<CAbstractFrame>& dest, uint32_t) override {
    // A null frame and a frame of another type both give a null cast result and end in
    // kResultPointer.
    auto* from = dynamic_cast<CMemoryBufferFrame*>(source.Get());
    auto* to = dynamic_cast<CMemoryBufferFrame*>(dest.Get());
    if (from == nullptr || to == nullptr) return kResultPointer;
    MDBasicConverter converter{CRelayLoggerPtr()};
    // Negating the comparison also turns a NaN answer into a failure, which a test for <= 0.0
    // would let through.
    if (!(converter.ConvertWithPars(from->GetBufferSpec(), to->GetBufferSpec(), CImageConversionPars()) > 0.0)) {
      return kResultInvalidArg;
    }
    sCopies.fetch_add(1);
    return kResultSuccess;
  }
};

class CBasicCopyFactory : public CAbstractFrameConversionNodeFactory {
 public:
  CBasicCopyFactory()
      : CAbstractFrameConversionNodeFactory("TestBasicCopy", 1, 2, kFrameTypeMemoryBuffer, kFrameTypeMemoryBuffer, 0, 0,
                                            kSameFormats, kSameFormats, 0, 0, kEveryTransform, 10) {}

  int32_t GetCost(const CAbstractFrameConversion& c, CAbstractFrameConverter* converter) const override {
    // Both specs must have traits before GetTraits is used on them below.
    if (sEnabled.load() <= 0 || !c.mSource.mSpec.HasTraits() || !c.mDest.mSpec.HasTraits()) return -1;
    const MDBasicConverter basic{CRelayLoggerPtr()};
    if (!basic.CanConvert(c.mSource.mSpec.GetTraits(), c.mDest.mSpec.GetTraits(), c.mTransform)) return -1;
    return CAbstractFrameConversionNodeFactory::GetCost(c, converter);
  }
  void MakeNode(CAbstractFrameConversionNodePtr& out, const CAbstractFrameConversionBuildContext& context) override {
    out = new CBasicCopyNode(context, this);
  }
};

CBasicCopyFactory sFactory;

}  // namespace

CBasicCopyEnabled::CBasicCopyEnabled() { sEnabled.fetch_add(1); }
CBasicCopyEnabled::~CBasicCopyEnabled() { sEnabled.fetch_sub(1); }

int32_t GetBasicCopyCount() { return sCopies.load(); }

}  // namespace video_test
