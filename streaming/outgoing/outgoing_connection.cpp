#include "streaming/outgoing/outgoing_connection.h"

#include "atoms/transport/counted_atom.h"
#include "base/logging/relay_logger.h"
#include "base/time/time_base.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/outgoing/hello_dialogue.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kConnectionTag = "ZPOutgoingConnection::DoRunThreadLoop";

CNetworkIOSocketPtr ConnectOutgoingSocket(const ZPServiceAddress& address,
                                          const CNetworkAddress& local) {
  const CNetworkWakableOperationAgentPtr agent(new CNetworkWakableOperationAgent());
  CNetworkStreamSocketPtr socket =
      ConnectStreamSocket(address.mAddress, agent, MakeCountedAtomTraits(), local);
  if (socket == nullptr) ThrowIfFailed(kResultPointer);
  return CNetworkIOSocketPtr(socket.Get());
}

// The session's modules the exchange needs.
struct SessionModules {
  ZPReceiveEndpointPtr receive;
  CCountedPtr<ZPSendEndpoint> send;
  CCountedPtr<ZPSendEndpointController> controller;
};

SessionModules FindSessionModules(ZPSession& session) {
  SessionModules modules;
  std::vector<ZPModuleID> visited;
  for (ZPCommunicatorPtr module = session.NextUnvisitedModule(visited); module != nullptr;
       module = session.NextUnvisitedModule(visited)) {
    if (modules.receive == nullptr) modules.receive = module.DynamicCast<ZPReceiveEndpoint>();
    if (modules.send == nullptr) {
      CCountedPtr<ZPSendEndpoint> send = module.DynamicCast<ZPSendEndpoint>();
      // A send endpoint that already serves a connection is not offered again.
      if (send != nullptr && send->GetLinkCount() < 1) modules.send = send;
    }
  }
  if (modules.send != nullptr) {
    for (const ZPEndpointNotifierPtr& notifier : modules.send->GetNotifiers()) {
      modules.controller = notifier.DynamicCast<ZPSendEndpointController>();
      if (modules.controller != nullptr) break;
    }
  }
  return modules;
}

CCountedPtr<CCountedAtom> CopyToCountedAtom(CSerAtomRef atom) {
  CCountedPtr<CCountedAtom> counted;
  MakeCountedAtom(counted, atom.GetCode(), atom.GetPayloadSize(), true);
  if (atom.GetPayloadSize() > 0) {
    std::memcpy(counted->GetPayload(), atom.GetPayload(), atom.GetPayloadSize());
  }
  return counted;
}

}  // namespace

ZPOutgoingConnection::ZPOutgoingConnection(const ZPSessionPtr& session,
                                           const ZPServiceAddress& address,
                                           int32_t connectionClass, const CNetworkAddress& local,
                                           const CAtomHandshakeVersions& versions)
    : ZPConnection(session, ConnectOutgoingSocket(address, local), connectionClass,
                   "ZP Outgoing Connection", true),
      mVersions(versions),
      mConnectionClass(connectionClass) {}

ZPOutgoingConnection::~ZPOutgoingConnection() = default;

CStringBuilder ZPOutgoingConnection::GetName() {
  char address[128];
  GetPeerAddress().Format(address, static_cast<int32_t>(sizeof(address)), false);
  CStringBuilder name;
  name << "ZPOutgoingConnection to " << address;
  return name;
}

void ZPOutgoingConnection::EndWith(UlqResult code) {
  if (code == kResultSuccess) return;
  mEnding = true;
  DoThrowOnError(code);
}

void ZPOutgoingConnection::DoRunThreadLoop() {
  try {
    RunExchangeAndPumps();
  } catch (int code) {
    // A failure of the exchange itself (a malformed request, a missing
    // peer spec) ends the link as a refused hello does: the socket is
    // terminated with the code, so the phone sees the end at once.
    if (code != kStopCode && code != 0 && !mEnding) DoThrowOnError(code);
    throw;
  }
}

