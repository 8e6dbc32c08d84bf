/*
 * Keeps a list of running per-stream handlers in step with the stream table an endpoint reports. A
 * changed table goes through StreamTableChanged and SelectChannel to ProcessChannelModifications,
 * which compares the new selection with mTunedIn and calls DoRemoveStream and DoAddStream for the
 * differences. DoAddStream leaves the building of the pipeline to ProcessNewStream, which
 * registers it with AddStreamHandler. Refresh and upkeep calls join the same path with the stored
 * mChannel in place of a new table. A removed handler's statistics move to mHistory, and GetStatus
 * puts them before those of the handlers still running.
 */
#include "streaming/client/auto_group.h"

#include <cmath>
#include <utility>

#include "atoms/core/atom_uuid.h"
#include "atoms/core/ser_atom_layout.h"
#include "atoms/transport/counted_atom.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "media/codec_format.h"
#include "media/image_traits.h"
#include "sockets/filler/filler_era.h"
#include "streaming/client/auto_media_forwarders.h"
#include "streaming/client/neighbour_records.h"
#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/delay/session_lookups.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/session/module_spec.h"

namespace {

// Bits that may be combined: 5 (1 + 4) leaves only audio to be selected.
constexpr int32_t kExcludeVideo = 1;
constexpr int32_t kExcludeAudio = 2;
constexpr int32_t kExcludeLog = 4;
constexpr uint32_t kConnectionAttemptStartedCode = 1796;
constexpr const char* kBuiltinPrefsLabel = "builtin prefs";

// The first stream of kind Info in the channel whose track is track (any
// track when track < 0).
template <class Info>
CCountedPtr<Info> FirstGroupStreamOfTrack(const ZPStreamInfoChannelPtr& channel, int32_t track) {
  if (channel == nullptr) return nullptr;
  for (const ZPStreamInfoPtr& stream : channel->GetStreams()) {
    // A null entry casts to null, so it is passed over like a stream of another kind; among
    // several matches the channel's own order decides.
    auto* typed = dynamic_cast<Info*>(stream.Get());
    if (typed != nullptr && (track < 0 || typed->GetTrack() == track)) return CCountedPtr<Info>(typed);
  }
  return nullptr;
}

// The codec format decides, not the class of the stream info. Streams of other kinds get handlers
// too, but they neither open nor hold open a delivery section.
bool IsMediaStreamForGroup(const ZPStreamInfoPtr& stream) {
  if (stream == nullptr) return false;
  const CodecStreamKind kind = GetCodecStreamKind(stream->Stream.format);
  return kind == kCodecStreamVideo || kind == kCodecStreamAudio;
}

CStringBuilder GroupStreamText(const ZPStreamInfo* stream) {
  CStringBuilder text;
  AppendStreamInfoText(text, stream);
  return text;
}

CStringBuilder GroupStreamListText(const ZPStreamInfoList& streams) {
  CStringBuilder text;
  AppendStreamInfoListText(text, streams);
  return text;
}

}  // namespace

// ---- ZPAutoGroupHandler

ZPAutoGroupHandler::ZPAutoGroupHandler(const ZPConsumerPtr& consumer, const ZPLivePlaybackPtr& playback,
                                       const CCountedObjectPtr& leadController, const ZPAutoPushForwarderPtr& forwarder,
                                       const CCountedObjectPtr& extra, const CCountedPtr<CThreadedOperation>& trail)
    : mConsumer(new ConsumerController(consumer)),
      mPlayback(playback != nullptr ? new PlaybackController(playback) : nullptr),
      mLead(leadController),
      mForwarder(forwarder != nullptr ? new ForwarderController(forwarder) : nullptr),
      mExtra(extra),
      mTrail(new OperationController(trail)),
      mStream(consumer->GetStream()) {}

ZPConsumerPtr ZPAutoGroupHandler::GetConsumer() const { return mConsumer->GetOperation(); }

// The controller exists only when a playback was given, so its absence has to be tested before it
// is asked for its operation.
ZPLivePlaybackPtr ZPAutoGroupHandler::GetPlayback() const {
  return mPlayback != nullptr ? mPlayback->GetOperation() : nullptr;
}

ZPAutoPushForwarderPtr ZPAutoGroupHandler::GetForwarder() const {
  return mForwarder != nullptr ? mForwarder->GetOperation() : nullptr;
}

// Returns the reference taken at construction, so DoRemoveStream can still match a handler whose
// consumer has already ended.
ZPStreamInfoPtr ZPAutoGroupHandler::GetStream() const { return mStream; }

