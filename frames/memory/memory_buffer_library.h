#pragma once
// The memory back-end as a frame library: nothing to load, it serves the
// frames in system memory (MemoryBuffer, subtypes Default and slow).
#include <cstdint>

#include "frames/abstract_frame_library.h"

class CMemoryBufferLibrary : public CAbstractFrameLibrary {
 public:
  // "<MemoryBufferLibrary>", no module, not owned, no logger. The argument
  // is not used.
  explicit CMemoryBufferLibrary(int32_t unused);

  // True exactly for MemoryBuffer with subtype 1 or 2.
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override;
};
using CMemoryBufferLibraryPtr = CCountedPtr<CMemoryBufferLibrary>;
