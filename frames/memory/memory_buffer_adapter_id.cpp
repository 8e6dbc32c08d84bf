#include "frames/memory/memory_buffer_adapter_id.h"

#include "base/text/md5_hash.h"
#include "base/objects/once_static.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/frame_signatures.h"

namespace {

// Every CPU identity hashes as this constant, so that specs on any CPU
// identity share one digest.
constexpr uint32_t kCPUAdapterHashWord = 0xBABEFACEu;

struct CPUAdapterHolder {
  CAbstractAdapterIDPtr adapter;

  CPUAdapterHolder() {
    CMemoryBufferAdapterIDPtr made;
    ThrowIfFailed(CMemoryBufferAdapterIDCreator::New(made, GetGlobalLogger()));
    adapter = made;
  }
};

}  // namespace

CMemoryBufferAdapterID::CMemoryBufferAdapterID(const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(kGPUManufacturerCPU, "CPU", logger, true) {}

bool CMemoryBufferAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  if (dynamic_cast<const CMemoryBufferAdapterID*>(other) != nullptr) return true;
  return CAbstractAdapterID::IsSameAdapter(other);
}

bool CMemoryBufferAdapterID::IsCPU() const { return true; }

void CMemoryBufferAdapterID::Print(CStringBuilder& text) const {
  text << "[MemoryBufferAdapter ";
  PrintFields(text);
  text << "]";
}

void CMemoryBufferAdapterID::UpdateHash(CMD5Hash& hash) const {
  hash.UpdateInt32(&kCPUAdapterHashWord);
}

const CAbstractAdapterIDPtr& GetMemoryBufferAdapterID() {
  static TOnceStatic<CPUAdapterHolder> sHolder;
  return sHolder.Get().adapter;
}
