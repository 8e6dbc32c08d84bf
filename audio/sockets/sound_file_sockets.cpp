/*
 * Places sound frames behind a fixed-size header in a file socket, and reads or builds that header
 * for WAV and AIFF-C. The base sockets turn a request in frames into a sub-request in file units,
 * pass it to mFile and convert the count that comes back into frames. The WAV reader takes its
 * traits and length from the header before any frame is read. The writers refuse a write too large
 * for the header, let the base write, then raise mFramesWritten. Their DoFlush builds the header
 * anew from that count and writes it at position 0 before the file is flushed, so the file must
 * accept a write there after the data.
 */
#include "audio/sockets/sound_file_sockets.h"

#include <cmath>
#include <cstring>

#include "audio/sound_sample_type.h"
#include "base/objects/result.h"
#include "sockets/sources/stream_arithmetic.h"

namespace {

constexpr uint32_t kFileRequestRaise = 0x0F;
constexpr uint32_t kFileHeaderWriteFlags = 0x800F;
// The largest value a 32-bit size field can hold.
constexpr uint64_t kMaxChunkSize = 0xFFFFFFFFu;

uint32_t LoadLe32(const uint8_t* p) {
  // Each byte is widened before it is shifted, since shifting a promoted int by 24 could run into
  // the sign bit. Going byte by byte also makes alignment and host byte order irrelevant.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t LoadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void StoreBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
// The array reference accepts only four-character literals, and their terminator is not copied.
void StoreTag(uint8_t* p, const char (&tag)[5]) { std::memcpy(p, tag, 4); }
bool HasTag(const uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// The file position of a frame, or -1 when it does not fit int64.
int64_t FilePosition(int64_t dataOffset, int64_t unitsPerFrame, int64_t frame) {
  int64_t units = 0, position = 0;
  // Both steps are checked for overflow. With a 44-byte header and 6 units per frame, frame 20
  // lies at 44 + 120 = 164.
  if (frame < 0 || !CheckedMultiply(unitsPerFrame, frame, units) ||
      !CheckedAdd(dataOffset, units, position)) {
    return -1;
  }
  return position;
}

int64_t FileUnitsPerFrame(int32_t frameSize, int32_t fileUnit) {
  // A 6-byte frame is 3 units of 2 bytes, but does not divide into units of 4 and gives 0. Callers
  // must test for 0 before they divide by the result.
  if (frameSize <= 0 || fileUnit <= 0 || frameSize % fileUnit != 0) return 0;
  return frameSize / fileUnit;
}

// Only the type's label changes, 14 to 2 for instance; no sample bytes are swapped. As this runs
// while the constructor's arguments are evaluated, an unsupported type throws before the base
// socket exists.
CSoundTraits WaveWriterTraits(const CSoundTraits& traits) {
  CSoundSampleType type = traits.GetSampleType();
  switch (type) {
    case 14:
    case 15:
    case 17:
      type -= 12;
      break;
    case 2:
    case 3:
    case 5:
      break;
    default:
      ThrowIfFailed(kSocketParameterError);
  }
  return CSoundTraits(type, traits.GetChannelCount(), traits.GetSampleRate());
}

// The highest frame a write can reach: its start (the socket's position when
// sequential) plus its count; -1 for a position no write can have.
int64_t WriteEnd(const CDataSocketRequest& request, int64_t position) {
  const int64_t start = request.position == kSeqPosition ? position : request.position;
  int64_t end = 0;
  // A negative count is taken as 0. A request for 30 frames at position 20 ends at 50.
  if (start < 0 || !CheckedAdd(start, request.requested > 0 ? request.requested : 0, end)) {
    return -1;
  }
  return end;
}

// Bytes of frames, or -1 beyond int64.
int64_t DataBytes(int64_t frames, int32_t frameSize) {
  int64_t bytes = 0;
  // A negative frame count stays -1, so a failed WriteEnd can be passed straight in.
  if (frames < 0 || !CheckedMultiply(frames, frameSize, bytes)) return -1;
  return bytes;
}

}  // namespace

// ---- Headers

bool ParseWaveHeader(const uint8_t* bytes, int64_t size, CWaveHeaderInfo& out) {
  // The size may be the result of a read: a short count or a negative error value is refused here.
  if (bytes == nullptr || size < kWaveHeaderSize) return false;
  if (!HasTag(bytes, "RIFF") || !HasTag(bytes + 8, "WAVE") || !HasTag(bytes + 12, "fmt ") ||
      !HasTag(bytes + 36, "data")) {
    return false;
  }
  if (LoadLe32(bytes + 16) != 16 || LoadLe16(bytes + 20) != 1) return false;
  const uint64_t channels = LoadLe16(bytes + 22);
  const uint64_t rate = LoadLe32(bytes + 24);
  const uint64_t byteRate = LoadLe32(bytes + 28);
  const uint64_t blockAlign = LoadLe16(bytes + 32);
  const uint64_t bits = LoadLe16(bytes + 34);
  const uint64_t riffSize = LoadLe32(bytes + 4);
  const uint64_t dataSize = LoadLe32(bytes + 40);
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // Refusing 0 also refuses a file without channels and protects the division that yields the
  // length. For 24 bits and 2 channels the block must be 6.
  if (blockAlign == 0 || blockAlign != bits * channels / 8) return false;
  // The RIFF size leaves out its own first 8 bytes, so it covers 36 bytes of header plus the data.
  // A larger value passes, which admits further chunks after the data.
  if (riffSize < dataSize + 36) return false;
  if (byteRate != bits * rate * channels / 8) return false;
  // The rate must fit the signed rate field.
  if (rate > 0x7FFFFFFFu) return false;
  // All checks are done by now, so out is untouched when the answer is false.
  out.sampleType = bits == 8 ? 8 : bits == 16 ? 2 : bits == 24 ? 3 : 5;
  out.channelCount = static_cast<int32_t>(channels);
  out.sampleRate = static_cast<int32_t>(rate);
  // An incomplete last frame is dropped: 100 bytes in blocks of 6 make 16 frames.
  out.length = static_cast<int64_t>(dataSize / blockAlign);
  return true;
}

bool BuildWaveHeader(const CSoundTraits& traits, int64_t frames,
                     uint8_t (&out)[kWaveHeaderSize]) {
  const int32_t bytesPerSample = GetBytesPerSample(traits.GetSampleType());
  const int64_t channels = traits.GetChannelCount();
  const int64_t rate = traits.GetSampleRate();
  const int64_t bits = 8 * int64_t(bytesPerSample);
  const int64_t frameSize = bytesPerSample * channels;
  const int64_t data = frameSize > 0 ? DataBytes(frames, int32_t(frameSize)) : 0;
  const int64_t byteRate = bits * rate * channels / 8;
  // The data can be at most 0xFFFFFFFF - 36 = 4294967259 bytes. Block align and channel count must
  // fit 16 bits. The sign of data is tested first because the cast to unsigned would hide it.
  if (data < 0 || uint64_t(data) + 36 > kMaxChunkSize || channels < 0 || channels > 0xFFFF ||
      frameSize > 0xFFFF || rate < 0 || byteRate > int64_t(kMaxChunkSize)) {
    return false;
  }
  std::memset(out, 0, sizeof(out));
  StoreTag(out, "RIFF");
  StoreLe32(out + 4, uint32_t(data + 36));
  StoreTag(out + 8, "WAVE");
  StoreTag(out + 12, "fmt ");
  StoreLe32(out + 16, 16);
  StoreLe16(out + 20, 1);
  StoreLe16(out + 22, uint16_t(channels));
  StoreLe32(out + 24, uint32_t(rate));
  StoreLe32(out + 28, uint32_t(byteRate));
  StoreLe16(out + 32, uint16_t(bits * channels / 8));
  StoreLe16(out + 34, uint16_t(bits));
  StoreTag(out + 36, "data");
  StoreLe32(out + 40, uint32_t(data));
  return true;
}

void EncodeExtended80(double rate, uint8_t (&out)[10]) {
  std::memset(out, 0, sizeof(out));
  // Zero needs its own exit: frexp gives it exponent 0, which would be stored below as 16382
  // instead of an all-zero field.
  if (rate == 0.0) return;
  const bool negative = std::signbit(rate);
  uint32_t exponentField = 0, high = 0, low = 0;
  int e = 0;
  double m = std::isfinite(rate) ? std::frexp(std::fabs(rate), &e) : 0.0;
  if (!std::isfinite(rate) || e > 16384) {
    exponentField = negative ? 0xFFFF : 0x7FFF;
  } else {
    // frexp puts m in [0.5, 1), while the format counts its mantissa from 1 with a bias of 16383,
    // so the exponent field is e - 1 + 16383. For 44100, e is 16 and the field is 16398, or
    // 0x400E.
    int field = e + 16382;
    if (field < 0) {
      m = std::ldexp(m, field);
      field = 0;
    }
    exponentField = uint32_t(field) | (negative ? 0x8000u : 0u);
    // The mantissa is split into two 32-bit halves. Its leading 1 is stored explicitly, as m >=
    // 0.5 sets the top bit: 44100 gives a high half of 0xAC440000. The low half is 0 for any int32
    // rate, which has at most 31 significant bits.
    const double scaledHigh = std::floor(std::ldexp(m, 32));
    high = uint32_t(scaledHigh);
    low = uint32_t(std::floor(std::ldexp(std::ldexp(m, 32) - scaledHigh, 32)));
  }
  StoreBe16(out, uint16_t(exponentField));
  StoreBe32(out + 2, high);
  StoreBe32(out + 6, low);
}

namespace {

// The tag keeps room for a terminator so that StoreTag accepts it. littleEndian is the value
// stored in the "enda" part of the header.
struct AiffType {
  char compression[5];
  uint16_t littleEndian;
};

// The 16-bit types have a tag for each byte order. The wider ones share a tag and differ only in
// the flag, so the flag has to be right for them. For single-byte types the order means nothing,
// and both forms get the same entry.
bool FindAiffType(CSoundSampleType type, AiffType& out) {
  switch (type) {
    case 1: case 13: out = {"NONE", 0}; return true;
    case 2: out = {"sowt", 1}; return true;
    case 14: out = {"twos", 0}; return true;
    case 3: out = {"in24", 1}; return true;
    case 15: out = {"in24", 0}; return true;
    case 5: out = {"in32", 1}; return true;
    case 17: out = {"in32", 0}; return true;
    case 6: out = {"fl32", 1}; return true;
    case 18: out = {"fl32", 0}; return true;
    case 7: out = {"fl64", 1}; return true;
    case 19: out = {"fl64", 0}; return true;
    case 8: case 20: out = {"raw ", 0}; return true;
    default: return false;
  }
}

}  // namespace

UlqResult BuildAiffHeader(const CSoundTraits& traits, int64_t frames,
                          uint8_t (&out)[kAiffHeaderSize]) {
  AiffType type;
  if (!FindAiffType(traits.GetSampleType(), type)) return kSoundFileFormatError;
  const int64_t channels = traits.GetChannelCount();
  const int64_t frameSize = int64_t(GetBytesPerSample(traits.GetSampleType())) * channels;
  const int64_t data = frameSize > 0 ? DataBytes(frames, int32_t(frameSize)) : 0;
  // The FORM size counts all but the first 8 of the 98 header bytes, hence 90. The frame count has
  // its own test because with a frame size of 0 the data is 0 whatever the count; cast to
  // unsigned, a negative count fails it too.
  if (data < 0 || uint64_t(data) + 90 > kMaxChunkSize || uint64_t(frames) > kMaxChunkSize ||
      channels < 0 || channels > 0xFFFF) {
    return kSocketParameterError;
  }
  std::memset(out, 0, sizeof(out));
  StoreTag(out, "FORM");
  StoreBe32(out + 4, uint32_t(data + 90));
  StoreTag(out + 8, "AIFC");
  StoreTag(out + 12, "COMM");
  // 24 bytes: channels 2, frames 4, bits 2, rate 10, compression type 4, and 2 for an empty name
  // with its pad byte.
  StoreBe32(out + 16, 24);
  StoreBe16(out + 20, uint16_t(channels));
  StoreBe32(out + 22, uint32_t(frames));
  StoreBe16(out + 26, uint16_t(8 * GetBytesPerSample(traits.GetSampleType())));
  uint8_t rate[10];
  EncodeExtended80(double(traits.GetSampleRate()), rate);
  std::memcpy(out + 28, rate, sizeof(rate));
  StoreTag(out + 38, type.compression);
  StoreBe16(out + 42, 0);
  StoreTag(out + 44, "wave");
  // 30 is the sum of the three inner parts, 12 + 10 + 8. Unlike the chunks around them, those
  // sizes include their own 8 bytes of size and tag.
  StoreBe32(out + 48, 30);
  StoreBe32(out + 52, 12);
  StoreTag(out + 56, "frma");
  StoreTag(out + 60, type.compression);
  StoreBe32(out + 64, 10);
  StoreTag(out + 68, "enda");
  StoreBe16(out + 72, type.littleEndian);
  StoreBe32(out + 74, 8);
  StoreBe32(out + 78, 0);
  StoreTag(out + 82, "SSND");
  // The chunk also counts the two zero words that follow, offset and block size. For 40 frames of
  // 3 16-bit channels, the data is 240, this field 248 and the FORM size 330.
  StoreBe32(out + 86, uint32_t(data + 8));
  StoreBe32(out + 90, 0);
  StoreBe32(out + 94, 0);
  return kResultSuccess;
}

// ---- CSoundFileInputSocket

CSoundFileInputSocket::CSoundFileInputSocket(const CDataPullSocketPtr& file,
                                             const CSoundTraits& traits, int64_t dataOffset,
                                             int64_t length)
    : CSoundPullSocket(traits), mFile(file), mLength(length), mDataOffset(dataOffset) {}

int64_t CSoundFileInputSocket::UnitsPerFrame() const {
  return mFile != nullptr ? FileUnitsPerFrame(unitSize, mFile->unitSize) : 0;
}

int64_t CSoundFileInputSocket::DoRead(CDataSocketRequest& request) {
  if (mFile == nullptr) {
    request.SetResult(kSocketStateError, -1);
    return request.Finish();
  }
  const int64_t upf = UnitsPerFrame();
  if (upf == 0) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  // A given position replaces the running one, so later sequential reads go on from there.
  if (request.position != kSeqPosition) mPosition = request.position;
  const int64_t filePosition = FilePosition(mDataOffset, upf, mPosition);
  int64_t units = 0;
  if (filePosition < 0 || !CheckedMultiply(upf, request.requested, units)) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  CFramePointer frames = request.frames;
  // The same memory is described in the file's traits, so the file fills the caller's buffer
  // directly. A null buffer keeps the request's own frame pointer.
  if (frames.data != nullptr) frames = CFramePointer(mFile->GetTraits(), request.frames.data);
  CDataSocketRequest sub(request, frames, units, filePosition,
                         CDataSocketRequest::ParentSidebandTarget());
  const int64_t got = mFile->Read(sub);
  // Only whole frames count: 100 units at 6 per frame are 16. An error moves the position by
  // nothing.
  const int64_t framesRead = got > 0 ? got / upf : 0;
  mPosition += framesRead;
  // The file reports its tags at file positions.
  CSidebandList& sideband = request.GetSideband();
  for (int32_t i = 0; i < sideband.GetCount(); ++i) {
    CSidebandEntry entry = sideband.GetAt(i);
    // The inverse of FilePosition: a tag at unit 164 behind a 44-unit header, with 6 units per
    // frame, belongs to frame 20.
    entry.position = (entry.position - mDataOffset) / upf;
    sideband.SetAt(i, entry);
  }
  request.MergeSubRequest(sub, framesRead);
  return request.Finish();
}

int64_t CSoundFileInputSocket::DoGetLength() {
  if (mLength != 0 || mLengthFromHeader) return mLength;
  const int64_t upf = UnitsPerFrame();
  // Without a file the units per frame are 0 as well, so this test also guards the use of mFile
  // below.
  if (upf == 0) return kSeqPosition;
  const int64_t units = mFile->GetLength();
  if (units < 0) return kSeqPosition;
  // A file of 100 units with a 44-unit header holds 56 / 6 = 9 whole frames. One that ends within
  // the header holds none.
  return units > mDataOffset ? (units - mDataOffset) / upf : 0;
}

// ---- CSoundFileOutputSocket

CSoundFileOutputSocket::CSoundFileOutputSocket(const CDataPushSocketPtr& file,
                                               const CSoundTraits& traits, int64_t dataOffset)
    : CSoundPushSocket(traits), mFile(file), mDataOffset(dataOffset) {}

CSoundFileOutputSocket::~CSoundFileOutputSocket() {
  try {
    // When this runs the derived part is already gone, so only the file can be flushed here. A
    // writer with a header must write it in its own destructor.
    CSoundFileOutputSocket::DoFlush(true);
  } catch (...) {
    // A destructor has no one to tell.
  }
}

int64_t CSoundFileOutputSocket::UnitsPerFrame() const {
  return mFile != nullptr ? FileUnitsPerFrame(unitSize, mFile->unitSize) : 0;
}

int64_t CSoundFileOutputSocket::DoWrite(CDataSocketRequest& request) {
  if (mFile == nullptr) {
    request.SetResult(kSocketStateError, -1);
    return request.Finish();
  }
  const int64_t upf = UnitsPerFrame();
  if (upf == 0) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  // The running position is left alone until the request has passed its checks, so a refused write
  // does not disturb later sequential ones.
  const int64_t framePosition = request.position == kSeqPosition ? mPosition : request.position;
  const int64_t filePosition = FilePosition(mDataOffset, upf, framePosition);
  int64_t units = 0;
  if (filePosition < 0 || !CheckedMultiply(upf, request.requested, units)) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  // The tags are converted in a list of their own, which leaves the caller's positions in frames.
  // A tag whose position does not map into the file is left out.
  CSidebandList sideband;
  for (const CSidebandListItem& item : request.GetSideband()) {
    CSidebandEntry entry = item.GetEntry();
    entry.position = FilePosition(mDataOffset, upf, entry.position);
    if (entry.position >= 0) sideband.Insert(entry);
  }
  mPosition = framePosition;
  CDataSocketRequest sub(request, CFramePointer(mFile->GetTraits(), request.frames.data), units,
                         filePosition, &sideband);
  sub.flags |= CDataSocketRequest::kSubRequest;
  const int64_t put = mFile->Write(sub);
  // The position advances by whole frames actually stored, not by those requested, so a sequential
  // write after a short one continues from there.
  const int64_t framesWritten = put > 0 ? put / upf : 0;
  mPosition += framesWritten;
  request.MergeSubRequest(sub, framesWritten);
  return request.Finish();
}

int32_t CSoundFileOutputSocket::DoFlush(bool complete) {
  if (mFile == nullptr) return kSocketStateError;
  mFile->Flush(complete);
  return kResultSuccess;
}

void CSoundFileOutputSocket::WriteHeader(const uint8_t* bytes, int32_t size) {
  if (mFile == nullptr) ThrowIfFailed(kSocketStateError);
  // Every header is written in bytes; a wider file unit would read past it.
  if (mFile->unitSize != 1) ThrowIfFailed(kSocketParameterError);
  // The header goes to an explicit position 0 and mPosition is not touched, so sequential sound
  // writes carry on where they were after a header update.
  CDataSocketRequest request(CFramePointer(mFile->GetTraits(), const_cast<uint8_t*>(bytes)), size,
                             0, nullptr, CSocketDeadline::Forever(), nullptr,
                             kFileHeaderWriteFlags);
  mFile->Write(request);
}

// ---- CWAVSoundInputSocket

CWAVSoundInputSocket::CWAVSoundInputSocket(const CDataPullSocketPtr& file)
    : CSoundFileInputSocket(file, CSoundTraits(2, 2, 44100), kWaveHeaderSize, 0) {
  // The base was given provisional traits, which the header's values replace below. They must be
  // in place before the first DoRead, as the units per frame follow from them.
  if (mFile == nullptr) ThrowIfFailed(kSocketStateError);
  if (mFile->unitSize != 1) ThrowIfFailed(kSocketParameterError);
  uint8_t header[kWaveHeaderSize] = {};
  // Reading at an explicit position 0 on the file leaves this socket's mPosition at frame 0.
  const int64_t got = mFile->Read(CFramePointer(mFile->GetTraits(), header), kWaveHeaderSize, 0,
                                  nullptr, CSocketDeadline::Forever(), nullptr);
  CWaveHeaderInfo info;
  if (!ParseWaveHeader(header, got, info)) ThrowIfFailed(kSoundFileFormatError);
  SetSampleRate(info.sampleRate);
  SetChannelCount(info.channelCount);
  SetSampleType(info.sampleType);
  mLength = info.length;
  mLengthFromHeader = true;
}

// ---- CWAVSoundOutputSocket

CWAVSoundOutputSocket::CWAVSoundOutputSocket(const CDataPushSocketPtr& file,
                                             const CSoundTraits& traits,
                                             bool headerAfterEveryWrite)
    : CSoundFileOutputSocket(file, WaveWriterTraits(traits), kWaveHeaderSize),
      mHeaderAfterEveryWrite(headerAfterEveryWrite) {
  // A null file passes here: writes then fail with kSocketStateError, and a flush throws from
  // WriteHeader.
  if (mFile != nullptr && mFile->unitSize != 1) ThrowIfFailed(kSocketParameterError);
  // Traits whose byte rate or block align overflow their fields cannot be
  // described at all.
  uint8_t header[kWaveHeaderSize];
  if (!BuildWaveHeader(GetSoundTraits(), 0, header)) ThrowIfFailed(kSocketParameterError);
}

CWAVSoundOutputSocket::~CWAVSoundOutputSocket() {
  try {
    // This must happen here, while mFramesWritten still exists. Even if no frame was written, the
    // file gets a header, for 0 frames.
    CWAVSoundOutputSocket::DoFlush(true);
  } catch (...) {
    // The file output part still flushes the file.
  }
}

int64_t CWAVSoundOutputSocket::DoWrite(CDataSocketRequest& request) {
  const int64_t end = WriteEnd(request, mPosition);
  const int64_t bytes = DataBytes(end, unitSize);
  // Checking the requested end in advance keeps mFramesWritten within what DoFlush can put in a
  // header. With 6-byte frames the last permitted end is frame 715827876.
  if (end < 0 || bytes < 0 || uint64_t(bytes) + 36 > kMaxChunkSize) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  const int64_t count = CSoundFileOutputSocket::DoWrite(request);
  // Only the highest end counts: after 50 frames, rewriting the first 10 leaves the count at 50.
  if (mPosition > mFramesWritten) mFramesWritten = mPosition;
  if (mHeaderAfterEveryWrite) Flush(false);
  return count;
}

int32_t CWAVSoundOutputSocket::DoFlush(bool complete) {
  uint8_t header[kWaveHeaderSize];
  if (!BuildWaveHeader(GetSoundTraits(), mFramesWritten, header)) {
    ThrowIfFailed(kSocketParameterError);
  }
  // The header goes first so that the file's flush covers it too.
  WriteHeader(header, kWaveHeaderSize);
  return CSoundFileOutputSocket::DoFlush(complete);
}

// ---- CAIFFSoundOutputSocket

CAIFFSoundOutputSocket::CAIFFSoundOutputSocket(const CDataPushSocketPtr& file,
                                               const CSoundTraits& traits,
                                               bool headerAfterEveryWrite)
    : CSoundFileOutputSocket(file, traits,
                             file != nullptr && file->unitSize > 0
                                 ? kAiffHeaderSize / file->unitSize
                                 : kAiffHeaderSize),
      mHeaderAfterEveryWrite(headerAfterEveryWrite) {
  // The header is built before anything is written, so a type without an entry throws with the
  // file's contents unchanged. When the constructor throws, this class's destructor does not run,
  // but the base's does and still flushes the file.
  uint8_t header[kAiffHeaderSize];
  ThrowIfFailed(BuildAiffHeader(GetSoundTraits(), 0, header));
  WriteHeader(header, kAiffHeaderSize);
}

CAIFFSoundOutputSocket::~CAIFFSoundOutputSocket() {
  try {
    // The header written at construction said 0 frames; this call replaces it with the final
    // count.
    CAIFFSoundOutputSocket::DoFlush(true);
  } catch (...) {
    // The file output part still flushes the file.
  }
}

int64_t CAIFFSoundOutputSocket::DoWrite(CDataSocketRequest& request) {
  const int64_t end = WriteEnd(request, mPosition);
  const int64_t bytes = DataBytes(end, unitSize);
  // The end must fit both the size fields and the header's separate frame count. With single-byte
  // mono frames, the byte limit stops at frame 4294967205.
  if (end < 0 || bytes < 0 || uint64_t(bytes) + 90 > kMaxChunkSize ||
      uint64_t(end) > kMaxChunkSize) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  const int64_t count = CSoundFileOutputSocket::DoWrite(request);
  if (mPosition > mFramesWritten) mFramesWritten = mPosition;
  if (mHeaderAfterEveryWrite) Flush(false);
  return count;
}

int32_t CAIFFSoundOutputSocket::DoFlush(bool complete) {
  uint8_t header[kAiffHeaderSize];
  // The same builder as in the constructor, now with the real count; a failure is thrown before
  // the old header is overwritten.
  ThrowIfFailed(BuildAiffHeader(GetSoundTraits(), mFramesWritten, header));
  WriteHeader(header, kAiffHeaderSize);
  return CSoundFileOutputSocket::DoFlush(complete);
}
