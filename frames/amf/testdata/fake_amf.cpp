// A stand-in AMF runtime for the tests: "AMFQueryVersion" and "AMFInit"
// answer as the test configures them; the factory makes contexts and
// components whose objects (surfaces, buffers, caps) implement the operation
// table the back-end calls. Every call is recorded as one line of the call
// log, and any operation can be told to fail with a given AMF result.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frames/amf/amf_interface.h"

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so a loader can look them up as plain text such as
// "AMFInit".
#define FAKE_AMF_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps these functions exported even when the rest is built with hidden
// symbols.
#define FAKE_AMF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// These variables are the state of the whole library: the exported functions set and read them,
// and the fake objects share them. They outlive single contexts and components, so one test's
// settings carry over to the next unless they are reset.
int32_t sQueryResult = 0;
int32_t sInitResult = 0;
uint64_t sInstalledVersion = 0;
// When set, AMFInit reports success and yet hands out a null factory.
bool sNullFactory = false;
// The version given to the latest AMFInit since FakeAMFConfigure, which puts it back to 0.
uint64_t sInitVersion = 0;
std::wstring sLastComponentId;
std::string sCalls;
std::map<std::string, int32_t> sFailures;  // operation -> AMF result
int32_t sInputFullAnswers = 0;              // SubmitInput calls answered AMF_INPUT_FULL first
// Raised and lowered by TFakeCounted's constructor and destructor. Planes and the factory do not
// derive from it and are not counted.
int32_t sLiveObjects = 0;
bool sConverterEchoes = false;              // converters hand back their input surface
void* sLastNative = nullptr;                // the last Direct3D object handed to a context

// Null gives an empty string, and each character from 0x80 up becomes one '?', so names in log
// lines and failure keys stay plain ASCII.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != L'\0'; ++text) out += *text < 0x80 ? char(*text) : '?';
  return out;
}

// Writes a value as it appears in the call log: a size as 1920x1080, a rate as 30/1, a ratio as
// 1:1, a string in quotes. Strings return directly and so are not cut to the 64-byte buffer. A
// type without a case of its own shows only its number.
std::string VariantText(const AMFVariantStruct& v) {
  char buffer[64];
  switch (v.type) {
    case kAMFVariantBool: return v.boolValue ? "true" : "false";
    case kAMFVariantInt64: std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v.int64Value)); break;
    case kAMFVariantDouble: std::snprintf(buffer, sizeof buffer, "%g", v.doubleValue); break;
    case kAMFVariantSize: std::snprintf(buffer, sizeof buffer, "%dx%d", v.sizeValue.width, v.sizeValue.height); break;
    case kAMFVariantRate: std::snprintf(buffer, sizeof buffer, "%u/%u", v.rateValue.num, v.rateValue.den); break;
    case kAMFVariantRatio: std::snprintf(buffer, sizeof buffer, "%u:%u", v.ratioValue.num, v.ratioValue.den); break;
    case kAMFVariantWString: return "\"" + Narrow(v.wstringValue) + "\"";
    default: std::snprintf(buffer, sizeof buffer, "type %d", v.type); break;
  }
  return buffer;
}

void Record(const std::string& line) { sCalls += line + "\n"; }

// The result the test set for an operation ("Component.SubmitInput"), 0 when
// none.
AMF_RESULT Failure(const std::string& op) {
  const auto it = sFailures.find(op);
  return it == sFailures.end() ? kAMFOk : it->second;
}

// A property value kept by an object; a string value keeps its own copy.
struct CStoredValue {
  AMFVariantStruct value{};
  std::wstring text;
};

// Counting, shared by every fake object.
template <class Base>
class TFakeCounted : public Base {
 public:
  explicit TFakeCounted(std::string kind) : mKind(std::move(kind)) { ++sLiveObjects; }
  virtual ~TFakeCounted() { --sLiveObjects; }