// Needs a forwarder, which it uses without a test: GetStatus and DoRemoveStream both check
// GetForwarder() before they call this.
ZPAutoForwarderStatistics ZPAutoGroupHandler::MakeStatistics() const {
  const ZPAutoPushForwarderPtr forwarder = GetForwarder();
  const ZPLivePlaybackPtr playback = GetPlayback();
  // Without a playback there are no live counters, and the stream is passed as null as well, even
  // though mStream may be set.
  if (playback == nullptr) return forwarder->MakeStatistics(nullptr, ZPLiveStats());
  ThrowIfNull(playback->GetLiveStream().Get());
  return forwarder->MakeStatistics(mStream, playback->GetLiveStream()->GetStats());
}

// ---- ZPAutoGroupStatus

void ZPAutoGroupStatus::Print(CStringBuilder& text) const {
  text << "[StartTime:";
  PrintClockTime(text, StartTime, false);
  text << " Channels:";
  ZPAutoForwarderStatistics::PrintList(text, Channels);
  text << " RemoteAddresses:" << RemoteAddresses << "]";
}

// ---- ZPAutoGroup

namespace {
// Called while the base class is being initialized, before any member of the group exists. The two
// checks make a bad governor fail there, and GetEndpoint() later relies on mGovernor being
// non-null.
CRelayLoggerPtr GroupLoggerOf(const ZPDelayGovernorPtr& governor) {
  ThrowIfNull(governor.Get());
  ThrowIfNull(governor->GetEndpoint().Get());
  return governor->GetEndpoint()->GetLogger();
}
}  // namespace

ZPAutoGroup::ZPAutoGroup(const ZPDelayGovernorPtr& governor, const ZPAutoCallbacksPtr& callbacks,
                         int32_t preferredChannel, int32_t exclusionFlags)
    : CCancelableOperation(GroupLoggerOf(governor), nullptr),
      mCallbacks(callbacks),
      mGovernor(governor),
      mPreferredChannel(preferredChannel),
      mExclusionFlags(exclusionFlags),
      mStartTime(UTimeBase::Now()) {
  // The locks need an explicit Init before first use and are paired with the Delete calls in the
  // destructor.
  mHandlerLock.Init();
  mHistoryLock.Init();
}

ZPAutoGroup::~ZPAutoGroup() {
  mTunedIn = nullptr;
  mChannel = nullptr;
  mHistory.clear();
  // Handlers still listed here abort their operations as they go, so the lists are emptied while
  // both locks still exist.
  mHandlers.clear();
  mHistoryLock.Delete();
  mHandlerLock.Delete();
}

CStringBuilder ZPAutoGroup::GetName() {
  CStringBuilder name;
  name << "ZPAutoGroup";
  return name;
}

void ZPAutoGroup::PrepareStartLocked(CControlAgentLock& lock) {
  // The base part is prepared first because attaching can report a table at once, and handlers may
  // then be built before this call returns.
  CCancelableOperation::PrepareStartLocked(lock);
  GetEndpoint()->AddEndpointNotifier(ZPEndpointNotifierPtr(this));
}

void ZPAutoGroup::FinishAbortLocked(CControlAgentLock& lock) {
  // However the removal below ends (a statistics record may throw), the
  // group keeps no handler and is done: it has no thread of its own whose
  // end would mark it so.
  struct CEnd {
    ZPAutoGroup& group;
    // Runs however FinishAbortLocked is left. On the normal path that is after the base class's
    // FinishAbortLocked, so the done state is stored last; after an exception the base call is
    // skipped but the state is still set.
    ~CEnd() {
      std::list<ZPAutoGroupHandlerPtr> left;
      {
        MxScopedLock handlers(&group.mHandlerLock);
        // The swap empties the shared list in one step under the lock, so other threads see either
        // all handlers or none while the aborts go on outside it.
        left.swap(group.mHandlers);
      }
      while (!left.empty()) left.pop_back();  // aborted outside the handler lock, the last made first
      group.mState.store(kStateDone);
    }
  } end{*this};
  const ZPEndpointPtr endpoint = GetEndpoint();
  endpoint->RemoveEndpointNotifier(ZPEndpointNotifierPtr(this));
  // A linked endpoint has just told the group its table is gone, which
  // removed every tuned-in stream; an unlinked one tells nothing, so the
  // group does the same itself. No notifier call can come any more.
  if (mChannel != nullptr || mTunedIn != nullptr) StreamTableChanged(endpoint.Get(), false, nullptr);
  CCancelableOperation::FinishAbortLocked(lock);
}

// Counts afresh under the lock each time. DoAddStream and DoRemoveStream compare the count before
// and after their work to find the step from none to some and back.
int32_t ZPAutoGroup::CountMediaHandlers() {
  MxScopedLock lock(&mHandlerLock);
  int32_t count = 0;
  for (const ZPAutoGroupHandlerPtr& handler : mHandlers) {
    if (IsMediaStreamForGroup(handler->GetStream())) ++count;
  }
  return count;
}

