#include "frames/interop/interop_library_loader_set.h"

#include "base/objects/signature_id.h"
#include "frames/interop/common/interop_routes.h"

CInteropLibraryLoaderSet::CInteropLibraryLoaderSet(const CRelayLoggerPtr& logger)
    : CDXVALibraryLoaderSet(logger) {
  SafeNew(mCudaLoader, logger);
}

CInteropLibraryLoaderSet::CInteropLibraryLoaderSet(const CRelayLoggerPtr& logger,
                                                   const CCudaLibraryLoaderSetPtr& cudaLoader)
    : CDXVALibraryLoaderSet(logger), mCudaLoader(cudaLoader) {}

CInteropLibraryLoaderSet::~CInteropLibraryLoaderSet() { mCudaLoader.Clear(); }

CAbstractFrameLibraryPtr CInteropLibraryLoaderSet::AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                                        CAbstractFrameSubtype subtype) {
  switch (InteropLibraryRouteFor(type, subtype)) {
    case CInteropLibraryRoute::kNVidiaVideo: {
      NVidiaVideoLibraryPtr library;
      // Without the runtime the program simply offers no NVENC encoder.
      if (LogSafeNewResult(GetLogger(), "CInteropLibraryLoaderSet::AttemptToLoadNewLibrary",
                           CreateNVENCLibrary(library), "NVidiaVideoLibraryPtr, GetLogger()",
                           1113) != kResultSuccess) {
        return nullptr;
      }
      return CAbstractFrameLibraryPtr(library.Get());
    }
    case CInteropLibraryRoute::kCuda:
      // The CUDA part keeps what it loads in its own list too; the two lists
      // live and die with this set.
      return mCudaLoader != nullptr ? mCudaLoader->FindOrLoadLibrary(type, subtype) : nullptr;
    case CInteropLibraryRoute::kAMF: {
      // The AMF loader serves Default and the aliased kinds; "any AMF"
      // finds only what is loaded already.
      if (subtype == kFrameSubtypeAny) return CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary(type, subtype);
      CAMFLibraryPtr library;
      // Fixed log tag: tests and log readers match it.
      if (LogSafeNewResult(GetLogger(), "CATILibraryLoaderSet::AttemptToLoadNewLibrary",
                           CreateAMFLibrary(library), "CAMFLibraryPtr, GetLogger()",
                           1991) != kResultSuccess) {
        return nullptr;
      }
      return CAbstractFrameLibraryPtr(library.Get());
    }
    case CInteropLibraryRoute::kDXVA:
      break;
  }
  return CDXVALibraryLoaderSet::AttemptToLoadNewLibrary(type, subtype);
}

UlqResult CInteropLibraryLoaderSet::CreateAMFLibrary(CAMFLibraryPtr& library) {
  return SafeNew(library, GetLogger());
}

UlqResult CInteropLibraryLoaderSet::CreateNVENCLibrary(NVidiaVideoLibraryPtr& library) {
  return SafeNew(library, GetLogger());
}