  int32_t AddRef() override { return ++mCount; }
  // At 0 the virtual destructor runs the derived class's cleanup as well. The result is kept in a
  // local because mCount is gone after the delete.
  int32_t Release() override {
    const int32_t left = --mCount;
    if (left == 0) delete this;
    return left;
  }

 protected:
  std::string mKind;

 private:
  // Starts at 1, the reference that the maker passes to its caller, so a new object is handed out
  // without an AddRef.
  int32_t mCount = 1;
};

// Properties. Values read back point into the object's storage and stay
// valid until it changes.
template <class Base>
class TFakeObject : public TFakeCounted<Base> {
 public:
  using TFakeCounted<Base>::mKind;
  explicit TFakeObject(std::string kind) : TFakeCounted<Base>(std::move(kind)) {}

  AMF_RESULT SetProperty(const wchar_t* name, const AMFVariantStruct& value) override {
    // Recorded before the failure check, so a refused call shows in the log too. The failure key
    // carries the property name: "Surface.SetProperty.QXC_ID" refuses that one property and leaves
    // the others working. A refused value is not stored.
    Record(mKind + ".SetProperty(" + Narrow(name) + ", " + VariantText(value) + ")");
    if (const AMF_RESULT r = Failure(mKind + ".SetProperty." + Narrow(name))) return r;
    Put(name, value);
    return kAMFOk;
  }
  AMF_RESULT GetProperty(const wchar_t* name, AMFVariantStruct* value) const override {
    Record(mKind + ".GetProperty(" + Narrow(name) + ")");
    for (const auto& [key, stored] : mProperties) {
      if (key == name) {
        *value = stored.value;
        return kAMFOk;
      }
    }
    // value is left unwritten for an unknown name.
    return 11;  // AMF_NOT_FOUND
  }
  int64_t GetPropertyCount() const override { return int64_t(mProperties.size()); }
  // Not recorded, unlike GetProperty. Indices follow the order in which names were first stored,
  // so 0 to GetPropertyCount() - 1 visits each property once. A failure set for one name breaks
  // just that step of the walk.
  AMF_RESULT GetPropertyAt(int64_t index, wchar_t* name, int64_t nameSize, AMFVariantStruct* value) const override {
    if (index < 0 || index >= int64_t(mProperties.size()) || nameSize <= 0) return 5;  // AMF_OUT_OF_RANGE
    const auto& [key, stored] = mProperties[size_t(index)];
    if (const AMF_RESULT r = Failure(mKind + ".GetPropertyAt." + Narrow(key.c_str()))) return r;
    std::wcsncpy(name, key.c_str(), size_t(nameSize));
    *value = stored.value;
    return kAMFOk;
  }

  // Stores without recording (the runtime's own properties, copies).
  void Put(const std::wstring& name, const AMFVariantStruct& value) {
    // A known name is overwritten in place, which keeps names unique and their indices unchanged;
    // a new name goes to the end.
    CStoredValue* slot = nullptr;
    for (auto& [key, stored] : mProperties) {
      if (key == name) slot = &stored;
    }
    if (slot == nullptr) slot = &mProperties.emplace_back(name, CStoredValue{}).second;
    slot->value = value;
    if (value.type == kAMFVariantWString) {
      // A null string is stored as an empty one.
      slot->text = value.wstringValue != nullptr ? value.wstringValue : L"";
      slot->value.wstringValue = slot->text.data();
    }
  }
  template <class Other>
  void CopyPropertiesTo(TFakeObject<Other>& other) const {
    // Goes through Put, so copying adds no log lines and set failures do not apply. Names already
    // in other are overwritten, and its remaining properties stay.
    for (const auto& [key, stored] : mProperties) other.Put(key, stored.value);
  }

 private:
  std::vector<std::pair<std::wstring, CStoredValue>> mProperties;
};

