#pragma once
// A converter for the node tests whose new frames the test decides: its
// device set makes them with gNewFrames (null: none), and the converter's
// temporary frames come from stores on the devices the test adds to the set.
#include <functional>

#include "frames/abstract_frame.h"
#include "frames/convert/abstract_frame_converter.h"

namespace converter_fake {

using FrameMaker = std::function<CCountedPtr<CAbstractFrame>(const CAbstractFrameSpec& spec)>;

// What the device set's MakeFrame answers. Tests run one at a time; set it in
// the test body and reset it at its end.
extern FrameMaker gNewFrames;

// A converter over a fresh device set that lists device (when given).
CAbstractFrameConverterPtr MakeConverter(const CAbstractFrameDevicePtr& device = nullptr);

}  // namespace converter_fake
