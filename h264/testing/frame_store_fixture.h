#pragma once
// A frame store driven by synthetic slice headers, as the processor drives
// it: per picture MakeRefLists, CreatePicture, the planes allocated and the
// fields completed (the blitter's part), then Store.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "h264/dpb/frame_store.h"
#include "media/bitstream_tag.h"
#include "h264/syntax/sei_payloads.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_frame_store_host.h"

// One coded picture of a synthetic stream.
struct H2TestPicture {
  int32_t type = H2FrameStore::kSliceP;
  int32_t frameNum = 0;
  int32_t poc = 0;
  int32_t structure = kH2Frame;
  bool reference = true;
  bool idr = false;
  int32_t bottomDelta = 0;  // BottomFieldOrderCnt - TopFieldOrderCnt of a frame
  // Memory management operations {op, value1, value2}, in order; any entry
  // turns adaptive marking on.
  std::vector<std::vector<int32_t>> mmco;
  // List modification commands of list 0 {idc, value}.
  std::vector<std::vector<int32_t>> mods0;
  bool longTermReference = false;   // IDR long_term_reference_flag
  bool noOutputOfPriorPics = false;  // IDR no_output_of_prior_pics_flag
  int32_t active0 = 32;
  int32_t active1 = 32;
};

// A frame (or, with a structure, a field) of the given slice type, frame_num
// and POC; an IDR frame; a picture with memory management operations.
inline H2TestPicture TestFrame(int32_t type, int32_t frameNum, int32_t poc, bool reference = true) {
  H2TestPicture p;
  p.type = type;
  p.frameNum = frameNum;
  p.poc = poc;
  p.reference = reference;
  return p;
}
inline H2TestPicture TestField(int32_t type, int32_t frameNum, int32_t poc, int32_t structure,
                               bool reference = true) {
  H2TestPicture p = TestFrame(type, frameNum, poc, reference);
  p.structure = structure;
  return p;
}
inline H2TestPicture TestIdr(int32_t poc = 0) {
  H2TestPicture p = TestFrame(H2FrameStore::kSliceI, 0, poc);
  p.idr = true;
  return p;
}
inline H2TestPicture WithOps(H2TestPicture p, std::vector<std::vector<int32_t>> mmco) {
  p.mmco = std::move(mmco);
  return p;
}

class CFrameStoreFixture {
 public:
  explicit CFrameStoreFixture(int32_t dpbSize = 16, int32_t maxNumRefFrames = 16,
                              int32_t maxFrameNum = 16, bool pipelined = false)
      : sps(new H2SequenceParSet()) {
    sps->widthMbs = 2;
    sps->frameHeightMbs = 2;
    sps->maxFrameNum = maxFrameNum;
    sps->max_num_ref_frames = maxNumRefFrames;
    host.pipelined = pipelined;
    store = new H2FrameStore(&host, CRelayLoggerPtr(logger.Get()), pipelined, 0, 0, dpbSize);
  }
  ~CFrameStoreFixture() {
    XDSkipOutput discard = mdSkipAll;
    store->BumpFrames(H2FrameStore::kOutputFlush, &discard);
    store->EmitQueued(H2FrameStore::kOutputFlush, &discard);
  }

  CCountedPtr<H2Slice> Slice(const H2TestPicture& p) {
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = p.type;
    slice->frame_num = p.frameNum;
    slice->field_pic_flag = p.structure != kH2Frame;
    slice->bottom_field_flag = p.structure == kH2BottomField;
    slice->nal_ref_idc = p.reference ? 1 : 0;
    slice->nal_unit_type = p.idr ? 5 : 1;
    slice->idr_pic_id = p.idr ? 0 : -1;
    slice->topFieldOrderCnt = p.poc;
    slice->bottomFieldOrderCnt = p.structure == kH2Frame ? p.poc + p.bottomDelta : p.poc;
    slice->numRefIdxActive[0] = p.active0;
    slice->numRefIdxActive[1] = p.active1;
    slice->marking.long_term_reference_flag = p.longTermReference;
    slice->marking.no_output_of_prior_pics_flag = p.noOutputOfPriorPics;
    slice->marking.adaptive_ref_pic_marking_mode_flag = !p.mmco.empty();
    for (const std::vector<int32_t>& op : p.mmco) {
      const int32_t k = slice->marking.count++;
      slice->marking.operation[k] = uint8_t(op[0]);
      slice->marking.value1[k] = op.size() > 1 ? op[1] : 0;
      slice->marking.value2[k] = op.size() > 2 ? op[2] : 0;
    }
    for (const std::vector<int32_t>& mod : p.mods0) {
      const int32_t k = slice->listMods[0].count++;
      slice->listMods[0].idc[k] = uint8_t(mod[0]);
      slice->listMods[0].value[k] = mod[1];
    }
    slice->sps = sps;
    return slice;
  }

