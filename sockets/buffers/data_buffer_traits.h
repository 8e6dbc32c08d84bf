#pragma once
// Streams whose frames are counted buffers: their traits, and a frame view of
// one counted pointer, so that one buffer can travel as a one-frame request.
//
//   CDataTraits traits = MakeDataBufferTraits<CDataBuffer>();
//   CDataBufferPtr buffer = ...;
//   CDataSocketRequest r(ViewOfPointer(buffer, traits), 1, kSeqPosition, ...);
//
// The buffer class is always named: log buffers and sound buffers make
// streams of their own kind, and the traits of one never match another's.
#include <type_traits>

#include "base/objects/counted_object.h"
#include "media/frame_ops.h"

// The traits of a stream of counted T pointers: unit size 8, not raw, the
// process-wide element table of T.
template <class T>
  requires std::is_base_of_v<CCountedObject, T>
CDataTraits MakeDataBufferTraits() {
  return CCountedPtrFrameOps<T>::GetTraits();
}

// A view of one frame that is the counted pointer itself: element tables of
// counted pointers read and assign it in place (with its references).
template <class T>
CFramePointer ViewOfPointer(CCountedPtr<T>& pointer, const CDataTraits& traits) {
  static_assert(std::is_standard_layout_v<CCountedPtr<T>> && sizeof(CCountedPtr<T>) == sizeof(T*),
                "a counted pointer must be laid out as the plain pointer it holds");
  return CFramePointer(traits, reinterpret_cast<uint8_t*>(&pointer));
}
