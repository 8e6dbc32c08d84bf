/*
 * Turns the endpoint's stream tables into running receivers. A changed table, a refresh or an
 * upkeep trigger leads to ProcessChannelModifications, which selects streams from one channel,
 * compares them with the tuned-in table and adds or removes receivers for the difference. The
 * group registers as the endpoint's notifier when it starts and unregisters on abort, after its
 * receivers have stopped. The receiver list, the retired summaries and the connection text have a
 * lock each, while pending changes and the software-decoding limit are atomics. New receivers
 * reuse the delay governor of a listed one, and another is made when none is found.
 */
#include "streaming/receive/receiver_group.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "atoms/transport/counted_atom.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/time/time_base.h"
#include "media/image_traits.h"
#include "media/media_trait_names.h"
#include "sockets/filler/filler_era.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/receive/auto_receiver_video.h"
#include "streaming/receive/receiver_unit_ops.h"
#include "streaming/receive/selection_filters.h"
#include "streaming/session/module_spec.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/session/session.h"

// ---- ZPChannelClientParameters

namespace {

// Seconds to ns, truncated toward 0; out of range saturates and NaN is 0
// (the plain conversion would be undefined for both).
int64_t ClientParameterSecondsToNs(double seconds) {
  // The checks come before the cast. NaN is the one value unequal to itself, and the upper bound
  // is 2^63, which as a double is the first value past INT64_MAX, hence ">=". For example 0.25 s
  // gives 250,000,000 ns, while 1e10 s would be 1e19 ns and gives INT64_MAX.
  const double ns = seconds * 1e9;
  if (!(ns == ns)) return 0;
  if (ns >= 9.2233720368547758e18) return INT64_MAX;
  if (ns <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(ns);
}

}  // namespace

ZPChannelClientParameters::ZPChannelClientParameters(int32_t streamChoice, int32_t selectionFlags,
                                                     const uint8_t* latencyInfo, int32_t latencyInfoSize,
                                                     const ZPTargetDelayProfile& profile, bool sharedFillerEra,
                                                     double electiveSpikeFraction, double minDelaySeconds,
                                                     int32_t softwareDecodingBitRate)
    : mSettings(MakeDelayGovernorSettings(20'000'000'000, ClientParameterSecondsToNs(minDelaySeconds),
                                          electiveSpikeFraction)),
      mProfile(profile),
      mStreamChoice(streamChoice),
      mSelectionFlags(selectionFlags),
      mSoftwareDecodingBitRate(softwareDecodingBitRate),
      mSharedFillerEra(sharedFillerEra) {
  // The bytes are copied, so the caller keeps ownership of its block. SetLatencyInfo deletes the
  // previous block, so mLatencyInfo has to be null when this runs.
  SetLatencyInfo(latencyInfo, latencyInfoSize);
}

// The latency block is owned through a raw pointer, so it needs a deep copy: a memberwise copy
// would have both objects delete the same array. A member added to the class must be added here
// and in the assignment as well.
ZPChannelClientParameters::ZPChannelClientParameters(const ZPChannelClientParameters& other)
    : mSettings(other.mSettings),
      mProfile(other.mProfile),
      mStreamChoice(other.mStreamChoice),
      mSelectionFlags(other.mSelectionFlags),
      mSoftwareDecodingBitRate(other.mSoftwareDecodingBitRate),
      mSharedFillerEra(other.mSharedFillerEra) {
  SetLatencyInfo(other.mLatencyInfo, other.mLatencyInfoSize);
}

ZPChannelClientParameters& ZPChannelClientParameters::operator=(const ZPChannelClientParameters& other) {
  if (this == &other) return *this;
  mSettings = other.mSettings;
  mProfile = other.mProfile;
  mStreamChoice = other.mStreamChoice;
  mSelectionFlags = other.mSelectionFlags;
  mSoftwareDecodingBitRate = other.mSoftwareDecodingBitRate;
  mSharedFillerEra = other.mSharedFillerEra;
  SetLatencyInfo(other.mLatencyInfo, other.mLatencyInfoSize);
  return *this;
}

ZPChannelClientParameters::~ZPChannelClientParameters() { delete[] mLatencyInfo; }

// The new block is allocated and filled before the old one is deleted. A throwing allocation
// therefore leaves the old block in place, and bytes may even point into it. A null pointer or a
// size of 0 or less clears the block.
void ZPChannelClientParameters::SetLatencyInfo(const uint8_t* bytes, int32_t size) {
  uint8_t* copy = nullptr;
  if (bytes != nullptr && size > 0) {
    copy = new uint8_t[static_cast<size_t>(size)];
    std::memcpy(copy, bytes, static_cast<size_t>(size));
  }
  delete[] mLatencyInfo;
  mLatencyInfo = copy;
  // The size is kept as given even without a block: readers test the pointer.
  mLatencyInfoSize = size;
}

// ---- Group callbacks

CCountedPtr<ZPStreamSelectionFilter> ZPReceiverGroupCallbacks::GetVideoSelectionFilter(
    const CCountedPtr<ZPStreamInfoChannel>&, int32_t, const CFrameRate&, const ZPReframerSpecsPtr&) {
  // Null makes SelectVideoStream use the group's own MakeVideoSelectionFilter.
  return nullptr;
}

CCountedPtr<ZPStreamSelectionFilter> ZPReceiverGroupCallbacks::GetAudioSelectionFilter(
    const CCountedPtr<ZPStreamInfoChannel>&, int32_t, const CSoundTraits&) {
  // Null makes SelectAudioStream use the group's own MakeAudioSelectionFilter.
  return nullptr;
}

// ---- Group

namespace {

// Prints a description (any kind, table or channel) by its own printer.
void AppendGroupInfo(CStringBuilder& text, const ZPStreamInfo* info) {
  // The printer takes a counted pointer to a non-const description, hence the cast. The info may
  // be null: a stop of all streams logs a null target table through here.
  text << ZPStreamInfoPtr(const_cast<ZPStreamInfo*>(info));
}

void AppendGroupInfoList(CStringBuilder& text, const ZPStreamInfoList& list) {
  text << "List<ZPStreamInfoPtr> = {";
  bool first = true;
  for (const ZPStreamInfoPtr& info : list) {
    text << (first ? " " : ", ");
    AppendGroupInfo(text, info.Get());
    first = false;
  }
  text << " }";
}

CStringBuilder GroupRateText(const CFrameRate& rate) {
  CStringBuilder text;
  AppendFrameRate(text, rate);
  return text;
}

bool GroupFrameRatesEqual(const CFrameRate& a, const CFrameRate& b) { return ZPAutoReceiver::FrameRatesMatch(a, b); }

// The group logs through its endpoint's logger; a detached group logs
// nowhere.
CRelayLogger* GroupEndpointLogger(const ZPEndpointPtr& endpoint) {
  // The returned pointer is borrowed and holds no reference, so it is good just as long as the
  // endpoint keeps its logger.
  return endpoint != nullptr ? endpoint->GetLogger().Get() : nullptr;
}

}  // namespace

// Of the two configurations this base keeps the reframer specs and the audio traits, the parts
// that stream selection matches against. The endpoint is not told about the group yet; that waits
// for PrepareStartLocked, so construction starts no deliveries.
ZPAutoReceiverGroup::ZPAutoReceiverGroup(const ZPEndpointPtr& endpoint, const ZPReceiverGroupCallbacksPtr& callbacks,
                                         const ZPChannelClientParameters& parameters,
                                         const ZPAutoReceiverVideoConfig& video, const ZPAutoReceiverAudioConfig& audio,
                                         bool softwareDecodingLimit)
    : CCancelableOperation(endpoint != nullptr ? endpoint->GetLogger() : nullptr, nullptr),
      mParameters(parameters),
      mCallbacks(callbacks),
      mEndpoint(endpoint),
      mCreationTime(UTimeBase::Now()),
      mReframerSpecs(video.mReframerSpecs),
      mAudioTraits(audio.mTraits.mSampleType, audio.mTraits.mChannelCount, audio.mTraits.mSampleRate),
      mSoftwareDecodingLimit(softwareDecodingLimit) {}

ZPAutoReceiverGroup::~ZPAutoReceiverGroup() = default;

int32_t ZPAutoReceiverGroup::GetReceiverCount() {
  std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
  return static_cast<int32_t>(mReceivers.size());
}

// A receiver counts as delivering when it has a playback and its stream has a sync track, that is,
// one other than -1. The list lock is recursive, so this may be called with the lock already held,
// as DoAbortAllReceivers does. Callers compare the count before and after a change to find where a
// delivery section begins or ends.
int32_t ZPAutoReceiverGroup::CountDeliveringReceivers() {
  std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
  int32_t count = 0;
  for (const ZPAutoReceiverPtr& receiver : mReceivers) {
    if (receiver->HasPlayback() && receiver->GetStreamSpec().mSyncTrack != -1) ++count;
  }
  return count;
}

// Retired summaries come first, followed by those of the listed receivers. The text lock and the
// retired lock are released before the list lock is taken, so this method holds just one of the
// three at a time and sets no lock order between them.
ZPReceiverGroupSummary ZPAutoReceiverGroup::GetReceiverSummary() {
  ZPReceiverGroupSummary summary;
  summary.CreationTime = mCreationTime;
  {
    std::lock_guard<std::mutex> lock(mConnectionTextLock);
    summary.ConnectionText = mConnectionText;
  }
  {
    std::lock_guard<std::mutex> lock(mRetiredLock);
    summary.Receivers.assign(mRetiredReceivers.begin(), mRetiredReceivers.end());
  }
  std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
  for (const ZPAutoReceiverPtr& receiver : mReceivers) summary.Receivers.push_back(receiver->GetSummary());
  return summary;
}

// Keeps a bounded history: once more than kZPMaxRetiredSummaries are stored, the oldest are
// dropped from the front, so a long session with many stream changes does not grow without limit.
void ZPAutoReceiverGroup::AddRetiredSummary(ZPAutoReceiverSummary summary) {
  std::lock_guard<std::mutex> lock(mRetiredLock);
  mRetiredReceivers.push_back(std::move(summary));
  while (mRetiredReceivers.size() > kZPMaxRetiredSummaries) mRetiredReceivers.pop_front();
}

// Records the changes and lets the endpoint's refresh carry them out. Flags are merged by OR, so
// calls made before the next refresh add up. They must be stored before RefreshNotifiers, because
// RefreshNotifier is where they are taken out. The refresh bit is a trigger and no change in
// itself, so it is masked off.
void ZPAutoReceiverGroup::ApplyPipelineChanges(int32_t flags) {
  CLogLine(GroupEndpointLogger(mEndpoint), kLogVerbose, TARNIX_FUNCTION_NAME) << "Auto-receiver: Applying pipeline changes.";
  mPendingChanges.fetch_or(flags & ~kZPTuneInRefresh);
  // Dropping the video gives hardware decoding another chance: the next selection uses the filter
  // without the bit-rate cap. PerformNotifierUpkeep can set the limit again if the new video
  // receiver also ends up without a decoding adapter.
  if ((flags & kZPTuneInNoVideo) != 0 && mSoftwareDecodingLimit.load()) {
    CLogLine(GroupEndpointLogger(mEndpoint), kLogVerbose, TARNIX_FUNCTION_NAME)
        << "Auto-receiver: Tentatively resetting software-decoding limit.";
    mSoftwareDecodingLimit.store(false);
  }
  if (mEndpoint != nullptr) mEndpoint->RefreshNotifiers();
}

// An empty rate stands for "no video is playing"; callers recognize it by testing value > 0.
CFrameRate ZPAutoReceiverGroup::GetCurrentVideoFrameRate() {
  CCountedPtr<ZPAutoReceiverVideo> video = GetVideoReceiver(0);
  if (video != nullptr && video->HasPlayback()) return video->GetStreamSpec().mFrameRate;
  return CFrameRate();
}

// Null arguments are refused before anything is changed. Both endpoints join the session first,
// and the group starts ahead of the session so that it is already registered as notifier when the
// session begins to run.
UlqResult ZPAutoReceiverGroup::StartWithSession(ZPSession* session) {
  if (session == nullptr || mEndpoint == nullptr) return kResultPointer;
  session->AddModule(ZPCommunicatorPtr(mEndpoint.Get()));
  ZPModuleSpec spec = ZPMakeModuleSpec("com.calder.StandardSendEndpoint", kZPModuleTypeEndpoint,
                                       kZPModuleSubtypeStandardSendEndpoint);
  mSendEndpoint = new ZPSendEndpoint(spec, session->GetLogger(), 90000, ZPSourceDescription(), 3600000);
  session->AddModule(ZPCommunicatorPtr(mSendEndpoint.Get()));
  StartOperation();
  session->StartOperation();
  return session->GetResult();
}

// Undoes StartWithSession: the session stops first, then the group, and the modules are removed
// once both have been told to abort. With a null session the group still aborts, but no module is
// removed.
void ZPAutoReceiverGroup::AbortWithSession(ZPSession* session) {
  if (session != nullptr) session->AbortOperation();
  AbortOperation();
  if (session == nullptr) return;
  if (mSendEndpoint != nullptr) {
    session->RemoveModule(ZPCommunicatorPtr(mSendEndpoint.Get()));
    mSendEndpoint = nullptr;
  }
  if (mEndpoint != nullptr) session->RemoveModule(ZPCommunicatorPtr(mEndpoint.Get()));
}

void ZPAutoReceiverGroup::PrepareStartLocked(CControlAgentLock& lock) {
  CCancelableOperation::PrepareStartLocked(lock);
  // From here on the endpoint can call the notifier methods further down; FinishAbortLocked is the
  // counterpart that ends this.
  if (mEndpoint != nullptr) mEndpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(this));
}

