#include "frames/dxva/dxva_library_loader_set.h"

#include "base/objects/signature_id.h"
#include "frames/dxva/common/dxva_surface_rules.h"
#include "frames/dxva/dxva_library.h"
#include "frames/dxva/dxva_signatures.h"

CDXVALibraryLoaderSet::CDXVALibraryLoaderSet(const CRelayLoggerPtr& logger)
    : CDirectXLibraryLoaderSet(logger) {}

CDXVALibraryLoaderSet::~CDXVALibraryLoaderSet() = default;

CAbstractFrameLibraryPtr CDXVALibraryLoaderSet::AttemptToLoadNewLibrary(
    CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  if (type != kFrameTypeDirect3D9 || !IsDXVASubtype(subtype)) {
    return CDirectXLibraryLoaderSet::AttemptToLoadNewLibrary(type, subtype);
  }
  CDXVALibraryPtr library;
  // Fixed log tag: tests and log readers match it.
  LogSafeNewResult(GetLogger(), "CDXVALibraryLoaderSet::AttemptToLoadNewLibrary",
                   CDXVALibraryByLoggerCreator::New(library, GetLogger()),
                   "CDXVALibraryPtr, GetLogger()", 895);
  return CAbstractFrameLibraryPtr(library.Get());
}
