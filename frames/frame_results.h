#pragma once
// Result codes of the frame library (facility 0xBF5). The converter, its
// nodes and the back-ends return and log them; ResultName prints them once
// the facility's name provider exists (InitAFResultNames, also forced at
// start-up).
#include "base/objects/result.h"

inline constexpr UlqResult kAFSpecNeedsTraits = MakeUlqFailure(kAFResultFacility, 0x01);
inline constexpr UlqResult kAFNeedsCPUAdapter = MakeUlqFailure(kAFResultFacility, 0x02);
inline constexpr UlqResult kAFAlreadyMapped = MakeUlqFailure(kAFResultFacility, 0x03);
inline constexpr UlqResult kAFNotMapped = MakeUlqFailure(kAFResultFacility, 0x04);
inline constexpr UlqResult kAFStoreAssignFailed = MakeUlqFailure(kAFResultFacility, 0x05);
inline constexpr UlqResult kAFTempFrameFailed = MakeUlqFailure(kAFResultFacility, 0x06);
inline constexpr UlqResult kAFCannotConstructFrame = MakeUlqFailure(kAFResultFacility, 0x07);
inline constexpr UlqResult kAFDeviceSetMismatch = MakeUlqFailure(kAFResultFacility, 0x08);
inline constexpr UlqResult kAFConstructionDisallowed = MakeUlqFailure(kAFResultFacility, 0x09);
inline constexpr UlqResult kAFBufferConversionFailed = MakeUlqFailure(kAFResultFacility, 0x0A);
inline constexpr UlqResult kAFNoLookupInHardLinked = MakeUlqFailure(kAFResultFacility, 0x0B);
inline constexpr UlqResult kAFMappingNotSupported = MakeUlqFailure(kAFResultFacility, 0x0C);
inline constexpr UlqResult kAFPixelFormatNotSupported = MakeUlqFailure(kAFResultFacility, 0x0D);
inline constexpr UlqResult kAFLibraryNotInstalled = MakeUlqFailure(kAFResultFacility, 0x0E);
inline constexpr UlqResult kAFIncongruentParameters = MakeUlqFailure(kAFResultFacility, 0x0F);
inline constexpr UlqResult kAFSourceSpecMismatch = MakeUlqFailure(kAFResultFacility, 0x10);

// The text of a facility 0xBF5 code; null for codes without one (and for
// codes of other facilities).
const char* GetAFResultName(UlqResult code);

// Makes the facility's name provider once per process.
void InitAFResultNames();