// What surfaces and buffers have in common: a memory type given at construction and a duration
// kept apart from the properties. CopyPropertiesTo therefore does not carry the duration over, and
// a duplicate starts with 0.
template <class Base>
class TFakeData : public TFakeObject<Base> {
 public:
  TFakeData(std::string kind, int32_t memoryType) : TFakeObject<Base>(std::move(kind)), mMemoryType(memoryType) {}
  int32_t GetMemoryType() override { return mMemoryType; }
  bool IsReusable() override { return true; }
  int64_t GetPts() const override { return 0; }
  void SetDuration(int64_t duration) override {
    Record(this->mKind + ".SetDuration(" + std::to_string(duration) + ")");
    mDuration = duration;
  }
  int64_t GetDuration() const override { return mDuration; }

 protected:
  int32_t mMemoryType;
  int64_t mDuration = 0;
};

// Describes a plane's layout only: GetNative is null because no pixels stand behind it.
class CFakePlane final : public amf::AMFPlane {
 public:
  CFakePlane(int32_t type, int32_t pixelSize, int32_t width, int32_t height)
      : mType(type), mPixelSize(pixelSize), mWidth(width), mHeight(height) {}
  // Planes live in their surface and are not counted.
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  int32_t GetType() override { return mType; }
  void* GetNative() override { return nullptr; }
  int32_t GetPixelSizeInBytes() override { return mPixelSize; }
  int32_t GetOffsetX() override { return 0; }
  int32_t GetOffsetY() override { return 0; }
  int32_t GetWidth() override { return mWidth; }
  int32_t GetHeight() override { return mHeight; }
  // Bytes per row without padding: a packed plane 1920 wide with 4-byte pixels gives 7680.
  int32_t GetHPitch() override { return mWidth * mPixelSize; }
  int32_t GetVPitch() override { return mHeight; }

 private:
  int32_t mType, mPixelSize, mWidth, mHeight;
};

class CFakeSurface final : public TFakeData<amf::AMFSurface> {
 public:
  CFakeSurface(int32_t memoryType, int32_t format, int32_t width, int32_t height)
      : TFakeData("Surface", memoryType), mFormat(format), mWidth(width), mHeight(height) {
    // For NV12 at 1920x1080 the first plane is 1920x1080 with 1 byte per pixel and the second
    // 960x540 with 2, so both have a pitch of 1920. Every other format gets a single plane of
    // 4-byte pixels.
    if (format == kAMFSurfaceNV12) {
      mPlanes.emplace_back(2, 1, width, height);          // Y
      mPlanes.emplace_back(3, 2, width / 2, height / 2);  // UV
    } else {
      mPlanes.emplace_back(1, 4, width, height);  // packed
    }
  }
  // The copy has the requested memory type and this surface's format, size and properties. Its
  // first reference belongs to the caller. On a set failure copy is not written.
  AMF_RESULT Duplicate(int32_t memoryType, amf::AMFData** copy) override {
    Record("Surface.Duplicate(" + std::to_string(memoryType) + ")");
    if (const AMF_RESULT r = Failure("Surface.Duplicate")) return r;
    auto* made = new CFakeSurface(memoryType, mFormat, mWidth, mHeight);
    CopyPropertiesTo(*made);
    *copy = made;
    return kAMFOk;
  }
  int32_t GetDataType() override { return kAMFDataSurface; }
  int32_t GetFormat() override { return mFormat; }
  int32_t GetFrameType() override { return 0x0C000000; }  // progressive
  int64_t GetPlanesCount() override { return int64_t(mPlanes.size()); }
  amf::AMFPlane* GetPlaneAt(int64_t index) override {
    // An index out of range gives null. The pointer leads into the surface's own storage, so it is
    // good only while the surface lives.
    return index >= 0 && index < int64_t(mPlanes.size()) ? &mPlanes[size_t(index)] : nullptr;
  }
  int32_t Width() const { return mWidth; }
  int32_t Height() const { return mHeight; }

