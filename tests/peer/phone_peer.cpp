/*
 * Acts as the phone's end of a streaming link, against which a PC can be tested. Start loads a
 * clip and its sound into memory, builds the sending session with one video and one audio stream,
 * opens a listener and hands it to an accept thread. That thread serves one PC at a time: the
 * connection object runs the hello in its own operation and reports the outcome through a result
 * guarded by the peer's mutex and condition variable, then the accept thread paces the samples
 * into the two stream sockets and takes its leave. Stop reverses this, and must join the accept
 * thread before it releases what that thread uses.
 */
#include "tests/peer/phone_peer.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/serializers/tag_serialization.h"
#include "atoms/transport/counted_atom.h"
#include "base/system/module_origin.h"
#include "base/time/time_base.h"
#include "media/image_format.h"
#include "media/bitstream_tag_pts.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/stream_position.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/discovery/direct_service.h"
#include "streaming/discovery/service_record.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/outgoing/hello_dialogue.h"
#include "streaming/session/connection.h"

namespace {

constexpr const char* kPeerTag = "CPhonePeer";
constexpr const char* kPeerHelloTag = "CPhonePeerConnection::DoRunThreadLoop";
// The versions of the atom handshake the phone greets with; operation 0
// (bit 0 of the mask) is the PC's hello, operation 1 (bit 1) the summary a
// PC that found the phone through usbmuxd asks for first.
constexpr CAtomHandshakeVersions kPhonePeerVersions{0x10000, 0x10000, 0x1FFFF, 3};
constexpr int32_t kPhonePeerHelloOperation = 0;
constexpr int32_t kPhonePeerSummaryOperation = 1;
// The hello result of a connection that only asked for the summary.
constexpr UlqResult kPhonePeerSummaryAnswered = 2;
// The limit for the whole hello, 60 s in nanoseconds; it is lifted before the pumps run.
constexpr int64_t kPhonePeerHelloDeadlineNs = 60'000'000'000;
// The longest sleep between two rounds of session upkeep, 10 ms.
constexpr int64_t kPhonePeerPollNs = 10'000'000;
// How long a leaving phone waits for the PC's last answer and for the PC to
// close the link.
constexpr int64_t kPhonePeerLeaveWaitNs = 10'000'000'000;
// The send endpoint's clock starts ten seconds in.
constexpr int64_t kPhonePeerStartTicks = int64_t{kPhonePeerTickRate} * 10;
// Audio goes out in 10 ms buffers.
constexpr int32_t kPhonePeerAudioChunkFrames = kPhonePeerSampleRate / 100;

// PCListens looks for listeners under the video and audio ids, so the streams must be made with
// these same constants.
const CAtomUUID kPhonePeerVideoChannel{0x20000, 0x5A5056};  // class 2: video
const CAtomUUID kPhonePeerAudioChannel{0x30001, 0x5A5041};  // class 3: audio
const CAtomUUID kPhonePeerChannelID{0x10000, 0x5A5043};

// Returns false when the file cannot be opened or a read fails. An empty file succeeds with an
// empty out, so a caller that needs content must check for it.
bool ReadPeerFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The device id the phone publishes: the chosen one, else the machine's.
void PeerDeviceID(const CPhonePeerOptions& options, uint8_t (&device)[16]) {
  // An id of sixteen zero bytes counts as none chosen and is replaced by the machine's.
  std::memcpy(device, options.deviceID, sizeof device);
  if (std::all_of(device, device + sizeof device, [](uint8_t b) { return b == 0; })) MachineId(device);
}

// A 1 kHz sine at a quarter of full scale on both channels.
std::vector<uint8_t> MakePeerTone(int64_t frames) {
  // The sample is computed from the frame index and not from a running phase, so rounding errors
  // do not add up over a long tone.
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * kPhonePeerFrameBytes);
  for (int64_t i = 0; i < frames; ++i) {
    const double phase = 2.0 * 3.14159265358979323846 * 1000.0 * static_cast<double>(i) / kPhonePeerSampleRate;
    const auto value = static_cast<int16_t>(std::lround(8192.0 * std::sin(phase)));
    // The unsigned copy gives the two's complement bits, which go out low byte first whatever the
    // host's byte order: -8192 is 0xE000 and becomes 00 E0.
    const auto bits = static_cast<uint16_t>(value);
    for (int32_t c = 0; c < kPhonePeerChannels; ++c) {
      bytes[static_cast<size_t>(i) * kPhonePeerFrameBytes + 2 * c] = static_cast<uint8_t>(bits & 0xFF);
      bytes[static_cast<size_t>(i) * kPhonePeerFrameBytes + 2 * c + 1] = static_cast<uint8_t>(bits >> 8);
    }
  }
  return bytes;
}

// The phone's session: it admits every connection and runs the upkeep of its
// modules (the send endpoint's table forwards and keep-alives).
class CPhonePeerSession : public ZPSession {
 public:
  CPhonePeerSession(const CRelayLoggerPtr& logger)
      : ZPSession(ZPMakeModuleSpec("com.calder.PhonePeerSession", kZPModuleTypeSession,
                                   kZPModuleSubtypeStandardIncomingSession),
                  logger, -1, 0, nullptr) {}

