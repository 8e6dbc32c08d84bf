#pragma once
// ZPTarnCallbacks: the product's sink of everything the streaming client
// receives from the phone. Decoded video frames are converted straight into
// the virtual camera driver's output buffer (through a temporary frame for
// the first frame after the driver changed its format or size, and for
// buffers not aligned to 16 bytes) and committed; 16-bit stereo 44,100 Hz
// sound goes to the virtual audio device. It keeps the receiving pipeline's
// reframer target equal to the size the engine asked for and the format the
// camera driver wants, and reports the driver's frame size to the engine.
//
// It also steers the client through its three-level link (none, accepted,
// established): the connection manager admits a phone, gets its formats on
// completion and hears of the disconnection; the camera object streams
// while the link is established.
//
//   CCountedPtr<ZPTarnCallbacks> callbacks(new ZPTarnCallbacks(forwardingLogger, nullptr));
//   callbacks->SetConnectionLink(&manager);
//   CameraObject camera(MakeCameraClientSink(callbacks), &engine, &audio);
//   callbacks->SetVideoProcessor(&camera);
//
// Threads: the video forwarder holds the sink lock for a whole delivery, so
// the camera thread cannot take the device clients back in the middle of
// one. The link transitions run under a lock of their own: the library calls
// them from its receiver group, its delivery sections and its upkeep at
// once. The link level, the driver size and the size report flag are
// atomics that the forwarders and the upkeep read without a lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/camera_object.h"
#include "app/connection_manager.h"
#include "app/video_format.h"
#include "base/text/string_builder.h"
#include "media/color_spec.h"
#include "media/image_format.h"
#include "net/network_address.h"
#include "streaming/client/channel_client_callbacks.h"

class AudioDeviceClient;
class CameraDeviceClient;
class ZPChannelClient;

enum ZPTarnLinkLevel : int32_t {
  llNone = 0,          // no phone admitted
  llAccepted = 1,      // the connection manager admitted an attempt; the library may connect
  llEstabilished = 2,  // formats handed over, camera object streaming
};

// "llNone", "llAccepted", "llEstabilished"; "<Unknown>" otherwise.
const char* ZPTarnLinkLevelName(int32_t level);

// The picture format pair the driver's pixel format stands for: 32-bit RGB
// "BGRA Interleaved", NV12 "YUV 4:2:0 Semi-planar UV", YUY2 "YUYV
// Interleaved", anything else "<AnyFormat>"; plane order always Normal.
CImageFormat CameraPixelFormatToImageFormat(int32_t pixelFormat);
// The picture of a delivery into the driver's buffer: the driver's format
// and size, one plane row per pixel row, planes adjacent.
CImageTraits MakeDeliveryTraits(const CImageFormat& format, int32_t width, int32_t height,
                                const CColorSpec& colorSpec);
// Bytes of a driver buffer: width x height x bits of the pixel format
// (32 for an unknown one) / 8, in 32-bit unsigned arithmetic.
uint32_t DriverBufferBytes(int32_t width, int32_t height, int32_t pixelFormat);

// A stream size the decoder can deliver: both sides 1 to the decoder's
// largest side, and a finite frame rate that fits a whole 32-bit count.
bool IsUsableStreamFormat(int32_t width, int32_t height, double frameRate);
// Inserts entry keeping the list sorted by height (unsigned, ascending),
// after the entries of equal height; an entry of a width and height already
// listed is not added. False only when the list could not grow (unchanged).
bool InsertVideoFormat(std::vector<VideoFormat>& list, const VideoFormat& entry);

class ZPTarnCallbacks : public ZPChannelClientCallbacks, public CameraClientSink {
 public:
  // The library's lines go to forwardingLogger (through the client log when
  // clientLogger is empty, as the base makes it).
  ZPTarnCallbacks(const CCountedPtr<CRelayLogger>& forwardingLogger, const CCountedPtr<CRelayLogger>& clientLogger,
                  bool threadedForwarding = false);

  // ---- Engine and camera thread
  // The engine's chosen format; keepPipeline false (a new driver size) asks
  // the client to rebuild its pipeline with the new target.
  void StartStreaming(const VideoFormat& format, bool keepPipeline);
  void SetVideoProcessor(CameraObject* processor);
  // Three nulls take the device clients back.
  void AttachDeviceClients(CameraDeviceClient* camera, ZPTarnVideoTracker* tracker,
                           AudioDeviceClient* audio) override;