// Counts all handlers, those of log streams included, unlike CountMediaHandlers.
int32_t ZPAutoGroup::GetHandlerCount() {
  MxScopedLock lock(&mHandlerLock);
  return static_cast<int32_t>(mHandlers.size());
}

void ZPAutoGroup::AppendHistory(const ZPAutoForwarderStatistics& record) {
  MxScopedLock lock(&mHistoryLock);
  // The newest record goes to the back and the oldest leaves from the front: with 64 records held,
  // the next one pushes out the first.
  mHistory.push_back(record);
  while (mHistory.size() > kMaxHistory) mHistory.pop_front();
}

ZPAutoGroupStatus ZPAutoGroup::GetStatus() {
  ZPAutoGroupStatus status;
  status.StartTime = mStartTime;
  status.RemoteAddresses = mRemoteAddresses;
  {
    // The history is copied in a block of its own, so this method never holds both locks at once.
    // Its records come first in the result, oldest first.
    MxScopedLock lock(&mHistoryLock);
    status.Channels.assign(mHistory.begin(), mHistory.end());
  }
  // Held while the statistics are made, so no handler can be taken off the list during the walk. A
  // handler without a forwarder has nothing to report and is left out.
  MxScopedLock lock(&mHandlerLock);
  for (const ZPAutoGroupHandlerPtr& handler : mHandlers) {
    if (handler->GetForwarder() != nullptr) status.Channels.push_back(handler->MakeStatistics());
  }
  return status;
}

void ZPAutoGroup::ApplyPipelineChanges(int32_t mask) {
  CLogLine(GetLogger(), kLogVerbose, TARNIX_FUNCTION_NAME) << "Auto-stream: Applying pipeline changes.";
  // Nothing to do when all bits of mask are set already: flags 3 with mask 2 returns here, and so
  // does a mask of 0.
  if ((mExclusionFlags & mask) == mask) return;
  const int32_t before = mExclusionFlags;
  // The wider flags last only for the refresh. With flags 1 and mask 2 the selection runs with 3
  // and drops audio; afterwards the flags are 1 again, so a later selection may tune audio in
  // again.
  mExclusionFlags = before | mask;
  try {
    GetEndpoint()->RefreshNotifiers();
  } catch (...) {
    // The old flags must come back on a throw too, or the extra exclusions would apply to all
    // later selections.
    mExclusionFlags = before;
    throw;
  }
  mExclusionFlags = before;
}

void ZPAutoGroup::StartWithSession(const ZPSessionPtr& session) {
  const ZPEndpointPtr endpoint = GetEndpoint();
  session->AddModule(ZPCommunicatorPtr(endpoint.Get()));
  CCountedPtr<ZPSendEndpoint> send(new ZPSendEndpoint(
      ZPConstructModuleSpec(kZPModuleTypeEndpoint, kZPModuleSubtypeStandardSendEndpoint, GenerateRandomUUID(),
                            ZPMakeModuleID(), 0, "com.calder.StandardSendEndpoint"),
      session->GetLogger(), 90000, ZPSourceDescription(), 3600000));
  session->AddModule(ZPCommunicatorPtr(send.Get()));
  // Both modules are in the session by now, and the group starts before the session does, so its
  // notifier is attached when the session begins to run.
  StartOperation();
  session->StartOperation();
}

void ZPAutoGroup::StopWithSession(const ZPSessionPtr& session) {
  // The session stops first, then the group detaches and drops its handlers; the modules are taken
  // out only when both have been aborted.
  session->AbortOperation();
  AbortOperation();
  // The group keeps no reference to the send endpoint made in StartWithSession, so it is looked up
  // in the session; finding none is accepted.
  const CCountedPtr<ZPSendEndpoint> send = FindSessionSendEndpoint(session);
  if (send != nullptr) session->RemoveModule(ZPCommunicatorPtr(send.Get()));
  session->RemoveModule(ZPCommunicatorPtr(GetEndpoint().Get()));
}

ZPStreamInfoChannelPtr ZPAutoGroup::SelectChannel(const ZPStreamInfoTablePtr& table) {
  if (table == nullptr) return nullptr;
  std::vector<ZPStreamInfoChannel*> channels;
  for (const ZPStreamInfoPtr& stream : table->GetStreams()) {
    if (auto* channel = dynamic_cast<ZPStreamInfoChannel*>(stream.Get())) channels.push_back(channel);
  }
  // A preferred number of 1 or more is binding: whatever FindChannel gives is the answer, with no
  // fall back to the flag or to channel 1. Zero or a negative number means no preference.
  if (mPreferredChannel >= 1) return table->FindChannel(mPreferredChannel);
  // A set lowest flag bit beats the channel number: with channel 1 unflagged and channel 2
  // flagged, 2 is chosen. Among several flagged channels the first in the table wins.
  for (ZPStreamInfoChannel* channel : channels) {
    if ((channel->Flags & 1) != 0) return ZPStreamInfoChannelPtr(channel);
  }
  for (ZPStreamInfoChannel* channel : channels) {
    if (channel->Num == 1) return ZPStreamInfoChannelPtr(channel);
  }
  return nullptr;
}

