/*
 * Declares the filter templates as explicitly instantiated for the sound forward sockets, so a
 * file that includes this header links to shared code for their members instead of generating its
 * own. Each declaration relies on one matching explicit instantiation definition in the program; a
 * used instance without it fails at link time. Adding a filter therefore takes its include, a
 * declaration for each direction it supports, and the definition.
 */
#pragma once
// The socket filters over sample-frame streams: every filter template built
// once here over the sound forward sockets of its directions, which carry
// their target's traits and sound traits. Include this header instead of the
// single filter headers so that users share these instances.
#include "audio/sockets/amplitude_meter_set.h"
#include "audio/sockets/sound_forward_socket.h"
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

// The filters that work in all three directions come first, grouped by pull, push and pump. The
// full template definitions have to be visible here, so these lines must stay below the includes.
extern template class TBalanceMeterSocket<CSoundForwardPullSocket>;
extern template class TFrameRateMeasuringSocket<CSoundForwardPullSocket>;
extern template class TThroughputMeasuringSocket<CSoundForwardPullSocket>;
extern template class TPacedSocket<CSoundForwardPullSocket>;
extern template class TDiverterSocket<CSoundForwardPullSocket>;
extern template class TNonReentrantCheckSocket<CSoundForwardPullSocket>;
extern template class TBalanceMeterSocket<CSoundForwardPushSocket>;
extern template class TFrameRateMeasuringSocket<CSoundForwardPushSocket>;
extern template class TThroughputMeasuringSocket<CSoundForwardPushSocket>;
extern template class TPacedSocket<CSoundForwardPushSocket>;
extern template class TDiverterSocket<CSoundForwardPushSocket>;
extern template class TNonReentrantCheckSocket<CSoundForwardPushSocket>;
extern template class TBalanceMeterSocket<CSoundForwardPumpSocket>;
extern template class TFrameRateMeasuringSocket<CSoundForwardPumpSocket>;
extern template class TThroughputMeasuringSocket<CSoundForwardPumpSocket>;
extern template class TPacedSocket<CSoundForwardPumpSocket>;
extern template class TDiverterSocket<CSoundForwardPumpSocket>;
extern template class TNonReentrantCheckSocket<CSoundForwardPumpSocket>;
// These three act on writes and so exist for the push direction alone.
extern template class TAuxParFilterSocket<CSoundForwardPushSocket>;
extern template class TPartialWriteTimeoutsGeneratorSocket<CSoundForwardPushSocket>;
extern template class TTimestampWriteTranslatorSocket<CSoundForwardPushSocket>;
// The amplitude meter is declared for pull and push but not for the pump.
extern template class TAmplitudeMeasuringSocket<CSoundForwardPullSocket>;
extern template class TAmplitudeMeasuringSocket<CSoundForwardPushSocket>;
// From here on the filters act on reads, and the pull socket is their only base. Another base
// would still compile, but each including file would then instantiate it implicitly.
extern template class TBlockAlignmentSocket<CSoundForwardPullSocket>;
extern template class TForcedFrameCountSocket<CSoundForwardPullSocket>;
extern template class TInputCachingSocket<CSoundForwardPullSocket>;
extern template class TInputSequentializerSocket<CSoundForwardPullSocket>;
extern template class TOutageGeneratorSocket<CSoundForwardPullSocket>;
extern template class TPacketAdapterSocket<CSoundForwardPullSocket>;
extern template class TPartialReadTimeoutsGeneratorSocket<CSoundForwardPullSocket>;
