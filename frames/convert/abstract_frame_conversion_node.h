#pragma once
// The steps of a conversion tree and their makers.
//
// A tree is made of CAbstractFrameConversionNode objects, each performing one
// step (an alias or a blit) of a conversion; a node may have a source child,
// which produces the frame it reads, and a destination child, which produces
// the frame it writes. Nodes are made only by registered
// CAbstractFrameConversionNodeFactory objects, one per kind of step, which say
// for which conversions they apply and at what cost. Every frame back-end
// registers factories (static objects, at static initialisation) and derives
// its node classes from these bases; it may also register a
// CAbstractFrameConversionSpanModifier that offers the search further
// intermediate frame kinds and picture formats.
//
// The registry and the modifier list are filled before any thread converts
// and read without locks. A tree may run on several threads at once: nodes
// keep no per-run state, and their statistics are atomic.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "frames/convert/abstract_frame_conversion.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/convert/frame_conversion_node_debug_helper.h"

class CAbstractFrame;
class CAbstractFrameConversionNode;
class CStringBuilder;
using CAbstractFrameConversionNodePtr = CCountedPtr<CAbstractFrameConversionNode>;

// Execution flags of a node run.
inline constexpr uint32_t kConversionSourceFromStore = 0x1;  // take the source from the request's store
inline constexpr uint32_t kConversionProvideDest = 0x2;      // the destination is missing or does not fit

// What the search hands to a factory's MakeNode and to the node constructor.
struct CAbstractFrameConversionBuildContext {
  const CAbstractFrameConversion& mConversion;    // the step
  int32_t mCost;                                  // what the factory's GetCost answered
  CAbstractFrameConversionNodePtr& mSourceChild;  // may be empty
  CAbstractFrameConversionNodePtr& mDestChild;    // may be empty
};

// One run of a tree, made by the converter.
struct CAbstractFrameConversionExecContext {
  const CAbstractFrameConversion& mRequest;  // the whole request, with its stores
  CAbstractFrameConverterPtr mConverter;
  const char* mTreeName = nullptr;
  CFrameConversionNodeDebugHelperPtr mWatcher;  // may be empty
  int32_t mNodeCount = 0;                       // nodes performed so far
  // The program clock read when the last node performed ended (0 before
  // any): the converter's statistics take their time from it instead of
  // reading the clock once more.
  int64_t mLastClock = 0;

  // Readies a step's frame:
  //  - op kind Construct: frame is emptied (the node makes one);
  //  - op kind Assign with no frame: from store (with useStore, when its spec
  //    fits the step, else E_INVALIDARG; 0x8BF50005 when it gives none), else
  //    for a blit a temporary frame of the converter (0x8BF50006 when none),
  //    else a new frame of the converter's device set (0x8BF50007 when none,
  //    E_NOTIMPL for one that belongs to a store);
  //  - anything else: success with frame unchanged.
  static UlqResult PrepareFrame(CAbstractFrameConversionExecContext& context,
                                CCountedPtr<CAbstractFrame>& frame, const CAbstractFrameSpec& spec,
                                int32_t aliasKind, int32_t opKind, bool useStore, CAbstractFrameStore* store);
};

// A factory registers itself at construction and lives for the whole run.
class CAbstractFrameConversionNodeFactory {
 public:
  // Masks: op kinds bit 0 Assign, bit 1 Construct; alias kinds bit 0 Alias,
  // bit 1 Blit. Types 0 or 1 accept any type (11 on both sides: the two types
  // must be equal); subtype 0 any subtype; format 0 any format (20 on both
  // sides: equal formats and plane orders); map modes 0 any, else every bit
  // must be in the frame spec's map mode. transformCaps: bit n scaling kind n
  // (0-20), bit 21 colour adjustment, bit 22 rotation, bit 23 blending.
  CAbstractFrameConversionNodeFactory(const char* name, uint32_t opKindMask, uint32_t aliasKindMask,
                                      int32_t sourceType, int32_t destType, int32_t sourceSubtype,
                                      int32_t destSubtype, int32_t sourceFormat, int32_t destFormat,
                                      uint32_t sourceMapModes, uint32_t destMapModes, uint32_t transformCaps,
                                      int32_t cost);
  CAbstractFrameConversionNodeFactory(const CAbstractFrameConversionNodeFactory&) = delete;
  CAbstractFrameConversionNodeFactory& operator=(const CAbstractFrameConversionNodeFactory&) = delete;

