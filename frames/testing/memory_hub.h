#pragma once
// A frame-library hub over system memory for tests: a spawning device set
// that makes memory devices, a converter over it, and a logger that records.
//
// The memory back-end's own conversion nodes are not part of the library
// yet; CMemoryCopyEnabled switches on, for its scope, a test node that
// copies the planes of one memory frame into another of the same traits
// (a blit into an assigned destination), so that conversions between memory
// frames have a path.
#include <cstdint>

#include "base/testing/recording_logger.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_hub.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/memory/memory_buffer_adapter_id.h"

namespace memory_hub_test {

// Statics that install no adapters.
class CNoAdapterStatics : public UAbstractStatics {
 public:
  CNoAdapterStatics() : UAbstractStatics(nullptr, nullptr) {}
  void UpdateAdapterIDSet() override {}
};

struct CMemoryHub {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CAbstractSupportFactoryPtr factory{new CAbstractSupportFactory(logger)};
  CAbstractFrameDeviceSetPtr devices{new CAbstractSpawningDeviceSet(factory, nullptr, nullptr, false)};
  UAbstractHubPtr hub{new UAbstractHub(new CNoAdapterStatics, devices)};
};

// A memory frame spec of traits (map mode read-write, subtype Default).
inline CAbstractFrameSpec MemorySpec(const CImageTraits& traits) {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits, kMapModeReadWrite,
                            kFrameSubtypeDefault);
}

inline CImageTraits Picture(int32_t width, int32_t height, int32_t format) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return traits;
}

// Conversions between memory frames find the copy node while one lives.
class CMemoryCopyEnabled {
 public:
  CMemoryCopyEnabled();
  ~CMemoryCopyEnabled();
  CMemoryCopyEnabled(const CMemoryCopyEnabled&) = delete;
  CMemoryCopyEnabled& operator=(const CMemoryCopyEnabled&) = delete;
};

// How many copies the node has made in the process.
int32_t GetMemoryCopyCount();

}  // namespace memory_hub_test
