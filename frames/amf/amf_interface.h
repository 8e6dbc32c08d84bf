#pragma once
// The parts of AMD's AMF runtime interface ("amfrt64.dll") that the AMF
// back-end calls, declared here from the runtime's published interface (no
// vendor header is used). The runtime is loaded at run time; its objects are
// reference-counted C++ interfaces reached through the factory that "AMFInit"
// hands out.
//
// Only 64-bit code calls the runtime, where the platform has one calling
// convention, so the declarations carry none.
#include <cstdint>

// 0 is AMF_OK; every other value is a failure or a status of the call.
using AMF_RESULT = int32_t;

inline constexpr AMF_RESULT kAMFOk = 0;
inline constexpr AMF_RESULT kAMFFail = 1;
inline constexpr AMF_RESULT kAMFNotInitialized = 13;
inline constexpr AMF_RESULT kAMFWrongState = 15;
inline constexpr AMF_RESULT kAMFEof = 23;
inline constexpr AMF_RESULT kAMFRepeat = 24;
inline constexpr AMF_RESULT kAMFInputFull = 25;
inline constexpr AMF_RESULT kAMFInvalidDataType = 28;

// A version: major, minor, release and build in 16 bits each, major first.
constexpr uint64_t MakeAMFVersion(uint16_t major, uint16_t minor, uint16_t release,
                                  uint16_t build) {
  return uint64_t{major} << 48 | uint64_t{minor} << 32 | uint64_t{release} << 16 | build;
}

// The runtime version the back-end is built for: 1.4.0.0.
inline constexpr uint64_t kAMFBuiltVersion = MakeAMFVersion(1, 4, 0, 0);

namespace amf {
class AMFInterface;
}

// Types of a property value.
enum AMFVariantType : int32_t {
  kAMFVariantEmpty = 0,
  kAMFVariantBool = 1,
  kAMFVariantInt64 = 2,
  kAMFVariantDouble = 3,
  kAMFVariantRect = 4,
  kAMFVariantSize = 5,
  kAMFVariantPoint = 6,
  kAMFVariantRate = 7,
  kAMFVariantRatio = 8,
  kAMFVariantColor = 9,
  kAMFVariantString = 10,
  kAMFVariantWString = 11,
  kAMFVariantInterface = 12,
};

struct AMFRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
struct AMFSize {
  int32_t width;
  int32_t height;
};
struct AMFPoint {
  int32_t x;
  int32_t y;
};
struct AMFRate {
  uint32_t num;
  uint32_t den;
};
struct AMFRatio {
  uint32_t num;
  uint32_t den;
};
struct AMFColor {
  uint8_t r;
  uint8_t g;
  uint8_t b;
  uint8_t a;
};

// A property value: its type, then the value.
struct AMFVariantStruct {
  int32_t type;
  union {
    bool boolValue;
    int64_t int64Value;
    double doubleValue;
    char* stringValue;
    wchar_t* wstringValue;
    amf::AMFInterface* pInterface;
    AMFRect rectValue;
    AMFSize sizeValue;
    AMFPoint pointValue;
    AMFRate rateValue;
    AMFRatio ratioValue;
    AMFColor colorValue;
  };
};

// Data kinds (GetDataType), memory types and surface formats the back-end
// names or asks for.
inline constexpr int32_t kAMFDataBuffer = 0;
inline constexpr int32_t kAMFDataSurface = 1;
inline constexpr int32_t kAMFMemoryHost = 1;
inline constexpr int32_t kAMFMemoryDX9 = 2;
inline constexpr int32_t kAMFMemoryDX11 = 3;
inline constexpr int32_t kAMFSurfaceNV12 = 1;
inline constexpr int32_t kAMFSurfaceBGRA = 3;
inline constexpr int32_t kAMFSurfaceRGBA = 5;
// The runtime's Direct3D 11.0 level for InitDX11.
inline constexpr int32_t kAMFDX11Level = 110;

