#include "frames/amf/amf_printers.h"

#include <cstddef>

#include "base/text/string_builder.h"

namespace {

constexpr const char* kUnknownName = "<unknown>";

struct CNamedValue {
  int32_t value;
  const char* name;
};

template <size_t N>
const char* Lookup(const CNamedValue (&table)[N], int32_t value) {
  for (const CNamedValue& row : table) {
    if (row.value == value) return row.name;
  }
  return kUnknownName;
}

// Appends the code point as UTF-8; false when it is no character or does not
// fit (the terminator's byte is kept free).
bool PutUtf8(uint32_t c, char* buffer, int32_t capacity, int32_t& used) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  char bytes[4];
  int32_t n = 0;
  if (c < 0x80) {
    bytes[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  if (used + n > capacity - 1) return false;
  for (int32_t i = 0; i < n; ++i) buffer[used++] = bytes[i];
  return true;
}

}  // namespace

const char* AMFMemoryTypeName(int32_t value) {
  static constexpr CNamedValue kTable[] = {
      {0, "AMF_MEMORY_UNKNOWN"}, {1, "AMF_MEMORY_HOST"},   {2, "AMF_MEMORY_DX9"},
      {3, "AMF_MEMORY_DX11"},    {4, "AMF_MEMORY_OPENCL"}, {5, "AMF_MEMORY_OPENGL"},
      {6, "AMF_MEMORY_XV"},      {7, "AMF_MEMORY_GRALLOC"}};
  return Lookup(kTable, value);
}

const char* AMFSurfaceFormatName(int32_t value) {
  static constexpr CNamedValue kTable[] = {
      {0, "AMF_SURFACE_UNKNOWN"}, {1, "AMF_SURFACE_NV12"},    {2, "AMF_SURFACE_YV12"},
      {3, "AMF_SURFACE_BGRA"},    {4, "AMF_SURFACE_ARGB"},    {5, "AMF_SURFACE_RGBA"},
      {6, "AMF_SURFACE_GRAY8"},   {7, "AMF_SURFACE_YUV420P"}, {8, "AMF_SURFACE_U8V8"},
      {9, "AMF_SURFACE_YUY2"}};
  return Lookup(kTable, value);
}

const char* AMFPlaneTypeName(int32_t value) {
  static constexpr CNamedValue kTable[] = {
      {0, "AMF_PLANE_UNKNOWN"}, {1, "AMF_PLANE_PACKED"}, {2, "AMF_PLANE_Y"},
      {3, "AMF_PLANE_UV"},      {4, "AMF_PLANE_U"},      {5, "AMF_PLANE_V"}};
  return Lookup(kTable, value);
}

const char* AMFDataTypeName(int32_t value) {
  static constexpr CNamedValue kTable[] = {{0, "AMF_DATA_BUFFER"},
                                           {1, "AMF_DATA_SURFACE"},
                                           {2, "AMF_DATA_AUDIO_BUFFER"},
                                           {1000, "AMF_DATA_USER"}};
  return Lookup(kTable, value);
}

const char* AMFAccelerationTypeName(int32_t value) {
  static constexpr CNamedValue kTable[] = {{0, "AMF_ACCEL_HARDWARE"},
                                           {1, "AMF_ACCEL_GPU"},
                                           {2, "AMF_ACCEL_SOFTWARE"},
                                           {-1, "AMF_ACCEL_NOT_SUPPORTED"}};
  return Lookup(kTable, value);
}

const char* AMFScanTypeName(int32_t value) {
  static constexpr CNamedValue kTable[] = {{0, "Progressive"}, {1, "Interlaced"}};
  return Lookup(kTable, value);
}

const char* AMFH264ProfileName(int32_t value) {
  static constexpr CNamedValue kTable[] = {{66, "AMF_VIDEO_ENCODER_PROFILE_BASELINE"},
                                           {77, "AMF_VIDEO_ENCODER_PROFILE_MAIN"},
                                           {100, "AMF_VIDEO_ENCODER_PROFILE_HIGH"}};
  return Lookup(kTable, value);
}

const char* AMFH264RateControlName(int32_t value) {
  static constexpr CNamedValue kTable[] = {
      {0, "AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_CONSTANT_QP"},
      {1, "AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_CBR"},
      {2, "AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_PEAK_CONSTRAINED_VBR"},
      {3, "AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_LATENCY_CONSTRAINED_VBR"}};
  return Lookup(kTable, value);
}

const char* AMFHEVCProfileName(int32_t value) {
  static constexpr CNamedValue kTable[] = {{1, "AMF_VIDEO_ENCODER_HEVC_PROFILE_MAIN"}};
  return Lookup(kTable, value);
}

const char* AMFHEVCRateControlName(int32_t value) {
  static constexpr CNamedValue kTable[] = {
      {0, "AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_CONSTANT_QP"},
      {1, "AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_LATENCY_CONSTRAINED_VBR"},
      {2, "AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_PEAK_CONSTRAINED_VBR"},
      {3, "AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_CBR"}};
  return Lookup(kTable, value);
}

const char* AMFHEVCTierName(int32_t value) {
  static constexpr CNamedValue kTable[] = {{0, "AMF_VIDEO_ENCODER_HEVC_TIER_MAIN"},
                                           {1, "AMF_VIDEO_ENCODER_HEVC_TIER_HIGH"}};
  return Lookup(kTable, value);
}

const char* AMFHEVCLevelName(int32_t value) {
  static constexpr CNamedValue kTable[] = {
      {30, "AMF_LEVEL_1"},    {60, "AMF_LEVEL_2"},    {63, "AMF_LEVEL_2_1"},
      {90, "AMF_LEVEL_3"},    {93, "AMF_LEVEL_3_1"},  {120, "AMF_LEVEL_4"},
      {123, "AMF_LEVEL_4_1"}, {150, "AMF_LEVEL_5"},   {153, "AMF_LEVEL_5_1"},
      {156, "AMF_LEVEL_5_2"}, {180, "AMF_LEVEL_6"},   {183, "AMF_LEVEL_6_1"},
      {186, "AMF_LEVEL_6_2"}};
  return Lookup(kTable, value);
}

const char* AMFColorProfileName(int32_t value) {
  static constexpr CNamedValue kTable[] = {{0, "AMF_VIDEO_CONVERTER_COLOR_PROFILE_601"},
                                           {1, "AMF_VIDEO_CONVERTER_COLOR_PROFILE_709"},
                                           {-1, "AMF_VIDEO_CONVERTER_COLOR_PROFILE_UNKNOWN"}};
  return Lookup(kTable, value);
}

CStringBuilder& AppendAMFName(CStringBuilder& text, const char* (*table)(int32_t),
                              int32_t value) {
  return text << table(value);  // a null text appends "<null>"
}

CStringBuilder& PrintAMFVariant(CStringBuilder& text, const AMFVariantStruct& value) {
  switch (value.type) {
    case kAMFVariantEmpty: return text << "[Empty]";
    case kAMFVariantBool: return text << (value.boolValue ? "true" : "false");
    case kAMFVariantInt64:
      text.AppendFormat(24, "%lld", static_cast<long long>(value.int64Value));
      return text;
    case kAMFVariantDouble:
      text.AppendFormat(32, "%.3f", value.doubleValue);
      return text;
    case kAMFVariantRect:
      text.AppendFormat(64, "[L:%d T:%d R:%d B:%d]", value.rectValue.left, value.rectValue.top,
                        value.rectValue.right, value.rectValue.bottom);
      return text;
    case kAMFVariantSize:
      text.AppendFormat(32, "[%dx%d]", value.sizeValue.width, value.sizeValue.height);
      return text;
    case kAMFVariantPoint:
      text.AppendFormat(32, "[%d,%d]", value.pointValue.x, value.pointValue.y);
      return text;
    case kAMFVariantRate:
    case kAMFVariantRatio: {
      // Rates and ratios share one layout.
      const uint32_t num = value.type == kAMFVariantRate ? value.rateValue.num : value.ratioValue.num;
      const uint32_t den = value.type == kAMFVariantRate ? value.rateValue.den : value.ratioValue.den;
      if (den == 0) {
        text << "inf";
      } else {
        text.AppendFormat(32, "%.3f", static_cast<double>(num) / den);
      }
      text.AppendFormat(32, "(%u/%u)", num, den);
      return text;
    }
    case kAMFVariantColor:
      text.AppendFormat(48, "[R:%d G:%d B:%d A:%d]", value.colorValue.r, value.colorValue.g,
                        value.colorValue.b, value.colorValue.a);
      return text;
    case kAMFVariantString: return text << value.stringValue;
    case kAMFVariantWString: {
      char buffer[kAMFNarrowCapacity];
      return text << NarrowAMFText(value.wstringValue, buffer);
    }
    case kAMFVariantInterface:
      text.AppendFormat(32, "[Interface:%p]", static_cast<void*>(value.pInterface));
      return text;
    default:
      text.AppendFormat(40, "[UnknownVariantType:%d]", value.type);
      return text;
  }
}

CStringBuilder& PrintAMFVersion(CStringBuilder& text, uint64_t version) {
  text.AppendFormat(48, "%llu.%llu.%llu.%llu",
                    static_cast<unsigned long long>(version >> 48),
                    static_cast<unsigned long long>((version >> 32) & 0xFFFF),
                    static_cast<unsigned long long>((version >> 16) & 0xFFFF),
                    static_cast<unsigned long long>(version & 0xFFFF));
  return text;
}

const char* NarrowAMFText(const wchar_t* wide, char (&buffer)[kAMFNarrowCapacity]) {
  if (wide == nullptr) return "(null)";
  if (wide[0] == L'\0') return "(empty)";
  // wchar_t holds UTF-16 units where it has 16 bits and code points where it
  // has 32.
  int32_t used = 0;
  for (int32_t i = 0; i < kAMFNarrowCapacity - 1 && wide[i] != L'\0'; ++i) {
    uint32_t c = static_cast<uint32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      c &= 0xFFFF;
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < kAMFNarrowCapacity - 1) {
        const uint32_t low = static_cast<uint32_t>(wide[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    if (!PutUtf8(c, buffer, kAMFNarrowCapacity, used)) return "(error)";
  }
  buffer[used] = '\0';
  return buffer;
}
