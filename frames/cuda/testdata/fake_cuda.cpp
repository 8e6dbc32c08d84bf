// A stand-in CUDA driver for the tests: exports the driver's entry points
// under their names, answers cuInit, cuDriverGetVersion, cuDeviceGetCount and
// cuDeviceComputeCapability as the test configures it, keeps contexts with a
// per-thread context stack, records the memory calls (plain and "_v2" forms
// with their own record layouts) for the tests to read back, and answers
// every other entry with success. Built three ways:
//   (default)                      every entry, "_v2" variants of the 3.2 API
//   FAKE_CUDA_LEGACY               a driver before 3.2: no cuDriverGetVersion, no
//                                  "_v2" variants, none of the later drivers'
//                                  entries (only what needs no version)
//   FAKE_CUDA_NO_CTX_GET_CURRENT   the default one without cuCtxGetCurrent
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

int32_t sInitResult = 0;
// Stays at all ones until cuInit stores the flags it was given, so a test can tell a call with 0
// from no call.
uint32_t sInitFlags = 0xFFFFFFFFu;
int32_t sVersionResult = 0;
int32_t sDriverVersion = 4000;
int32_t sCountResult = 0;
int32_t sDeviceCount = 0;

// One device's scripted answer. A non-zero result is returned by cuDeviceComputeCapability in
// place of the version, and the caller's outputs are then left alone. A device that was not
// configured answers 0.0 with success.
struct Capability {
  int32_t major;
  int32_t minor;
  int32_t result;
};
// FakeCudaSetCapability ignores ordinals outside 0 to 7 and cuDeviceComputeCapability refuses them
// with 101. cuDeviceGet looks at the configured count alone: with a count of 10, ordinal 9 gets a
// handle there but no capability.
constexpr int32_t kMaxDevices = 8;
Capability sCapabilities[kMaxDevices] = {};

// Contexts: what cuCtxCreate made, and each thread's context stack.
struct FakeContext {
  int32_t device;
};
int32_t sCreateResult = 0;
int32_t sPushResult = 0;
uint32_t sApiVersion = 4000;
uint32_t sLastCreateFlags = 0;
// Atomic, so contexts can be made and destroyed on several threads at once. The other shared
// counters, tables and texts are plain variables, so the tests must not change them from two
// threads at the same time.
std::atomic<int32_t> sLiveContexts{0};
constexpr int32_t kMaxStack = 16;
// Entries 0 to tDepth - 1 are in use and the last of them is the current context. A context pushed
// on one thread is not current on another, so the stack queries speak for the calling thread
// alone. The slots are plain pointers and own nothing.
thread_local FakeContext* tStack[kMaxStack] = {};
thread_local int32_t tDepth = 0;

// The last memory call, as text ("cuMemAlloc_v2 bytes=2560").
char sLastCall[160] = "";

// Declared apart from its definition because GCC does not take the attribute in this place on a
// definition. The attribute makes the compiler check the arguments against the format string.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Each call replaces the text of the one before, so a test has to read it before the next
  // recorded call. A longer text is cut to 159 characters and the terminator.
  std::vsnprintf(sLastCall, sizeof(sLastCall), format, args);
  va_end(args);
}

constexpr int32_t kCudaErrorInvalidContext = 201;
// Handed out when no real block stands behind an allocation. It fits in 32 bits, so the plain
// entries can return the same address through their uint32_t outputs.
constexpr uint64_t kFakeAddress = 0x7F0000u;
constexpr int32_t kCudaErrorOutOfMemory = 2;
constexpr int32_t kCudaErrorHostMemoryNotRegistered = 713;

// Device memory kept in host memory: with it on, pitched allocations of the
// current API are real blocks, 2D copies move bytes between them and host
// memory, and host registrations give device pointers.
bool sHostMemory = false;
uint64_t sPitchAlign = 512;
// The allocation (counting from 0) that fails with out-of-memory; -1 none.
int32_t sFailAllocation = -1;
int32_t sFailRegistration = -1;
int32_t sFailDevicePointer = -1;

// A start of 0 marks a free slot in both tables. Both hold host addresses, but only the blocks in
// sAllocations belong to the driver; sRegistered just notes memory that the caller owns.
struct Range {
  uint64_t start;
  uint64_t bytes;
};
constexpr int32_t kMaxRanges = 64;
Range sAllocations[kMaxRanges] = {};
Range sRegistered[kMaxRanges] = {};
// Counts each cuMemHostRegister call, also the refused ones. The value before a call is the index
// compared with sFailRegistration.
int32_t sRegisterCalls = 0;
// Registered host memory is seen by the device at this distance, so that a
// caller mixing up host and device addresses is caught.
constexpr uint64_t kHostMapOffset = uint64_t{1} << 56;

// Takes the first free slot and gives back the block's host address, which then serves as its
// device address. The memory starts zeroed. The result is 0 both when the host has no memory left
// and when the 64 slots are taken, and cuMemAllocPitch_v2 turns either into out-of-memory.
[[maybe_unused]] uint64_t Allocate(uint64_t bytes) {
  for (Range& range : sAllocations) {
    if (range.start != 0) continue;
    void* block = std::calloc(1, static_cast<size_t>(bytes));
    if (block == nullptr) return 0;
    range = {reinterpret_cast<uint64_t>(block), bytes};
    return range.start;
  }
  return 0;
}

[[maybe_unused]] bool Release(uint64_t address) {
  for (Range& range : sAllocations) {
    // Free slots have a start of 0, so without the test for address 0 a release of 0 would match
    // one of them and report success. Only the exact start of a block matches; an address inside
    // it does not.
    if (range.start != address || address == 0) continue;
    std::free(reinterpret_cast<void*>(address));
    range = {};
    return true;
  }
  return false;
}

int32_t Count(const Range (&ranges)[kMaxRanges]) {
  int32_t count = 0;
  for (const Range& range : ranges) count += range.start != 0 ? 1 : 0;
  return count;
}

// The host address of bytes [first, first + bytes) of device memory, or null
// when they do not lie inside one allocation or one registered block.
uint8_t* Resolve(uint64_t first, uint64_t bytes) {
  for (const Range& range : sAllocations) {
    // The size is compared first, so that range.bytes - bytes cannot wrap below zero, and the sum
    // first + bytes, which could overflow, is never formed. For a block at 1000 with 100 bytes, 10
    // bytes at 1090 pass (90 <= 90) and 11 bytes there do not (90 <= 89 is false).
    if (range.start != 0 && first >= range.start && bytes <= range.bytes &&
        first - range.start <= range.bytes - bytes) {
      return reinterpret_cast<uint8_t*>(first);
    }
  }
  for (const Range& range : sRegistered) {
    // Registered memory answers only to its shifted address. A caller that passes the plain host
    // address as a device address matches nothing here, and the offset is taken off again before
    // the pointer is returned.
    const uint64_t device = range.start + kHostMapOffset;
    if (range.start != 0 && first >= device && bytes <= range.bytes &&
        first - device <= range.bytes - bytes) {
      return reinterpret_cast<uint8_t*>(first - kHostMapOffset);
    }
  }
  return nullptr;
}

}  // namespace

// An entry whose answer the tests do not look at.
#define FAKE_ENTRY(name) \
  extern "C" int32_t name() { return 0; }

