/*
 * Picks the cheapest registered factory for a conversion step, runs trees of conversion nodes, and
 * hashes, orders and prints those trees. Factories and span modifiers push themselves onto global
 * lists from their constructors; FindBestFactory and ApplySpanModifiers walk these lists without a
 * lock. A node's Execute runs the source child, then the destination child, prepares both frames
 * and calls Perform, and a negative result on the way ends it. Destroying a factory or modifier
 * empties its whole list, so that must wait until searches are over.
 */
#include "frames/convert/abstract_frame_conversion_node.h"

#include <cstring>

#include "atoms/registry/counted_serialization.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/frame_results.h"
#include "media/image_traits.h"
#include "media/media_trait_names.h"

namespace {

// The registry: bucket heads, zero before any static constructor runs, so
// factories of any translation unit may register during static
// initialisation, and still valid while static objects are destroyed.
constinit std::atomic<CAbstractFrameConversionNodeFactory*> sFactoryBuckets[kConversionFactoryBuckets] = {};

constinit std::atomic<CAbstractFrameConversionSpanModifier*> sSpanModifiers{nullptr};

// The last serial handed out. A node takes the next value, so numbering starts at 1; relaxed order
// is enough because only the uniqueness of the number matters.
constinit std::atomic<uint32_t> sNodeSerial{0};

// Different keys can fall into the same bucket, so whoever walks one must still test each factory
// with Accepts.
std::atomic<CAbstractFrameConversionNodeFactory*>& BucketOf(uint32_t key) {
  return sFactoryBuckets[key % kConversionFactoryBuckets];
}

int32_t FormatOf(const CAbstractFrameSpec& spec) { return spec.GetTraits().GetFormatId(); }
uint32_t PlaneOrderOf(const CAbstractFrameSpec& spec) { return spec.GetTraits().GetPlaneOrder(); }
uint32_t MapModeOf(const CAbstractFrameSpec& spec) { return uint32_t(spec.GetMapMode()) & kMapModeMask; }

// kFrameTypeInvalid is not a wildcard here. A factory with that type on both sides asks for equal
// types, and Accepts handles that case before it gets to AcceptsKind.
bool IsWildcardType(int32_t type) { return type == kFrameTypeAny || type == kFrameTypeAbstract; }

// One side of the type test: a wildcard type accepts any type and subtype;
// otherwise the type must be equal and a set subtype too.
bool AcceptsKind(int32_t type, int32_t subtype, const CAbstractFrameSpec& spec) {
  if (IsWildcardType(type)) return true;
  // The test works in one direction: a request whose own type is still kFrameTypeAny is refused by
  // a factory that names a type.
  if (type != spec.GetFrameType()) return false;
  return subtype == kFrameSubtypeAny || subtype == spec.GetSubtype();
}

// modes are the bits a factory demands, and 0 demands nothing. Demanding 3 from a spec with mode 1
// leaves bit 2 over and fails, while a spec with mode 7 passes.
bool AcceptsMapModes(uint32_t modes, const CAbstractFrameSpec& spec) {
  return modes == 0 || (modes & ~MapModeOf(spec)) == 0;
}

int32_t CompareValues(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The file name of a source location.
const char* FileNameOf(const char* location) {
  if (location == nullptr) return "<null>";
  // The result points into location and is no copy, so it must not outlive that string. Without a
  // separator the whole string is returned.
  const char* slash = std::strrchr(location, '\\');
  if (slash == nullptr) slash = std::strrchr(location, '/');
  return slash != nullptr ? slash + 1 : location;
}

}  // namespace

// ---- Factory registry ------------------------------------------------------------

uint32_t HashConversionKinds(int32_t a, int32_t b, int32_t c, int32_t d) {
  // Works on unsigned values so that the shifts wrap without undefined behaviour. Kinds 1, 2, 3, 4
  // go through 18, 579 and 18532 to 37065, and four zeros give 1. Registration and lookup must
  // both use this function, or factories would be searched for in the wrong bucket.
  uint32_t h = (uint32_t(a) << 4) ^ uint32_t(b);
  h = (h << 5) ^ uint32_t(c);
  h = (h << 5) ^ uint32_t(d);
  return h * 2u + 1u;
}

uint32_t ComputeFactoryKey(int32_t sourceType, int32_t destType, int32_t sourceFormat, int32_t destFormat) {
  const auto foldType = [](int32_t type) {
    return type == kFrameTypeAny || type == kFrameTypeAbstract || type == kFrameTypeInvalid;
  };
  // One open side clears both types, because FindBestFactory looks up either both types or
  // neither. A factory from any type to type 5 is therefore filed under 0, 0; filed under 0, 5 it
  // would not be looked for. Formats fold in pairs in the same way, with 20 treated like 0.
  if (foldType(sourceType) || foldType(destType)) sourceType = destType = 0;
  if (sourceFormat == 0 || sourceFormat == 20 || destFormat == 0 || destFormat == 20)
    sourceFormat = destFormat = 0;
  return HashConversionKinds(sourceType, destType, sourceFormat, destFormat);
}

CAbstractFrameConversionNodeFactory* GetConversionFactoryBucket(uint32_t key) {
  // The acquire load pairs with the release in the factory's constructor, so the fields that
  // constructor set are visible to whoever follows the pointer.
  return BucketOf(key).load(std::memory_order_acquire);
}

CAbstractFrameConversionNodeFactory::CAbstractFrameConversionNodeFactory(
    const char* name, uint32_t opKindMask, uint32_t aliasKindMask, int32_t sourceType, int32_t destType,
    int32_t sourceSubtype, int32_t destSubtype, int32_t sourceFormat, int32_t destFormat,
    uint32_t sourceMapModes, uint32_t destMapModes, uint32_t transformCaps, int32_t cost)
    : mName(name),
      mOpKindMask(opKindMask),
      mAliasKindMask(aliasKindMask),
      mSourceType(sourceType),
      mDestType(destType),
      mSourceSubtype(sourceSubtype),
      mDestSubtype(destSubtype),
      mSourceFormat(sourceFormat),
      mDestFormat(destFormat),
      mSourceMapModes(sourceMapModes),
      mDestMapModes(destMapModes),
      mTransformCaps(transformCaps),
      mCost(cost) {
  // GetKeyHash reads the type and format members, which the initialiser list has set by now. The
  // destructor works out the bucket from them again, so they must not change in between.
  std::atomic<CAbstractFrameConversionNodeFactory*>& head = BucketOf(GetKeyHash());
  CAbstractFrameConversionNodeFactory* first = head.load(std::memory_order_relaxed);
  do {
    // If another thread has pushed a factory meanwhile, the failed exchange loads the new head
    // into first, and the loop links to that one before it tries again.
    mNext = first;
  } while (!head.compare_exchange_weak(first, this, std::memory_order_release, std::memory_order_relaxed));
}

CAbstractFrameConversionNodeFactory::~CAbstractFrameConversionNodeFactory() {
  // The other factories of the bucket go at the same time; none is left
  // pointing at a destroyed one.
  BucketOf(GetKeyHash()).store(nullptr, std::memory_order_release);
}

// This version ignores both arguments. A result of 0 or less takes the factory out of the running
// in FindBestFactory.
int32_t CAbstractFrameConversionNodeFactory::GetCost(const CAbstractFrameConversion&,
                                                     CAbstractFrameConverter*) const {
  return mCost;
}

uint32_t CAbstractFrameConversionNodeFactory::GetKeyHash() const {
  return ComputeFactoryKey(mSourceType, mDestType, mSourceFormat, mDestFormat);
}

bool CAbstractFrameConversionNodeFactory::Accepts(const CAbstractFrameConversion& c) const {
  const CAbstractFrameSpec& source = c.mSource.mSpec;
  const CAbstractFrameSpec& dest = c.mDest.mSpec;
  // Kinds serve as bit masks: AliasOrBlit (3) passes a factory that offers only Blit (2), while an
  // unset kind (0) passes none. A request therefore needs its kinds filled in, as
  // CompleteFromFrames does, before it is searched for.
  if ((mOpKindMask & uint32_t(c.mDest.mKind)) == 0 || (mAliasKindMask & uint32_t(c.mSource.mKind)) == 0)
    return false;
  // Invalid on both sides of a factory means "whatever the type, as long as it stays the same";
  // subtypes are not looked at in this case.
  if (mSourceType == kFrameTypeInvalid && mDestType == kFrameTypeInvalid) {
    if (source.GetFrameType() != dest.GetFrameType()) return false;
  } else if (!AcceptsKind(mSourceType, mSourceSubtype, source) ||
             !AcceptsKind(mDestType, mDestSubtype, dest)) {
    return false;
  }
  // Format 20 on both sides asks for the same format and plane order at both ends. Otherwise 0
  // accepts any format, and another value must be equal to the request's.
  if (mSourceFormat == 20 && mDestFormat == 20) {
    if (FormatOf(source) != FormatOf(dest) || PlaneOrderOf(source) != PlaneOrderOf(dest)) return false;
  } else if ((mSourceFormat != 0 && mSourceFormat != FormatOf(source)) ||
             (mDestFormat != 0 && mDestFormat != FormatOf(dest))) {
    return false;
  }
  if (!AcceptsMapModes(mSourceMapModes, source) || !AcceptsMapModes(mDestMapModes, dest)) return false;
  return c.mTransform.CanPerform(mTransformCaps);
}

CAbstractFrameConversionNodeFactory* FindBestFactory(const CAbstractFrameConversion& c,
                                                     CAbstractFrameConverter* converter, int32_t* cost) {
  const int32_t st = c.mSource.mSpec.GetFrameType(), dt = c.mDest.mSpec.GetFrameType();
  const int32_t sf = FormatOf(c.mSource.mSpec), df = FormatOf(c.mDest.mSpec);
  // The four forms in which ComputeFactoryKey can file a factory: types and formats, types only,
  // formats only, neither. A new kind of folding there needs a matching key here.
  const uint32_t keys[] = {HashConversionKinds(st, dt, sf, df), HashConversionKinds(st, dt, 0, 0),
                           HashConversionKinds(0, 0, sf, df), HashConversionKinds(0, 0, 0, 0)};
  CAbstractFrameConversionNodeFactory* best = nullptr;
  int32_t bestCost = INT32_MAX;
  for (int32_t k = 0; k < 4; ++k) {
    // Without formats (or kinds) two keys name one bucket; a second visit
    // could not find a strictly cheaper factory.
    bool seen = false;
    for (int32_t j = 0; j < k; ++j)
      seen = seen || keys[j] % kConversionFactoryBuckets == keys[k] % kConversionFactoryBuckets;
    if (seen) continue;
    for (CAbstractFrameConversionNodeFactory* f = GetConversionFactoryBucket(keys[k]); f != nullptr;
         f = f->GetNext()) {
      if (!f->Accepts(c)) continue;
      const int32_t fCost = f->GetCost(c, converter);
      // The strict comparison lets the factory met first win a tie: the one under the earlier key,
      // and within a bucket the one registered last, since registration pushes to the front.
      if (fCost > 0 && fCost < bestCost) {
        best = f;
        bestCost = fCost;
      }
    }
  }
  // When nothing fits, *cost keeps the caller's old value, so check the returned pointer before
  // using it.
  if (best != nullptr && cost != nullptr) *cost = bestCost;
  return best;
}

// ---- Nodes -------------------------------------------------------------------------

CAbstractFrameConversionNode::CAbstractFrameConversionNode(
    const CAbstractFrameConversionBuildContext& context, CAbstractFrameConversionNodeFactory* factory)
    : mConversion(context.mConversion),
      mSourceChild(context.mSourceChild),
      mDestChild(context.mDestChild),
      mFactory(factory),
      mCost(context.mCost),
      mSerial(sNodeSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
  // Without a factory both masks are 0, and an open choice then ends as Blit and Assign.
  const uint32_t aliasMask = factory != nullptr ? factory->GetAliasKindMask() : 0;
  const uint32_t opMask = factory != nullptr ? factory->GetOpKindMask() : 0;
  // Settles "either" for good, because Execute needs a definite kind. An alias mask of 3 or 1
  // gives Alias and 2 gives Blit; below, bit 2 of the operation mask prefers Construct to Assign.
  if (mConversion.mSource.mKind == kAliasKindAliasOrBlit)
    mConversion.mSource.mKind = (aliasMask & 1u) != 0 ? kAliasKindAlias : kAliasKindBlit;
  if (mConversion.mDest.mKind == kOpKindAssignOrConstruct)
    mConversion.mDest.mKind = (opMask & 2u) != 0 ? kOpKindConstruct : kOpKindAssign;
  // Whatever the destination leaves open is taken from the source, because PrepareFrame later
  // obtains the destination frame from this spec.
  mConversion.mDest.mSpec.MergeFrom(mConversion.mSource.mSpec);
  // A node's cost includes its children: a step of 5 with children costing 3 and 4 comes to 12.
  if (mSourceChild) mCost += mSourceChild->GetCost();
  if (mDestChild) mCost += mDestChild->GetCost();
}

CAbstractFrameConversionNode::~CAbstractFrameConversionNode() {
  mDestChild.Clear();
  mSourceChild.Clear();
}

const char* CAbstractFrameConversionNode::FactoryName() const {
  return mFactory != nullptr && mFactory->GetName() != nullptr ? mFactory->GetName() : "<null>";
}

UlqResult CAbstractFrameConversionNode::Execute(CAbstractFrameConversionExecContext& x,
                                                CCountedPtr<CAbstractFrame>& s,
                                                CCountedPtr<CAbstractFrame>& d, uint32_t flags) {
  // Intermediate frames are held here and released when Execute returns, on error paths too. The
  // pointers below choose between them and the caller's frames.
  CCountedPtr<CAbstractFrame> producedSource, producedDest;
  CCountedPtr<CAbstractFrame>* source = &s;
  CCountedPtr<CAbstractFrame>* dest = &d;
  if (mSourceChild) {
    // The child writes an intermediate frame and not the requested destination, so it must not be
    // told to provide that one.
    const UlqResult result = mSourceChild->Execute(x, s, producedSource, flags & ~kConversionProvideDest);
    if (result < 0) return result;
    source = &producedSource;
    // The child has already dealt with the source store; leaving the flag set would make this step
    // turn to the store again.
    flags &= ~kConversionSourceFromStore;
  }
  // This child runs before the step itself and receives d as its source. That is why the
  // provide-destination flag is taken out and, if it was set, passed on as source-from-store.
  if (mDestChild) {
    // The child turns the real destination into the frame this step writes.
    const uint32_t childFlags = (flags & ~(kConversionSourceFromStore | kConversionProvideDest)) |
                                ((flags & kConversionProvideDest) != 0 ? kConversionSourceFromStore : 0);
    const UlqResult result = mDestChild->Execute(x, d, producedDest, childFlags);
    if (result < 0) return result;
    // If d is still empty after the child has run, the caller receives the very frame this step is
    // about to write.
    if (!d && producedDest) d = producedDest;
    dest = &producedDest;
    flags &= ~kConversionProvideDest;
  }
  const bool sourceFromStore = (flags & kConversionSourceFromStore) != 0;
  // The source is prepared as Alias and Assign whatever the node's own kinds are, so a frame that
  // is present stays untouched and only an empty one is filled. Construct would clear it.
  UlqResult result = CAbstractFrameConversionExecContext::PrepareFrame(
      x, *source, mConversion.mSource.mSpec, kAliasKindAlias, kOpKindAssign, sourceFromStore,
      sourceFromStore ? x.mRequest.mSource.mStore.Get() : nullptr);
  if (result < 0) return result;
  const bool provideDest = (flags & kConversionProvideDest) != 0;
  result = CAbstractFrameConversionExecContext::PrepareFrame(
      x, *dest, mConversion.mDest.mSpec, mConversion.mSource.mKind, mConversion.mDest.mKind, provideDest,
      provideDest ? x.mRequest.mDest.mStore.Get() : nullptr);
  if (result < 0) return result;

  // Read after the children have run, so a node's time covers its own step and the watcher's call
  // but not its children. Failures before this point are neither counted nor reported to the
  // watcher; a failing Perform is both.
  const int64_t start = UTimeBase::Now();
  result = Perform(x, *source, *dest, flags);
  if (x.mWatcher) x.mWatcher->NodePerformed(this, result, x, *source, *dest, flags);
  ++x.mNodeCount;
  mPerformanceCount.fetch_add(1, std::memory_order_relaxed);
  x.mLastClock = UTimeBase::Now();
  mPerformanceTime.fetch_add(x.mLastClock - start, std::memory_order_relaxed);
  return result;
}

UlqResult CAbstractFrameConversionExecContext::PrepareFrame(CAbstractFrameConversionExecContext& x,
                                                            CCountedPtr<CAbstractFrame>& frame,
                                                            const CAbstractFrameSpec& spec, int32_t aliasKind,
                                                            int32_t opKind, bool useStore,
                                                            CAbstractFrameStore* store) {
  // Clearing the frame leaves it to Perform to make a new one, and keeps it from writing into a
  // frame the caller passed in.
  if (opKind == kOpKindConstruct) {
    frame.Clear();
    return kResultSuccess;
  }
  // Past this line the frame is empty and one must be found: from the store, as a temporary, or
  // newly made.
  if (opKind != kOpKindAssign || frame) return kResultSuccess;
  CAbstractFrameSpec wanted(spec);
  // Asking for the store while there is none is no error; the code goes on to the converter.
  if (useStore && store != nullptr) {
    wanted.MergeFrom(store->GetSpec());
    // After the merge the two specs can differ only where the step asked for something the store
    // does not have, and that is turned down before a frame is taken.
    if (!wanted.Matches(store->GetSpec(), true, kSameImageTraits)) return kResultInvalidArg;
    frame = store->TakeFrame(true);
    return frame ? kResultSuccess : kAFStoreAssignFailed;
  }
  // A copy gets a temporary frame, other kinds a newly made one. Without a converter the frame
  // stays empty in both branches, and the check that follows turns this into an error code.
  if (aliasKind == kAliasKindBlit) {
    if (x.mConverter) x.mConverter->GetTempFrame(frame, wanted);
    return frame ? kResultSuccess : kAFTempFrameFailed;
  }
  if (x.mConverter) x.mConverter->MakeFrame(frame, wanted);
  if (!frame) return kAFCannotConstructFrame;
  if (frame->GetStore()) {
    // A frame that goes back to a store must not stand in for a new one.
    frame.Clear();
    return kResultNotImpl;
  }
  return kResultSuccess;
}

void CAbstractFrameConversionNode::UpdateHash(CMD5Hash& hash) const {
  // Factory, cost and serial are left out, so two nodes that Compare tells apart by factory or
  // cost can still have the same digest.
  mConversion.UpdateHash(hash);
  UpdateCountedObject(hash, mSourceChild.Get());
  UpdateCountedObject(hash, mDestChild.Get());
}

int32_t CAbstractFrameConversionNode::Compare(const CAbstractFrameConversionNode* a,
                                              const CAbstractFrameConversionNode* b) {
  // Also ends the recursion into the children, as two absent children are equal. On the next line
  // an absent node sorts before a present one.
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  // Factories are ordered by address, so the order holds within one run only. Serials are not
  // compared, so two separately built nodes can be equal.
  const auto fa = reinterpret_cast<uintptr_t>(a->mFactory), fb = reinterpret_cast<uintptr_t>(b->mFactory);
  int32_t order = fa < fb ? -1 : (fa > fb ? 1 : 0);
  if (order == 0) order = CompareValues(a->mCost, b->mCost);
  if (order == 0) order = CAbstractFrameConversion::Compare(a->mConversion, b->mConversion);
  if (order == 0) order = Compare(a->mSourceChild.Get(), b->mSourceChild.Get());
  if (order == 0) order = Compare(a->mDestChild.Get(), b->mDestChild.Get());
  return order;
}

// A factory named Scale and serial 12 give "Scale-12"; without a factory or a name it is
// "<null>-12". The serial tells apart nodes made by the same factory.
CStringBuilder CAbstractFrameConversionNode::GetName() const {
  CStringBuilder name;
  name << FactoryName();
  name.AppendFormat(16, "-%u", mSerial);
  return name;
}

void CAbstractFrameConversionNode::Print(CStringBuilder& text) const {
  text << "[ConvNode:" << GetName();
  text.AppendFormat(16, " Cost:%d", mCost);
  text << " Conversion:" << mConversion;
  if (mSourceChild) {
    text << " SourceNode:";
    mSourceChild->Print(text);
  }
  if (mDestChild) {
    text << " DestNode:";
    mDestChild->Print(text);
  }
  text << "]";
}

// For node A with source child B and destination child C the text is "C(output)<-A(B(input))".
// outputSide becomes true on entering a destination child and is handed down from there, so the
// leaves show which end they start from.
void CAbstractFrameConversionNode::PrintPath(CStringBuilder& text, bool outputSide) const {
  if (mDestChild) {
    mDestChild->PrintPath(text, true);
    text << "<-";
  }
  text << FactoryName() << "(";
  if (mSourceChild)
    mSourceChild->PrintPath(text, outputSide);
  else
    text << (outputSide ? "output" : "input");
  text << ")";
}

void CAbstractFrameConversionNode::PrintFull(CStringBuilder& text, bool withEndSpec) const {
  // A copy, so that filling gaps from the neighbouring steps for display does not change the node.
  CAbstractFrameConversion step(mConversion);
  if (mDestChild) step.mDest.mSpec.MergeFrom(mDestChild->mConversion.mSource.mSpec);
  if (mSourceChild) {
    step.mSource.mSpec.MergeFrom(mSourceChild->mConversion.mDest.mSpec);
    mSourceChild->PrintFull(text, withEndSpec);
    // withEndSpec chooses which end of a chain is spelled out. When it is false, a step B followed
    // by A prints as source spec, B, A; when it is true the first spec is left out and the last
    // node adds its destination spec.
    text << " ===> ";
  } else if (!withEndSpec) {
    step.mSource.mSpec.Print(text);
    text << " ===> ";
  }
  text << GetName();
  // Only what the step changes is listed, and nothing at all if both specs are equal.
  if (step.mSource.mSpec != step.mDest.mSpec) step.mSource.mSpec.PrintDifferences(text, step.mDest.mSpec);
  if (step.mSource.mStore) text << ", SourceStore";
  if (step.mDest.mStore) text << ", DestStore";
  const CImageConversionPars& pars = step.mTransform;
  if (pars.mDropField != kDropFieldAuto) text << ", DropField:" << GetImageDropFieldName(pars.mDropField);
  if (!pars.mOverscan.IsEmpty()) {
    text << ", Overscan:" << GetImageOverscanModeName(pars.mOverscanMode) << "/";
    AppendImageRect(text, pars.mOverscan);
  }
  if (pars.mScaling != kScalingAuto) text << ", Scaling:" << GetImageScalingName(pars.mScaling);
  if (!pars.mDestRect.IsEmpty()) {
    text << ", DestRect:";
    AppendImageRect(text, pars.mDestRect);
  }
  if (pars.mColorAdjustment.IsNonZero()) text << ", ColorAdjustment";
  if (pars.mRotation != kRotationUnchanged) text << ", Rotation:" << GetRotationName(pars.mRotation);
  if (pars.mBlend >= kBlendChromaKey) text << ", Blend:" << GetImageBlendName(pars.mBlend);
  if (mDestChild) {
    text << " ===> ((( ";
    mDestChild->PrintFull(text, true);
    text << " )))";
  } else if (withEndSpec) {
    step.mDest.mSpec.Print(text);
  }
}

void CAbstractFrameConversionNode::PrintTree(CStringBuilder& text) const {
  text << "Node:" << GetName();
  text.AppendFormat(16, " Cost:%d", mCost);
  text << " Conversion:" << mConversion;
  if (mSourceChild) {
    text << " Source:[";
    mSourceChild->PrintTree(text);
    text << "]";
  }
  if (mDestChild) {
    text << " Dest:[";
    mDestChild->PrintTree(text);
    text << "]";
  }
}

// Prints the children before the node itself and returns the number of nodes in the subtree.
// Totals are added to and not cleared, so the caller has to start them at 0.
int32_t CAbstractFrameConversionNode::PrintAndResetStats(CStringBuilder& text, int64_t& totalTime,
                                                         int64_t& totalCount) {
  int32_t nodes = 1;
  if (mSourceChild) {
    nodes += mSourceChild->PrintAndResetStats(text, totalTime, totalCount);
    text << " ===> ";
  }
  if (mDestChild) {
    nodes += mDestChild->PrintAndResetStats(text, totalTime, totalCount);
    text << " ===> ";
  }
  text << GetName();
  // Reading and clearing happen in one operation. A separate load and store could wipe out a run
  // that another thread adds in between.
  const int64_t count = mPerformanceCount.exchange(0, std::memory_order_relaxed);
  const int64_t time = mPerformanceTime.exchange(0, std::memory_order_relaxed);
  text << " (";
  // Another thread may have taken the statistics just before: no runs, no average.
  PrintClockDuration(text, count > 0 ? time / count : 0);
  text.AppendFormat(32, " / %lld)", static_cast<long long>(count));
  // The totals take the summed time, not the average, so an overall average is weighted by runs.
  totalTime += time;
  totalCount += count;
  return nodes;
}

// ---- Spans and their modifiers -------------------------------------------------------

void CAbstractFrameConversionSpan::AppendKind(int32_t type, int32_t subtype) {
  // A full list drops the entry without telling the caller. Duplicates are kept here;
  // AddIntermediateKind is the one that filters them.
  if (mKindCount >= kMaxEntries) return;
  mKindTypes[mKindCount] = type;
  mKindSubtypes[mKindCount] = subtype;
  ++mKindCount;
}

void CAbstractFrameConversionSpan::AppendFormat(int32_t format, uint32_t planeOrder) {
  if (mFormatCount >= kMaxEntries) return;
  mFormats[mFormatCount].format = format;
  mFormats[mFormatCount].planeOrder = planeOrder;
  ++mFormatCount;
}

void CAbstractFrameConversionSpan::AddIntermediateKind(int32_t type, int32_t subtype) {
  if (mKindCount >= kMaxEntries) return;
  // The subtype counts too: a type already listed is added again if it comes with another subtype.
  for (int32_t i = 0; i < mKindCount; ++i)
    if (mKindTypes[i] == type && mKindSubtypes[i] == subtype) return;
  AppendKind(type, subtype);
}

void CAbstractFrameConversionSpan::AddIntermediateFormat(int32_t format, uint32_t planeOrder) {
  if (mFormatCount >= kMaxEntries) return;
  // Format and plane order are compared as a pair, so one format may appear once for each plane
  // order.
  for (int32_t i = 0; i < mFormatCount; ++i)
    if (mFormats[i].format == format && mFormats[i].planeOrder == planeOrder) return;
  AppendFormat(format, planeOrder);
}

CAbstractFrameConversionSpanModifier::CAbstractFrameConversionSpanModifier() {
  CAbstractFrameConversionSpanModifier* first = sSpanModifiers.load(std::memory_order_relaxed);
  do {
    mNext = first;
  } while (!sSpanModifiers.compare_exchange_weak(first, this, std::memory_order_release,
                                                 std::memory_order_relaxed));
}

// Empties the whole list and does not unlink a single entry, so destroying one modifier also stops
// the others from being applied.
CAbstractFrameConversionSpanModifier::~CAbstractFrameConversionSpanModifier() {
  sSpanModifiers.store(nullptr, std::memory_order_release);
}

void ApplySpanModifiers(CAbstractFrameConversionSpan& span) {
  // Runs the modifier registered last first. Each one sees what those before it added, and once
  // the span's lists are full, further additions are dropped.
  for (CAbstractFrameConversionSpanModifier* m = sSpanModifiers.load(std::memory_order_acquire); m != nullptr;
       m = m->mNext)
    m->ModifySpan(span);
}

// ---- Logging -------------------------------------------------------------------------

UlqResult LogConversionError(UlqResult code, const CRelayLoggerPtr& logger, const char* function,
                             const char* location, int32_t line) {
  // Only negative codes are logged, and only if there is a logger. The code comes back unchanged,
  // so a call can stand directly in a return statement; the cast prints -1 as FFFFFFFF.
  if (code < 0 && logger)
    LogPrintf(logger, function, kLogError, "Error %08X during conversion (%s:%d).", uint32_t(code),
              FileNameOf(location), line);
  return code;
}
