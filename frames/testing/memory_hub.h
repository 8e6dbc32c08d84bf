#pragma once
// A frame-library hub over system memory for tests: a spawning device set
// that makes memory devices, a converter over it, and a logger that records.
//
// CMemoryCopyEnabled switches on, for its scope, a test node that copies
// every byte of the planes of one memory frame into another of the same
// traits (a blit into an assigned destination) and counts its copies, for
// tests that check when a copy is made. The library's own memory nodes
// (registered by InitFrameLibraryStatics) alias where they can and copy only
// the visible picture; they are registered from the start in every test
// program that links this library, and this node, the cheapest, wins over
// them while it is switched on.
#include <cstdint>

#include "base/testing/recording_logger.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_hub.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "media/testing/picture_traits.h"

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

// Conversions between memory frames find the copy node while one lives.
class CMemoryCopyEnabled {
 public:
  CMemoryCopyEnabled();
  ~CMemoryCopyEnabled();
  CMemoryCopyEnabled(const CMemoryCopyEnabled&) = delete;
  CMemoryCopyEnabled& operator=(const CMemoryCopyEnabled&) = delete;
};

// While one lives, the same node is found but every copy fails with
// kResultNotImpl, for tests of what a failed conversion leaves behind.
class CMemoryCopyFails {
 public:
  CMemoryCopyFails();
  ~CMemoryCopyFails();
  CMemoryCopyFails(const CMemoryCopyFails&) = delete;
  CMemoryCopyFails& operator=(const CMemoryCopyFails&) = delete;
};

// How many copies the node has made in the process.
int32_t GetMemoryCopyCount();

}  // namespace memory_hub_test
