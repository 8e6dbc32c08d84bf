#pragma once
// How a Direct3D 11 frame's texture is made and mapped for a frame map mode:
// the values of D3D11_TEXTURE2D_DESC's usage, binding, CPU access and misc
// flags, the D3D11_MAP type of a mapping, the map mode a texture's CPU access
// stands for, and the DXGI formats that typed unordered access accepts.
// Values only (the API's own numbers), so that the rules build and are
// tested without the platform.
//
//   map mode                      usage    bind                    CPU access
//   0 any, 8 Target, 9-15         DEFAULT  SRV | RTV (| UAV)       none; shared
//   1 Read                        STAGING  none                    READ
//   3, 5, 7 (read and write)      STAGING  none                    READ | WRITE
//   2, 4, 6 (write only)          DYNAMIC  SRV                     WRITE
#include <cstdint>

#include "frames/frame_kinds.h"

// The platform's values.
inline constexpr uint32_t kD3D11UsageDefault = 0;
inline constexpr uint32_t kD3D11UsageDynamic = 2;
inline constexpr uint32_t kD3D11UsageStaging = 3;
inline constexpr uint32_t kD3D11BindShaderResource = 0x8;
inline constexpr uint32_t kD3D11BindRenderTarget = 0x20;
inline constexpr uint32_t kD3D11BindUnorderedAccess = 0x80;
inline constexpr uint32_t kD3D11CPUAccessWrite = 0x10000;
inline constexpr uint32_t kD3D11CPUAccessRead = 0x20000;
inline constexpr uint32_t kD3D11MiscShared = 0x2;
inline constexpr uint32_t kD3D11MiscSharedNTHandle = 0x800;
inline constexpr uint32_t kD3D11MapRead = 1;
inline constexpr uint32_t kD3D11MapWrite = 2;
inline constexpr uint32_t kD3D11MapReadWrite = 3;
inline constexpr uint32_t kD3D11MapWriteDiscard = 4;

struct CDirect3D11TextureUsage {
  uint32_t mUsage = kD3D11UsageDefault;
  uint32_t mBindFlags = 0;
  uint32_t mCPUAccessFlags = 0;
  uint32_t mMiscFlags = 0;
};

// The texture a frame of map mode (its low four bits) gets. A GPU-only
// texture is shared (with an NT handle too when useNTHandle) and is bound for
// unordered access when the format allows it.
CDirect3D11TextureUsage Direct3D11TextureUsage(CAbstractFrameMapMode mapMode, uint32_t dxgiFormat,
                                               bool useNTHandle);

// The D3D11_MAP type that maps a frame of frameMode for requested: READ for
// Read; READ_WRITE for the read-and-write modes; for the write-only modes
// WRITE_DISCARD on a dynamic texture (a frame of a write-only mode), else
// WRITE; 0 (which the context rejects) for every other mode.
uint32_t Direct3D11MapType(CAbstractFrameMapMode requested, CAbstractFrameMapMode frameMode);

// The map mode a texture's CPU access stands for: Read, Write, ReadWrite, or
// Target without CPU access.
CAbstractFrameMapMode MapModeFromCPUAccess(uint32_t cpuAccessFlags);

// Whether typed unordered-access views of the DXGI format can be made.
bool IsUnorderedAccessFormat(uint32_t dxgiFormat);
