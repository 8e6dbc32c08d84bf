#pragma once
// The frame converter: the one entry point of every frame conversion.
//
// A caller hands it a source frame (or a source store to take one from), a
// destination frame or a place for a new one, and a CAbstractFrameConversion.
// The converter keys the request by its MD5 digest, finds the conversion tree
// for that key in its cache (searching the conversion graph once per key and
// remembering also that no path exists), supplies temporary and destination
// frames from per-spec frame stores it keeps, runs the tree and now and then
// logs the tree's statistics.
//
//   CAbstractFrameConverterPtr converter(new CAbstractFrameConverter(deviceSet, logger));
//   CCountedPtr<CAbstractFrame> out;
//   UlqResult hr = converter->Convert(source, nullptr, conversion, &out, "Preview", nullptr, nullptr);
//
// A converter may be the child of another: with the share flag it uses the
// parent's trees and stores, and processors it cannot find in its own list
// come from the parent's. Nothing cached is ever evicted while the converter
// lives.
//
// Any thread may convert. The tree cache is read without locks; the searches
// in progress are guarded by the search lock (never held during a search), so
// one key is searched by one thread at a time. The store list only grows and
// is read without locks. Cached processors are guarded by the processor lock
// (a child's before its parent's).
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/text/md5_hash.h"
#include "base/threads/mx_threads.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "frames/convert/abstract_frame_conversion.h"
#include "frames/convert/frame_conversion_node_debug_helper.h"
#include "frames/counted_hash_table.h"

class CAbstractConversionProcessor;
class CAbstractFrame;
class CAbstractFrameConversionNode;
class CAbstractFrameDevice;
class CAbstractFrameDeviceSet;
class CAbstractFrameSpec;
class CAbstractFrameStore;
class CImageTraits;

// Failures of the converter itself (facility 0xBF5): a child converter's
// device set that is not a child of its parent's, a destination that would
// have to be made but may not be, a source frame that is not what the
// request says.
inline constexpr UlqResult kResultDeviceSetNotParents = static_cast<UlqResult>(0x8BF50008u);
inline constexpr UlqResult kResultFrameConstructionDisallowed = static_cast<UlqResult>(0x8BF50009u);
inline constexpr UlqResult kResultSourceSpecMismatch = static_cast<UlqResult>(0x8BF50010u);

// The depth the converter gives every search: a tree splits at most three
// levels deep.
inline constexpr int32_t kConversionSearchDepth = 4;

// A cached search result: the tree for one conversion key, or the record that
// no path exists (an empty root).
class CAbstractConversionTree : public virtual CCountedObject {
 public:
  // Copies conversion (the request as keyed, without stores) and name (null:
  // none); takes the next serial of the process (the first tree is 1).
  CAbstractConversionTree(const CAbstractFrameConversion& conversion, const char* name);
  ~CAbstractConversionTree() override;
  CAbstractConversionTree(const CAbstractConversionTree&) = delete;
  CAbstractConversionTree& operator=(const CAbstractConversionTree&) = delete;

  // "AbstractConversion <serial>", then " (<name>)" when there is a name.
  void PrintDescription(CStringBuilder& text) const;
  CStringBuilder GetDescription() const;
  // The same text, made once: it is passed to every run of the tree.
  const char* GetDescriptionText() const { return mDescription.GetText(); }

  const CAbstractFrameConversion& GetConversion() const { return mConversion; }
  const CCountedPtr<CAbstractFrameConversionNode>& GetRoot() const { return mRoot; }
  const char* GetName() const { return mName.GetText(); }
  uint32_t GetSerial() const { return mSerial; }
  // Program-clock nanoseconds of the last statistics report; 0 before the
  // first run. Two threads may both report at one boundary.
  int64_t GetLastStatsTime() const { return mLastStatsTime.load(std::memory_order_relaxed); }
  void SetLastStatsTime(int64_t time) { mLastStatsTime.store(time, std::memory_order_relaxed); }

 private:
  friend class CAbstractFrameConverter;