 private:
  int32_t mFormat, mWidth, mHeight;
  std::deque<CFakePlane> mPlanes;
};

class CFakeBuffer final : public TFakeData<amf::AMFBuffer> {
 public:
  explicit CFakeBuffer(std::vector<uint8_t> bytes) : TFakeData("Buffer", kAMFMemoryHost), mBytes(std::move(bytes)) {}
  AMF_RESULT Duplicate(int32_t, amf::AMFData**) override { return 10; }  // AMF_NOT_SUPPORTED
  int32_t GetDataType() override { return kAMFDataBuffer; }
  // Points at the buffer's own bytes, so it is good only until the last Release.
  void* GetNative() override { return mBytes.data(); }
  int64_t GetSize() override { return int64_t(mBytes.size()); }

 private:
  std::vector<uint8_t> mBytes;
};

class CFakeIOCaps final : public TFakeCounted<amf::AMFIOCaps> {
 public:
  CFakeIOCaps() : TFakeCounted("IOCaps") {}
  void GetWidthRange(int32_t* minimum, int32_t* maximum) const override {
    *minimum = 64;
    *maximum = 4096;
  }
  void GetHeightRange(int32_t* minimum, int32_t* maximum) const override {
    *minimum = 64;
    *maximum = 2160;
  }
  int32_t GetVertAlign() const override { return 32; }
  // NV12 (native), a format whose query fails, BGRA.
  int32_t GetNumOfFormats() const override { return 3; }
  // Index 1 fails without writing format or native, so a caller that gives up at the first error
  // gets NV12 and misses BGRA at index 2.
  AMF_RESULT GetFormatAt(int32_t index, int32_t* format, bool* native) const override {
    if (index == 1) return 5;
    *format = index == 0 ? kAMFSurfaceNV12 : kAMFSurfaceBGRA;
    *native = index == 0;
    return kAMFOk;
  }
  int32_t GetNumOfMemoryTypes() const override { return 2; }
  AMF_RESULT GetMemoryTypeAt(int32_t index, int32_t* memoryType, bool* native) const override {
    *memoryType = index == 0 ? kAMFMemoryDX11 : kAMFMemoryDX9;
    *native = index == 0;
    return kAMFOk;
  }
  bool IsInterlacedSupported() const override { return false; }
};

class CFakeCaps final : public TFakeObject<amf::AMFCaps> {
 public:
  CFakeCaps() : TFakeObject("Caps") {
    AMFVariantStruct v{};
    v.type = kAMFVariantInt64;
    v.int64Value = 3;
    // Stored with Put, so making a caps object leaves no SetProperty line in the call log.
    Put(L"MaxNumOfStreams", v);
  }
  int32_t GetAccelerationType() const override { return 0; }  // hardware
  AMF_RESULT GetInputCaps(amf::AMFIOCaps** input) override { return Make("Caps.GetInputCaps", input); }
  AMF_RESULT GetOutputCaps(amf::AMFIOCaps** output) override { return Make("Caps.GetOutputCaps", output); }

 private:
  // op is both the log line and the failure key, so input and output caps can be made to fail
  // separately. Each success makes a new object whose first reference belongs to the caller.
  static AMF_RESULT Make(const char* op, amf::AMFIOCaps** out) {
    Record(op);
    if (const AMF_RESULT r = Failure(op)) return r;
    *out = new CFakeIOCaps;
    return kAMFOk;
  }
};

