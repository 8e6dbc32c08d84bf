#pragma once
// Stream consumers: the threaded operations that carry one received stream
// from the receive endpoint into a receiver's pipeline.
//
//   endpoint demux -> atoms to tagged samples -> [rate measuring] -> sample pipe
//   consumer thread: sample pipe -> [regulator] -> de-encapsulation -> destination
//
// The destination is the H.264 decoder (video), a converting input of the
// receiver's sound socket (audio) or the receiver's log sink. The rate
// measuring socket is left out for log streams; the regulator is in the
// chain only when the settings name a watched queue.
//
// The sample pipe holds at most kMaxPipeBuffers buffers and drops the
// earliest with a warning beyond: a stalled destination must not let network
// input grow memory without bound. Its wake socket is the pump's read
// descriptor, so an idle consumer takes a sample the moment it is put.
//
// Threads: the endpoint's thread writes the input chain up to the pipe; the
// consumer thread reads the pipe; the receiver's thread makes, fills, starts,
// aborts and releases the consumer. The pipe's queue shares the consumer's
// agent, so an abort wakes a thread blocked on an empty pipe. When the thread
// ends every member is dropped (a finished consumer holds no pipeline).
#include <cstdint>

#include "atoms/registry/counted_serialization.h"
#include "audio/sockets/sound_socket.h"
#include "base/objects/counted_object.h"
#include "frames/abstract_hub.h"
#include "codec/hardware_decoding_spec.h"
#include "codec/video_decoder_socket.h"
#include "media/image_conversion_pars.h"
#include "sockets/core/data_socket.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/regulator_spec.h"
#include "streaming/delay/sample_pipes.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/receive/atom_to_tagged_push_socket.h"
#include "streaming/receive/bounded_sample_pipe.h"
#include "streaming/session/subscriber_forward_push_socket.h"
#include "streaming/session/streaming_operation.h"
#include "video/video_sockets.h"


class ZPConsumer : public ZPThreadedOperation {
 public:
  static constexpr int32_t kMaxPipeBuffers = 1024;
  static constexpr int64_t kPumpPollInterval = 10000000;  // ns

  // A null endpoint or destination throws E_POINTER, as does a subscription
  // the endpoint refuses. elementClass: the classes the destination's object
  // elements may be built as (log streams); null for raw streams.
  ZPConsumer(const ZPReceiveEndpointPtr& endpoint, const ZPStreamInfoPtr& stream,
             const CDataPushSocketPtr& destination, const char* name,
             const CRegulatorSpec& regulator, int64_t chunkSize,
             CCountedClassFilter elementClass = nullptr);
  ~ZPConsumer() override;

  // ": " + the stream's text + ".".
  CStringBuilder GetRunLogSuffix() override;
  // Pumps the pipe into the pump target until the stream ends, a socket
  // fails or the consumer is aborted.
  void DoRunThreadLoop() override;
  // Drops every member (de-encapsulation socket, destination, subscription,
  // pipe, stream, endpoint).
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

  // Content written before the first sample so that playback has something
  // to start from; false when there is none or it failed (logged). Called
  // once, before the start.
  virtual bool SetupInitialFillContent();

  // What the consumer thread writes into: the de-encapsulation socket, or a
  // regulator in front of it when the settings name a watched queue.
  CDataPushSocketPtr MakePumpTarget() const;

  const ZPBoundedSamplePipePtr& GetSamplePipe() const { return mSamplePipe; }
  const CAtomToTaggedPushSocketPtr& GetInputSocket() const { return mInputSocket; }
  const CDataPushSocketPtr& GetDestination() const { return mDestination; }
  const ZPConsumerDeencapSocketPtr& GetDeencapSocket() const { return mDeencap; }
  const ZPStreamInfoPtr& GetStream() const { return mStream; }
  const CRegulatorSpec& GetRegulatorSpec() const { return mRegulator; }
  int64_t GetChunkSize() const { return mChunkSize; }
  bool IsSubscribed() const { return mSubscription != nullptr; }

 protected:
  // Everything the consumer holds, in the order it lets go of it.
  void ReleaseMembers();

  ZPReceiveEndpointPtr mEndpoint;
  ZPStreamInfoPtr mStream;
  ZPBoundedSamplePipePtr mSamplePipe;
  CDemuxDestinationControllerPtr mSubscription;
  CAtomToTaggedPushSocketPtr mInputSocket;  // the head of the input chain
  CDataPushSocketPtr mDestination;
  ZPConsumerDeencapSocketPtr mDeencap;
  CRegulatorSpec mRegulator;
  int64_t mChunkSize;
  // The pump's idle interval (read at every idle round); kPumpPollInterval.
  int64_t mPumpPollInterval = kPumpPollInterval;
};
using ZPConsumerPtr = CCountedPtr<ZPConsumer>;

