#include "frames/abstract_library_loader_set.h"

#include "base/objects/signature_id.h"
#include "frames/memory/memory_buffer_library.h"
#include "frames/frame_signatures.h"

CAbstractLibraryLoaderSet::CAbstractLibraryLoaderSet(const CRelayLoggerPtr& logger) : mLogger(logger) {}

CAbstractLibraryLoaderSet::~CAbstractLibraryLoaderSet() { mLogger.Clear(); }

void CAbstractLibraryLoaderSet::Print(CStringBuilder& text) { CAbstractFrameLibrarySet::Print(text); }

CAbstractFrameLibraryPtr CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary(
    CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  if (type == kFrameTypeMemoryBuffer && subtype <= 2) {
    CMemoryBufferLibraryPtr library;
    const UlqResult code = CMemoryBufferLibraryCreator::New(library, 0);
    if (code != kResultSuccess) {
      // Fixed log tag: tests and log readers match it.
      LogSafeNewResult(mLogger, "CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary", code,
                       "CMemoryBufferLibraryPtr, 0", 3178);
      return nullptr;
    }
    return library;
  }
  LogPrintf(mLogger, "CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary", kLogWarning,
            "Cannot load new frame library of type %s / %s (%d / %d).", GetFrameTypeName(type),
            GetFrameSubtypeName(subtype), int32_t(type), int32_t(subtype));
  return nullptr;
}
