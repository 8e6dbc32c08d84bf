/*
 * Gives the Windows answer to GetNVENCPlatformSignatures: three Direct3D entries that
 * RegisterNVENCClasses makes before the back-end's own table. The by-value creators are absent
 * because they register on first use.
 */
#include "encode/nvenc/nvenc_signatures_win32.h"

#include "encode/nvenc/nvenc_signatures.h"

namespace {

const CFrameSignature kNVENCDirectXSignatures[] = {
    {kCreatorEntryName, &NVidiaD3D11DeviceLinkCreator::Text, &NVidiaD3D11DeviceLinkCreator::Get, true},
    {kCreatorEntryName, &NVidiaD3D9DeviceLinkCreator::Text, &NVidiaD3D9DeviceLinkCreator::Get, true},
    {kDynamicCastEntryName, &NVidiaD3D9DeviceLinkCast::Text, &NVidiaD3D9DeviceLinkCast::Get, true},
};

}  // namespace

std::span<const CFrameSignature> GetNVENCPlatformSignatures() { return kNVENCDirectXSignatures; }