// The range includes both ends, and an override that sets last below first selects no audio at
// all. The channel is there for overrides; this version does not use it.
void ZPAutoGroup::GetAudioTrackRange(int32_t& first, int32_t& last, const ZPStreamInfoChannelPtr&) {
  first = 1;
  last = 4;
}

// Looks for the stream that suits the reframer's target size, and takes the first video stream of
// the track when there is no usable target or the search finds nothing. A null channel gives null.
CCountedPtr<ZPStreamInfoVideo> ZPAutoGroup::SelectVideoStream(const ZPStreamInfoChannelPtr& channel, int32_t track) {
  CCountedPtr<ZPStreamInfoVideo> result;
  if (mCallbacks != nullptr && channel != nullptr) {
    const ZPReframerSpecsPtr specs = mCallbacks->GetReframerSpecs();
    if (specs != nullptr && !specs->GetArray().empty()) {
      const CImageTraits target = specs->GetReframerSpec().GetTraits();
      if (target.mWidth > 0 && target.mHeight > 0) {
        // Portrait targets are searched as landscape: the phone sends
        // landscape streams and the reframer turns them.
        CImageTraits search = target;
        // Only a target narrower than it is high is turned: 1080 by 1920 is searched as landscape,
        // 1080 by 1080 as it is.
        if (target.mWidth < target.mHeight) CopyImageGeometry(&search, target, true);
        result = channel->FindAppropriateVideoStream(search, track, CFrameRate(), nullptr, GetLogger().Get(),
                                                     channel->FeedGroup, channel->ProxyMode);
      }
    }
  }
  if (result == nullptr) result = FirstGroupStreamOfTrack<ZPStreamInfoVideo>(channel, track);
  // Reported on every selection, also when result is null and when the tuned-in set turns out
  // unchanged, so the callback must not take it as a sign that a new stream is starting.
  if (mCallbacks != nullptr) mCallbacks->VideoStreamSelected(result, channel, track);
  return result;
}

// No best-fit search here: the first audio stream of the track is taken. The callback runs once
// for each track asked for, with null where the channel has none, so four times for the default
// range.
CCountedPtr<ZPStreamInfoAudio> ZPAutoGroup::SelectAudioStream(const ZPStreamInfoChannelPtr& channel, int32_t track) {
  CCountedPtr<ZPStreamInfoAudio> result = FirstGroupStreamOfTrack<ZPStreamInfoAudio>(channel, track);
  if (mCallbacks != nullptr) mCallbacks->AudioStreamSelected(result, channel, track);
  return result;
}

CCountedPtr<ZPStreamInfoLog> ZPAutoGroup::SelectLogStream(const ZPStreamInfoChannelPtr& channel) {
  // Track -1 switches off the track test, so the first log stream in the channel is taken.
  return FirstGroupStreamOfTrack<ZPStreamInfoLog>(channel, -1);
}

ZPStreamInfoTablePtr ZPAutoGroup::SelectTunedInStreams(const ZPStreamInfoChannelPtr& channel, int32_t videoTrack,
                                                       int32_t firstAudioTrack, int32_t lastAudioTrack) {
  // Null stands for no channel, while a channel in which nothing is selected gives an empty set.
  if (channel == nullptr) return nullptr;
  ZPStreamInfoTablePtr set(
      new ZPStreamInfoTable(channel->TimeScaleHz, CAtomUUID(), CAtomUUID(), kZPProxyModeNone, CModuleOrigin(), 0));
  // An excluded kind is not looked up, so its selection callback is not called either. A stream of
  // that kind tuned in before is then missing from the set and gets removed by the comparison.
  if ((mExclusionFlags & kExcludeVideo) == 0) {
    const CCountedPtr<ZPStreamInfoVideo> video = SelectVideoStream(channel, videoTrack);
    if (video != nullptr) set->AddStream(ZPStreamInfoPtr(video.Get()));
  }
  if ((mExclusionFlags & kExcludeAudio) == 0) {
    for (int32_t track = firstAudioTrack; track <= lastAudioTrack; ++track) {
      const CCountedPtr<ZPStreamInfoAudio> audio = SelectAudioStream(channel, track);
      // Gaps in the numbering do no harm: with audio on tracks 1 and 3 only, the set gets two
      // audio streams.
      if (audio != nullptr) set->AddStream(ZPStreamInfoPtr(audio.Get()));
    }
  }
  if ((mExclusionFlags & kExcludeLog) == 0) {
    const CCountedPtr<ZPStreamInfoLog> log = SelectLogStream(channel);
    if (log != nullptr) set->AddStream(ZPStreamInfoPtr(log.Get()));
  }
  return set;
}