extern "C" {

// ---- Controls for the tests

void FakeCudaConfigure(int32_t initResult, int32_t versionResult, int32_t driverVersion) {
  sInitResult = initResult;
  sVersionResult = versionResult;
  sDriverVersion = driverVersion;
}

uint32_t FakeCudaLastInitFlags() { return sInitFlags; }

void FakeCudaSetDevices(int32_t count, int32_t countResult) {
  sDeviceCount = count;
  sCountResult = countResult;
}

void FakeCudaSetCapability(int32_t ordinal, int32_t major, int32_t minor, int32_t result) {
  if (ordinal >= 0 && ordinal < kMaxDevices) sCapabilities[ordinal] = {major, minor, result};
}

// What cuCtxCreate and cuCtxPushCurrent answer (0: they work), and the API
// version of new contexts.
void FakeCudaSetContextResults(int32_t createResult, int32_t pushResult, uint32_t apiVersion) {
  sCreateResult = createResult;
  sPushResult = pushResult;
  sApiVersion = apiVersion;
}

uint32_t FakeCudaLastCreateFlags() { return sLastCreateFlags; }
int32_t FakeCudaLiveContexts() { return sLiveContexts.load(); }
// The calling thread's context stack.
int32_t FakeCudaStackDepth() { return tDepth; }
void* FakeCudaCurrentContext() { return tDepth > 0 ? tStack[tDepth - 1] : nullptr; }
const char* FakeCudaLastCall() { return sLastCall; }

// Keeps device memory in host memory; pitches are multiples of pitchAlign.
void FakeCudaUseHostMemory(int32_t on, int32_t pitchAlign) {
  sHostMemory = on != 0;
  sPitchAlign = pitchAlign > 0 ? static_cast<uint64_t>(pitchAlign) : 512;
  // Disarms the planned failures and restarts the registration count, so FakeCudaFailAt has to be
  // called after this, not before. Blocks still allocated or registered stay in their tables.
  sFailAllocation = -1;
  sFailRegistration = -1;
  sFailDevicePointer = -1;
  sRegisterCalls = 0;
}
// The index-th next allocation, registration or device-pointer query fails
// (-1: none).
void FakeCudaFailAt(int32_t allocation, int32_t registration, int32_t devicePointer) {
  // The indexes run differently. The allocation and device-pointer values are counted down by the
  // calls and go back to -1 once they have fired; allocations are counted only while host memory
  // is on. The registration value stays as set and is compared with the number of calls since
  // FakeCudaUseHostMemory.
  sFailAllocation = allocation;
  sFailRegistration = registration;
  sFailDevicePointer = devicePointer;
}
int32_t FakeCudaLiveAllocations() { return Count(sAllocations); }
int32_t FakeCudaRegisteredBlocks() { return Count(sRegistered); }
int32_t FakeCudaRegisterCalls() { return sRegisterCalls; }
// The size of the registered block that starts at host, 0 when none does.
uint64_t FakeCudaRegisteredBytes(const void* host) {
  for (const Range& range : sRegistered) {
    if (range.start != 0 && range.start == reinterpret_cast<uint64_t>(host)) return range.bytes;
  }
  return 0;
}

// ---- The driver

int32_t cuInit(uint32_t flags) {
  // Noted before the configured result is returned, so the flags of a failing cuInit can be read
  // too.
  sInitFlags = flags;
  return sInitResult;
}

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuDriverGetVersion(int32_t* version) {
  // On failure the caller's variable is not written; cuDeviceGetCount behaves the same way.
  if (sVersionResult != 0) return sVersionResult;
  *version = sDriverVersion;
  return 0;
}
#endif

int32_t cuDeviceGetCount(int32_t* count) {
  if (sCountResult != 0) return sCountResult;
  *count = sDeviceCount;
  return 0;
}

int32_t cuDeviceComputeCapability(int32_t* major, int32_t* minor, int32_t ordinal) {
  if (ordinal < 0 || ordinal >= sDeviceCount || ordinal >= kMaxDevices) return 101;
  const Capability& capability = sCapabilities[ordinal];
  if (capability.result != 0) return capability.result;
  *major = capability.major;
  *minor = capability.minor;
  return 0;
}

int32_t cuDeviceGet(int32_t* device, int32_t ordinal) {
  if (ordinal < 0 || ordinal >= sDeviceCount) return 101;
  *device = ordinal;
  return 0;
}

int32_t cuDeviceGetName(char* name, int32_t length, int32_t device) {
  std::snprintf(name, static_cast<size_t>(length), "Fake CUDA Device %d", device);
  return 0;
}

// ---- Contexts

static int32_t Push(FakeContext* context) {
  // A full stack is refused with 999 and left as it was, so the seventeenth nested push on a
  // thread fails.
  if (tDepth == kMaxStack) return 999;
  tStack[tDepth++] = context;
  return 0;
}

// Shared by both forms of cuCtxCreate and by the Direct3D interop creates. The new context is also
// pushed, as the real driver does, so it is current on the calling thread when the call returns
// and needs a cuCtxPopCurrent to stop being so.
static int32_t CreateContext(void** context, uint32_t flags, int32_t device) {
  // A configured failure returns before anything is noted: the last flags, the live count and the
  // caller's pointer keep their values.
  if (sCreateResult != 0) return sCreateResult;
  sLastCreateFlags = flags;
  auto* made = new FakeContext{device};
  ++sLiveContexts;
  *context = made;
  return Push(made);
}

int32_t cuCtxCreate(void** context, uint32_t flags, int32_t device) {
  return CreateContext(context, flags, device);
}
#if !defined(FAKE_CUDA_LEGACY)
int32_t cuCtxCreate_v2(void** context, uint32_t flags, int32_t device) {
  return CreateContext(context, flags, device);
}
#endif

int32_t cuCtxDestroy(void* context) {
  if (context == nullptr) return kCudaErrorInvalidContext;
  delete static_cast<FakeContext*>(context);
  --sLiveContexts;
  return 0;
}

int32_t cuCtxPushCurrent(void* context) {
  // The configured result comes before the null check, so while one is set a null context gets
  // that result and not 201.
  if (sPushResult != 0) return sPushResult;
  if (context == nullptr) return kCudaErrorInvalidContext;
  return Push(static_cast<FakeContext*>(context));
}

int32_t cuCtxPopCurrent(void** context) {
  if (tDepth == 0) return kCudaErrorInvalidContext;
  FakeContext* top = tStack[--tDepth];
  // The output is optional: a caller that only wants the context off the stack may pass null. The
  // popped context stays alive and has to be destroyed separately.
  if (context != nullptr) *context = top;
  return 0;
}

#if !defined(FAKE_CUDA_LEGACY) && !defined(FAKE_CUDA_NO_CTX_GET_CURRENT)
// An empty stack is a success here, with null as the answer, while cuCtxGetDevice and
// cuCtxPopCurrent answer 201 for it.
int32_t cuCtxGetCurrent(void** context) {
  *context = tDepth > 0 ? tStack[tDepth - 1] : nullptr;
  return 0;
}
#endif

int32_t cuCtxGetDevice(int32_t* device) {
  if (tDepth == 0) return kCudaErrorInvalidContext;
  *device = tStack[tDepth - 1]->device;
  return 0;
}

#if !defined(FAKE_CUDA_LEGACY)
// The version is one setting for the whole driver, not a property of the context: a later
// FakeCudaSetContextResults changes the answer for contexts that already exist.
int32_t cuCtxGetApiVersion(void* context, uint32_t* version) {
  if (context == nullptr) return kCudaErrorInvalidContext;
  *version = sApiVersion;
  return 0;
}
#endif

// ---- Memory: the plain forms take the 32-bit records of the API before 3.2

static uint64_t PadTo512(uint64_t bytes) { return (bytes + 511u) & ~uint64_t{511}; }

// Reserves nothing: the address is the fixed one and the pitch is the width rounded up to a
// multiple of 512. A width of 1920 gives 1920 + 511 = 2431, and clearing the low nine bits leaves
// 2048; a width of 512 stays 512.
int32_t cuMemAllocPitch(uint32_t* address, uint32_t* pitch, uint32_t width, uint32_t height,
                        uint32_t element) {
  Record("cuMemAllocPitch width=%u height=%u element=%u", width, height, element);
  *address = static_cast<uint32_t>(kFakeAddress);
  *pitch = static_cast<uint32_t>(PadTo512(width));
  return 0;
}
int32_t cuMemAlloc(uint32_t* address, uint32_t bytes) {
  Record("cuMemAlloc bytes=%u", bytes);
  *address = static_cast<uint32_t>(kFakeAddress);
  return 0;
}
int32_t cuMemFree(uint32_t address) {
  Record("cuMemFree address=%X", address);
  return 0;
}

// Filled and read through the caller's pointer, so the order and widths of the fields must match
// the record the caller passes. Here width and height are 32 bits wide; the record after it has
// size_t in their place.
struct FakeArrayDescriptorV1 {
  uint32_t width;
  uint32_t height;
  int32_t format;
  uint32_t channels;
};
struct FakeArrayDescriptor {
  size_t width;
  size_t height;
  int32_t format;
  uint32_t channels;
};

int32_t cuArrayGetDescriptor(FakeArrayDescriptorV1* descriptor, void* array) {
  if (array == nullptr) return 1;
  // The answer is fixed and does not depend on the array. The \"_v2\" form gives other numbers
  // (1920 by 1080, format 2, one channel), so the values a caller ends up with show which form it
  // used.
  Record("cuArrayGetDescriptor");
  *descriptor = {640, 360, 1, 4};
  return 0;
}
int32_t cuTexRefSetAddress2D(void* texture, const FakeArrayDescriptorV1* descriptor,
                             uint32_t address, uint32_t pitch) {
  Record("cuTexRefSetAddress2D %ux%u format=%d channels=%u address=%X pitch=%u",
         descriptor->width, descriptor->height, descriptor->format, descriptor->channels, address,
         pitch);
  return 0;
}

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuMemAllocPitch_v2(uint64_t* address, size_t* pitch, size_t width, size_t height,
                           uint32_t element) {
  Record("cuMemAllocPitch_v2 width=%u height=%u element=%u", static_cast<uint32_t>(width),
         static_cast<uint32_t>(height), element);
  if (sHostMemory) {
    // Counts down to the planned failure. With an index of 2, the first call lowers it to 1, the
    // second to 0, and the third fails and sets -1, so later calls work again. A call refused
    // below for its size has already used up one count.
    if (sFailAllocation == 0) {
      sFailAllocation = -1;
      return kCudaErrorOutOfMemory;
    }
    if (sFailAllocation > 0) --sFailAllocation;
    // Rounds up by division, so the alignment need not be a power of two. A width of 1000 with an
    // alignment of 256 gives 1255 / 256 = 4 rows of 256, that is 1024.
    const uint64_t padded = (width + sPitchAlign - 1) / sPitchAlign * sPitchAlign;
    // Larger than any test picture: a request this size is a fault of the caller.
    if (width == 0 || height == 0 || padded * height > (uint64_t{1} << 30)) return 1;
    const uint64_t made = Allocate(padded * height);
    if (made == 0) return kCudaErrorOutOfMemory;
    *address = made;
    *pitch = static_cast<size_t>(padded);
    return 0;
  }
  *address = kFakeAddress;
  *pitch = static_cast<size_t>(PadTo512(width));
  return 0;
}
int32_t cuMemAlloc_v2(uint64_t* address, size_t bytes) {
  Record("cuMemAlloc_v2 bytes=%u", static_cast<uint32_t>(bytes));
  *address = kFakeAddress;
  return 0;
}
int32_t cuMemFree_v2(uint64_t address) {
  Record("cuMemFree_v2 address=%X", static_cast<uint32_t>(address));
  // The first free clears the slot, so freeing the same address again answers 1, as does an
  // address that Allocate did not give out. With host memory off any address is accepted.
  if (sHostMemory) return Release(address) ? 0 : 1;
  return 0;
}
int32_t cuArrayGetDescriptor_v2(FakeArrayDescriptor* descriptor, void* array) {
  if (array == nullptr) return 1;
  Record("cuArrayGetDescriptor_v2");
  *descriptor = {1920, 1080, 2, 1};
  return 0;
}
// Keeps a 2D binding for the texture kernels' emulations (defined with the
// texture references below).
void BindTexture2D(void* texture, uint64_t address, uint64_t width, uint64_t height, uint64_t pitch,
                   uint32_t channels);

int32_t cuTexRefSetAddress2D_v2(void* texture, const FakeArrayDescriptor* descriptor,
                                uint64_t address, size_t pitch) {
  // The binding is kept whether or not host memory is on. The format goes only into the recorded
  // text; the kernel emulations work from the size, the pitch and the channel count.
  BindTexture2D(texture, address, descriptor->width, descriptor->height, pitch, descriptor->channels);
  Record("cuTexRefSetAddress2D_v2 %ux%u format=%d channels=%u address=%X pitch=%u",
         static_cast<uint32_t>(descriptor->width), static_cast<uint32_t>(descriptor->height),
         descriptor->format, descriptor->channels, static_cast<uint32_t>(address),
         static_cast<uint32_t>(pitch));
  return 0;
}
#endif

// ---- 2D copies and host registration

struct FakeCopySide {
  uint64_t x;
  uint64_t y;
  // 1 means host memory and 2 device memory. SideStart refuses other values, so with host memory
  // on a copy from or to an array is recorded but answers 1.
  int32_t type;
  const void* host;
  uint64_t device;
  void* array;
  uint64_t pitch;
};

// The first byte of a side's rows, or null when they reach outside its memory.
static uint8_t* SideStart(const FakeCopySide& side, uint64_t width, uint64_t height) {
  // A height of 0 has to stop here, because height - 1 below would wrap to a huge number. Rows
  // wider than the pitch would overlap and are refused as well.
  if (height == 0 || width > side.pitch) return nullptr;
  const uint64_t offset = side.y * side.pitch + side.x;
  // The last row counts with its width only, not its full pitch: three rows of 100 bytes at a
  // pitch of 512 span 2 * 512 + 100 = 1124 bytes. A rectangle that ends in the last bytes of an
  // allocation therefore still fits.
  const uint64_t span = (height - 1) * side.pitch + width;
  // Host rows are taken as the caller gives them; only device rows are checked against the known
  // blocks.
  if (side.type == 1) return static_cast<uint8_t*>(const_cast<void*>(side.host)) + offset;
  if (side.type == 2) return Resolve(side.device + offset, span);
  return nullptr;
}

[[maybe_unused]] static int32_t Copy2D(const FakeCopySide& source, const FakeCopySide& target, uint64_t width,
                      uint64_t height) {
  // With host memory off the addresses are made up, so they must not be followed; the copy then
  // just reports success.
  if (!sHostMemory) return 0;
  const uint8_t* from = SideStart(source, width, height);
  uint8_t* to = SideStart(target, width, height);
  if (from == nullptr || to == nullptr) return 1;
  for (uint64_t row = 0; row < height; ++row) {
    // Row by row, since the two pitches may differ. The bytes between the width and the pitch of
    // the target keep their values.
    std::memcpy(to + row * target.pitch, from + row * source.pitch, static_cast<size_t>(width));
  }
  return 0;
}

// Read straight from the caller's pointer, so the fields must stay in this order and at these
// widths. A moved or resized field would shift the ones after it, and the copy would take a pitch
// for an address.
struct FakeMemcpy2D {
  size_t srcXInBytes, srcY;
  int32_t srcMemoryType;
  const void* srcHost;
  uint64_t srcDevice;
  void* srcArray;
  size_t srcPitch;
  size_t dstXInBytes, dstY;
  int32_t dstMemoryType;
  void* dstHost;
  uint64_t dstDevice;
  void* dstArray;
  size_t dstPitch;
  size_t WidthInBytes, Height;
};
// The same fields in the same order, with 32-bit offsets, pitches, sizes and device addresses. The
// host and array pointers keep the platform's pointer size.
struct FakeMemcpy2DV1 {
  uint32_t srcXInBytes, srcY;
  int32_t srcMemoryType;
  const void* srcHost;
  uint32_t srcDevice;
  void* srcArray;
  uint32_t srcPitch;
  uint32_t dstXInBytes, dstY;
  int32_t dstMemoryType;
  void* dstHost;
  uint32_t dstDevice;
  void* dstArray;
  uint32_t dstPitch;
  uint32_t WidthInBytes, Height;
};

}  // extern "C"

