/*
 * Puts one header atom in front of a stream of raw video frames, and reads it back. On output,
 * PrepareFrameWrite builds and writes the header when the first frame arrives, and the point where
 * it ends becomes the data start offset of the frames; on input, PrepareRead does the reverse
 * before frames are located. AppendRecordItems and ReadRecordItems are two halves of one layout
 * and have to change together. Each socket records that its header is done only after the transfer
 * succeeded, and failures in the header work, thrown or returned, come out as result codes.
 */
#include "video/video_dump_file_sockets.h"

#include <cmath>
#include <limits>

#include "atoms/serializers/frame_atoms.h"
#include "atoms/transport/atom_stream_sockets.h"
#include "frames/abstract_frame_spec.h"
#include "sockets/core/socket_result.h"

CVideoDumpFileHeader::CVideoDumpFileHeader(int32_t dataRate, const CFrameRate& rate, const CImageTraits& traits)
    : version(1), streamTraits{kVideoDumpFileAtomCode, dataRate, dataRate}, frameRate(rate), imageTraits(traits) {}

// The order of the appends is the file layout: ReadRecordItems takes the items by position, so a
// field moved, added or resized here no longer matches what the reader takes.
void AppendRecordItems(CSerAtom& atom, const CVideoDumpFileHeader& header) {
  CSerAtom stream;
  stream.InitAtom(kStreamTraitsAtomCode);
  stream.AppendUInt32Item(header.streamTraits.format)
      .AppendInt32Item(header.streamTraits.bitRate)
      .AppendInt32Item(header.streamTraits.maxBitRate);
  // The rate's value is stored beside its two integers and read back as it stands; neither side
  // derives it from numerator and denominator, so a rate with only value set keeps it.
  CSerAtom rate;
  rate.InitAtom(kFrameRateAtomCode);
  rate.AppendInt32Item(header.frameRate.numerator)
      .AppendInt32Item(header.frameRate.denominator)
      .AppendDoubleItem(header.frameRate.value);
  atom.AppendInt32Item(header.version).AppendChild(stream.GetRef()).AppendChild(rate.GetRef());
  AppendImageTraitsAtom(atom, header.imageTraits);
}

void ReadRecordItems(CSerAtomCursor& cursor, CVideoDumpFileHeader& header) {
  // Parsing fills a local record, and header is assigned only after the last item was taken, so a
  // throw halfway leaves the caller's header as it was.
  CVideoDumpFileHeader read;
  read.version = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  {
    CSerAtomCursor stream(cursor.TakeItem(kStreamTraitsAtomCode));
    read.streamTraits.format = TakeScalarItem<uint32_t>(stream, kSerItemUInt32);
    read.streamTraits.bitRate = TakeScalarItem<int32_t>(stream, kSerItemInt32);
    read.streamTraits.maxBitRate = TakeScalarItem<int32_t>(stream, kSerItemInt32);
  }
  {
    CSerAtomCursor rate(cursor.TakeItem(kFrameRateAtomCode));
    read.frameRate.numerator = TakeScalarItem<int32_t>(rate, kSerItemInt32);
    read.frameRate.denominator = TakeScalarItem<int32_t>(rate, kSerItemInt32);
    read.frameRate.value = TakeScalarItem<double>(rate, kSerItemDouble);
  }
  CSerAtomCursor traits(cursor.TakeItem(kImageTraitsAtomCode));
  ReadImageTraitsAtom(traits, read.imageTraits);
  header = read;
}

bool IsDumpableImageTraits(const CImageTraits& traits) {
  const auto side = [](int32_t v) { return v >= 1 && v <= kVideoDumpFileMaxSide; };
  // The range checks come first, so the size arithmetic below runs only on bounded sides and on
  // overrides that are not negative.
  if (!side(traits.GetWidth()) || !side(traits.GetHeight())) return false;
  if (traits.GetFormatId() <= kFormatAny || traits.GetFormatId() >= kFormatInvalid) return false;
  if (traits.GetForcedAllocWidth() < 0 || traits.GetForcedAllocHeight() < 0) return false;
  for (int32_t i = 0; i < 4; ++i) {
    if (traits.mPlaneAllocWidth[i] < 0 || traits.mPlaneAllocHeight[i] < 0) return false;
  }
  // F in 64 bits, and a frame the frame library can make (its one block
  // fits 32 bits).
  const int64_t frameBytes = GetVideoFrameBytes(traits);
  // The block is widened before the comparison: a frame of 2^32 bytes or more can never equal a
  // 32-bit value, so a size too large for one block is refused.
  const uint32_t block = traits.GetAdjacentAllocationSize(0, 0, 0);
  return frameBytes > 0 && block != kBadPlaneLayout && int64_t(block) == frameBytes;
}