// A component: every submitted surface comes out as one output (a buffer of
// the input's size for encoders, a surface for the converter) carrying the
// input's properties; after Drain, AMF_EOF once nothing is pending.
class CFakeComponent final : public TFakeObject<amf::AMFComponent> {
 public:
  explicit CFakeComponent(std::wstring id) : TFakeObject("Component"), mId(std::move(id)) {}
  ~CFakeComponent() override {
    // Outputs that were not fetched still hold the queue's reference; without this release they
    // would stay in the live-object count.
    for (amf::AMFData* data : mPending) data->Release();
  }
  // Any format and size is accepted unless a failure is set; the values are only logged.
  AMF_RESULT Init(int32_t format, int32_t width, int32_t height) override {
    Record("Component.Init(" + std::to_string(format) + ", " + std::to_string(width) + ", " + std::to_string(height) +
           ")");
    return Failure("Component.Init");
  }
  AMF_RESULT ReInit(int32_t width, int32_t height) override {
    Record("Component.ReInit(" + std::to_string(width) + ", " + std::to_string(height) + ")");
    return Failure("Component.ReInit");
  }
  // Only logs and answers: pending outputs stay queued until they are fetched or the component is
  // destroyed.
  AMF_RESULT Terminate() override {
    Record("Component.Terminate");
    return Failure("Component.Terminate");
  }
  AMF_RESULT Drain() override {
    Record("Component.Drain");
    // A refused drain leaves mDraining false, so an empty queue goes on answering AMF_REPEAT.
    if (const AMF_RESULT r = Failure("Component.Drain")) return r;
    mDraining = true;
    return kAMFOk;
  }
  AMF_RESULT SubmitInput(amf::AMFData* input) override {
    Record("Component.SubmitInput");
    // Comes before the set failure and the type check, and queues nothing. After
    // FakeAMFInputFull(2) two calls answer AMF_INPUT_FULL and the third goes through, with three
    // SubmitInput lines in the log. The countdown is shared by all components.
    if (sInputFullAnswers > 0) {
      --sInputFullAnswers;
      return kAMFInputFull;
    }
    if (const AMF_RESULT r = Failure("Component.SubmitInput")) return r;
    // The downcast holds only for surfaces made by this runtime, since it relies on each
    // AMFSurface being a CFakeSurface.
    auto* surface = static_cast<CFakeSurface*>(AsAMFSurface(input));
    if (surface == nullptr) return kAMFInvalidDataType;
    // rfind from position 0 can match only at the start, so this tests for a prefix: an id with
    // more text after "AMFVideoConverter" counts as a converter too.
    if (mId.rfind(L"AMFVideoConverter", 0) == 0 && sConverterEchoes) {
      // The queue needs a reference of its own, because QueryOutput passes it on to a caller who
      // releases it separately from the submitter's.
      surface->AddRef();
      mPending.push_back(surface);
    } else if (mId.rfind(L"AMFVideoConverter", 0) == 0) {
      amf::AMFData* out = nullptr;
      surface->Duplicate(surface->GetMemoryType(), &out);
      mPending.push_back(out);
    } else {
      // Four bytes whatever the input's size, each holding the number of outputs already waiting:
      // 0 when the queue is empty, 1 for a second input submitted before the first output is
      // fetched.
      auto* buffer = new CFakeBuffer(std::vector<uint8_t>(4, uint8_t(mPending.size())));
      // The input's properties travel with the output, so a value set on a submitted surface can
      // be read back from its buffer.
      surface->CopyPropertiesTo(*buffer);
      mPending.push_back(buffer);
    }
    return kAMFOk;
  }
  AMF_RESULT QueryOutput(amf::AMFData** output) override {
    Record("Component.QueryOutput");
    *output = nullptr;
    // Checked before the queue is touched, so a failed query loses no output: once the failure is
    // cleared, the next call returns it.
    if (const AMF_RESULT r = Failure("Component.QueryOutput")) return r;
    // Empty means "ask again later" before a drain and "finished" after one. Outputs still pending
    // at the drain are handed out first.
    if (mPending.empty()) return mDraining ? kAMFEof : kAMFRepeat;
    *output = mPending.front();
    // The queue's reference moves to the caller with the pop, so neither AddRef nor Release is
    // called here.
    mPending.pop_front();
    return kAMFOk;
  }
  AMF_RESULT GetCaps(amf::AMFCaps** caps) override {
    Record("Component.GetCaps");
    if (const AMF_RESULT r = Failure("Component.GetCaps")) return r;
    *caps = new CFakeCaps;
    return kAMFOk;
  }

