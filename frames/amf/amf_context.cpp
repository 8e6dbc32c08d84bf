/*
 * Adapts an initialised AMF context to the frame device interface. The constructor settles the
 * adapter first, then stores what the other methods only read. Both frame makers turn a failed
 * SafeNew into a warning and a null pointer, so callers test the pointer and get no result code.
 */
#include "frames/amf/amf_context.h"

#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/amf_printers.h"
#include "frames/amf/amf_results.h"

CAMFContext::CAMFContext(const CAMFLibraryPtr& library, amf::AMFContext* context,
                         const CAbstractFrameDevicePtr& spawningDevice, int32_t nativeMemoryType,
                         const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(logger, kDefaultMarkerCheckInterval), mLibrary(library) {
  // A null spawning device and an adapter of another type both leave mAdapterID null, so the
  // single check below covers the two cases.
  if (spawningDevice != nullptr) {
    mAdapterID = CATIAdapterIDPtr(dynamic_cast<CATIAdapterID*>(spawningDevice->GetAdapterID().Get()));
  }
  if (mAdapterID == nullptr) {
    LogPrintf(GetLogger(), "CAMFContext::CAMFContext", kLogError,
              "Cannot construct an AMF context for a non-ATI adapter.");
    // The throw leaves the constructor unfinished, so the destructor does not run and cannot
    // release the caller's context.
    ThrowIfFailed(MakeAMFResult(kAMFFail));
  }
  // Only an accepted context becomes this device's to release.
  mAMFContext = context;
  mSpawningDevice = spawningDevice;
  mNativeMemoryType = nativeMemoryType;
}

CAMFContext::~CAMFContext() {
  // Released without terminating: frames and sessions that used it are gone.
  if (mAMFContext != nullptr) mAMFContext->Release();
  mAMFContext = nullptr;
  mSpawningDevice.Clear();
  mAdapterID.Clear();
  // The library goes last, after the context that was created through it has been released.
  mLibrary.Clear();
}

CAbstractFrameType CAMFContext::GetFrameType() const { return kFrameTypeAMF; }

// Hands out the adapter object itself, not a copy. Conversion costs compare adapters by pointer,
// so its identity matters.
CAbstractAdapterIDPtr CAMFContext::GetAdapterID() const { return CAbstractAdapterIDPtr(mAdapterID.Get()); }

const void* CAMFContext::GetAPISpecificID() const { return mAMFContext; }

CCountedPtr<CAbstractFrame> CAMFContext::MakeFrame(const CAbstractFrameSpec& spec) {
  CAMFFramePtr frame;
  CAMFContext* self = this;
  const UlqResult code = SafeNew(frame, self, spec);
  if (code != kResultSuccess) {
    // Fixed log tag and text: tests and log readers match them.
    LogPrintf(GetLogger(), "CAMFContext::MakeFrame", kLogWarning,
              "Error %d (%s) evaluating SafeNew(CAMFFramePtr, this, spec) at line 852.", static_cast<int32_t>(code),
              ResultName(code));
    return nullptr;
  }
  return CCountedPtr<CAbstractFrame>(frame.Get());
}

CCountedPtr<CAbstractFrame> CAMFContext::MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) {
  CAMFFramePtr frame;
  const UlqResult code = SafeNew(frame, store);
  if (code != kResultSuccess) {
    LogPrintf(GetLogger(), "CAMFContext::MakeFrameForStore", kLogWarning,
              "Error %d (%s) evaluating SafeNew(CAMFFramePtr, store) at line 857.", static_cast<int32_t>(code),
              ResultName(code));
    return nullptr;
  }
  return CCountedPtr<CAbstractFrame>(frame.Get());
}

void CAMFContext::Print(CStringBuilder& text) const {
  text << "[";
  PrintFields(text);
  text << " ";
  PrintAMFFields(text);
  text << "]";
}

void CAMFContext::PrintAMFFields(CStringBuilder& text) const {
  text << "NativeMemory:";
  AppendAMFName(text, AMFMemoryTypeName, mNativeMemoryType);
  text << " SpawningDevice:" << "CAbstractFrameDevicePtr";
  // This is the address of the counted-pointer member, so two contexts on one spawning device
  // print different values.
  text.AppendFormat(32, " @ %p", static_cast<const void*>(&mSpawningDevice));
}

CAMFContextPtr AsAMFContext(const CAbstractFrameDevicePtr& device) {
  // dynamic_cast turns a null device into null, so callers need to test only the result.
  return CAMFContextPtr(dynamic_cast<CAMFContext*>(device.Get()));
}
