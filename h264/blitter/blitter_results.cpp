/*
 * Turns the blitters' result codes into readable text and makes that text available under the
 * blitter facility. One switch holds all the texts; a provider object forwards lookups to it and
 * is reached through a single once-made static. That static is first touched by this file's own
 * start-up initialiser, through the same function that other code may call directly.
 */
#include "h264/blitter/blitter_results.h"

#include "base/objects/once_static.h"

namespace {

// Ties the facility number to the switch below. A code without a text passes through as null, so
// whoever asks must be ready for that.
struct MDBlitterResultNames final : ULQResultNameProvider {
  MDBlitterResultNames() : ULQResultNameProvider(kMDBlitterResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override { return GetMDBlitterResultName(code); }
};

// Because of constinit the holder is initialised at compile time, so start-up code in another
// source file may call InitMDBlitterResultNames before this file's own initialisers have run.
constinit TOnceStatic<MDBlitterResultNames> sMDBlitterResultNames;

// Start-up step: the names exist before any blitter is made.
const bool sMDBlitterResultNamesForced = (InitMDBlitterResultNames(), true);

}  // namespace

// The texts are string literals: they live as long as the program, and the caller must not free
// them. The switch compares the whole result value, not just the number within the facility, and
// two codes sharing a value would not compile.
const char* GetMDBlitterResultName(UlqResult code) {
  switch (code) {
    case kD2TooManySlices: return "More than 255 slices in a picture";
    case kD2QpOutOfRange: return "QPY is not in the 0..51 range";
    case kD2OutOfMemory: return "Cannot allocate memory to resize internal buffer";
    case kD2RingTooFull: return "Ring buffer is already fuller than requested size";
    case kD2PipelineNotSetUp: return "Workflow error, pipeline not setup yet";
    case kD2PipelineAlreadySetUp: return "Workflow error, pipeline was already setup";
    case kD2ThreadingModeDisabled: return "This threading model was not enabled";
    case kD2InvalidSliceType: return "Invalid slice type";
    case kD2CompleteAfterFailedSetup: return "Complete() cleaned up after a failed pipeline setup";
    case kD2FrameBufferMissing: return "Picture's framebuffer was missing";
    case kD2ReadyPictureMissing: return "Ready picture was missing";
    case kD2BothFieldsMissingMbs: return "Both fields are missing macroblocks";
    case kD2TopFieldMissingMbs: return "The top field is missing macroblocks";
    case kD2BottomFieldMissingMbs: return "The bottom field is missing macroblocks";
    case kD2BufferAlreadyAcquired: return "Workflow error, buffer already acquired";
    case kD2BufferAlreadyReleased: return "Workflow error, buffer already released";
    case kD2BufferNotFilled: return "Workflow error, buffer not filled";
    case kD2BadSurfaceOrState: return "Workflow error, bad surface or state";
    case kD2FrameOpNotBegun: return "Workflow error, frame op not begun";
    case kD2NothingToExecute: return "Workflow error, not begun or no buffers to exec";
    case kD2BadStatusState: return "Workflow error, bad state to ask status";
    case kD2PrepareStateInvalid: return "Workflow error, prepare state invalid";
    case kD2TagOrFrameMissing: return "Workflow error, tag or frame missing";
    case kD2WrongRunSessionState: return "Workflow error, wrong state to start run session";
    case kD2BufferTooSmall: return "Buffer smaller than min size";
    case kD2NoBufferReturned: return "GetBuffer call returned no buffer";
    case kD2UsedSizeTooBig: return "Used size greater than size";
    case kD2StatusIndexTooBig: return "Status index is too big";
    case kD2BlitterTagFailed: return "Failed to allocate or retrieve blitter tag";
    case kD2CannotAcquireFrame: return "Can't acquire frame from frame store";
    case kD2PictureBufferTooSmall: return "DXVA provided a picture buffer that was too small";
    case kD2StreamSpecNotSet: return "Stream spec not set";
    case kD2InvalidSessionState: return "Workflow error, invalid session state";
    case kD2TaskNotCompleted: return "Placeholder result while task has not yet completed";
    // A new constant without a case here still compiles but ends up at this null. Number 0x0F of
    // this facility, for example, has no case.
    default: return nullptr;
  }
}

// The holder is local to this file, so this call is the only way for other files to bring the
// provider into being.
void InitMDBlitterResultNames() { sMDBlitterResultNames.Get(); }