void ZPAutoReceiverGroup::FinishAbortLocked(CControlAgentLock& lock) {
  // The receivers go before the notifier registration does. If EndpointDetached has already
  // aborted them, this call finds nothing left to stop.
  DoAbortAllReceivers();
  if (mEndpoint != nullptr) mEndpoint->RemoveEndpointNotifier(ZPEndpointNotifierPtr(this));
  CCancelableOperation::FinishAbortLocked(lock);
  // No thread of the group's own ends to mark it done, so the abort does:
  // a group left "Aborting" would still make delay governors.
  mState.store(kStateDone);
}

// Reuses the governor of the first listed receiver that has one, so streams added later run on the
// same delay as those already playing. The list lock is released before a new governor is made,
// which keeps the restoring of statistics out of the lock.
ZPDelayGovernorPtr ZPAutoReceiverGroup::FindDelayGovernor(bool create) {
  {
    std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
    for (const ZPAutoReceiverPtr& receiver : mReceivers) {
      if (ZPDelayGovernorPtr governor = receiver->GetDelayGovernor(); governor != nullptr) return governor;
    }
  }
  const int32_t state = GetState();
  // In any other state the result is null, and ProcessNewStream then refuses the stream.
  if (create && (state == kStateStarting || state == kStateRunning || state == kStateAborting)) {
    CLogLine(GroupEndpointLogger(mEndpoint), kLogInfo, TARNIX_FUNCTION_NAME) << "Auto-receiver: Instantiating new delay governor.";
    return MakeDelayGovernor();
  }
  return nullptr;
}