// Selects the streams for the channel, compares them with mTunedIn and starts or ends handlers for
// the differences only, so a stream in both sets keeps its running pipeline. A null channel
// removes everything.
bool ZPAutoGroup::ProcessChannelModifications(const ZPStreamInfoChannelPtr& channel) {
  const int32_t videoTrack = GetVideoTrack();
  int32_t first = 1;
  int32_t last = 4;
  GetAudioTrackRange(first, last, channel);
  // Comes before the selection, so the callbacks can bring their configuration up to date before
  // SelectVideoStream asks them for the reframer specs.
  if (mCallbacks != nullptr) mCallbacks->RefreshConfiguration(channel, videoTrack, first, last, CFrameRate());
  ZPStreamInfoTablePtr next = SelectTunedInStreams(channel, videoTrack, first, last);

  const char* const function = TARNIX_FUNCTION_NAME;
  if (mTunedIn == nullptr) {
    CStringBuilder text;
    text << "Auto-stream: Got new tuned-in stream set: " << GroupStreamText(next.Get()) << ".";
    CLogLine(GetLogger(), kLogInfo, function) << text;
    // There is no earlier set to compare with, so each stream of the new one counts as added. The
    // set is stored before the handlers are built.
    mTunedIn = next;
    if (next != nullptr) {
      const ZPStreamInfoList added = next->GetStreams();
      for (const ZPStreamInfoPtr& stream : added) DoAddStream(stream);
    }
    return true;
  }

  ZPStreamInfoList added;
  ZPStreamInfoList removed;
  bool unchanged;
  if (next != nullptr) {
    // Fills both lists. Going from video A and audio B to video C and audio B gives added C and
    // removed A, and B is left alone.
    unchanged = mTunedIn->CompareStreams(next.Get(), added, removed, nullptr);
  } else {
    // No set now: everything tuned in before goes.
    removed = mTunedIn->GetStreams();
    unchanged = removed.empty();
  }
  CStringBuilder text;
  text << (unchanged ? "Auto-stream: Tuned-in stream set did not change: added: "
                     : "Auto-stream: Tuned-in stream set changed: added: ")
       << GroupStreamListText(added) << " removed: " << GroupStreamListText(removed)
       << " from: " << GroupStreamText(mTunedIn.Get()) << " to: " << GroupStreamText(next.Get()) << ".";
  CLogLine(GetLogger(), kLogInfo, function) << text;
  if (unchanged) {
    // The new table object replaces the old one even though the streams are the same; no handler
    // is touched.
    mTunedIn = next;
    return false;
  }
  // With removals first, old pipelines are gone before new ones start. If the only media stream is
  // replaced, the media count passes through zero, so the delivery section ends and a new one
  // begins; an audio stream that stays prevents this.
  for (const ZPStreamInfoPtr& stream : removed) DoRemoveStream(stream);
  mTunedIn = next;
  for (const ZPStreamInfoPtr& stream : added) DoAddStream(stream);
  return true;
}

void ZPAutoGroup::DoAddStream(const ZPStreamInfoPtr& stream) {
  const char* const function = TARNIX_FUNCTION_NAME;
  CLogLine(GetLogger(), kLogVerbose, function) << "Auto-stream: Adding stream: " << GroupStreamText(stream.Get());
  const ZPLiveStreamSpec spec(ZPGetSyncTrack(stream.Get()), stream.Get(), CFrameRate(), CTimeValue(-1, 0.0));
  // A stream turned away here stays in mTunedIn, so it is not tried again while the set stays the
  // same, and its later removal logs that no handler was found.
  if (!mGovernor->VerifyStreamSpec(spec, true)) {
    CLogLine(GetLogger(), kLogError, function)
        << "Auto-stream: Rejecting stream in auto group because it has an incorrect time scale: "
        << GroupStreamText(stream.Get());
    return;
  }
  const int32_t before = CountMediaHandlers();
  if (ProcessNewStream(stream)) {
    // Only the step from no media handler to one opens the section: video added first opens it,
    // audio added next finds before at 1 and does not. The handler is already registered when the
    // callback runs.
    if (before == 0 && CountMediaHandlers() > 0) {
      CLogLine(GetLogger(), kLogVerbose, function) << "Auto-stream: Begin delivery section.";
      if (mCallbacks != nullptr) mCallbacks->BeginDeliverySection();
    }
  } else {
    CLogLine(GetLogger(), kLogWarning, function)
        << "Auto-stream: New stream ignored in auto group: " << GroupStreamText(stream.Get());
  }
}

