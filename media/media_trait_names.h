#pragma once
// Readable names and text forms of the media traits: the name tables of the
// small enumerations, and the printers that append picture traits, buffer
// specs, colour specs (CColorSpec), conversion parameters and sound traits to a
// CStringBuilder, including the "changes" printers that show what differs
// between two picture traits. Every log line, statistics window and error
// message writes these values the same way.
//
// Every name function answers a fallback text for values it does not know;
// none ever answers null.
#include <cstdint>

#include "base/text/string_builder.h"

struct CImageRect;
struct CDeinterlaceMode;
struct CColorAdjustment;
struct CColor4F;
class CColorSpec;
class CImageFormat;
class CImageTraits;
class CImageBufferSpec;
class CImageConversionPars;
class CSoundTraits;
struct CCodecFormat;
struct CFrameRate;

// Name tables (the value as a 32-bit integer).
const char* GetPlaneOrderName(int32_t order);         // "Normal", "0-1-3-2" ...; "<invalid>"
const char* GetImageGeometryName(int32_t geometry);   // "Normal-Geometry" ...; "<Unknown>"
const char* GetVideoFormatName(int32_t format);       // "Component" ...; "<Reserved>"
const char* GetColorPrimariesName(int32_t code);      // H.264 VUI codes; "<Reserved>"
const char* GetTransferName(int32_t code);            // H.264 VUI codes; "<Reserved>"
const char* GetMatrixName(int32_t code);              // H.264 VUI codes; "<Reserved>"
const char* GetDeinterlaceModeName(int32_t mode);     // "nowhere" ...; "<unknown>"
const char* GetImageScalingName(int32_t scaling);     // "None" ...; "<Invalid>"
const char* GetImageDropFieldName(int32_t dropField); // "None" ...; "<Invalid>"
const char* GetImageOverscanModeName(int32_t mode);   // "Unapplied" ...; "<Invalid>"
const char* GetRotationName(int32_t rotation);        // "Unchanged" ...; "<Invalid>"
const char* GetImageBlendName(int32_t blend);         // "None" ...; "<Invalid>"

// Stores the any colour spec (every field "any", limited range) in *spec.
void MakeAnyColorSpec(CColorSpec* spec);

// 0 when equal, -255 when a orders before b, 1 when after: by format id,
// then by plane order.
int32_t CompareImageFormats(const CImageFormat& a, const CImageFormat& b);

// Single values.
// "[Empty]" or "[L:%.3f T:%.3f R:%.3f B:%.3f]".
void AppendImageRect(CStringBuilder& sb, const CImageRect& rect);
// "[DefaultColorSpec]" / nothing, "[AnyColorSpec]" / " <AnyColorSpec>", else
// "[Format:... Primaries:... Transfer:... Matrix:...( Full-Range)]" or the
// same inline with a leading space and no brackets.
void AppendColorSpec(CStringBuilder& sb, const CColorSpec& spec, bool bracketed);
// "DeintHD:%s DeintSD:%s", optionally in brackets.
void AppendDeinterlaceModes(CStringBuilder& sb, const CDeinterlaceMode& modes, bool bracketed);
// "[None]" or "[Brightness:%.3f Contrast:%.3f Saturation:%.3f]".
void AppendColorAdjustment(CStringBuilder& sb, const CColorAdjustment& adjustment);
// "{ a, b, c, d }" with "%.3f" values; the one-value form "%.3f".
void AppendColor4(CStringBuilder& sb, const CColor4F& color);
void AppendColor1(CStringBuilder& sb, float value);
// "[Blend:name( Color:{...})]" of a conversion's blend and fill colour.
void AppendBlend(CStringBuilder& sb, const CImageConversionPars& pars);

// "[Format:name( Bitrate:%d)( MaxBitrate:%d)]"; a rate is shown when >= 0.
void AppendCodecFormat(CStringBuilder& sb, const CCodecFormat& format);
// "30fps", "29.97fps" or "29.97(30000/1001)fps": the whole number when the
// value is whole, two decimals when those hold all of it, else also the ratio.
void AppendFrameRate(CStringBuilder& sb, const CFrameRate& rate);

// Pictures.
void AppendImageGeometry(CStringBuilder& sb, const CImageTraits& traits, bool bracketed);
// ", Format: a -> b", ", Size: ...", ...; nothing when nothing differs.
void AppendImageTraitsChanges(CStringBuilder& sb, const CImageTraits& before,
                              const CImageTraits& after);
void AppendImageGeometryChanges(CStringBuilder& sb, const CImageTraits& before,
                                const CImageTraits& after);
void AppendColorSpecChange(CStringBuilder& sb, const CColorSpec& before, const CColorSpec& after);
void AppendScalingPars(CStringBuilder& sb, const CImageConversionPars& pars);

CStringBuilder& operator<<(CStringBuilder& sb, const CImageTraits& traits);
CStringBuilder& operator<<(CStringBuilder& sb, const CImageBufferSpec& spec);
CStringBuilder& operator<<(CStringBuilder& sb, const CImageConversionPars& pars);
CStringBuilder& operator<<(CStringBuilder& sb, const CSoundTraits& traits);