  CAbstractFrameConversion mConversion;
  CCountedPtr<CAbstractFrameConversionNode> mRoot;  // set once, before the tree is cached
  CStringBuilder mName;
  uint32_t mSerial;
  CStringBuilder mDescription;
  std::atomic<int64_t> mLastStatsTime{0};
};
using CAbstractConversionTreePtr = CCountedPtr<CAbstractConversionTree>;

// One link of the converter's store list.
class CAbstractConversionFrameStore : public virtual CCountedObject {
 public:
  explicit CAbstractConversionFrameStore(const CCountedPtr<CAbstractFrameStore>& store);
  // Releases the next link first, then the store.
  ~CAbstractConversionFrameStore() override;
  CAbstractConversionFrameStore(const CAbstractConversionFrameStore&) = delete;
  CAbstractConversionFrameStore& operator=(const CAbstractConversionFrameStore&) = delete;

  CCountedPtr<CAbstractFrameStore> mStore;
  CCountedPtr<CAbstractConversionFrameStore> mNext;  // set before the link is published
};
using CAbstractConversionFrameStorePtr = CCountedPtr<CAbstractConversionFrameStore>;

class CAbstractFrameConverter : public virtual CCountedObject {
 public:
  // The hub's form: a converter of its own over deviceSet, logging on logger
  // (may be empty).
  CAbstractFrameConverter(const CCountedPtr<CAbstractFrameDeviceSet>& deviceSet, const CRelayLoggerPtr& logger);
  // A child of parent on deviceSet, whose parent set must be parent's device
  // set; without one, a child set of the parent's set is made (new devices
  // going to the parent's set when shareParent is set). Logs on parent's
  // logger. With shareParent, trees and stores come from the parent. Throws
  // kResultDeviceSetNotParents (as ThrowIfFailed does) for a foreign set.
  CAbstractFrameConverter(const CCountedPtr<CAbstractFrameConverter>& parent,
                          const CCountedPtr<CAbstractFrameDeviceSet>& deviceSet, bool shareParent);
  ~CAbstractFrameConverter() override;
  CAbstractFrameConverter(const CAbstractFrameConverter&) = delete;
  CAbstractFrameConverter& operator=(const CAbstractFrameConverter&) = delete;

  // Converts source (or, when it is empty, a frame of the request's source
  // store) into dest (or, when it is empty or of another spec, a frame the
  // tree provides). outDest receives the destination frame, outSource the
  // source frame the run ended with. watcher (when set) is told of every
  // node; else the default watcher is, unless suppressed. Failures are
  // logged; node and frame codes pass through.
  virtual UlqResult Convert(const CCountedPtr<CAbstractFrame>& source, const CCountedPtr<CAbstractFrame>& dest,
                            const CAbstractFrameConversion& conversion, CCountedPtr<CAbstractFrame>* outDest,
                            const char* name, CCountedPtr<CAbstractFrame>* outSource,
                            const CFrameConversionNodeDebugHelperPtr& watcher);
  // "[CAbstractFrameConverter@<address> Stores:[0:[<store> Frames:n RAM:n
  // VRAM:n] ...] TotalFrames:n TotalRAM:n TotalVRAM:n Parent:[...]]".
  virtual void Print(CStringBuilder& text, bool withParent) const;
  virtual CFrameConversionNodeDebugHelperPtr GetDefaultWatcher() const;
  virtual void SetDefaultWatcher(const CFrameConversionNodeDebugHelperPtr& watcher);

  // As the virtual Convert, but holder receives the destination frame only
  // on success (dropping what it held); on failure it keeps its frame.
  UlqResult Convert(const CCountedPtr<CAbstractFrame>& source, const CCountedPtr<CAbstractFrame>& dest,
                    const CAbstractFrameConversion& conversion, CCountedPtr<CAbstractFrame>& holder,
                    const char* name, CCountedPtr<CAbstractFrame>* outSource,
                    const CFrameConversionNodeDebugHelperPtr& watcher);

