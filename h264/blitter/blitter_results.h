/*
 * Defines the failure codes that blitter calls hand back in place of 0, all built from one
 * facility and a number unique within it. The numbers form three runs, 0x01 to 0x0E, 0x65 to 0x76
 * and 0xC9 to 0xCA, with gaps between them. A new code needs an unused number here and a case in
 * GetMDBlitterResultName, or it has no text.
 */
#pragma once
// Result codes of the blitters (facility 0xBF8) and their texts.
#include "base/objects/result.h"

constexpr UlqResult kD2TooManySlices = MakeUlqFailure(kMDBlitterResultFacility, 0x01);
constexpr UlqResult kD2QpOutOfRange = MakeUlqFailure(kMDBlitterResultFacility, 0x02);
// Also covers an empty task or picture pool: D2Idurori returns it when a pool yields no object or
// the picture has no table block.
constexpr UlqResult kD2OutOfMemory = MakeUlqFailure(kMDBlitterResultFacility, 0x03);
constexpr UlqResult kD2RingTooFull = MakeUlqFailure(kMDBlitterResultFacility, 0x04);
// D2Idurori::ProcessSlice returns this when no picture is open, and BeginPicture does so on a
// primary blitter given no slice.
constexpr UlqResult kD2PipelineNotSetUp = MakeUlqFailure(kMDBlitterResultFacility, 0x05);
// BeginPicture returns this while an earlier picture is still open; EndPicture has to close that
// one first.
constexpr UlqResult kD2PipelineAlreadySetUp = MakeUlqFailure(kMDBlitterResultFacility, 0x06);
constexpr UlqResult kD2ThreadingModeDisabled = MakeUlqFailure(kMDBlitterResultFacility, 0x07);
constexpr UlqResult kD2InvalidSliceType = MakeUlqFailure(kMDBlitterResultFacility, 0x08);
// Comes from EndPicture on a primary blitter that holds no loop-filter task. The open picture has
// been let go by then, so the next BeginPicture is not refused.
constexpr UlqResult kD2CompleteAfterFailedSetup = MakeUlqFailure(kMDBlitterResultFacility, 0x09);
constexpr UlqResult kD2FrameBufferMissing = MakeUlqFailure(kMDBlitterResultFacility, 0x0A);
constexpr UlqResult kD2ReadyPictureMissing = MakeUlqFailure(kMDBlitterResultFacility, 0x0B);
constexpr UlqResult kD2BothFieldsMissingMbs = MakeUlqFailure(kMDBlitterResultFacility, 0x0C);
constexpr UlqResult kD2TopFieldMissingMbs = MakeUlqFailure(kMDBlitterResultFacility, 0x0D);
constexpr UlqResult kD2BottomFieldMissingMbs = MakeUlqFailure(kMDBlitterResultFacility, 0x0E);
// The second run starts at 101 in decimal, the third at 201.
constexpr UlqResult kD2BufferAlreadyAcquired = MakeUlqFailure(kMDBlitterResultFacility, 0x65);
constexpr UlqResult kD2BufferAlreadyReleased = MakeUlqFailure(kMDBlitterResultFacility, 0x66);
constexpr UlqResult kD2BufferNotFilled = MakeUlqFailure(kMDBlitterResultFacility, 0x67);
constexpr UlqResult kD2BadSurfaceOrState = MakeUlqFailure(kMDBlitterResultFacility, 0x68);
constexpr UlqResult kD2FrameOpNotBegun = MakeUlqFailure(kMDBlitterResultFacility, 0x69);
constexpr UlqResult kD2NothingToExecute = MakeUlqFailure(kMDBlitterResultFacility, 0x6A);
constexpr UlqResult kD2BadStatusState = MakeUlqFailure(kMDBlitterResultFacility, 0x6B);
constexpr UlqResult kD2PrepareStateInvalid = MakeUlqFailure(kMDBlitterResultFacility, 0x6C);
constexpr UlqResult kD2TagOrFrameMissing = MakeUlqFailure(kMDBlitterResultFacility, 0x6D);
constexpr UlqResult kD2WrongRunSessionState = MakeUlqFailure(kMDBlitterResultFacility, 0x6E);
constexpr UlqResult kD2BufferTooSmall = MakeUlqFailure(kMDBlitterResultFacility, 0x6F);
constexpr UlqResult kD2NoBufferReturned = MakeUlqFailure(kMDBlitterResultFacility, 0x70);
constexpr UlqResult kD2UsedSizeTooBig = MakeUlqFailure(kMDBlitterResultFacility, 0x71);
constexpr UlqResult kD2StatusIndexTooBig = MakeUlqFailure(kMDBlitterResultFacility, 0x72);
constexpr UlqResult kD2BlitterTagFailed = MakeUlqFailure(kMDBlitterResultFacility, 0x73);
constexpr UlqResult kD2CannotAcquireFrame = MakeUlqFailure(kMDBlitterResultFacility, 0x74);
constexpr UlqResult kD2PictureBufferTooSmall = MakeUlqFailure(kMDBlitterResultFacility, 0x75);
constexpr UlqResult kD2StreamSpecNotSet = MakeUlqFailure(kMDBlitterResultFacility, 0x76);
constexpr UlqResult kD2InvalidSessionState = MakeUlqFailure(kMDBlitterResultFacility, 0xC9);
// Built as a failure like the others, so a result read before the task has finished cannot pass
// for the 0 of success.
constexpr UlqResult kD2TaskNotCompleted = MakeUlqFailure(kMDBlitterResultFacility, 0xCA);

// The text of a blitter code, or null for a code the table does not list.
const char* GetMDBlitterResultName(UlqResult code);
// Registers the facility's name provider (also done at start-up).
void InitMDBlitterResultNames();