void ZPOutgoingConnection::RunExchangeAndPumps() {
  const ZPSessionPtr session = GetSession();
  if (session == nullptr) ThrowIfFailed(kResultPointer);
  const SessionModules modules = FindSessionModules(*session);
  if (modules.receive == nullptr) ThrowIfFailed(kResultPointer);
  // The connect waits as long as every other call: the socket's own I/O
  // deadline, which the session set to its connect deadline.
  EndWith(Connect(mSocket->GetDefaultDeadline().deadline));

  CSerAtomPlainBuffer classAtom;
  classAtom.InitAtom(kZPHelloClassAtom);
  classAtom.AppendInt32Item(mConnectionClass);

  const ZPAtomChannelPtr channel = MakeAtomStreamChannel(CDataPushSocketPtr(mSocket.Get()),
                                                         CDataPullSocketPtr(mSocket.Get()));
  const CAbstractControlAgentPtr agent(GetControlAgent().Get());
  // The socket's own deadline governs every read and write.
  auto read = [&](CSerAtomPlainBuffer& atom) { ReadChannelAtom(*channel, atom, agent, INT64_MAX); };
  auto write = [&](CSerAtomRef atom) { WriteChannelAtom(*channel, atom, agent, INT64_MAX); };

  CSerAtomPlainBuffer hello;
  read(hello);
  if (!Promote()) EndWith(kHandshakeTooManyOutgoing);
  SetDefaultDeadline(UTimeBase::Now() + kZPHelloExchangeDeadlineNs);

  CSerAtomPlainBuffer login;
  login.InitAtom(kHandshakeLoginCode);
  EndWith(mVersions.AnswerHello(login, hello.GetRef(), 0, classAtom.GetRef(), ZPGetHandshakeKey()));
  write(login.GetRef());
  CSerAtomPlainBuffer answer;
  read(answer);
  CSerAtom ignored;
  EndWith(ReadHandshakeReply(ignored, answer.GetRef()));

  // The setup dialogue.
  ZPHelloAnswers answers;
  answers.ownSpecs.push_back(session->GetSpec());
  answers.ownSpecs.push_back(modules.receive->GetSpec());
  answers.destination = modules.receive->GetDestinationDescription();
  if (modules.send != nullptr) {
    answers.ownSpecs.push_back(modules.send->GetSpec());
    answers.hasSendEndpoint = true;
    answers.sendTimeBase = modules.send->GetCurrentTimeBase();
    answers.sendTable = modules.send->GetStreamTable();
    answers.sendSource = modules.send->GetSourceDescription(true);
  }
  if (modules.controller != nullptr) {
    answers.hasController = true;
    modules.controller->GetTargetDelayProfile(answers.controllerProfile, modules.send.Get());
    modules.controller->GetMetadataBlock(answers.controllerMetadata, modules.send.Get());
  }
  ZPHelloDialogue dialogue(answers);
  while (!dialogue.IsOver()) {
    CSerAtomPlainBuffer request;
    read(request);
    {
      CLogLine line(GetLogger(), kLogVerbose, kConnectionTag);
      line << "Outgoing connection received handshake ";
      AppendHelloCode(line.Text(), request.GetCode());
      line << " atom.";
    }
    const uint32_t code = request.GetCode();
    CSerAtomPlainBuffer reply;
    if (!dialogue.HandleRequest(request.GetRef(), reply, UTimeBase::Now())) break;
    if (reply.GetCode() == kZPHelloUnknownReply) {
      CLogLine line(GetLogger(), kLogWarning, kConnectionTag);
      line << "Outgoing connection received unknown handshake ";
      AppendHelloCode(line.Text(), code);
      line << " atom.";
    }
    write(reply.GetRef());
    dialogue.ReplyWritten();
  }
  mPeerModuleSpecs = dialogue.mPeerSpecs;
  mReverseDestination = dialogue.mReverseDestination;

  CTimeBase setup;
  EndWith(dialogue.Finish(setup));
  const ZPModuleSpec* peerSend = FindPeerModuleSpec(kZPModuleSubtypeStandardSendEndpoint);
  if (peerSend == nullptr) ThrowIfFailed(kResultFail);
  const ZPModuleSpec peerSendSpec = *peerSend;
  modules.receive->CompleteSetup(peerSendSpec, setup, dialogue.mTable, &dialogue.mMetadata,
                                 dialogue.mPeerOverride, dialogue.mPeerSource);
  if (!PromoteToLinked()) ThrowIfFailed(kResultFail);

  if (dialogue.EndedWithWakeUp()) {
    CSerAtomPlainBuffer wakeUp;
    wakeUp.InitAtom(kZPHelloWakeUp);
    const CCountedPtr<CCountedAtom> ours = MakeSubscriptionUpdateAtom(mIncomingDemux->GetSubscription());
    wakeUp.AppendChild(ours->GetRef());
    {
      CLogLine line(GetLogger(), kLogInfo, kConnectionTag);
      line << "Incoming to outgoing initial subscription: ";
      mIncomingDemux->GetSubscription().Print(line.Text());
    }
    write(wakeUp.GetRef());
    CSerAtomPlainBuffer done;
    read(done);
    if (done.GetCode() != kZPHelloDone) ThrowIfFailed(kResultFail);
    CSerAtomCursor cursor(done.GetRef());
    const CCountedPtr<CCountedAtom> theirs = CopyToCountedAtom(cursor.TakeItem(kSubscriptionUpdateCode));
    ReadSubscriptionUpdateAtom(theirs.Get(), mUpdateReceiver->GetSubscription());
    CLogLine line(GetLogger(), kLogInfo, kConnectionTag);
    line << "Outgoing to incoming initial subscription: ";
    mUpdateReceiver->GetSubscription().Print(line.Text());
  }

  mHandshakeTime = UTimeBase::Now();
  {
    const CTimeBase current = modules.receive->GetCurrentTimeBase();
    CLogLine line(GetLogger(), kLogInfo, kConnectionTag);
    line << "Outgoing forward handshake completed, forward stamp now ~";
    line.Text().AppendFormat(32, "%.3f", current.TicksToUnits(mHandshakeTime).ToDouble());
    line.Text().AppendFormat(64, " (old tb ~%.3f), remote specs ",
                             ZPClockOffset(mHandshakeTime, dialogue.mComputedClock.era) /
                                 static_cast<double>(dialogue.mComputedClock.unit));
    PrintCommunicatorSpecList(line.Text(), mPeerModuleSpecs);
    line << ", computed timebase ";
    current.Print(line.Text());
    line.Text().AppendFormat(160, " (old computed timebase [TimeBase Era:%lld Unit:%lld]",
                             static_cast<long long>(dialogue.mComputedClock.era),
                             static_cast<long long>(dialogue.mComputedClock.unit));
    line.Text().AppendFormat(96, ", delta mean %.3fns, delta stdev %.3fns.", dialogue.mMean,
                             dialogue.StandardDeviation());
  }
  {
    CCountedPtr<ZPNotificationTag> live(new ZPNotificationTag(
        kZPNotificationDebuggingLogLine, "Outgoing connection live.", 0, 0.0, 0.0, nullptr));
    modules.receive->ScheduleNotification(live, peerSendSpec.ID, INT64_MIN);
  }
  const ZPModuleSpec* peerReceive = FindPeerModuleSpec(kZPModuleSubtypeStandardReceiveEndpoint);
  if (modules.send != nullptr && peerReceive != nullptr) {
    {
      CLogLine line(GetLogger(), kLogInfo, kConnectionTag);
      line << "Outgoing reverse handshake completed with receive endpoint ";
      ZPPrintModuleSpec(line.Text(), *peerReceive);
      const CTimeBase reverse = modules.send->GetCurrentTimeBase();
      line.Text().AppendFormat(48, ", reverse stamp now ~%.3f", reverse.TicksToUnits(mHandshakeTime).ToDouble());
      line << ", reverse timebase ";
      reverse.Print(line.Text());
      line << ", reverse destination ";
      PrintPeerDestination(line.Text(), mReverseDestination);
      line << ", reverse initial table ";
      AppendStreamInfoText(line.Text(), dialogue.mTable.Get());
      line << ".";
    }
    CStringBuilder text;
    text << "Outgoing reverse connection live, target delay override: " << dialogue.mOwnOverride << ".";
    CCountedPtr<ZPNotificationTag> reverse(new ZPNotificationTag(
        kZPNotificationDebuggingLogLine, text.GetText(), 0, 0.0, 0.0, nullptr));
    modules.send->ScheduleNotification(reverse, peerReceive->ID, INT64_MIN);
  }
  const ZPSourceDescription source = modules.receive->GetSourceDescription(false);
  CheckPeerBuild(ZPCommunicatorPtr(modules.receive.Get()), source.GetClientSubgroup(),
                 static_cast<uint64_t>(ZPSourceDescription::GetBuildNumber(source)),
                 static_cast<int64_t>(source.UpdateDate), peerSendSpec);
  SetDefaultDeadline(INT64_MAX);
  RunPumps();
}
