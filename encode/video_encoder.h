#pragma once
// The video encoder session: frames go in with their time stamps and a
// sideband tag, encoded access units come out, each carrying the tag of the
// frame it was made from. A session may run its encoding on threads of its
// own; QueueFrame and ReceiveOutputBuffer wait up to their deadlines, and a
// blocked ReceiveOutputBuffer can be interrupted where the session says so
// (capability kVideoEncoderCanInterruptReceive).
//
//   CCountedPtr<XDVideoEncoderOutputBuffer> unit;
//   encoder->QueueFrame(frame, dts, pts, tag, &deadline);
//   if (encoder->ReceiveOutputBuffer(unit, &deadline) == 0) use unit->GetData(), unit->GetSize()
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "base/time/time_value.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/convert/abstract_frame_conversion.h"
#include "media/bitstream_tag.h"

inline constexpr UlqResult kEncoderWrongState = MakeUlqFailure(kXDEncoderResultFacility, 1);
inline constexpr UlqResult kEncoderNotSupported = MakeUlqFailure(kXDEncoderResultFacility, 2);
inline constexpr UlqResult kEncoderCannotInterrupt = MakeUlqFailure(kXDEncoderResultFacility, 3);
inline constexpr UlqResult kEncoderNotRunning = MakeUlqFailure(kXDEncoderResultFacility, 4);
inline constexpr UlqResult kEncoderInterrupted = MakeUlqFailure(kXDEncoderResultFacility, 5);
inline constexpr UlqResult kEncoderCapabilityUnsupported = MakeUlqFailure(kXDEncoderResultFacility, 6);
inline constexpr UlqResult kEncoderCapabilityUnknown = MakeUlqFailure(kXDEncoderResultFacility, 7);
inline constexpr UlqResult kEncoderEndOfStream = MakeUlqFailure(kXDEncoderResultFacility, 0x600);
// Not a failure: the frame can go to the encoder as it is.
inline constexpr UlqResult kEncoderQueueAsIs = MakeUlqFailure(kXDEncoderResultFacility, 0x800);

// Capability numbers of QueryCapability.
inline constexpr int32_t kVideoEncoderCanInterruptReceive = 2;

// Registers the names of the encoders' codes (also done at start-up).
void InitEncoderResultNames();

// One access unit as the encoder delivers it.
class XDVideoEncoderOutputBuffer : public virtual CCountedObject {
 public:
  // The tag given to QueueFrame with the frame this unit was made from.
  virtual CCountedPtr<CBitstreamTag> GetTag() const = 0;
  virtual const uint8_t* GetData() const = 0;
  virtual uint32_t GetSize() const = 0;
};
using XDVideoEncoderOutputBufferPtr = CCountedPtr<XDVideoEncoderOutputBuffer>;

class XDVideoEncoder : public virtual CCountedObject {
 public:
  explicit XDVideoEncoder(const CRelayLoggerPtr& logger) : mLogger(logger) {}

  // Queues the end of the stream.
  virtual UlqResult QueueEOS(const UlqTimeout<0>* deadline) = 0;
  // 0 when the capability is supported; 0x8BFA0007 here.
  virtual UlqResult QueryCapability(int32_t capability);
  // The description of the frames the encoder takes; 0x8BFA0002 here.
  virtual UlqResult GetInputFrameSpec(CAbstractFrameSpec& out);
  // Fills both halves of conversion with kind 3 (AliasOrBlit, AssignOrConstruct)
  // and the input description as destination; when that matches source, the
  // destination store is sourceStore and the answer 0x8BFA0800, else 0.
  virtual UlqResult GetConversionDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& source,
                                      CAbstractFrameStore* sourceStore);
  virtual UlqResult QueueFrame(const CAbstractFramePtr& frame, const CTimeValue& decodingTime,
                               const CTimeValue& presentationTime, const CCountedPtr<CBitstreamTag>& tag,
                               const UlqTimeout<0>* deadline) = 0;
  // 0 with a unit, 0x8C000001 on time-out, 0x8BFA0600 at the end of the stream.
  virtual UlqResult ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr& out, const UlqTimeout<0>* deadline) = 0;
  // Interrupts a blocked ReceiveOutputBuffer (which then answers 0x8BFA0005);
  // 0x8BFA0003 here.
  virtual UlqResult InterruptReceive(CControlAgentLock& lock, int32_t code);

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 private:
  CRelayLoggerPtr mLogger;
};
using XDVideoEncoderPtr = CCountedPtr<XDVideoEncoder>;
