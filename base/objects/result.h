#pragma once
// Result codes in the HRESULT layout: 0 success; a failure has bit 31 set, the
// facility in bits 16-28 and the code within the facility in bits 0-15. Codes
// travel returned, or thrown as a plain int by ThrowIfFailed inside a
// component. Every component that defines codes registers a name provider for
// its facility so that any code can be printed as readable text.
#include <atomic>
#include <cstdint>

using UlqResult = int32_t;
using UlqResultFacility = int32_t;

// Builds a failure code of a facility (bit 31 | facility << 16 | code).
constexpr UlqResult MakeUlqFailure(UlqResultFacility facility, int32_t code) {
  return static_cast<UlqResult>(0x80000000u | (static_cast<uint32_t>(facility & 0x1FFF) << 16) |
                                (static_cast<uint32_t>(code) & 0xFFFFu));
}

// The facility field of a code.
constexpr UlqResultFacility GetUlqResultFacility(UlqResult code) {
  return (code >> 16) & 0x1FFF;
}

constexpr UlqResult kResultSuccess = 0;
// The initial result of an operation that has not finished; never an outcome.
constexpr UlqResult kResultNotSet = 1;
// Posted to abort an operation; a thread that ends by it ends normally.
constexpr UlqResult kStopCode = -1232;  // 0xFFFFFB30

constexpr UlqResult kResultNotImpl = static_cast<UlqResult>(0x80004001u);
constexpr UlqResult kResultPointer = static_cast<UlqResult>(0x80004003u);
constexpr UlqResult kResultAbort = static_cast<UlqResult>(0x80004004u);
constexpr UlqResult kResultFail = static_cast<UlqResult>(0x80004005u);
constexpr UlqResult kResultUnexpected = static_cast<UlqResult>(0x8000FFFFu);
constexpr UlqResult kResultFileNotFound = static_cast<UlqResult>(0x80070002u);
constexpr UlqResult kResultInvalidHandle = static_cast<UlqResult>(0x80070006u);
constexpr UlqResult kResultOutOfMemory = static_cast<UlqResult>(0x8007000Eu);
constexpr UlqResult kResultInvalidArg = static_cast<UlqResult>(0x80070057u);
constexpr UlqResult kResultCallNotImplemented = static_cast<UlqResult>(0x80070078u);
// An exception other than an int or an allocation failure.
constexpr UlqResult kResultUnhandledException = static_cast<UlqResult>(0x8007023Eu);

// Facilities: one per component that defines codes.
constexpr UlqResultFacility kBaseResultFacility = 0;
constexpr UlqResultFacility kWin32ResultFacility = 7;
constexpr UlqResultFacility kNVENCResultFacility = 0xBF3;
constexpr UlqResultFacility kCudaResultFacility = 0xBF4;
constexpr UlqResultFacility kAFResultFacility = 0xBF5;
constexpr UlqResultFacility kAMFResultFacility = 0xBF6;
constexpr UlqResultFacility kCTaskResultFacility = 0xBF7;
constexpr UlqResultFacility kMDBlitterResultFacility = 0xBF8;
constexpr UlqResultFacility kXDCommandResultFacility = 0xBF9;
constexpr UlqResultFacility kXDEncoderResultFacility = 0xBFA;
constexpr UlqResultFacility kNetSocketResultFacility = 0xBFD;
constexpr UlqResultFacility kAtomHandshakeResultFacility = 0xBFE;
constexpr UlqResultFacility kSocketResultFacility = 0xC00;
constexpr UlqResultFacility kSerializationResultFacility = 0xC01;
constexpr UlqResultFacility kZephrinResultFacility = 0xC02;

// Throws the code as a plain int when it is non-zero (positive codes too);
// returns for 0. Callers catch the exception and turn it back into a result
// code with CodeOfCurrentException.
void ThrowIfFailed(UlqResult code);

// Checks of a flag that only its low byte carries (callers pass bytes
// widened to a word, the higher bits undefined): ThrowIfTrue throws
// kResultFail when that byte is non-zero, ThrowIfFalse when it is zero.
void ThrowIfTrue(int32_t flag);
void ThrowIfFalse(int32_t flag);

// The pointer itself, checked: throws kResultPointer when it is null, so that a
// constructor can check what it is given in its member initialisers.
template <class Pointer>
const Pointer& ThrowIfNull(const Pointer& pointer) {
  if (pointer == nullptr) ThrowIfFailed(kResultPointer);
  return pointer;
}

// The result code of the exception being handled, the one mapping from an
// exception to a code that every catch site shares:
//
//   int or long e thrown     e, or kResultUnhandledException when e is 0
//   std::bad_alloc           kResultOutOfMemory
//   any other exception      kResultUnhandledException
//
// A thrown 0 never reads as success. Call it only inside a catch handler
// (it rethrows the current exception to look at it).
UlqResult CodeOfCurrentException() noexcept;

// The throwing-disabled flag that ThrowIfFailed would honour. Nothing in the
// system disables throwing, so it always answers 0; code that must not throw
// while it is set checks it all the same.
constexpr int32_t IsThrowingDisabled() { return 0; }

// Readable text of a code, never null: "Success" for 0, the text of the
// newest provider that serves the code's facility and knows it, otherwise
// "UnknownError". Only codes whose top three bits are 100 are looked up.
const char* ResultName(UlqResult code);

// Base of the per-facility name providers. Constructing one registers it at
// the head of the process-wide list (newest first, lock-free); destroying it
// unlinks it again. Derived providers are normally once-only statics that live
// until the process exits.
class ULQResultNameProvider {
 public:
  // firstFacility < 0 serves every facility (0..8191); endFacility < 0 serves
  // exactly firstFacility.
  ULQResultNameProvider(int32_t firstFacility, int32_t endFacility);
  virtual ~ULQResultNameProvider();
  ULQResultNameProvider(const ULQResultNameProvider&) = delete;
  ULQResultNameProvider& operator=(const ULQResultNameProvider&) = delete;

  // The text of the code, or null when this provider has none for it.
  virtual const char* GetResultName(UlqResult code) = 0;

  bool Serves(UlqResultFacility facility) const {
    return firstFacility <= facility && facility < endFacility;
  }

  // Provider registered before this one; never changes while this one is
  // listed, so lookups can follow it without a lock.
  std::atomic<ULQResultNameProvider*> next{nullptr};
  int32_t firstFacility;
  int32_t endFacility;
};

// Forces the name providers of facilities 0 (base) and 7 (Win32). They are
// also forced when the process starts.
void InitResultNameStatics();
