#pragma once
// A bitstream tag kind that marks a sample with a heavy payload. It adds
// nothing to the tag base; nothing in the service makes one yet.
#include "media/bitstream_tag.h"

class CHeavyPayloadTag : public CBitstreamTag {
 public:
  CHeavyPayloadTag() = default;
  ~CHeavyPayloadTag() override = default;
};

using CHeavyPayloadTagPtr = CCountedPtr<CHeavyPayloadTag>;
