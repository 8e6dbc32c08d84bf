#pragma once
// A frame whose pixels live in an AMF surface on a CAMFContext. AMF frames
// are never mapped for the CPU. The frame owns one reference to its surface;
// a pooled frame keeps it, so a frame taken again from its store brings the
// surface it was made with.
#include <cstdint>

#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/amf/amf_context.h"
#include "frames/amf/amf_interface.h"

class CAMFFrame;
using CAMFFramePtr = CCountedPtr<CAMFFrame>;

class CAMFFrame : public CAbstractFrame {
 public:
  // A new surface on context for spec (throws what MakeSurface reports).
  CAMFFrame(CAMFContext* context, const CAbstractFrameSpec& spec);
  CAMFFrame(const CAMFContextPtr& context, const CAbstractFrameSpec& spec);
  // A frame of store: its spec, on its device (an AMF context).
  explicit CAMFFrame(const CCountedPtr<CAbstractFrameStore>& store);
  // Wraps a surface the caller holds, taking over its reference.
  CAMFFrame(const CAMFContextPtr& context, const CAbstractFrameSpec& spec, amf::AMFSurface* surface);
  // The same over the memory of aliased (the interop back-end's alias nodes).
  CAMFFrame(const CAMFContextPtr& context, const CAbstractFrameSpec& spec, amf::AMFSurface* surface,
            const CFrameAliasLock& aliased);
  ~CAMFFrame() override;

  // "[CAMFFrame:0x... " + PrintFields + " Surface:0x...]".
  void Print(CStringBuilder& text) const override;
  // 0x8BF5000C: AMF frames are never mapped.
  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) override;
  UlqResult DoUnmap(int32_t direction) override;

  // A new surface for spec on context, holding one reference: DX9 memory for
  // the AMFD3D9Aliased subtype, DX11 for AMFD3D11Aliased, the context's own
  // otherwise, sized by the first plane's allocation. Throws the AMF failure
  // after logging it (null where throwing is disabled).
  static amf::AMFSurface* MakeSurface(CAMFContext* context, const CAbstractFrameSpec& spec);
  // A new frame over a copy of the surface in memoryType (0: the surface's
  // own); out stays empty on failure.
  UlqResult Duplicate(CAMFFramePtr& out, int32_t memoryType) const;
  // A new frame of kind AMF / AMFD3D9Aliased or AMFD3D11Aliased over an AMF
  // surface of context that wraps the Direct3D 9 surface or Direct3D 11
  // texture of the locked frame, which stays aliased while the new frame
  // lives. out is released first and set only on success: E_POINTER without
  // context or frame, E_FAIL for a frame of another API or without its
  // surface, E_INVALIDARG for a picture format AMF has no surface format
  // for, else the AMF or construction failure (each logged at level 5).
  // Built by the interop back-end, which knows the Direct3D frames.
  static UlqResult MakeInteropAliasedFrame(CAMFFramePtr& out, const CAMFContextPtr& context,
                                           const CFrameAliasLock& source);

  amf::AMFSurface* GetSurface() const { return mSurface; }

 private:
  amf::AMFSurface* mSurface = nullptr;
};
