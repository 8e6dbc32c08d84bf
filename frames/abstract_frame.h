#pragma once
// CAbstractFrame: the base of every frame of the frame library, a picture
// buffer of one frame kind that lives on one frame device. Besides its spec
// and its device a frame carries what lets several devices and threads share
// one picture buffer safely:
//
// - aliasing: another frame or device may use this frame's memory as its own,
//   for reading (holders share) or for writing (one holder alone); crossing
//   devices is synchronised with the devices' completion markers;
// - mapping: the CPU may map the frame (Map runs the back-end's DoMap for the
//   first user and DoUnmap when the last one leaves);
// - completion holds: while GPU work that involves the frame is pending, the
//   frame does not go back to its store even when its last reference goes.
//
// Both the aliasing and the mapping lock are lock-free words with a semaphore
// on which waiters sleep:
//
//   word    meaning
//   0       free
//   +n      n - 1 readers hold it (n >= 2)
//   -n      n - 1 writers hold it (n >= 2; a writer is always alone, a
//           second one only passes through while it finds out it must wait)
//   +1, -1  the first reader (writer) is beginning, or the last is ending;
//           lockers of the same direction look again after 10 us
//
//   CFrameAliasLock alias;
//   UlqResult r;
//   frame->LockForAlias(alias, kAliasSyncRead, -1, device, false, &r);
//   CFrameMapLock map;
//   frame->Map(map, kMapModeRead, -1, &r);   // map.GetMapping(): the planes
#include <atomic>
#include <concepts>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "media/frame_ops.h"
#include "base/threads/mx_threads.h"
#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "frames/abstract_frame_spec.h"
#include "frames/frame_kinds.h"
#include "frames/remote_video_frame.h"
#include "media/image_buffer_spec.h"

class CAbstractFrame;
class CAbstractFrameDevice;
class CStringBuilder;
using CAbstractFramePtr = CCountedPtr<CAbstractFrame>;
using CAbstractFrameDevicePtr = CCountedPtr<CAbstractFrameDevice>;

// Results of the frame locks (facility 0xBFB). No name provider serves them.
inline constexpr UlqResultFacility kFrameLockResultFacility = 0xBFB;
// Held in a way that excludes the request (or no time to wait for it); the
// waiting loops wait and retry on exactly this code.
inline constexpr UlqResult kFrameLockBusy = MakeUlqFailure(kFrameLockResultFacility, 1);
// A read asked exclusively found other readers.
inline constexpr UlqResult kFrameLockReadersPresent = MakeUlqFailure(kFrameLockResultFacility, 2);
// The request names no frame.
inline constexpr UlqResult kFrameLockNoFrame = MakeUlqFailure(kFrameLockResultFacility, 3);
// A waiting loop's time-out expired.
inline constexpr UlqResult kFrameLockTimedOut = MakeUlqFailure(kFrameLockResultFacility, 4);

// What an aliasing request asks: how the alias keeps in step, which frame it
// aliases and the device of the aliasing side (may be empty).
struct CAbstractAliasingPars {
  CAbstractFrameAliasSync mode = kAliasSyncNone;
  CAbstractFramePtr frame;
  CAbstractFrameDevicePtr device;

  CAbstractAliasingPars();
  CAbstractAliasingPars(CAbstractFrameAliasSync mode, CAbstractFrame* frame,
                        CAbstractFrameDevice* device);
  CAbstractAliasingPars(const CAbstractAliasingPars& other);
  CAbstractAliasingPars(CAbstractAliasingPars&& other) noexcept;
  CAbstractAliasingPars& operator=(const CAbstractAliasingPars& other);
  CAbstractAliasingPars& operator=(CAbstractAliasingPars&& other) noexcept;
  ~CAbstractAliasingPars();
};

template <class Ptr, class Pars, int Kind>
class TLockedPtr;

