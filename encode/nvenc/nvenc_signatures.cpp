/*
 * Holds the NVENC back-end's table of creators and casts and registers it, together with the
 * platform's Direct3D entries. The initialiser of sNVENCClassesForced calls RegisterNVENCClasses
 * during static initialisation, and the function can be called again later, as the tests do.
 */
#include "encode/nvenc/nvenc_signatures.h"

#include "encode/nvenc/nvenc_results.h"

namespace {

// In registration order: the creators, then the result names, then the
// library's cast last.
const CFrameSignature kNVENCSignatures[] = {
    {kCreatorEntryName, &NVidiaVideoEncodingSessionCreator::Text, &NVidiaVideoEncodingSessionCreator::Get, true},
    {kCreatorEntryName, &NVidiaVideoEncoderCreator::Text, &NVidiaVideoEncoderCreator::Get, true},
    {kCreatorEntryName, &NVidiaCudaDeviceLinkCreator::Text, &NVidiaCudaDeviceLinkCreator::Get, true},
    {kCreatorEntryName, &NVidiaVideoLibraryCreator::Text, &NVidiaVideoLibraryCreator::Get, true},
    {kDynamicCastEntryName, &NVidiaVideoEncodingSessionCast::Text, &NVidiaVideoEncodingSessionCast::Get, true},
    {kDynamicCastEntryName, &NVidiaVideoEncoderCast::Text, &NVidiaVideoEncoderCast::Get, true},
    {kDynamicCastEntryName, &NVidiaCudaDeviceLinkCast::Text, &NVidiaCudaDeviceLinkCast::Get, true},
    {kDynamicCastEntryName, &NVidiaVideoLibraryCast::Text, &NVidiaVideoLibraryCast::Get, true},
};

// The start-up registrations exist before the program's entry point.
const bool sNVENCClassesForced = (RegisterNVENCClasses(), true);

}  // namespace

std::span<const CFrameSignature> GetNVENCSignatures() { return kNVENCSignatures; }

// Platform entries go first, then the table in its written order; entries not marked for start-up
// are passed over and left to their first use.
void RegisterNVENCClasses() {
  for (const CFrameSignature& signature : GetNVENCPlatformSignatures()) {
    if (signature.atStartUp) signature.get();
  }
  for (const CFrameSignature& signature : kNVENCSignatures) {
    // The result names have no table row of their own, so they are hooked to the library's cast,
    // recognised by its function address. Removing or moving that row would drop or move the names
    // as well.
    if (signature.get == &NVidiaVideoLibraryCast::Get) InitNVENCResultNames();
    if (signature.atStartUp) signature.get();
  }
}
