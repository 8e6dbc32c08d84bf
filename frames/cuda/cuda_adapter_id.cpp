/*
 * Checks a CUDA device ordinal once, at construction, and afterwards serves it as the adapter's
 * identity for comparing, printing and hashing. An ordinal that fails the check makes the
 * constructor throw, so no object exists and the other methods use mOrdinal without testing it
 * again.
 */
#include "frames/cuda/cuda_adapter_id.h"

#include "base/text/md5_hash.h"
#include "frames/cuda/cuda_results.h"

namespace {

// Fed first by UpdateHash: every adapter-identity class has its own tag.
constexpr uint32_t kCudaAdapterHashTag = 0x7B000000u;

}  // namespace

CCudaAdapterID::CCudaAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                               const CCudaLibraryPtr& library, int32_t ordinal,
                               const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger), mLibrary(library), mOrdinal(ordinal) {
  // Without a library the count is 0, so the message below still has a number to print.
  const int32_t count = mLibrary != nullptr ? mLibrary->GetDeviceCount() : 0;
  // The range tests come first: IsDeviceCapable is asked only about ordinals from 0 to count - 1.
  if (mLibrary == nullptr || ordinal < 0 || ordinal >= count ||
      !mLibrary->IsDeviceCapable(ordinal)) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "CCudaAdapterID::CCudaAdapterID", kLogError,
              "Cuda device %d invalid or not capable (count = %d).", ordinal, count);
    ThrowIfFailed(MakeCudaResult(kCudaErrorInvalidDevice));
  }
}

CCudaAdapterID::~CCudaAdapterID() = default;

void CCudaAdapterID::PrintCudaDevice(CStringBuilder& text) const {
  text.AppendFormat(24, "CudaDevice:%d", mOrdinal);
}

bool CCudaAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  if (const auto* cuda = dynamic_cast<const CCudaAdapterID*>(other)) {
    // Name and library play no part: two identities of ordinal 0 match under different names.
    return cuda->mOrdinal == mOrdinal;
  }
  return CAbstractAdapterID::IsSameAdapter(other);
}

void CCudaAdapterID::Print(CStringBuilder& text) const {
  text << "[CudaAdapter ";
  PrintFields(text);
  text << " ";
  PrintCudaDevice(text);
  text << "]";
}

void CCudaAdapterID::UpdateHash(CMD5Hash& hash) const {
  hash.UpdateInt32(&kCudaAdapterHashTag);
  hash.UpdateInt32(&mOrdinal);
}