// The aliasing lock: a frame together with one aliasing hold on it in the
// lock's direction. An empty lock holds nothing.
template <>
class TLockedPtr<CAbstractFramePtr, CAbstractAliasingPars, 0> {
 public:
  TLockedPtr() noexcept;
  // A copy holds a hold of its own on the same frame (empty when the source
  // is empty).
  TLockedPtr(const TLockedPtr& other);
  TLockedPtr(TLockedPtr&& other) noexcept;
  // Drops this lock's hold first, then copies or takes over other's.
  TLockedPtr& operator=(const TLockedPtr& other);
  TLockedPtr& operator=(TLockedPtr&& other) noexcept;
  // Drops the hold (the last holder ends the aliasing and wakes a waiter).
  ~TLockedPtr();

  // Drops the hold and the frame; the lock is empty afterwards.
  void Reset();

  CAbstractFrame* Get() const { return mFrame.Get(); }
  CAbstractFrame* operator->() const { return mFrame.Get(); }
  explicit operator bool() const { return mFrame.Get() != nullptr; }
  bool IsEmpty() const { return mFrame.Get() == nullptr; }
  // The direction of the hold: true for writing.
  bool IsWrite() const { return mWrite; }

 private:
  friend UlqResult TryAcquireFrameAliasing(TLockedPtr& lock, bool write,
                                           const CAbstractAliasingPars& request, bool exclusive);
  friend bool ReleaseFrameAliasing(TLockedPtr& lock, bool write);
  friend void ResetFrameAliasingLock(TLockedPtr& lock);
  friend class CFrameMapLock;

  // Takes a further hold on frame in the given direction when the frame is
  // held that way; empty (false) otherwise.
  bool CopyHold(CAbstractFrame* frame, bool write);

  CAbstractFramePtr mFrame;
  bool mWrite = false;
};
using CFrameAliasLock = TLockedPtr<CAbstractFramePtr, CAbstractAliasingPars, 0>;

// How creator keys spell the aliasing lock, "class TLockedPtr<class
// CCountedPtr<class CAbstractFrame>,struct CAbstractAliasingPars,0>". It
// stands beside the lock so that every file that builds a key with it sees
// the same spelling.
template <>
struct TSignatureTypeName<CAbstractAliasingPars> {
  static void Append(std::string& text) { text += "struct CAbstractAliasingPars"; }
};
template <>
struct TSignatureTypeName<CFrameAliasLock> {
  static void Append(std::string& text) {
    text += "class TLockedPtr<";
    AppendSignatureTypeName<CAbstractFramePtr>(text);
    text += ',';
    AppendSignatureTypeName<CAbstractAliasingPars>(text);
    text += ",0";
    AppendSignatureClose(text);
  }
};

// One attempt at an aliasing hold on the request's frame for lock (which
// should be empty; a hold it still carries is dropped first). 0 with the hold
// taken; kFrameLockBusy when the frame is held the other way, or when a write
// meets another writer; kFrameLockReadersPresent for an exclusive read that
// meets readers; kFrameLockNoFrame without a frame; a failure of the frame's
// BeginAliasing unchanged. The first holder runs BeginAliasing.
UlqResult TryAcquireFrameAliasing(CFrameAliasLock& lock, bool write,
                                  const CAbstractAliasingPars& request, bool exclusive);
// The waiting loop around TryAcquireFrameAliasing: while the frame is busy,
// waits on its aliasing semaphore, each wait bounded by timeoutNs (negative:
// no limit; 0: no wait). kFrameLockTimedOut when a wait ran out (kFrameLockBusy
// for a zero time-out).
UlqResult AcquireFrameAliasing(CFrameAliasLock& lock, bool write,
                               const CAbstractAliasingPars& request, bool exclusive,
                               int64_t timeoutNs);
// Gives back one aliasing hold of lock's frame in the given direction
// without dropping the frame. The holder whose release ends the aliasing runs
// the frame's EndAliasing, frees the word and answers true (the caller then
// wakes one waiter); otherwise false. An exception of EndAliasing frees the
// word and passes on.
bool ReleaseFrameAliasing(CFrameAliasLock& lock, bool write);
// Empties lock: gives its hold back (waking a waiter after the last one),
// drops the frame and clears the direction.
void ResetFrameAliasingLock(CFrameAliasLock& lock);

