#include "h264/blitter/blitter_base.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "h264/dpb/picture.h"

void D2IduroriStats::Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

void D2IduroriStats::Add(const D2IduroriStats& picture) {
  // Every 32-bit counter as a 32-bit sum (wrapping), every 64-bit one as a
  // 64-bit sum.
  constexpr size_t kNarrowCount = offsetof(D2IduroriStats, spareWideCounters) / sizeof(int32_t);
  uint32_t narrow[kNarrowCount];
  uint32_t addNarrow[kNarrowCount];
  std::memcpy(narrow, this, sizeof(narrow));
  std::memcpy(addNarrow, &picture, sizeof(addNarrow));
  for (size_t i = 0; i < kNarrowCount; ++i) narrow[i] += addNarrow[i];
  std::memcpy(static_cast<void*>(this), narrow, sizeof(narrow));
  for (size_t i = 0; i < std::size(spareWideCounters); ++i) {
    spareWideCounters[i] =
        int64_t(uint64_t(spareWideCounters[i]) + uint64_t(picture.spareWideCounters[i]));
  }
}

void H2RefPicLists::Clear() {
  for (auto& list : entries) {
    for (auto& entry : list) entry.Clear();
  }
  counts[0] = counts[1] = 0;
  available[0] = available[1] = 0;
}

int32_t D2IduroriBase::BeginRunSession(H2Processor*) { return 0; }
void D2IduroriBase::NewSequenceParSet(const CCountedPtr<H2SequenceParSet>&, bool) {}
void D2IduroriBase::SequenceParSetChanging(const CCountedPtr<H2SequenceParSet>&) {}
void D2IduroriBase::NewPictureParSet(const CCountedPtr<H2PictureParSet>&, bool) {}
int32_t D2IduroriBase::CanDecode(const CCountedPtr<H2Picture>&, bool dropRequested, int32_t) {
  return dropRequested ? kD2Drop : kD2Ask;
}
void D2IduroriBase::PeekNALUnit(const uint8_t*, int32_t, const H2NALUnitRecord*) {}
void D2IduroriBase::EndNALUnit() {}
void D2IduroriBase::FrameBufferAdded(const CCountedPtr<H2FrameBuffer>&) {}
void D2IduroriBase::FrameAdded(const CCountedPtr<H2Frame>&) {}
void D2IduroriBase::FrameQueuedForOutput(const CCountedPtr<H2Frame>&) {}
void D2IduroriBase::FrameRemoved(const CCountedPtr<H2Frame>&) {}
void D2IduroriBase::FrameBufferReleased(H2FrameBuffer*) {}
void D2IduroriBase::FrameReady(const CCountedPtr<H2FrameBuffer>&) {}
void D2IduroriBase::BeginFlush(const int32_t*) {}
void D2IduroriBase::EndFlush(const int32_t*) {}
void D2IduroriBase::BitstreamPictureStart(int32_t) {}
bool D2IduroriBase::InheritState(const CCountedPtr<D2IduroriBase>&) { return false; }
void D2IduroriBase::CompleteRunSession(const int32_t*) {}
void D2IduroriBase::CleanupRunSession() {}
int32_t D2IduroriBase::GetPipelineDepth() { return 0; }
bool D2IduroriBase::IsHardware() { return true; }
void D2IduroriBase::BeginApplyChanges() {}
void D2IduroriBase::EndApplyChanges() {}