// The enumerations the encoder and converter properties take. Their values
// are passed as 64-bit integers; their names are part of the sessions'
// creator keys, which every module spells alike.
enum AMF_VIDEO_ENCODER_PROFILE_ENUM : int32_t {};
enum AMF_VIDEO_ENCODER_SCANTYPE_ENUM : int32_t {};
enum AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_ENUM : int32_t {};
enum AMF_VIDEO_ENCODER_HEVC_TIER_ENUM : int32_t {};
enum AMF_VIDEO_ENCODER_LEVEL_ENUM : int32_t {};
enum AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_ENUM : int32_t {};
enum AMF_VIDEO_CONVERTER_COLOR_PROFILE_ENUM : int32_t {};
namespace amf {
enum AMF_MEMORY_TYPE : int32_t {};
}  // namespace amf

// A property's description, for PrintAMFPropertyInfo.
struct AMFPropertyInfo {
  const wchar_t* name;
  const wchar_t* desc;
  int32_t type;         // AMFVariantType
  int32_t contentType;
  AMFVariantStruct defaultValue;
  AMFVariantStruct minValue;
  AMFVariantStruct maxValue;
  int32_t accessType;   // bit 0 read, bit 1 write, bit 2 change while running
};

namespace amf {

// The operations the back-end calls on the runtime's objects, in table order.
// Every interface handed out holds one reference, given up with Release.
class AMFInterface {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~AMFInterface() = default;
};

// Named properties of any runtime object. Names are wide texts; a name read
// back is written into the caller's buffer of nameSize characters.
class AMFPropertyStorage : public AMFInterface {
 public:
  virtual AMF_RESULT SetProperty(const wchar_t* name, const AMFVariantStruct& value) = 0;
  virtual AMF_RESULT GetProperty(const wchar_t* name, AMFVariantStruct* value) const = 0;
  virtual int64_t GetPropertyCount() const = 0;
  virtual AMF_RESULT GetPropertyAt(int64_t index, wchar_t* name, int64_t nameSize,
                                   AMFVariantStruct* value) const = 0;

 protected:
  ~AMFPropertyStorage() = default;
};

// A data object: a surface or a buffer.
class AMFData : public AMFPropertyStorage {
 public:
  virtual int32_t GetMemoryType() = 0;
  virtual AMF_RESULT Duplicate(int32_t memoryType, AMFData** copy) = 0;
  virtual int32_t GetDataType() = 0;
  virtual bool IsReusable() = 0;
  virtual int64_t GetPts() const = 0;
  virtual void SetDuration(int64_t duration) = 0;
  virtual int64_t GetDuration() const = 0;

 protected:
  ~AMFData() = default;
};

class AMFPlane : public AMFInterface {
 public:
  virtual int32_t GetType() = 0;
  virtual void* GetNative() = 0;
  virtual int32_t GetPixelSizeInBytes() = 0;
  virtual int32_t GetOffsetX() = 0;
  virtual int32_t GetOffsetY() = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  virtual int32_t GetHPitch() = 0;
  virtual int32_t GetVPitch() = 0;

 protected:
  ~AMFPlane() = default;
};

class AMFSurface : public AMFData {
 public:
  virtual int32_t GetFormat() = 0;
  virtual int32_t GetFrameType() = 0;
  virtual int64_t GetPlanesCount() = 0;
  // Not counted: the plane lives as long as its surface. Null past the end.
  virtual AMFPlane* GetPlaneAt(int64_t index) = 0;

 protected:
  ~AMFSurface() = default;
};

class AMFBuffer : public AMFData {
 public:
  virtual void* GetNative() = 0;
  virtual int64_t GetSize() = 0;