class ZPLogConsumer : public ZPConsumer {
 public:
  // One log buffer at a time into logSink, never regulated.
  ZPLogConsumer(const ZPReceiveEndpointPtr& endpoint, const ZPStreamInfoPtr& stream,
                const CDataPushSocketPtr& logSink);
};

class ZPAudioConsumer : public ZPConsumer {
 public:
  // Writes into a converting input of soundSocket for the stream's sound
  // traits (a stream that is no audio stream throws E_POINTER), chunkSize
  // frames per pump step.
  ZPAudioConsumer(const ZPReceiveEndpointPtr& endpoint, const ZPStreamInfoPtr& stream,
                  const CSoundPushSocketPtr& soundSocket, int64_t chunkSize,
                  const CRegulatorSpec& regulator);

  // One silent frame at the stream's initial-fill time, written through the
  // de-encapsulation socket without counting as input.
  bool SetupInitialFillContent() override;
};

class ZPVideoConsumer : public ZPConsumer {
 public:
  static constexpr int64_t kVideoChunkBytes = 4096;
  // The abort code the decoder's agent gets when the consumer's thread ends.
  static constexpr int32_t kDecoderAbortCode = static_cast<int32_t>(0xFFFE9290u);

  // The decoder set-up of MakeVideoConsumerDest, then the consumer; the
  // decoder socket found at the end of the chain is kept (E_POINTER when
  // the chain ends elsewhere).
  ZPVideoConsumer(const ZPReceiveEndpointPtr& endpoint, const ZPStreamInfoPtr& stream,
                  const CVideoPushSocketPtr& output, const CHardwareDecodingSpec& spec,
                  const CImageConversionPars* decoderOptions, bool processorOption,
                  bool decodingOrder, const CRegulatorSpec& regulator,
                  const CCountedPtr<ZPDelayGovernor>& governor);
  // For a destination chain built elsewhere (a decoder socket, optionally
  // behind an input balance meter).
  ZPVideoConsumer(const ZPReceiveEndpointPtr& endpoint, const ZPStreamInfoPtr& stream,
                  const CDataPushSocketPtr& destination, const CRegulatorSpec& regulator);
  ~ZPVideoConsumer() override;

  // The decoder's agent is aborted first, so that decoder threads blocked on
  // it return; then the decoder and the base's members go.
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

  // One black picture at the stream's initial-fill time, written straight
  // to the output through the decoder's emitter. RGB stream traits become
  // NV12 (warned: they are a peer's mistake); a format that cannot be made
  // (0, or no format id at all) becomes the decoder's output format, NV12
  // when that names no YUV one (warned); low allocation alignments are
  // raised to 64 x 32; a size the decoder could never decode gets no fill
  // (logged) rather than a picture allocated at a peer's word.
  bool SetupInitialFillContent() override;

  // The hardware decoding device in use (null for software decoding).
  CAbstractFrameDevicePtr GetDecodingDevice();
  const CCountedPtr<CVideoDecoderSocket>& GetDecoderSocket() const { return mDecoder; }

 private:
  CCountedPtr<CVideoDecoderSocket> mDecoder;
};

// The socket the video consumer writes the bitstream into: the H.264
// decoder socket writing into output, each behind a balance meter when the
// settings hold an account (input markers counted in, output markers out,
// so the account holds the marked samples inside the decoder). A device for
// the hardware decoding spec is looked up only when there is a hub and the
// API is not None; without one decoding goes on in software (logged).
CDataPushSocketPtr MakeVideoConsumerDest(const ZPReceiveEndpointPtr& endpoint,
                                         const ZPStreamInfoPtr& stream,
                                         const CVideoPushSocketPtr& output,
                                         const CHardwareDecodingSpec& spec,
                                         const CImageConversionPars* decoderOptions,
                                         bool processorOption, bool decodingOrder,
                                         const CRegulatorSpec& regulator,
                                         const CCountedPtr<ZPDelayGovernor>& governor);

// The process's interop hub for the endpoint's receivers; may be empty.
UAbstractHubPtr GetInteropHubForEndpoint(const ZPReceiveEndpointPtr& endpoint);