// The extern \"C\" block is closed before this because a template cannot have C linkage. One body
// serves both record layouts: the casts to unsigned long long bring 32-bit and size_t fields to
// what the format string expects. An array handle is only noted as present, not printed.
template <class Record2D>
static void RecordCopy(const char* name, const Record2D& c) {
  Record("%s src=%d@%llu,%llu pitch=%llu dst=%d@%llu,%llu pitch=%llu %llux%llu%s%s", name,
         c.srcMemoryType, static_cast<unsigned long long>(c.srcXInBytes),
         static_cast<unsigned long long>(c.srcY), static_cast<unsigned long long>(c.srcPitch),
         c.dstMemoryType, static_cast<unsigned long long>(c.dstXInBytes),
         static_cast<unsigned long long>(c.dstY), static_cast<unsigned long long>(c.dstPitch),
         static_cast<unsigned long long>(c.WidthInBytes),
         static_cast<unsigned long long>(c.Height), c.srcArray != nullptr ? " srcArray" : "",
         c.dstArray != nullptr ? " dstArray" : "");
}

extern "C" {

// The legacy record only says where the copy goes: its 32-bit addresses
// cannot hold the host blocks, so nothing is moved.
int32_t cuMemcpy2D(const FakeMemcpy2DV1* copy) {
  RecordCopy("cuMemcpy2D", *copy);
  return 0;
}

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuMemHostRegister(void* host, size_t bytes, uint32_t flags) {
  const int32_t call = sRegisterCalls++;
  // The planned failure is tested before the arguments, so it wins over a bad pointer or size. The
  // count has moved on by then, and the next call goes through.
  if (call == sFailRegistration) return kCudaErrorOutOfMemory;
  if (host == nullptr || bytes == 0 || flags != 2) return 1;
  // Overlaps are not looked for: a block registered twice takes two slots and needs two calls to
  // cuMemHostUnregister. With the 64 slots taken the call answers out-of-memory.
  for (Range& range : sRegistered) {
    if (range.start != 0) continue;
    range = {reinterpret_cast<uint64_t>(host), bytes};
    return 0;
  }
  return kCudaErrorOutOfMemory;
}

int32_t cuMemHostUnregister(void* host) {
  for (Range& range : sRegistered) {
    // Only the start of a registered block matches, and the free-slot test keeps a null host from
    // matching an empty slot.
    if (range.start == 0 || range.start != reinterpret_cast<uint64_t>(host)) continue;
    range = {};
    return 0;
  }
  return kCudaErrorHostMemoryNotRegistered;
}
#endif

// Turns a host address into the device address of registered memory, for both forms of the query.
// The planned failure counts down as in cuMemAllocPitch_v2, but here it runs with host memory off
// too.
static int32_t DevicePointer(uint64_t* device, const void* host) {
  if (sFailDevicePointer == 0) {
    sFailDevicePointer = -1;
    return 1;
  }
  if (sFailDevicePointer > 0) --sFailDevicePointer;
  const auto address = reinterpret_cast<uint64_t>(host);
  for (const Range& range : sRegistered) {
    // Addresses inside a block work as well and keep their distance: start + 40 maps to start +
    // kHostMapOffset + 40. The address just past the end does not belong to the block.
    if (range.start != 0 && address >= range.start && address - range.start < range.bytes) {
      *device = address + kHostMapOffset;
      return 0;
    }
  }
  return kCudaErrorHostMemoryNotRegistered;
}

int32_t cuMemHostGetDevicePointer(uint32_t* device, void* host, uint32_t flags) {
  if (flags != 0) return 1;
  // Starts at 0, so after a failed lookup the caller's 32-bit output is set to 0. On success it
  // gets the low 32 bits of the address.
  uint64_t wide = 0;
  const int32_t code = DevicePointer(&wide, host);
  *device = static_cast<uint32_t>(wide);
  return code;
}

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuMemcpy2D_v2(const FakeMemcpy2D* copy) {
  RecordCopy("cuMemcpy2D_v2", *copy);
  // Both halves of the record become the same side form, so SideStart checks source and target
  // with one set of rules. The call was recorded before this, so a copy that is refused still
  // shows in FakeCudaLastCall.
  const FakeCopySide source{copy->srcXInBytes, copy->srcY,      copy->srcMemoryType,
                            copy->srcHost,     copy->srcDevice, copy->srcArray,
                            copy->srcPitch};
  const FakeCopySide target{copy->dstXInBytes, copy->dstY,      copy->dstMemoryType,
                            copy->dstHost,     copy->dstDevice, copy->dstArray,
                            copy->dstPitch};
  return Copy2D(source, target, copy->WidthInBytes, copy->Height);
}

int32_t cuMemHostGetDevicePointer_v2(uint64_t* device, void* host, uint32_t flags) {
  if (flags != 0) return 1;
  return DevicePointer(device, host);
}
#endif

}  // extern "C"


// Entries of every driver.
FAKE_ENTRY(cuDeviceGetProperties)
FAKE_ENTRY(cuDeviceGetAttribute)
FAKE_ENTRY(cuCtxAttach)
FAKE_ENTRY(cuCtxDetach)
FAKE_ENTRY(cuCtxSynchronize)
FAKE_ENTRY(cuModuleLoad)
FAKE_ENTRY(cuModuleLoadData)
FAKE_ENTRY(cuMemFreeHost)
FAKE_ENTRY(cuMemHostAlloc)
FAKE_ENTRY(cuFuncSetBlockShape)
FAKE_ENTRY(cuFuncSetSharedSize)
FAKE_ENTRY(cuFuncGetAttribute)
FAKE_ENTRY(cuArrayDestroy)
FAKE_ENTRY(cuTexRefSetAddressMode)
FAKE_ENTRY(cuTexRefGetArray)
FAKE_ENTRY(cuTexRefGetAddressMode)
FAKE_ENTRY(cuTexRefGetFilterMode)
FAKE_ENTRY(cuTexRefGetFormat)
FAKE_ENTRY(cuTexRefGetFlags)
FAKE_ENTRY(cuParamSetSize)
FAKE_ENTRY(cuParamSeti)
FAKE_ENTRY(cuParamSetf)
FAKE_ENTRY(cuParamSetv)
FAKE_ENTRY(cuParamSetTexRef)
FAKE_ENTRY(cuLaunch)
FAKE_ENTRY(cuLaunchGrid)
FAKE_ENTRY(cuLaunchGridAsync)
FAKE_ENTRY(cuEventCreate)
FAKE_ENTRY(cuEventRecord)
FAKE_ENTRY(cuEventQuery)
FAKE_ENTRY(cuEventSynchronize)
FAKE_ENTRY(cuEventDestroy)
FAKE_ENTRY(cuEventElapsedTime)
FAKE_ENTRY(cuStreamCreate)
FAKE_ENTRY(cuStreamSynchronize)
FAKE_ENTRY(cuStreamDestroy)

