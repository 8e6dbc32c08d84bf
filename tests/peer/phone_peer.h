#pragma once
// A phone for the end-to-end runs, built from the library's own sending side:
// a send endpoint with one channel of an H.264 video stream and a 16-bit
// stereo 44.1 kHz PCM audio stream, in a session of its own, listening on a
// TCP port (the phone's 9372 by default) and, when asked, published over
// DNS-SD as the protocol's service. Each PC that connects is greeted with the
// phone's half of the hello exchange:
//
//   phone                                   PC
//   'Helo' {version, mask 1, challenge} -->
//                                       <-- 'Logi' {version, response, 0, 'ClPa'}
//   'Welc' (or 'Fail' {code}, then close) -->
//   'STyS' {'zpST', 'mxSL' {session, send endpoint}} --> 'STyK'
//   'tBaN' {'CTib' send endpoint's time base}        --> 'tBaN'
//   'tSyn' {'LXts' now} (twice)                      --> 'tSyn'
//   'STbS' {'CCPt' 'sITa' table}                     --> 'STbK'
//   'hsDn'
//
// and then the connection runs its pumps. A PC that finds the phone through
// usbmuxd first asks for the phone's summary instead (operation 1 of the
// hello): it gets 'Welc' {'SvcS' {'sCmS' the session, 'zpSR' the
// registration}}, answers with a last 'Logi' and closes; such a connection
// is not one of the connections served. Once the PC listens to both streams
// the phone sends the H.264 file access unit by access unit and the PCM in
// real time, each sample with a PTS tag (90 kHz, the send endpoint's time
// base), for the chosen duration; then it closes the connection and waits
// for the next PC.
//
//   CPhonePeerOptions options;
//   options.port = 0;  // any free port
//   options.h264Path = "clip.264";
//   CPhonePeer peer(options, logger);
//   if (peer.Start() == 0) { ... peer.GetPort() ...; peer.WaitServed(1, deadline); }
//   peer.Stop();
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "atoms/handshake/atom_handshake.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "net/network_listening_socket.h"
#include "streaming/discovery/server_registration.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/session/session.h"
#include "tests/peer/access_units.h"

// The test handshake key the phone uses when none is given: a setting's
// default, overridden with --key (the PC must hold the same key).
inline constexpr const char* kPhonePeerDefaultKey = "tarnix-e2e";

// The audio the phone sends: 16-bit little-endian stereo at 44,100 Hz.
inline constexpr int32_t kPhonePeerSampleRate = 44100;
inline constexpr int32_t kPhonePeerChannels = 2;
inline constexpr int32_t kPhonePeerFrameBytes = 4;
// Samples carry PTS in ticks of this rate (the send endpoint's time base).
inline constexpr int32_t kPhonePeerTickRate = 90000;

struct CPhonePeerOptions {
  // 0: any free port (GetPort tells which).
  uint16_t port = 9372;
  // Listen on 127.0.0.1 only (else on every interface).
  bool loopbackOnly = false;
  // The H.264 elementary stream (byte-stream form); required.
  std::string h264Path;
  // Raw 16-bit stereo 44.1 kHz PCM; empty: a generated tone.
  std::string pcmPath;
  int32_t width = 1280;
  int32_t height = 720;
  double frameRate = 30.0;
  // Seconds of streaming per connection; 0: the video file once. The video
  // file repeats when it is shorter; the PCM is sent once, up to this long.
  double durationSeconds = 0.0;
  // Ten printable characters.
  std::string key = kPhonePeerDefaultKey;
  // Non-empty: publish the service over DNS-SD under this name.
  std::string registerName;
  // The device id the publication carries ("V"), by which a PC may pick
  // this phone; all zero: the machine's id.
  uint8_t deviceID[16] = {};
  // Seconds to wait for the PC to listen to the streams before the phone
  // gives up on a connection.
  double listenerWaitSeconds = 60.0;
  // Each access unit is followed by the end-of-picture marker (an SEI of
  // user data), as a phone sends it; false leaves it out.
  bool pictureEndMarkers = true;
  // Non-empty: a file that receives "<access unit index> <CLOCK_MONOTONIC
  // ns>" as each access unit is handed to the send endpoint (the index
  // counts from 0 in each connection; lines are appended).
  std::string sentLogPath;
};