  // The tree for conversion (stores removed), from the cache or searched now
  // with maxDepth; a tree without a root records that no path exists. out is
  // empty only when no tree could be made.
  void GetConversionTree(CAbstractConversionTreePtr& out, const CAbstractFrameConversion& conversion,
                         int32_t maxDepth, const char* name);
  // The converter's store for spec (on device when given), made on first
  // use; empty when spec has no adapter or no device can serve it.
  CCountedPtr<CAbstractFrameStore> GetFrameStore(const CAbstractFrameSpec& spec, CAbstractFrameDevice* device);
  // A frame of GetFrameStore's store; out is null when there is none.
  void GetTempFrame(CCountedPtr<CAbstractFrame>& out, const CAbstractFrameSpec& spec,
                    CAbstractFrameDevice* device = nullptr);
  // A new frame for spec from the device set; null when none.
  void MakeFrame(CCountedPtr<CAbstractFrame>& out, const CAbstractFrameSpec& spec);

  // Base usage plus the cached processors' and the listed stores' usage.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  const CCountedPtr<CAbstractFrameDeviceSet>& GetDeviceSet() const { return mDeviceSet; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  const CCountedPtr<CAbstractFrameConverter>& GetParent() const { return mParent; }
  bool SharesParent() const { return mShareParent; }
  // While above 0, conversions that name no watcher run without the default
  // watcher.
  int32_t GetWatcherSuppression() const { return mWatcherSuppression.load(std::memory_order_acquire); }
  void AddWatcherSuppression(int32_t delta) { mWatcherSuppression.fetch_add(delta, std::memory_order_acq_rel); }

 private:
  friend void TakeCachedConversionProcessor(CAbstractFrameConverter* converter,
                                            CCountedPtr<CAbstractConversionProcessor>& out, int32_t kind,
                                            const CImageTraits& sourceTraits, const CImageTraits& destTraits,
                                            CAbstractFrameDevice* device);
  friend void ReturnConversionProcessor(CAbstractConversionProcessor* processor);
  friend void FindCachedProcessorDevice(CAbstractFrameConverter* converter,
                                        CCountedPtr<CAbstractFrameDevice>& out, int32_t kind,
                                        const CImageTraits& sourceTraits, const CImageTraits& destTraits);

  UlqResult ConvertUnguarded(const CCountedPtr<CAbstractFrame>& source, const CCountedPtr<CAbstractFrame>& dest,
                             const CAbstractFrameConversion& conversion, CCountedPtr<CAbstractFrame>* outDest,
                             const char* name, CCountedPtr<CAbstractFrame>* outSource,
                             const CFrameConversionNodeDebugHelperPtr& watcher);
  // Runs tree (which has a root) for request, the completed request.
  UlqResult RunTree(CAbstractConversionTree& tree, const CAbstractFrameConversion& request,
                    const CCountedPtr<CAbstractFrame>& source, const CCountedPtr<CAbstractFrame>& dest,
                    bool destDiffers, CCountedPtr<CAbstractFrame>* outDest, CCountedPtr<CAbstractFrame>* outSource,
                    const CFrameConversionNodeDebugHelperPtr& watcher);
  // The tree of the last request asked as this one (the same request and
  // frame specs, and as many frames to give back), and whether its
  // destination differs; false when it was another.
  bool FindAsked(const CAbstractFrameConversion& conversion, const CAbstractFrameSpec& sourceSpec,
                 const CAbstractFrameSpec& destSpec, bool withOutDest, CAbstractConversionTree*& tree,
                 bool& destDiffers);
  void KeepAsked(const CAbstractFrameConversion& conversion, const CAbstractFrameSpec& sourceSpec,
                 const CAbstractFrameSpec& destSpec, bool withOutDest, CAbstractConversionTree* tree,
                 bool destDiffers);
  // Logs the root's statistics when 30 s have passed since the last report;
  // clock is the program clock now (0: read it).
  void ReportStatistics(CAbstractConversionTree& tree, int64_t clock);
  // Removes key from the searches in progress.
  void EndSearch(const CMD5Hash& key);
  // GetConversionTree's tree. out holds it, except the tree kept with the
  // last request, which comes back without a reference (out empty): the
  // table keeps it while the converter lives.
  CAbstractConversionTree* LookUpTree(CAbstractConversionTreePtr& out, const CAbstractFrameConversion& conversion,
                                      int32_t maxDepth, const char* name);
  // conversion's key and its identity in the tree cache: those kept from
  // the last request when that one fed the hash the same bytes, else a new
  // digest (which is then kept). True, with tree set, when the kept request
  // also has its tree already (the table never drops an entry, so it is
  // still the table's answer); false otherwise, tree left as it was.
  bool MakeConversionKey(CAbstractFrameConversionKey& key, CCountedHashTableKeys::Identity& identity,
                         const CAbstractFrameConversion& conversion, CAbstractConversionTree*& tree);
  // Keeps tree, the table's answer for identity, with the kept request
  // when that is still the request of identity.
  void KeepLastTree(const CCountedHashTableKeys::Identity& identity, const CAbstractConversionTreePtr& tree);
  void PushStore(const CAbstractConversionFrameStorePtr& link);
  CAbstractConversionFrameStore* GetStoreHead() const { return mStoreHead.load(std::memory_order_acquire); }

