#pragma once
// The PC's half of the setup dialogue of the hello exchange: the phone sends
// requests, the PC answers each with exactly one reply, until 'hsDn' or
// 'hsWU' (or the 100th request). The dialogue holds what the requests
// carried; Finish checks that enough arrived and computes the setup time
// base. It does no I/O, so the connection, the tests and the fuzz target
// drive it alike:
//
//   ZPHelloDialogue dialogue(answers);
//   while (!dialogue.IsOver()) {
//     read request;
//     if (dialogue.HandleRequest(request, reply, UTimeBase::Now())) write reply;
//     dialogue.ReplyWritten();
//   }
//   CTimeBase setup;
//   UlqResult result = dialogue.Finish(setup);
#include <cstdint>
#include <vector>

#include "atoms/core/ser_atom.h"
#include "base/objects/result.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/outgoing/handshake_records.h"

inline constexpr uint32_t kZPHelloTargetDelayRequest = MakeAtomCode("LtOS");
inline constexpr uint32_t kZPHelloTargetDelayReply = MakeAtomCode("LtOK");
inline constexpr uint32_t kZPHelloMetadataRequest = MakeAtomCode("MtDS");
inline constexpr uint32_t kZPHelloMetadataReply = MakeAtomCode("MtDK");
inline constexpr uint32_t kZPHelloTableRequest = MakeAtomCode("STbS");
inline constexpr uint32_t kZPHelloTableReply = MakeAtomCode("STbK");
inline constexpr uint32_t kZPHelloSourceTypeRequest = MakeAtomCode("STyS");
inline constexpr uint32_t kZPHelloSourceTypeReply = MakeAtomCode("STyK");
inline constexpr uint32_t kZPHelloTimeBase = MakeAtomCode("tBaN");
inline constexpr uint32_t kZPHelloClockTimeBase = MakeAtomCode("tBas");
inline constexpr uint32_t kZPHelloTimeSync = MakeAtomCode("tSyn");
inline constexpr uint32_t kZPHelloDone = MakeAtomCode("hsDn");
inline constexpr uint32_t kZPHelloWakeUp = MakeAtomCode("hsWU");
inline constexpr uint32_t kZPHelloUnknownReply = MakeAtomCode("UnkK");
inline constexpr uint32_t kZPHelloClassAtom = MakeAtomCode("ClPa");

// The dialogue ends after this many requests even without 'hsDn'.
inline constexpr int32_t kZPHelloMaxRequests = 100;

// What the PC answers with: its own modules and descriptions.
struct ZPHelloAnswers {
  // Session, receive endpoint and (when there is one) send endpoint.
  std::vector<ZPModuleSpec> ownSpecs;
  ZPDestinationDescription destination;  // the receive endpoint's
  bool hasSendEndpoint = false;
  CTimeBase sendTimeBase;
  ZPStreamInfoTablePtr sendTable;  // may be null
  ZPSourceDescription sendSource;
  bool hasController = false;
  ZPTargetDelayProfile controllerProfile;
  ZPMetadataBlock controllerMetadata;
};

class ZPHelloDialogue {
 public:
  explicit ZPHelloDialogue(const ZPHelloAnswers& answers);

  // Handles one request taken at program-clock time now. True when reply
  // holds the atom to write; false for 'hsDn' and 'hsWU', which end the
  // dialogue. A malformed request throws (kSerLayoutError and the counted
  // deserialization codes).
  bool HandleRequest(CSerAtomRef request, CSerAtomPlainBuffer& reply, int64_t now);
  // The reply has gone out: a 'tSyn' sample counts from now on.
  void ReplyWritten();
  bool IsOver() const { return mOver || mRequests >= kZPHelloMaxRequests; }
  bool EndedWithWakeUp() const { return mWakeUp; }

  // Checks completeness (a time base, two clock samples, a table) and
  // computes the setup time base; 0 or kHandshakeFailed. A time base unit
  // of 0 or less, a fraction that is no finite number and a mean offset
  // that is none fail the same way.
  UlqResult Finish(CTimeBase& setup);

  // ---- What arrived
  ZPTargetDelayProfile mPeerOverride;
  ZPTargetDelayProfile mOwnOverride;
  ZPMetadataBlock mMetadata;
  ZPStreamInfoTablePtr mTable;
  ZPStreamInfoTablePtr mTableSent;
  ZPSourceDescription mPeerSource;
  std::vector<ZPModuleSpec> mPeerSpecs;
  bool mHavePeerSpecs = false;
  ZPDestinationDescription mReverseDestination;
  CTimeBase mTimeBase;
  bool mTimeBaseArrived = false;
  bool mTimeBaseFinite = true;
  ZPClockTimeBase mClock;
  bool mClockArrived = false;
  // Clock samples: count, sum and sum of squares of T - P.
  int32_t mSamples = 0;
  double mSum = 0.0;
  double mSumOfSquares = 0.0;

  // ---- Computed by Finish
  double mMean = 0.0;
  ZPClockTimeBase mComputedClock;
  // sqrt((Q - S^2/n) / (n - 1)); 0 for one sample or less and when rounding
  // makes the numerator negative.
  double StandardDeviation() const;

 private:
  const ZPHelloAnswers& mAnswers;
  int32_t mRequests = 0;
  bool mOver = false;
  bool mWakeUp = false;
  bool mSamplePending = false;
  double mPendingOffset = 0.0;
};

// T - P in nanoseconds without overflow: exact when the difference fits in
// 64 bits, else the difference of the two as doubles.
double ZPClockOffset(int64_t t, int64_t p);

// "'abcd'" when all four characters are printable, else "0x" and hex.
void AppendHelloCode(CStringBuilder& text, uint32_t code);
