#pragma once
// AMD's AMF runtime as a frame library: loads "amfrt64.dll" at run time,
// logs the installed version beside the one the back-end is built for,
// initialises the runtime and keeps its factory, through which AMF contexts
// and components are made. A CAMFLibrary exists initialised or not at all,
// holds no lock and is only read after construction.
#include <cstdint>

#include "frames/abstract_frame_library.h"
#include "frames/amf/amf_interface.h"

class CAMFLibrary : public CAbstractFrameLibrary {
 public:
  // Loads the system's runtime (required) and initialises it for version
  // 1.4.0.0; throws a result code when anything fails.
  explicit CAMFLibrary(const CRelayLoggerPtr& logger);
  // The same with a runtime the program owns, at an absolute path (a
  // stand-in the tests build). Never pass a path from outside.
  CAMFLibrary(OwnedPath, const char* absolutePath, const CRelayLoggerPtr& logger);

  // (AMF, Default), (AMF, AMFD3D9Aliased) and (AMF, AMFD3D11Aliased).
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override;

  // The factory's own operations; the raw AMF result is answered.
  virtual AMF_RESULT CreateContext(amf::AMFContext** context) const;
  virtual AMF_RESULT CreateComponent(amf::AMFContext* context, const wchar_t* id,
                                     amf::AMFComponent** component) const;

  // Whether AMF's H.264 encoder runs on the Direct3D 11 device (an
  // ID3D11Device): 0 when it does, else the first failing step's AMF result.
  virtual AMF_RESULT IsSupportedD3D11Device(void* device) const;

  uint64_t GetInstalledVersion() const { return installedVersion; }
  amf::AMFFactory* GetFactory() const { return factory; }

 private:
  void Initialize();

  AMFInit_Fn initFunction = nullptr;
  AMFQueryVersion_Fn queryVersionFunction = nullptr;
  amf::AMFFactory* factory = nullptr;  // the runtime's; never released
  uint64_t installedVersion = 0;
};

using CAMFLibraryPtr = CCountedPtr<CAMFLibrary>;