  // ---- Link transitions
  // True when the link is at target afterwards (or already was); false when
  // a step was refused or failed. text replaces the service description.
  bool LinkTransition(int32_t target, const char* text);
  void SetConnectionLink(ConnectionObserver* link);
  ConnectionObserver* GetConnectionLink() const { return mConnectionLink.load(); }
  int32_t GetLinkLevel() const { return mLinkLevel.load(); }

  // ---- Auto callbacks
  void Attach(const CCountedPtr<ZPEndpoint>& endpoint) override;
  void StoreLatencyStats(const std::vector<uint8_t>& block) override;
  void BeginDeliverySection() override;
  void FirstBlockedFrame() override;
  // Notifications from the phone are ignored without a line.
  void DeliverNotification(const CCountedPtr<ZPEndpoint>& endpoint, const CCountedPtr<ZPNotificationTag>& tag) override;
  void EndDeliverySection() override;
  void RefreshConfiguration(const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t videoTrack,
                            int32_t firstAudioTrack, int32_t lastAudioTrack, const CFrameRate& rate) override;
  // Always 30/1.
  void ChooseFrameRate(CFrameRate& chosen, const CFrameRate& requested, const CFrameRate& streamRate,
                       const CCountedPtr<ZPStreamInfoTable>& table) override;
  // Both always answer true: a dropped sample neither stops nor retries.
  bool ForwardVideoSample(const CCountedPtr<CAbstractFrame>& frame, const int64_t* when, const CTimeValue& timestamp,
                          const CTimeValue& duration, const CTimeValue& offset,
                          const CCountedPtr<CBitstreamTag>& tag) override;
  bool ForwardAudioSample(const CCountedPtr<CSoundBuffer>& buffer, const int64_t* when, const CTimeValue& timestamp,
                          const CTimeValue& duration, const CTimeValue& offset,
                          const CCountedPtr<CBitstreamTag>& tag) override;
  void Detach(const CCountedPtr<ZPEndpoint>& endpoint) override;

  // ---- Channel client callbacks
  // The base's flags, plus 0x100 when the driver's format became the
  // pipeline's.
  uint32_t PerformNotifierUpkeepLocked(const CCountedPtr<ZPEndpoint>& endpoint, MxCriticalSection& lock) override;
  bool ShouldStartReceivingLocked(MxCriticalSection& lock) override;
  bool ShouldStopReceivingLocked(MxCriticalSection& lock) override;
  // The one reframer target: the requested size in the pipeline format.
  void UpdateReframerSpecs() override;
  // The client's integer settings from the product's registry values
  // (text settings: none); the base's instructions with flag 1
  // (tarn_client.cpp).
  int32_t GetIntegerSetting(const ZPChannelClientSetting& setting, CStringBuilder* text) override;
  ZPServiceInstructions MakeServiceInstructions(ZPAutoBrowserWrapper* wrapper) override;

  // ---- What tests and the engine read
  VideoFormat GetRequestedFormat() const;
  CImageFormat GetPipelineFormat() const;
  CImageFormat GetDriverFormat() const;
  int32_t GetDriverWidth() const { return mDriverWidth.load(); }
  int32_t GetDriverHeight() const { return mDriverHeight.load(); }
  bool IsSizeReportPending() const { return mSizeReportPending.load(); }
  std::vector<VideoFormat> GetServerFormats() const;
  std::vector<VideoFormat> GetOfferedFormats() const;
  CStringBuilder GetServiceDescription() const;

 protected:
  ~ZPTarnCallbacks() override;

  // What the sink needs of the client that owns it; tests without a client
  // replace them. A counted reference to the client (null: none).
  virtual CCountedPtr<CCountedObject> HoldOwningClient();
  // The address of the client's current peer (the empty address without
  // one).
  virtual CNetworkAddress GetOwningClientPeerAddress();
  virtual void ApplyOwningClientPipelineChanges();
  // The driver's buffer and its commit, through the camera device client.
  virtual uint8_t* GetDriverBuffer(CameraDeviceClient* client, int32_t* width, int32_t* height, int32_t* format);
  virtual void CommitDriverBuffer(CameraDeviceClient* client, uint8_t* buffer, uint32_t size);
  // The streaming state of the camera object.
  virtual void SignalVideoProcessor(CameraObject* processor, bool started);