// The group does not store the governor it makes. FindDelayGovernor can reach it again only
// through a listed receiver, so once no such receiver is left the next stream gets a fresh
// governor, restored from the same latency block.
ZPDelayGovernorPtr ZPAutoReceiverGroup::MakeDelayGovernor() {
  if (mEndpoint == nullptr) return nullptr;
  const CRelayLoggerPtr& logger = mEndpoint->GetLogger();
  CCountedPtr<CFillerEra> era;
  // The same setting also decides in DoRemoveStream whether a receiver may outlive its stream:
  // without a shared era it is removed along with the stream.
  if (mParameters.mSharedFillerEra) {
    era = new CFillerSharedEra(3.0, true, logger);
  } else {
    era = new CFillerEra(logger);
  }
  CCountedPtr<ZPLearningDelayGovernor> governor(
      new ZPLearningDelayGovernor(mEndpoint, mParameters.mSettings, mParameters.mProfile, era));
  // Restoring comes before the governor is handed out, so the first stream is already handled with
  // the saved statistics. A failed restore is logged and the governor is used without them.
  RestoreLatencyStats(governor.Get());
  return ZPDelayGovernorPtr(governor.Get());
}

// Loads saved statistics into a governor that is also a latency database; other governors are left
// alone. The block is a 4-byte code, a 4-byte payload length and then the payload.
void ZPAutoReceiverGroup::RestoreLatencyStats(ZPDelayGovernor* governor) {
  auto* database = dynamic_cast<ZPLatencyDatabase*>(governor);
  if (governor == nullptr || database == nullptr) return;
  CRelayLogger* logger = governor->GetEndpoint() != nullptr ? governor->GetEndpoint()->GetLogger().Get() : nullptr;
  // Fixed log tag: tests and log readers match it.
  constexpr const char* kFunction = "ZPAutoReceiverGroup::MakeDelayGovernor";
  const uint8_t* block = mParameters.mLatencyInfo;
  const int32_t size = mParameters.mLatencyInfoSize;
  // The header alone takes 8 bytes, so a shorter block cannot even be read for its length. The
  // pointer is tested too, because the stored size may be positive without a block.
  if (block == nullptr || size < 8) {
    CLogLine(logger, kLogInfo, kFunction) << "No latency info block provided.";
    CLogLine(logger, kLogWarning, kFunction) << "Could not restore stats from builtin prefs, might be first run.";
    return;
  }
  uint32_t code = 0;
  uint32_t length = 0;
  // Both header fields are copied out with memcpy, since the block need not be aligned for 32-bit
  // reads, and are taken in the machine's own byte order. With a block of 20 bytes a length of 12
  // just fits (12 + 8 = 20), while 13 is refused and counts as not loaded.
  std::memcpy(&code, block, 4);
  std::memcpy(&length, block + 4, 4);
  bool loaded = false;
  // In 64 bits: a length near 4 GiB must not wrap round the sum.
  if (static_cast<uint64_t>(length) + 8 <= static_cast<uint64_t>(size)) {
    // Damaged statistics must not keep the governor from being made, so an exception of any type
    // counts as a failed load.
    try {
      CCountedPtr<CCountedAtom> atom(new CCountedAtom(code, length, block + 8));
      loaded = database->Load(atom.Get());
    } catch (...) {
      loaded = false;
    }
  }
  if (!loaded) {
    CLogLine line(logger, kLogInfo, kFunction);
    line << "Error restoring from atom ";
    // Only the bytes the block holds: the atom length may claim more.
    static const char kHex[] = "0123456789abcdef";
    for (int32_t i = 0; i < size; ++i) {
      // The high nibble comes first, so the byte 0x3f is written as "3f"; the third element ends
      // the string.
      const char pair[3] = {kHex[block[i] >> 4], kHex[block[i] & 15], 0};
      line << pair;
    }
  }
  if (loaded) {
    CLogLine(logger, kLogInfo, kFunction) << "Restored stats from builtin prefs.";
  } else {
    CLogLine(logger, kLogWarning, kFunction) << "Could not restore stats from builtin prefs, might be first run.";
  }
}

// Takes the rate of the first video stream in the table, in table order. Without a table or a
// video stream it is 30 frames per second.
CFrameRate ZPAutoReceiverGroup::GetDefaultFrameRate(const ZPStreamInfoTablePtr& table) {
  if (table != nullptr) {
    for (const ZPStreamInfoPtr& stream : table->GetStreams()) {
      if (auto* video = dynamic_cast<ZPStreamInfoVideo*>(stream.Get())) return video->FrameRate;
    }
  }
  CFrameRate rate;
  // The fraction and the value are separate members and have to agree, so all three are set
  // together.
  rate.numerator = 30;
  rate.denominator = 1;
  rate.value = 30.0;
  return rate;
}

// A rate that is already playing wins over the table's, which avoids a respawn just because
// another stream was listed first. For example, with 50 playing and 60 in the table the result
// starts as 50; with nothing playing it starts as 60. The callback may then change the result in
// place.
CFrameRate ZPAutoReceiverGroup::ChoosePlaybackFrameRate(const CFrameRate& current, const ZPStreamInfoTablePtr& table) {
  const CFrameRate fallback = GetDefaultFrameRate(table);
  CFrameRate result = current.value > 0 ? current : fallback;
  if (mCallbacks != nullptr) mCallbacks->AdjustPlaybackFrameRate(result, current, fallback, table);
  return result;
}

