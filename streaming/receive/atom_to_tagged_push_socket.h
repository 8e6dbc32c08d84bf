#pragma once
// The two ends of a received stream's encapsulation.
//
//   TAtomToTaggedPushSocket  at the head of a consumer's input chain: takes
//     the stream's counted atoms and writes tagged samples to its target:
//       'aDat'       the payload as raw elements of the target's unit size
//                    (a remainder shorter than one element is not written);
//       tag atoms    bitstream tags, held and sent in the sideband of the
//                    next data written (at that data's first position);
//       object atoms one object frame each, for a target of objects.
//     Input the target cannot take ends the stream (a short transfer, read as
//     end of stream by the writer). An atom that a known class refuses as
//     malformed is skipped, with one log line per run of such atoms; the
//     stream goes on. Peer atoms only ever build bitstream
//     tags, or objects of the target's element class: an atom of any other
//     registered class is skipped as unknown. At most kMaxPendingTags tags
//     wait for data; beyond that the oldest go (one log line per overflow run).
//
//   ZPConsumerDeencapSocket  between a consumer's pipe and its destination:
//     unwraps every ZPTag of the sideband into the tag it carries, drops
//     added-delay tags and passes the frames through unchanged.
//
//   CAtomToTaggedPushSocketPtr head(new CAtomToTaggedPushSocket(
//       translator, 0, endpoint->GetLogger(), regulatorSpec.mTagAddedDelay, timeBase));
//   endpoint demultiplexer: head->Write(atoms...)
//   consumer thread: pipe -> regulator -> ZPConsumerDeencapSocket -> decoder
#include <cstdint>

#include "atoms/registry/counted_serialization.h"
#include "atoms/transport/counted_atom.h"
#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "media/frame_ops.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/sideband_list.h"
#include "streaming/endpoint/endpoint_time_base.h"

template <class Traits, class Serializer>
class TAtomToTaggedPushSocket : public CDataPushSocket {
 public:
  using Atom = TCountedAtom<Traits, Serializer>;

  // Distinct unknown atom codes reported once each; later ones are reported
  // every time they arrive.
  static constexpr int32_t kMaxUnknownCodes = 16;
  // Tags held for the next data at most; tag atoms without data behind them
  // must not grow memory without bound.
  static constexpr int32_t kMaxPendingTags = 256;

  // target is required (E_POINTER); a sequential startPosition throws
  // 0x8C000004. logger may be null (no lines); passSideband carries the
  // request's own tags of 'aDat' atoms to the output; timeBase is given to
  // tags that arrive without one. elementClass selects the classes an
  // object target's elements may be built as (for instance
  // &IsCountedSerializationOfKind<CLogBuffer>); null lets no object class
  // through, so object atoms are then skipped as unknown.
  TAtomToTaggedPushSocket(const CDataPushSocketPtr& target, int64_t startPosition,
                          const CRelayLoggerPtr& logger, bool passSideband,
                          const ZPEndpointTimeBasePtr& timeBase,
                          CCountedClassFilter elementClass = nullptr);
  ~TAtomToTaggedPushSocket() override;

  int64_t GetAtomsConsumed() const { return mAtomsConsumed; }
  int64_t GetOutputPosition() const { return mOutputPosition; }
  int32_t GetUnknownCodeCount() const { return mUnknownCodeCount; }
  int32_t GetPendingTagCount() const { return mPendingTags.GetCount(); }
  const CDataPushSocketPtr& GetTarget() const { return mTarget; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Flushes the target and answers 0 whatever it answers.
  int32_t DoFlush(bool complete) override;

 private:
  enum class Step { kNext, kMalformed, kStop };
  Step WriteRawAtom(CDataSocketRequest& request, const Atom& atom, int64_t atomIndex);
  Step TakeObjectAtom(CDataSocketRequest& request, const Atom& atom, uint32_t code,
                      int64_t atomIndex);
  // One sub-request of count frames at the output position with the pending
  // tags; false when the merge reports a failure.
  bool WriteToTarget(CDataSocketRequest& request, const CFramePointer& frames, int64_t count);
  void HoldTag(const CCountedPtr<CBitstreamTag>& tag);
  void TrimPendingTags();
  void ReportUnknown(const Atom& atom, uint32_t code);
  void LogError(const char* text, const Atom* atom, const char* tail);

  CDataPushSocketPtr mTarget;
  CFrameArray mScratch;
  CSidebandList mPendingTags;
  CRelayLoggerPtr mLogger;
  int64_t mAtomsConsumed = 0;
  int64_t mOutputPosition;
  uint32_t mUnknownCodes[kMaxUnknownCodes] = {};
  int32_t mUnknownCodeCount = 0;
  bool mPassSideband;
  bool mTrimLogged = false;  // one line per run of overflows
  bool mMalformedRun = false;  // the last atom was a skipped malformed one
  ZPEndpointTimeBasePtr mTimeBase;
  CCountedClassFilter mElementClass;
};

using CAtomToTaggedPushSocket = TAtomToTaggedPushSocket<CSerAtomTraits, TGlobalSerializer>;
using CAtomToTaggedPushSocketPtr = CCountedPtr<CAtomToTaggedPushSocket>;
extern template class TAtomToTaggedPushSocket<CSerAtomTraits, TGlobalSerializer>;

class ZPConsumerDeencapSocket : public CDataPushSocket {
 public:
  // target is required (E_POINTER); its traits are this socket's.
  ZPConsumerDeencapSocket(const CDataPushSocketPtr& target, const CRelayLoggerPtr& logger);
  ~ZPConsumerDeencapSocket() override;

  int64_t GetOutputPosition() const { return mOutputPosition; }
  // Frames accepted so far: the position the next positioned write must have.
  int64_t GetInputTotal() const { return mInputTotal; }
  // Fill content written before the stream proper does not count as input:
  // the consumer sets the total back after it (the output position keeps it).
  void SetInputTotal(int64_t total) { mInputTotal = total; }
  const CDataPushSocketPtr& GetTarget() const { return mTarget; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  CDataPushSocketPtr mTarget;
  CRelayLoggerPtr mLogger;
  int64_t mOutputPosition = 0;
  int64_t mInputTotal = 0;
};
using ZPConsumerDeencapSocketPtr = CCountedPtr<ZPConsumerDeencapSocket>;