 private:
  std::wstring mId;
  std::deque<amf::AMFData*> mPending;
  // Set by a successful Drain; neither ReInit nor Terminate clears it.
  bool mDraining = false;
};

class CFakeContext final : public TFakeObject<amf::AMFContext> {
 public:
  CFakeContext() : TFakeObject("Context") {}
  AMF_RESULT InitDX11(void* device, int32_t level) override {
    Record("Context.InitDX11(" + std::string(device != nullptr ? "device" : "null") + ", " + std::to_string(level) +
           ")");
    // Stored before the result is decided, so a test can check the pointer after a failed init
    // too. Only the pointer is kept; no reference is taken on the device.
    sLastNative = device;
    return Failure("Context.InitDX11");
  }
  AMF_RESULT AllocSurface(int32_t memoryType, int32_t format, int32_t width, int32_t height,
                          amf::AMFSurface** surface) override {
    Record("Context.AllocSurface(" + std::to_string(memoryType) + ", " + std::to_string(format) + ", " +
           std::to_string(width) + ", " + std::to_string(height) + ")");
    if (const AMF_RESULT r = Failure("Context.AllocSurface")) return r;
    *surface = new CFakeSurface(memoryType, format, width, height);
    return kAMFOk;
  }
  AMF_RESULT InitDX9(void* device) override {
    Record("Context.InitDX9(" + std::string(device != nullptr ? "device" : "null") + ")");
    sLastNative = device;
    return Failure("Context.InitDX9");
  }
  // Differs from the Direct3D 11 form only in the operation name, which is also the failure key,
  // and in the memory type the surface reports.
  AMF_RESULT CreateSurfaceFromDX9Native(void* native, amf::AMFSurface** out, void* observer) override {
    return FromNative("Context.CreateSurfaceFromDX9Native", kAMFMemoryDX9, native, out, observer);
  }
  AMF_RESULT CreateSurfaceFromDX11Native(void* native, amf::AMFSurface** out, void* observer) override {
    return FromNative("Context.CreateSurfaceFromDX11Native", kAMFMemoryDX11, native, out, observer);
  }

 private:
  // The surface only names the native object; its format and size are not
  // read (the back-end takes them from the frame it aliases).
  static AMF_RESULT FromNative(const char* operation, int32_t memoryType, void* native, amf::AMFSurface** out,
                               void* observer) {
    // The observer appears in the log only as present or null; it is neither kept nor called.
    Record(std::string(operation) + "(" + (native != nullptr ? "native" : "null") + ", " +
           (observer != nullptr ? "observer" : "null") + ")");
    sLastNative = native;
    // A set failure goes before the null check, so a null native object answers 4 only when no
    // failure is set.
    if (const AMF_RESULT r = Failure(operation)) return r;
    if (native == nullptr) return 4;  // AMF_INVALID_ARG
    *out = new CFakeSurface(memoryType, 0, 0, 0);
    return kAMFOk;
  }
};

class CFakeFactory final : public amf::AMFFactory {
 public:
  AMF_RESULT CreateContext(amf::AMFContext** context) override {
    Record("Factory.CreateContext");
    if (const AMF_RESULT r = Failure("Factory.CreateContext")) return r;
    *context = new CFakeContext;
    return kAMFOk;
  }
  AMF_RESULT CreateComponent(amf::AMFContext* context, const wchar_t* id, amf::AMFComponent** component) override {
    Record("Factory.CreateComponent(" + Narrow(id) + ")");
    // Kept before either check, so the requested id can be read even when creation is refused. A
    // null id is stored as an empty string.
    sLastComponentId = id != nullptr ? id : L"";
    // Here the argument check goes first: a null context answers 4 even when a failure is set for
    // this operation.
    if (context == nullptr) return 4;  // AMF_INVALID_ARG
    if (const AMF_RESULT r = Failure("Factory.CreateComponent")) return r;
    *component = new CFakeComponent(sLastComponentId);
    return kAMFOk;
  }
};

