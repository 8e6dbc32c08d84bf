#pragma once
// The bookkeeping of the decoded-buffer store that does not touch picture
// memory: which of its three buffers a picture is decoded into, which one
// leaves for display when a frame is complete, whether a picture that
// stopped early counts as complete, and the padding the buffers get below
// and to the right of the picture.
//
// Buffers are named by index: 0 and 1 alternate as the two references,
// 2 serves every B picture.
//
//   MDBufferRoles roles;
//   int32_t dest = roles.Destination(kMDPictureP);     // decode into dest
//   int32_t show = roles.FrameDecoded(dest, false);     // kMDNoBuffer or the buffer to output
#include <cstdint>

#include "media/frame_traits.h"

constexpr int32_t kMDNoBuffer = -1;
constexpr int32_t kMDBPictureBuffer = 2;

class MDBufferRoles {
 public:
  // The buffer a picture of this coding type is decoded into: the B buffer
  // for B pictures, the buffer holding the older reference for I and P,
  // none for any other type.
  int32_t Destination(int32_t codingType) const;
  int32_t NextReference() const { return mNextReference; }
  int32_t LatestReference() const { return mLatestReference; }
  // True while a reference picture waits for display order.
  bool HoldsReference() const { return !mNoHeldReference; }

  // A whole frame (both fields, or a frame picture) of buffer has been
  // decoded. Returns the buffer to output now, or kMDNoBuffer. A new
  // reference is held back until the next one arrives, because the B
  // pictures between them are shown first; in decoding order every frame
  // is output as it completes.
  int32_t FrameDecoded(int32_t buffer, bool decodingOrder);

  // Kind 1: the held reference is output now (it stays the latest
  // reference). Kind 2: the end of a sequence; the held reference is output
  // unless in decoding order (where it already was) and none is held after.
  int32_t Flush(int32_t kind, bool decodingOrder);

 private:
  int32_t mNextReference = 0;
  int32_t mLatestReference = 1;
  bool mNoHeldReference = true;
};

// A picture that stops before the furthest macroblock a complete picture
// reached is short and loses its integrity. When two pictures in a row stop
// at the same place, the stream (or a cut) has made that the picture's
// length, and it counts as complete again.
class MDCompleteness {
 public:
  // furthest: the furthest macroblock address the picture reached.
  bool Judge(int32_t furthest);
  int32_t FurthestComplete() const { return mFurthestComplete; }

 private:
  int32_t mFurthestComplete = 0;
  int32_t mPendingShort = 0;  // 0: none
};

// Rows and columns of padding below and to the right of the decoded
// picture. With the horizontal option the allocation width becomes a
// multiple of 32; without the vertical option 16 rows are added, with it
// between 16 and 47 so that height + padding is 4 short of a multiple of
// 32.
int32_t MDHorizontalPadding(int32_t width, bool option);
int32_t MDVerticalPadding(int32_t height, bool option);

// The integrity (three bits) a picture of this coding type and structure
// can have from its references, asked before the picture is added to its
// buffer; depth: one more than the deepest reference it uses (0 for I and
// for types that are not decoded). A P field whose first field (of the
// other parity) already sits in the next-reference buffer predicts from
// that field and from the latest reference's field of its own parity.
uint32_t MDReferenceIntegrity(int32_t codingType, int32_t structure, const CFrameTraits& nextReference,
                              const CFrameTraits& latestReference, uint16_t* depth);