 private:
  // One delivery under the sink lock: a driver buffer taken, converted
  // into (directly or through a temporary frame) and committed.
  void DeliverVideoFrame(const CCountedPtr<CAbstractFrame>& frame, const UAbstractHubPtr& hub);
  bool LinkTransitionLocked(int32_t target, const char* text);
  static bool IsUsbPeer(const CNetworkAddress& address);
  void WarnMisalignedBuffer();
  // Drops the kept frame over the driver's buffer (takes the sink lock).
  void ForgetDirectTarget();

  // The direct path's frame over the driver's buffer, kept from one delivery
  // to the next (sink lock): a driver that hands out the same buffer in the
  // same shape gets the same frame again instead of a new frame and a device
  // look-up every frame. Any part of the key that differs, a frame someone
  // else still holds, or a delivery that failed makes a new one.
  struct CDirectTargetKey {
    const UAbstractHub* hub = nullptr;
    const CameraDeviceClient* camera = nullptr;
    const uint8_t* buffer = nullptr;
    uint64_t format = 0;
    int32_t width = 0, height = 0;
    CColorSpec colorSpec;
    bool operator==(const CDirectTargetKey&) const = default;
  };
  struct CDirectTarget {
    CDirectTargetKey key;
    UAbstractHubPtr hub;  // keeps the key's hub from being another at its address
    CCountedPtr<CAbstractFrame> frame;
  };

  // What every delivery reads comes first, in three lines of its own: a
  // frame's pixels push the sink out of the cache between two deliveries,
  // and each line the delivery finds again costs a miss. The first holds
  // the sink lock and the pointers checked under it; the second the kept
  // frame and its key; the third the driver's shape.
  alignas(64) std::mutex mLock;  // the sink lock: the video processor and the device pointers
  std::atomic<ConnectionObserver*> mConnectionLink{nullptr};
  // Written under the sink lock, read without it where a plain word does.
  std::atomic<CameraObject*> mVideoProcessor{nullptr};
  std::atomic<CameraDeviceClient*> mCameraClient{nullptr};
  alignas(64) CDirectTarget mDirectTarget;
  static_assert(sizeof(CDirectTarget) <= 64);
  // The driver's format pair packed as plane order << 32 | format id, so the
  // upkeep reads both halves of one write.
  alignas(64) std::atomic<uint64_t> mDriverFormat;
  std::atomic<ZPTarnVideoTracker*> mVideoTracker{nullptr};
  std::atomic<int32_t> mDriverWidth{0};
  std::atomic<int32_t> mDriverHeight{0};
  std::atomic<int32_t> mLinkLevel{llNone};
  std::atomic<bool> mSizeReportPending{false};

  mutable std::recursive_mutex mLinkLock;  // the link transitions and the format lists
  mutable std::mutex mFormatLock;  // requested and pipeline format
  std::vector<VideoFormat> mServerFormats;   // link lock
  std::vector<VideoFormat> mOfferedFormats;  // link lock
  VideoFormat mRequestedFormat{1280, 720, 30, 1};  // format lock
  CStringBuilder mServiceDescription;              // link lock
  std::atomic<AudioDeviceClient*> mAudioClient{nullptr};  // as the video processor
  CImageFormat mPipelineFormat{kFormatBGRA, kNormalPlaneOrder};  // format lock
};
using ZPTarnCallbacksPtr = CCountedPtr<ZPTarnCallbacks>;

// The callbacks as the camera object's sink; the sink holds a reference.
std::shared_ptr<CameraClientSink> MakeCameraClientSink(const ZPTarnCallbacksPtr& callbacks);

// The client's ZPTarnCallbacks: set the connection link and start
// discovery; or stop receiving, stop discovery and clear the link. A client
// with other callbacks throws kResultPointer.
void AttachConnectionLink(ZPChannelClient* client, ConnectionObserver* link);
void DetachConnectionLink(ZPChannelClient* client);
