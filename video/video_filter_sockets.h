/*
 * Tells the compiler not to instantiate these filters over the image and video forward sockets
 * implicitly, so a translation unit that includes this header links to shared instances and does
 * not generate their non-inline members itself. Filters that work in every direction are listed
 * for pull, push and pump alike; the rest only for the one direction they act on. Each line relies
 * on one matching explicit instantiation definition in the program, without which users of that
 * specialization get unresolved symbols at link time. The type lists in the test name the same
 * combinations, so the two change together.
 */
#pragma once
// The socket filters over picture streams: every filter template built once
// here, in the image and video flavours of its directions (the image forward
// sockets carry their target's traits, the video ones counted frames).
// Include this header instead of the single filter headers so that users
// share these instances.
#include "video/image_sockets.h"
#include "video/video_pump_socket.h"
#include "video/video_sockets.h"
#include "sockets/filters/aux_par_filter_socket.h"
#include "sockets/filters/balance_meter_socket.h"
#include "sockets/filters/block_alignment_socket.h"
#include "sockets/filters/diverter_socket.h"
#include "sockets/filters/fault_generator_sockets.h"
#include "sockets/filters/forced_frame_count_socket.h"
#include "sockets/filters/input_caching_socket.h"
#include "sockets/filters/input_sequentializer_socket.h"
#include "sockets/filters/measuring_sockets.h"
#include "sockets/filters/non_reentrant_check_socket.h"
#include "sockets/filters/paced_socket.h"
#include "sockets/filters/packet_adapter_socket.h"
#include "sockets/filters/timestamp_write_translator_socket.h"

// The pull, push and pump groups repeat the same six filters. Another filter for all directions
// needs three lines here and three in the video half; leaving one out still compiles, because
// users then instantiate that specialization in their own translation units.
extern template class TBalanceMeterSocket<CImageForwardPullSocket>;
extern template class TFrameRateMeasuringSocket<CImageForwardPullSocket>;
extern template class TThroughputMeasuringSocket<CImageForwardPullSocket>;
extern template class TPacedSocket<CImageForwardPullSocket>;
extern template class TDiverterSocket<CImageForwardPullSocket>;
extern template class TNonReentrantCheckSocket<CImageForwardPullSocket>;
extern template class TBalanceMeterSocket<CImageForwardPushSocket>;
extern template class TFrameRateMeasuringSocket<CImageForwardPushSocket>;
extern template class TThroughputMeasuringSocket<CImageForwardPushSocket>;
extern template class TPacedSocket<CImageForwardPushSocket>;
extern template class TDiverterSocket<CImageForwardPushSocket>;
extern template class TNonReentrantCheckSocket<CImageForwardPushSocket>;
extern template class TBalanceMeterSocket<CImageForwardPumpSocket>;
extern template class TFrameRateMeasuringSocket<CImageForwardPumpSocket>;
extern template class TThroughputMeasuringSocket<CImageForwardPumpSocket>;
extern template class TPacedSocket<CImageForwardPumpSocket>;
extern template class TDiverterSocket<CImageForwardPumpSocket>;
extern template class TNonReentrantCheckSocket<CImageForwardPumpSocket>;
// These two are instantiated over the push socket alone, and the tests run them with kPush only.
extern template class TAuxParFilterSocket<CImageForwardPushSocket>;
extern template class TPartialWriteTimeoutsGeneratorSocket<CImageForwardPushSocket>;
// These seven are instantiated over the pull socket alone, which brings the image half to 18 + 2 +
// 7 = 27 instances, the number of cases in AllDirections.
extern template class TBlockAlignmentSocket<CImageForwardPullSocket>;
extern template class TForcedFrameCountSocket<CImageForwardPullSocket>;
extern template class TInputCachingSocket<CImageForwardPullSocket>;
extern template class TInputSequentializerSocket<CImageForwardPullSocket>;
extern template class TOutageGeneratorSocket<CImageForwardPullSocket>;
extern template class TPacketAdapterSocket<CImageForwardPullSocket>;
extern template class TPartialReadTimeoutsGeneratorSocket<CImageForwardPullSocket>;

// The video half mirrors the image half with one addition. An instance over an image socket is a
// different type from the one over a video socket, so neither half can stand in for the other.
extern template class TBalanceMeterSocket<CVideoForwardPullSocket>;
extern template class TFrameRateMeasuringSocket<CVideoForwardPullSocket>;
extern template class TThroughputMeasuringSocket<CVideoForwardPullSocket>;
extern template class TPacedSocket<CVideoForwardPullSocket>;
extern template class TDiverterSocket<CVideoForwardPullSocket>;
extern template class TNonReentrantCheckSocket<CVideoForwardPullSocket>;
extern template class TBalanceMeterSocket<CVideoForwardPushSocket>;
extern template class TFrameRateMeasuringSocket<CVideoForwardPushSocket>;
extern template class TThroughputMeasuringSocket<CVideoForwardPushSocket>;
extern template class TPacedSocket<CVideoForwardPushSocket>;
extern template class TDiverterSocket<CVideoForwardPushSocket>;
extern template class TNonReentrantCheckSocket<CVideoForwardPushSocket>;
extern template class TBalanceMeterSocket<CVideoForwardPumpSocket>;
extern template class TFrameRateMeasuringSocket<CVideoForwardPumpSocket>;
extern template class TThroughputMeasuringSocket<CVideoForwardPumpSocket>;
extern template class TPacedSocket<CVideoForwardPumpSocket>;
extern template class TDiverterSocket<CVideoForwardPumpSocket>;
extern template class TNonReentrantCheckSocket<CVideoForwardPumpSocket>;
extern template class TAuxParFilterSocket<CVideoForwardPushSocket>;
extern template class TPartialWriteTimeoutsGeneratorSocket<CVideoForwardPushSocket>;
// The addition: this translator is listed for the video push socket only, making 28 video
// instances against 27 for images.
extern template class TTimestampWriteTranslatorSocket<CVideoForwardPushSocket>;
extern template class TBlockAlignmentSocket<CVideoForwardPullSocket>;
extern template class TForcedFrameCountSocket<CVideoForwardPullSocket>;
extern template class TInputCachingSocket<CVideoForwardPullSocket>;
extern template class TInputSequentializerSocket<CVideoForwardPullSocket>;
extern template class TOutageGeneratorSocket<CVideoForwardPullSocket>;
extern template class TPacketAdapterSocket<CVideoForwardPullSocket>;
extern template class TPartialReadTimeoutsGeneratorSocket<CVideoForwardPullSocket>;
