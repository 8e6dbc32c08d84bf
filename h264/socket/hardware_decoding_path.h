#pragma once
// Where the H.264 decoder meets a hardware decoding manager (Direct3D 11 or
// DXVA2). The decoder socket asks the installed maker for manager parameters
// once it has a device of the right type; the parameters make hardware
// blitters, tell the socket what their output looks like and hand decoded
// surfaces to the emitter; a hardware blitter reports how its recent pictures
// went, which the emitter watches to fall back to software.
//
// While no maker is installed (a build without a hardware manager) every
// request answers no parameters, and every stream decodes in software.
//
//   SetHardwareParametersMaker(&MakeManagerParameters);   // at start-up
//   H2HardwareDecodingPathPtr pars = MakeHardwareManagerParameters(hub, api, device);
#include <cstdint>

#include "base/objects/counted_object.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_spec.h"
#include "frames/abstract_hub.h"
#include "h264/blitter/blitter_base.h"
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"
#include "media/image_traits.h"

// What the decoder socket uses of a hardware decoding manager's parameters
// (which live with the managers, above the decoder): their device, the
// description of the frames their decoder writes, the retriever decoded
// surfaces go to, and the blitters made over them.
class H2HardwareDecodingPath : public virtual CCountedObject {
 public:
  // The device decoding runs on.
  virtual CAbstractFrameDevicePtr GetDevice() = 0;
  // True for hardware parameters; the parameter-set tracker in front of the
  // hardware blitter keeps start codes in front of NAL units then.
  virtual bool IsHardwareParameters() = 0;
  // The frame spec of the frames the decoder writes, for traits.
  virtual CAbstractFrameSpec GetDecodedFrameSpec(const CImageTraits& traits) = 0;
  // Where decoded surfaces go (a counted assignment); empty unties the
  // emitter, which refers back to these parameters.
  virtual void SetPixelRetriever(const H2HardwarePixelRetrieverPtr& retriever) = 0;
  // A new hardware blitter over these parameters; null when none can be made.
  virtual D2IduroriBasePtr MakeBlitter() = 0;
  // The retriever that copies this device's surfaces into memory (chosen by
  // the device's adapter); null: every surface is kept with its buffer and
  // converted at emission.
  virtual H2HardwarePixelRetrieverPtr MakePixelRetriever() { return H2HardwarePixelRetrieverPtr(); }

 protected:
  ~H2HardwareDecodingPath() override = default;
};
using H2HardwareDecodingPathPtr = CCountedPtr<H2HardwareDecodingPath>;

// What a hardware blitter reports of its manager, beside its blitter part.
class H2HardwareManagerReport {
 public:
  // Whether the manager failed to start.
  virtual bool FailedToInitialize() = 0;
  // The share of the last at most 32 pictures whose outcome code is at most
  // limit, with the number of pictures counted in *count (1.0 and 0 when none
  // was counted; 0 and 1000 after a failed start).
  virtual double GetSuccessRatio(int32_t limit, int32_t* count) = 0;

 protected:
  ~H2HardwareManagerReport() = default;
};

// Makes the parameters of api (kHardwareDecodingD3D11 with a Direct3D 11
// device, kHardwareDecodingDXVA with a Direct3D 9 device); null when it
// cannot. May throw an integer result.
using H2HardwareParametersMaker = H2HardwareDecodingPathPtr (*)(const UAbstractHubPtr& hub, int32_t api,
                                                                     const CAbstractFrameDevicePtr& device);
// Installs the maker (null: none); answers the one it replaces.
H2HardwareParametersMaker SetHardwareParametersMaker(H2HardwareParametersMaker maker);
// The installed maker's answer; null without one.
H2HardwareDecodingPathPtr MakeHardwareManagerParameters(const UAbstractHubPtr& hub, int32_t api,
                                                             const CAbstractFrameDevicePtr& device);