// Entries that gained a "_v2" variant with API 3.2.
FAKE_ENTRY(cuDeviceTotalMem)
FAKE_ENTRY(cuModuleGetGlobal)
FAKE_ENTRY(cuMemGetInfo)
FAKE_ENTRY(cuMemGetAddressRange)
FAKE_ENTRY(cuMemAllocHost)
FAKE_ENTRY(cuMemcpyHtoD)
FAKE_ENTRY(cuMemcpyDtoH)
FAKE_ENTRY(cuMemcpyDtoD)
FAKE_ENTRY(cuMemcpyDtoA)
FAKE_ENTRY(cuMemcpyAtoD)
FAKE_ENTRY(cuMemcpyHtoA)
FAKE_ENTRY(cuMemcpyAtoH)
FAKE_ENTRY(cuMemcpyAtoA)
FAKE_ENTRY(cuMemcpy2DUnaligned)
FAKE_ENTRY(cuMemcpy3D)
FAKE_ENTRY(cuMemcpyHtoDAsync)
FAKE_ENTRY(cuMemcpyDtoHAsync)
FAKE_ENTRY(cuMemcpyHtoAAsync)
FAKE_ENTRY(cuMemcpyAtoHAsync)
FAKE_ENTRY(cuMemcpy2DAsync)
FAKE_ENTRY(cuMemcpy3DAsync)
FAKE_ENTRY(cuMemsetD8)
FAKE_ENTRY(cuMemsetD16)
FAKE_ENTRY(cuMemsetD32)
FAKE_ENTRY(cuMemsetD2D8)
FAKE_ENTRY(cuMemsetD2D16)
FAKE_ENTRY(cuMemsetD2D32)
FAKE_ENTRY(cuArrayCreate)
FAKE_ENTRY(cuArray3DCreate)
FAKE_ENTRY(cuArray3DGetDescriptor)
FAKE_ENTRY(cuTexRefGetAddress)
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuDeviceTotalMem_v2)
FAKE_ENTRY(cuModuleGetGlobal_v2)
FAKE_ENTRY(cuMemGetInfo_v2)
FAKE_ENTRY(cuMemGetAddressRange_v2)
FAKE_ENTRY(cuMemAllocHost_v2)
FAKE_ENTRY(cuMemcpyHtoD_v2)
FAKE_ENTRY(cuMemcpyDtoH_v2)
FAKE_ENTRY(cuMemcpyDtoA_v2)
FAKE_ENTRY(cuMemcpyAtoD_v2)
FAKE_ENTRY(cuMemcpyHtoA_v2)
FAKE_ENTRY(cuMemcpyAtoH_v2)
FAKE_ENTRY(cuMemcpyAtoA_v2)
FAKE_ENTRY(cuMemcpy2DUnaligned_v2)
FAKE_ENTRY(cuMemcpy3D_v2)
FAKE_ENTRY(cuMemcpyHtoDAsync_v2)
FAKE_ENTRY(cuMemcpyDtoHAsync_v2)
FAKE_ENTRY(cuMemcpyHtoAAsync_v2)
FAKE_ENTRY(cuMemcpyAtoHAsync_v2)
FAKE_ENTRY(cuMemcpy2DAsync_v2)
FAKE_ENTRY(cuMemcpy3DAsync_v2)
FAKE_ENTRY(cuMemsetD8_v2)
FAKE_ENTRY(cuMemsetD16_v2)
FAKE_ENTRY(cuMemsetD32_v2)
FAKE_ENTRY(cuMemsetD2D8_v2)
FAKE_ENTRY(cuMemsetD2D16_v2)
FAKE_ENTRY(cuMemsetD2D32_v2)
FAKE_ENTRY(cuArrayCreate_v2)
FAKE_ENTRY(cuArray3DCreate_v2)
FAKE_ENTRY(cuArray3DGetDescriptor_v2)
FAKE_ENTRY(cuTexRefGetAddress_v2)
#endif

// Its variant came with driver 3.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuGraphicsResourceGetMappedPointer)
FAKE_ENTRY(cuGraphicsResourceGetMappedPointer_v2)
#endif

// Driver 2.1.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuModuleLoadFatBinary)
FAKE_ENTRY(cuD3D9GetDevice)
#endif

// Driver 2.3.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuMemHostGetFlags)
FAKE_ENTRY(cuD3D10GetDevice)
FAKE_ENTRY(cuD3D10CtxCreate)
FAKE_ENTRY(cuGraphicsD3D10RegisterResource)
#endif

// Driver 3.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuMemcpyDtoDAsync)
FAKE_ENTRY(cuFuncSetCacheConfig)
FAKE_ENTRY(cuGetExportTable)
FAKE_ENTRY(cuD3D11GetDevice)
#endif

// Driver 3.1.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuModuleGetSurfRef)
FAKE_ENTRY(cuSurfRefSetArray)
FAKE_ENTRY(cuSurfRefGetArray)
FAKE_ENTRY(cuCtxSetLimit)
FAKE_ENTRY(cuCtxGetLimit)
#endif

// Driver 4.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuCtxSetCurrent)
FAKE_ENTRY(cuMemcpy)
FAKE_ENTRY(cuMemcpyPeer)
#endif

// Optional Direct3D 9 entries of every driver.
FAKE_ENTRY(cuD3D9Begin)
FAKE_ENTRY(cuD3D9End)
FAKE_ENTRY(cuD3D9RegisterVertexBuffer)
FAKE_ENTRY(cuD3D9MapVertexBuffer)
FAKE_ENTRY(cuD3D9UnmapVertexBuffer)
FAKE_ENTRY(cuD3D9UnregisterVertexBuffer)
FAKE_ENTRY(cuD3D9ResourceGetSurfaceDimensions)
FAKE_ENTRY(cuD3D9ResourceGetMappedArray)
FAKE_ENTRY(cuD3D9ResourceGetMappedSize)

// Optional entries of driver 2.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuDeviceGetPCIBusId)
#endif

// Optional entries of driver 4.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuD3D10CtxCreateOnDevice)
#endif

namespace {

// ---- Modules, launches and texture references
//
// Loading keeps the PTX text; a text that does not start with ".version"
// fails as the compiler would, with an error log. Functions and texture
// references are found by their declarations in the text. A launch records
// the kernel, the grid and each parameter as the entry declares it, in the
// event log the tests read.

struct FakeModule {
  std::string text;
};
// Built by ParseEntry. The launch uses the sizes to know how many bytes to read behind each
// parameter pointer and how to print them.
struct FakeFunction {
  void* module;
  std::string name;
  // The declared parameters: name and size (4, 8 or 16) and whether float.
  std::string parameters[32];
  int32_t sizes[32];
  bool floats[32];
  int32_t count;
};
// A null module marks a reference made by cuTexRefCreate; otherwise the module it was looked up in
// owns it. A width of 0 means that no 2D binding has been made yet.
struct FakeTexture {
  void* module;
  std::string name;
  // The last 2D binding: device address, texels and bytes per row.
  uint64_t address = 0, width = 0, height = 0, pitch = 0;
  uint32_t channels = 0;
};

// Grows with each event until FakeCudaClearEvents. It is separate from the last-call text, which
// holds the memory calls.
std::string sEvents;
int32_t sNotReadyQueries = 0;
int32_t sQueryResult = 0;
int32_t sLoadResult = 0;
int32_t sLiveModules = 0;
int32_t sUnloadsOutsideContext = 0;
uint32_t sLastMaxRegisters = 0;
int32_t sLaunchResult = 0;
// Every function and texture reference handed out, freed with the driver.
FakeFunction* sFunctions[64] = {};
// cuModuleUnload frees the entries of its module; cuTexRefDestroy frees those without one. Freed
// slots go back to null and are used again.
FakeTexture* sTextures[64] = {};

void Event(const std::string& line) {
  sEvents += line;
  sEvents += '\n';
}

// Takes ownership of made. When the 64 slots are taken it deletes the object and gives null, so a
// caller has nothing to clean up and reports error 2.
template <class T>
T* Keep(T* (&table)[64], T* made) {
  for (T*& slot : table) {
    if (slot == nullptr) {
      slot = made;
      return made;
    }
  }
  delete made;
  return nullptr;
}

// Parses ".param .<type> <name>" declarations of the entry's parameter list.
bool ParseEntry(const std::string& text, const char* name, FakeFunction* function) {
  // The opening bracket must follow the name at once. It is part of the search text so that a name
  // that is only the beginning of a longer one, such as Interleaved32Texture_1 in
  // Interleaved32Texture_10, does not match.
  const std::string marker = std::string(".entry ") + name + "(";
  const size_t at = text.find(marker);
  if (at == std::string::npos) return false;
  const size_t end = text.find(')', at);
  if (end == std::string::npos) return false;
  function->name = name;
  function->count = 0;
  size_t cursor = at + marker.size();
  while (function->count < 32) {
    const size_t param = text.find(".param", cursor);
    // The search runs through the whole text, so a declaration found after the closing bracket
    // belongs to the body or to another entry and ends the list. An entry without parameters stops
    // here at once with a count of 0.
    if (param == std::string::npos || param > end) break;
    size_t stop = text.find_first_of(",)", param);
    std::string declaration = text.substr(param, stop - param);
    // Trailing blanks and line breaks go first. Otherwise the last parameter, whose closing
    // bracket often stands on its own line, would give an empty last word.
    declaration.erase(declaration.find_last_not_of(" \t\r\n") + 1);
    int32_t size = 4;
    bool isFloat = false;
    // A 16-byte array is four floats passed by value. A declaration matching none of the three
    // tests is a 4-byte integer, printed as %d.
    if (declaration.find("[16]") != std::string::npos) size = 16;
    else if (declaration.find(".u64") != std::string::npos) size = 8;
    else if (declaration.find(".f32") != std::string::npos) isFloat = true;
    // The name is the last word, without an array suffix.
    size_t last = declaration.find_last_of(" \t");
    // For \".param .u64 K_dst\" this is \"K_dst\"; for \".param .align 4 .b8 K_row[16]\" the cut
    // at the bracket leaves \"K_row\". The launch line prints the word with any prefix the
    // declaration gives it.
    std::string word = declaration.substr(last + 1);
    const size_t bracket = word.find('[');
    if (bracket != std::string::npos) word = word.substr(0, bracket);
    // The entry's own prefix ("BGRAToNV12Luma_param_dst") is not part of the name.
    function->parameters[function->count] = word;
    function->sizes[function->count] = size;
    function->floats[function->count] = isFloat;
    ++function->count;
    cursor = stop;
  }
  return true;
}

}  // namespace

