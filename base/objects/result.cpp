#include "base/objects/result.h"

#include <new>

#include "base/objects/once_static.h"
#include "base/threads/spin_lock.h"

namespace {

constinit std::atomic<ULQResultNameProvider*> sProviderHead{nullptr};
// Serialises unlinking; registration and lookup never take it.
constinit CSpinLock sUnlinkLock{};

constexpr uint32_t kLookedUpMask = 0xE0000000u;
constexpr uint32_t kLookedUpValue = 0x80000000u;

struct UlqBaseErrors_kBaseResultFacility final : ULQResultNameProvider {
  UlqBaseErrors_kBaseResultFacility() : ULQResultNameProvider(kBaseResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    switch (static_cast<uint32_t>(code)) {
      case 0x80004001u: return "Functionality or interface not implemented (E_NOTIMPL)";
      case 0x80004003u: return "Invalid pointer (E_POINTER)";
      case 0x80004004u: return "Call aborted (E_ABORT)";
      case 0x80004005u: return "Generic failure (E_FAIL)";
      case 0x8000FFFFu: return "Unexpected parameter or condition (E_UNEXPECTED)";
      default: return nullptr;
    }
  }
};

struct UlqWin32Errors_kWin32ResultFacility final : ULQResultNameProvider {
  UlqWin32Errors_kWin32ResultFacility() : ULQResultNameProvider(kWin32ResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    switch (static_cast<uint32_t>(code)) {
      case 0x80070002u: return "File not found (ERROR_FILE_NOT_FOUND)";
      case 0x80070006u: return "Invalid handle (ERROR_INVALID_HANDLE)";
      case 0x8007000Eu: return "Out of memory (E_OUTOFMEMORY)";
      case 0x80070057u: return "Invalid argument (E_INVALIDARG)";
      case 0x80070078u: return "Function not implemented (ERROR_CALL_NOT_IMPLEMENTED)";
      case 0x8007023Eu: return "Exception not handled (ERROR_UNHANDLED_EXCEPTION)";
      default: return nullptr;
    }
  }
};

constinit TOnceStatic<UlqBaseErrors_kBaseResultFacility> sBaseErrors;
constinit TOnceStatic<UlqWin32Errors_kWin32ResultFacility> sWin32Errors;

// Start-up step: the base providers exist before the program's entry runs.
const bool sResultNamesForced = (InitResultNameStatics(), true);

}  // namespace

ULQResultNameProvider::ULQResultNameProvider(int32_t first, int32_t end) {
  firstFacility = first < 0 ? 0 : first;
  if (end >= 0) {
    endFacility = end;
  } else {
    endFacility = first < 0 ? 8192 : first + 1;
  }
  ULQResultNameProvider* head = sProviderHead.load(std::memory_order_acquire);
  do {
    next.store(head, std::memory_order_relaxed);
  } while (!sProviderHead.compare_exchange_weak(head, this, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
}

// Unlinks this provider only; the rest of the list stays. Registrations may
// push a new head meanwhile, so the head is changed by compare-and-swap and a
// lost race starts the search again.
ULQResultNameProvider::~ULQResultNameProvider() {
  CSpinLockGuard guard(&sUnlinkLock);
  for (;;) {
    ULQResultNameProvider* head = sProviderHead.load(std::memory_order_acquire);
    if (head == this) {
      if (sProviderHead.compare_exchange_strong(head, next.load(std::memory_order_acquire),
                                                std::memory_order_acq_rel)) {
        return;
      }
      continue;
    }
    ULQResultNameProvider* previous = head;
    while (previous != nullptr && previous->next.load(std::memory_order_acquire) != this) {
      previous = previous->next.load(std::memory_order_acquire);
    }
    // Only the head changes under registrations; inner links change only here.
    if (previous != nullptr) previous->next.store(next.load(std::memory_order_acquire),
                                                  std::memory_order_release);
    return;
  }
}

void ThrowIfFailed(UlqResult code) {
  if (code != 0) throw static_cast<int>(code);
}

void ThrowIfTrue(int32_t flag) {
  if ((flag & 0xFF) != 0) ThrowIfFailed(kResultFail);
}

void ThrowIfFalse(int32_t flag) {
  if ((flag & 0xFF) == 0) ThrowIfFailed(kResultFail);
}

UlqResult CodeOfCurrentException() noexcept {
  try {
    throw;
  } catch (int e) {
    return e != 0 ? e : kResultUnhandledException;
  } catch (long e) {  // some callers throw their codes as long
    // A code is 32 bits, written signed or unsigned. A wider value is no
    // code: cut to 32 bits it could read as 0, a failure taken for success.
    const int64_t wide = e;
    if (wide == 0 || wide < INT32_MIN || wide > int64_t{UINT32_MAX}) return kResultUnhandledException;
    return static_cast<UlqResult>(static_cast<uint32_t>(wide));
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  } catch (...) {
    return kResultUnhandledException;
  }
}

const char* ResultName(UlqResult code) {
  if (code == 0) return "Success";
  if ((static_cast<uint32_t>(code) & kLookedUpMask) != kLookedUpValue) return "UnknownError";
  const UlqResultFacility facility = GetUlqResultFacility(code);
  for (ULQResultNameProvider* provider = sProviderHead.load(std::memory_order_acquire);
       provider != nullptr; provider = provider->next.load(std::memory_order_acquire)) {
    if (!provider->Serves(facility)) continue;
    if (const char* name = provider->GetResultName(code)) return name;
  }
  return "UnknownError";
}

void InitResultNameStatics() {
  sBaseErrors.Get();
  sWin32Errors.Get();
}