  // The loop has no exit of its own and ends only when a call in it throws.
  void DoRunThreadLoop() override {
    for (;;) {
      int64_t delay = 0;
      PerformUpkeep(delay);
      // A delay of zero or less means 10 ms here, so the loop does not spin; 3 ms is kept as it
      // is, and 500 ms is cut to 10 ms.
      const int64_t wait = delay > 0 ? std::min(delay, kPhonePeerPollNs) : kPhonePeerPollNs;
      UlqTimeout<0> deadline(UTimeBase::Now() + wait);
      int64_t step = INT64_MAX;
      while (SleepWithAgent(deadline, GetAgent(), step)) {
      }
    }
  }
};

}  // namespace

// One PC's connection: the phone's half of the hello, then the pumps.
class CPhonePeerConnection : public ZPConnection {
 public:
  // The connection keeps a plain reference to the peer and uses its mutex, key and sender, so the
  // peer must outlive it. Serve ensures this by waiting for the operation to be done before it
  // returns.
  CPhonePeerConnection(const ZPSessionPtr& session, const CNetworkIOSocketPtr& socket, CPhonePeer& peer)
      : ZPConnection(session, socket, kOutgoingPriority, "Phone Peer Connection", true), mPeer(peer) {}

  // Serve sleeps until the hello result is no longer 1, so each way out of RunHello, by return or
  // by exception, has to pass through Finish. Without that call the accept thread would wait until
  // the peer is stopped.
  void DoRunThreadLoop() override {
    try {
      if (RunHello()) {
        Finish(kPhonePeerSummaryAnswered);
        return;
      }
    } catch (int code) {
      // The result is published first because the next line may leave this handler with another
      // exception.
      Finish(code);
      if (code != kStopCode && code != 0) DoThrowOnError(code);
      throw;
    } catch (...) {
      // The peer waits for the hello's end whatever ended it.
      Finish(kResultUnexpected);
      throw;
    }
    Finish(kResultSuccess);
    // Lifts the deadline that RunHello set, which covers the hello and must not cut off a long
    // streaming.
    SetDefaultDeadline(INT64_MAX);
    RunPumps();
  }

  // 1 while the hello runs, then its result.
  UlqResult GetHelloResult() const { return mHelloResult.load(); }
  int32_t GetPCClass() const { return mPCClass.load(); }

 private:
  void Finish(UlqResult result) {
    {
      // Storing under the mutex closes the gap between Serve's test of the result and its going to
      // sleep; a store in that gap would have its notification lost.
      std::lock_guard<std::mutex> lock(mPeer.mMutex);
      mHelloResult.store(result);
    }
    mPeer.mChanged.notify_all();
  }

  void LogHello(LogLevel level, const CStringBuilder& text) { CLogLine(GetLogger(), level, kPeerHelloTag) << text; }