namespace {

// trunc(F x fps) x 8 bits per second, held at INT32_MAX; an unset or
// nonsensical rate counts as 60 frames per second.
int32_t DumpDataRate(int64_t frameBytes, double fps) {
  // The negated comparison also catches NaN, which a plain fps <= 0.0 would let through.
  if (!(fps > 0.0)) fps = 60.0;
  // Truncation happens in bytes, before the factor 8: 1001 bytes at 0.5 fps give 500 bytes and
  // 4000 bits, not 4004.
  const double bytesPerSecond = std::trunc(double(frameBytes) * fps);
  constexpr double kMaxBytes = double(std::numeric_limits<int32_t>::max()) / 8.0;
  // kMaxBytes is 268435455.875, so 268435455 bytes still pass and become 2147483640 bits. Testing
  // before the cast matters, as converting an infinite or oversized double to an integer is
  // undefined.
  if (!(bytesPerSecond <= kMaxBytes)) return std::numeric_limits<int32_t>::max();
  return int32_t(std::min<int64_t>(int64_t(bytesPerSecond) * 8, std::numeric_limits<int32_t>::max()));
}

uint32_t LocalFlags(const CDataSocketRequest& request) {
  return request.flags & ~CDataSocketRequest::kRaiseBits;
}

}  // namespace

CVideoDumpFileOutputSocket::CVideoDumpFileOutputSocket(const CDataPushSocketPtr& target, const CFrameRate& rate,
                                                       const CRelayLoggerPtr& logger)
    : CVideoFileOutputSocket(target, logger, 0, 0), mFrameRate(rate) {}

// The flush runs here, while this class's members and its PrepareFrameWrite override still exist;
// in a base destructor virtual calls no longer reach them.
CVideoDumpFileOutputSocket::~CVideoDumpFileOutputSocket() { Flush(true); }

UlqResult CVideoDumpFileOutputSocket::PrepareFrameWrite(CDataSocketRequest& request, const CAbstractFramePtr& frame) {
  const CImageTraits& traits = frame->GetSpec().GetTraits();
  // mCurrentTraits doubles as the header state, default traits meaning that none has been written.
  // A matching frame passes at once, and a differing one is refused as soon as a header exists.
  if (CAbstractFrameSpec::CompareImageTraits(traits, mCurrentTraits) == 0) return kResultSuccess;
  if (CAbstractFrameSpec::CompareImageTraits(mCurrentTraits, CImageTraits()) != 0) return kSocketStateError;
  try {
    const int64_t frameBytes = GetVideoFrameBytes(traits);
    if (frameBytes <= 0) return kSocketParameterError;
    const CVideoDumpFileHeader header(DumpDataRate(frameBytes, mFrameRate.value), mFrameRate, traits);
    CCountedPtr<CAtomToSerializedPushSocket> serializer(new CAtomToSerializedPushSocket(GetTarget(), 0, CAtomUUID{}));
    CCountedPtr<CCountedAtomForwardPushSocket> forward(new CCountedAtomForwardPushSocket(serializer));
    CDataSocketRequest local(CFramePointer(MakeCountedAtomTraits(), nullptr), 1, 0, nullptr, request.deadline,
                             request.agent, LocalFlags(request));
    WriteRecordAtom(*forward, local, header);
    if (local.result < 0) return local.result;
    // The serializer reports where the header ended, so no header size is assumed here. The traits
    // are recorded after that; until then they stay default and the next frame tries the header
    // again.
    SetDataStartOffset(serializer->GetTargetPosition());
    mCurrentTraits = traits;
    return kResultSuccess;
  } catch (int code) {
    return code;
  } catch (...) {
    return kResultFail;
  }
}

CVideoDumpFileInputSocket::CVideoDumpFileInputSocket(const CDataPullSocketPtr& source,
                                                     const CAbstractFrameDevicePtr& device)
    : CVideoFileInputSocket(source, CImageTraits(), device, 0, 0) {}

CVideoDumpFileInputSocket::~CVideoDumpFileInputSocket() = default;

UlqResult CVideoDumpFileInputSocket::PrepareRead(CDataSocketRequest& request) {
  // Accepted versions start at 1, so 0 can stand for a header not read yet.
  if (mVersion != 0) return kResultSuccess;
  try {
    // The sockets are made anew for each attempt, so no parsing position carries over from a
    // failed one.
    CCountedPtr<CSerializedToAtomPullSocket> deserializer(
        new CSerializedToAtomPullSocket(GetSource(), 0, kVideoDumpFileMaxHeaderAtom));
    CCountedPtr<CCountedAtomForwardPullSocket> forward(new CCountedAtomForwardPullSocket(deserializer));
    CDataSocketRequest local(CFramePointer(MakeCountedAtomTraits(), nullptr), 1, 0, nullptr, request.deadline,
                             request.agent, LocalFlags(request));
    CVideoDumpFileHeader header;
    ReadRecordAtom(header, local, *forward);
    // ReadRecordItems checks only the layout, so the values are judged here, before any member
    // changes.
    if (header.version < 1 || header.version > 255) return kResultUnexpected;
    if (!IsDumpableImageTraits(header.imageTraits)) return kSerLayoutError;
    mStreamTraits = header.streamTraits;
    mFrameRate = header.frameRate;
    SetTraits(header.imageTraits);
    SetDataStartOffset(deserializer->GetSourcePosition());
    // Set last, because a nonzero version makes later reads skip the header.
    mVersion = header.version;
    return kResultSuccess;
  } catch (int code) {
    return code;
  } catch (...) {
    return kResultFail;
  }
}