void ZPAutoGroup::DoRemoveStream(const ZPStreamInfoPtr& stream) {
  const char* const function = TARNIX_FUNCTION_NAME;
  CLogLine(GetLogger(), kLogVerbose, function) << "Auto-stream: Removing stream: " << GroupStreamText(stream.Get());
  const int32_t before = CountMediaHandlers();
  ZPAutoGroupHandlerPtr found;
  {
    MxScopedLock lock(&mHandlerLock);
    for (auto it = mHandlers.begin(); it != mHandlers.end(); ++it) {
      const ZPStreamInfoPtr own = (*it)->GetStream();
      // Compared by content, as the stream from the comparison need not be the same object as the
      // one the handler holds.
      if (own != nullptr && own->IsEqual(stream.Get())) {
        // The reference moves out of the list under the lock, so that the handler can be released
        // after the lock is given up. The loop must stop after the erase, which invalidates the
        // iterator.
        found = std::move(*it);
        mHandlers.erase(it);
        break;
      }
    }
  }
  CLogLine(GetLogger(), kLogInfo, function)
      << "Auto-stream: Removing stream in auto group " << (found != nullptr ? "(found): " : "(not found): ")
      << GroupStreamText(stream.Get());
  if (found != nullptr) {
    // Has to come before the release below, because the statistics are read from the forwarder and
    // the playback that the handler holds.
    if (found->GetForwarder() != nullptr) AppendHistory(found->MakeStatistics());
    CLogLine(GetLogger(), kLogVerbose, function) << "Auto-stream: aborting handler.";
    // Drops the reference held here; if it is the last one, the handler's operations are aborted
    // now, before the delivery section is ended.
    found = nullptr;
  }
  // Only the removal of the last media handler ends the section, so removing a log stream never
  // does.
  if (before > 0 && CountMediaHandlers() == 0 && mCallbacks != nullptr) {
    CLogLine(GetLogger(), kLogVerbose, function) << "Auto-stream: Waiting to end delivery section.";
    UlqTimeout<0> deadline = UlqTimeout<0>::FromNow(kDeliveryEndDelayNs);
    int64_t step = INT64_MAX;
    // The work is in the condition: it sleeps again until the 10 ms deadline is reached. The step
    // is set to the maximum so that the deadline alone limits the wait, during which the caller is
    // blocked.
    while (SleepUntilOrFor(deadline, step)) {
    }
    CLogLine(GetLogger(), kLogVerbose, function) << "Auto-stream: End delivery section.";
    mCallbacks->EndDeliverySection();
  }
}

// Starts a stream's pipeline in a fixed order, lists it as a handler and, given a playback, waits
// for its content. Two waits of up to 3 s each can follow one another, so a call may block for
// about 6 s.
void ZPAutoGroup::AddStreamHandler(const ZPConsumerPtr& consumer, const ZPLivePlaybackPtr& playback,
                                   const CCountedPtr<CThreadedOperation>& lead, const ZPAutoPushForwarderPtr& forwarder,
                                   const CCountedObjectPtr& extra, const CCountedPtr<CThreadedOperation>& trail) {
  const char* const function = TARNIX_FUNCTION_NAME;
  ThrowIfNull(consumer.Get());
  const ZPStreamInfoPtr stream = consumer->GetStream();
  if (forwarder != nullptr) {
    // The governor and the frame rate are set before the handler's constructor starts the
    // forwarder.
    forwarder->SetDelayGovernor(mGovernor);
    auto* video = dynamic_cast<ZPAutoVideoForwarder*>(forwarder.Get());
    auto* info = dynamic_cast<ZPStreamInfoVideo*>(stream.Get());
    if (video != nullptr && info != nullptr) video->SetFrameRate(info->FrameRate);
  }
  // Done before the handler's constructor starts the consumer.
  if (playback != nullptr) consumer->SetupInitialFillContent();
  // The lead operation starts here, ahead of the rest, so it is already running during the wait
  // for input below.
  CCountedObjectPtr leadController(new ZPAutoGroupHandler::OperationController(lead));
  if (playback != nullptr) {
    const UlqResult waited = playback->WaitForInput(UTimeBase::Now() + kInputWaitNs);
    // Failure of this first wait is only logged. The wait for fill-in content further down decides
    // whether the stream is given up.
    if (waited < 0) {
      CLogLine(GetLogger(), kLogVerbose, function)
          << "Error " << static_cast<long>(waited) << " (" << ResultName(waited)
          << ") waiting for initial playback input: " << GroupStreamText(stream.Get());
    }
  }
  ZPAutoGroupHandlerPtr handler(new ZPAutoGroupHandler(consumer, playback, leadController, forwarder, extra, trail));
  {
    // Listed before the wait for content, so that GetStatus and FindPlaybackForForwarder can find
    // the handler meanwhile.
    MxScopedLock lock(&mHandlerLock);
    mHandlers.push_back(handler);
  }
  if (playback != nullptr) {
    CLogLine(GetLogger(), kLogVerbose, function)
        << "Fill-in content initially " << (playback->HasLiveInput() ? "present" : "missing") << ": "
        << GroupStreamText(stream.Get());
    UlqTimeout<0> deadline = UlqTimeout<0>::FromNow(kInputWaitNs);
    bool timedOut = false;
    // Checks for content between short sleeps until the deadline. The step is declared inside the
    // loop, so each round starts with its full value.
    while (!timedOut && !playback->HasLiveInput()) {
      int64_t step = 1000000;
      try {
        timedOut = !SleepWithAgent(deadline, playback->GetAgent(), step);
      } catch (...) {
        timedOut = true;  // aborted: no content will come
      }
    }
    if (timedOut) {
      CLogLine(GetLogger(), kLogError, function)
          << "Missing fill-in content, timing out: " << GroupStreamText(stream.Get());
      ThrowIfFailed(kResultFail);
    }
  }
  CLogLine(GetLogger(), kLogInfo, function) << "Added stream in auto group: " << GroupStreamText(stream.Get());
}

