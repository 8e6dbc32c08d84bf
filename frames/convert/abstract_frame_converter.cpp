/*
 * Runs frame conversions by finding a conversion tree for each request, executing its root node
 * and reporting timing now and then. A request is completed from the frames it comes with,
 * stripped of its stores and turned into a key; the tree then comes from the last request kept,
 * the table, a sharing parent or a new search. Two one-entry memories under mKeyLock let a
 * repeated request skip most of that work. The converter also owns a list of frame stores that is
 * read without a lock, and a list of idle processors guarded by mProcessorLock. Free functions at
 * the end take processors from that list and put them back, going on to the parent when the child
 * has none.
 */
#include "frames/convert/abstract_frame_converter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/threads/sleep.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_store.h"
#include "frames/convert/abstract_conversion_processor.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/convert/abstract_frame_conversion_search.h"
#include "frames/frame_signatures.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char kConvertTag[] = "CAbstractFrameConverter::Convert";
// Fixed log tag: tests and log readers match it.
constexpr const char kTreeTag[] = "CAbstractFrameConverter::GetConversionTree";

// Time between two statistics reports of one tree.
constexpr int64_t kStatsInterval = 30000000000;
// How long a thread waits between looks for a tree another thread searches.
constexpr int64_t kSearchWaitStep = 2000000;

// Relaxed order is enough, since the counter only has to hand out distinct numbers and guards no
// other data. The constructor adds 1 to the value fetched, so the first tree gets serial 1.
std::atomic<uint32_t> sTreeSerial{0};

// Returned by value so that a log call can use GetText() on the temporary, which lives until the
// end of the whole call expression.
CStringBuilder Describe(const CAbstractFrameConversion& conversion) {
  CStringBuilder text;
  conversion.Print(text);
  return text;
}

CStringBuilder DescribeDuration(int64_t duration) {
  CStringBuilder text;
  PrintClockDuration(text, duration);
  return text;
}

// A kind of 0 and a null device act as wildcards, while both sets of traits have to match in any
// case. FindCachedProcessorDevice relies on the null device to learn which device a fitting
// processor has.
bool ProcessorFits(const CAbstractConversionProcessor& p, int32_t kind, const CImageTraits& sourceTraits,
                   const CImageTraits& destTraits, const CAbstractFrameDevice* device) {
  return (kind == 0 || p.mKind == kind) && (device == nullptr || p.mDevice.Get() == device) &&
         p.mSourceTraits.Matches(sourceTraits, kSameImageTraits) && p.mDestTraits.Matches(destTraits, kSameImageTraits);
}

// Whether two specs compare equal (Compare answers 0), without the
// field-by-field comparison when one is a copy of the other, as a request
// completed from its frames holds: the same kind, adapter and map mode, and
// traits of the same bytes none of whose doubles is a NaN (a NaN compares
// unequal even to itself) compare equal. Anything else is compared in full.
bool SameSpec(const CAbstractFrameSpec& a, const CAbstractFrameSpec& b) {
  if (a.GetFrameType() == b.GetFrameType() && a.GetSubtype() == b.GetSubtype() &&
      a.GetAdapterID().Get() == b.GetAdapterID().Get() && a.GetMapMode() == b.GetMapMode() &&
      a.HasTraits() == b.HasTraits()) {
    // Traits are read only once both specs are known to have them. Without traits, the four fields
    // compared above settle the answer.
    if (!a.HasTraits()) return true;
    const CImageTraits& t = a.GetTraits();
    const CImageRect& o = t.GetOverscan();
    // A number is unequal to itself only when it is a NaN. This test must come before memcmp,
    // which would call two NaNs with the same bits equal.
    const bool numbers = o.left == o.left && o.top == o.top && o.right == o.right && o.bottom == o.bottom &&
                         t.GetPixelAspectRatio() == t.GetPixelAspectRatio();
    // Only equal bytes decide here. Differing bytes prove nothing, as 0.0 and -0.0 are equal with
    // different bits, so that case falls through to the full comparison.
    if (numbers && std::memcmp(&t, &b.GetTraits(), sizeof(CImageTraits)) == 0) return true;
  }
  return a == b;
}

}  // namespace

// --- Trees and store links -------------------------------------------------

CAbstractConversionTree::CAbstractConversionTree(const CAbstractFrameConversion& conversion, const char* name)
    : mConversion(conversion), mSerial(sTreeSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
  if (name != nullptr) mName << name;
  // The text is built once, so later log lines and run contexts can share it. Serial 7 with the
  // name "Preview" gives "AbstractConversion 7 (Preview)"; a null or empty name leaves out the
  // brackets.
  mDescription.AppendFormatInPlace("AbstractConversion %u", mSerial);
  if (mName.GetLength() > 0) mDescription << " (" << mName << ")";
}

CAbstractConversionTree::~CAbstractConversionTree() = default;

void CAbstractConversionTree::PrintDescription(CStringBuilder& text) const { text << mDescription; }

CStringBuilder CAbstractConversionTree::GetDescription() const {
  CStringBuilder text;
  PrintDescription(text);
  return text;
}

CAbstractConversionFrameStore::CAbstractConversionFrameStore(const CCountedPtr<CAbstractFrameStore>& store)
    : mStore(store) {}