  // The cost of one step of conversion; below 1 when the factory does not
  // apply. The base answers the stored cost.
  virtual int32_t GetCost(const CAbstractFrameConversion& conversion,
                          CAbstractFrameConverter* converter) const;
  // Makes the node for the step; out stays empty when none can be made.
  virtual void MakeNode(CAbstractFrameConversionNodePtr& out,
                        const CAbstractFrameConversionBuildContext& context) = 0;
  // Empties the factory's registry bucket (factories go at program exit).
  virtual ~CAbstractFrameConversionNodeFactory();

  // Whether the factory's kinds, types, formats, map modes and transform
  // capabilities admit conversion; asked before GetCost.
  bool Accepts(const CAbstractFrameConversion& conversion) const;
  // The registry key of the factory's kinds and formats.
  uint32_t GetKeyHash() const;

  const char* GetName() const { return mName; }
  CAbstractFrameConversionNodeFactory* GetNext() const { return mNext; }
  uint32_t GetOpKindMask() const { return mOpKindMask; }
  uint32_t GetAliasKindMask() const { return mAliasKindMask; }
  int32_t GetStoredCost() const { return mCost; }

 private:
  const char* mName;
  CAbstractFrameConversionNodeFactory* mNext = nullptr;  // the next factory of the bucket
  uint32_t mOpKindMask;
  uint32_t mAliasKindMask;
  int32_t mSourceType;
  int32_t mDestType;
  int32_t mSourceSubtype;
  int32_t mDestSubtype;
  int32_t mSourceFormat;
  int32_t mDestFormat;
  uint32_t mSourceMapModes;
  uint32_t mDestMapModes;
  uint32_t mTransformCaps;
  int32_t mCost;
};

// The number of registry buckets (a prime).
inline constexpr uint32_t kConversionFactoryBuckets = 7919;

// ((((a << 4) ^ b) << 5 ^ c) << 5 ^ d) * 2 + 1 in 32 bits: the plain key of
// (source type, destination type, source format, destination format).
uint32_t HashConversionKinds(int32_t a, int32_t b, int32_t c, int32_t d);
// The registry key of a factory: types 0, 1 or 11 on either side count as 0
// on both, formats 0 or 20 on either side likewise.
uint32_t ComputeFactoryKey(int32_t sourceType, int32_t destType, int32_t sourceFormat, int32_t destFormat);
// The head of a registry bucket (key modulo kConversionFactoryBuckets); the
// most recently registered factory first.
CAbstractFrameConversionNodeFactory* GetConversionFactoryBucket(uint32_t key);

// The cheapest factory that accepts conversion with a cost above 0 (the
// first visited among equal costs), looking in the buckets of the exact
// kinds and formats, of the kinds alone, of the formats alone, and of
// neither; null when none. *cost (when given) receives its cost.
CAbstractFrameConversionNodeFactory* FindBestFactory(const CAbstractFrameConversion& conversion,
                                                     CAbstractFrameConverter* converter,
                                                     int32_t* cost = nullptr);

class CAbstractFrameConversionNode : public virtual CCountedObject {
 public:
  // Copies the step with its "either" kinds decided by the factory's masks,
  // the destination spec completed from the source spec, and references the
  // children; the cost includes the children's.
  CAbstractFrameConversionNode(const CAbstractFrameConversionBuildContext& context,
                               CAbstractFrameConversionNodeFactory* factory);
  // Releases the destination child, the source child, then the conversion.
  ~CAbstractFrameConversionNode() override;
  CAbstractFrameConversionNode(const CAbstractFrameConversionNode&) = delete;
  CAbstractFrameConversionNode& operator=(const CAbstractFrameConversionNode&) = delete;

  // Runs the children, readies the frames, performs the step, tells the
  // watcher and counts the run. flags: kConversionSourceFromStore,
  // kConversionProvideDest. Stops at the first failure.
  UlqResult Execute(CAbstractFrameConversionExecContext& context, CCountedPtr<CAbstractFrame>& source,
                    CCountedPtr<CAbstractFrame>& dest, uint32_t flags);
  // The step's conversion, then the children (an absent one as a null pointer).
  void UpdateHash(CMD5Hash& hash) const;
  void UpdateObjectHash(CMD5Hash& hash) const override { UpdateHash(hash); }
  // -1, 0 or 1: factory (by address), cost, conversion, source child (absent
  // first), destination child.
  static int32_t Compare(const CAbstractFrameConversionNode* a, const CAbstractFrameConversionNode* b);