// Picks the channel to tune in to, or null when none fits. Table entries that are not channels are
// skipped.
CCountedPtr<ZPStreamInfoChannel> ZPAutoReceiverGroup::SelectChannel(const ZPStreamInfoTablePtr& table) {
  if (table == nullptr) return nullptr;
  const ZPStreamInfoList& streams = table->GetStreams();
  auto firstWhere = [&](auto&& test) -> CCountedPtr<ZPStreamInfoChannel> {
    for (const ZPStreamInfoPtr& stream : streams) {
      if (auto* channel = dynamic_cast<ZPStreamInfoChannel*>(stream.Get()); channel != nullptr && test(*channel))
        return CCountedPtr<ZPStreamInfoChannel>(channel);
    }
    return nullptr;
  };
  // An explicit choice is final: if the table lacks that number the result is null, with no fall
  // back to the default channel. Without a choice, a channel with flag bit 0 wins over channel
  // number 1, whatever their order in the table.
  if (mParameters.mStreamChoice >= 1) return table->FindChannel(mParameters.mStreamChoice);
  if (auto flagged = firstWhere([](const ZPStreamInfoChannel& c) { return (c.Flags & 1) != 0; })) return flagged;
  return firstWhere([](const ZPStreamInfoChannel& c) { return c.Num == 1; });
}

CCountedPtr<ZPStreamSelectionFilter> ZPAutoReceiverGroup::MakeVideoSelectionFilter() {
  // The cap is worked out again for each filter, and a change of the limit reaches the streams
  // with the next selection.
  if (mSoftwareDecodingLimit.load()) {
    return CCountedPtr<ZPStreamSelectionFilter>(
        new ZPVideoConsumerSelectionFilter(GetSoftwareDecodingBitRateLimit(), 1));
  }
  return CCountedPtr<ZPStreamSelectionFilter>(new ZPVideoConsumerSelectionFilter(-1, 0));
}

CCountedPtr<ZPStreamSelectionFilter> ZPAutoReceiverGroup::MakeAudioSelectionFilter() {
  return CCountedPtr<ZPStreamSelectionFilter>(new ZPAudioConsumerSelectionFilter());
}

// Scales a per-core bit rate to the machine; -1 means no limit. With hyperthreading and at least 4
// logical processors half of them count, and the result is kept between 1 and 8 cores. At
// 5,000,000 per core, 8 logical processors with hyperthreading count as 4 cores and give
// 20,000,000; without it they give 40,000,000.
int32_t ZPAutoReceiverGroup::SoftwareDecodingBitRateLimit(int32_t perCoreBitRate, const CCPUFeatureWord& cpu) {
  if (perCoreBitRate <= 0) return -1;
  int32_t cores = cpu.processorCount;
  if ((cpu.word & (1u << kFeatureHyperthreading)) != 0 && cores >= 4) cores >>= 1;
  if (cores > 8) cores = 8;
  if (cores < 1) cores = 1;
  // Multiplied in 64 bits and then capped: 8 cores at 300,000,000 make 2,400,000,000, which is
  // past INT32_MAX and would overflow in 32 bits.
  const int64_t limit = static_cast<int64_t>(perCoreBitRate) * cores;
  return limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(limit);
}

int32_t ZPAutoReceiverGroup::GetSoftwareDecodingBitRateLimit() {
  return SoftwareDecodingBitRateLimit(mParameters.mSoftwareDecodingBitRate, CCPUFeatureWord::ReadLive());
}

// Finds the video stream of a track that suits the target size and rate. Traits without a positive
// width and height cannot be matched, so the track's first video stream is taken instead and a
// warning is logged. The result is null when the channel is null or has no fitting stream.
CCountedPtr<ZPStreamInfoVideo> ZPAutoReceiverGroup::VideoStreamMatchingTraits(
    const ZPStreamInfoTable* channel, int32_t track, const CFrameRate& rate, const CImageTraits& traits,
    ZPStreamSelectionFilter* filter, CRelayLogger* logger) {
  if (channel == nullptr) return nullptr;
  if (traits.mWidth > 0 && traits.mHeight > 0) {
    // Owns the replacement filter until the search has returned; filter itself is a plain pointer
    // and would dangle if this were declared inside the inner block.
    CCountedPtr<ZPStreamSelectionFilter> fallback;
    if (filter == nullptr) {
      fallback = new ZPVideoConsumerSelectionFilter(-1, 0);
      filter = fallback.Get();
    }
    // For example, a 1080x1920 target is searched for as 1920x1080; a square target is searched
    // for as it is.
    if (traits.mWidth < traits.mHeight) {
      // Streams are listed in landscape: a portrait target is matched turned.
      CImageTraits turned = traits;
      CopyImageGeometry(&turned, traits, true);
      return channel->FindAppropriateVideoStream(turned, track, rate, filter, logger, CAtomUUID(), 0);
    }
    return channel->FindAppropriateVideoStream(traits, track, rate, filter, logger, CAtomUUID(), 0);
  }
  const CCountedPtr<ZPStreamInfoVideo> first = channel->FindVideo(track);
  if (logger != nullptr && first != nullptr) {
    CLogLine(logger, kLogWarning, TARNIX_FUNCTION_NAME)
        << "Auto-receiver: Missing video search traits, using first stream " << first;
  }
  return first;
}

// The audio counterpart of VideoStreamMatchingTraits: a channel count below 1 means there is
// nothing to match, so the track's first audio stream is used with a warning.
CCountedPtr<ZPStreamInfoAudio> ZPAutoReceiverGroup::AudioStreamMatchingTraits(const ZPStreamInfoTable* channel,
                                                                              int32_t track, const CSoundTraits& traits,
                                                                              ZPStreamSelectionFilter* filter,
                                                                              CRelayLogger* logger) {
  if (channel == nullptr) return nullptr;
  if (traits.mChannelCount >= 1) {
    // Declared outside the inner block so that the replacement filter lives through the search.
    CCountedPtr<ZPStreamSelectionFilter> fallback;
    if (filter == nullptr) {
      fallback = new ZPAudioConsumerSelectionFilter();
      filter = fallback.Get();
    }
    return channel->FindAppropriateAudioStream(traits, track, filter, logger, CAtomUUID(), 0);
  }
  const CCountedPtr<ZPStreamInfoAudio> first = channel->FindAudio(track);
  if (logger != nullptr && first != nullptr) {
    CLogLine(logger, kLogWarning, TARNIX_FUNCTION_NAME)
        << "Auto-receiver: Missing audio search traits, using first stream " << first;
  }
  return first;
}

CCountedPtr<ZPStreamInfoVideo> ZPAutoReceiverGroup::SelectVideoStream(const CCountedPtr<ZPStreamInfoChannel>& channel,
                                                                      int32_t track, const CFrameRate& rate) {
  // The specs given with the configuration come first and the callbacks' are the fallback. With
  // neither there is no target size, and no video stream is selected at all.
  ZPReframerSpecsPtr specs = mReframerSpecs;
  if (specs == nullptr && mCallbacks != nullptr) specs = mCallbacks->GetReframerSpecs();
  CCountedPtr<ZPStreamInfoVideo> result;
  if (specs != nullptr) {
    CCountedPtr<ZPStreamSelectionFilter> filter;
    if (mCallbacks != nullptr) filter = mCallbacks->GetVideoSelectionFilter(channel, track, rate, specs);
    if (filter == nullptr) filter = MakeVideoSelectionFilter();
    const CImageTraits traits = specs->GetReframerSpec().GetTraits();
    result = VideoStreamMatchingTraits(channel.Get(), track, rate, traits, filter.Get(),
                                       GroupEndpointLogger(mEndpoint));
  }
  // Called for a failed selection as well, with a null stream, so the callbacks also learn that
  // the track has no video.
  if (mCallbacks != nullptr) mCallbacks->VideoStreamSelected(result, ZPStreamInfoTablePtr(channel.Get()), track);
  return result;
}

