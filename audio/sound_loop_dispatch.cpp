#include "audio/sound_loop_dispatch.h"

#include <algorithm>
#include <array>

namespace {

constinit CKernelUnitPreference gSoundLoopUnit{"USOUNDLOOPS", kBuildAvx2};
[[maybe_unused]] const bool gSoundLoopUnitRegistered = (RegisterKernelUnit(&gSoundLoopUnit), true);

// One build's 314 records in record order, gathered from its four sections
// by this (portable) code: nothing of the build itself runs.
struct CSoundLoopBuildRecords {
  SoundLoopKernel records[kSoundLoopRecordCount] = {};
};

template <class... Sections>
CSoundLoopBuildRecords GatherRecords(const Sections&... sections) {
  static_assert((std::tuple_size_v<Sections> + ...) == size_t(kSoundLoopRecordCount));
  CSoundLoopBuildRecords list;
  SoundLoopKernel* at = list.records;
  ((at = std::copy(sections.begin(), sections.end(), at)), ...);
  return list;
}

const CSoundLoopBuildRecords& Build2Records() {
  namespace b = USOUNDLOOPS::build2;
  static const CSoundLoopBuildRecords list =
      GatherRecords(b::kGainRecords, b::kChannelRecords, b::kMeterRecords, b::kRateRecords);
  return list;
}

const CSoundLoopBuildRecords& Build3Records() {
  namespace b = USOUNDLOOPS::build3;
  static const CSoundLoopBuildRecords list =
      GatherRecords(b::kGainRecords, b::kChannelRecords, b::kMeterRecords, b::kRateRecords);
  return list;
}

struct CSoundLoopTable {
  TKernelBuildRecord<SoundLoopKernel> records[kSoundLoopRecordCount];
  CSoundLoopTable() {
    const SoundLoopKernel* avx = Build2Records().records;
    const SoundLoopKernel* sse = Build3Records().records;
    for (int32_t r = 0; r < kSoundLoopRecordCount; ++r) {
      records[r].builds[kBuildAvx2] = avx[r];
      records[r].builds[kBuildSse] = sse[r];
    }
  }
};

CSoundLoopTable& SoundLoopTable() {
  static CSoundLoopTable table;
  return table;
}

bool RunRecordIn(int32_t record, int32_t first, int32_t last, void* pars) {
  if (pars == nullptr || record < first || record > last) return false;
  const SoundLoopKernel kernel = FindSoundLoopKernel(record, -1);
  if (kernel == nullptr) return false;
  kernel(pars);
  return true;
}

int32_t ChainFrameBytes(const SoundGainLoopPars& pars) {
  return (pars.format == kSoundLoopFloat32 ? 4 : 2) * pars.channels;
}

bool MisalignedFor(const SoundGainLoopPars& pars, uintptr_t mask) {
  return ((reinterpret_cast<uintptr_t>(pars.destination) & mask) != 0) ||
         (pars.source != nullptr && (reinterpret_cast<uintptr_t>(pars.source) & mask) != 0);
}

// The frames a chain run over the head before the next 2^shift boundary
// did; 0 when the block is too short or the pointers cannot reach a
// boundary together on a frame edge.
int32_t RunAlignmentHead(SoundGainLoopPars* pars, int32_t shift) {
  const int64_t boundary = int64_t{1} << shift;
  const int64_t frameBytes = ChainFrameBytes(*pars);
  if (frameBytes * pars->frames < 3 * boundary) return 0;
  const int64_t head = (boundary - int64_t(reinterpret_cast<uintptr_t>(pars->destination) & (boundary - 1))) &
                       (boundary - 1);
  if (pars->source != nullptr) {
    const int64_t sourceHead =
        (boundary - int64_t(reinterpret_cast<uintptr_t>(pars->source) & (boundary - 1))) & (boundary - 1);
    if (sourceHead != head) return 0;
  }
  if (head % frameBytes != 0 || head / frameBytes > pars->frames) return 0;
  const int32_t savedFrames = pars->frames;
  const int32_t savedResult = pars->result;
  pars->frames = static_cast<int32_t>(head / frameBytes);
  pars->result = 0;
  RunSoundLoopChain(pars);  // too short to split again
  const int32_t done = pars->result;
  pars->frames = savedFrames;
  pars->result = savedResult;
  return done;
}

}  // namespace

CKernelUnitPreference& SoundLoopPreference() { return gSoundLoopUnit; }

const SoundLoopKernel* USOUNDLOOPS::RecordTable(int32_t build) {
  if (build == kBuildAvx2) return Build2Records().records;
  if (build == kBuildSse) return Build3Records().records;
  return nullptr;
}

TKernelBuildRecord<SoundLoopKernel>& SoundLoopRecord(int32_t record) {
  if (record < 0 || record >= kSoundLoopRecordCount) {
    static TKernelBuildRecord<SoundLoopKernel> none;
    none = {};
    return none;
  }
  return SoundLoopTable().records[record];
}

