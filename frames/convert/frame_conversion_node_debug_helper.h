#pragma once
// The watcher of running conversion trees: told of every node after it has
// performed, with the node's result and the frames it worked on. Debug and
// statistics views implement it; the converter keeps a default one.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/result.h"

class CAbstractFrame;
class CAbstractFrameConversionNode;
struct CAbstractFrameConversionExecContext;

class CFrameConversionNodeDebugHelper : public virtual CCountedObject {
 public:
  // flags are the node's execution flags (bit 0 the source came from the
  // request's source store, bit 1 the destination had to be provided).
  virtual void NodePerformed(CAbstractFrameConversionNode* node, UlqResult result,
                             CAbstractFrameConversionExecContext& context,
                             CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                             uint32_t flags) = 0;
};
using CFrameConversionNodeDebugHelperPtr = CCountedPtr<CFrameConversionNodeDebugHelper>;