  // True when the PC only asked for the phone's summary (and got it).
  bool RunHello() {
    // A return of false means that the PC has been through all the setup requests and the link is
    // ready for the pumps. Failures leave as thrown codes, which DoRunThreadLoop turns into the
    // hello result.
    const ZPSessionPtr session = GetSession();
    const ZPSendEndpointPtr& sender = mPeer.mSender;
    if (session == nullptr || sender == nullptr) ThrowIfFailed(kResultPointer);
    SetDefaultDeadline(UTimeBase::Now() + kPhonePeerHelloDeadlineNs);
    const ZPAtomChannelPtr channel = MakeAtomStreamChannel(CDataPushSocketPtr(mSocket.Get()),
                                                           CDataPullSocketPtr(mSocket.Get()));
    const CAbstractControlAgentPtr agent(GetControlAgent().Get());
    auto read = [&](CSerAtomPlainBuffer& atom) { ReadChannelAtom(*channel, atom, agent, INT64_MAX); };
    auto write = [&](CSerAtomRef atom) { WriteChannelAtom(*channel, atom, agent, INT64_MAX); };

    // The atom handshake, the phone greeting.
    CSerAtomPlainBuffer hello;
    // The challenge made with the greeting is kept, because the PC's login is checked against it
    // and the peer's key.
    int64_t challenge = 0;
    ThrowIfFailed(MakeHandshakeHello(kPhonePeerVersions, hello, challenge));
    write(hello.GetRef());
    CSerAtomPlainBuffer login;
    read(login);
    CSerAtom payload;
    int32_t operation = -1;
    const int32_t checked =
        CheckHandshakeLogin(kPhonePeerVersions, payload, operation, challenge, login.GetRef(), mPeer.mKey);
    // The class is taken only from a login that passed the check and carries the expected payload.
    // Otherwise it stays 0, and Serve reports it so.
    if (checked == 0 && payload.GetCode() == kZPHelloClassAtom) {
      CSerAtomCursor cursor(payload.GetRef());
      mPCClass.store(ReadInt32Item(cursor.NextInt32Item()));
    }
    // This branch comes before any promotion: a PC that wants the summary gets it inside the
    // welcome and never reaches the setup requests.
    if (checked == 0 && operation == kPhonePeerSummaryOperation) {
      CSerAtomPlainBuffer summary;
      mPeer.WriteSummary(summary);
      CSerAtomPlainBuffer welcome;
      WriteHandshakeWelcome(welcome, kResultSuccess, summary.GetRef());
      write(welcome.GetRef());
      // The PC's last 'Logi' ends the exchange; it then closes.
      CSerAtomPlainBuffer last;
      read(last);
      LogHello(kLogInfo, CStringBuilder("Sent the phone's summary."));
      return true;
    }
    // Only the hello itself goes on to the setup requests.
    const int32_t accepted = checked == 0 && operation != kPhonePeerHelloOperation ? kHandshakeOperationUnsupported
                                                                                    : checked;
    CSerAtomPlainBuffer welcome;
    // The welcome goes out for a refused login too, so that the PC learns the error code before
    // the connection fails.
    WriteHandshakeWelcome(welcome, accepted, CSerAtomRef());
    write(welcome.GetRef());
    if (accepted != 0) {
      CStringBuilder text;
      text.AppendFormat(96, "The PC's login was refused with error 0x%08X (%s).", static_cast<uint32_t>(accepted),
                        ResultName(accepted));
      LogHello(kLogWarning, text);
      // A positive code is replaced by kResultFail, since as a hello result 1 would read as still
      // running and 2 as an answered summary.
      ThrowIfFailed(accepted < 0 ? accepted : kResultFail);
    }
    if (!Promote()) ThrowIfFailed(kResultFail);

    // The setup requests, each answered by one reply.
    auto request = [&](CSerAtomPlainBuffer& atom, uint32_t expectedReply) {
      write(atom.GetRef());
      CSerAtomPlainBuffer reply;
      read(reply);
      // Just the code of the reply is compared; its contents are not used. A mismatch ends the
      // hello, because the following requests rely on strict question and answer order.
      if (reply.GetCode() != expectedReply) {
        CStringBuilder text("The PC answered ");
        AppendHelloCode(text, atom.GetCode());
        text << " with ";
        AppendHelloCode(text, reply.GetCode());
        text << ".";
        LogHello(kLogError, text);
        ThrowIfFailed(kHandshakeFailed);
      }
    };
    CSerAtomPlainBuffer sourceType;
    sourceType.InitAtom(kZPHelloSourceTypeRequest);
    // The source description and the module specs of session and sender travel in one request, so
    // both modules must exist before a PC can be served.
    AppendSourceDescription(sourceType, sender->GetSourceDescription(true));
    AppendCommunicatorSpecList(sourceType, {session->GetSpec(), sender->GetSpec()});
    request(sourceType, kZPHelloSourceTypeReply);

    CSerAtomPlainBuffer timeBase;
    timeBase.InitAtom(kZPHelloTimeBase);
    AppendTimeBaseRecord(timeBase, sender->GetCurrentTimeBase());
    request(timeBase, kZPHelloTimeBase);

    // Two rounds, each with a clock stamp taken just before it is sent; the reply carries the same
    // atom code as the request.
    for (int32_t i = 0; i < 2; ++i) {
      CSerAtomPlainBuffer sync;
      sync.InitAtom(kZPHelloTimeSync);
      AppendClockStamp(sync, UTimeBase::Now());
      request(sync, kZPHelloTimeSync);
    }

    CSerAtomPlainBuffer table;
    table.InitAtom(kZPHelloTableRequest);
    AppendStreamTableObject(table, sender->GetStreamTable());
    request(table, kZPHelloTableReply);

    CSerAtomPlainBuffer done;
    done.InitAtom(kZPHelloDone);
    // This atom is written directly and not through request, because no reply to it is awaited.
    write(done.GetRef());
    if (!PromoteToLinked()) ThrowIfFailed(kResultFail);
    CStringBuilder text;
    text.AppendFormat(64, "Hello done with PC class 0x%08X.", static_cast<uint32_t>(mPCClass.load()));
    LogHello(kLogInfo, text);
    return false;
  }

  // Not owned; see the constructor for how long it must live.
  CPhonePeer& mPeer;
  // Written by the connection's operation and read by the accept thread. It starts at 1 so that
  // Serve waits even if it looks before the hello has begun.
  std::atomic<UlqResult> mHelloResult{1};
  std::atomic<int32_t> mPCClass{0};
};

CPhonePeer::CPhonePeer(const CPhonePeerOptions& options, const CRelayLoggerPtr& logger)
    : mOptions(options), mLogger(logger), mKey(options.key.c_str()) {}

// Stop may already have been called; a second run finds the thread joined and the log pointer
// null, and does no harm.
CPhonePeer::~CPhonePeer() { Stop(); }

void CPhonePeer::Log(LogLevel level, const char* function, const CStringBuilder& text) const {
  CLogLine(mLogger, level, function) << text;
}