  CCountedPtr<CAbstractFrameDeviceSet> mDeviceSet;
  CRelayLoggerPtr mLogger;
  CCountedPtr<CAbstractConversionProcessor> mProcessors;  // processor lock
  // The newest link; the list holds one reference to it. Links are only
  // pushed, never removed, so readers walk it without a lock.
  std::atomic<CAbstractConversionFrameStore*> mStoreHead{nullptr};
  TCountedHashTable<CAbstractConversionTree> mTrees;
  std::vector<CMD5Hash> mSearches;  // keys being searched; search lock
  CCountedPtr<CAbstractFrameConverter> mParent;
  CFrameConversionNodeDebugHelperPtr mDefaultWatcher;  // processor lock
  // Whether mDefaultWatcher is set (written under the processor lock): a
  // conversion without one takes no lock to find that out.
  std::atomic<bool> mHasDefaultWatcher{false};
  std::atomic<int32_t> mWatcherSuppression{0};
  bool mShareParent = false;
  mutable MxCriticalSection mSearchLock;
  mutable MxCriticalSection mProcessorLock;
  // The last request keyed, its key and, once looked up, its tree: a
  // camera asks for one conversion every frame, and its digest costs more
  // than the rest of the look-up. Key lock (held for nothing else).
  mutable MxCriticalSection mKeyLock;
  CAbstractFrameConversion mLastKeyed;
  CAbstractFrameConversionKey mLastKey;
  CCountedHashTableKeys::Identity mLastIdentity;
  CAbstractConversionTreePtr mLastTree;
  bool mHasLastKey = false;
  // The last request asked of the converter with both frames, neither it
  // nor the destination with a store, that found a tree: the request as
  // asked, its frames' specs, and what completing and checking it made of
  // them (the completed request is the tree's own). A stream asks the same
  // every frame, and all of that is then answered by three comparisons.
  // Key lock.
  struct CAskedRequest {
    CAbstractFrameConversion conversion;
    CAbstractFrameSpec sourceSpec, destSpec;
    CAbstractConversionTreePtr tree;  // empty: none kept
    bool withOutDest = false;
    bool destDiffers = false;
  };
  CAskedRequest mLastAsked;
};
using CAbstractFrameConverterPtr = CCountedPtr<CAbstractFrameConverter>;

// Takes from converter's list (or, failing that, its parent's) the first
// processor of kind (0: any) on device (null: any) set up for traits that
// match sourceTraits and destTraits; it remembers converter as its owner.
// out is empty when none is cached.
void TakeCachedConversionProcessor(CAbstractFrameConverter* converter,
                                   CCountedPtr<CAbstractConversionProcessor>& out, int32_t kind,
                                   const CImageTraits& sourceTraits, const CImageTraits& destTraits,
                                   CAbstractFrameDevice* device);
// Puts processor back at the head of its owner's list; a processor without
// owner is left alone.
void ReturnConversionProcessor(CAbstractConversionProcessor* processor);
// The device of the first cached processor (here, else in the parent) that
// has one and matches kind and traits as for taking; the processor stays.
void FindCachedProcessorDevice(CAbstractFrameConverter* converter, CCountedPtr<CAbstractFrameDevice>& out,
                               int32_t kind, const CImageTraits& sourceTraits, const CImageTraits& destTraits);
