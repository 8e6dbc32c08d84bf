#pragma once
// The converter search: resolves one conversion request (two pictures and a
// parameter record) to the kernel function that serves it. It checks the
// planes, decides whether a colour matrix is needed, works out the
// operation and the target rectangle, scans the conversion table (relaxing
// the options when no row serves them), falls back on the identity entries,
// and prepares the source and destination descriptions the kernel is given.
// Built on the caller's stack, one per request; it never throws and
// allocates nothing.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/logging/relay_logger.h"
#include "convert/converter_table.h"
#include "convert/kernel_frame.h"
#include "media/image_buffer_spec.h"
#include "media/image_conversion_pars.h"

// Bits per component of a format: those of a sample of plane 0.
int32_t GetConverterComponentDepth(int32_t format);

// The bytes by which an answer kept for a request is found again: a
// picture's traits whole (their last field ends the object), a parameter
// record up to the end of its last field (its tail is padding, which a
// copy need not carry). Equal bytes are equal inputs; a padding byte or a
// negative zero that differs only misses. A field added at the end of
// either changes a size checked in converter_search.cpp, and the keys have
// to take it.
inline constexpr size_t kConverterTraitsKeyBytes =
    offsetof(CImageTraits, mPlaneAllocHeight) + sizeof(CImageTraits::mPlaneAllocHeight);
inline constexpr size_t kConverterParsKeyBytes =
    offsetof(CImageConversionPars, mBlend) + sizeof(CImageConversionPars::mBlend);

class MDBasicConverterSearch {
 public:
  // report: a real conversion (checks plane pointers, logs failures); off
  // for a can-convert query, which is silent. coveredRect, when given,
  // receives the rectangle of the destination the kernel writes.
  MDBasicConverterSearch(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                         const CImageConversionPars& pars, const CRelayLoggerPtr& logger, bool report,
                         CImageRect* coveredRect);

  MDBasicConverterSearch(const MDBasicConverterSearch&) = delete;
  MDBasicConverterSearch& operator=(const MDBasicConverterSearch&) = delete;

  // The pictures the kernel is given: the source with the drop field and
  // the overscan applied, the destination cropped to the target rectangle.
  // A search that changed neither (most kept answers) gives the request's
  // own pictures, which must then outlive it: copies of both would be 300
  // more bytes of the stack written on every call, in lines the last
  // frame's pixels pushed out of the cache.
  const CImageBufferSpec& Source() const { return *mSource; }
  const CImageBufferSpec& Destination() const { return *mDestination; }

  int32_t operation = 0;
  bool found = false;
  MDConverterFunction function;  // all zero when none
  int32_t capabilities = 0;
  int32_t request = 0;
  // When the function is a kernel of the conversion table: the slot it
  // came from (MDConverterSlot), which says how it scales. Such a kernel
  // converts whole blocks of columns only. -1 for the identity entries,
  // which finish every row themselves.
  int32_t tableSlot = -1;
  // The function's usable builds (MDBasicConverterSet::UsableBuilds) when
  // found, else 0.
  uint32_t usableBuilds = 0;
  // When found: the kernel's pictures of source and destination (what
  // MakeKernelSource and MakeKernelDestination make of them), kept with a
  // remembered answer, so that a repeated request does not work out the
  // regions and pitches again in every kernel call. Unset otherwise (they
  // are two lines of the stack to clear for a search that finds nothing).
  MDKernelPicture kernelPictures[2];

 private:
  void Run(CImageBufferSpec& source, CImageBufferSpec& destination, const CImageConversionPars& pars,
           const CRelayLoggerPtr& logger, bool report, CImageRect* coveredRect);

  const CImageBufferSpec* mSource;
  const CImageBufferSpec* mDestination;
  static_assert(std::is_trivially_destructible_v<CImageBufferSpec>);
  alignas(CImageBufferSpec) unsigned char mSourcePlace[sizeof(CImageBufferSpec)];
  alignas(CImageBufferSpec) unsigned char mDestinationPlace[sizeof(CImageBufferSpec)];
};

// A debugging aid: records the bytes just outside a picture's planes (and,
// with spyOnContent, their first and last visible bytes) and logs every one
// that changed when it is destroyed.
class MDConverterSpecCheck {
 public:
  static constexpr int32_t kMaxBytes = 16;

  MDConverterSpecCheck(const CImageBufferSpec& spec, const CRelayLoggerPtr& logger, bool spyOnContent,
                       const char* name);
  ~MDConverterSpecCheck();
  MDConverterSpecCheck(const MDConverterSpecCheck&) = delete;
  MDConverterSpecCheck& operator=(const MDConverterSpecCheck&) = delete;

  struct CByte {
    const uint8_t* address;
    uint8_t value;
  };

  int32_t alignmentClass = 0;
  const char* name = nullptr;
  CRelayLoggerPtr logger;
  CByte edges[kMaxBytes] = {};
  int32_t edgeCount = 0;
  CByte spies[kMaxBytes] = {};
  int32_t spyCount = 0;

 private:
  static void Add(CByte* list, int32_t* count, const uint8_t* address);
};

// "fully-aligned", "subsample-aligned", "half-aligned", "fully-misaligned";
// "<unknown>" otherwise.
const char* GetAlignmentClassName(int32_t alignmentClass);