// Checks the options and leaves the video, its unit spans and the audio ready in memory. Nothing
// is opened for the network yet, so a bad option or file fails before a PC could connect.
UlqResult CPhonePeer::LoadMedia() {
  if (!mKey.IsValid()) {
    Log(kLogError, kPeerTag, CStringBuilder("The handshake key must be 10 printable characters."));
    return kResultInvalidArg;
  }
  // The conditions on rate and duration are written as negated ranges so that a NaN, for which
  // every comparison is false, is refused as well.
  if (!(mOptions.frameRate > 0.0 && mOptions.frameRate <= 240.0) || mOptions.width <= 0 || mOptions.height <= 0 ||
      mOptions.width > 8192 || mOptions.height > 8192 || !(mOptions.durationSeconds >= 0.0) ||
      mOptions.durationSeconds > 86400.0) {
    Log(kLogError, kPeerTag, CStringBuilder("The picture size, frame rate or duration is out of range."));
    return kResultInvalidArg;
  }
  // The test for an empty stream matters later: any non-empty input gives at least one access
  // unit, and StreamTo takes a remainder by the number of units.
  if (!ReadPeerFile(mOptions.h264Path, mVideo) || mVideo.empty()) {
    CStringBuilder text("Cannot read the H.264 stream ");
    text << mOptions.h264Path.c_str() << ".";
    Log(kLogError, kPeerTag, text);
    return kResultInvalidArg;
  }
  {
    // Sent as a phone sends them: each picture followed by its end marker
    // (unless asked to leave it out).
    std::vector<CAccessUnitSpan> units = SplitAccessUnits(mVideo.data(), mVideo.size());
    if (mOptions.pictureEndMarkers) {
      // The spans are passed in from a separate vector because AppendPictureEndMarkers clears its
      // output list before it reads the input list. Afterwards mUnits holds offsets into the new,
      // longer mVideo, so the two must be replaced together.
      mVideo = AppendPictureEndMarkers(mVideo.data(), units, &mUnits);
    } else {
      mUnits = std::move(units);
    }
  }
  // A duration of 0 means one pass through the clip: 300 units at 30 pictures per second give 10
  // seconds.
  const double seconds = mOptions.durationSeconds > 0.0 ? mOptions.durationSeconds
                                                        : static_cast<double>(mUnits.size()) / mOptions.frameRate;
  const auto frames = static_cast<int64_t>(seconds * kPhonePeerSampleRate);
  if (mOptions.pcmPath.empty()) {
    mAudio = MakePeerTone(frames);
  } else {
    if (!ReadPeerFile(mOptions.pcmPath, mAudio)) {
      CStringBuilder text("Cannot read the PCM file ");
      text << mOptions.pcmPath.c_str() << ".";
      Log(kLogError, kPeerTag, text);
      return kResultInvalidArg;
    }
    // Whole frames, and no longer than the streaming.
    const size_t limit = static_cast<size_t>(frames) * kPhonePeerFrameBytes;
    // First the remainder of a partial frame is dropped, then the length is capped; with frames of
    // 4 bytes, 1003 bytes become 1000. The resize never lengthens the data, so a short PCM file
    // just ends before the video does.
    mAudio.resize(std::min(mAudio.size() - mAudio.size() % kPhonePeerFrameBytes, limit));
  }
  return kResultSuccess;
}

