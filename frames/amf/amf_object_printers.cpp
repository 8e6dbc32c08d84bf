#include "base/text/string_builder.h"
#include "frames/amf/amf_printers.h"
#include "frames/amf/amf_results.h"

namespace {

// Runtime objects report their own counts; a runaway count must not turn a
// log line into an endless loop.
constexpr int64_t kMaxPrintedProperties = 4096;
constexpr int64_t kMaxPrintedPlanes = 16;
constexpr int32_t kMaxPrintedFormats = 256;
// The name buffer of a property read, in characters.
constexpr int64_t kPropertyNameCapacity = 1020;

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// One list of the caps: names joined by ",", "(native)" after a native one;
// entries whose query fails are left out.
template <class Query>
void PrintCapsList(CStringBuilder& text, int32_t count, const char* (*table)(int32_t), Query query) {
  if (count > kMaxPrintedFormats) count = kMaxPrintedFormats;
  bool first = true;
  for (int32_t i = 0; i < count; ++i) {
    int32_t value = 0;
    bool native = false;
    if (query(i, &value, &native) != kAMFOk) continue;
    if (!first) text << ",";
    first = false;
    AppendAMFName(text, table, value);
    if (native) text << "(native)";
  }
}

void PrintCapsError(CStringBuilder& text, AMF_RESULT result) {
  const char* name = AMFResultName(result);
  text << "Error:" << name << " Desc:\"" << (name != nullptr ? name : "(unknown)") << "\"";
}

}  // namespace

CStringBuilder& PrintAMFProperties(CStringBuilder& text, const amf::AMFPropertyStorage* object) {
  if (object == nullptr) return text << static_cast<const char*>(nullptr);
  int64_t count = object->GetPropertyCount();
  if (count > kMaxPrintedProperties) count = kMaxPrintedProperties;
  for (int64_t i = 0; i < count; ++i) {
    wchar_t name[kPropertyNameCapacity] = {};
    AMFVariantStruct value{};
    if (object->GetPropertyAt(i, name, kPropertyNameCapacity, &value) != kAMFOk) continue;
    name[kPropertyNameCapacity - 1] = L'\0';  // whatever the runtime wrote
    if (i != 0) text << " ";
    char narrow[kAMFNarrowCapacity];
    text.AppendFormat(24, "%d", static_cast<int32_t>(i));
    text << ":[Name:\"" << NarrowAMFText(name, narrow) << "\" Value:";
    PrintAMFVariant(text, value) << "]";
  }
  return text;
}