// What one connection saw, for tests and the program's summary.
struct CPhonePeerConnectionReport {
  UlqResult helloResult = 1;  // 1 while the hello runs
  int32_t pcClass = 0;        // the 'ClPa' word the PC sent
  int64_t accessUnitsSent = 0;
  int64_t audioBytesSent = 0;
  int64_t firstVideoPTS = -1;
  int64_t firstAudioPTS = -1;
};

class CPhonePeerConnection;

class CPhonePeer {
 public:
  CPhonePeer(const CPhonePeerOptions& options, const CRelayLoggerPtr& logger);
  ~CPhonePeer();
  CPhonePeer(const CPhonePeer&) = delete;
  CPhonePeer& operator=(const CPhonePeer&) = delete;

  // Reads the media, makes the session and the send endpoint with its
  // streams, opens the listening socket (and the publication) and starts
  // accepting. 0, or the failure (logged): a missing or malformed key or
  // media file is kResultInvalidArg, a port that cannot be bound the
  // socket layer's code.
  UlqResult Start();
  // Closes the listener, ends every connection and the session. Idempotent.
  void Stop();

  uint16_t GetPort() const { return mPort; }
  // The access units of the video file and the PCM bytes, as sent.
  const std::vector<uint8_t>& GetVideoBytes() const { return mVideo; }
  const std::vector<CAccessUnitSpan>& GetAccessUnits() const { return mUnits; }
  const std::vector<uint8_t>& GetAudioBytes() const { return mAudio; }
  const ZPSendEndpointPtr& GetSendEndpoint() const { return mSender; }
  // The DNS-SD publication's result: 1 while registering, 0 published, else
  // the error; 0x80004005 when none was asked for.
  UlqResult GetRegistrationResult();

  // Waits until count connections have ended (after their streaming), at
  // most until deadline (program clock). True when they have.
  bool WaitServed(int32_t count, int64_t deadline);
  std::vector<CPhonePeerConnectionReport> GetReports();

 private:
  friend class CPhonePeerConnection;

  UlqResult LoadMedia();
  UlqResult MakeSendSide();
  void AcceptLoop();
  void Serve(const CNetworkStreamSocketPtr& socket);
  // Streams the media once the PC listens; false when it never did or the
  // peer stops.
  bool StreamTo(CPhonePeerConnection& connection, CPhonePeerConnectionReport& report);
  bool PCListens();
  // Ends a connection after its streaming so that the PC keeps every sample.
  void Leave(CPhonePeerConnection& connection, CNetworkStreamSocket& socket);
  bool Stopping() const { return mStopping.load(); }
  void Log(LogLevel level, const char* function, const CStringBuilder& text) const;
  void SetReport(size_t index, const CPhonePeerConnectionReport& report);
  void LogSent(int64_t unit);
  // The 'SvcS' payload a PC asking for the phone's summary gets.
  void WriteSummary(CSerAtomPlainBuffer& summary) const;

  const CPhonePeerOptions mOptions;
  const CRelayLoggerPtr mLogger;
  CAtomHandshakeKey mKey;
  std::vector<uint8_t> mVideo;
  std::vector<CAccessUnitSpan> mUnits;
  std::vector<uint8_t> mAudio;

  ZPSessionPtr mSession;
  ZPSendEndpointPtr mSender;
  ZPStreamInfoPtr mVideoStream;
  ZPStreamInfoPtr mAudioStream;
  CDataPushSocketPtr mVideoSocket;
  CDataPushSocketPtr mAudioSocket;
  CAbstractControlAgentPtr mListenAgent;
  CNetworkListeningSocketPtr mListener;
  ZPServerRegistrationPtr mRegistration;
  uint16_t mPort = 0;

  std::atomic<bool> mStopping{false};
  std::thread mAcceptThread;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<CPhonePeerConnectionReport> mReports;
  int32_t mServed = 0;
  std::mutex mSentLogMutex;
  FILE* mSentLog = nullptr;
};