UlqResult CPhonePeer::MakeSendSide() {
  // The socket factories and atom classes are set up before the session, the endpoint and the
  // streams are made.
  GetPOSIXSocketFactory();
  GetAtomOverSocketFactory();
  RegisterStreamInfoClasses();
  RegisterTagSerializations();
  ZPRegisterTagClasses();
  ZPRegisterCommunicatorMessageClasses();
  ZPRegisterEndpointMessageClasses();

  mSession = new CPhonePeerSession(mLogger);
  ZPSourceDescription source;
  source.InitHead();
  source.SourceType = CStringBuilder("Camera");
  source.Source = CStringBuilder("Tarnix test phone");
  source.Version = CStringBuilder("1.0");
  mSender = new ZPSendEndpoint(ZPMakeModuleSpec("com.calder.StandardSendEndpoint", kZPModuleTypeEndpoint,
                                                kZPModuleSubtypeStandardSendEndpoint),
                               mLogger, kPhonePeerTickRate, source, kPhonePeerStartTicks);
  // The session must hold the sender as a module, since it is the session's upkeep that drives the
  // endpoint. Stop removes it again.
  if (!mSession->AddModule(ZPCommunicatorPtr(mSender.Get()))) return kResultFail;

  // One channel (number 1, the default one) with the video stream and the
  // first audio track.
  ZPStreamInfoChannelPtr channel(new ZPStreamInfoChannel(1, kPhonePeerChannelID, CAtomUUID(), "Camera", "camera", 1,
                                                         kPhonePeerTickRate, nullptr, kZPMakeMuxChannelID,
                                                         CAtomUUID(), 0, CModuleOrigin(), 0));
  if (!mSender->AddStreamInfo(ZPStreamInfoPtr(channel.Get()), nullptr)) return kResultFail;
  // The pictures the phone encodes, as its camera delivers them (NV12): the
  // receiver sizes its first fill-in picture from them.
  CImageTraits image;
  image.SetFormat(CImageFormat(kFormatNV12));
  image.SetSize(mOptions.width, mOptions.height);
  // The clip's average rate: 1,500,000 bytes in 300 units at 30 pictures per second give 1,200,000
  // bits per second. The cap is applied while the value is still a double, because converting one
  // beyond the int32_t range is undefined.
  const auto bitrate = static_cast<int32_t>(std::min<double>(mVideo.size() * 8.0 * mOptions.frameRate /
                                                                 std::max<size_t>(mUnits.size(), 1),
                                                             INT32_MAX));
  // The rate as a fraction over 1000, so 29.97 becomes 29970/1000, with the exact option value
  // beside it.
  CFrameRate rate{static_cast<int32_t>(std::lround(mOptions.frameRate * 1000.0)), 1000, mOptions.frameRate};
  mVideoStream = new ZPStreamInfoVideo(MakeVideoStreamFormat(CCodecFormat{kCodecH264, bitrate, bitrate}), image,
                                       rate, kPhonePeerTickRate, CTimeValue(int64_t{-1}), 0, CImageRect(), 1,
                                       kPhonePeerVideoChannel, CAtomUUID(), 0, CModuleOrigin(), 0);
  const CSoundTraits sound(2, kPhonePeerChannels, kPhonePeerSampleRate);
  mAudioStream = new ZPStreamInfoAudio(MakeAudioStreamFormat(CCodecFormat{kCodecLinearPCM, 0, 0}, sound), sound, 1,
                                       kPhonePeerTickRate, CTimeValue(int64_t{-1}), 0, kPhonePeerAudioChannel,
                                       CAtomUUID(), 0, CModuleOrigin(), 0);
  const ZPStreamInfoTablePtr inChannel(channel.Get());
  mVideoSocket = mSender->AddStream(mVideoStream, inChannel, CDataTraits::Raw(1));
  mAudioSocket = mSender->AddStream(mAudioStream, inChannel, CDataTraits::Raw(1));
  if (mVideoSocket == nullptr || mAudioSocket == nullptr) return kResultFail;
  // Started last, when both streams are in the sender's table, so the upkeep does not begin on a
  // half-built endpoint.
  mSession->StartOperation();
  return kResultSuccess;
}

// The steps run from those that can fail without side effects to the accept thread, which comes
// last because it uses the session, the sender and the listener without a lock. After a failure
// the parts already made stay in place until Stop or the destructor releases them.
UlqResult CPhonePeer::Start() {
  UlqResult result = LoadMedia();
  if (result != kResultSuccess) return result;
  if (!mOptions.sentLogPath.empty()) {
    // Append mode keeps the lines of earlier runs in the same log.
    mSentLog = std::fopen(mOptions.sentLogPath.c_str(), "a");
    if (mSentLog == nullptr) {
      CStringBuilder text("Cannot open the sent log ");
      text << mOptions.sentLogPath.c_str() << ".";
      Log(kLogError, kPeerTag, text);
      return kResultInvalidArg;
    }
  }
  result = MakeSendSide();
  if (result != kResultSuccess) return result;

  mListenAgent = new CNetworkWakableOperationAgent();
  CNetworkAddress address(mOptions.loopbackOnly ? "127.0.0.1:0" : "0.0.0.0:0");
  // Replaces the zero port of the address text above with the chosen one.
  address.SetPort(mOptions.port);
  if (!mOptions.registerName.empty()) {
    // The publication names the port it listens on; a taken port moves it
    // as a phone's server does.
    uint8_t device[16];
    PeerDeviceID(mOptions, device);
    CNetworkBonjourServiceDetails details =
        MakeServiceDetails(nullptr, mOptions.registerName.c_str(), device, nullptr, 0);
    // Of the details made above only the TXT record is kept; the port is the one from the options
    // and the host name is left empty.
    details = CNetworkBonjourServiceDetails(mOptions.port, "", details.GetTXTRecord());
    result = ZPServerRegistration::MakeWithoutBindErrors(
        mRegistration, mLogger, mListenAgent, MakeServiceRegistration(mOptions.registerName.c_str(), false),
        details, ZPServerRegistration::kLocalOptional, 17, 0, nullptr);
    // A success code without a registration object counts as a failure too, since the listening
    // socket is taken from that object.
    if (result != kResultSuccess || mRegistration == nullptr) {
      CStringBuilder text;
      text.AppendFormat(96, "The service could not be registered: error 0x%08X (%s).", static_cast<uint32_t>(result),
                        ResultName(result));
      Log(kLogError, kPeerTag, text);
      return result != kResultSuccess ? result : kResultFail;
    }
    mListener = mRegistration->GetListeningSocket(false);
    if (mListener == nullptr) return kResultFail;
    mPort = mRegistration->GetListeningAddress(false).GetPort();
  } else {
    mListener = OpenListeningSocket(address, mListenAgent, 0);
    if (mListener == nullptr) {
      CStringBuilder text;
      text.AppendFormat(64, "Cannot listen on port %u.", static_cast<uint32_t>(mOptions.port));
      Log(kLogError, kPeerTag, text);
      return kResultFail;
    }
    // Read back from the socket, because with port 0 the system picks a free one.
    mPort = mListener->GetAddress().GetPort();
  }
  CStringBuilder text;
  text.AppendFormat(160, "Listening on port %u: %zu access units, %zu PCM bytes.", static_cast<uint32_t>(mPort),
                    mUnits.size(), mAudio.size());
  Log(kLogInfo, kPeerTag, text);
  mAcceptThread = std::thread([this] { AcceptLoop(); });
  return kResultSuccess;
}

