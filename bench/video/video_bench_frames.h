#pragma once
// What the video benchmarks share: a hub whose statics find no adapter (the
// frames live in memory only), the memory NV12 frame spec they move and the
// sink that counts what arrives.
#include <cstdint>

#include "frames/abstract_hub.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "video/video_sockets.h"

class CNoAdapterStatics : public UAbstractStatics {
 public:
  CNoAdapterStatics() : UAbstractStatics(nullptr, nullptr) {}
  void UpdateAdapterIDSet() override {}
};

// A read-write memory-buffer NV12 frame of width x height.
inline CAbstractFrameSpec MemoryNv12Spec(int32_t width, int32_t height) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatNV12));
  traits.SetSize(width, height);
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits, kMapModeReadWrite,
                            kFrameSubtypeDefault);
}

// Counts the frames it is given and keeps the last one.
class CCountingSink : public CVideoPushSocket {
 public:
  CCountingSink() : CVideoPushSocket(CRelayLoggerPtr()) {}
  int64_t frames = 0;
  CAbstractFramePtr last;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    for (int64_t i = 0; i < r.requested; ++i) last = VideoFrameSlot(r.frames, i);
    frames += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};
