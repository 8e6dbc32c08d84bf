#pragma once
// The NVENC back-end's signature registrations: the creators ("@CT") and
// dynamic casts ("@DC") other modules reach its classes through, under keys
// every module spells alike. RegisterNVENCClasses makes them (and the result
// names) once; it also runs before the program's entry point.
#include <span>

#include "encode/nvenc/nvenc_encoder.h"
#include "encode/nvenc/nvenc_encoding_session.h"
#include "encode/nvenc/nvenc_library.h"
#include "frames/frame_signatures.h"

// (encoder, traits, preset, profile, level, rate-control mode, B pictures,
// GOP length)
using NVidiaVideoEncodingSessionCreator =
    TFrameCreator<NVidiaVideoEncodingSession, const CCountedPtr<NVidiaVideoEncoder>&, const CImageTraits&,
                  NVidiaVideoEncoder::Preset, NVidiaVideoEncoder::Profile, NVENCLevel, NVENCRateControlMode, int32_t,
                  int32_t>;
using NVidiaVideoEncodingSessionCast = TFrameCast<NVidiaVideoEncodingSession>;
using NVidiaVideoLibraryCreator = TFrameCreator<NVidiaVideoLibrary, const CCountedPtr<CRelayLogger>&>;
using NVidiaVideoLibraryCast = TFrameCast<NVidiaVideoLibrary>;
// (link): always an H.264 encoder.
using NVidiaVideoEncoderCreator = TFrameCreator<NVidiaVideoEncoder, const CCountedPtr<NVidiaDeviceLink>&>;
using NVidiaVideoEncoderCast = TFrameCast<NVidiaVideoEncoder>;
// (device, library, hub)
using NVidiaCudaDeviceLinkCreator =
    TFrameCreator<NVidiaCudaDeviceLink, const CCountedPtr<CCudaFrameDevice>&, const CCountedPtr<NVidiaVideoLibrary>&,
                  const CCountedPtr<UAbstractHub>&>;
using NVidiaCudaDeviceLinkCast = TFrameCast<NVidiaCudaDeviceLink>;
// The same with the device by value, as links for a frame device are made;
// registered on first use.
using NVidiaCudaDeviceLinkByValueCreator =
    TFrameCreator<NVidiaCudaDeviceLink, CCountedPtr<CCudaFrameDevice>, const CCountedPtr<NVidiaVideoLibrary>&,
                  const CCountedPtr<UAbstractHub>&>;

// In registration order.
std::span<const CFrameSignature> GetNVENCSignatures();
// The Direct3D links' creators and casts, where the platform has them (empty
// elsewhere); registered with the others.
std::span<const CFrameSignature> GetNVENCPlatformSignatures();
void RegisterNVENCClasses();
