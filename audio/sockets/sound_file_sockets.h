#pragma once
// Sound over a byte-level data socket (a file, a memory store, a pipe):
//   CSoundFileInputSocket   frames read from a stream after a header of a
//                           given size
//   CSoundFileOutputSocket  frames written to a stream after such a header
//   CWAVSoundInputSocket    a canonical RIFF WAVE file (44-byte header)
//   CWAVSoundOutputSocket   writes one
//   CAIFFSoundOutputSocket  writes an AIFF-C file (98-byte header)
//
// Frame f lives at file position data offset + f x units per frame, where
// units per frame is the frame size over the file socket's unit size.
#include <cstdint>

#include "audio/sockets/sound_socket.h"

// A header that is not one of ours, or a format the file cannot hold.
inline constexpr UlqResult kSoundFileFormatError = static_cast<UlqResult>(0xFFFFF7FB);
inline constexpr int32_t kWaveHeaderSize = 44;
inline constexpr int32_t kAiffHeaderSize = 98;

// What a canonical WAV header says. ParseWaveHeader checks size bytes (44 are
// looked at) and answers false for anything but a 16-byte PCM "fmt " chunk
// followed directly by "data", with consistent sizes; the arithmetic is
// unsigned 64-bit, so no field can wrap a check.
struct CWaveHeaderInfo {
  CSoundSampleType sampleType = 0;
  int32_t channelCount = 0;
  int32_t sampleRate = 0;
  int64_t length = 0;  // frames the data chunk holds
};
bool ParseWaveHeader(const uint8_t* bytes, int64_t size, CWaveHeaderInfo& out);
// The 44 bytes for traits (a WAV sample type) and frames; false when the
// sizes would not fit their 32-bit fields.
bool BuildWaveHeader(const CSoundTraits& traits, int64_t frames, uint8_t (&out)[kWaveHeaderSize]);
// The 98 bytes of an AIFF-C header; kSoundFileFormatError for a sample type
// without a compression type, kSocketParameterError when the sizes would not
// fit their 32-bit fields, else 0.
UlqResult BuildAiffHeader(const CSoundTraits& traits, int64_t frames,
                          uint8_t (&out)[kAiffHeaderSize]);
// The 80-bit extended form of rate, big-endian.
void EncodeExtended80(double rate, uint8_t (&out)[10]);

class CSoundFileInputSocket : public CSoundPullSocket {
 public:
  // dataOffset in file units; a length of 0 asks the file.
  CSoundFileInputSocket(const CDataPullSocketPtr& file, const CSoundTraits& traits,
                        int64_t dataOffset, int64_t length);

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The given length, else what the file holds after the data offset;
  // kSeqPosition when that is unknown.
  int64_t DoGetLength() override;

  // Units per frame, or 0 when the frame size is not a positive multiple of
  // the file's unit.
  int64_t UnitsPerFrame() const;

  CDataPullSocketPtr mFile;
  int64_t mLength;
  int64_t mDataOffset;
  int64_t mPosition = 0;
  // The length came from a header: 0 then means no frames, not "ask the
  // file" (whatever follows an empty data chunk is no sound).
  bool mLengthFromHeader = false;
};

class CSoundFileOutputSocket : public CSoundPushSocket {
 public:
  CSoundFileOutputSocket(const CDataPushSocketPtr& file, const CSoundTraits& traits,
                         int64_t dataOffset);
  // Flushes the file (final).
  ~CSoundFileOutputSocket() override;

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // The file's flush; 0x8C000005 without a file, else 0.
  int32_t DoFlush(bool complete) override;

  int64_t UnitsPerFrame() const;
  // Writes a header's bytes at file position 0 (failures raised).
  void WriteHeader(const uint8_t* bytes, int32_t size);

  CDataPushSocketPtr mFile;
  int64_t mDataOffset;
  int64_t mPosition = 0;
};

// The header is read and checked at construction (kSoundFileFormatError
// thrown when it is not accepted); the file's unit must be one byte
// (0x8C000004 thrown otherwise).
class CWAVSoundInputSocket : public CSoundFileInputSocket {
 public:
  explicit CWAVSoundInputSocket(const CDataPullSocketPtr& file);
};

// Both writers keep the highest frame position any write reached and put it
// into the header at every flush (and after every write when asked). A write
// that would take the file past what the header's 32-bit sizes can count is
// refused with 0x8C000004 and nothing written.
class CWAVSoundOutputSocket : public CSoundFileOutputSocket {
 public:
  // Sample types 2, 3, 5 and their swapped forms 14, 15, 17 (stored as 2, 3,
  // 5); any other throws 0x8C000004, as does a file whose unit is not one
  // byte. Nothing is written yet.
  CWAVSoundOutputSocket(const CDataPushSocketPtr& file, const CSoundTraits& traits,
                        bool headerAfterEveryWrite);
  // The header with the final frame count, then the file's flush.
  ~CWAVSoundOutputSocket() override;

  int64_t GetFramesWritten() const { return mFramesWritten; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  int64_t mFramesWritten = 0;
  bool mHeaderAfterEveryWrite;
};

class CAIFFSoundOutputSocket : public CSoundFileOutputSocket {
 public:
  // Writes the header (0 frames) at once: kSoundFileFormatError is thrown for
  // a sample type AIFF-C cannot name, 0x8C000004 for a file unit other than
  // one byte.
  CAIFFSoundOutputSocket(const CDataPushSocketPtr& file, const CSoundTraits& traits,
                         bool headerAfterEveryWrite);
  ~CAIFFSoundOutputSocket() override;

  int64_t GetFramesWritten() const { return mFramesWritten; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  int64_t mFramesWritten = 0;
  bool mHeaderAfterEveryWrite;
};
