#pragma once
// ZPChannelClientCallbacks: the callbacks object of the channel client. It
// extends the auto callbacks with what a long-running client needs: the
// eight client settings, the client log file (one ZPAutoLogger per
// process, made by MakeClientLogger), the attach/detach bookkeeping of the
// receive endpoint, the video size and rotation code of the stream being
// received, the receiving decisions (start/stop), the service
// instructions the merged browser's outgoing session follows, and the
// pipeline choices drawn from the settings (pipeline mode with its cycle,
// hardware decoding and GPU reframing on named adapters, transposed-frame
// delivery). It is also a CFrameConversionNodeDebugHelper and the
// settings' value source.
//
//   CCountedPtr<ZPChannelClientCallbacks> callbacks(
//       new ZPChannelClientCallbacks("Tarnix", upstream, nullptr, true));
//   // the client log is <data folder>TarnixServiceLog.txt
//
// Threads: the callbacks lock (recursive) serialises the receiving
// decisions; the channel client holds it around the ...Locked operations,
// while PerformNotifierUpkeep and Detach only try it and skip their locked
// work when it is busy. The video size and rotation code are plain values
// written without a lock: readers take whatever value is there.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/threads/mx_threads.h"
#include "frames/convert/frame_conversion_node_debug_helper.h"
#include "codec/hardware_decoding_spec.h"
#include "streaming/client/auto_callbacks.h"
#include "streaming/client/client_settings.h"
#include "streaming/outgoing/outgoing_session.h"
#include "streaming/receive/receiver_configs.h"
#include "streaming/session/peer_descriptions.h"

class ZPAutoBrowserWrapper;
class ZPAutoLogger;
class ZPChannelClient;
class ZPAutoReceiverGroup;
class ZPStatisticsView;
class CVideoOutputWindowSocket;
struct ZPClientWindowState;
struct CProcessMemoryCounters;

