#pragma once
// The interface and device identities the DXVA back-end asks DXVA2 for,
// defined here so that nothing links the system's GUID libraries ("dxva2.dll"
// is loaded at run time). Windows only.
#include "frames/directx/directx_platform.h"

inline constexpr GUID kIIDDirectXVideoDecoderService = {
    0xfc51a551, 0xd5e7, 0x11d9, {0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43, 0xff, 0x02}};
inline constexpr GUID kIIDDirectXVideoProcessorService = {
    0xfc51a552, 0xd5e7, 0x11d9, {0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43, 0xff, 0x02}};
// DXVA2_VideoProcProgressiveDevice.
inline constexpr GUID kDXVA2VideoProcProgressiveDevice = {
    0x5a54a0c9, 0xc7ec, 0x4bd9, {0x8e, 0xde, 0xf3, 0xc7, 0x5d, 0xc4, 0x39, 0x3b}};
// H.264 variable-length decoding with FMO/ASO, no film-grain technology.
inline constexpr GUID kDXVA2ModeH264VLDWithFMOASONoFGT = {
    0xd5f04ff9, 0x3418, 0x45d8, {0x95, 0x61, 0x32, 0xa7, 0x6a, 0xae, 0x2d, 0xdd}};
// DXVA2_ModeH264_E: H.264 variable-length decoding, no film-grain technology.
inline constexpr GUID kDXVA2ModeH264E = {
    0x1b81be68, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
