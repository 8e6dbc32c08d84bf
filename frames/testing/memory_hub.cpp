// The test node that copies memory frames (see memory_hub.h). Its
// factory is registered for the whole test program but applies only while a
// CMemoryCopyEnabled lives, so the other tests' searches never see it.
#include "frames/testing/memory_hub.h"

#include <atomic>
#include <cstring>

#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/memory/memory_conversion_nodes.h"

namespace memory_hub_test {
namespace {

std::atomic<int32_t> sEnabled{0};
std::atomic<int32_t> sFailing{0};
std::atomic<int32_t> sCopies{0};

constexpr int32_t kSameFormats = 20;
constexpr uint32_t kEveryTransform = 0xFFFFFFu;

class CMemoryCopyNode : public CAbstractFrameConversionNode {
 public:
  using CAbstractFrameConversionNode::CAbstractFrameConversionNode;

  UlqResult Perform(CAbstractFrameConversionExecContext&, CCountedPtr<CAbstractFrame>& source,
                    CCountedPtr<CAbstractFrame>& dest, uint32_t) override {
    if (sFailing.load() > 0) return kResultNotImpl;
    auto* from = dynamic_cast<CMemoryBufferFrame*>(source.Get());
    auto* to = dynamic_cast<CMemoryBufferFrame*>(dest.Get());
    if (from == nullptr || to == nullptr) return kResultPointer;
    const CImageBufferSpec& a = from->GetBufferSpec();
    const CImageBufferSpec& b = to->GetBufferSpec();
    for (int32_t p = 0; p < a.GetPlaneCount() && p < 4; ++p) {
      const int64_t bytes = a.GetPlaneAllocationSize(p, 0, 0);
      if (a.GetPlane(p) == nullptr || b.GetPlane(p) == nullptr || bytes != b.GetPlaneAllocationSize(p, 0, 0)) {
        return kResultInvalidArg;
      }
      std::memcpy(b.GetPlane(p), a.GetPlane(p), size_t(bytes));
    }
    sCopies.fetch_add(1);
    return kResultSuccess;
  }
};

class CMemoryCopyFactory : public CAbstractFrameConversionNodeFactory {
 public:
  CMemoryCopyFactory()
      : CAbstractFrameConversionNodeFactory("TestMemoryCopy", 1, 2, kFrameTypeMemoryBuffer, kFrameTypeMemoryBuffer,
                                            0, 0, kSameFormats, kSameFormats, 0, 0, kEveryTransform, 1) {}

  int32_t GetCost(const CAbstractFrameConversion& c, CAbstractFrameConverter* converter) const override {
    if ((sEnabled.load() <= 0 && sFailing.load() <= 0) || !c.mSource.mSpec.HasTraits() || !c.mDest.mSpec.HasTraits()) return -1;
    const CImageTraits& s = c.mSource.mSpec.GetTraits();
    const CImageTraits& d = c.mDest.mSpec.GetTraits();
    if (s.GetWidth() != d.GetWidth() || s.GetHeight() != d.GetHeight()) return -1;
    return CAbstractFrameConversionNodeFactory::GetCost(c, converter);
  }
  void MakeNode(CAbstractFrameConversionNodePtr& out, const CAbstractFrameConversionBuildContext& context) override {
    out = new CMemoryCopyNode(context, this);
  }
};

CMemoryCopyFactory sFactory;

// The library's own memory nodes are there from the start, so that no test
// sees a converter that depends on whether an earlier test of the program
// registered them.
const bool sLibraryNodes = (RegisterMemoryConversionNodes(), true);

}  // namespace

CMemoryCopyEnabled::CMemoryCopyEnabled() { sEnabled.fetch_add(1); }
CMemoryCopyEnabled::~CMemoryCopyEnabled() { sEnabled.fetch_sub(1); }

CMemoryCopyFails::CMemoryCopyFails() { sFailing.fetch_add(1); }
CMemoryCopyFails::~CMemoryCopyFails() { sFailing.fetch_sub(1); }

int32_t GetMemoryCopyCount() { return sCopies.load(); }

}  // namespace memory_hub_test