CStringBuilder& PrintAMFData(CStringBuilder& text, amf::AMFData* data) {
  if (data == nullptr) return text << static_cast<const char*>(nullptr);
  text.AppendFormat(32, "Loc:%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
  text << " Type:";
  AppendAMFName(text, AMFDataTypeName, data->GetDataType()) << " MemoryType:";
  AppendAMFName(text, AMFMemoryTypeName, data->GetMemoryType()) << " Reusable:" << TrueFalse(data->IsReusable());
  text.AppendFormat(32, " PTS:%lld", static_cast<long long>(data->GetPts()));
  text.AppendFormat(32, " Duration:%lld", static_cast<long long>(data->GetDuration()));
  text << " Properties:[";
  return PrintAMFProperties(text, data) << "]";
}

CStringBuilder& PrintAMFBuffer(CStringBuilder& text, amf::AMFBuffer* buffer) {
  if (buffer == nullptr) return text << static_cast<const char*>(nullptr);
  PrintAMFData(text, buffer);
  text.AppendFormat(32, " Size:%llu", static_cast<unsigned long long>(buffer->GetSize()));
  text.AppendFormat(32, " Data:%p", buffer->GetNative());
  return text;
}

CStringBuilder& PrintAMFFrameType(CStringBuilder& text, int32_t frameType) {
  const uint32_t bits = static_cast<uint32_t>(frameType);
  const auto has = [bits](uint32_t mask) { return (bits & mask) == mask; };
  if (has(0x05000000)) {
    text << "InterleavedEvenFirst";
  } else if (has(0x09000000)) {
    text << "InterleavedOddFirst";
  } else if (has(0x06000000)) {
    text << "EvenField";
  } else if (has(0x0A000000)) {
    text << "OddField";
  } else if (has(0x0C000000)) {
    text << "ProgressiveFrame";
  } else {
    text << "BadFrameMode";
  }
  switch (bits & 0x70000000u) {
    case 0x30000000u: return text << " Stereo:Left";
    case 0x50000000u: return text << " Stereo:Right";
    case 0x70000000u: return text << " Stereo:Both";
    default: return text;
  }
}

CStringBuilder& PrintAMFPlane(CStringBuilder& text, amf::AMFPlane* plane) {
  if (plane == nullptr) return text << static_cast<const char*>(nullptr);
  text << " Type:";
  AppendAMFName(text, AMFPlaneTypeName, plane->GetType());
  text.AppendFormat(160, " Size:%d OffsetX:%d OffsetY:%d Width:%d Height:%d HPitch:%d VPitch:%d",
                    plane->GetPixelSizeInBytes(), plane->GetOffsetX(), plane->GetOffsetY(), plane->GetWidth(),
                    plane->GetHeight(), plane->GetHPitch(), plane->GetVPitch());
  return text;
}

CStringBuilder& PrintAMFSurface(CStringBuilder& text, amf::AMFSurface* surface) {
  if (surface == nullptr) return text << static_cast<const char*>(nullptr);
  PrintAMFData(text, surface) << " FrameType:";
  PrintAMFFrameType(text, surface->GetFrameType()) << " Planes:[";
  int64_t count = surface->GetPlanesCount();
  if (count > kMaxPrintedPlanes) count = kMaxPrintedPlanes;
  for (int64_t i = 0; i < count; ++i) {
    amf::AMFPlane* plane = surface->GetPlaneAt(i);
    if (plane == nullptr) continue;
    if (i != 0) text << " ";
    text.AppendFormat(24, "%llu", static_cast<unsigned long long>(i));
    text << ":[";
    PrintAMFPlane(text, plane) << "]";
  }
  return text << "]";
}

CStringBuilder& PrintAMFPropertyInfo(CStringBuilder& text, const AMFPropertyInfo& info) {
  char narrow[kAMFNarrowCapacity];
  text << "Name:" << NarrowAMFText(info.name, narrow);
  text << " Desc:\"" << NarrowAMFText(info.desc, narrow) << "\"";
  text.AppendFormat(48, " Type:%d ContentType:%d", info.type, info.contentType);
  text << " Default:";
  PrintAMFVariant(text, info.defaultValue) << " Min:";
  PrintAMFVariant(text, info.minValue) << " Max:";
  PrintAMFVariant(text, info.maxValue);
  text << " Read:" << TrueFalse((info.accessType & 1) != 0) << " Write:" << TrueFalse((info.accessType & 2) != 0)
       << " RuntimeChange:" << TrueFalse((info.accessType & 4) != 0);
  return text;
}

CStringBuilder& PrintAMFIOCaps(CStringBuilder& text, const amf::AMFIOCaps* caps) {
  if (caps == nullptr) return text << static_cast<const char*>(nullptr);
  int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
  caps->GetWidthRange(&minWidth, &maxWidth);
  caps->GetHeightRange(&minHeight, &maxHeight);
  text.AppendFormat(96, "SizeRange:%dx%d..%dx%d VertAlign:%d", minWidth, minHeight, maxWidth, maxHeight,
                    caps->GetVertAlign());
  text << " Formats:[";
  PrintCapsList(text, caps->GetNumOfFormats(), AMFSurfaceFormatName,
                [caps](int32_t i, int32_t* v, bool* n) { return caps->GetFormatAt(i, v, n); });
  text << "] MemoryTypes:";
  PrintCapsList(text, caps->GetNumOfMemoryTypes(), AMFMemoryTypeName,
                [caps](int32_t i, int32_t* v, bool* n) { return caps->GetMemoryTypeAt(i, v, n); });
  return text << "] Interlaced:" << TrueFalse(caps->IsInterlacedSupported());
}

CStringBuilder& PrintAMFCaps(CStringBuilder& text, amf::AMFCaps* caps) {
  if (caps == nullptr) return text << static_cast<const char*>(nullptr);
  text << "\r\n\t\tAcceleration:";
  AppendAMFName(text, AMFAccelerationTypeName, caps->GetAccelerationType());
  const auto side = [&text](const char* label, amf::AMFCaps* from, bool input) {
    text << label;
    amf::AMFIOCaps* io = nullptr;
    const AMF_RESULT r = input ? from->GetInputCaps(&io) : from->GetOutputCaps(&io);
    if (r == kAMFOk && io != nullptr) {
      PrintAMFIOCaps(text, io);
    } else {
      PrintCapsError(text, r == kAMFOk ? kAMFFail : r);
    }
    if (io != nullptr) io->Release();
    text << "]";
  };
  side("\r\n\t\tInputCaps: [", caps, true);
  side("\r\n\t\tOutputCaps:[", caps, false);
  text << "\r\n\t\tProperties:[";
  return PrintAMFProperties(text, caps) << "]";
}
