#pragma once
// What the decoded picture buffer holds. An H2Picture is one decodable
// picture (a field or a frame) with its numbers, order counts and marking,
// pointing at the frame buffer with its pixels. An H2Frame is one DPB entry:
// the frame buffer plus up to three picture views of it (top field, bottom
// field, frame), so that later pictures can reference either form. A coded
// frame is stored with two field views made from it; a coded field pair with
// a frame view made from the two fields.
//
// Both are pooled: pictures by a TRecycledCountedObjectStore<H2Picture>,
// frame records by an H2FramePool of the frame store.
#include <cstdint>

#include "base/objects/recycled_object.h"
#include "h264/syntax/sei_payloads.h"

class CRelayLogger;
class H2Frame;
class H2FrameBuffer;
class H2FrameStore;
struct H2PlaneBlock;

// Reference marking values.
constexpr int32_t kH2MarkingAbsent = 0;
constexpr int32_t kH2MarkingUnused = 1;
constexpr int32_t kH2MarkingShortTerm = 2;
constexpr int32_t kH2MarkingLongTerm = 3;

// Picture structures.
constexpr int32_t kH2TopField = 1;
constexpr int32_t kH2BottomField = 2;
constexpr int32_t kH2Frame = 3;

// What the reconstruction engine takes of a reference picture.
struct H2RefDescriptor {
  H2PlaneBlock* planes = nullptr;
  int32_t structure = 0;
  int32_t marking = 0;
};

class H2Picture : public CRecycledCountedObject {
 public:
  // Serial numbers of up to this many pictures per reference list.
  static constexpr int32_t kMaxRefIds = 32;

  explicit H2Picture(const CRecycledCountedObjectStorePtr& store = CRecycledCountedObjectStorePtr());
  ~H2Picture() override;

  // A new picture (frame_num as its picNum until the lists are built).
  void Init(int32_t structure, const CCountedPtr<H2FrameBuffer>& frameBuffer, int32_t picNum,
            int32_t frameNum, int32_t topPoc, int32_t bottomPoc, bool reference, int32_t idrCount,
            const H2PicTiming& picTiming);
  // This picture becomes the top or bottom field view of a coded frame.
  void MakeFieldView(const H2Picture& framePicture, bool top);
  // This picture becomes the frame view of a field pair.
  void MakeFrameView(const H2Picture& topField, const H2Picture& bottomField);
  // Carries this picture's LongTermFrameIdx to its frame record and views.
  void PropagateLongTermFrameIdx();
  // The picture dump: one summary line, then the motion side buffer row by
  // row of 4 x 4 blocks.
  void Print(const CCountedPtr<CRelayLogger>& channel) const;
  H2RefDescriptor GetRefDescriptor() const { return H2RefDescriptor{planes, structure, marking}; }

  bool IsField() const { return structure == kH2TopField || structure == kH2BottomField; }
  void ClearRefIds();
  // Appends a serial to list 0 or 1 (ignored when the list is full).
  void AddRefId(int32_t list, int32_t serialNumber);

  bool PrepareToReuse() override;
  bool PrepareToRecycle() override;

  int32_t structure = 0;
  H2Frame* frame = nullptr;
  CCountedPtr<H2FrameBuffer> frameBuffer;
  H2PlaneBlock* planes = nullptr;
  int32_t picNum = 0;
  int32_t longTermPicNum = 0;
  int32_t longTermFrameIdx = 0;
  int32_t frameNum = 0;
  int32_t poc = 0;
  int32_t topPoc = 0;
  int32_t bottomPoc = 0;
  int32_t colPoc = 0;
  int32_t marking = 0;
  uint8_t codedAsFrame = 0;
  H2Picture* topView = nullptr;
  H2Picture* bottomView = nullptr;
  H2Picture* frameView = nullptr;
  int32_t serial = 0;
  int32_t idrCount = 0;
  int32_t refIds0[kMaxRefIds] = {};
  int32_t refIds1[kMaxRefIds] = {};
  int32_t refIdCount0 = 0;
  int32_t refIdCount1 = 0;
  uint32_t sliceTypesSeen = 0;
  H2PicTiming picTiming;
};
using H2PicturePtr = CCountedPtr<H2Picture>;
using H2PicturePool = TRecycledCountedObjectStore<H2Picture>;
using H2PicturePoolPtr = CCountedPtr<H2PicturePool>;

// The next picture serial (process-wide; each construction and each reuse
// takes one).
int32_t NextPictureSerial();

class H2Frame : public CRecycledCountedObject {
 public:
  // pictures: the pool the views are taken from (not counted; the frame
  // store keeps it alive as long as its frame records).
  H2Frame(const CRecycledCountedObjectStorePtr& pool, H2FrameStore* store, H2PicturePool* pictures);
  ~H2Frame() override;

  // Adds a decoded field or frame; false when it does not fit the record.
  bool AddPicture(const H2PicturePtr& picture);
  // Every present picture becomes "not used for reference".
  void Unmark();
  void SetConversionMode(int32_t mode);

  // marking's nibbles: top field high, bottom field low.
  int32_t TopMarking() const { return marking >> 4; }
  int32_t BottomMarking() const { return marking & 15; }
  bool HasBothFields() const { return top && bottom; }

  bool PrepareToReuse() override;
  bool PrepareToRecycle() override;

  H2FrameStore* store;
  H2PicturePool* pictures;
  CCountedPtr<H2FrameBuffer> frameBuffer;
  H2PicturePtr top;
  H2PicturePtr bottom;
  H2PicturePtr framePicture;
  uint8_t marking = 0;
  uint8_t storedMarking = 0;
  int32_t frameNum = 0;
  int32_t frameNumWrap = 0;
  int32_t longTermFrameIdx = 0;
  int32_t poc = 0;
  int32_t outputState = 0;
  int32_t conversionMode = 0;

  // marking from the field pictures' markings.
  void RecomputeMarking();
};
using H2FramePtr = CCountedPtr<H2Frame>;
using H2FramePool = TRecycledCountedObjectStore<H2Frame, H2FrameStore*, H2PicturePool*>;
using H2FramePoolPtr = CCountedPtr<H2FramePool>;