// The order matters: raise the flag, wake the waiters, join the accept thread, and only then
// release the listener, session and streams that the thread works with.
void CPhonePeer::Stop() {
  mStopping.store(true);
  {
    // Taking and releasing the mutex looks idle but is needed: a waiter that has just seen the
    // flag unset is then either asleep or yet to test it again, so the notification below cannot
    // be missed.
    std::lock_guard<std::mutex> lock(mMutex);
  }
  mChanged.notify_all();
  // The thread may be inside Serve, so this can last until the current connection's operation is
  // done.
  if (mAcceptThread.joinable()) mAcceptThread.join();
  mRegistration.Clear();
  mListener.Clear();
  if (mSession != nullptr) {
    // The session is aborted before its module is taken out, and the stream sockets and the sender
    // are let go after that.
    mSession->AbortOperation();
    if (mSender != nullptr) mSession->RemoveModule(ZPCommunicatorPtr(mSender.Get()));
    mSession.Clear();
  }
  mVideoSocket.Clear();
  mAudioSocket.Clear();
  mSender.Clear();
  std::lock_guard<std::mutex> lock(mSentLogMutex);
  if (mSentLog != nullptr) std::fclose(mSentLog);
  // Cleared so that a later LogSent writes nothing and a second Stop does not close the file
  // twice.
  mSentLog = nullptr;
}

// Writes one line with the unit's running number and the monotonic time in nanoseconds: unit 7 at
// 3.5 s gives "7 3500000000". The flush after each line lets another process follow the log while
// the streaming runs. Without a log file the call does nothing.
void CPhonePeer::LogSent(int64_t unit) {
  std::lock_guard<std::mutex> lock(mSentLogMutex);
  if (mSentLog == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(mSentLog, "%lld %lld\n", static_cast<long long>(unit),
               static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
  std::fflush(mSentLog);
}

// Called from a connection's hello, so it reads just the options and the session, which stay
// unchanged while connections are served. Name and device id are built as in Start, so the summary
// and the publication describe the same phone.
void CPhonePeer::WriteSummary(CSerAtomPlainBuffer& summary) const {
  summary.InitAtom(kZPServiceSummaryAtomCode);
  AppendCommunicatorSpec(summary, mSession->GetSpec());
  const std::string name = mOptions.registerName.empty() ? "Tarnix test phone" : mOptions.registerName;
  uint8_t device[16];
  PeerDeviceID(mOptions, device);
  const CNetworkBonjourServiceDetails details = MakeServiceDetails(nullptr, name.c_str(), device, nullptr, 0);
  CSerAtomPlainBuffer registration;
  WriteServerRegistrationAtom(registration, MakeServiceRegistration(name.c_str(), false), details);
  summary.AppendChild(registration.GetRef());
}

// Without a registration, as when no name was given, the answer is kResultFail.
UlqResult CPhonePeer::GetRegistrationResult() {
  return mRegistration != nullptr ? mRegistration->GetResult() : kResultFail;
}

// Serve returns when its connection has ended, so PCs are taken strictly one after another. A
// timeout and a failed accept are treated alike: the loop tests the stop flag and tries again.
void CPhonePeer::AcceptLoop() {
  CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(mListenAgent, mListener, nullptr));
  while (!Stopping()) {
    CAbstractIODescriptorPtr read, write;
    // Short waits, so that a stop is seen soon.
    if (set->TryAcceptNextConnection(read, write, CSocketDeadline::FromNowMilliseconds(100), mListenAgent) != 0) {
      continue;
    }
    // Each connection gets an agent of its own, apart from the one the listener waits with.
    CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
    CNetworkStreamSocketPtr socket = MakeStreamSocketFromDescriptor(read, write, agent, MakeCountedAtomTraits());
    if (socket == nullptr) continue;
    Serve(socket);
  }
}

// The index is the one Serve reserved. It stays valid because entries are added and erased on the
// accept thread alone.
void CPhonePeer::SetReport(size_t index, const CPhonePeerConnectionReport& report) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (index < mReports.size()) mReports[index] = report;
  }
  mChanged.notify_all();
}