CAbstractConversionFrameStore::~CAbstractConversionFrameStore() {
  // Releasing the next link before the own store makes the chain unwind from the tail: where links
  // are held only by their predecessors, the last link's store is released first.
  mNext.Clear();
  mStore.Clear();
}

// --- Construction ----------------------------------------------------------

CAbstractFrameConverter::CAbstractFrameConverter(const CCountedPtr<CAbstractFrameDeviceSet>& deviceSet,
                                                 const CRelayLoggerPtr& logger)
    : mDeviceSet(deviceSet), mLogger(logger), mTrees(2000) {
  // The locks need this explicit set-up before first use, and the destructor has a matching Delete
  // for each.
  mSearchLock.Init();
  mProcessorLock.Init();
  mKeyLock.Init();
}

CAbstractFrameConverter::CAbstractFrameConverter(const CCountedPtr<CAbstractFrameConverter>& parent,
                                                 const CCountedPtr<CAbstractFrameDeviceSet>& deviceSet,
                                                 bool shareParent)
    : mDeviceSet(deviceSet), mTrees(2000), mParent(parent), mShareParent(shareParent) {
  // The parent is dereferenced from the next line on, so a null one has to be rejected here.
  if (!parent) ThrowIfFailed(kResultPointer);
  mLogger = parent->mLogger;
  // Without a device set of its own, the child gets one built on top of the parent's set.
  if (!mDeviceSet) {
    mDeviceSet = new CAbstractFrameDeviceSet(parent->mDeviceSet, shareParent, parent->mLogger);
  }
  // Device sets must form the same chain as the converters: a set passed in is accepted only if
  // its parent is the very set the parent converter uses.
  if (mDeviceSet->GetParentSet().Get() != parent->mDeviceSet.Get()) {
    ThrowIfFailed(kResultDeviceSetNotParents);
  }
  // The locks are set up after the checks. A constructor that throws never reaches the destructor,
  // so a lock initialised earlier would not be deleted.
  mSearchLock.Init();
  mProcessorLock.Init();
  mKeyLock.Init();
}

CAbstractFrameConverter::~CAbstractFrameConverter() {
  mDefaultWatcher.Clear();
  mParent.Clear();
  mSearches.clear();
  // The exchange detaches the whole list at once and leaves the head null, so the reference taken
  // over here is released exactly once.
  if (CAbstractConversionFrameStore* head = mStoreHead.exchange(nullptr, std::memory_order_acq_rel)) {
    head->Release();  // the list's own reference; links release their successors in turn
  }
  // Only idle processors can be in this list. One that is handed out holds a reference to its
  // converter in mOwner, which keeps this destructor from running until it is returned.
  mProcessors.Clear();
  mLogger.Clear();
  mDeviceSet.Clear();
  mProcessorLock.Delete();
  mSearchLock.Delete();
  mKeyLock.Delete();
}

// --- Watchers --------------------------------------------------------------

CFrameConversionNodeDebugHelperPtr CAbstractFrameConverter::GetDefaultWatcher() const {
  // A watcher set while this runs may or may not be seen, as with the lock.
  if (!mHasDefaultWatcher.load(std::memory_order_acquire)) return CFrameConversionNodeDebugHelperPtr();
  // The pointer is copied under the lock because SetDefaultWatcher may be replacing it. The flag
  // tested above only spares the lock in the case without a watcher.
  MxScopedLock lock(&mProcessorLock);
  return mDefaultWatcher;
}

// The old watcher is carried out of the locked block, so that whatever its release sets off does
// not run while mProcessorLock is held.
void CAbstractFrameConverter::SetDefaultWatcher(const CFrameConversionNodeDebugHelperPtr& watcher) {
  CFrameConversionNodeDebugHelperPtr old;
  {
    MxScopedLock lock(&mProcessorLock);
    old = std::move(mDefaultWatcher);
    mDefaultWatcher = watcher;
    // The flag changes under the same lock as the pointer, so the two agree for whoever holds it.
    // The release store pairs with the acquire load in GetDefaultWatcher.
    mHasDefaultWatcher.store(static_cast<bool>(watcher), std::memory_order_release);
  }
  // old goes here, outside the lock.
}

// --- Converting ------------------------------------------------------------

UlqResult CAbstractFrameConverter::Convert(const CCountedPtr<CAbstractFrame>& source,
                                           const CCountedPtr<CAbstractFrame>& dest,
                                           const CAbstractFrameConversion& conversion,
                                           CCountedPtr<CAbstractFrame>* outDest, const char* name,
                                           CCountedPtr<CAbstractFrame>* outSource,
                                           const CFrameConversionNodeDebugHelperPtr& watcher) {
  // No exception leaves this method. A thrown int becomes the result as it stands, anything else
  // becomes kResultAbort, and a negative result is logged whichever way it arose.
  UlqResult result;
  try {
    result = ConvertUnguarded(source, dest, conversion, outDest, name, outSource, watcher);
  } catch (int code) {
    result = code;
    LogPrintf(mLogger, kConvertTag, kLogError, "Conversion exception %.8X.", static_cast<uint32_t>(code));
  } catch (...) {
    result = kResultAbort;
  }
  if (result < 0) {
    LogPrintf(mLogger, kConvertTag, kLogError, "Conversion failed with hr %.8X.", static_cast<uint32_t>(result));
  }
  return result;
}

