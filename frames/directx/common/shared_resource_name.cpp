/*
 * Composes each name as narrow text in the caller's builder, then widens it for the system calls.
 * The random pair and the counter are process-wide atomics, and the pair is fetched on demand, so
 * no setup call has to come first. A separate switch decides which image formats the Direct3D 11
 * blits take.
 */
#include "frames/directx/common/shared_resource_name.h"

#include <atomic>
#include <new>

#include "base/text/md5_hash.h"
#include "base/time/time_base.h"

namespace {

// Relaxed atomics: the pair is written without a lock (any pair drawn is as
// good as another) but must not tear.
std::atomic<uint64_t> sRandomFirst{0};
std::atomic<uint64_t> sRandomSecond{0};
std::atomic<int32_t> sNameCounter{0};

}  // namespace

void GetSharedResourceNameRandoms(uint64_t& first, uint64_t& second) {
  first = sRandomFirst.load(std::memory_order_relaxed);
  second = sRandomSecond.load(std::memory_order_relaxed);
  // Both values at 0 mean "not drawn yet"; a pair with a single 0 is valid and is kept.
  if (first != 0 || second != 0) return;
  CMD5Hash hash;
  hash.InitRandom();
  hash.GetHashHalves(first, second);  // bytes 0-7 and 8-15, most significant first
  sRandomFirst.store(first, std::memory_order_relaxed);
  sRandomSecond.store(second, std::memory_order_relaxed);
}

std::unique_ptr<char16_t[]> MakeSharedResourceName(CStringBuilder& text, bool global,
                                                   const char* name) {
  uint64_t first = 0;
  uint64_t second = 0;
  GetSharedResourceNameRandoms(first, second);
  text.Truncate(0);
  text << (global ? "Global-" : "Local-");
  text.AppendFormat(48, "%llu-%llu", static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(second));
  if (name != nullptr) text << "-" << name;
  // fetch_add returns the old value, so the first name gets 1, and concurrent callers get
  // different numbers.
  const int32_t counter = sNameCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  text.AppendFormat(40, "-%d-%lld", counter, static_cast<long long>(UTimeBase::Now()));

  const int32_t length = text.GetLength();
  std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[length + 1]);
  // The builder already holds the complete name here and the counter has moved on, so a failed
  // allocation uses up a number.
  if (wide == nullptr) return wide;
  const char* bytes = text.GetText();
  for (int32_t i = 0; i < length; ++i) {
    // Byte 0x41 becomes 0x0041, while 0xE9 becomes 0xFFE9 because of the sign.
    wide[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(bytes[i])));
  }
  wide[length] = 0;
  return wide;
}

bool IsD3D11BlitFormat(int32_t format) {
  switch (format) {
    case kFormatYUV420P:
    case kFormatYUV422P:
    case kFormatYUV444P:
    case kFormatUYVY:
    case kFormatRGB565:
    case kFormatRGB24P:
    case kFormatNV12Tiled64x32:
    case kFormatNV12Tiled64x16:
    case kFormatYUYV:
      return false;
    // Numbers that are no known format also land here and are accepted.
    default:
      return true;
  }
}