// Takes one PC from the hello to the end of its link, on the accept thread. A report slot is
// reserved at the start; it is filled at the end, or removed if the PC asked for no more than the
// summary.
void CPhonePeer::Serve(const CNetworkStreamSocketPtr& socket) {
  CCountedPtr<CPhonePeerConnection> connection(
      new CPhonePeerConnection(mSession, CNetworkIOSocketPtr(socket.Get()), *this));
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    index = mReports.size();
    mReports.emplace_back();
  }
  Log(kLogInfo, kPeerTag, CStringBuilder("A PC connected."));
  connection->StartOperation();
  CPhonePeerConnectionReport report;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    // Finish wakes this wait when the hello ends, and Stop wakes it when the peer closes. In the
    // second case the result may still be 1, which is then what the report shows.
    mChanged.wait(lock, [&] { return connection->GetHelloResult() != 1 || Stopping(); });
  }
  report.helloResult = connection->GetHelloResult();
  report.pcClass = connection->GetPCClass();
  if (report.helloResult == kPhonePeerSummaryAnswered) {
    // A look at the phone, not a connection: it leaves no report.
    connection->AbortOperation();
    // The connection refers to this peer, so it must be done before Serve lets go of it.
    while (connection->GetState() != CCancelableOperation::kStateDone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(mMutex);
    // No other connection is served meanwhile, so this entry is still the last and the erase
    // shifts no other index. A summary does not count as served either.
    mReports.erase(mReports.begin() + static_cast<std::ptrdiff_t>(index));
    return;
  }
  // StreamTo updates the report as it goes, so a streaming that breaks off still leaves the counts
  // of what was sent.
  const bool streamed = report.helloResult == kResultSuccess && StreamTo(*connection, report);
  if (streamed) {
    CStringBuilder text;
    text.AppendFormat(128, "Sent %lld access units and %lld PCM bytes; closing the connection.",
                      static_cast<long long>(report.accessUnitsSent), static_cast<long long>(report.audioBytesSent));
    Log(kLogInfo, kPeerTag, text);
  }
  // The phone leaves: the connection ends, the PC sees the end of its link.
  if (streamed) Leave(*connection, *socket);
  // Needed for a failed hello or a broken streaming, and also when the PC did not close the link
  // within Leave's wait.
  connection->AbortOperation();
  while (connection->GetState() != CCancelableOperation::kStateDone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Failed connections count too, so WaitServed does not hang on a PC that was refused.
    ++mServed;
  }
  SetReport(index, report);
}