ZPLivePlaybackPtr ZPAutoGroup::FindPlaybackForForwarder(const ZPAutoPushForwarderPtr& forwarder) {
  MxScopedLock lock(&mHandlerLock);
  for (const ZPAutoGroupHandlerPtr& handler : mHandlers) {
    // Compares the pointers themselves. The null test keeps a null argument from matching a
    // handler that has no forwarder.
    if (handler->GetForwarder().Get() == forwarder.Get() && forwarder != nullptr) return handler->GetPlayback();
  }
  return nullptr;
}

ZPLearningDelayGovernorPtr ZPAutoGroup::MakeDelayGovernor(const ZPEndpointPtr& endpoint, const void* block,
                                                          int32_t blockSize, const ZPTargetDelayProfile& profile,
                                                          const CCountedPtr<CFillerEra>& era,
                                                          double electiveSpikeFraction, double minDelaySeconds) {
  // Fixed log tag: tests and log readers match it.
  const char* const function = "ZPAutoGroup::MakeDelayGovernor";
  // A caller's odd value must not become an undefined conversion.
  const double minNs = minDelaySeconds * 1000000000.0;
  int64_t minDelay = 0;
  // The limits lie just inside the 64-bit range, about 9.22e18, so the cast sees only values that
  // fit. Larger ones become INT64_MAX and very negative ones INT64_MIN; NaN fails every comparison
  // and leaves 0.
  if (minNs >= 9.2e18) {
    minDelay = INT64_MAX;
  } else if (minNs > -9.2e18) {
    minDelay = static_cast<int64_t>(minNs);
  } else if (!std::isnan(minNs)) {
    minDelay = INT64_MIN;
  }
  ZPLearningDelayGovernorPtr governor(new ZPLearningDelayGovernor(
      endpoint, MakeDelayGovernorSettings(20000000000, minDelay, electiveSpikeFraction), profile, era));
  const CRelayLoggerPtr logger = endpoint != nullptr ? endpoint->GetLogger() : nullptr;

  bool loaded = false;
  // An atom header takes 8 bytes, so a shorter block cannot even be asked for its size.
  if (block != nullptr && blockSize >= 8) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    const CSerAtomRef atom(bytes);
    // In 64 bits: a length near 2^32 must not wrap round to a small total.
    const uint64_t total = CSerAtomLayout::GetTotalSize(bytes);
    // A header that claims 500 bytes in a block of 120 is turned down before the payload is read.
    // A total below blockSize is accepted, and the bytes after it are ignored.
    if (total > static_cast<uint64_t>(blockSize)) {
      CStringBuilder text;
      atom.Print(text);  // the header only: the bytes given
      CLogLine(logger, kLogInfo, function) << "Error restoring from atom " << text;
    } else {
      try {
        CCountedPtr<CCountedAtom> counted(new CCountedAtom(atom.GetCode(), atom.GetPayloadSize(), atom.GetPayload()));
        loaded = governor->Load(counted.Get());
        if (loaded) {
          CLogLine(logger, kLogInfo, function) << "Restored stats from " << kBuiltinPrefsLabel << ".";
        } else {
          CStringBuilder text;
          atom.Print(text);
          CLogLine(logger, kLogInfo, function) << "Error restoring from atom " << text;
        }
      } catch (...) {
        // An exception while the atom is copied or loaded ends up as not loaded, so the caller
        // still gets a governor.
        loaded = false;
      }
    }
  } else {
    CStringBuilder text;
    text.AppendFormatInPlace("(void const *) %p", block);
    CLogLine(logger, kLogInfo, function) << "Invalid latency info block " << text << " size " << blockSize;
  }
  if (!loaded) {
    CLogLine(logger, kLogWarning, function)
        << "Could not restore stats from " << kBuiltinPrefsLabel << ", might be first run.";
  }
  return governor;
}