UlqResult CAbstractFrameConverter::Convert(const CCountedPtr<CAbstractFrame>& source,
                                           const CCountedPtr<CAbstractFrame>& dest,
                                           const CAbstractFrameConversion& conversion,
                                           CCountedPtr<CAbstractFrame>& holder, const char* name,
                                           CCountedPtr<CAbstractFrame>* outSource,
                                           const CFrameConversionNodeDebugHelperPtr& watcher) {
  // The result is gathered in a local, so on failure holder keeps the frame it had. As an output
  // pointer is passed on, dest may be null here and a new frame may be made.
  CCountedPtr<CAbstractFrame> made;
  const UlqResult result = Convert(source, dest, conversion, &made, name, outSource, watcher);
  if (result >= 0) holder = std::move(made);
  return result;
}

UlqResult CAbstractFrameConverter::ConvertUnguarded(const CCountedPtr<CAbstractFrame>& source,
                                                    const CCountedPtr<CAbstractFrame>& dest,
                                                    const CAbstractFrameConversion& conversion,
                                                    CCountedPtr<CAbstractFrame>* outDest, const char* name,
                                                    CCountedPtr<CAbstractFrame>* outSource,
                                                    const CFrameConversionNodeDebugHelperPtr& watcher) {
  // Each side needs a frame or a place to put one: a null source requires outSource, and a null
  // dest requires outDest.
  if ((!source && outSource == nullptr) || (!dest && outDest == nullptr)) return kResultPointer;

  // A request asked again with frames of the same specs completes, checks
  // and keys as it did: its tree runs with the request the tree was found
  // for (the same as the completed one, which has no stores either).
  const bool askable = source && dest && !conversion.mSource.mStore && !conversion.mDest.mStore && !dest->GetStore();
  // A destination that belongs to a store is left out because the code below may turn its
  // alias-or-blit request into a blit, and the remembered request compares specs only, not the
  // frame's store.
  if (askable) {
    CAbstractConversionTree* tree = nullptr;
    bool destDiffers = false;
    if (FindAsked(conversion, source->GetSpec(), dest->GetSpec(), outDest != nullptr, tree, destDiffers)) {
      return RunTree(*tree, tree->GetConversion(), source, dest, destDiffers, outDest, outSource, watcher);
    }
  }

  CAbstractFrameConversion q(conversion);
  // An open operation kind is settled by what the caller passed: no dest means construct, dest
  // with outDest means assign or construct, and dest alone means assign.
  if (q.mDest.mKind == kOpKindNone) {
    q.mDest.mKind = !dest ? kOpKindConstruct : (outDest != nullptr ? kOpKindAssignOrConstruct : kOpKindAssign);
  }
  // This has to precede the checks below, which compare the completed specs with those of the
  // actual frames.
  q.CompleteFromFrames(source ? &source->GetSpec() : nullptr, dest ? &dest->GetSpec() : nullptr);

  // True also when there is no destination at all, so from here on it means that the run has to
  // supply a destination frame. A source of another spec is refused instead of being adapted.
  const bool destDiffers = !dest || !SameSpec(q.mDest.mSpec, dest->GetSpec());
  if (source && !SameSpec(source->GetSpec(), q.mSource.mSpec)) return kResultSourceSpecMismatch;
  // A new frame is needed, but the caller gave no place to return it or insisted on assigning to
  // the existing one.
  if (destDiffers && (outDest == nullptr || q.mDest.mKind == kOpKindAssign)) {
    return kResultFrameConstructionDisallowed;
  }

  // The source frame may serve as the destination itself.
  if (source && !dest && outDest != nullptr &&
      (q.mDest.mKind == kOpKindConstruct || q.mDest.mKind == kOpKindAssignOrConstruct) &&
      (q.mSource.mKind == kAliasKindAlias || q.mSource.mKind == kAliasKindAliasOrBlit)) {
    // When the request names a destination store, the source can stand in for the result only if
    // it comes from that same store.
    const bool storeFits =
        !q.mDest.mStore || static_cast<CRemoteVideoFrameStore*>(q.mDest.mStore.Get()) == source->GetStore().Get();
    // Specs must match and the transform must change nothing between the two allocation
    // rectangles. The caller then gets a further reference to the source, without any tree being
    // looked up, so both names share one set of pixels.
    if (storeFits && q.mSource.mSpec.Matches(q.mDest.mSpec, true, kSameImageTraits) &&
        q.mTransform.IsIdentityFor(source->GetSpec().GetTraits().GetAllocationRect(),
                                   q.mDest.mSpec.GetTraits().GetAllocationRect())) {
      *outDest = source;
      return kResultSuccess;
    }
  }

  // A destination that goes back to a store cannot be a view of another frame.
  if ((destDiffers && q.mDest.mStore) || (dest && dest->GetStore())) {
    // A strict alias request cannot be met and is refused. One that also allows a blit is narrowed
    // to that, before the key is made, so the tree found is one for a blit.
    if (q.mSource.mKind == kAliasKindAlias) return kResultInvalidArg;
    if (q.mSource.mKind == kAliasKindAliasOrBlit) q.mSource.mKind = kAliasKindBlit;
  }
  // From here on construct is treated as assign-or-construct, so both requests lead to the same
  // key and tree. Whether a frame must be made is carried by destDiffers instead.
  if (q.mDest.mKind == kOpKindConstruct) q.mDest.mKind = kOpKindAssignOrConstruct;

  // Trees are keyed without stores: one tree serves every store of a spec.
  // The tree kept with the last request comes without a reference (the
  // table keeps it while the converter lives): a repeated request touches
  // neither its count nor its class's table.
  CAbstractConversionTreePtr held;
  CAbstractConversionTree* tree = nullptr;
  {
    // The stores are set aside only for the lookup and put back afterwards, since the nodes get
    // this request through the run context. The explicit Clear calls make sure that the key is
    // built from null pointers, whatever a move leaves behind.
    CAbstractFrameStorePtr sourceStore = std::move(q.mSource.mStore);
    CAbstractFrameStorePtr destStore = std::move(q.mDest.mStore);
    q.mSource.mStore.Clear();
    q.mDest.mStore.Clear();
    tree = LookUpTree(held, q, kConversionSearchDepth, name);
    q.mSource.mStore = std::move(sourceStore);
    q.mDest.mStore = std::move(destStore);
  }
  // A null tree means that none could be obtained, for instance because its record could not be
  // allocated. A tree without a root, tested next, is the remembered outcome of a search that
  // found no path.
  if (!tree) {
    LogPrintf(mLogger, kConvertTag, kLogError, "Conversion tree missing for AbstractConversion (%s).",
              name != nullptr ? name : "<Unnamed>");
    return kResultNotImpl;
  }
  if (!tree->GetRoot()) {
    LogPrintf(mLogger, kConvertTag, kLogError, "Tree for %s: Could not find a path.",
              tree->GetDescription().GetText());
    return kResultNotImpl;
  }
  // The short path above runs with the tree's own conversion in place of the completed request, so
  // the request is remembered only if the two are the same.
  if (askable && tree->GetConversion().HasSameHashInput(q)) {
    KeepAsked(conversion, source->GetSpec(), dest->GetSpec(), outDest != nullptr, tree, destDiffers);
  }
  return RunTree(*tree, q, source, dest, destDiffers, outDest, outSource, watcher);
}

