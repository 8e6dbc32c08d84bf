#include "frames/memory/memory_buffer_library.h"

CMemoryBufferLibrary::CMemoryBufferLibrary(int32_t)
    : CAbstractFrameLibrary("<MemoryBufferLibrary>", MxLibraryHandle{}, false, CRelayLoggerPtr()) {}

bool CMemoryBufferLibrary::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return type == kFrameTypeMemoryBuffer && (subtype == 1 || subtype == 2);
}
