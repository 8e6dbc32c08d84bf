#pragma once
// What a decoder switched to hardware decoding shares between its hardware
// managers: the device, the tag hub with its slice-array store, the
// dependency store of the scheduler, the pixel retriever and the settings
// that steer the managers. The back-end's subclass makes its managers and
// says what its decoded frames are.
//
//   // a back-end's subclass, as its creator makes it:
//   pars = new CBackEndParameters(device, true, none, dependencies, mode, minimumIssue, 5000000, none, nullptr, 3);
//   pars->SetPixelRetriever(emitter);      // before any manager starts
//   pars->MakeManager(&manager, stats, parSets);
#include <cstdint>

#include "base/objects/result.h"
#include "base/tasks/task.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_device.h"
#include "h264/socket/hardware_decoding_path.h"
#include "h264/syntax/nal_block.h"
#include "libhwcodec/h2_hardware_ref_tag.h"
#include "libhwcodec/h2_hardware_running_stats.h"
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"

class H2HardwareManager;

class H2HardwareManagerParameters : public H2HardwareDecodingPath {
 public:
  // device is required (E_POINTER thrown otherwise). An empty tagHub or
  // dependencies makes a new one of its own; pixelRetriever may be empty
  // until the socket stores its emitter; name may be null. mode (0 to 3):
  // how decoded frame buffers are completed and handed on.
  // dependencyBypassTime: ns after which a job may be issued before its
  // references completed, once all of them were issued that long ago.
  H2HardwareManagerParameters(const CAbstractFrameDevicePtr& device, bool reuseManagerAfterFlush,
                              const H2HardwarePixelRetrieverPtr& pixelRetriever,
                              const CDependencyStorePtr& dependencies, int32_t mode, bool minimumIssueRequirement,
                              int64_t dependencyBypassTime, const H2HardwareRefTagHubPtr& tagHub, const char* name,
                              int32_t value);
  ~H2HardwareManagerParameters() override;
  H2HardwareManagerParameters(const H2HardwareManagerParameters&) = delete;
  H2HardwareManagerParameters& operator=(const H2HardwareManagerParameters&) = delete;

  // A new manager of the back-end over these parameters and the blitter's
  // running statistics (parSets: the blitter's parameter-set store).
  virtual UlqResult MakeManager(CCountedPtr<H2HardwareManager>* out, const H2HardwareRunningStatsPtr& stats,
                                const CNALParSetsPtr& parSets) = 0;
  bool IsHardwareParameters() override { return true; }
  // A memory-buffer frame of traits on the CPU adapter, readable, subtype
  // Default; the back-ends answer their surfaces' frame description.
  CAbstractFrameSpec GetDecodedFrameSpec(const CImageTraits& traits) override;

  CAbstractFrameDevicePtr GetDevice() override { return mDevice; }
  void SetPixelRetriever(const H2HardwarePixelRetrieverPtr& retriever) override { mPixelRetriever = retriever; }
  // A new H2HardwareBlitter over these parameters; null when it cannot be
  // made.
  D2IduroriBasePtr MakeBlitter() override;

  const CAbstractFrameDevicePtr& GetFrameDevice() const { return mDevice; }
  // The device's logger: everything of hardware decoding logs through it.
  const CRelayLoggerPtr& GetLogger() const { return mDevice->GetLogger(); }
  int64_t GetDependencyBypassTime() const { return mDependencyBypassTime; }
  const H2HardwareRefTagHubPtr& GetTagHub() const { return mTagHub; }
  const CDependencyStorePtr& GetDependencyStore() const { return mDependencies; }
  const H2HardwarePixelRetrieverPtr& GetPixelRetriever() const { return mPixelRetriever; }
  const char* GetName() const { return mName.GetText(); }
  int32_t GetMode() const { return mMode; }
  int32_t GetValue() const { return mValue; }
  bool ReusesManagerAfterFlush() const { return mReuseManagerAfterFlush; }
  bool HasMinimumIssueRequirement() const { return mMinimumIssueRequirement; }

 private:
  // Released in the reverse order: name, retriever, dependency store, hub,
  // device.
  CAbstractFrameDevicePtr mDevice;
  int64_t mDependencyBypassTime;
  H2HardwareRefTagHubPtr mTagHub;
  CDependencyStorePtr mDependencies;
  H2HardwarePixelRetrieverPtr mPixelRetriever;
  CStringBuilder mName;
  int32_t mMode;
  // Set by the creators; nothing here reads it.
  int32_t mValue;
  bool mReuseManagerAfterFlush;
  bool mMinimumIssueRequirement;
};
using H2HardwareManagerParametersPtr = CCountedPtr<H2HardwareManagerParameters>;

// The retriever that copies surfaces of device into memory: the Intel one on
// an Intel adapter, else the plain one; both log through the device.
H2HardwarePixelRetrieverPtr MakeAdapterPixelRetriever(const CAbstractFrameDevicePtr& device);