extern "C" {

void FakeCudaSetModuleResults(int32_t loadResult, int32_t launchResult, int32_t notReadyQueries,
                              int32_t queryResult) {
  sLoadResult = loadResult;
  sLaunchResult = launchResult;
  sNotReadyQueries = notReadyQueries;
  sQueryResult = queryResult;
}
// The pointer is into the live string: the next event or FakeCudaClearEvents can make it invalid,
// so a test that needs the text longer has to copy it.
const char* FakeCudaEvents() { return sEvents.c_str(); }
void FakeCudaClearEvents() { sEvents.clear(); }
int32_t FakeCudaLiveModules() { return sLiveModules; }
int32_t FakeCudaUnloadsOutsideContext() { return sUnloadsOutsideContext; }
uint32_t FakeCudaLastMaxRegisters() { return sLastMaxRegisters; }

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuModuleLoadDataEx(void** module, const void* image, uint32_t count, int32_t* options,
                           void** values) {
  const char* text = static_cast<const char*>(image);
  char* infoLog = nullptr;
  char* errorLog = nullptr;
  uint64_t infoBytes = 0;
  uint64_t errorBytes = 0;
  int32_t infoSlot = -1;
  int32_t errorSlot = -1;
  // options and values run in parallel, and no more than 16 pairs are looked at. A number such as
  // a buffer size is passed in the pointer itself, not behind it, hence the cast through
  // uintptr_t. The slots of the two sizes are remembered because the filled lengths are written
  // back there.
  for (uint32_t i = 0; i < count && i < 16; ++i) {
    const auto value = reinterpret_cast<uintptr_t>(values[i]);
    switch (options[i]) {
      case 0: sLastMaxRegisters = static_cast<uint32_t>(value); break;
      case 3: infoLog = static_cast<char*>(values[i]); break;
      case 4: infoBytes = value; infoSlot = static_cast<int32_t>(i); break;
      case 5: errorLog = static_cast<char*>(values[i]); break;
      case 6: errorBytes = value; errorSlot = static_cast<int32_t>(i); break;
      default: break;
    }
  }
  const std::string source = text != nullptr ? text : "";
  // Logged before the outcome is known, so a load that fails leaves its line too.
  Event("load " + std::to_string(source.size()) + " bytes");
  // Writes a log only when both the buffer and its size were passed. The filled length, without
  // the terminator, replaces the size in values: with 8 bytes and a longer message, 7 characters
  // are written and 7 is stored. An empty message stores 0, so the caller does not take the
  // buffer's size for a length.
  auto fill = [&](char* log, uint64_t bytes, int32_t slot, const char* message) {
    if (log == nullptr || slot < 0 || bytes == 0) return;
    const int n = std::snprintf(log, static_cast<size_t>(bytes), "%s", message);
    const uint64_t filled = n < 0 ? 0 : static_cast<uint64_t>(n) < bytes ? static_cast<uint64_t>(n) : bytes - 1;
    values[slot] = reinterpret_cast<void*>(static_cast<uintptr_t>(filled));
  };
  if (sLoadResult != 0) {
    fill(errorLog, errorBytes, errorSlot, "");
    fill(infoLog, infoBytes, infoSlot, "");
    return sLoadResult;
  }
  // An empty or null image fails here as well. The comparison starts at the first character, so a
  // text with a leading comment or blank line is refused.
  if (source.compare(0, 8, ".version") != 0) {
    fill(errorLog, errorBytes, errorSlot, "ptxas fatal   : Unexpected token at line 1");
    fill(infoLog, infoBytes, infoSlot, "");
    return 200;  // CUDA_ERROR_INVALID_IMAGE
  }
  fill(errorLog, errorBytes, errorSlot, "");
  fill(infoLog, infoBytes, infoSlot, "ptxas info    : compiled for sm_30");
  *module = new FakeModule{source};
  ++sLiveModules;
  return 0;
}
#endif

int32_t cuModuleUnload(void* module) {
  if (module == nullptr) return 400;  // CUDA_ERROR_INVALID_HANDLE
  // Counted but not refused: the module is freed all the same, and a test reads the count
  // afterwards to find an unload without a current context.
  if (tDepth == 0) ++sUnloadsOutsideContext;
  // The module's functions and texture references die with it, so handles a caller still holds are
  // invalid from here. Entries left in the tables would also be taken for those of a later module
  // that happens to get the same address.
  for (FakeFunction*& function : sFunctions) {
    if (function != nullptr && function->module == module) {
      delete function;
      function = nullptr;
    }
  }
  for (FakeTexture*& texture : sTextures) {
    if (texture != nullptr && texture->module == module) {
      delete texture;
      texture = nullptr;
    }
  }
  delete static_cast<FakeModule*>(module);
  --sLiveModules;
  Event("unload");
  return 0;
}

int32_t cuModuleGetFunction(void** function, void* module, const char* name) {
  if (module == nullptr || name == nullptr) return 400;
  // Each successful call makes a new function object, also for a name asked for before, and it
  // stays in one of the 64 slots until the module is unloaded.
  auto* made = new FakeFunction();
  made->module = module;
  if (!ParseEntry(static_cast<FakeModule*>(module)->text, name, made)) {
    delete made;
    return 500;  // CUDA_ERROR_NOT_FOUND
  }
  *function = Keep(sFunctions, made);
  return *function != nullptr ? 0 : 2;
}

int32_t cuModuleGetTexRef(void** texture, void* module, const char* name) {
  if (module == nullptr || name == nullptr) return 400;
  // Must match to the character, with single blanks and the semicolon right after the name. The
  // semicolon keeps GlobalTex1 from matching a declaration of GlobalTex10.
  const std::string declaration = std::string(".global .texref ") + name + ";";
  if (static_cast<FakeModule*>(module)->text.find(declaration) == std::string::npos) return 500;
  // One reference per module and name, as the driver hands out.
  for (FakeTexture* kept : sTextures) {
    if (kept != nullptr && kept->module == module && kept->name == name) {
      *texture = kept;
      return 0;
    }
  }
  *texture = Keep(sTextures, new FakeTexture{module, name});
  return *texture != nullptr ? 0 : 2;
}

}  // extern "C"

// Looks the handle up in the table before writing. A pointer that is not a live reference of this
// driver is only compared and changes nothing.
void BindTexture2D(void* texture, uint64_t address, uint64_t width, uint64_t height, uint64_t pitch,
                   uint32_t channels) {
  for (FakeTexture* kept : sTextures) {
    if (kept == nullptr || kept != texture) continue;
    kept->address = address;
    kept->width = width;
    kept->height = height;
    kept->pitch = pitch;
    kept->channels = channels;
  }
}

extern "C" {
#if !defined(FAKE_CUDA_LEGACY)
int32_t cuMemcpyDtoD_v2(uint64_t destination, uint64_t source, size_t bytes) {
  Event("copyDtoD bytes=" + std::to_string(bytes));
  if (!sHostMemory) return 0;
  const uint8_t* from = Resolve(source, bytes);
  uint8_t* to = Resolve(destination, bytes);
  if (from == nullptr || to == nullptr) return 1;
  // Source and destination may overlap inside one block, which memcpy does not allow. Both ranges
  // were resolved over their full length before, so nothing is moved when either one reaches
  // outside.
  std::memmove(to, from, bytes);
  return 0;
}
#endif
}  // extern "C"