UlqResult CAbstractFrameConverter::RunTree(CAbstractConversionTree& tree, const CAbstractFrameConversion& request,
                                           const CCountedPtr<CAbstractFrame>& source,
                                           const CCountedPtr<CAbstractFrame>& dest, bool destDiffers,
                                           CCountedPtr<CAbstractFrame>* outDest,
                                           CCountedPtr<CAbstractFrame>* outSource,
                                           const CFrameConversionNodeDebugHelperPtr& watcher) {
  // Zero marks a tree that has not run yet. Starting the interval at the first run keeps the first
  // report from measuring its time from clock zero.
  if (tree.GetLastStatsTime() == 0) tree.SetLastStatsTime(UTimeBase::Now());

  CAbstractFrameConversionExecContext context{request, CAbstractFrameConverterPtr(this), tree.GetDescriptionText(),
                                              nullptr};
  // A watcher passed by the caller is used even while suppression is on; suppression only holds
  // back the default one.
  if (watcher) {
    context.mWatcher = watcher;
  } else if (GetWatcherSuppression() <= 0) {
    context.mWatcher = GetDefaultWatcher();
  }

  // The nodes work on local references, so the caller's outputs are written only after a
  // successful run and stay as they were on failure.
  CCountedPtr<CAbstractFrame> runSource(source);
  CCountedPtr<CAbstractFrame> runDest(dest);
  // The flags tell the nodes which ends are open. With neither a source nor a destination both are
  // set; with a source and a fitting destination the value is 0.
  const uint32_t flags = (!source ? kConversionSourceFromStore : 0u) | (destDiffers ? kConversionProvideDest : 0u);
  const UlqResult result = tree.GetRoot()->Execute(context, runSource, runDest, flags);
  if (result < 0) return result;

  if (outSource != nullptr) *outSource = std::move(runSource);
  if (outDest != nullptr) *outDest = std::move(runDest);
  ReportStatistics(tree, context.mLastClock);
  return result;
}

bool CAbstractFrameConverter::FindAsked(const CAbstractFrameConversion& conversion,
                                        const CAbstractFrameSpec& sourceSpec, const CAbstractFrameSpec& destSpec,
                                        bool withOutDest, CAbstractConversionTree*& tree, bool& destDiffers) {
  MxScopedLock lock(&mKeyLock);
  const CAskedRequest& asked = mLastAsked;
  // outDest and the destination spec take part because the default operation kind and destDiffers
  // follow from them. The cheap tests come first, and a mismatch leaves both outputs untouched.
  if (!asked.tree || asked.withOutDest != withOutDest || !asked.sourceSpec.HasSameHashInput(sourceSpec) ||
      !asked.destSpec.HasSameHashInput(destSpec) || !asked.conversion.HasSameHashInput(conversion)) {
    return false;
  }
  // The tree lives as long as the table (or the parent's) that holds it.
  tree = asked.tree.Get();
  destDiffers = asked.destDiffers;
  return true;
}