// A frame mapped for the CPU: an aliasing hold, a mapping hold and the mapped
// picture. Also the request record of a mapping attempt, which carries the
// aliasing hold, the wanted map mode and the picture to fill.
class CFrameMapLock {
 public:
  CFrameMapLock() = default;
  CFrameMapLock(CFrameMapLock&& other) noexcept;
  CFrameMapLock& operator=(CFrameMapLock&& other) noexcept;
  CFrameMapLock(const CFrameMapLock&) = delete;
  CFrameMapLock& operator=(const CFrameMapLock&) = delete;
  // Ends the mapping (the last mapper runs DoUnmap), then drops the
  // aliasing hold and the frame.
  ~CFrameMapLock();

  // One attempt at a mapping hold on the frame that request holds for
  // aliasing (request may be this very lock). The first mapper runs the
  // frame's DoMap into request's picture with request's map mode. On success
  // this lock holds the frame, a mapping hold and an aliasing hold of its
  // own, and the picture. Results as for TryAcquireFrameAliasing (a failure
  // of DoMap unchanged).
  UlqResult TryAcquireFrameMapping(bool write, CFrameMapLock& request, bool exclusive);
  // Gives back the mapping hold in the given direction; the last mapper runs
  // the frame's DoUnmap, frees the word and answers true (the caller then
  // wakes one waiter). An exception of DoUnmap frees the word and passes on.
  bool ReleaseFrameMapping(bool write);
  // Drops the mapping hold, the aliasing hold and the frame.
  void Reset();

  CAbstractFrame* GetFrame() const { return mAliasLock.Get(); }
  explicit operator bool() const { return GetFrame() != nullptr; }
  const CFrameAliasLock& GetAliasLock() const { return mAliasLock; }
  CFrameAliasLock& GetAliasLock() { return mAliasLock; }
  // Whether the lock holds a mapping, and in which direction.
  bool IsMapped() const { return mMapHeld; }
  bool IsMapWrite() const { return mMapWrite; }
  CAbstractFrameMapMode GetMapMode() const { return mMapMode; }
  void SetMapMode(CAbstractFrameMapMode mode) { mMapMode = mode; }
  // The mapped picture: traits and plane addresses.
  const CImageBufferSpec& GetMapping() const { return mMapping; }
  CImageBufferSpec& GetMapping() { return mMapping; }

 private:
  // Gives the mapping hold back and wakes a map waiter after the last one.
  void ReleaseMapHold();
  // Takes a hold of its own on request's aliasing hold and its picture.
  void CopyFromRequest(const CFrameMapLock& request);

  CFrameAliasLock mAliasLock;
  bool mMapHeld = false;
  bool mMapWrite = false;
  CAbstractFrameMapMode mMapMode = kMapModeAny;
  CImageBufferSpec mMapping;
};

// The waiting loop around CFrameMapLock::TryAcquireFrameMapping, on the
// frame's mapping semaphore; time-out and results as AcquireFrameAliasing.
UlqResult AcquireFrameMapping(CFrameMapLock& lock, bool write, CFrameMapLock& request,
                              bool exclusive, int64_t timeoutNs);

// One of a frame's two locks: the word, the semaphore waiters sleep on and
// the number of threads inside a waiting loop.
struct CFrameLockState {
  std::atomic<int32_t> word{0};
  std::atomic<int32_t> waiters{0};

  CFrameLockState();
  ~CFrameLockState();
  CFrameLockState(const CFrameLockState&) = delete;
  CFrameLockState& operator=(const CFrameLockState&) = delete;

  // The semaphore's Wait and Release. The semaphore is made by the first
  // thread that waits on it or releases it: most frames are never waited
  // for, and a semaphore is a system object (made and closed for both locks
  // of every frame, it cost as much as the rest of a memory frame's life).
  // Every caller gets the one object; one that could not be made fails
  // every Wait at once and ignores Release, as a semaphore that failed to
  // be created did.
  bool WaitSemaphore(int64_t timeoutNs);
  void ReleaseSemaphore();
  // Releases the semaphore once when a waiter is counted.
  void WakeOneWaiter();

 private:
  MxSemaphore* Semaphore();

  std::atomic<MxSemaphore*> mSemaphore{nullptr};  // set once, owned
};

