#pragma once
// The decoder's question to whoever watches a stream from outside: should
// hardware decoding be given up? Decoded pictures can still be useless
// downstream (discarded as decoder bubbles by the playback), which the
// decoder itself cannot see. The emitter asks while hardware decoding is on
// and before it tries to turn it on again; a true answer switches it to
// software for good. The agent only answers; it takes no action of its own.
#include "base/objects/counted_object.h"

class CHardwareDecodingDisablingAgent : public virtual CCountedObject {
 public:
  CHardwareDecodingDisablingAgent() = default;
  virtual bool ShouldDisable() = 0;

 protected:
  ~CHardwareDecodingDisablingAgent() override = default;
};

using CHardwareDecodingDisablingAgentPtr = CCountedPtr<CHardwareDecodingDisablingAgent>;
