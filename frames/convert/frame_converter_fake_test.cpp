#include "frames/convert/frame_converter_fake_test.h"

#include "frames/abstract_frame_device_set.h"

namespace converter_fake {

FrameMaker gNewFrames;

namespace {

class CFakeDeviceSet : public CAbstractFrameDeviceSet {
 public:
  CFakeDeviceSet() : CAbstractFrameDeviceSet(nullptr, false, nullptr) {}
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override {
    return gNewFrames ? gNewFrames(spec) : nullptr;
  }
  // Every spec goes to the test's device: the stores of temporary frames
  // are made on it.
  CAbstractFrameDevicePtr FindDeviceForSpecLocked(const CAbstractFrameSpec&) override { return GetDevice(0); }
};

}  // namespace

CAbstractFrameConverterPtr MakeConverter(const CAbstractFrameDevicePtr& device) {
  CCountedPtr<CAbstractFrameDeviceSet> set(new CFakeDeviceSet);
  if (device) set->AddDevice(device);
  return CAbstractFrameConverterPtr(new CAbstractFrameConverter(set, nullptr));
}

}  // namespace converter_fake
