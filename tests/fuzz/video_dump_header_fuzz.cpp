// Video dump files from anywhere: the input is a whole file, header and
// frames. Its header is read by the dump input socket, which must refuse it
// with a clean code or accept only traits a frame can have; frames read after
// an accepted header hold exactly the file's bytes at H + n x F.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "video/testing/byte_store.h"
#include "video/video_dump_file_sockets.h"

namespace {

// Frames a header may claim are up to 4 GiB; the fuzzer's memory is not.
// Larger frames are not made, which the socket reports as out of memory.
class CBoundedDevice : public CMemoryBufferDevice {
 public:
  CBoundedDevice() : CMemoryBufferDevice(nullptr, CRelayLoggerPtr()) {}
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override {
    if (GetVideoFrameBytes(spec.GetTraits()) > (int64_t(64) << 20)) return nullptr;
    return CMemoryBufferDevice::MakeFrame(spec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CCountedPtr<video_test::CByteStore> store(new video_test::CByteStore);
  store->bytes.assign(data, data + size);
  CCountedPtr<CVideoDumpFileInputSocket> in(
      new CVideoDumpFileInputSocket(store, CAbstractFrameDevicePtr(new CBoundedDevice)));
  const CDataTraits traits = MakeVideoFrameTraits();
  for (int64_t position : {int64_t(1), int64_t(0)}) {
    CFrameArray slots(traits);
    CFrameArray::Allocate(slots, CFramePointer(traits, nullptr), 2, true);
    CDataSocketRequest r(slots, 2, position, nullptr, CSocketDeadline(), nullptr, 0);
    const int64_t n = in->Read(r);
    if (in->GetVersion() == 0) {
      if (n != 0 || r.result >= 0) std::abort();
      continue;
    }
    const CImageTraits& read = in->GetTraits();
    const int64_t frameBytes = GetVideoFrameBytes(read);
    const int64_t start = in->GetDataStartOffset();
    if (!IsDumpableImageTraits(read) || in->GetVersion() > 255 || start < 8 || start > int64_t(size)) std::abort();
    for (int64_t i = 0; i < n; ++i) {
      const auto* frame = dynamic_cast<CMemoryBufferFrame*>(VideoFrameSlot(slots, i).Get());
      if (frame == nullptr) std::abort();
      int64_t at = start + (position + i) * frameBytes;
      if (at + frameBytes > int64_t(size)) std::abort();
      for (int32_t p = 0; p < read.GetPlaneCount(); ++p) {
        const int64_t bytes = GetVideoFramePlaneBytes(read, p);
        if (std::memcmp(frame->GetBufferSpec().GetPlane(p), data + at, size_t(bytes)) != 0) std::abort();
        at += bytes;
      }
    }
  }
  return 0;
}