void CAbstractFrameConverter::KeepAsked(const CAbstractFrameConversion& conversion,
                                        const CAbstractFrameSpec& sourceSpec, const CAbstractFrameSpec& destSpec,
                                        bool withOutDest, CAbstractConversionTree* tree, bool destDiffers) {
  // The copies are made before the lock is taken, which leaves only the swap to be done under it.
  CAskedRequest asked{conversion, sourceSpec, destSpec, CAbstractConversionTreePtr(tree), withOutDest, destDiffers};
  {
    MxScopedLock lock(&mKeyLock);
    std::swap(mLastAsked, asked);
  }
  // The request kept before is released here, outside the lock.
}

// Called after each successful run, but returns early until 30 seconds have passed since the last
// report. A clock of 0 means that the run left no time reading, so the time is read here.
void CAbstractFrameConverter::ReportStatistics(CAbstractConversionTree& tree, int64_t clock) {
  const int64_t now = clock != 0 ? clock : UTimeBase::Now();
  const int64_t elapsed = now - tree.GetLastStatsTime();
  if (elapsed < kStatsInterval) return;
  // The interval restarts even if nothing is reported below, so the next attempt is again a full
  // interval away.
  tree.SetLastStatsTime(now);

  CStringBuilder nodes;
  int64_t totalTime = 0;
  int64_t totalCount = 0;
  // Reading also resets the counters, so each report covers only the time since the one before.
  const int32_t nodeCount = tree.GetRoot()->PrintAndResetStats(nodes, totalTime, totalCount);
  if (totalCount <= 0 || nodeCount <= 0) return;
  // The counts are summed over the nodes, so dividing by the number of nodes gives runs. 3600
  // counts over 4 nodes are 900 runs, which in 30 seconds is 30.00 FPS; a total time of 4500000000
  // then averages 5000000 ns per run. The zero test protects the later division by runs.
  const int64_t runs = totalCount / nodeCount;
  if (runs <= 0) return;
  const double rate = static_cast<double>(runs) / (static_cast<double>(elapsed) * 1e-9);
  LogPrintf(mLogger, kConvertTag, kLogInfo, "Stats for %s: FPS:%.2f AverageLatency:%s Nodes:%s",
            tree.GetDescription().GetText(), rate, DescribeDuration(totalTime / runs).GetText(),
            nodes.GetText());
}

// --- Trees -----------------------------------------------------------------

void CAbstractFrameConverter::GetConversionTree(CAbstractConversionTreePtr& out,
                                                const CAbstractFrameConversion& conversion, int32_t maxDepth,
                                                const char* name) {
  // LookUpTree may return a tree while leaving out empty. This turns such a borrowed pointer into
  // a reference that the caller owns.
  CAbstractConversionTree* const tree = LookUpTree(out, conversion, maxDepth, name);
  if (out.Get() != tree) out = tree;
}