CCountedPtr<ZPStreamInfoAudio> ZPAutoReceiverGroup::SelectAudioStream(const CCountedPtr<ZPStreamInfoChannel>& channel,
                                                                      int32_t track) {
  CCountedPtr<ZPStreamSelectionFilter> filter;
  // The callbacks are asked first, and a null answer means the group's own filter.
  if (mCallbacks != nullptr) filter = mCallbacks->GetAudioSelectionFilter(channel, track, mAudioTraits);
  if (filter == nullptr) filter = MakeAudioSelectionFilter();
  CCountedPtr<ZPStreamInfoAudio> result =
      AudioStreamMatchingTraits(channel.Get(), track, mAudioTraits, filter.Get(),
                                GroupEndpointLogger(mEndpoint));
  if (result == nullptr) {
    CLogLine line(GroupEndpointLogger(mEndpoint), kLogInfo,
                  TARNIX_FUNCTION_NAME);
    line << "Auto-receiver: Skipping audio for track " << track << " from ";
    AppendGroupInfo(line.Text(), channel.Get());
    line << ".";
  }
  // As with video, the callbacks also hear of a track without a stream, then with a null result.
  if (mCallbacks != nullptr) mCallbacks->AudioStreamSelected(result, ZPStreamInfoTablePtr(channel.Get()), track);
  return result;
}

// Takes the first log stream of the channel; further ones are not tuned in to.
ZPStreamInfoPtr ZPAutoReceiverGroup::SelectLogStream(const CCountedPtr<ZPStreamInfoChannel>& channel) {
  if (channel == nullptr) return nullptr;
  for (const ZPStreamInfoPtr& stream : channel->GetStreams()) {
    if (dynamic_cast<ZPStreamInfoLog*>(stream.Get()) != nullptr) return stream;
  }
  return nullptr;
}

// Builds a table of just the streams to receive. It carries over the channel's identifying values,
// so it can be compared with the previous selection. The flags leave out whole kinds of streams. A
// null result means there was no channel, while a selection that found nothing is an empty table.
ZPStreamInfoTablePtr ZPAutoReceiverGroup::SelectTunedInStreams(const CCountedPtr<ZPStreamInfoChannel>& channel,
                                                               int32_t videoTrack, int32_t firstAudio,
                                                               int32_t lastAudio, const CFrameRate& rate,
                                                               int32_t flags) {
  if (channel == nullptr) return nullptr;
  ZPStreamInfoTablePtr table(new ZPStreamInfoTable(channel->TimeScaleHz, channel->MuxChannelID, channel->FeedGroup,
                                                   channel->ProxyMode, channel->Origin, channel->TableRev));
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  if ((flags & kZPTuneInNoVideo) == 0) {
    if (CCountedPtr<ZPStreamInfoVideo> video = SelectVideoStream(channel, videoTrack, rate)) {
      table->AddStream(ZPStreamInfoPtr(video.Get()));
    } else {
      CLogLine line(logger, kLogInfo, TARNIX_FUNCTION_NAME);
      line << "Auto-receiver: No video stream selected from ";
      AppendGroupInfo(line.Text(), channel.Get());
      line << " track " << videoTrack << " playback " << GroupRateText(rate) << ".";
    }
  }
  if ((flags & kZPTuneInNoAudio) == 0) {
    bool any = false;
    // The range includes both ends: 0 to 1 tries two tracks, and a last track below the first
    // tries none. A track without a suitable stream is skipped and does not stop the others.
    for (int32_t track = firstAudio; track <= lastAudio; ++track) {
      if (CCountedPtr<ZPStreamInfoAudio> audio = SelectAudioStream(channel, track)) {
        table->AddStream(ZPStreamInfoPtr(audio.Get()));
        any = true;
      }
    }
    if (!any) {
      CLogLine line(logger, kLogInfo, TARNIX_FUNCTION_NAME);
      line << "Auto-receiver: No audio stream selected for any track from ";
      AppendGroupInfo(line.Text(), channel.Get());
      line << ".";
    }
  }
  if ((flags & kZPTuneInNoLog) == 0) {
    if (ZPStreamInfoPtr log = SelectLogStream(channel)) table->AddStream(log);
  }
  return table;
}

// Brings the receivers in line with the channel, in up to two passes. The first pass applies the
// temporary flags, which can drop streams or force receivers to be aborted; the second selects
// again without them and so brings back what should still be received. Returns whether either pass
// changed the stream set.
bool ZPAutoReceiverGroup::ProcessChannelModifications(const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t flags) {
  if (channel == nullptr) return false;
  flags &= ~kZPTuneInRefresh;
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  CLogLine(logger, kLogInfo, kFunction)
      .Text()
      .AppendFormat(0, "Auto-receiver: Processing channel modifications, flags=%u.", static_cast<uint32_t>(flags));
  const int32_t videoTrack = GetVideoTrack();
  int32_t first = 0;
  int32_t last = 0;
  GetAudioTrackRange(first, last);
  const CFrameRate current = GetCurrentVideoFrameRate();
  // The callbacks may adjust the configuration before streams are selected by it, so this has to
  // come before SelectTunedInStreams.
  if (mCallbacks != nullptr) mCallbacks->RefreshConfiguration(channel, videoTrack, first, last, current);
  // These selection flags are permanent and are added in both passes; the flags argument holds for
  // the first pass alone.
  const int32_t tuneFlags = mParameters.mSelectionFlags;
  ZPStreamInfoTablePtr table = SelectTunedInStreams(channel, videoTrack, first, last, current, flags | tuneFlags);

  CFrameRate rate;
  // Asks the channel and not the selection: the rate must be settled even when a flag keeps the
  // video out of this pass's table.
  const bool hasVideo = channel->FindVideo(videoTrack) != nullptr;
  if (hasVideo) {
    rate = ChoosePlaybackFrameRate(current, table);
    // A receiver is made for one rate, so a new rate needs new receivers. If 30 is playing and 60
    // is chosen, the added flags empty the first pass of audio and video and abort the old
    // receivers; the second pass then creates new ones at 60. With nothing playing yet there is
    // nothing to respawn, and the streams are added at once.
    if (!GroupFrameRatesEqual(rate, current)) {
      if (current.value > 0) {
        CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Tuned-in video framerate changed from "
                                              << GroupRateText(current) << " to " << GroupRateText(rate)
                                              << ", respawning A/V receivers.";
        flags |= kZPTuneInNoVideo | kZPTuneInNoAudio | kZPTuneInAbortRemoved;
      } else {
        CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Initial playback framerate set to "
                                              << GroupRateText(rate);
      }
      // The callbacks and the selection saw the old rate above, so both steps are repeated with
      // the one now chosen.
      if (mCallbacks != nullptr) mCallbacks->RefreshConfiguration(channel, videoTrack, first, last, rate);
      table = SelectTunedInStreams(channel, videoTrack, first, last, rate, flags | tuneFlags);
    }
  }
  // Taken before any receiver can be started below, so that the loop at the end can tell older
  // receivers from new ones.
  const int64_t t0 = UTimeBase::Now();
  bool changed = DoChangeTunedInStreams(table, rate, flags | tuneFlags);
  // Without temporary flags the first pass was already final. Otherwise the streams they held back
  // are selected and added here.
  if (flags != 0) {
    CLogLine(logger, kLogInfo, kFunction)
        << "Auto-receiver: Re-processing channel modifications without temporary flags.";
    if (mCallbacks != nullptr) mCallbacks->RefreshConfiguration(channel, videoTrack, first, last, rate);
    table = SelectTunedInStreams(channel, videoTrack, first, last, rate, tuneFlags);
    changed |= DoChangeTunedInStreams(table, rate, tuneFlags);
  }
  std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
  // Receivers started in this call were built with the current configuration, so just the older
  // ones that have a consumer are refreshed.
  for (const ZPAutoReceiverPtr& receiver : mReceivers) {
    if (receiver->GetConsumer() != nullptr && receiver->GetStartTime() < t0) receiver->RefreshConfiguration();
  }
  return changed;
}