// Lets the PC take everything before the link goes down. It has two waits of up to 10 s each, one
// for the answer and one for the PC's closing.
void CPhonePeer::Leave(CPhonePeerConnection& connection, CNetworkStreamSocket& socket) {
  // A round trip through the same link: once the PC has answered, it has
  // taken every sample written before the question.
  ZPLatencySummary shortTerm;
  ZPLatencySummary longTerm;
  const UlqResult asked =
      mSender->RequestLatencySummary(shortTerm, longTerm, CAtomUUID(), UTimeBase::Now() + kPhonePeerLeaveWaitNs);
  // A missing answer is only logged; the sending side is closed all the same.
  if (asked != kResultSuccess) {
    CStringBuilder text;
    text.AppendFormat(96, "The PC did not answer before the phone left: error 0x%08X (%s).",
                      static_cast<uint32_t>(asked), ResultName(asked));
    Log(kLogWarning, kPeerTag, text);
  }
  // The phone closes its sending side; the PC sees the end of the stream
  // after everything sent and closes the link, which ends the connection.
  socket.Shutdown(true, false);
  const int64_t giveUp = UTimeBase::Now() + kPhonePeerLeaveWaitNs;
  // The wait also ends on a stop or when the time is up; Serve then aborts the connection.
  while (connection.GetState() != CCancelableOperation::kStateDone && UTimeBase::Now() < giveUp && !Stopping()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True once both streams have at least one listener. The audio stream must be listened to even
// when there is no audio to send.
bool CPhonePeer::PCListens() {
  for (const CAtomUUID& id : {kPhonePeerVideoChannel, kPhonePeerAudioChannel}) {
    std::vector<CAtomUUID> listeners;
    mSender->CollectListeners(listeners, id);
    if (listeners.empty()) return false;
  }
  return true;
}

// Sends both streams in real time from one thread, always taking the sample that is due first.
// Returns true when everything was written and flushed, and false on a stop, an ended connection,
// a short write or a PC that did not listen in time.
bool CPhonePeer::StreamTo(CPhonePeerConnection& connection, CPhonePeerConnectionReport& report) {
  using Clock = std::chrono::steady_clock;
  const auto giveUp = Clock::now() + std::chrono::duration<double>(mOptions.listenerWaitSeconds);
  while (!PCListens()) {
    if (Stopping() || connection.GetState() == CCancelableOperation::kStateDone || Clock::now() > giveUp) {
      Log(kLogWarning, kPeerTag, CStringBuilder("The PC did not listen to the streams."));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The same rule as in LoadMedia, so that pictures and sound cover the same time. Rounding to the
  // nearest unit keeps a small error in the product from losing the last picture.
  const double seconds = mOptions.durationSeconds > 0.0 ? mOptions.durationSeconds
                                                        : static_cast<double>(mUnits.size()) / mOptions.frameRate;
  const auto totalUnits = static_cast<int64_t>(std::llround(seconds * mOptions.frameRate));
  const int64_t totalFrames = static_cast<int64_t>(mAudio.size() / kPhonePeerFrameBytes);
  // The first sample's PTS: the send endpoint's clock now.
  const int64_t startTicks =
      static_cast<int64_t>(std::floor(mSender->GetCurrentTimeBase().TicksToUnits(UTimeBase::Now()).ToDouble()));
  // Taken right after startTicks, so that the times of sending and the PTS count from nearly the
  // same moment.
  const Clock::time_point start = Clock::now();
  int64_t unit = 0;
  int64_t frame = 0;
  // A phone's tag carries its orientation in the seed (0: upright) and its
  // portrait/landscape flags in the position (0: none); the pictures of the
  // clip are upright.
  auto tagged = [](int64_t pts) {
    CCountedPtr<CBitstreamTag> orig(new CBitstreamTagPTS(pts, 0, 0, -1, -1, kPhonePeerTickRate, nullptr));
    return CCountedPtr<CBitstreamTag>(new ZPTag(-1, -1, orig));
  };
  while (unit < totalUnits || frame < totalFrames) {
    if (Stopping() || connection.GetState() == CCancelableOperation::kStateDone) return false;
    // A finished stream is due at infinity, so the other one is chosen from then on; the loop's
    // condition ensures that at least one time is finite.
    const double videoDue = unit < totalUnits ? static_cast<double>(unit) / mOptions.frameRate : HUGE_VAL;
    const double audioDue = frame < totalFrames ? static_cast<double>(frame) / kPhonePeerSampleRate : HUGE_VAL;
    const double due = std::min(videoDue, audioDue);
    // The time is counted from the start and not from the last sample, so delays do not add up and
    // a late sender catches up without sleeping. At 30 pictures per second the order is picture 0,
    // sound at 0, 10, 20 and 30 ms, then picture 1 at 33.3 ms.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due)));
    if (videoDue <= audioDue) {
      // A duration longer than the clip repeats it: with 300 units, unit 301 sends span 1 again,
      // while its PTS goes on rising.
      const CAccessUnitSpan& span = mUnits[static_cast<size_t>(unit % static_cast<int64_t>(mUnits.size()))];
      const int64_t pts = startTicks + std::llround(static_cast<double>(unit) * kPhonePeerTickRate / mOptions.frameRate);
      CSidebandList sideband;
      sideband.Insert(tagged(pts), 0);
      const auto size = static_cast<int64_t>(span.size);
      // Logged before the write, so the time does not include any blocking in it.
      LogSent(unit);
      if (mVideoSocket->Write(CFramePointer(CDataTraits::Raw(1), mVideo.data() + span.offset), size, kSeqPosition,
                              &sideband, CSocketDeadline::Forever(), nullptr) != size) {
        return false;
      }
      // A negative value marks that no picture has been sent yet, so this records the first PTS
      // alone.
      if (report.firstVideoPTS < 0) report.firstVideoPTS = pts;
      ++report.accessUnitsSent;
      ++unit;
    } else {
      // The last buffer may be shorter: with 250 frames left, 250 are sent.
      const int64_t count = std::min<int64_t>(kPhonePeerAudioChunkFrames, totalFrames - frame);
      // Multiplying before the integer division keeps the fraction of a tick from being lost in
      // each buffer; the result is rounded down once, from the stream's start.
      const int64_t pts = startTicks + frame * kPhonePeerTickRate / kPhonePeerSampleRate;
      const int64_t offset = frame * kPhonePeerFrameBytes;
      CSidebandList sideband;
      sideband.Insert(tagged(pts), 0);
      const int64_t size = count * kPhonePeerFrameBytes;
      if (mAudioSocket->Write(CFramePointer(CDataTraits::Raw(1), mAudio.data() + offset), size, kSeqPosition,
                              &sideband, CSocketDeadline::Forever(), nullptr) != size) {
        return false;
      }
      if (report.firstAudioPTS < 0) report.firstAudioPTS = pts;
      report.audioBytesSent += size;
      frame += count;
    }
  }
  // Both streams are flushed before success is reported, because Leave then asks the PC whether it
  // has taken everything.
  mVideoSocket->Flush(true);
  mAudioSocket->Flush(true);
  return true;
}

// The deadline is an absolute time of UTimeBase in nanoseconds. The count is tested first, so a
// count already reached gives true even after the deadline.
bool CPhonePeer::WaitServed(int32_t count, int64_t deadline) {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    if (mServed >= count) return true;
    const int64_t left = deadline - UTimeBase::Now();
    if (left <= 0) return false;
    // Sleeps of at most 100 ms, after which both the count and the remaining time are looked at
    // again.
    mChanged.wait_for(lock, std::chrono::nanoseconds(std::min<int64_t>(left, 100'000'000)));
  }
}

// Returns a copy made under the lock. A connection still being served appears with the default
// values of its reserved entry.
std::vector<CPhonePeerConnectionReport> CPhonePeer::GetReports() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mReports;
}
