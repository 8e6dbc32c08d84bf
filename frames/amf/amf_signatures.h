#pragma once
// The AMF back-end's signature registrations: the creators ("@CT") and
// dynamic casts ("@DC") other modules reach its classes through, under keys
// every module spells alike. RegisterAMFClasses makes the start-up ones (and
// the result names) once; it also runs before the program's entry point.
#include <span>

#include "frames/amf/amf_component_session.h"
#include "frames/amf/amf_context.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/amf_library.h"
#include "frames/amf/amf_sessions.h"
#include "frames/amf/ati_device_sets.h"
#include "frames/frame_signatures.h"

using CAMFConversionSessionCreator =
    TFrameCreator<CAMFConversionSession, const CCountedPtr<CAMFContext>&, amf::AMF_MEMORY_TYPE, const CImageTraits&,
                  const CImageTraits&, AMF_VIDEO_CONVERTER_COLOR_PROFILE_ENUM>;
using CAMFEncodingSessionH265Creator =
    TFrameCreator<CAMFEncodingSessionH265, const CCountedPtr<CAMFContext>&, const CImageTraits&,
                  AMF_VIDEO_ENCODER_HEVC_TIER_ENUM, AMF_VIDEO_ENCODER_LEVEL_ENUM,
                  AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_ENUM, int>;
using CAMFEncodingSessionH264Creator =
    TFrameCreator<CAMFEncodingSessionH264, const CCountedPtr<CAMFContext>&, const CImageTraits&,
                  AMF_VIDEO_ENCODER_PROFILE_ENUM, int, AMF_VIDEO_ENCODER_SCANTYPE_ENUM,
                  AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_ENUM, int, int>;
using CATISpawningDeviceSetCreator =
    TFrameCreator<CATISpawningDeviceSet, const CCountedPtr<CAbstractSupportFactory>&,
                  const CCountedPtr<CAbstractLibraryLoaderSet>&, const CCountedPtr<CAbstractFrameDeviceSet>&, bool>;
using CATISpawningDeviceSetChildCreator =
    TFrameCreator<CATISpawningDeviceSet, const CCountedPtr<CAbstractSupportFactory>&,
                  const CCountedPtr<CAbstractLibraryLoaderSet>&, CATISpawningDeviceSet*, bool&>;
using CATILibraryLoaderSetCreator = TFrameCreator<CATILibraryLoaderSet, const CCountedPtr<CRelayLogger>&>;
using CAMFFrameOnContextCreator = TFrameCreator<CAMFFrame, CAMFContext*, const CAbstractFrameSpec&>;
using CAMFFrameOnContextPtrCreator =
    TFrameCreator<CAMFFrame, const CCountedPtr<CAMFContext>&, const CAbstractFrameSpec&>;
using CAMFFrameOfStoreCreator = TFrameCreator<CAMFFrame, const CCountedPtr<CAbstractFrameStore>&>;
using CAMFFrameOverSurfaceCreator =
    TFrameCreator<CAMFFrame, const CCountedPtr<CAMFContext>&, CAbstractFrameSpec&, amf::AMFSurface*&>;
using CAMFFrameOverSurfaceByValueCreator =
    TFrameCreator<CAMFFrame, CCountedPtr<CAMFContext>, CAbstractFrameSpec&, amf::AMFSurface*&>;
using CAMFLibraryCreator = TFrameCreator<CAMFLibrary, const CCountedPtr<CRelayLogger>&>;

using CATISpawningDeviceSetCast = TFrameCast<CATISpawningDeviceSet>;
using CATILibraryLoaderSetCast = TFrameCast<CATILibraryLoaderSet>;
using CAMFConversionSessionCast = TFrameCast<CAMFConversionSession>;
using CAMFEncodingSessionH265Cast = TFrameCast<CAMFEncodingSessionH265>;
using CAMFEncodingSessionH264Cast = TFrameCast<CAMFEncodingSessionH264>;
using CAMFEncodingSessionCast = TFrameCast<CAMFEncodingSession>;
using CAMFFrameCast = TFrameCast<CAMFFrame>;
using CAMFLibraryCast = TFrameCast<CAMFLibrary>;

// In registration order.
std::span<const CFrameSignature> GetAMFSignatures();
void RegisterAMFClasses();
