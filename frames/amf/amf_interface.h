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
class AMFContext;
class AMFComponent;

// The runtime's factory; owned by the runtime and valid while it is loaded.
// Its first two operations are the ones the back-end calls.
class AMFFactory {
 public:
  virtual AMF_RESULT CreateContext(AMFContext** context) = 0;
  virtual AMF_RESULT CreateComponent(AMFContext* context, const wchar_t* id,
                                     AMFComponent** component) = 0;

 protected:
  ~AMFFactory() = default;
};

}  // namespace amf

// The runtime's exported entry points.
using AMFInit_Fn = AMF_RESULT (*)(uint64_t version, amf::AMFFactory** factory);
using AMFQueryVersion_Fn = AMF_RESULT (*)(uint64_t* version);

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
