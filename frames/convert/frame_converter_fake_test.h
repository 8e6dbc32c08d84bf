#pragma once
// The converter's frame services as the node tests see them. The converter
// itself is not part of this library yet; until it is, the tests define its
// two frame services here and decide what they hand out. Remove this file
// (and frame_converter_fake_test.cpp) when the converter lands.
#include <functional>

#include "frames/abstract_frame.h"
#include "frames/convert/abstract_frame_converter.h"

namespace converter_fake {

using FrameMaker = std::function<CCountedPtr<CAbstractFrame>(const CAbstractFrameSpec& spec)>;

// What GetTempFrame and MakeFrame answer (null makers: no frame). Tests run
// one at a time; set them in the test body and reset them at its end.
extern FrameMaker gTempFrames;
extern FrameMaker gNewFrames;

}  // namespace converter_fake