// Replaces the tuned-in table and starts or stops receivers for the difference. Returns false when
// the set of streams stayed the same. A null table stops everything that is tuned in.
bool ZPAutoReceiverGroup::DoChangeTunedInStreams(const ZPStreamInfoTablePtr& table, const CFrameRate& rate,
                                                 int32_t flags) {
  ZPStreamInfoList added;
  ZPStreamInfoList removed;
  ZPStreamInfoChangeList changes;
  bool unchanged;
  if (mTunedInTable != nullptr) {
    unchanged = mTunedInTable->CompareStreams(table.Get(), added, removed, &changes);
  } else {
    // With nothing tuned in so far there is nothing to compare with, so just a null table counts
    // as unchanged.
    unchanged = table == nullptr;
  }
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  // "<what>: added: ... removed: ... from: ... to: ...."
  const auto logSetChange = [&](const char* what) {
    CLogLine line(logger, kLogInfo, kFunction);
    line << "Auto-receiver: " << what << ": added: ";
    AppendGroupInfoList(line.Text(), added);
    line << " removed: ";
    AppendGroupInfoList(line.Text(), removed);
    line << " from: ";
    AppendGroupInfo(line.Text(), mTunedInTable.Get());
    line << " to: ";
    AppendGroupInfo(line.Text(), table.Get());
    line << ".";
  };
  if (unchanged) {
    logSetChange("Tuned-in stream set did not change");
    // The new table is kept even though its set is the same, and the changes found by the
    // comparison are still passed on to the receivers.
    if (table.Get() != mTunedInTable.Get()) mTunedInTable = table;
    DoUpdateStreams(changes);
    return false;
  }
  if (mTunedInTable != nullptr) {
    logSetChange("Tuned-in stream set changed");
    // Removals go before additions: a receiver that stays listed without its stream can then be
    // matched to an added one in ProcessNewStream and reused.
    for (const ZPStreamInfoPtr& stream : removed) DoRemoveStream(stream, flags);
  } else {
    {
      CLogLine line(logger, kLogInfo, kFunction);
      line << "Auto-receiver: Got new tuned-in stream set: ";
      AppendGroupInfo(line.Text(), table.Get());
      line << ".";
    }
    // No comparison ran for a first table, so its whole content counts as added. The table cannot
    // be null here, because two null tables count as unchanged.
    added.assign(table->GetStreams().begin(), table->GetStreams().end());
  }
  mTunedInTable = table;
  DoUpdateStreams(changes);
  for (const ZPStreamInfoPtr& stream : added) DoAddStream(stream, rate, flags);
  return true;
}

// Adds one stream and opens a delivery section when the number of delivering receivers rises from
// 0. If audio and video arrive together, the first that delivers opens the section and the second
// finds the count already at 1.
void ZPAutoReceiverGroup::DoAddStream(const ZPStreamInfoPtr& stream, const CFrameRate& rate, int32_t flags) {
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  CLogLine(logger, kLogVerbose, TARNIX_FUNCTION_NAME) << "Auto-receiver: Adding stream: " << stream;
  const int32_t before = CountDeliveringReceivers();
  if (ProcessNewStream(stream, rate, flags)) {
    if (before == 0 && CountDeliveringReceivers() > 0 && mCallbacks != nullptr) {
      CLogLine(logger, kLogVerbose, TARNIX_FUNCTION_NAME) << "Auto-receiver: Begin delivery section.";
      mCallbacks->BeginDeliverySection();
    }
  } else {
    CLogLine(logger, kLogWarning, TARNIX_FUNCTION_NAME)
        << "Auto-receiver: New stream ignored: " << stream;
  }
}

// Gives the stream to a listed receiver that matches its spec, or else makes a new one. Refusals
// and exceptions are logged here and reported as false.
bool ZPAutoReceiverGroup::ProcessNewStream(const ZPStreamInfoPtr& stream, const CFrameRate& rate, int32_t flags) {
  (void)flags;
  if (mEndpoint == nullptr || stream == nullptr) return false;
  CRelayLogger* logger = mEndpoint->GetLogger().Get();
  // Fixed log tag: tests and log readers match it.
  constexpr const char* kFunction = "ZPAutoReceiverGroup::ProcessNewStream";
  // An exception must not leave this method: the caller loops over the added streams, and one bad
  // stream would keep the rest from being added.
  try {
    // Every receiver reaches its endpoint and logger through the governor,
    // so a stream that would go without one (proxy mode 4) is refused.
    if (stream->ProxyMode == kZPProxyModePlayServe) ThrowIfFailed(kResultFail);
    ZPDelayGovernorPtr governor = FindDelayGovernor(true);
    if (governor == nullptr) {
      CLogLine(logger, kLogInfo, kFunction)
          << "Auto-receiver: Cannot process new stream, no delay governor available.";
      return false;
    }
    const ZPLiveStreamSpec spec(ZPGetSyncTrack(stream.Get()), stream.Get(), rate, CTimeValue());
    // The governor has to accept the spec before a receiver is looked up or made, so a rejected
    // stream leaves the list untouched.
    if (!governor->VerifyStreamSpec(spec, true)) {
      CLogLine(logger, kLogError, kFunction)
          << "Auto-receiver: Rejecting stream because the delay governor rejected the stream spec: " << stream;
      return false;
    }
    ZPAutoReceiverPtr receiver;
    // A stream without a sync track (-1) is not matched to a listed receiver and gets one of its
    // own.
    if (spec.mSyncTrack != -1) {
      std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
      for (const ZPAutoReceiverPtr& candidate : mReceivers) {
        if (candidate->MatchesStreamSpec(spec)) {
          receiver = candidate;
          break;
        }
      }
    }
    bool created = false;
    if (receiver != nullptr) {
      CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Found matching receiver for new stream: " << stream;
    } else {
      receiver = MakeReceiver(governor, spec, stream);
      if (receiver == nullptr) {
        CLogLine(logger, kLogError, kFunction)
            << "Auto-receiver: Cannot create new receiver for new stream: " << stream;
        return false;
      }
      CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Created new receiver for stream: " << stream;
      // The lock covers the insertion alone; the receiver is made without it. It is listed before
      // it starts, so it can already be found and aborted while it is starting.
      std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
      mReceivers.push_back(receiver);
      created = true;
    }
    // A start that throws leaves the receiver listed (its threads may run);
    // the exception ends up below and the abort of all receivers ends it.
    if (!receiver->StartReceiving(stream)) {
      CLogLine(logger, kLogError, kFunction) << "Auto-receiver: Error starting to receive for stream: " << stream;
      // Just a receiver made in this call is taken off the list again; one that was matched was
      // there before and stays.
      if (created) {
        std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
        mReceivers.remove(receiver);
      }
    }
    return true;
  } catch (int code) {
    CLogLine(logger, kLogError, kFunction).Text().AppendFormat(
        0, "Auto-receiver: Exception %d (%s) processing new stream.", code, ResultName(static_cast<UlqResult>(code)));
  } catch (...) {
    CLogLine(logger, kLogError, kFunction) << "Auto-receiver: Exception processing new stream.";
  }
  return false;
}

