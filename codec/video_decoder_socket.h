#pragma once
// CVideoDecoderSocket: the push socket through which a stream's consumer
// feeds a video decoder. Writes carry raw bytes (an elementary stream) with
// the samples' bitstream tags in the request sideband; each write is cut at
// the tag positions and appended to the decoder's ring buffer, so that every
// tag travels with the first byte it belongs to and the decoder finds it
// again when it reads that byte.
//
//   CVideoDecoderSocketPars pars;          // made by the codec's subclass
//   pars.hub = hub; pars.manager = ring; pars.decoder = processor; ...
//   CCountedPtr<CVideoDecoderSocket> socket(new CVideoDecoderSocket(pars, true));
//   socket->Write(bytes, n, kSeqPosition, &tags, deadline, agent);
//   socket->Flush(true);                   // end of stream: the decoder stops
//
// The decoder starts on the first write that finds it stopped and stops on a
// flush with end of stream; a later write starts it again. One writer at a
// time; the socket lock serialises starting, flushing and the device query.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/tasks/cancelable_operation.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_hub.h"
#include "codec/ring_buffer_manager.h"
#include "codec/video_codec.h"
#include "sockets/core/data_socket.h"

// What a decoder socket is built from; the codec's subclass prepares it.
struct CVideoDecoderSocketPars {
  // The frame environment of the process; every line is logged to its
  // logger.
  UAbstractHubPtr hub;
  // The ring the decoder reads its bitstream from.
  CRingBufferManagerPtr manager;
  XDVideoDecoderPtr decoder;
  // Shared with the emitter, which writes downstream with it.
  CCancelableOperationAgentPtr agent;
  // The hardware decoding API actually in use; 0 when decoding in software.
  int32_t hardwareAPI = 0;
};

class CVideoDecoderSocket : public CDataPushSocket {
 public:
  // Takes the record's values. With start, StartRunning runs and its failure
  // is thrown.
  CVideoDecoderSocket(const CVideoDecoderSocketPars& pars, bool start);
  // Stops the decoder, drains the ring, releases decoder and ring, logs
  // "Tearing down video decoder socket, %lld input bytes received.", then
  // releases the rest.
  ~CVideoDecoderSocket() override;
  CVideoDecoderSocket(const CVideoDecoderSocket&) = delete;
  CVideoDecoderSocket& operator=(const CVideoDecoderSocket&) = delete;

  // The emitter's device for hardware decoding (null when the decoder's
  // emitter is not a CVideoDecoderEmitter or decodes in software).
  virtual CAbstractFrameDevicePtr GetHardwareDecodingDevice();

  // Starts the decoder asynchronously and waits until it runs, or until its
  // run has already ended (answering the run's result then). 0 when it runs
  // already.
  UlqResult StartRunning();
  // Interrupts the ring so that the decoder's reads return, waits for its
  // run to end, then stops it skipping every waiting picture.
  UlqResult StopRunning();
  bool IsDecoderRunning();

  const UAbstractHubPtr& GetHub() const { return mHub; }
  const CRingBufferManagerPtr& GetBitSourceManager() const { return mManager; }
  const XDVideoDecoderPtr& GetDecoder() const { return mDecoder; }
  const CCancelableOperationAgentPtr& GetOperationAgent() const { return mAgent; }
  int32_t GetHardwareAPI() const { return mHardwareAPI; }
  // Bytes accepted so far: also the socket's stream position.
  int64_t GetInputBytes() const { return mInputBytes; }

 protected:
  // Cuts the write at its tag positions into the ring (see the .cpp).
  // Position: kSeqPosition or the input bytes, else 0x8C000004.
  int64_t DoWrite(CDataSocketRequest& request) override;
  // With endOfStream the decoder stops; the emitter's downstream socket is
  // flushed with the same flag. Always 0.
  int32_t DoFlush(bool endOfStream) override;

 private:
  const CRelayLoggerPtr& Logger() const;
  // DoWrite's body; the request's outcome is set, not finished.
  void WriteChunks(CDataSocketRequest& request);

  MxCriticalSection mLock;
  UAbstractHubPtr mHub;
  CRingBufferManagerPtr mManager;
  XDVideoDecoderPtr mDecoder;
  CCancelableOperationAgentPtr mAgent;
  int32_t mHardwareAPI = 0;
  int64_t mInputBytes = 0;
  // Writers inside DoWrite right now.
  std::atomic<int32_t> mWritersInside{0};
};
using CVideoDecoderSocketPtr = CCountedPtr<CVideoDecoderSocket>;
