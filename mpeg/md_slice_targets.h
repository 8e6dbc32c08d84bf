#pragma once
// The decoding half of a picture's slice targets: the reference fields the
// prediction reads and the destination planes with their pitches, taken
// from the store's picture buffers. The output half (on-the-fly planes,
// rows and offsets) is filled by the store from the destination's output.
#include <cstdint>

#include "mpeg/kernels/md_slice_records.h"

class MDPictureBuffer;

// Where each reference field comes from. A frame picture reads both fields
// of one buffer; the second field of a P frame reads its first field from
// its own buffer and the other from the latest reference. Null: none.
struct MDReferenceFields {
  const MDPictureBuffer* forwardTop = nullptr;
  const MDPictureBuffer* forwardBottom = nullptr;
  const MDPictureBuffer* backwardTop = nullptr;
  const MDPictureBuffer* backwardBottom = nullptr;
};

// Clears the targets, sets the on-the-fly format into the target word and
// fills the reference and destination fields. Without a destination the
// destination planes stay null and PreparePicture refuses the picture.
void MDBuildDecodeTargets(MDSliceTargets* targets, int32_t otfFormat, const MDReferenceFields& references,
                          MDPictureBuffer* destination);