// Stops the receiver of a stream and either retires it or leaves it listed for a later stream. It
// is the counterpart of DoAddStream and closes the delivery section when the last delivering
// receiver is gone.
void ZPAutoReceiverGroup::DoRemoveStream(const ZPStreamInfoPtr& stream, int32_t flags) {
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  CLogLine(logger, kLogVerbose, kFunction) << "Auto-receiver: Removing stream: " << stream;
  const int32_t before = CountDeliveringReceivers();
  // Without a shared filler era a receiver goes together with its stream. With one it stays,
  // unless it is disposable or the caller asks for the abort, as a frame rate change does.
  const bool abort = !mParameters.mSharedFillerEra || (flags & kZPTuneInAbortRemoved) != 0;
  ZPAutoReceiverPtr found;
  bool removed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
    for (auto it = mReceivers.begin(); it != mReceivers.end(); ++it) {
      const ZPAutoReceiverPtr& receiver = *it;
      if (!receiver->IsReceivingStream(stream)) continue;
      found = receiver;
      const bool disposable = found->IsDisposable();
      // The receiver is stopped in both cases, whether it stays listed or not.
      found->StopReceiving();
      if (disposable || abort) {
        // Erasing ends the life of the list node that receiver refers to. The counted pointer in
        // found keeps the object alive for the steps after the lock, and the break leaves the loop
        // before the invalid iterator could be advanced.
        mReceivers.erase(it);
        removed = true;
      }
      break;
    }
  }
  if (found == nullptr) {
    CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Stopped receiving for stream (no receiver found): "
                                          << stream;
  } else if (removed) {
    // The summary is taken before the abort, while the receiver still has its state, and both
    // happen after the list lock is released.
    AddRetiredSummary(found->GetSummary());
    CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Aborting receiver for stream: " << stream;
    found->Abort();
  } else {
    CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Stopped receiving for stream: " << stream;
  }
  if (before > 0 && CountDeliveringReceivers() == 0) DoEndDeliverySection();
}

// Blocks the calling thread for the wait below. A group without callbacks has nobody to tell and
// skips the wait too.
void ZPAutoReceiverGroup::DoEndDeliverySection() {
  if (mCallbacks == nullptr) return;
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  CLogLine(logger, kLogVerbose, TARNIX_FUNCTION_NAME)
      << "Auto-receiver: Waiting to end delivery section.";
  // Lets the last samples of the stopped receivers reach the sink first.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CLogLine(logger, kLogVerbose, TARNIX_FUNCTION_NAME) << "Auto-receiver: End delivery section.";
  mCallbacks->EndDeliverySection();
}

// Works in two steps: first the tuned-in streams are removed in the normal way, then whatever is
// still listed is aborted. The second step is needed because with a shared filler era a receiver
// can stay listed after its stream has gone.
void ZPAutoReceiverGroup::DoAbortAllReceivers() {
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  if (mTunedInTable != nullptr && !mTunedInTable->GetStreams().empty()) {
    CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Stopping all streams.";
    DoChangeTunedInStreams(nullptr, CFrameRate(), 0);
  }
  std::list<ZPAutoReceiverPtr> receivers;
  int32_t before = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
    if (mReceivers.empty()) return;
    CLogLine(logger, kLogInfo, kFunction) << "Auto-receiver: Aborting all receivers.";
    // Counted before the abort, since the list is empty afterwards. If the first step has already
    // closed the delivery section this is 0, and the section is not ended twice.
    before = CountDeliveringReceivers();
    for (const ZPAutoReceiverPtr& receiver : mReceivers) receiver->Abort();
    // Moving the receivers to a local list lets the group's references be dropped after the lock
    // is released, so no receiver is destroyed by this call while the list is locked.
    receivers.swap(mReceivers);
  }
  receivers.clear();
  if (before > 0 && CountDeliveringReceivers() == 0) DoEndDeliverySection();
}

// ---- Endpoint notifier

void ZPAutoReceiverGroup::EndpointAttached(ZPEndpoint* endpoint) {
  CLogLine(GroupEndpointLogger(mEndpoint), kLogInfo, TARNIX_FUNCTION_NAME) << "Auto-receiver: group starting.";
  // The callbacks get the endpoint here and are told of its end in EndpointDetached.
  if (mCallbacks != nullptr) mCallbacks->Attach(endpoint);
}

// Narrows the table to one channel and acts on a change of that channel alone; differences
// elsewhere in the table start no stream processing.
void ZPAutoReceiverGroup::StreamTableChanged(ZPEndpoint* endpoint, bool unchanged, const ZPStreamInfoTablePtr& table) {
  (void)endpoint;
  if (unchanged) return;
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  {
    CLogLine line(logger, kLogVerbose, kFunction);
    line << "Auto-receiver: Received table changed: ";
    AppendGroupInfo(line.Text(), table.Get());
  }
  CCountedPtr<ZPStreamInfoChannel> channel = SelectChannel(table);
  if (channel == nullptr) {
    WarnNothingToReceive(table);
  } else {
    // A channel was found, so the warning may be given again if a later table has none.
    mToldNothingToReceive = false;
  }
  // True when just one of the two channels is null, or when both exist and are unequal. If channel
  // is set and the first part is false, mChannel is set as well, so the call through it is valid.
  const bool differ = (channel == nullptr) != (mChannel == nullptr) ||
                      (channel != nullptr && !mChannel->IsEqual(channel.Get()));
  if (!differ) return;
  CLogLine(logger, kLogVerbose, kFunction) << "Auto-receiver: Detected changed channel contents.";
  const bool changed = ProcessChannelModifications(channel, 0);
  CLogLine(logger, kLogVerbose, kFunction) << "Auto-receiver: Changed channel contents resulted in "
                                           << (changed ? "some" : "no") << " stream changes.";
  // RefreshNotifier and the upkeep work on this stored channel when no new table has come in.
  mChannel = channel;
}

