#include "frames/directx/directx_library_loader_set.h"

#include "base/objects/signature_id.h"
#include "frames/directx/directx_libraries.h"
#include "frames/directx/directx_signatures.h"

namespace {

// Which library serves a kind.
enum class DirectXLibraryKind { kNone, kDXGI, kDirect3D9, kDirect3D11 };

DirectXLibraryKind LibraryKindFor(CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  switch (type) {
    case kFrameTypeAbstract:
      if (subtype == kFrameSubtypeDXGIPseudoSubtype) return DirectXLibraryKind::kDXGI;
      break;
    case kFrameTypeDirect2D1:
      if (subtype == kFrameSubtypeAny || subtype == kFrameSubtypeDefault) {
        return DirectXLibraryKind::kDirect3D11;
      }
      break;
    case kFrameTypeDirect3D9:
      if (subtype == kFrameSubtypeAny || subtype == kFrameSubtypeDefault ||
          subtype == kFrameSubtypeD3D9UnsharedTexture) {
        return DirectXLibraryKind::kDirect3D9;
      }
      break;
    case kFrameTypeDirect3D11:
      if (subtype == kFrameSubtypeAny || subtype == kFrameSubtypeDefault ||
          subtype == kFrameSubtypeD3D11VideoDecoder) {
        return DirectXLibraryKind::kDirect3D11;
      }
      break;
    default:
      break;
  }
  return DirectXLibraryKind::kNone;
}

// A library made by Creator with the logger; null after the level-4 line
// naming the call site.
template <class Creator, class T>
CAbstractFrameLibraryPtr MakeLibrary(const CRelayLoggerPtr& logger, const char* function,
                                     const char* expression, int32_t line) {
  CCountedPtr<T> library;
  LogSafeNewResult(logger, function, Creator::New(library, logger), expression, line);
  return CAbstractFrameLibraryPtr(library.Get());
}

}  // namespace

CDirectXLibraryLoaderSet::CDirectXLibraryLoaderSet(const CRelayLoggerPtr& logger)
    : CAbstractLibraryLoaderSet(logger) {}

CDirectXLibraryLoaderSet::~CDirectXLibraryLoaderSet() = default;

CAbstractFrameLibraryPtr CDirectXLibraryLoaderSet::AttemptToLoadNewLibrary(
    CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  const DirectXLibraryKind kind = LibraryKindFor(type, subtype);
  if (kind == DirectXLibraryKind::kNone) {
    return CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary(type, subtype);
  }
  // No library answers IsKind for an unset subtype, so without this every
  // such request would load, and keep, one more copy of the library.
  if (subtype == kFrameSubtypeAny) {
    if (CAbstractFrameLibraryPtr held = FindLibrary(type, kFrameSubtypeDefault)) return held;
  }
  const CRelayLoggerPtr& logger = GetLogger();
  switch (kind) {
    case DirectXLibraryKind::kDXGI:
      return MakeLibrary<CDXGILibraryLoadingCreator, CDXGILibrary>(logger, TARNIX_FUNCTION_NAME, "CDXGILibraryPtr, GetLogger()", 4570);
    case DirectXLibraryKind::kDirect3D9:
      return MakeLibrary<CDirect3D9LibraryLoadingCreator, CDirect3D9Library>(logger, TARNIX_FUNCTION_NAME, "CDirect3D9LibraryPtr, GetLogger()", 4579);
    case DirectXLibraryKind::kDirect3D11:
      return MakeLibrary<CDirect3D11LibraryLoadingCreator, CDirect3D11Library>(logger, TARNIX_FUNCTION_NAME, "CDirect3D11LibraryPtr, GetLogger()",
                                             type == kFrameTypeDirect2D1 ? 4603 : 4593);
    case DirectXLibraryKind::kNone:
      break;
  }
  return nullptr;
}