// Returns the tree as a plain pointer. On the shortest path out stays empty and the table keeps
// the tree alive; on the others out holds a reference. A search without a path still yields a
// tree, but one without a root.
CAbstractConversionTree* CAbstractFrameConverter::LookUpTree(CAbstractConversionTreePtr& out,
                                                             const CAbstractFrameConversion& conversion,
                                                             int32_t maxDepth, const char* name) {
  out.Clear();
  CAbstractFrameConversionKey key;
  CCountedHashTableKeys::Identity identity;
  CAbstractConversionTree* kept = nullptr;
  if (MakeConversionKey(key, identity, conversion, kept)) return kept;
  CAbstractConversionTreePtr tree;
  bool waitLogged = false;
  for (;;) {
    // Looked up anew on every round, because this is where a waiting thread finds the tree that
    // another thread has finished.
    out = mTrees.Find(identity);
    if (out) {
      KeepLastTree(identity, out);
      return out.Get();
    }
    // A sharing child does not search itself: the parent looks up or builds the tree and keeps it
    // in its own table, where its other children can find it too.
    if (mParent && mShareParent) {
      mParent->GetConversionTree(out, conversion, maxDepth, name);
      return out.Get();
    }
    MxScopedLock lock(&mSearchLock);
    // No search for this key is recorded, so this thread takes it on. Test and recording happen
    // under one lock, so two threads cannot both see the key missing before one has entered it.
    if (CCountedHashTableKeys::IndexOfKey(mSearches.data(), static_cast<int32_t>(mSearches.size()), key) < 0) {
      TSafeNewRecord<CAbstractConversionTree> record;
      // The tree is allocated before the key is recorded, so returning here leaves no entry behind
      // that others would wait for.
      if (SafeNew(record, conversion, name) != kResultSuccess) return nullptr;
      tree = record.object;
      // A key that cannot be recorded is searched anyway, only without the
      // guard against a second search of it.
      try {
        // Capacity goes from 0 to 16, then 32, then 64. Once the space is reserved, push_back
        // itself has nothing to allocate.
        if (mSearches.size() == mSearches.capacity()) {
          mSearches.reserve(std::max<size_t>(16, 2 * mSearches.size()));
        }
        mSearches.push_back(key);
      } catch (const std::bad_alloc&) {
      }
      break;
    }
    // The lock must be free during the sleep, or the searching thread could not remove its key in
    // EndSearch.
    lock.Unlock();
    if (!waitLogged) {
      waitLogged = true;
      LogPrintf(mLogger, kTreeTag, kLogWarning,
                "Tree for %s: search for %s is already running in another thread, waiting.",
                name != nullptr ? name : "(unknown)", Describe(conversion).GetText());
    }
    // Waits 2 ms per round. If the other search ended in an exception, its key is gone without a
    // tree in the table, and this thread then takes over the search.
    SleepNanoseconds(kSearchWaitStep);
  }

  const CStringBuilder description = tree->GetDescription();
  LogPrintf(mLogger, kTreeTag, kLogInfo, "Tree for %s: Searching for %s", description.GetText(),
            Describe(conversion).GetText());
  // The search runs without mSearchLock, so other requests can be looked up or searched meanwhile;
  // only those with the same key wait.
  const int64_t start = UTimeBase::Now();
  CAbstractFrameConversionSearch search(this, mLogger, maxDepth);
  CAbstractFrameConversionNodePtr noSource;
  CAbstractFrameConversionNodePtr noDest;
  CAbstractFrameConversionNodePtr root;
  try {
    root = search.BuildTree(conversion, noSource, noDest);
  } catch (...) {
    // Without this the key would stay recorded after a failed search, and later requests for it
    // would wait for a search that no longer runs.
    EndSearch(key);
    throw;
  }
  const CStringBuilder elapsed = DescribeDuration(UTimeBase::Now() - start);
  if (root) {
    CStringBuilder path;
    root->PrintPath(path, false);
    CStringBuilder expanded;
    root->PrintFull(expanded, false);
    CStringBuilder full;
    root->Print(full);
    LogPrintf(mLogger, kTreeTag, kLogInfo,
              "Tree for %s: Success, iterations=%d elapsed=%s cost=%d shorthand=%s expanded=%s fullDesc=%s",
              description.GetText(), search.GetIterations(), elapsed.GetText(), root->GetCost(), path.GetText(),
              expanded.GetText(), full.GetText());
    // The root is set before the tree enters the table, so a thread that finds it there does not
    // mistake it for a request without a path.
    tree->mRoot = root;
  } else {
    LogPrintf(mLogger, kTreeTag, kLogWarning, "Tree for %s: Could not find a path after %d iterations in %s.",
              description.GetText(), search.GetIterations(), elapsed.GetText());
  }
  // A request without a path is remembered too: it is not searched again.
  try {
    mTrees.Set(key, tree);
  } catch (...) {
    EndSearch(key);
    throw;
  }
  // The key goes only after the tree is in the table. In the other order a waiting thread could
  // find neither and start the same search again.
  EndSearch(key);
  out = tree;
  return out.Get();
}

// Answers true with a borrowed tree if this is the last request and its tree is kept; otherwise
// false, with key and identity ready for a table lookup. For one request looked up three times in
// a row, the first computes the key and searches, the second reuses the key and finds the tree in
// the table, and the third gets the kept tree.
bool CAbstractFrameConverter::MakeConversionKey(CAbstractFrameConversionKey& key,
                                                CCountedHashTableKeys::Identity& identity,
                                                const CAbstractFrameConversion& conversion,
                                                CAbstractConversionTree*& tree) {
  {
    MxScopedLock lock(&mKeyLock);
    if (mHasLastKey && mLastKeyed.HasSameHashInput(conversion)) {
      if (mLastTree) {
        tree = mLastTree.Get();
        return true;
      }
      // The request is known but its tree is not kept yet: computing the key is saved, the lookup
      // is not.
      key = mLastKey;
      identity = mLastIdentity;
      return false;
    }
  }
  // Key and identity are computed without the lock, so other threads are not held up by the
  // hashing.
  key = CAbstractFrameConversionKey(conversion);
  identity = CCountedHashTableKeys::Identity::Of(key);
  // A request with a store never matches: it is not kept.
  if (conversion.mSource.mStore || conversion.mDest.mStore) return false;
  CAbstractFrameConversion kept(conversion);
  CAbstractConversionTreePtr keptTree;
  {
    MxScopedLock lock(&mKeyLock);
    std::swap(mLastKeyed, kept);
    // keptTree is null here, so the swap also empties mLastTree. A tree left over from the
    // previous request would otherwise be returned for the new one.
    std::swap(mLastTree, keptTree);
    mLastKey = key;
    mLastIdentity = identity;
    mHasLastKey = true;
  }
  // The request and tree kept before are released here, outside the lock.
  return false;
}

// Attaches a tree found in the table to the last key, provided that key is still the same one and
// has no tree yet.
void CAbstractFrameConverter::KeepLastTree(const CCountedHashTableKeys::Identity& identity,
                                           const CAbstractConversionTreePtr& tree) {
  MxScopedLock lock(&mKeyLock);
  // Another request may have been keyed since: its tree is another one.
  if (mHasLastKey && !mLastTree && mLastIdentity == identity) mLastTree = tree;
}

// A missing key is accepted, because LookUpTree goes on with its search even when it had no memory
// to record the key.
void CAbstractFrameConverter::EndSearch(const CMD5Hash& key) {
  MxScopedLock lock(&mSearchLock);
  const int32_t index = CCountedHashTableKeys::IndexOfKey(mSearches.data(), static_cast<int32_t>(mSearches.size()), key);
  if (index >= 0) mSearches.erase(mSearches.begin() + index);
}