// Warns once and then stays quiet until StreamTableChanged finds a channel again, so repeated
// tables without one do not fill the log.
void ZPAutoReceiverGroup::WarnNothingToReceive(const ZPStreamInfoTablePtr& table) {
  // An empty table is the phone's way to stop its streams: nothing to tell.
  if (table == nullptr || table->GetStreams().empty() || mToldNothingToReceive) return;
  mToldNothingToReceive = true;
  // The count selects the reason given. Three streams without a channel yield "none of the table's
  // 3 streams is in a channel"; with channels present and a choice of 4 the text names the missing
  // number 4.
  int32_t channels = 0;
  for (const ZPStreamInfoPtr& stream : table->GetStreams()) {
    channels += dynamic_cast<ZPStreamInfoChannel*>(stream.Get()) != nullptr ? 1 : 0;
  }
  CLogLine line(GroupEndpointLogger(mEndpoint), kLogWarning,
                TARNIX_FUNCTION_NAME);
  line << "Auto-receiver: Nothing to receive: ";
  if (channels == 0) {
    line << "none of the table's " << static_cast<int32_t>(table->GetStreams().size())
         << " streams is in a channel: ";
  } else if (mParameters.mStreamChoice >= 1) {
    line << "the table has no channel numbered " << mParameters.mStreamChoice << ": ";
  } else {
    line << "no channel of the table is flagged as the default or numbered 1: ";
  }
  AppendGroupInfo(line.Text(), table.Get());
  line << ".";
}

void ZPAutoReceiverGroup::RefreshNotifier(ZPEndpoint* endpoint) {
  (void)endpoint;
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  CLogLine(logger, kLogVerbose, kFunction) << "Auto-receiver: Refreshing stream selections and configurations.";
  // Reading and clearing happen in one atomic step, so flags merged in by ApplyPipelineChanges
  // after this point are kept for the next refresh.
  const int32_t flags = mPendingChanges.exchange(0);
  const bool changed = ProcessChannelModifications(mChannel, flags);
  CLogLine(logger, kLogVerbose, kFunction)
      << "Auto-receiver: Refreshing stream selections and configurations resulted in " << (changed ? "some" : "no")
      << " selection changes.";
}

// Asks the callbacks whether the selection should be redone, and watches for video that is decoded
// without a hardware adapter.
void ZPAutoReceiverGroup::PerformNotifierUpkeep(ZPEndpoint* endpoint) {
  if (mCallbacks == nullptr) return;
  CRelayLogger* logger = GroupEndpointLogger(mEndpoint);
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  uint32_t flags = mCallbacks->GetUpkeepFlags(endpoint);
  const int32_t perCore = mParameters.mSoftwareDecodingBitRate;
  // Runs only with a per-core rate configured and no limit set yet, so the limit is applied and
  // logged once, until ApplyPipelineChanges resets it.
  if (perCore > 0 && !mSoftwareDecodingLimit.load()) {
    CCountedPtr<ZPAutoReceiverVideo> video = GetVideoReceiver(0);
    auto* statistics = static_cast<ZPStatisticsReceiver*>(video.Get());
    const int32_t limit = GetSoftwareDecodingBitRateLimit();
    // A video receiver that has its statistics consumer but no decoding adapter is taken as
    // decoding in software. The consumer is tested first, because before it exists a missing
    // adapter says nothing.
    if (statistics != nullptr && statistics->HasStatisticsConsumer() && statistics->GetDecodingAdapter() == nullptr &&
        limit > 0) {
      mSoftwareDecodingLimit.store(true);
      CLogLine(logger, kLogWarning, kFunction)
          << "Auto-receiver: Hardware decoding was disabled at least once. Applying limit of " << perCore
          << "bps per core, " << limit << "bps total.";
      // The new limit takes effect when streams are selected again, so a refresh is forced even if
      // the callbacks did not ask for one.
      flags |= kZPTuneInRefresh;
    }
  }
  // The other flags count just together with the refresh bit; they then serve as the temporary
  // flags of the first selection pass.
  if ((flags & kZPTuneInRefresh) != 0) {
    flags &= ~static_cast<uint32_t>(kZPTuneInRefresh);
    CLogLine(logger, kLogVerbose, kFunction)
        .Text()
        .AppendFormat(0, "Auto-receiver: Refreshing stream selections from upkeep trigger, flags=%u.", flags);
    const bool changed = ProcessChannelModifications(mChannel, static_cast<int32_t>(flags));
    CLogLine(logger, kLogVerbose, kFunction) << "Auto-receiver: Refreshed stream selections resulted in "
                                             << (changed ? "some" : "no") << " stream changes.";
  }
}

void ZPAutoReceiverGroup::NotificationReceived(ZPEndpoint* endpoint,
                                               const CCountedPtr<ZPNotificationTag>& notification) {
  // A connection attempt with an empty message leaves the previous text standing, so the summary
  // keeps the last useful one.
  if (notification != nullptr && notification->mCode == sncConnectionAttemptStarted &&
      !notification->mMessage.IsEmpty()) {
    // GetReceiverSummary reads the text under the same lock. It is released at the end of this
    // block, before the callbacks run.
    std::lock_guard<std::mutex> lock(mConnectionTextLock);
    mConnectionText = notification->mMessage;
  }
  if (mCallbacks != nullptr) mCallbacks->DeliverNotification(endpoint, notification);
}

void ZPAutoReceiverGroup::EndpointDetached(ZPEndpoint* endpoint) {
  CLogLine(GroupEndpointLogger(mEndpoint), kLogInfo, TARNIX_FUNCTION_NAME) << "Auto-receiver: group aborting.";
  // The receivers go first, so the end of a delivery section still reaches the callbacks before
  // they are detached.
  DoAbortAllReceivers();
  if (mCallbacks != nullptr) mCallbacks->Detach(endpoint);
}

CCountedPtr<ZPAutoReceiverVideo> ZPAutoReceiverGroup::GetVideoReceiver(int32_t n) {
  return GetReceiverOfClass<ZPAutoReceiverVideo>(n);
}

// Finds the receiver by the identity of its forwarder object and returns its playback, which may
// be null.
ZPLivePlaybackPtr ZPAutoReceiverGroup::FindReceiverPlayback(const ZPReceiverForwarderPtr& forwarder) {
  // A receiver can be without a forwarder, as the log receiver is, and a null argument would match
  // it in the loop.
  if (forwarder == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
  for (const ZPAutoReceiverPtr& receiver : mReceivers) {
    if (receiver->GetForwarder().Get() == forwarder.Get()) return receiver->GetPlayback();
  }
  return nullptr;
}
