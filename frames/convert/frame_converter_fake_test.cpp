#include "frames/convert/frame_converter_fake_test.h"

namespace converter_fake {
FrameMaker gTempFrames;
FrameMaker gNewFrames;
}  // namespace converter_fake

void CAbstractFrameConverter::GetTempFrame(CCountedPtr<CAbstractFrame>& out, const CAbstractFrameSpec& spec,
                                           CAbstractFrameDevice*) {
  out = converter_fake::gTempFrames ? converter_fake::gTempFrames(spec) : nullptr;
}

void CAbstractFrameConverter::MakeFrame(CCountedPtr<CAbstractFrame>& out, const CAbstractFrameSpec& spec) {
  out = converter_fake::gNewFrames ? converter_fake::gNewFrames(spec) : nullptr;
}