class ZPChannelClientCallbacks : public ZPAutoCallbacks,
                                 public CFrameConversionNodeDebugHelper,
                                 public ZPClientSettingSource {
 public:
  // The size limit of the client log file (bytes).
  static constexpr int64_t kClientLogSizeLimit = 40'000'000;

  // clientName is not copied: it must outlive the object (null: "Zephrin"
  // in the log file name, no prefix for the setting files).
  // forwardingLogger: the client's own logger, upstream of the client log.
  // clientLogger: when empty, MakeClientLogger makes (or shares) the
  // process's client log. threadedForwarding: the client log reaches the
  // forwarding logger through a pump thread.
  ZPChannelClientCallbacks(const char* clientName, const CCountedPtr<CRelayLogger>& forwardingLogger,
                           const CCountedPtr<CRelayLogger>& clientLogger, bool threadedForwarding);

  // The process's client log: a ZPAutoLogger writing to the data folder +
  // clientName ("Zephrin" when null) + "ServiceLog.txt", 40,000,000 bytes
  // before rotation, relaying to forwardingLogger. While one lives every
  // call gets it again, whatever name it is given. Without a data folder
  // the logger has no file. Null when it cannot be made.
  static CCountedPtr<ZPAutoLogger> MakeClientLogger(const char* clientName,
                                                    const CCountedPtr<CRelayLogger>& forwardingLogger,
                                                    bool threadedForwarding);
  // "<data folder><clientName or Zephrin>ServiceLog.txt"; empty without a
  // data folder.
  static CStringBuilder ClientLogPath(const char* clientName);

  // ---- Service notifier
  // "Relaying service added: <second> (<first>)."
  void ServiceAdded(const char* name, const char* sessionID) override;
  void ServiceRemoved(const char* name, const char* sessionID) override;
  // After every pass of the merged browser's thread: when the callbacks
  // lock is free and a client is set, the window upkeep and the receiving
  // decisions (stop when elective, when the session completed or no longer
  // holds a service; start when the browser lists a service; both checks
  // at most every 300 ms), the pipeline re-decision while receiving
  // (ApplyPipelineChanges(true) after a change, outside the lock); then,
  // every 30 s whatever the lock, the memory report (channel_client_upkeep.cpp).
  void MergedServiceUpkeep(ZPMergedServiceBrowser* browser) override;

  // ---- Auto callbacks
  // Logs the endpoint's source, keeps its client subgroup and marks the
  // client log as attached (no rotation while an endpoint is attached).
  void Attach(const CCountedPtr<ZPEndpoint>& endpoint) override;
  // Keeps the frame size of a video stream.
  void StreamStarted(const CCountedPtr<ZPStreamInfo>& stream, int64_t startTime) override;
  void StreamStopped(const CCountedPtr<ZPStreamInfo>& stream) override;
  // Records the sample's tag (RecordVideoTag) and takes the sample.
  bool ForwardVideoSample(const CCountedPtr<CAbstractFrame>& frame, const int64_t* when,
                          const CTimeValue& timestamp, const CTimeValue& duration, const CTimeValue& offset,
                          const CCountedPtr<CBitstreamTag>& tag) override;
  // Tries the callbacks lock: PerformNotifierUpkeepLocked's flags when it
  // was free, 0 without waiting when it was not.
  uint32_t PerformNotifierUpkeep(const CCountedPtr<ZPEndpoint>& endpoint) override;
  // Logs, marks the client log as detached and, when the callbacks lock is
  // free, forgets the video size and rotation code.
  void Detach(const CCountedPtr<ZPEndpoint>& endpoint) override;
  // The video receiver's proposals are kept and replaced by the callbacks'
  // decisions (GetGpuReframingSpec, GetHardwareDecodingSpec).
  void ConfigureVideo(const UAbstractHubPtr& hub, const CCountedPtr<ZPStreamInfoVideo>& stream,
                      CGPUReframingSpec& gpuReframing, int32_t& reframeWidth, int32_t& reframeHeight,
                      bool gpuReframingRefused) override;
  void RefineVideoConfig(const UAbstractHubPtr& hub, const CCountedPtr<ZPStreamInfoVideo>& stream,
                         CCountedPtr<ZPReframerSpecs>& specs, CManagedFrameConversion* outputConversion,
                         int32_t& reframingThreads, CHardwareDecodingSpec& decoding) override;
  // For the statistics overlay: 0 while the overlay is off; else the
  // effective pipeline mode + 2 when the PipelineHardwareMode setting is
  // not 0, 1 when it is.
  int32_t GetPipelineMode() override;

  // ---- Added operations
  // Instructions to cycle through every service of the wrapper's merged
  // browser (mode 5, no device id, no service chosen yet).
  virtual ZPServiceInstructions MakeServiceInstructions(ZPAutoBrowserWrapper* wrapper);
  virtual bool SupportsTransposedDelivery();
  // -1: no value (the product answers integer settings from the registry).
  int32_t GetIntegerSetting(const ZPChannelClientSetting& setting, CStringBuilder* text) override;
  virtual void DiscoveryStarted();
  // Keeps the seed of a tagged video sample as the rotation code.
  virtual void RecordVideoTag(const CCountedPtr<CAbstractFrame>& frame, const CCountedPtr<CBitstreamTag>& tag);
  // With the callbacks lock held; upkeep flags for the receiver group (bit
  // 0x100: refresh the stream selections). Where transposed delivery is
  // supported and the video size is known: transposed delivery is on when
  // the TransposedDeliveryMode setting is 2 and the picture's shape
  // (portrait or not) disagrees with a quarter-turn rotation code (4-7); a
  // change is logged, rewrites the reframe targets and answers 0x100.
  virtual uint32_t PerformNotifierUpkeepLocked(const CCountedPtr<ZPEndpoint>& endpoint, MxCriticalSection& lock);
  virtual bool ShouldStartReceivingLocked(MxCriticalSection& lock);
  virtual bool ShouldStopReceivingLocked(MxCriticalSection& lock);
  // Turns every reframe target whose shape (width < height) differs from
  // the transposed-delivery flag by a quarter (width and height exchanged);
  // stores the targets back when one changed.
  virtual void UpdateReframerSpecs();
  // The pipeline mode 1-10 from the PipelineHardwareMode setting (raw value
  // into rawSetting when given): 1-7, 9 and 10 as they are; 8 cycles
  // through 1-7 and 4, 15 s each (logged); anything else 3.
  virtual int32_t GetEffectivePipelineMode(int32_t* rawSetting = nullptr);
  // Primary (Alternate) becomes Specified with the adapter that the
  // PrimaryGPU (AlternateGPU) setting names in the client's hub; otherwise
  // the record stays.
  virtual void ResolveAdapterChoice(int32_t& choice, CAbstractAdapterIDPtr& adapter);
  // Hardware decoding by the pipeline mode: off gives API None (the rest
  // left); on gives D3D11 on the resolved adapter choice. The flag stays.
  virtual void GetHardwareDecodingSpec(CHardwareDecodingSpec& spec);
  // GPU reframing by the pipeline mode, disabled while the video receiver
  // refused it.
  virtual void GetGpuReframingSpec(CGPUReframingSpec& spec);
  // The pipeline mode's two halves: bit 1 (or mode 9) hardware decoding,
  // bit 0 (or mode 10) GPU reframing; modes 4-7 decode on the Alternate
  // adapter as does 10, reframe on it as does 9.
  static bool PipelineModeDecodes(int32_t mode) { return (mode & 2) != 0 || mode == 9; }
  static bool PipelineModeReframes(int32_t mode) { return (mode & 1) != 0 || mode == 10; }
  static bool PipelineModeDecodesOnAlternate(int32_t mode) { return (mode >= 4 && mode <= 7) || mode == 10; }
  static bool PipelineModeReframesOnAlternate(int32_t mode) { return (mode >= 4 && mode <= 7) || mode == 9; }

  // ---- Diagnostic windows (client_windows.cpp)
  // The window upkeep, with the callbacks lock held (lock): follows the
  // EnableStatisticsOverlay, EnableStatisticsWindow, EnableSpyWindow and
  // EnableNodeSpyWindows settings (close: every window counts as off, no
  // setting is read), starts and stops the network diagnostics 2 s after a
  // live connection, and closes one node window idle for 5 s. Nothing
  // without a client.
  void UpdateDebugWindows(MxCriticalSection& lock, bool close);
  // The view's current frame into window: a single-frame push without a
  // deadline, converted on the client hub's converter.
  virtual void PushStatisticsFrame(const CCountedPtr<CVideoOutputWindowSocket>& window, ZPStatisticsView& view);
  // The node-frame hook: while node spy windows are on, writes the node's
  // frames into one window per node (and one for the source of a
  // conversion's first node), each at most every max(N, 1) x 200 ms.
  void NodePerformed(CAbstractFrameConversionNode* node, UlqResult result,
                     CAbstractFrameConversionExecContext& context, CCountedPtr<CAbstractFrame>& source,
                     CCountedPtr<CAbstractFrame>& dest, uint32_t flags) override;
  bool IsOverlayOn() const { return mOverlayOn.load(); }
  bool IsStatisticsWindowOn() const { return mStatisticsWindowOn; }
  bool IsSpyWindowOn() const { return mSpyWindowOn; }
  bool IsNodeSpyWindowsOn() const { return mNodeSpyWindowsOn.load(); }
  bool IsNetworkDiagnosticsStarted() const { return mNetworkDiagnosticsStarted; }
  ZPClientWindowState& GetWindowState() { return *mWindows; }

  // ---- Settings source
  CCountedPtr<CRelayLogger> GetSettingLogger() override { return mLogger; }

  // ---- Non-virtual
  // Drops the callbacks' reference to the receive endpoint; never throws.
  void CheckMetadataDelivery();
  void SetReceiveEndpoint(const CCountedPtr<ZPEndpoint>& endpoint);
  CCountedPtr<ZPEndpoint> GetReceiveEndpoint();
  // The client sets itself when it is made and clears itself when it goes.
  void SetClient(ZPChannelClient* client);
  // The client as a plain pointer, for code that holds the callbacks lock:
  // the client's destruction does all its work under that lock.
  ZPChannelClient* GetClient() const { return mClient.load(); }
  // A reference to the client, for code on any thread; null without one and
  // while it is being destroyed (its count is 0 then: a reference taken from
  // the plain pointer would bring it back, and its release destroy it twice).
  CCountedPtr<ZPChannelClient> HoldClient();
  MxCriticalSection& GetCallbacksLock() { return mCallbacksLock; }
  ZPChannelClientSettingsBlock& GetSettings() { return mSettings; }
  const char* GetClientName() const { return mClientName; }

  int32_t GetVideoWidth() const { return mVideoWidth.load(std::memory_order_relaxed); }
  int32_t GetVideoHeight() const { return mVideoHeight.load(std::memory_order_relaxed); }
  int32_t GetRotationCode() const { return mRotationCode.load(std::memory_order_relaxed); }
  ZPClientSubgroup GetClientSubgroup() const { return mClientSubgroup.load(std::memory_order_relaxed); }
  bool IsTransposedDeliveryOn() const { return mTransposedDeliveryOn; }
  // Copies of the hardware decoding and GPU reframing spec records, as
  // proposed by the video pipeline and as decided.
  void GetDecodingSpecs(CHardwareDecodingSpec* proposed, CHardwareDecodingSpec* decided);
  void GetReframingSpecs(CGPUReframingSpec* proposed, CGPUReframingSpec* decided);

 protected:
  friend class ZPStatisticsWindowOp;  // reads the client's hub and group through the seams below
  ~ZPChannelClientCallbacks() override;
  // The program clock; a seam for tests that step the mode cycle.
  virtual int64_t ReadClock();
  // The client's frame-interop hub, in which adapter names are looked up
  // and whose converter the memory report describes; none without a client.
  virtual UAbstractHubPtr GetClientHub();
  // The process memory counters of the memory report; a seam for tests.
  virtual bool QueryProcessMemory(CProcessMemoryCounters& counters);
  // The client's receiver group, referenced (a seam for tests); null
  // without a client or while it does not receive.
  virtual CCountedPtr<ZPAutoReceiverGroup> GetClientReceiverGroup();
  // Starts a ZPAutoDelayedOp with action for these callbacks (a seam for
  // tests).
  virtual void StartDelayedClientAction(int32_t action);
  // Detach's part that does not need the callbacks lock: the statistics
  // window's controller released, the node windows closed and the node
  // watcher forgotten.
  void CloseDebugWindowsUnlocked();
  // Sets the hub converter's node watcher to none when it is these callbacks.
  void ForgetNodeWatcher();

  // The memory report's period and the working set from which it also
  // describes the frame caches; the receiving checks' period.
  static constexpr int64_t kMemoryReportPeriod = 30'000'000'000;
  static constexpr uint64_t kCacheReportWorkingSet = 0x40000000;
  static constexpr int64_t kStartStopCheckPeriod = 300'000'000;

  // The merged-service upkeep's parts (channel_client_upkeep.cpp). With
  // the lock held: the window upkeep and the receiving decisions, answering
  // whether the pipeline must be re-applied; hub receives the client's hub.
  bool UpkeepReceivingLocked(ZPChannelClient& client, UAbstractHubPtr& hub);
  // With the lock held: the pipeline specs decided anew from the settings;
  // true when one changed (logged).
  bool RedecidePipelineLocked();
  // Every 30 s: the process memory line, and the caches beyond 1 GiB.
  void ReportMemoryUsage(const UAbstractHubPtr& hub);

  const char* mClientName;
  MxCriticalSection mCallbacksLock;
  ZPChannelClientSettingsBlock mSettings;
  std::mutex mReceiveEndpointLock;  // the endpoint is cleared from forwarder threads
  CCountedPtr<ZPEndpoint> mReceiveEndpoint;
  std::atomic<bool> mHasReceiveEndpoint{false};  // whether mReceiveEndpoint is set; written under its lock
  int64_t mNextStartStopCheck = 0;   // program-clock ns
  int64_t mNextMemoryReport = 0;     // program-clock ns
  int64_t mNetworkDiagnosticsDeadline = 0;  // program-clock ns; 0: none
  std::atomic<bool> mOverlayOn{false};
  bool mStatisticsWindowOn = false;
  bool mSpyWindowOn = false;
  std::atomic<bool> mNodeSpyWindowsOn{false};  // read by the node-frame hook without the lock
  bool mTransposedDeliveryOn = false;
  bool mNetworkDiagnosticsStarted = false;
  std::atomic<bool> mGpuReframingRefused{false};
  std::atomic<ZPChannelClient*> mClient{nullptr};
  // Held while the client is set or cleared and while a thread without the
  // callbacks lock reads through the pointer: a client seen under it is
  // still there (its destructor clears the pointer before it goes).
  std::mutex mClientLock;
  // The spy window slot, the statistics window controller and the node
  // window list (client_windows.h).
  std::unique_ptr<ZPClientWindowState> mWindows;
  // Plain values shared without a lock (relaxed atomics so that the
  // readers' whatever-is-there is also well defined): the mode cycle, the
  // video size and rotation code, the client subgroup.
  std::atomic<int64_t> mLastPipelineModeCycle{0};  // program-clock ns; 0: no cycle yet
  std::atomic<int32_t> mCyclingPipelineMode{0};
  std::atomic<int32_t> mVideoWidth{0};
  std::atomic<int32_t> mVideoHeight{0};
  std::atomic<int32_t> mRotationCode{0};
  std::atomic<ZPClientSubgroup> mClientSubgroup{kZPClientSubgroupNone};
  // The four decoding and reframing spec records are copied from the
  // pipeline's threads and the upkeep's; their adapter references need a
  // lock of their own.
  std::mutex mSpecsLock;
  // What the video pipeline last proposed and what the callbacks decided:
  // D3D11 (flag set) and GPU reframing, both on the primary adapter.
  CHardwareDecodingSpec mProposedDecoding{kHardwareDecodingD3D11, kAdapterChoicePrimary, nullptr, true};
  CHardwareDecodingSpec mDecidedDecoding{kHardwareDecodingD3D11, kAdapterChoicePrimary, nullptr, true};
  CGPUReframingSpec mProposedReframing{true, kAdapterChoicePrimary, nullptr};
  CGPUReframingSpec mDecidedReframing{true, kAdapterChoicePrimary, nullptr};
};
using ZPChannelClientCallbacksPtr = CCountedPtr<ZPChannelClientCallbacks>;