// One factory for the whole library, in static storage. AMFInit hands out this same address on
// each success, and it keeps no reference count.
CFakeFactory sFactory;

}  // namespace

// Sets what AMFQueryVersion and AMFInit answer from now on, and leaves the call log and the set
// failures alone. Because the recorded version goes back to 0, a non-zero FakeAMFInitVersion
// afterwards shows that AMFInit was called since.
FAKE_AMF_EXPORT void FakeAMFConfigure(int32_t queryResult, int32_t initResult, uint64_t installedVersion,
                                      bool nullFactory) {
  sQueryResult = queryResult;
  sInitResult = initResult;
  sInstalledVersion = installedVersion;
  sNullFactory = nullFactory;
  sInitVersion = 0;
}

FAKE_AMF_EXPORT uint64_t FakeAMFInitVersion() { return sInitVersion; }

// Points into the stored id, so a later CreateComponent can invalidate it; copy the text to keep
// it longer. FakeAMFReset leaves the id in place.
FAKE_AMF_EXPORT const wchar_t* FakeAMFLastComponentId() { return sLastComponentId.c_str(); }

// The Direct3D device or resource of the last InitDX9, InitDX11 or surface
// from a native object.
FAKE_AMF_EXPORT void* FakeAMFLastNative() { return sLastNative; }

// The call log since the last reset, one "Object.Operation(arguments)" a line.
FAKE_AMF_EXPORT const char* FakeAMFCalls() { return sCalls.c_str(); }

// Forgets the log, the failures, the input-full answers and the echoing.
FAKE_AMF_EXPORT void FakeAMFReset() {
  // Text obtained earlier from FakeAMFCalls must not be used after this. The answers set by
  // FakeAMFConfigure, the last component id and the live-object count are kept, so objects still
  // held from before the reset go on counting.
  sCalls.clear();
  sFailures.clear();
  sInputFullAnswers = 0;
  sConverterEchoes = false;
  sLastNative = nullptr;
}

// Makes an operation ("Component.SubmitInput", "Surface.SetProperty.QXC_ID")
// answer result from now on (0 clears it).
FAKE_AMF_EXPORT void FakeAMFFail(const char* operation, int32_t result) {
  // The key must match the operation's text exactly; one that matches nothing is stored and has no
  // effect.
  if (result == 0) {
    sFailures.erase(operation);
  } else {
    sFailures[operation] = result;
  }
}

// Replaces the remaining count rather than adding to it; 0 ends the input-full answers at once.
FAKE_AMF_EXPORT void FakeAMFInputFull(int32_t answers) { sInputFullAnswers = answers; }

// Makes converter components hand back the surface they were given.
FAKE_AMF_EXPORT void FakeAMFConverterEchoes(bool echoes) { sConverterEchoes = echoes; }

// Objects made and not yet released.
FAKE_AMF_EXPORT int32_t FakeAMFLiveObjects() { return sLiveObjects; }

FAKE_AMF_EXPORT AMF_RESULT AMFQueryVersion(uint64_t* version) {
  // A set failure leaves version unwritten.
  if (sQueryResult != 0) return sQueryResult;
  *version = sInstalledVersion;
  return 0;
}

FAKE_AMF_EXPORT AMF_RESULT AMFInit(uint64_t version, amf::AMFFactory** factory) {
  // Recorded even when the call goes on to fail, so a test can see which version was asked for in
  // a refused init.
  sInitVersion = version;
  // A refused init leaves factory unwritten, unlike the null-factory setting, which writes null
  // and answers success.
  if (sInitResult != 0) return sInitResult;
  *factory = sNullFactory ? nullptr : &sFactory;
  return 0;
}
