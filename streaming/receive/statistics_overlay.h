#pragma once
// ZPStatisticsOverlay: a video push socket that puts the panel of a
// ZPStatisticsView into the frames passing through it and forwards them to
// its target. It never draws into a frame it receives: it draws into a
// duplicate taken from the frame's own store and forwards that. With the
// panel switched off, or when a step fails, the frame passes on unchanged
// (the very same frame object).
//
//   ZPStatisticsOverlayPtr overlay(new ZPStatisticsOverlay(hub, next, receiver, settings, true, callbacks));
//   pump -> overlay -> next
//
// CPU memory frames get the panel through a view of the duplicate's panel
// rectangle (the memory nodes copy whole pictures only); a frame too small
// to hold the panel passes on unchanged.
//
// Whether the panel is drawn is asked of the pipeline-mode source for every
// frame; it answers -1 (no preference: the switch given at construction
// decides), 0 (off) or more (on; 2 and above also show mode - 2 in the
// stream line).
//
// Threads: DoWrite runs on the writer's thread, one request at a time; no lock.
#include <cstdint>

#include "frames/abstract_hub.h"
#include "frames/convert/managed_frame_conversion.h"
#include "streaming/receive/statistics_view.h"
#include "video/video_sockets.h"

// Who decides, frame by frame, whether the panel is drawn (the receiver's
// callbacks).
class ZPPipelineModeSource : public virtual CCountedObject {
 public:
  // -1: no preference.
  virtual int32_t GetPipelineMode() = 0;
};
using ZPPipelineModeSourcePtr = CCountedPtr<ZPPipelineModeSource>;

class ZPStatisticsOverlay : public CVideoForwardPushSocket {
 public:
  // The panel's distance from the frame's visible left and bottom edges.
  static constexpr int32_t kPanelMargin = 32;

  // target must be set (else E_POINTER is thrown); source as for the view;
  // modes may be null.
  ZPStatisticsOverlay(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& target, const CCountedObjectPtr& source,
                      const ZPStatisticsSettings& settings, bool enabled, const ZPPipelineModeSourcePtr& modes);
  ~ZPStatisticsOverlay() override;

  const ZPStatisticsViewPtr& GetView() const { return mView; }
  int64_t GetPosition() const { return mOverlayPosition; }
  bool IsPlaced() const { return mPlaced; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;

 private:
  // The frame to forward for frame (frame itself when the panel is not put in).
  CAbstractFramePtr Overlay(const CAbstractFramePtr& frame, int32_t shownMode);

  CManagedFrameConversion mCopyConversion;
  CManagedFrameConversion mOverlayConversion;
  ZPStatisticsViewPtr mView;
  ZPPipelineModeSourcePtr mModes;
  int64_t mOverlayPosition = 0;
  bool mEnabled;
  bool mPlaced = false;
};
using ZPStatisticsOverlayPtr = CCountedPtr<ZPStatisticsOverlay>;
