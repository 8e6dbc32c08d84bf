#pragma once
// The platform's DirectX headers, as every file of the back-end includes them.
// <windows.h> maps GetClassName onto GetClassNameW, which would rename
// CCountedObject::GetClassName wherever the framework's headers come after
// these; the back-end calls no Win32 GetClassName, so the mapping is dropped.
#include <d3d11.h>
#include <d3d9.h>
#include <dxgi.h>
#include <dxgi1_2.h>

#undef GetClassName

#include <string>

#include "base/objects/signature_id.h"

// Spellings of the system's types in signature keys: its structures are
// written "struct ..." by every module, whatever name the compiler uses.
// They sit with the system headers so that no key naming one of these types
// can be spelled without them (two spellings of one key in one program would
// leave the linker to pick either).
#define TARNIX_SIGNATURE_STRUCT_NAME(type, name)                          \
  template <>                                                            \
  struct TSignatureTypeName<type> {                                      \
    static void Append(std::string& text) { text += "struct " name; } \
  };
TARNIX_SIGNATURE_STRUCT_NAME(HWND__, "HWND__")
TARNIX_SIGNATURE_STRUCT_NAME(GUID, "_GUID")
TARNIX_SIGNATURE_STRUCT_NAME(DXGI_ADAPTER_DESC, "DXGI_ADAPTER_DESC")
TARNIX_SIGNATURE_STRUCT_NAME(IDirect3DDevice9, "IDirect3DDevice9")
TARNIX_SIGNATURE_STRUCT_NAME(IDirect3DDevice9Ex, "IDirect3DDevice9Ex")
TARNIX_SIGNATURE_STRUCT_NAME(IDirect3DSurface9, "IDirect3DSurface9")
TARNIX_SIGNATURE_STRUCT_NAME(ID3D11Device, "ID3D11Device")
TARNIX_SIGNATURE_STRUCT_NAME(ID3D11Texture2D, "ID3D11Texture2D")
TARNIX_SIGNATURE_STRUCT_NAME(IDXGIResource1, "IDXGIResource1")
#undef TARNIX_SIGNATURE_STRUCT_NAME

#define TARNIX_SIGNATURE_ENUM_NAME(type, name)                          \
  template <>                                                          \
  struct TSignatureTypeName<type> {                                    \
    static void Append(std::string& text) { text += "enum " name; } \
  };
TARNIX_SIGNATURE_ENUM_NAME(D3DDEVTYPE, "_D3DDEVTYPE")
TARNIX_SIGNATURE_ENUM_NAME(D3DFORMAT, "_D3DFORMAT")
#undef TARNIX_SIGNATURE_ENUM_NAME
