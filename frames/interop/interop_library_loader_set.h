#pragma once
// The interop back-end's library loader set: one set that loads the module
// of every API the frame library drives. A kind is loaded by the part that
// serves it (frames/interop/common/interop_routes.h):
//
//   (Abstract, 22)                           NVidiaVideoLibrary
//   (Cuda; any, Default, three aliased)      the CUDA loader part
//   (AMF; Default, two aliased)              CAMFLibrary
//   (AMF, any)                               the base (nothing)
//   everything else                          the DXVA loader (then DirectX, then the base)
//
// Windows only.
#include "encode/nvenc/nvenc_library.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/amf/amf_library.h"
#include "frames/cuda/cuda_library.h"
#include "frames/dxva/dxva_library_loader_set.h"

class CInteropLibraryLoaderSet : public CDXVALibraryLoaderSet, public virtual CCountedObject {
 public:
  explicit CInteropLibraryLoaderSet(const CRelayLoggerPtr& logger);
  // The same with the set that loads the CUDA driver for it (tests hand in
  // one that loads a stand-in driver); the library it loads joins this set.
  CInteropLibraryLoaderSet(const CRelayLoggerPtr& logger, const CCudaLibraryLoaderSetPtr& cudaLoader);
  ~CInteropLibraryLoaderSet() override;

 protected:
  // The library of the table above; null when it cannot be made (logged by
  // the part that tried).
  CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                   CAbstractFrameSubtype subtype) override;
  // Makes the AMF runtime's library with the set's logger.
  virtual UlqResult CreateAMFLibrary(CAMFLibraryPtr& library);
  // Makes the NVENC runtime's library with the set's logger.
  virtual UlqResult CreateNVENCLibrary(NVidiaVideoLibraryPtr& library);

 private:
  CCudaLibraryLoaderSetPtr mCudaLoader;
};

using CInteropLibraryLoaderSetPtr = CCountedPtr<CInteropLibraryLoaderSet>;