// --- Frames and stores -----------------------------------------------------

void CAbstractFrameConverter::PushStore(const CAbstractConversionFrameStorePtr& link) {
  // Adds a link at the front without a lock. While the converter lives, links are only added and
  // never removed, which is what lets readers walk the list freely.
  CAbstractConversionFrameStore* head = mStoreHead.load(std::memory_order_acquire);
  for (;;) {
    link->mNext = head;  // a reference of the link's own
    // A failed exchange loads the current head into head, so the next round links to that one
    // instead. The caller's reference keeps the new link alive until the list has taken its own.
    if (mStoreHead.compare_exchange_weak(head, link.Get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
      break;
    }
  }
  // The list's reference moves from the old head (now held by link->mNext)
  // to the new head.
  link->AddRef();
  // The old head was held by the list and, since the loop, by the new link as well. Dropping the
  // list's reference leaves the link's as the one that keeps the rest of the chain alive.
  if (head != nullptr) head->Release();
}

// Looks for a listed store of this spec and device, and makes and lists one if there is none. Null
// is returned when the spec has no adapter, no device is found or an allocation fails.
CCountedPtr<CAbstractFrameStore> CAbstractFrameConverter::GetFrameStore(const CAbstractFrameSpec& spec,
                                                                        CAbstractFrameDevice* device) {
  if (!spec.GetAdapterID()) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "CAbstractFrameConverter::GetFrameStore", kLogError, "Frame store spec had null adapter ID.");
    return nullptr;
  }
  CAbstractFrameDevicePtr target(device);
  // A device passed in takes precedence; otherwise an existing one that suits the spec is looked
  // for.
  if (!target && mDeviceSet) target = mDeviceSet->FindDeviceForSpec(spec, true);

  for (CAbstractConversionFrameStore* link = GetStoreHead(); link != nullptr; link = link->mNext.Get()) {
    const CAbstractFrameStorePtr& store = link->mStore;
    // With no device known yet, a store of the same spec is accepted whichever device it is on.
    if (store->GetSpec() == spec && (!target || store->GetDevice().Get() == target.Get())) return store;
  }

  if (!target) {
    if (!mDeviceSet) return nullptr;
    if (mParent && mShareParent) {
      target = mDeviceSet->FindOrMakeDeviceForSpec(spec, false, true);
      // No device was passed in, as it would have become target, so the parent picks its own. The
      // store it returns belongs to the parent's list and is not added to this one.
      if (!target) return mParent->GetFrameStore(spec, device);
    } else {
      target = mDeviceSet->FindOrMakeDeviceForSpec(spec, true, true);
      if (!target) return nullptr;
    }
  }

  CStringBuilder storeName;
  storeName << "CAbstractFrameConverter:[";
  spec.Print(storeName);
  storeName << "]";
  CAbstractFrameStorePtr store;
  if (CAbstractFrameStoreOnDeviceCreator::New(store, target, spec, storeName.GetText()) != kResultSuccess) {
    return nullptr;
  }
  TSafeNewRecord<CAbstractConversionFrameStore> linkRecord;
  if (SafeNew(linkRecord, store) != kResultSuccess) return nullptr;
  // The link is published as the last step, so a reader that comes across it finds its mStore
  // already set.
  PushStore(CAbstractConversionFrameStorePtr(linkRecord.object));
  return store;
}

void CAbstractFrameConverter::GetTempFrame(CCountedPtr<CAbstractFrame>& out, const CAbstractFrameSpec& spec,
                                           CAbstractFrameDevice* device) {
  out.Clear();
  // out stays null when no store can be had.
  if (CAbstractFrameStorePtr store = GetFrameStore(spec, device)) out = store->TakeFrame(true);
}

// Goes straight to the device set and uses none of the listed stores; without a device set the
// result is null.
void CAbstractFrameConverter::MakeFrame(CCountedPtr<CAbstractFrame>& out, const CAbstractFrameSpec& spec) {
  out.Clear();
  if (mDeviceSet) out = mDeviceSet->MakeFrame(spec);
}

// --- Usage and printing ----------------------------------------------------

int64_t CAbstractFrameConverter::GetResourceUsage(int32_t kind, void* context) const {
  // Adds up the object itself, its idle processors and its stores. Processors handed out at the
  // moment are not in the list and so not counted, and neither is the parent.
  int64_t usage = CCountedObject::GetResourceUsage(kind, context);
  {
    // This list needs the lock because taking or returning a processor relinks it, unlike the
    // store list, which is walked without one.
    MxScopedLock lock(&mProcessorLock);
    for (CAbstractConversionProcessor* p = mProcessors.Get(); p != nullptr; p = p->mNext.Get()) {
      usage += p->GetResourceUsage(kind, context);
    }
  }
  for (CAbstractConversionFrameStore* link = GetStoreHead(); link != nullptr; link = link->mNext.Get()) {
    usage += link->mStore->GetResourceUsage(kind, context);
  }
  return usage;
}