class CAbstractFrame : public CRemoteVideoFrame, public virtual CCountedObject {
 public:
  // A frame with a device of its own; aliased is the lock on the frame whose
  // memory this frame views (empty for a frame with memory of its own), of
  // which the frame takes a hold of its own. Throws E_POINTER without
  // device, E_FAIL for an unusable spec or a device that is a frame store.
  CAbstractFrame(const CAbstractFrameSpec& spec, const CAbstractFrameDevicePtr& device,
                 const CFrameAliasLock& aliased = CFrameAliasLock());
  // A frame made for a store (a CAbstractFrameStore): owned by the store,
  // with the store's spec and the store's underlying device. Throws
  // E_POINTER without store or without device, E_FAIL for an unusable spec.
  template <class Store>
    requires std::derived_from<Store, CRemoteVideoFrameStore> &&
             requires(Store& s) {
               s.GetSpec();
               s.GetFrameDevice();
             }
  explicit CAbstractFrame(const CCountedPtr<Store>& store,
                          const CFrameAliasLock& aliased = CFrameAliasLock())
      : CAbstractFrame(StoreParts(store), aliased) {}
  ~CAbstractFrame() override;
  CAbstractFrame(const CAbstractFrame&) = delete;
  CAbstractFrame& operator=(const CAbstractFrame&) = delete;

  // Virtual operations, after those of CRecycledCountedObject. Back-ends
  // supply DoMap and DoUnmap and may print themselves; the others are the
  // frame library's own.