void ZPAutoGroup::EndpointAttached(ZPEndpoint* endpoint) {
  CLogLine(GetLogger(), kLogInfo, TARNIX_FUNCTION_NAME) << "Auto group starting.";
  if (mCallbacks != nullptr) mCallbacks->Attach(ZPEndpointPtr(endpoint));
}

// Releases no handler itself: they go through StreamTableChanged or, at the latest, at the end of
// FinishAbortLocked.
void ZPAutoGroup::EndpointDetached(ZPEndpoint* endpoint) {
  CLogLine(GetLogger(), kLogInfo, TARNIX_FUNCTION_NAME) << "Auto group aborting.";
  if (mCallbacks != nullptr) mCallbacks->Detach(ZPEndpointPtr(endpoint));
}

void ZPAutoGroup::StreamTableChanged(ZPEndpoint*, bool unchanged, const ZPStreamInfoTablePtr& table) {
  if (unchanged) return;
  const char* const function = TARNIX_FUNCTION_NAME;
  CLogLine(GetLogger(), kLogVerbose, function)
      << "Auto-stream: Received table changed: " << GroupStreamText(table.Get());
  const ZPStreamInfoChannelPtr candidate = SelectChannel(table);
  bool changed;
  // Exactly one of the two being null is a change by itself. If both are null the other branch
  // gives false, and IsEqual is called only on a channel that exists.
  if ((mChannel == nullptr) != (candidate == nullptr)) {
    changed = true;
  } else {
    changed = mChannel != nullptr && !mChannel->IsEqual(candidate.Get());
  }
  if (!changed) return;
  CLogLine(GetLogger(), kLogVerbose, function) << "Auto-stream: Detected changed channel contents.";
  // mChannel is replaced only after this. If it throws, the old channel stays, and the next table
  // is compared with that one.
  const bool some = ProcessChannelModifications(candidate);
  CLogLine(GetLogger(), kLogVerbose, function)
      << "Auto-stream: Changed channel contents resulted in " << (some ? "some" : "no") << " stream changes.";
  ZPStreamInfoChannelPtr copy;
  if (candidate != nullptr) {
    CCountedPtr<CCountedObject> instance;
    // Keeps an instance of its own rather than the table's object. Otherwise a change made inside
    // that object would be compared with itself the next time and go unseen.
    candidate->MakeInstance(instance);
    if (auto* channel = dynamic_cast<ZPStreamInfoChannel*>(instance.Get())) copy = ZPStreamInfoChannelPtr(channel);
  }
  mChannel = copy;
}

// Selects again from the stored channel, for when the flags or the callbacks' wishes have changed
// but the table has not. With no channel stored the selection is null.
void ZPAutoGroup::RefreshSelections(const char* function) {
  const bool some = ProcessChannelModifications(mChannel);
  CLogLine(GetLogger(), kLogVerbose, function)
      << "Auto-stream: Refreshed stream selections resulted in " << (some ? "some" : "no") << " stream changes.";
}

void ZPAutoGroup::RefreshNotifier(ZPEndpoint*) {
  CLogLine(GetLogger(), kLogVerbose, TARNIX_FUNCTION_NAME) << "Auto-stream: Refreshing stream selections.";
  RefreshSelections(TARNIX_FUNCTION_NAME);
}

void ZPAutoGroup::PerformNotifierUpkeep(ZPEndpoint* endpoint) {
  // The callbacks ask for a new selection by returning something other than 0; without callbacks
  // upkeep does nothing.
  if (mCallbacks == nullptr || mCallbacks->PerformNotifierUpkeep(ZPEndpointPtr(endpoint)) == 0) return;
  CLogLine(GetLogger(), kLogVerbose, TARNIX_FUNCTION_NAME)
      << "Auto-stream: Refreshing stream selections from upkeep trigger.";
  RefreshSelections(TARNIX_FUNCTION_NAME);
}

void ZPAutoGroup::NotificationReceived(ZPEndpoint* endpoint, const CCountedPtr<ZPNotificationTag>& notification) {
  if (notification != nullptr && notification->mCode == kConnectionAttemptStartedCode) {
    // Each such notification replaces the text kept for GetStatus, so the status shows the latest
    // attempt only. The callbacks receive every notification, this kind and null ones included.
    mRemoteAddresses = notification->mPar3;
  }
  if (mCallbacks != nullptr) mCallbacks->DeliverNotification(ZPEndpointPtr(endpoint), notification);
}