SoundLoopKernel FindSoundLoopKernel(int32_t record, int32_t build) {
  if (record < 0 || record >= kSoundLoopRecordCount) return nullptr;
  return SelectKernelBuild(SoundLoopTable().records[record], build, gSoundLoopUnit);
}

bool RunSoundLoopKernel(int32_t record, SoundGainLoopPars* pars) { return RunRecordIn(record, 0, 287, pars); }
bool RunSoundLoopKernel(int32_t record, SoundDeinterleavePars* pars) {
  return RunRecordIn(record, kSoundLoopDeinterleave, kSoundLoopDeinterleave, pars);
}
bool RunSoundLoopKernel(int32_t record, SoundInterleavePars* pars) {
  return RunRecordIn(record, kSoundLoopInterleave, kSoundLoopInterleave, pars);
}
bool RunSoundLoopKernel(int32_t record, SoundMixdownPars* pars) {
  return RunRecordIn(record, kSoundLoopMixdown, kSoundLoopMixdown, pars);
}
bool RunSoundLoopKernel(int32_t record, SoundReplicatePars* pars) {
  return RunRecordIn(record, kSoundLoopReplicate, kSoundLoopReplicate, pars);
}
bool RunSoundLoopKernel(int32_t record, AmplitudeMeterPars* pars) {
  return RunRecordIn(record, kSoundLoopFirstMeter, kSoundLoopFirstMeter + 5, pars);
}
bool RunSoundLoopKernel(int32_t record, SoundDotProductPars* pars) {
  if (record >= kSoundLoopFirstDoubleDotProduct) return RunRecordIn(record, 306, 309, pars);
  return RunRecordIn(record, kSoundLoopFirstDotProduct, 301, pars);
}
bool RunSoundLoopKernel(int32_t record, SoundPolyphasePars* pars) {
  if (record >= kSoundLoopFirstDoublePolyphase) return RunRecordIn(record, 310, 313, pars);
  return RunRecordIn(record, kSoundLoopFirstPolyphase, 305, pars);
}

int32_t SoundGainLoopRecordNumber(int32_t gainClass, const SoundGainLoopPars& pars) {
  const int32_t formatIndex = pars.format == 3 ? 2 : pars.format == 2 ? 1 : 0;
  return 24 * gainClass + 12 * ((pars.options >> 1) & 1) + 6 * (pars.source != nullptr ? 1 : 0) +
         2 * formatIndex + (pars.options & 1);
}

void RunSoundLoopChain(SoundGainLoopPars* pars) {
  if (pars == nullptr) return;
  const int32_t channels = pars->channels;
  // Outside these the record table has no class for the block, and the
  // pointers could not be moved on by the bytes the records used.
  if (channels < 1 || channels > 8 || pars->format < 1 || pars->format > 3) {
    pars->result = 0;
    return;
  }
  const void* const entrySource = pars->source;
  void* const entryDestination = pars->destination;
  const int32_t entryFrames = pars->frames;
  const int32_t frameBytes = ChainFrameBytes(*pars);
  int32_t left = entryFrames > 0 ? entryFrames : 0;
  int32_t total = 0;
  auto advance = [&](int32_t frames) {
    total += frames;
    left -= frames;
    pars->destination = static_cast<char*>(pars->destination) + int64_t{frames} * frameBytes;
    if (pars->source != nullptr) pars->source = static_cast<const char*>(pars->source) + int64_t{frames} * frameBytes;
  };

  int32_t gainClass = 4;
  if (left > 0 && (channels & (channels - 1)) == 0) {
    bool started = false;
    if (HasFeature(kFeatureAVX2)) {
      if (!MisalignedFor(*pars, 31)) {
        gainClass = 0, started = true;
      } else if (const int32_t head = RunAlignmentHead(pars, 5); head > 0) {
        advance(head);
        gainClass = 0, started = true;
      }
    }
    if (!started && (GetFeatureWord() & 0x1006u) != 0) {
      gainClass = 2;
      if (MisalignedFor(*pars, 15)) {
        const int32_t head = RunAlignmentHead(pars, 4);
        if (head > 0) {
          advance(head);
        } else {
          gainClass = 4;
        }
      }
    }
  }

  while (left > 0 && gainClass <= 11) {
    int32_t run = gainClass;
    int32_t next = gainClass + 1;
    if (gainClass == 4) run = channels + 3, next = 12;
    const SoundLoopKernel kernel = FindSoundLoopKernel(SoundGainLoopRecordNumber(run, *pars), -1);
    pars->frames = left;
    pars->result = 0;
    pars->reserved = 0;
    if (kernel != nullptr) kernel(pars);
    int32_t frames = pars->result >= 1 ? pars->result / channels : 0;
    if (frames > left) frames = left;  // no record does more than it is given
    advance(frames);
    gainClass = next;
  }

  pars->source = entrySource;
  pars->destination = entryDestination;
  pars->frames = entryFrames;
  pars->result = total;
}
