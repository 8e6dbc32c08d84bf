#pragma once
// NVIDIA's NVENC runtime as a frame library: loads "nvEncodeAPI64.dll" at
// run time and keeps the function list its "NvEncodeAPICreateInstance"
// fills, through which every NVENC encoder, session and buffer is driven.
// A library exists with a filled list or not at all, and is only read after
// construction.
#include "encode/nvenc/nvenc_api.h"
#include "frames/abstract_frame_library.h"

// The subtype the interop hub asks for to get an NVENC library; it has no
// name of its own.
constexpr CAbstractFrameSubtype kFrameSubtypeNVENC = static_cast<CAbstractFrameSubtype>(22);

class NVidiaVideoLibrary : public CAbstractFrameLibrary {
 public:
  // Loads the system's runtime (required) and asks it for the API 7.1
  // function list; throws a result code when anything fails (the module is
  // then unloaded again).
  explicit NVidiaVideoLibrary(const CRelayLoggerPtr& logger);
  // The same with a runtime the program owns, at an absolute path (a
  // stand-in the tests build). Never pass a path from outside.
  NVidiaVideoLibrary(OwnedPath, const char* absolutePath, const CRelayLoggerPtr& logger);

  // (Abstract, 22) only.
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override;

  const NV_ENCODE_API_FUNCTION_LIST& Functions() const { return functions; }

 private:
  void Initialize();

  NV_ENCODE_API_FUNCTION_LIST functions{};
};

using NVidiaVideoLibraryPtr = CCountedPtr<NVidiaVideoLibrary>;
