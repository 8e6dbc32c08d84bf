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
//   H2HardwareManagerParametersPtr pars = MakeHardwareManagerParameters(hub, api, device);
#include <cstdint>

#include "base/objects/counted_object.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_spec.h"
#include "frames/abstract_hub.h"
#include "h264/blitter/blitter_base.h"
#include "media/image_traits.h"

class H2VideoDecoderEmitter;
class XDOTFBuffer;

// Copies a decoded hardware surface into the memory of an on-the-fly buffer
// (the buffer's frame); 0 when the pixels are there.
class H2HardwarePixelRetriever : public virtual CCountedObject {
 public:
  virtual int32_t RetrieveAndConvert(const CAbstractFramePtr& hardwareFrame, const CCountedPtr<XDOTFBuffer>& buffer) = 0;

 protected:
  ~H2HardwarePixelRetriever() override = default;
};
using H2HardwarePixelRetrieverPtr = CCountedPtr<H2HardwarePixelRetriever>;

// Where the hardware manager hands every decoded surface: a retriever that
// may copy it at once through an inner retriever or keep it with the buffer.
class H2HardwareRemotePixelRetriever : public H2HardwarePixelRetriever {
 public:
  // The manager drops the surfaces it handed out and not yet got back.
  virtual void ClearAllOutstandingRemoteFramePointers() = 0;
  virtual const H2HardwarePixelRetrieverPtr& GetInnerRetriever() const = 0;

 protected:
  ~H2HardwareRemotePixelRetriever() override = default;
};

class H2HardwareManagerParameters : public virtual CCountedObject {
 public:
  // The device decoding runs on.
  virtual CAbstractFrameDevicePtr GetDevice() = 0;
  // Whether the hardware path wants start codes in front of NAL units.
  virtual bool WantsStartCodes() = 0;
  // The frame spec of hardware output for traits.
  virtual CAbstractFrameSpec GetOutputSpec(const CImageTraits& traits) = 0;
  // Where decoded surfaces go; null unties the emitter, which refers back to
  // these parameters.
  virtual void SetPixelRetriever(const CCountedPtr<H2VideoDecoderEmitter>& retriever) = 0;
  // A new hardware blitter over these parameters; null when none can be made.
  virtual D2IduroriBasePtr MakeBlitter() = 0;
  // The retriever that copies this manager's surfaces into memory (chosen by
  // the device's adapter); null: every surface is kept with its buffer and
  // converted at emission.
  virtual H2HardwarePixelRetrieverPtr MakePixelRetriever() { return H2HardwarePixelRetrieverPtr(); }

 protected:
  ~H2HardwareManagerParameters() override = default;
};
using H2HardwareManagerParametersPtr = CCountedPtr<H2HardwareManagerParameters>;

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
using H2HardwareParametersMaker = H2HardwareManagerParametersPtr (*)(const UAbstractHubPtr& hub, int32_t api,
                                                                     const CAbstractFrameDevicePtr& device);
// Installs the maker (null: none); answers the one it replaces.
H2HardwareParametersMaker SetHardwareParametersMaker(H2HardwareParametersMaker maker);
// The installed maker's answer; null without one.
H2HardwareManagerParametersPtr MakeHardwareManagerParameters(const UAbstractHubPtr& hub, int32_t api,
                                                             const CAbstractFrameDevicePtr& device);
