#pragma once
// Readable forms of AMF values for log lines: the names of the AMF
// enumerations the back-end logs ("<unknown>" for values without one),
// property values and runtime versions.
#include <cstdint>

#include "frames/amf/amf_interface.h"

class CStringBuilder;

const char* AMFMemoryTypeName(int32_t value);
const char* AMFSurfaceFormatName(int32_t value);
const char* AMFPlaneTypeName(int32_t value);
const char* AMFDataTypeName(int32_t value);
const char* AMFAccelerationTypeName(int32_t value);
const char* AMFScanTypeName(int32_t value);
const char* AMFH264ProfileName(int32_t value);
const char* AMFH264RateControlName(int32_t value);
const char* AMFHEVCProfileName(int32_t value);
// HEVC numbering, not the H.264 one.
const char* AMFHEVCRateControlName(int32_t value);
const char* AMFHEVCTierName(int32_t value);
const char* AMFHEVCLevelName(int32_t value);
const char* AMFColorProfileName(int32_t value);

// The text of a name table's value, as log lines append it.
CStringBuilder& AppendAMFName(CStringBuilder& text, const char* (*table)(int32_t), int32_t value);

// A property value by its type: "[Empty]", "true", "%lld", "%.3f",
// "[L:.. T:.. R:.. B:..]", "[WxH]", "[x,y]", rates and ratios as
// "%.3f(num/den)" ("inf" for a zero denominator), "[R:.. G:.. B:.. A:..]",
// strings, "[Interface:%p]", "[UnknownVariantType:%d]".
CStringBuilder& PrintAMFVariant(CStringBuilder& text, const AMFVariantStruct& value);

// "major.minor.release.build".
CStringBuilder& PrintAMFVersion(CStringBuilder& text, uint64_t version);

// A wide text as narrow (UTF-8) text for printing: "(null)" for null,
// "(empty)" for "", "(error)" when it does not convert; at most 1,023
// characters are converted, into buffer.
inline constexpr int32_t kAMFNarrowCapacity = 1024;
const char* NarrowAMFText(const wchar_t* wide, char (&buffer)[kAMFNarrowCapacity]);

// The readable forms of runtime objects, for diagnostics and the back-end's
// log lines. A null object appends "<null>".

// "0:[Name:"n" Value:v] 1:[...]" over the properties that read back.
CStringBuilder& PrintAMFProperties(CStringBuilder& text, const amf::AMFPropertyStorage* object);
// "Loc:.. Type:.. MemoryType:.. Reusable:.. PTS:.. Duration:.. Properties:[..]".
CStringBuilder& PrintAMFData(CStringBuilder& text, amf::AMFData* data);
// The data, then " Size:.. Data:..".
CStringBuilder& PrintAMFBuffer(CStringBuilder& text, amf::AMFBuffer* buffer);
// The data, then " FrameType:.." and " Planes:[0:[..] 1:[..]]".
CStringBuilder& PrintAMFSurface(CStringBuilder& text, amf::AMFSurface* surface);
// " Type:.. Size:.. OffsetX:.. OffsetY:.. Width:.. Height:.. HPitch:.. VPitch:..".
CStringBuilder& PrintAMFPlane(CStringBuilder& text, amf::AMFPlane* plane);
CStringBuilder& PrintAMFPropertyInfo(CStringBuilder& text, const AMFPropertyInfo& info);
// "SizeRange:WxH..WxH VertAlign:.. Formats:[..] MemoryTypes:..] Interlaced:..".
CStringBuilder& PrintAMFIOCaps(CStringBuilder& text, const amf::AMFIOCaps* caps);
// Acceleration, input and output caps and properties, one per line.
CStringBuilder& PrintAMFCaps(CStringBuilder& text, amf::AMFCaps* caps);

// The frame mode and stereo mark of a surface's frame type
// ("ProgressiveFrame", "InterleavedEvenFirst Stereo:Left", ...).
CStringBuilder& PrintAMFFrameType(CStringBuilder& text, int32_t frameType);