// C++ emulations of the module's kernels over device memory kept in host
// memory: one pass per thread of the grid, the kernel's own arithmetic
// order (fused multiply-adds, clamping, truncation, nearest texel). An
// access outside the allocations fails the launch as an illegal address.
namespace {

constexpr int32_t kCudaErrorIllegalAddress = 700;

// Copies the bytes out because a parameter pointer has no type or alignment that could be relied
// on. T has to be as large as the argument the caller stored at that index.
template <class T>
T Parameter(void** parameters, int32_t index) {
  T value;
  std::memcpy(&value, parameters[index], sizeof(value));
  return value;
}

// base + s64(y * pitch) + column, the row product in 32 bits as the kernels
// form it.
uint8_t* KernelAddress(uint64_t base, int32_t y, int32_t pitch, int32_t column, uint64_t bytes) {
  // Multiplied as unsigned because signed overflow is undefined in C++, then read as signed and
  // widened. Row 2 at a pitch of 512 and column 12 gives base + 1036. A product beyond 31 bits
  // goes negative: 70000 * 40000 becomes -1494967296, which points below the base.
  const int32_t row = static_cast<int32_t>(static_cast<uint32_t>(y) * static_cast<uint32_t>(pitch));
  return Resolve(base + static_cast<uint64_t>(static_cast<int64_t>(row)) +
                     static_cast<uint64_t>(static_cast<int64_t>(column)),
                 bytes);
}

// Lower and upper limit of both the luma and the chroma kernel. The kernels that take their limits
// as parameters go through Store instead.
float FixedClamp(float value) {
  value = value < 16.0f ? 16.0f : value;
  return value > 224.0f ? 224.0f : value;
}

// The parameters are target, source, width, height, target pitch and source pitch. Width and
// height are skipped because Emulate has already tested them. Four source bytes become one target
// byte.
int32_t EmulateLuma(void** p, int32_t x, int32_t y) {
  const auto dst = Parameter<uint64_t>(p, 0), src = Parameter<uint64_t>(p, 1);
  const auto dstPitch = Parameter<int32_t>(p, 4), srcPitch = Parameter<int32_t>(p, 5);
  const uint8_t* pixel = KernelAddress(src, y, srcPitch, 4 * x, 4);
  uint8_t* out = KernelAddress(dst, y, dstPitch, x, 1);
  if (pixel == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  float t = static_cast<float>(pixel[2]) * 0.2569675f;
  t = std::fma(static_cast<float>(pixel[1]), 0.50444347f, t);
  // From the blue term on the sum is in double and goes back to float only for the clamp; doing it
  // all in float could change the last digit. Black gives 15.995 and is raised to 16; white gives
  // about 235.08 and is lowered to 224.
  double d = std::fma(static_cast<double>(pixel[0]), 0.09773954, static_cast<double>(t));
  d = d + 15.995323181152344;
  *out = static_cast<uint8_t>(static_cast<uint32_t>(FixedClamp(static_cast<float>(d))));
  return 0;
}

int32_t EmulateChroma(void** p, int32_t x, int32_t y) {
  const auto dst = Parameter<uint64_t>(p, 0), src = Parameter<uint64_t>(p, 1);
  const auto dstPitch = Parameter<int32_t>(p, 4), srcPitch = Parameter<int32_t>(p, 5);
  // One thread covers a block of two by two pixels: 8 bytes are two pixels of four bytes, taken
  // from rows 2y and 2y + 1. The grid counts chroma samples, so the source must have twice the
  // rows and columns of the target.
  const uint8_t* top = KernelAddress(src, 2 * y, srcPitch, 8 * x, 8);
  const uint8_t* bottom = KernelAddress(src, 2 * y + 1, srcPitch, 8 * x, 8);
  uint8_t* out = KernelAddress(dst, y, dstPitch, 2 * x, 2);
  if (top == nullptr || bottom == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  float sums[3];
  for (int k = 0; k < 3; ++k) {
    sums[k] = static_cast<float>(top[k] + top[k + 4] + bottom[k] + bottom[k + 4]);
  }
  const float b = sums[0], g = sums[1], r = sums[2];
  // The factors apply to sums of four pixels, up to 1020, so they already hold the division by
  // four. For a grey block they cancel out: -0.0727 - 0.0371 + 0.1098 is 0, and both bytes come
  // out as 128.
  float cb = g * -0.07274013f;
  cb = std::fma(r, -0.0370544f, cb);
  cb = std::fma(b, 0.10979453f, cb);
  cb = cb + 128.01141f;
  float cr = g * -0.09197392f;
  cr = std::fma(r, 0.10979453f, cr);
  cr = std::fma(b, -0.017820608f, cr);
  cr = cr + 128.00464f;
  out[0] = static_cast<uint8_t>(static_cast<uint32_t>(FixedClamp(cb)));
  out[1] = static_cast<uint8_t>(static_cast<uint32_t>(FixedClamp(cr)));
  return 0;
}

// Matches the 16-byte parameters of the kernels. It holds either one matrix row, with a factor for
// each source channel, or a texture map of two scales followed by two offsets.
struct Float4 {
  float v[4];
};

// t = m1 c1, then fused m0 c0, m2 c2, m3 c3: the kernels' order.
float RowSum(const Float4& row, const float (&c)[4]) {
  float t = row.v[1] * c[1];
  t = std::fma(row.v[0], c[0], t);
  t = std::fma(row.v[2], c[2], t);
  return std::fma(row.v[3], c[3], t);
}

uint8_t Store(float t, float low, float high) {
  // A value below low gives low, one below high stays, and the rest gives high, which includes a
  // value that is not a number. With limits 16 and 235, 15.9 becomes 16, 100.7 is cut to 100 and
  // 300 becomes 235.
  const float r = t < low ? low : t < high ? t : high;
  return static_cast<uint8_t>(static_cast<uint32_t>(r));
}

// The texture the running texture kernel reads.
const FakeTexture* sTexture = nullptr;

// The nearest texel of (u, v), clamped to the bound rectangle: four bytes.
const uint8_t* Fetch(const Float4& map, int32_t x, int32_t y) {
  // A kernel whose texture was not found or not bound ends as an illegal address. The size test
  // also protects size - 1 below, which would wrap for a size of 0.
  if (sTexture == nullptr || sTexture->width == 0 || sTexture->height == 0) return nullptr;
  // The scales are at 0 and 1 and the offsets at 2 and 3. With a scale of 0.5 and an offset of
  // 0.25, column 3 gives 1.75, which is texel 1.
  const float u = std::fma(map.v[0], static_cast<float>(x), map.v[2]);
  const float v = std::fma(map.v[1], static_cast<float>(y), map.v[3]);
  const auto clampTo = [](float f, uint64_t size) {
    const double floor = std::floor(static_cast<double>(f));
    // Written as a negated comparison so that a value that is not a number also lands on 0 and is
    // never cast to an integer. At the other end, coordinate 100 in a texture 100 wide gives texel
    // 99.
    if (!(floor >= 0)) return uint64_t{0};
    return floor >= static_cast<double>(size) ? size - 1 : static_cast<uint64_t>(floor);
  };
  const uint64_t tx = clampTo(u, sTexture->width), ty = clampTo(v, sTexture->height);
  // A texel is as many bytes apart as it has channels, one byte each, and the channel count comes
  // from the binding. Four bytes are needed at that place whatever the count is.
  return Resolve(sTexture->address + ty * sTexture->pitch + tx * sTexture->channels, 4);
}

void Channels(const uint8_t* bytes, float (&c)[4]) {
  for (int k = 0; k < 4; ++k) c[k] = static_cast<float>(bytes[k]);
}

// One matrix row turns four source channels into one byte. The fourth channel takes part as well,
// so an offset in the row is scaled by the pixel's own fourth byte.
int32_t EmulateTo8(void** p, int32_t x, int32_t y) {
  const auto row = Parameter<Float4>(p, 0);
  const auto dst = Parameter<uint64_t>(p, 1), src = Parameter<uint64_t>(p, 2);
  const auto dstPitch = Parameter<int32_t>(p, 5), srcPitch = Parameter<int32_t>(p, 6);
  const auto low = Parameter<float>(p, 7), high = Parameter<float>(p, 8);
  const uint8_t* pixel = KernelAddress(src, y, srcPitch, 4 * x, 4);
  uint8_t* out = KernelAddress(dst, y, dstPitch, x, 1);
  if (pixel == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  float c[4];
  Channels(pixel, c);
  *out = Store(RowSum(row, c), low, high);
  return 0;
}

int32_t EmulateSubsample(void** p, int32_t x, int32_t y) {
  const auto row0 = Parameter<Float4>(p, 0), row1 = Parameter<Float4>(p, 1);
  const auto dst = Parameter<uint64_t>(p, 2), src = Parameter<uint64_t>(p, 3);
  const auto dstPitch = Parameter<int32_t>(p, 6), srcPitch = Parameter<int32_t>(p, 7);
  const auto low = Parameter<float>(p, 8), high = Parameter<float>(p, 9);
  const uint8_t* top = KernelAddress(src, 2 * y, srcPitch, 8 * x, 8);
  const uint8_t* bottom = KernelAddress(src, 2 * y + 1, srcPitch, 8 * x, 8);
  uint8_t* out = KernelAddress(dst, y, dstPitch, 2 * x, 2);
  if (top == nullptr || bottom == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  float sums[4];
  // Sums, not averages: four samples of 200 arrive as 800. A row meant for averages must therefore
  // carry the division by four in its factors. The fourth channel is summed in the same way.
  for (int k = 0; k < 4; ++k) sums[k] = static_cast<float>(top[k] + top[k + 4] + bottom[k] + bottom[k + 4]);
  out[0] = Store(RowSum(row0, sums), low, high);
  out[1] = Store(RowSum(row1, sums), low, high);
  return 0;
}

// Copies the nearest texel unchanged, so scaling and cropping come from the map alone and no
// limits apply.
int32_t EmulateTexture(void** p, int32_t x, int32_t y) {
  const auto map = Parameter<Float4>(p, 0);
  const auto dst = Parameter<uint64_t>(p, 1);
  const auto dstPitch = Parameter<int32_t>(p, 4);
  const uint8_t* texel = Fetch(map, x, y);
  uint8_t* out = KernelAddress(dst, y, dstPitch, 4 * x, 4);
  if (texel == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  std::memcpy(out, texel, 4);
  return 0;
}

int32_t EmulateTextureTo32(void** p, int32_t x, int32_t y) {
  const auto map = Parameter<Float4>(p, 0);
  const auto dst = Parameter<uint64_t>(p, 5);
  const auto dstPitch = Parameter<int32_t>(p, 8);
  const auto low = Parameter<float>(p, 9), high = Parameter<float>(p, 10);
  const uint8_t* texel = Fetch(map, x, y);
  uint8_t* out = KernelAddress(dst, y, dstPitch, 4 * x, 4);
  if (texel == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  float c[4];
  Channels(texel, c);
  // Rows 1 to 4 give output bytes 0 to 3, and each is computed from the same unchanged texel. The
  // order of the rows thus decides the channel order of the target.
  for (int k = 0; k < 4; ++k) out[k] = Store(RowSum(Parameter<Float4>(p, 1 + k), c), low, high);
  return 0;
}

int32_t EmulateTextureTo8(void** p, int32_t x, int32_t y) {
  const auto map = Parameter<Float4>(p, 0), row = Parameter<Float4>(p, 1);
  const auto dst = Parameter<uint64_t>(p, 2);
  const auto dstPitch = Parameter<int32_t>(p, 5);
  const auto low = Parameter<float>(p, 6), high = Parameter<float>(p, 7);
  const uint8_t* texel = Fetch(map, x, y);
  uint8_t* out = KernelAddress(dst, y, dstPitch, x, 1);
  if (texel == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  float c[4];
  Channels(texel, c);
  *out = Store(RowSum(row, c), low, high);
  return 0;
}

int32_t EmulateTextureSubsample(void** p, int32_t x, int32_t y) {
  const auto map = Parameter<Float4>(p, 0), row0 = Parameter<Float4>(p, 1), row1 = Parameter<Float4>(p, 2);
  const auto dst = Parameter<uint64_t>(p, 3);
  const auto dstPitch = Parameter<int32_t>(p, 6);
  const auto low = Parameter<float>(p, 7), high = Parameter<float>(p, 8);
  // One texel serves both output bytes. Unlike EmulateSubsample it sums no neighbours; the
  // reduction in size has to come from the scales in the map.
  const uint8_t* texel = Fetch(map, x, y);
  uint8_t* out = KernelAddress(dst, y, dstPitch, 2 * x, 2);
  if (texel == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  float c[4];
  Channels(texel, c);
  out[0] = Store(RowSum(row0, c), low, high);
  out[1] = Store(RowSum(row1, c), low, high);
  return 0;
}

int32_t EmulateSemiPlanar(void** p, int32_t x, int32_t y) {
  const auto dst = Parameter<uint64_t>(p, 4), luma = Parameter<uint64_t>(p, 5), chroma = Parameter<uint64_t>(p, 6);
  const auto dstPitch = Parameter<int32_t>(p, 9), lumaPitch = Parameter<int32_t>(p, 10);
  const auto chromaPitch = Parameter<int32_t>(p, 11);
  const auto low = Parameter<float>(p, 12), high = Parameter<float>(p, 13);
  const uint8_t* sample = KernelAddress(luma, y, lumaPitch, x, 1);
  // Four pixels share one chroma pair. Pixel (5, 3) reads row 1, bytes 4 and 5, and so do (4, 2),
  // (5, 2) and (4, 3). Luma is read at full resolution.
  const uint8_t* pair = KernelAddress(chroma, y >> 1, chromaPitch, x & ~1, 2);
  uint8_t* out = KernelAddress(dst, y, dstPitch, 4 * x, 4);
  if (sample == nullptr || pair == nullptr || out == nullptr) return kCudaErrorIllegalAddress;
  // There is no fourth source channel, so a constant 255 takes its place. The last factor of each
  // row then acts as an offset: -0.5 there adds -127.5.
  const float c[4] = {static_cast<float>(sample[0]), static_cast<float>(pair[0]), static_cast<float>(pair[1]),
                      255.0f};
  for (int k = 0; k < 4; ++k) out[k] = Store(RowSum(Parameter<Float4>(p, k), c), low, high);
  return 0;
}

struct Emulation {
  const char* name;  // a texture family ends in "_" and takes the slot digit
  int32_t (*pass)(void**, int32_t, int32_t);
  // Must agree with the indexes the pass reads by itself: EmulateLuma takes its addresses from 0
  // and 1 and its pitches from 4 and 5, which leaves 2 and 3 for width and height.
  int32_t widthIndex;  // height follows it
};
// A new kernel needs a pass and a line here. Without a line its launch is still logged and answers
// success, but it writes no pixels.
constexpr Emulation kEmulations[] = {
    {"BGRAToNV12Luma", EmulateLuma, 2},
    {"BGRAToNV12Chroma", EmulateChroma, 2},
    {"Interleaved32To8", EmulateTo8, 3},
    {"Interleaved32ToInterleaved16SubsampleXY", EmulateSubsample, 4},
    {"Interleaved32Texture_", EmulateTexture, 2},
    {"Interleaved32TextureTo32_", EmulateTextureTo32, 6},
    {"Interleaved32TextureTo8_", EmulateTextureTo8, 3},
    {"Interleaved32TextureToInterleaved16SubsampleXY_", EmulateTextureSubsample, 4},
    {"SemiPlanar420ToInterleaved32", EmulateSemiPlanar, 7},
};

// Runs the kernel's threads one after another and returns at the first error; pixels written up to
// then stay written. The declared parameters must reach at least as far as the indexes of the
// chosen pass, because only declared ones were checked for null by the launch.
[[maybe_unused]] int32_t Emulate(const FakeFunction& kernel, void** parameters, uint32_t gridX, uint32_t gridY,
                                 uint32_t blockX, uint32_t blockY) {
  const std::string& name = kernel.name;
  const Emulation* found = nullptr;
  // Cleared for each launch, so a kernel whose texture is missing fails in Fetch and does not read
  // the one left by the launch before.
  sTexture = nullptr;
  for (const Emulation& e : kEmulations) {
    const std::string wanted = e.name;
    if (wanted.back() == '_') {
      // Needs exactly one character after the family name. Interleaved32TextureTo8_1 therefore
      // belongs to Interleaved32TextureTo8_ and not to the shorter Interleaved32Texture_, which it
      // does not match as a prefix either.
      if (name.size() != wanted.size() + 1 || name.compare(0, wanted.size(), wanted) != 0) continue;
      const char digit = name.back();
      if (digit < '0' || digit > '2') continue;
      // The digit ties the kernel to a texture of the same module: Interleaved32TextureTo8_1 reads
      // GlobalTex1. The module has to match too, since several loaded modules can declare the same
      // texture name.
      const std::string texture = std::string("GlobalTex") + digit;
      for (const FakeTexture* kept : sTextures)
        if (kept != nullptr && kept->module == kernel.module && kept->name == texture) sTexture = kept;
    } else if (name != wanted) {
      continue;
    }
    found = &e;
    break;
  }
  // An unknown kernel is no error. With host memory off the parameters may hold made-up addresses,
  // so no pass may run.
  if (found == nullptr || !sHostMemory) return 0;
  const auto width = Parameter<int32_t>(parameters, found->widthIndex);
  const auto height = Parameter<int32_t>(parameters, found->widthIndex + 1);
  // Widened before the multiplication, so a large grid cannot wrap in 32 bits.
  const uint64_t columns = uint64_t{gridX} * blockX, rows = uint64_t{gridY} * blockY;
  for (uint64_t y = 0; y < rows && y < INT32_MAX; ++y) {
    for (uint64_t x = 0; x < columns && x < INT32_MAX; ++x) {
      const auto tx = static_cast<int32_t>(x), ty = static_cast<int32_t>(y);
      // The grid covers whole blocks and can reach past the picture. A width of 1918 with blocks
      // of 16 needs 120 blocks, so columns 1918 and 1919 have threads that must not write.
      if (tx >= width || ty >= height) continue;
      const int32_t code = found->pass(parameters, tx, ty);
      if (code != 0) return code;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuLaunchKernel(void* function, uint32_t gridX, uint32_t gridY, uint32_t gridZ,
                       uint32_t blockX, uint32_t blockY, uint32_t blockZ, uint32_t shared,
                       void* stream, void** parameters, void** extra) {
  // Only the form with an array of parameter pointers is supported; a caller passing a packed
  // buffer through extra gets an error.
  if (function == nullptr || extra != nullptr) return 1;
  const auto* kernel = static_cast<FakeFunction*>(function);
  char head[160];
  std::snprintf(head, sizeof(head), "launch %s grid=%ux%ux%u block=%ux%ux%u shared=%u stream=%p",
                kernel->name.c_str(), gridX, gridY, gridZ, blockX, blockY, blockZ, shared, stream);
  std::string line = head;
  // The pointers are checked before any value is read or logged, so a launch with a missing
  // parameter leaves no event. A kernel without parameters may pass a null array.
  for (int32_t i = 0; i < kernel->count; ++i) {
    if (parameters == nullptr || parameters[i] == nullptr) return 1;  // CUDA_ERROR_INVALID_VALUE
  }
  for (int32_t i = 0; i < kernel->count; ++i) {
    char value[96];
    const void* p = parameters[i];
    // The declared size decides how many bytes are read, not the caller's idea of the type.
    // Addresses print as hexadecimal without a prefix, and %g keeps six significant digits, so
    // floats that differ only beyond that look the same in the log.
    if (kernel->sizes[i] == 16) {
      float v[4];
      std::memcpy(v, p, sizeof(v));
      std::snprintf(value, sizeof(value), "(%g,%g,%g,%g)", v[0], v[1], v[2], v[3]);
    } else if (kernel->sizes[i] == 8) {
      uint64_t v;
      std::memcpy(&v, p, sizeof(v));
      std::snprintf(value, sizeof(value), "%llX", static_cast<unsigned long long>(v));
    } else if (kernel->floats[i]) {
      float v;
      std::memcpy(&v, p, sizeof(v));
      std::snprintf(value, sizeof(value), "%g", v);
    } else {
      int32_t v;
      std::memcpy(&v, p, sizeof(v));
      std::snprintf(value, sizeof(value), "%d", v);
    }
    line += " " + kernel->parameters[i] + "=" + value;
  }
  // Logged before the configured result, so a launch made to fail still shows with its arguments,
  // but it does not touch any pixels.
  Event(line);
  if (sLaunchResult != 0) return sLaunchResult;
  // Runs to its end inside the call: the pixels are there on return, whatever stream was given and
  // whatever cuStreamQuery still answers.
  return Emulate(*kernel, parameters, gridX, gridY, blockX, blockY);
}
#endif

int32_t cuStreamQuery(void* /*stream*/) {
  // The count belongs to the driver, not to a stream. With 2 configured, two queries answer 600
  // and the third gives the configured result, so a waiting loop in the caller ends after a known
  // number of turns.
  if (sNotReadyQueries > 0) {
    --sNotReadyQueries;
    return 600;
  }
  return sQueryResult;
}

int32_t cuTexRefCreate(void** texture) {
  *texture = Keep(sTextures, new FakeTexture{nullptr, "created"});
  Event("texref create");
  return *texture != nullptr ? 0 : 2;
}
int32_t cuTexRefDestroy(void* texture) {
  Event("texref destroy");
  for (FakeTexture*& kept : sTextures) {
    // Only references from cuTexRefCreate can be destroyed here; one that belongs to a module
    // answers 400 and lives until the unload. Comparing against the table also gives 400 for a
    // reference that was already destroyed.
    if (kept != nullptr && kept == texture && kept->module == nullptr) {
      delete kept;
      kept = nullptr;
      return 0;
    }
  }
  return 400;
}
// Names the reference in the event lines. A null handle is accepted and shows as (null), but any
// other handle is followed, so it must still be alive.
static std::string TextureName(void* texture) {
  return texture != nullptr ? static_cast<FakeTexture*>(texture)->name : std::string("(null)");
}
int32_t cuTexRefSetArray(void* texture, void* array, uint32_t flags) {
  char line[96];
  std::snprintf(line, sizeof(line), " array=%s flags=%u", array != nullptr ? "set" : "null", flags);
  Event("texref " + TextureName(texture) + line);
  return 0;
}
int32_t cuTexRefSetFormat(void* texture, int32_t format, int32_t channels) {
  Event("texref " + TextureName(texture) + " format=" + std::to_string(format) +
        " channels=" + std::to_string(channels));
  return 0;
}
int32_t cuTexRefSetFilterMode(void* texture, int32_t mode) {
  Event("texref " + TextureName(texture) + " filter=" + std::to_string(mode));
  return 0;
}
int32_t cuTexRefSetFlags(void* texture, uint32_t flags) {
  Event("texref " + TextureName(texture) + " flags=" + std::to_string(flags));
  return 0;
}
int32_t cuTexRefSetAddress(uint32_t* offset, void* texture, uint32_t address, uint32_t bytes) {
  *offset = 0;
  Event("texref " + TextureName(texture) + " address bytes=" + std::to_string(bytes) +
        " legacy address=" + std::to_string(address));
  return 0;
}
#if !defined(FAKE_CUDA_LEGACY)
// Leaves the address out of the line, unlike the plain form, so the text does not depend on where
// a block lies. A linear binding is not kept either: Fetch sees only what cuTexRefSetAddress2D_v2
// has bound.
int32_t cuTexRefSetAddress_v2(size_t* offset, void* texture, uint64_t /*address*/, size_t bytes) {
  *offset = 0;
  Event("texref " + TextureName(texture) + " address bytes=" + std::to_string(bytes));
  return 0;
}
#endif

}  // extern "C"

// ---- Graphics interop: contexts on Direct3D devices, registered resources
// mapped as host-memory arrays (or pitched blocks for the legacy Direct3D 9
// calls), every call recorded as an event.
namespace {

// Made by a register call and freed by cuGraphicsUnregisterResource. The mapped flag enforces the
// order: register, map, use the array, unmap, unregister.
struct FakeGraphicsResource {
  void* native;
  int32_t mapped;
  // The handle points into the resource itself, so it is different for each resource and dies with
  // it. The bytes are not used as picture memory.
  unsigned char array[64];  // the mapped array's handle points here
};

void* sInteropNative = nullptr;        // the Direct3D device of the last interop context
int32_t sInteropReportedDevice = -1;   // the device a legacy create reports; -1 the asked one
uint64_t sInteropPitch = 256;          // what cuD3D9ResourceGetMappedPitch answers
std::string sInteropFailing;           // the entry that fails, with sInteropResult
int32_t sInteropResult = 0;
int32_t sLiveGraphicsResources = 0;
int32_t sLegacyRegistered = 0;
// One count for both families, the graphics resources and the legacy Direct3D 9 calls. It comes
// back to 0 only when each successful map has had its unmap.
int32_t sMapped = 0;

// Gives the configured result for the one entry chosen by name and 0 for the others. Entries ask
// for it after writing their event, so failing calls appear in the log. The unregister and unmap
// entries do not ask.
int32_t InteropFailure(const char* name) {
  return sInteropFailing == name ? sInteropResult : 0;
}

void InteropEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
void InteropEvent(const char* format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Event(line);
}

// Common path of the four interop creates. The legacy ones pass a place for the reported device,
// the others pass null there and keep the device they asked for.
int32_t InteropContext(const char* name, void** context, int32_t* reported, uint32_t flags, void* native,
                       int32_t device) {
  InteropEvent("%s flags=%u device=%d", name, flags, device);
  if (const int32_t r = InteropFailure(name)) return r;
  if (native == nullptr) return 1;
  // Remembered before the context is made, so it is also set when CreateContext then fails.
  sInteropNative = native;
  if (reported != nullptr) *reported = sInteropReportedDevice >= 0 ? sInteropReportedDevice : device;
  // The context is made on the reported device. With a reported device of 2, cuD3D9CtxCreate asks
  // for 0, the caller gets 2, and cuCtxGetDevice answers 2 as well. The context is pushed and
  // counted like one from cuCtxCreate.
  return CreateContext(context, flags, reported != nullptr ? *reported : device);
}

int32_t RegisterGraphics(const char* name, void** resource, void* native, uint32_t flags) {
  InteropEvent("%s flags=%u", name, flags);
  if (const int32_t r = InteropFailure(name)) return r;
  // Registering needs a current context on the calling thread, so a caller that forgot to push one
  // gets an error here.
  if (native == nullptr || tDepth == 0) return 1;
  *resource = new FakeGraphicsResource{native, 0, {}};
  ++sLiveGraphicsResources;
  return 0;
}

}  // namespace

extern "C" {

// The legacy creates use the first device; the "on device" ones the given one.
int32_t cuD3D9CtxCreate(void** context, int32_t* device, uint32_t flags, void* native) {
  return InteropContext("cuD3D9CtxCreate", context, device, flags, native, 0);
}
int32_t cuD3D11CtxCreate(void** context, int32_t* device, uint32_t flags, void* native) {
  return InteropContext("cuD3D11CtxCreate", context, device, flags, native, 0);
}
#if !defined(FAKE_CUDA_LEGACY)
int32_t cuD3D9CtxCreateOnDevice(void** context, uint32_t flags, void* native, int32_t device) {
  return InteropContext("cuD3D9CtxCreateOnDevice", context, nullptr, flags, native, device);
}
int32_t cuD3D11CtxCreateOnDevice(void** context, uint32_t flags, void* native, int32_t device) {
  return InteropContext("cuD3D11CtxCreateOnDevice", context, nullptr, flags, native, device);
}
int32_t cuD3D11GetDirect3DDevice(void** native) {
  InteropEvent("cuD3D11GetDirect3DDevice");
  if (const int32_t r = InteropFailure("cuD3D11GetDirect3DDevice")) return r;
  *native = sInteropNative;
  return 0;
}
#endif
int32_t cuD3D9GetDirect3DDevice(void** native) {
  InteropEvent("cuD3D9GetDirect3DDevice");
  if (const int32_t r = InteropFailure("cuD3D9GetDirect3DDevice")) return r;
  *native = sInteropNative;
  return 0;
}

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuGraphicsD3D9RegisterResource(void** resource, void* native, uint32_t flags) {
  return RegisterGraphics("cuGraphicsD3D9RegisterResource", resource, native, flags);
}
int32_t cuGraphicsD3D11RegisterResource(void** resource, void* native, uint32_t flags) {
  return RegisterGraphics("cuGraphicsD3D11RegisterResource", resource, native, flags);
}
int32_t cuGraphicsUnregisterResource(void* resource) {
  InteropEvent("cuGraphicsUnregisterResource");
  if (resource == nullptr) return 400;  // CUDA_ERROR_INVALID_HANDLE
  auto* graphics = static_cast<FakeGraphicsResource*>(resource);
  // A mapped resource is refused and stays registered, so a caller has to unmap first. The live
  // count falls only on a real release.
  if (graphics->mapped != 0) return 208;  // CUDA_ERROR_ALREADY_MAPPED
  delete graphics;
  --sLiveGraphicsResources;
  return 0;
}
int32_t cuGraphicsResourceSetMapFlags(void* resource, uint32_t flags) {
  InteropEvent("cuGraphicsResourceSetMapFlags flags=%u", flags);
  if (resource == nullptr) return 400;
  return InteropFailure("cuGraphicsResourceSetMapFlags");
}
int32_t cuGraphicsMapResources(uint32_t count, void** resources, void* stream) {
  InteropEvent("cuGraphicsMapResources count=%u stream=%s", count, stream != nullptr ? "set" : "null");
  if (const int32_t r = InteropFailure("cuGraphicsMapResources")) return r;
  // Takes one resource at a time; a larger count is an error and maps nothing. A current context
  // is needed here, but cuGraphicsUnmapResources does not ask for one.
  if (count != 1 || resources == nullptr || resources[0] == nullptr || tDepth == 0) return 1;
  auto* graphics = static_cast<FakeGraphicsResource*>(resources[0]);
  // A second map without an unmap between them is refused and not counted.
  if (graphics->mapped != 0) return 208;
  graphics->mapped = 1;
  ++sMapped;
  return 0;
}
int32_t cuGraphicsUnmapResources(uint32_t count, void** resources, void* stream) {
  InteropEvent("cuGraphicsUnmapResources count=%u stream=%s", count, stream != nullptr ? "set" : "null");
  if (count != 1 || resources == nullptr || resources[0] == nullptr) return 1;
  auto* graphics = static_cast<FakeGraphicsResource*>(resources[0]);
  if (graphics->mapped == 0) return 211;  // CUDA_ERROR_NOT_MAPPED
  graphics->mapped = 0;
  --sMapped;
  return 0;
}
int32_t cuGraphicsSubResourceGetMappedArray(void** array, void* resource, uint32_t index, uint32_t level) {
  InteropEvent("cuGraphicsSubResourceGetMappedArray index=%u level=%u", index, level);
  if (const int32_t r = InteropFailure("cuGraphicsSubResourceGetMappedArray")) return r;
  auto* graphics = static_cast<FakeGraphicsResource*>(resource);
  // The array can be had only between map and unmap. Index and level are logged but do not change
  // the answer: each subresource of one resource gives the same handle.
  if (graphics == nullptr || graphics->mapped == 0) return 211;
  *array = graphics->array;
  return 0;
}
#endif

// The legacy Direct3D 9 calls key everything by the native pointer.
int32_t cuD3D9RegisterResource(void* native, uint32_t flags) {
  InteropEvent("cuD3D9RegisterResource flags=%u", flags);
  if (const int32_t r = InteropFailure("cuD3D9RegisterResource")) return r;
  if (native == nullptr || tDepth == 0) return 1;
  // Only a number is kept, not the pointer, so registering the same resource twice counts as two
  // and needs two unregister calls to come back to 0.
  ++sLegacyRegistered;
  return 0;
}
int32_t cuD3D9UnregisterResource(void* native) {
  InteropEvent("cuD3D9UnregisterResource");
  if (native == nullptr) return 400;
  --sLegacyRegistered;
  return 0;
}
int32_t cuD3D9ResourceSetMapFlags(void* native, uint32_t flags) {
  InteropEvent("cuD3D9ResourceSetMapFlags flags=%u", flags);
  return native != nullptr ? InteropFailure("cuD3D9ResourceSetMapFlags") : 400;
}
int32_t cuD3D9MapResources(uint32_t count, void** natives) {
  InteropEvent("cuD3D9MapResources count=%u", count);
  if (const int32_t r = InteropFailure("cuD3D9MapResources")) return r;
  if (count != 1 || natives == nullptr || natives[0] == nullptr) return 1;
  // Legacy mappings have no state of their own: mapping the same pointer twice succeeds and counts
  // twice, where the graphics calls would answer 208.
  ++sMapped;
  return 0;
}
int32_t cuD3D9UnmapResources(uint32_t count, void** natives) {
  InteropEvent("cuD3D9UnmapResources count=%u", count);
  if (count != 1 || natives == nullptr || natives[0] == nullptr) return 1;
  --sMapped;
  return 0;
}
int32_t cuD3D9ResourceGetMappedPointer(uint64_t* address, void* native, uint32_t face, uint32_t level) {
  InteropEvent("cuD3D9ResourceGetMappedPointer face=%u level=%u", face, level);
  // The address is the fixed one for each resource, face and level, with no block behind it.
  if (const int32_t r = InteropFailure("cuD3D9ResourceGetMappedPointer")) return r;
  *address = kFakeAddress;
  return 0;
}
int32_t cuD3D9ResourceGetMappedPitch(size_t* pitch, size_t* slicePitch, void* native, uint32_t face,
                                     uint32_t level) {
  InteropEvent("cuD3D9ResourceGetMappedPitch face=%u level=%u", face, level);
  *pitch = static_cast<size_t>(sInteropPitch);
  // The slice pitch is optional and reported as 0, while the row pitch must have a place to go.
  // This entry has no planned failure; its value comes from FakeCudaInteropConfigure.
  if (slicePitch != nullptr) *slicePitch = 0;
  return 0;
}

// Controls: the entry that fails (empty: none) and its result, the device a
// legacy create reports (-1: the one asked for) and the legacy mapped pitch.
void FakeCudaInteropConfigure(const char* failing, int32_t result, int32_t reportedDevice, uint64_t pitch) {
  // The name is copied, so the caller's string need not outlive the call, and null is taken as no
  // name. The counts, existing resources and the remembered Direct3D device are not reset, so
  // tests that follow each other have to release what they made.
  sInteropFailing = failing != nullptr ? failing : "";
  sInteropResult = result;
  sInteropReportedDevice = reportedDevice;
  sInteropPitch = pitch;
}
// Registered resources (graphics ones and legacy ones) and live mappings.
int32_t FakeCudaInteropRegistered() { return sLiveGraphicsResources + sLegacyRegistered; }
int32_t FakeCudaInteropMapped() { return sMapped; }
void* FakeCudaInteropNative() { return sInteropNative; }

}  // extern "C"