  // The reference lists and the picture, decoded (planes allocated, fields
  // finished). listsOk receives MakeRefLists' answer.
  H2PicturePtr Create(const CCountedPtr<H2Slice>& slice, bool* listsOk = nullptr,
                      bool skipAvailabilityCheck = false) {
    const bool ok = store->MakeRefLists(*slice, lists);
    if (listsOk != nullptr) *listsOk = ok;
    if (!ok) lists.Clear();
    H2PicturePtr picture = store->CreatePicture(*slice, tag, MDUserDataPtr(),
                                                picTiming, lists, 0, 0, skipAvailabilityCheck);
    if (!picture) return picture;
    H2FrameBuffer& buffer = *picture->frameBuffer;
    buffer.planar->AllocPlanarBuffer();
    const int32_t mask = picture->structure == kH2Frame ? kH2BothFieldsMask : picture->structure;
    buffer.CompleteFields(mask, kH2StageReconstructed, false);
    buffer.CompleteFields(mask, kH2StageFinished, false);
    return picture;
  }

  // One picture through the store; Store's answer.
  bool Decode(const H2TestPicture& p, int32_t outputMode = H2FrameStore::kOutputNormal) {
    const CCountedPtr<H2Slice> slice = Slice(p);
    last = Create(slice);
    if (!last) return false;
    XDSkipOutput mode = skip;
    return store->Store(last, *slice, outputMode, &mode, false);
  }
  void DecodeAll(const std::vector<H2TestPicture>& pictures) {
    for (const H2TestPicture& p : pictures) Decode(p);
  }

  void Flush(XDSkipOutput mode = mdSkipNone) {
    skip = mode;
    store->BumpFrames(H2FrameStore::kOutputFlush, &skip);
    store->EmitQueued(H2FrameStore::kOutputFlush, &skip);
  }

  const std::vector<int32_t>& Emitted() const { return host.emitter->emittedIds; }

  // The record holding the picture of that POC (first picture added), null
  // when none.
  H2Frame* FrameWithPoc(int32_t poc) const {
    for (int32_t i = 0; i < store->GetFrameCount(); ++i) {
      H2Frame* frame = store->GetFrame(i).Get();
      const H2Picture* first = frame->framePicture ? frame->framePicture.Get()
                               : frame->top        ? frame->top.Get()
                                                   : frame->bottom.Get();
      if (first != nullptr && (first->poc == poc || frame->poc == poc)) return frame;
    }
    return nullptr;
  }

  // A list as text: frames by POC ("4 2 0"), fields by POC and parity
  // ("5b 8t").
  std::string ListText(int32_t list) const {
    std::string text;
    for (int32_t i = 0; i < lists.counts[list]; ++i) {
      const H2Picture& p = *lists.entries[list][i];
      if (!text.empty()) text += ' ';
      text += std::to_string(p.poc);
      if (p.structure == kH2TopField) text += 't';
      if (p.structure == kH2BottomField) text += 'b';
    }
    return text;
  }

  CFakeFrameStoreHost host;
  CCountedPtr<CDumpChannelLogger> logger{new CDumpChannelLogger()};
  CCountedPtr<H2SequenceParSet> sps;
  H2FrameStorePtr store;
  H2RefPicLists lists;
  H2PicTiming picTiming;
  XDSkipOutput skip = mdSkipNone;
  H2PicturePtr last;
  // The input tag of the pictures created next.
  CCountedPtr<CBitstreamTag> tag;
};
