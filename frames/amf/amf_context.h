#pragma once
// The AMF back-end's frame device: one AMF context bound to one Direct3D 9
// or 11 device of an AMD adapter. It makes AMF frames and is what the AMF
// sessions run on. The interop back-end's context classes derive from it:
// they create the AMF context, initialise it on their device and hand it
// over. Immutable after construction, so it is used from any thread.
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/amf/amf_interface.h"
#include "frames/amf/amf_library.h"
#include "frames/amf/ati_adapter_id.h"

class CAMFContext : public CAbstractFrameDevice {
 public:
  // Takes over the caller's reference to context, which must already be
  // initialised on spawningDevice; nativeMemoryType is 2 (DX9) or 3 (DX11).
  // Throws 0x8BF60001 when the spawning device's adapter is no AMD adapter
  // (the context then stays the caller's to release).
  CAMFContext(const CAMFLibraryPtr& library, amf::AMFContext* context, const CAbstractFrameDevicePtr& spawningDevice,
              int32_t nativeMemoryType, const CRelayLoggerPtr& logger);
  ~CAMFContext() override;

  CAbstractFrameType GetFrameType() const override;
  CAbstractAdapterIDPtr GetAdapterID() const override;
  const void* GetAPISpecificID() const override;
  // A new CAMFFrame, or null after a level-4 line.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override;
  // "[" + PrintFields + " " + PrintAMFFields + "]".
  void Print(CStringBuilder& text) const override;
  // "NativeMemory:AMF_MEMORY_DX11 SpawningDevice:CAbstractFrameDevicePtr @ 0x...".
  virtual void PrintAMFFields(CStringBuilder& text) const;

  amf::AMFContext* GetAMFContext() const { return mAMFContext; }
  const CAMFLibraryPtr& GetLibrary() const { return mLibrary; }
  const CATIAdapterIDPtr& GetATIAdapterID() const { return mAdapterID; }
  const CAbstractFrameDevicePtr& GetSpawningDevice() const { return mSpawningDevice; }
  int32_t GetNativeMemoryType() const { return mNativeMemoryType; }

 private:
  amf::AMFContext* mAMFContext = nullptr;
  CAMFLibraryPtr mLibrary;
  CATIAdapterIDPtr mAdapterID;
  CAbstractFrameDevicePtr mSpawningDevice;
  int32_t mNativeMemoryType = 0;
};
using CAMFContextPtr = CCountedPtr<CAMFContext>;

// The device as an AMF context, else null.
CAMFContextPtr AsAMFContext(const CAbstractFrameDevicePtr& device);
