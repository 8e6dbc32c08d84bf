#pragma once
// The reframer: turns every decoded frame into a frame of one of the wanted
// output shapes (ZPReframerSpecs), rotated as the phone's frame tags say and
// fitted or filled into the target with the live options' zoom.
//
//   CCountedPtr<ZPReframerPushSocket> reframer(
//       new ZPReframerPushSocket(target, cache, liveOptions, specs, kRotationUnchanged, false));
//   reframer->Write(frames, n, kSeqPosition, &tags, deadline, agent);
//
// Each write is prepared under the socket's lock (tags, target choice,
// transform, store) and converted and forwarded outside it, one frame per
// sub-request. A picture that would be copied unchanged into a frame of the
// target's very shape goes on as itself, described as the target, when
// nothing can write into its memory while it is held (a frame of a store
// without a maximum, or a writable view over the whole of one). Lock
// order: the socket's lock, then the specs' lock. Several sockets may share
// one set of specs and live options.
#include <cstdint>
#include <span>

#include "base/threads/mx_threads.h"
#include "frames/convert/managed_frame_conversion.h"
#include "frames/video_inset_frame_store_cache.h"
#include "media/image_conversion_pars.h"
#include "streaming/receive/reframer_specs.h"
#include "video/video_sockets.h"

class ZPReframerPushSocket : public CVideoPushSocket {
 public:
  // A null cache throws E_POINTER; a null target, live options or specs
  // throws E_POINTER too (they are read at every frame).
  ZPReframerPushSocket(const CVideoPushSocketPtr& target, const CVideoInsetFrameStoreCachePtr& cache,
                       const ZPReframerLiveOptionsPtr& liveOptions, const ZPReframerSpecsPtr& specs,
                       int32_t rotationMode, bool inversion);
  // With specs of its own (reframerSpec, reframeArray, forceFit).
  ZPReframerPushSocket(const CVideoPushSocketPtr& target, const CVideoInsetFrameStoreCachePtr& cache,
                       const ZPReframerLiveOptionsPtr& liveOptions, const CAbstractFrameSpec& reframerSpec,
                       std::span<const CAbstractFrameSpec> reframeArray, int32_t rotationMode, bool forceFit,
                       bool inversion);
  // With specs and live options of its own (no rotation override).
  ZPReframerPushSocket(const CVideoPushSocketPtr& target, const CVideoInsetFrameStoreCachePtr& cache,
                       const CAbstractFrameSpec& reframerSpec, std::span<const CAbstractFrameSpec> reframeArray,
                       int32_t rotationMode, double zoom, bool forceFit, const double colourAdjustment[3],
                       bool inversion);
  ~ZPReframerPushSocket() override;
  ZPReframerPushSocket(const ZPReframerPushSocket&) = delete;
  ZPReframerPushSocket& operator=(const ZPReframerPushSocket&) = delete;

  // For a memory target: frames of the source's own size in the chosen
  // target's kind and format (the reframer scales and rotates itself);
  // otherwise, or without a source, the default destination.
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;

  // Sets the rotation mode from outside; a later frame tag replaces it.
  void SetRotationMode(int32_t rotation);
  CAbstractFrameSpec GetReframerSpec() const { return mSpecs->GetReframerSpec(); }
  CAbstractFrameSpec ChooseSpecForRect(const CImageRect& source) const { return mSpecs->ChooseSpecForRect(source); }
  // The live options' override when it is 0-7, else the rotation mode.
  int32_t GetEffectiveRotation() const;
  bool GetInversion() const;
  // The position the next sequential frame gets.
  int64_t GetSavedPosition() const;

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  // Whether the picture's axes are swapped: a transposing rotation differs
  // from the portrait/landscape inversion.
  bool IsTransposedLocked() const;

  mutable MxCriticalSection mLock;  // guards the fields below while a frame is prepared
  CVideoInsetFrameStoreCachePtr mCache;
  CManagedFrameConversion mConversion;
  CVideoPushSocketPtr mTarget;
  int64_t mPosition = 0;
  ZPReframerLiveOptionsPtr mLiveOptions;
  ZPReframerSpecsPtr mSpecs;
  int32_t mRotationMode = kRotationUnchanged;
  bool mInversion = false;
};
using ZPReframerPushSocketPtr = CCountedPtr<ZPReframerPushSocket>;

// The fit of one frame into its target, as the reframer computes it: the
// live zoom, except that a 1918-wide picture fitted (zoom 0) into a
// 1920-wide target zooms out by a hair so that it is scaled evenly instead
// of padded by one pixel each side.
double ZPReframerZoomFor(double liveZoom, const CImageTraits& oriented, const CImageTraits& target);
// Places the oriented picture into target (destination rectangle snapped to
// whole pixels and even sizes, overscan that crops the source, mode Add-to);
// with transposed, the overscan is given in the axes of the frame as it
// arrived. Returns the zoom used.
double ZPReframerFit(CImageConversionPars* transform, const CImageTraits& oriented, const CImageTraits& target,
                     double liveZoom, bool transposed);
// "ResampleLow" above 640 in either dimension, else "ResampleHigh".
int32_t ZPReframerScalingFor(const CImageTraits& oriented);