  // Locks this frame for aliasing in the mode's direction (write for Write
  // and WriteUnsynced; exclusive for a write or when asked), waiting up to
  // timeoutNs for each wake-up (negative: no limit). device: the aliasing
  // side (may be empty). out holds the lock, or is empty on failure; the
  // result goes to *result when given.
  virtual void LockForAlias(CFrameAliasLock& out, CAbstractFrameAliasSync mode, int64_t timeoutNs,
                            const CAbstractFrameDevicePtr& device, bool exclusive,
                            UlqResult* result = nullptr);
  // Locks this frame for writing and maps it (always exclusively: a second
  // Map waits until the first lock is gone). out holds the frame, its holds
  // and the picture, or is empty on failure.
  virtual void Map(CFrameMapLock& out, CAbstractFrameMapMode mode, int64_t timeoutNs,
                   UlqResult* result = nullptr);
  // Makes the device of the aliased frame and this frame's device wait for
  // each other as the aliased frame's mode asks. E_FAIL when this frame
  // aliases none; 0 when both live on one device.
  virtual UlqResult SynchronizeWithAlias();
  // "[Frame:(CAbstractFrame const *) 0x... " + PrintFields + "]".
  virtual void Print(CStringBuilder& text) const;
  // The frame spec's picture laid out in one block at base with row pitch bytes
  // for plane 0 (pitch 0: the traits' own widths). kAFSpecNeedsTraits
  // without traits, E_FAIL for a bad plane order.
  virtual UlqResult GetPlaneLayout(CImageBufferSpec& out, uint8_t* base, int32_t rowPitch) const;
  // Run by the first aliasing holder: records the mode and the aliasing
  // device and synchronises with that device. E_UNEXPECTED without a mode,
  // E_FAIL when already aliased.
  virtual UlqResult BeginAliasing(const CAbstractAliasingPars& pars);
  // Run by the last aliasing holder. E_FAIL when not aliased.
  virtual UlqResult EndAliasing();
  // Maps the frame's memory for the CPU into mapping.
  virtual UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) = 0;
  // Ends the mapping; direction +1 after a read mapping, -1 after a write.
  virtual UlqResult DoUnmap(int32_t direction) = 0;
  // Adds delta to the completion holds; the release of the last hold returns
  // a frame whose last reference is already gone.
  virtual void AdjustCompletionHolds(int32_t delta);

  // The recycled frame's usage, plus the frame object's size for
  // kResourceMainMemoryBytes.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;
  // The frame goes back to its store (or is destroyed) once no completion
  // hold is left.
  void OnFinalRelease() override;

  // "Spec:" spec, " Device:" device, the raw lock words when held, and
  // " Aliasing:" with the aliased frame.
  void PrintFields(CStringBuilder& text) const;
  // For this frame and each frame down its aliased-frame chain, the device's
  // CheckCompletionMarkers (false), unless the device is a frame store.
  void CheckChainCompletionMarkers();

  const CAbstractFrameSpec& GetSpec() const { return mSpec; }
  const CAbstractFrameDevicePtr& GetDevice() const { return mDevice; }
  // The lock this frame holds on the frame whose memory it views.
  const CFrameAliasLock& GetAliasedFrame() const { return mAliasedFrame; }
  // Momentary values of the lock words, waiters and holds.
  int32_t GetAliasWord() const { return mAlias.word.load(std::memory_order_acquire); }
  int32_t GetMapWord() const { return mMap.word.load(std::memory_order_acquire); }
  int32_t GetAliasWaiters() const { return mAlias.waiters.load(std::memory_order_acquire); }
  int32_t GetMapWaiters() const { return mMap.waiters.load(std::memory_order_acquire); }
  int32_t GetCompletionHolds() const { return mCompletionHolds.load(std::memory_order_acquire); }
  // The mode recorded by BeginAliasing (kAliasSyncNone while not aliased).
  CAbstractFrameAliasSync GetAliasingMode() const { return mAliasingPars.mode; }
  // A program-clock time kept for the frame's users; 0 at construction.
  int64_t GetTimeStamp() const { return mTimeStamp; }
  void SetTimeStamp(int64_t time) { mTimeStamp = time; }

  // The live count of frames of a frame type.
  static int32_t GetGlobalFrameCount(CAbstractFrameType type);

 protected:
  // Replaces the frame spec of a frame that takes over another frame's picture
  // (assignment of memory frames); the frame counts follow a change of type.
  void ReplaceSpec(const CAbstractFrameSpec& spec);

 private:
  friend UlqResult TryAcquireFrameAliasing(CFrameAliasLock& lock, bool write,
                                           const CAbstractAliasingPars& request, bool exclusive);
  friend UlqResult AcquireFrameAliasing(CFrameAliasLock& lock, bool write,
                                        const CAbstractAliasingPars& request, bool exclusive,
                                        int64_t timeoutNs);
  friend bool ReleaseFrameAliasing(CFrameAliasLock& lock, bool write);
  friend void ResetFrameAliasingLock(CFrameAliasLock& lock);
  friend UlqResult AcquireFrameMapping(CFrameMapLock& lock, bool write, CFrameMapLock& request,
                                       bool exclusive, int64_t timeoutNs);
  friend CFrameAliasLock;
  friend class CFrameMapLock;

  // What a store gives a frame made for it.
  struct StoreArgs {
    CRecycledCountedObjectStorePtr store;
    const CAbstractFrameSpec* spec = nullptr;
    CAbstractFrameDevicePtr device;
  };
  template <class Store>
  static StoreArgs StoreParts(const CCountedPtr<Store>& store) {
    StoreArgs args;
    if (store) {
      args.store = static_cast<CRemoteVideoFrameStore*>(store.Get());
      args.spec = &store->GetSpec();
      args.device = store->GetFrameDevice();
    }
    return args;
  }
  CAbstractFrame(const StoreArgs& args, const CFrameAliasLock& aliased);
  // Steps shared by both constructors once spec and device are set.
  void FinishConstruction();
  // Goes back to the store, or is destroyed without one.
  void ReturnToStore();

  CAbstractFrameSpec mSpec;
  CAbstractFrameDevicePtr mDevice;
  CFrameAliasLock mAliasedFrame;
  CFrameLockState mAlias;
  CFrameLockState mMap;
  CAbstractAliasingPars mAliasingPars;
  int64_t mTimeStamp = 0;
  std::atomic<int32_t> mCompletionHolds{0};
  std::atomic<int32_t> mDeferredReturn{0};
};

// A stream element of a frame costs one frame object besides the frame's
// own answer (the element operations add it per held frame).
template <>
inline constexpr int64_t kCountedPtrElementOverhead<CAbstractFrame> = sizeof(CAbstractFrame);

// Whether device is a frame store (a store answers as a device for its
// frames but holds none of them itself).
bool IsFrameStoreDevice(const CAbstractFrameDevice* device);