 protected:
  ~AMFBuffer() = default;
};

// What one side of a component takes or gives.
class AMFIOCaps : public AMFInterface {
 public:
  virtual void GetWidthRange(int32_t* minimum, int32_t* maximum) const = 0;
  virtual void GetHeightRange(int32_t* minimum, int32_t* maximum) const = 0;
  virtual int32_t GetVertAlign() const = 0;
  virtual int32_t GetNumOfFormats() const = 0;
  virtual AMF_RESULT GetFormatAt(int32_t index, int32_t* format, bool* native) const = 0;
  virtual int32_t GetNumOfMemoryTypes() const = 0;
  virtual AMF_RESULT GetMemoryTypeAt(int32_t index, int32_t* memoryType, bool* native) const = 0;
  virtual bool IsInterlacedSupported() const = 0;

 protected:
  ~AMFIOCaps() = default;
};

class AMFCaps : public AMFPropertyStorage {
 public:
  virtual int32_t GetAccelerationType() const = 0;
  virtual AMF_RESULT GetInputCaps(AMFIOCaps** input) = 0;
  virtual AMF_RESULT GetOutputCaps(AMFIOCaps** output) = 0;

 protected:
  ~AMFCaps() = default;
};

class AMFComponent : public AMFPropertyStorage {
 public:
  virtual AMF_RESULT Init(int32_t format, int32_t width, int32_t height) = 0;
  virtual AMF_RESULT ReInit(int32_t width, int32_t height) = 0;
  virtual AMF_RESULT Terminate() = 0;
  virtual AMF_RESULT Drain() = 0;
  virtual AMF_RESULT SubmitInput(AMFData* input) = 0;
  virtual AMF_RESULT QueryOutput(AMFData** output) = 0;
  virtual AMF_RESULT GetCaps(AMFCaps** caps) = 0;

 protected:
  ~AMFComponent() = default;
};

class AMFContext : public AMFPropertyStorage {
 public:
  virtual AMF_RESULT InitDX11(void* device, int32_t level) = 0;
  virtual AMF_RESULT AllocSurface(int32_t memoryType, int32_t format, int32_t width, int32_t height,
                                  AMFSurface** surface) = 0;
  // The interop back-end's contexts on Direct3D devices: the context runs
  // on an IDirect3DDevice9 (of a 9Ex device), and surfaces wrap a Direct3D 9
  // surface or a Direct3D 11 texture without copying. The observer may be
  // null.
  virtual AMF_RESULT InitDX9(void* device) = 0;
  virtual AMF_RESULT CreateSurfaceFromDX9Native(void* surface, AMFSurface** out, void* observer) = 0;
  virtual AMF_RESULT CreateSurfaceFromDX11Native(void* texture, AMFSurface** out, void* observer) = 0;

 protected:
  ~AMFContext() = default;
};

// The runtime's factory; owned by the runtime and valid while it is loaded.
class AMFFactory {
 public:
  virtual AMF_RESULT CreateContext(AMFContext** context) = 0;
  virtual AMF_RESULT CreateComponent(AMFContext* context, const wchar_t* id,
                                     AMFComponent** component) = 0;

 protected:
  ~AMFFactory() = default;
};

}  // namespace amf

// The data as a surface or a buffer by the kind it reports, else null (the
// objects come from another module, whose type information this one cannot
// trust).
inline amf::AMFSurface* AsAMFSurface(amf::AMFData* data) {
  return data != nullptr && data->GetDataType() == kAMFDataSurface ? static_cast<amf::AMFSurface*>(data)
                                                                   : nullptr;
}
inline amf::AMFBuffer* AsAMFBuffer(amf::AMFData* data) {
  return data != nullptr && data->GetDataType() == kAMFDataBuffer ? static_cast<amf::AMFBuffer*>(data) : nullptr;
}

// The runtime's exported entry points.
using AMFInit_Fn = AMF_RESULT (*)(uint64_t version, amf::AMFFactory** factory);
using AMFQueryVersion_Fn = AMF_RESULT (*)(uint64_t* version);

