/*
 * Holds the behaviour shared by decoders that leave an optional operation alone: fixed answers,
 * names for the skip and flush modes, and process-wide empty pointers. The larger part of the
 * logic is the link between a decoder and its performance controller. The decoder holds the
 * controller through a counted pointer, the controller holds the decoder through a plain one, and
 * SetPerformanceController and DecoderReleased together keep both ends in step.
 */
#include "codec/video_codec.h"

#include <algorithm>

#include "base/objects/once_static.h"
#include "base/tasks/command_runner.h"
#include "base/text/string_builder.h"
#include "media/bitstream_tag.h"
#include "media/frame_traits.h"
#include "media/media_trait_names.h"

const char* GetSkipOutputName(int32_t mode) {
  switch (mode) {
    case mdSkipNone: return "mdSkipNone";
    case mdSkipIncomplete: return "mdSkipIncomplete";
    case mdSkipAllButOne: return "mdSkipAllButOne";
    case mdSkipAll: return "mdSkipAll";
    default: return "<UnknownSkipOutputMode>";
  }
}

const char* GetFlushModeName(int32_t mode) {
  switch (mode) {
    case mdFlushNone: return "mdFlushNone";
    case mdFlushDecodingOrder: return "mdFlushDecodingOrder";
    case mdFlushAll: return "mdFlushAll";
    default: return "<UnknownFlushMode>";
  }
}

// ---------------------------------------------------------------------------
// XDVideoPerformanceController

XDVideoPerformanceController::XDVideoPerformanceController() = default;

// The derived part does not exist yet while this registers, so SetPerformanceController must not
// call pure virtual hooks such as ShouldAbort on the controller it is handed.
XDVideoPerformanceController::XDVideoPerformanceController(XDVideoDecoder* decoder)
    : mDecoder(decoder) {
  if (mDecoder != nullptr) {
    mDecoder->SetPerformanceController(XDVideoPerformanceControllerPtr(this));
  }
}

XDVideoPerformanceController::~XDVideoPerformanceController() {
  // A decoder that let go of this controller has cleared the back pointer
  // (DecoderReleased), so this reaches only a decoder that is still there.
  if (mDecoder != nullptr) mDecoder->SetPerformanceController(nullptr);
}

void XDVideoPerformanceController::SetDecoder(XDVideoDecoder* decoder) {
  // Also covers null to null. Without it, setting the same decoder again would take the controller
  // off and put it back.
  if (decoder == mDecoder) return;
  // Keeps this controller alive while the old decoder lets go of it.
  XDVideoPerformanceControllerPtr self(this);
  if (mDecoder != nullptr) mDecoder->SetPerformanceController(nullptr);
  // Written between the two calls: the old decoder still matches in DecoderReleased, and the new
  // one already finds itself through GetDecoder when it is given this controller.
  mDecoder = decoder;
  if (mDecoder != nullptr) mDecoder->SetPerformanceController(self);
}

// Ignores the parse result. True means no veto here, not that the sequence parsed.
bool XDVideoPerformanceController::AcceptSequence(bool) { return true; }
void XDVideoPerformanceController::BitstreamPictureStart() {}
void XDVideoPerformanceController::RunStarted() {}
// Leaves the skip mode as the caller set it.
void XDVideoPerformanceController::RunEnding(XDSkipOutput*) {}
void XDVideoPerformanceController::RunEnded() {}

// ---------------------------------------------------------------------------
// Process-wide empty pointers

namespace {
struct EmptyPointers {
  XDStatTrackerPtr tracker;
  CRelayLoggerPtr logger;
};
// constinit rules out a dynamic initialiser, so the holder itself does not depend on the order in
// which static objects are initialised.
constinit TOnceStatic<EmptyPointers> sEmptyPointers;
}  // namespace

// The reference is mutable and shared by the whole process: assigning through it would change the
// answer for each decoder that relies on it.
XDStatTrackerPtr& GetEmptyStatTracker() { return sEmptyPointers.Get().tracker; }

CRelayLoggerPtr& GetEmptyLogger() { return sEmptyPointers.Get().logger; }

// ---------------------------------------------------------------------------
// XDVideoDecoder

int32_t XDVideoDecoder::Nudge(const CTaskSpec&) { return kCommandResultNotSupported; }
// As a signed value this is -1, a different code from the one Nudge and Stop answer.
int32_t XDVideoDecoder::FlushCPB(const CTaskSpec&) { return static_cast<int32_t>(0xFFFFFFFFu); }
int32_t XDVideoDecoder::BitsourceManagerWasReset(const CTaskSpec&) { return 0; }
int32_t XDVideoDecoder::Stop(XDSkipOutput, const CTaskSpec&) { return kCommandResultNotSupported; }
// The four outputs stay unwritten, so a caller may read them only after true.
bool XDVideoDecoder::GetCropping(int32_t*, int32_t*, int32_t*, int32_t*) { return false; }
CColorSpec XDVideoDecoder::GetColorSpec() { return CColorSpec(kDefaultColorSpec); }
double XDVideoDecoder::GetWorkerLoad() { return 0.0; }
double XDVideoDecoder::GetPreYieldLoad() { return 0.0; }
double XDVideoDecoder::GetYieldLoad() { return 0.0; }
double XDVideoDecoder::GetExtraLoad() { return 0.0; }
double XDVideoDecoder::GetStoreLoad() { return 0.0; }
int32_t XDVideoDecoder::ResetLoadStats(const CTaskSpec&) { return 0; }
void XDVideoDecoder::SetMaxChunkSize(int32_t) {}
int32_t XDVideoDecoder::GetAbortedSliceCount() { return 0; }
int32_t XDVideoDecoder::GetStructureCount(int32_t) { return 0; }
int32_t XDVideoDecoder::GetTypeCount(int32_t) { return 0; }
int32_t XDVideoDecoder::GetStructureTypeCount(int32_t, int32_t) { return 0; }
int32_t XDVideoDecoder::GetProcessorTypeCount(int32_t) { return 0; }
double XDVideoDecoder::GetAverageDependencyDepth(int32_t) { return 0.0; }
int32_t XDVideoDecoder::GetDecodedMacroblockCount() { return 0; }
int32_t XDVideoDecoder::GetSliceCount() { return 0; }
int32_t XDVideoDecoder::GetPictureStartCount() { return 0; }
int32_t XDVideoDecoder::GetFramesProcessed() { return 0; }
XDStatTrackerPtr& XDVideoDecoder::GetStatTracker() { return GetEmptyStatTracker(); }
// Neither profile nor level is written, so callers must set them beforehand if they read them.
const char* XDVideoDecoder::GetFormatDescription(const char**, const char**) { return nullptr; }
void XDVideoDecoder::SetDecodeOptions(int32_t) {}
CRelayLoggerPtr& XDVideoDecoder::GetLogger() { return GetEmptyLogger(); }