void CAbstractFrameConverter::Print(CStringBuilder& text, bool withParent) const {
  // The resource kinds 1 to 3 serve directly as indices, so slot 0 stays unused.
  int64_t totals[4] = {};
  {
    // The processors are summed up in a block of their own, so the lock is free again before the
    // stores are printed.
    MxScopedLock lock(&mProcessorLock);
    for (CAbstractConversionProcessor* p = mProcessors.Get(); p != nullptr; p = p->mNext.Get()) {
      for (int32_t kind = 1; kind <= 3; ++kind) totals[kind] += p->GetResourceUsage(kind, nullptr);
    }
  }
  text.AppendFormatInPlace("[CAbstractFrameConverter@%p Stores:[", static_cast<const void*>(this));
  int32_t index = 0;
  for (CAbstractConversionFrameStore* link = GetStoreHead(); link != nullptr; link = link->mNext.Get(), ++index) {
    const CAbstractFrameStorePtr& store = link->mStore;
    int64_t usage[4] = {};
    for (int32_t kind = 1; kind <= 3; ++kind) {
      usage[kind] = store->GetResourceUsage(kind, nullptr);
      totals[kind] += usage[kind];
    }
    text.AppendFormatInPlace("%d:[", index);
    store->Print(text);
    text.AppendFormatInPlace(" Frames:%lld RAM:%lld VRAM:%lld] ", static_cast<long long>(usage[kResourceFrameCount]),
                      static_cast<long long>(usage[kResourceMainMemoryBytes]),
                      static_cast<long long>(usage[kResourceVideoMemoryBytes]));
  }
  // These totals include the idle processors, which have no entry of their own above, so they can
  // exceed the sum of the stores shown.
  text.AppendFormatInPlace("] TotalFrames:%lld TotalRAM:%lld TotalVRAM:%lld",
                    static_cast<long long>(totals[kResourceFrameCount]),
                    static_cast<long long>(totals[kResourceMainMemoryBytes]),
                    static_cast<long long>(totals[kResourceVideoMemoryBytes]));
  // The parent prints its own totals inside the brackets; they are not added to those above.
  if (withParent && mParent) {
    text << " Parent:[";
    mParent->Print(text, true);
    text << "]";
  }
  text << "]";
}

// --- Cached processors -----------------------------------------------------

void TakeCachedConversionProcessor(CAbstractFrameConverter* converter,
                                   CCountedPtr<CAbstractConversionProcessor>& out, int32_t kind,
                                   const CImageTraits& sourceTraits, const CImageTraits& destTraits,
                                   CAbstractFrameDevice* device) {
  out.Clear();
  // Ends the climb through the parents: past the topmost converter out is simply null.
  if (converter == nullptr) return;
  MxScopedLock lock(&converter->mProcessorLock);
  // Points at the pointer that leads to the current processor, be it the list head or a
  // predecessor's mNext, so that removing the first or a middle entry is the same assignment.
  CCountedPtr<CAbstractConversionProcessor>* link = &converter->mProcessors;
  while (*link) {
    CAbstractConversionProcessor* p = link->Get();
    if (ProcessorFits(*p, kind, sourceTraits, destTraits, device)) {
      // out must take its reference before the list pointer is overwritten, since the list may
      // hold the only other one.
      out = *link;
      *link = std::move(p->mNext);
      p->mNext.Clear();
      // Records the converter whose list it came from, so a processor borrowed from a parent goes
      // back to that parent and not to the child that asked.
      p->mOwner = converter;
      return;
    }
    link = &p->mNext;
  }
  // The parent's lock nests inside this one (child first).
  TakeCachedConversionProcessor(converter->mParent.Get(), out, kind, sourceTraits, destTraits, device);
}

void ReturnConversionProcessor(CAbstractConversionProcessor* processor) {
  // A processor without an owner is left alone. As mOwner is cleared below, returning the same one
  // twice in a row adds it to the list only once.
  if (processor == nullptr || !processor->mOwner) return;
  // Holds the converter until the end of the function, even if this was its last reference. It is
  // declared before the lock, so it is destroyed after it and the lock is released while the
  // converter still exists.
  CAbstractFrameConverterPtr owner = std::move(processor->mOwner);
  processor->mOwner.Clear();
  MxScopedLock lock(&owner->mProcessorLock);
  // Goes to the front of the list, so the processor returned last is the first one tried by the
  // next request.
  processor->mNext = std::move(owner->mProcessors);
  owner->mProcessors = processor;
}

// Only looks: the processor stays in its list and just its device is returned. Another thread may
// take that processor right afterwards, so the answer is a hint and not a reservation.
void FindCachedProcessorDevice(CAbstractFrameConverter* converter, CCountedPtr<CAbstractFrameDevice>& out,
                               int32_t kind, const CImageTraits& sourceTraits, const CImageTraits& destTraits) {
  out.Clear();
  if (converter == nullptr) return;
  MxScopedLock lock(&converter->mProcessorLock);
  for (CAbstractConversionProcessor* p = converter->mProcessors.Get(); p != nullptr; p = p->mNext.Get()) {
    // Processors without a device are passed over, since they could not answer the question.
    if (p->mDevice && ProcessorFits(*p, kind, sourceTraits, destTraits, nullptr)) {
      out = p->mDevice;
      return;
    }
  }
  // As when taking a processor, the parent is asked with the child's lock still held, so locks are
  // always taken from child to parent here.
  FindCachedProcessorDevice(converter->mParent.Get(), out, kind, sourceTraits, destTraits);
}
