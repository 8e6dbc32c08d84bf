#include "encode/video_encoder.h"

#include "base/objects/once_static.h"

namespace {

struct EncoderResultNames final : ULQResultNameProvider {
  EncoderResultNames() : ULQResultNameProvider(kXDEncoderResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    switch (code) {
      case kEncoderWrongState: return "Encoding session is not in the correct state";
      case kEncoderNotSupported: return "Not supported for this type of component";
      case kEncoderCannotInterrupt: return "Encoder cannot interrupt the requested call";
      case kEncoderNotRunning: return "Call not interrupted because it's not running";
      case kEncoderInterrupted: return "Interrupted via external request";
      case kEncoderCapabilityUnsupported: return "Queried capability is not supported";
      case kEncoderCapabilityUnknown: return "Queried capability is not known";
      case kEncoderEndOfStream: return "End-of-stream reached";
      default: return nullptr;
    }
  }
};

constinit TOnceStatic<EncoderResultNames> sEncoderResultNames;

// Start-up step: the names exist before any encoder runs.
const bool sEncoderResultNamesForced = (InitEncoderResultNames(), true);

}  // namespace

void InitEncoderResultNames() { sEncoderResultNames.Get(); }

UlqResult XDVideoEncoder::QueryCapability(int32_t) { return kEncoderCapabilityUnknown; }

UlqResult XDVideoEncoder::GetInputFrameSpec(CAbstractFrameSpec&) { return kEncoderNotSupported; }

UlqResult XDVideoEncoder::GetConversionDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& source,
                                            CAbstractFrameStore* sourceStore) {
  CAbstractFrameSpec input;
  const UlqResult r = GetInputFrameSpec(input);
  if (r < 0) return r;
  conversion.mSource = CAbstractFrameConversionSource(kAliasKindAliasOrBlit, source, sourceStore);
  const bool asIs = input == source;
  conversion.mDest = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, input, asIs ? sourceStore : nullptr);
  return asIs ? kEncoderQueueAsIs : kResultSuccess;
}

UlqResult XDVideoEncoder::InterruptReceive(CControlAgentLock&, int32_t) { return kEncoderCannotInterrupt; }
