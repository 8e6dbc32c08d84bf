#pragma once
// The conversion steps that start or end in system memory:
//
//   AbstractToMemoryAlias  a memory frame whose planes are the CPU mapping of
//                          any mappable frame (no pixel copy)
//   AbstractToMemoryBlit   maps a mappable frame for reading and converts its
//                          picture into a given memory frame
//   MemoryToAbstractBlit   maps a given mappable frame for writing and
//                          converts a memory frame's picture into it
//   MemoryToMemoryAlias    a second memory frame over the same pixels
//   MemoryToMemoryBlit     converts one memory frame's picture into another
//
// The blits hand the pixels to the picture converter (MDBasicConverter); the
// aliases never touch them. An alias keeps what it views alive: a view of a
// mapped frame holds the frame's mapping (and keeps a pooled frame out of its
// pool) until the last frame sharing the view lets go. The aliases map with
// no waiting and fail at once on a frame locked the other way; the blits wait
// up to the step's aliasing time-out.
//
// Nodes keep no state between runs and never throw out of Perform; failures
// are logged through LogConversionError under "<class>::Perform".
//
//   RegisterMemoryConversionNodes();   // once, at start-up
#include <cstdint>

#include "frames/convert/abstract_frame_conversion_node.h"

#define TARNIX_MEMORY_NODE(Name)                                                              \
  class Name final : public CAbstractFrameConversionNode {                                    \
   public:                                                                                    \
    using CAbstractFrameConversionNode::CAbstractFrameConversionNode;                         \
    UlqResult Perform(CAbstractFrameConversionExecContext& context,                           \
                      CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest, \
                      uint32_t flags) override;                                               \
  }

TARNIX_MEMORY_NODE(AbstractToMemoryAlias);
TARNIX_MEMORY_NODE(AbstractToMemoryBlit);
TARNIX_MEMORY_NODE(MemoryToAbstractBlit);
TARNIX_MEMORY_NODE(MemoryToMemoryAlias);
TARNIX_MEMORY_NODE(MemoryToMemoryBlit);

#undef TARNIX_MEMORY_NODE

// One registered memory factory: the name and the twelve numbers of the
// CAbstractFrameConversionNodeFactory constructor in its order.
struct CMemoryNodeFactoryRecord {
  const char* mName;
  uint32_t mOpKinds;     // 1 Assign, 2 Construct
  uint32_t mAliasKinds;  // 1 Alias, 2 Blit
  int32_t mSourceType;   // 1 any
  int32_t mDestType;
  int32_t mSourceSubtype;  // 0 any
  int32_t mDestSubtype;
  int32_t mSourceFormat;  // 0 any; 20 on both sides: equal formats
  int32_t mDestFormat;
  uint32_t mSourceMapModes;  // 0 any
  uint32_t mDestMapModes;
  uint32_t mCapabilities;
  int32_t mCost;
};

// The eighteen factories in their table order (the order each registry
// bucket lists them in).
inline constexpr int32_t kMemoryNodeFactoryCount = 18;
extern const CMemoryNodeFactoryRecord kMemoryNodeFactoryRecords[kMemoryNodeFactoryCount];

// The factory of each node class: GetCost applies the class's rule to the
// stored cost (-1 when the step does not apply), MakeNode makes the node.
template <class Node>
class TMemoryNodeFactory final : public CAbstractFrameConversionNodeFactory {
 public:
  explicit TMemoryNodeFactory(const CMemoryNodeFactoryRecord& record);
  int32_t GetCost(const CAbstractFrameConversion& conversion,
                  CAbstractFrameConverter* converter) const override;
  void MakeNode(CAbstractFrameConversionNodePtr& out,
                const CAbstractFrameConversionBuildContext& context) override;
};

using AbstractToMemoryAliasFactory = TMemoryNodeFactory<AbstractToMemoryAlias>;
using AbstractToMemoryBlitFactory = TMemoryNodeFactory<AbstractToMemoryBlit>;
using MemoryToAbstractBlitFactory = TMemoryNodeFactory<MemoryToAbstractBlit>;
using MemoryToMemoryAliasFactory = TMemoryNodeFactory<MemoryToMemoryAlias>;
using MemoryToMemoryBlitFactory = TMemoryNodeFactory<MemoryToMemoryBlit>;

// Registers, once per process, MemoryBuffer as a mappable kind (any subtype,
// read and write) and the eighteen factories (in reverse table order, so each
// bucket lists them in table order). Later calls do nothing.
void RegisterMemoryConversionNodes();