  // The step itself.
  virtual UlqResult Perform(CAbstractFrameConversionExecContext& context, CCountedPtr<CAbstractFrame>& source,
                            CCountedPtr<CAbstractFrame>& dest, uint32_t flags) = 0;
  // "<factory name>-<serial>".
  virtual CStringBuilder GetName() const;
  // "[ConvNode:<name> Cost:<n> Conversion:[...] SourceNode:[...] DestNode:[...]]".
  virtual void Print(CStringBuilder& text) const;
  // The chain of factory names: "Dest(output)<-Name(Source(input))".
  virtual void PrintPath(CStringBuilder& text, bool outputSide) const;
  // The steps in order with what each changes: "<spec> ===> Name-1, Type: a -> b ...".
  virtual void PrintFull(CStringBuilder& text, bool withEndSpec) const;
  // "Node:<name> Cost:<n> Conversion:[...] Source:[...] Dest:[...]".
  virtual void PrintTree(CStringBuilder& text) const;
  // Appends each node's name with its average time and run count since the
  // last call, resets them, and adds them to the totals; returns the number
  // of nodes.
  virtual int32_t PrintAndResetStats(CStringBuilder& text, int64_t& totalTime, int64_t& totalCount);

  const CAbstractFrameConversion& GetConversion() const { return mConversion; }
  const CAbstractFrameConversionNodePtr& GetSourceChild() const { return mSourceChild; }
  const CAbstractFrameConversionNodePtr& GetDestChild() const { return mDestChild; }
  CAbstractFrameConversionNodeFactory* GetFactory() const { return mFactory; }
  int32_t GetCost() const { return mCost; }
  uint32_t GetSerial() const { return mSerial; }
  CAbstractFrameAliasKind GetAliasKind() const { return mConversion.mSource.mKind; }
  CAbstractFrameOpKind GetOpKind() const { return mConversion.mDest.mKind; }
  int64_t GetPerformanceCount() const { return mPerformanceCount.load(std::memory_order_relaxed); }
  int64_t GetPerformanceTime() const { return mPerformanceTime.load(std::memory_order_relaxed); }

 private:
  const char* FactoryName() const;

  CAbstractFrameConversion mConversion;
  CAbstractFrameConversionNodePtr mSourceChild;
  CAbstractFrameConversionNodePtr mDestChild;
  CAbstractFrameConversionNodeFactory* mFactory;
  int32_t mCost;
  uint32_t mSerial;
  std::atomic<int64_t> mPerformanceCount{0};
  std::atomic<int64_t> mPerformanceTime{0};  // nanoseconds
};

// What a search hands to the span modifiers: the intermediate frame kinds and
// picture formats it will try when it splits conversion.
struct CAbstractFrameConversionSpan {
  static constexpr int32_t kMaxEntries = 16;

  struct Format {
    int32_t format = 0;
    uint32_t planeOrder = 0x123;
  };

  explicit CAbstractFrameConversionSpan(const CAbstractFrameConversion& conversion)
      : mConversion(conversion) {}

  // Appended unless 16 are listed or the pair is already there.
  void AddIntermediateKind(int32_t type, int32_t subtype);
  void AddIntermediateFormat(int32_t format, uint32_t planeOrder);
  // Appended without the duplicate check (still never beyond 16 entries).
  void AppendKind(int32_t type, int32_t subtype);
  void AppendFormat(int32_t format, uint32_t planeOrder);

  const CAbstractFrameConversion& mConversion;
  int32_t mKindTypes[kMaxEntries] = {};
  int32_t mKindSubtypes[kMaxEntries] = {};
  Format mFormats[kMaxEntries];
  int32_t mKindCount = 0;
  int32_t mFormatCount = 0;
  bool mGPUMismatch = false;  // the two adapters are different GPUs
};

// A static object that adds intermediate kinds and formats to every search.
class CAbstractFrameConversionSpanModifier {
 public:
  // Pushes the modifier at the head of the process-wide list.
  CAbstractFrameConversionSpanModifier();
  CAbstractFrameConversionSpanModifier(const CAbstractFrameConversionSpanModifier&) = delete;
  CAbstractFrameConversionSpanModifier& operator=(const CAbstractFrameConversionSpanModifier&) = delete;

  virtual void ModifySpan(CAbstractFrameConversionSpan& span) = 0;
  // Empties the list (modifiers go at program exit).
  virtual ~CAbstractFrameConversionSpanModifier();

 private:
  friend void ApplySpanModifiers(CAbstractFrameConversionSpan& span);
  CAbstractFrameConversionSpanModifier* mNext = nullptr;
};

// Lets every registered modifier change span, newest first.
void ApplySpanModifiers(CAbstractFrameConversionSpan& span);

// For a failure code and a logger: logs "Error %08X during conversion
// (%s:%d)." at level 5 under function, with the file name of location (the
// part after its last backslash, else its last slash) and line. Returns code.
UlqResult LogConversionError(UlqResult code, const CRelayLoggerPtr& logger, const char* function,
                             const char* location, int32_t line);
