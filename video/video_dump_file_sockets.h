#pragma once
// Video dump files: raw frames of one picture format behind a header that
// describes them, so a file plays back without knowing its format in
// advance. The header is one 'vRDF' atom of the streaming atom layout
// (version, stream traits, frame rate, the image traits of the frames; 520
// bytes as this system writes it), then the frames follow as a raw video
// file (video_file_sockets.h): frame n at H + n x F.
//
//   CVideoDumpFileOutputSocketPtr out(new CVideoDumpFileOutputSocket(file, rate, logger));
//   write frames (the first one's traits go into the header; frames of other
//   traits are refused)
//   CVideoDumpFileInputSocketPtr in(new CVideoDumpFileInputSocket(file, device));
//   read frames (the first read reads the header)
//
// The header of a file is untrusted: a reader accepts only the exact item
// layout, versions 1 to 255 and picture traits a frame can have.
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "atoms/core/serialization_results.h"
#include "atoms/transport/atom_forward_sockets.h"
#include "media/codec_format.h"
#include "media/image_traits.h"
#include "media/stream_traits.h"
#include "video/video_file_sockets.h"

inline constexpr uint32_t kVideoDumpFileAtomCode = MakeAtomCode("vRDF");
inline constexpr uint32_t kStreamTraitsAtomCode = MakeAtomCode("StTr");
inline constexpr uint32_t kFrameRateAtomCode = MakeAtomCode("FrRt");
// The largest header atom a reader takes, its 8-byte header included.
inline constexpr int32_t kVideoDumpFileMaxHeaderAtom = 41943040;
// The largest picture side a dump file may describe.
inline constexpr int32_t kVideoDumpFileMaxSide = 16384;

struct CVideoDumpFileHeader {
  int32_t version = 1;
  CStreamTraits streamTraits;
  CFrameRate frameRate;
  CImageTraits imageTraits;

  CVideoDumpFileHeader() = default;
  // Version 1, format 'vRDF', both bit rates dataRate.
  CVideoDumpFileHeader(int32_t dataRate, const CFrameRate& rate, const CImageTraits& traits);
};

// The children of the header atom ('vRDF' itself is the caller's), in the
// file's order.
void AppendRecordItems(CSerAtom& atom, const CVideoDumpFileHeader& header);
// Strict: every child in order with its code and width, else 0x8C010001
// (thrown). Nothing is checked beyond the layout.
void ReadRecordItems(CSerAtomCursor& cursor, CVideoDumpFileHeader& header);
// Whether the image traits describe frames a dump file may hold: both sides
// in 1..16384, a known format, no negative allocation override, and a frame
// size the frame library can allocate.
bool IsDumpableImageTraits(const CImageTraits& traits);

// The atom forward sockets of the streaming layout.
using CCountedAtomForwardPushSocket = TAtomForwardPushSocket<CSerAtomTraits, TGlobalSerializer, CCountedAtom>;
using CCountedAtomForwardPullSocket =
    TAtomForwardPullSocket<CSerAtomTraits, TGlobalSerializer, TGlobalDeserializer, CCountedAtom>;

// Writes record as one 'vRDF' atom through socket under request (its
// position, deadline, agent and flags); answers what finishing the request
// answers.
template <class Record>
int64_t WriteRecordAtom(CDataPushSocket& socket, CDataSocketRequest& request, const Record& record) {
  CSerAtom storage;
  storage.InitAtom(kVideoDumpFileAtomCode);
  AppendRecordItems(storage, record);
  CFrameArray slots(MakeCountedAtomTraits());
  CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), 1, true);
  *reinterpret_cast<CCountedPtr<CCountedAtom>*>(slots.data) =
      CCountedPtr<CCountedAtom>(new CCountedAtom(std::move(storage)));
  CDataSocketRequest sub(request, slots, 1, request.position, CDataSocketRequest::ParentSidebandTarget());
  sub.flags |= CDataSocketRequest::kSubRequest;
  const int64_t n = socket.Write(sub);
  request.MergeSubRequest(sub, n);
  return request.Finish();
}

// Reads one atom through socket and parses it into record: fewer than one
// atom throws 0x8C010002 (the read's outcome merged into request first), an
// atom of another type 0x8C010001.
template <class Record>
void ReadRecordAtom(Record& record, CDataSocketRequest& request, CDataPullSocket& socket) {
  CFrameArray slots(MakeCountedAtomTraits());
  CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), 1, true);
  CDataSocketRequest sub(slots, 1, request.position, nullptr, request.deadline, request.agent,
                         request.flags & ~(CDataSocketRequest::kRaiseBits | CDataSocketRequest::kSubRequest));
  if (socket.Read(sub) < 1) {
    request.MergeSubRequest(sub, 0);
    request.Finish();
    ThrowIfFailed(kSerSerializationMissing);
  }
  const CCountedPtr<CCountedAtom>& atom = *reinterpret_cast<CCountedPtr<CCountedAtom>*>(slots.data);
  if (!IsCountedAtomTraits(slots.traits) || atom == nullptr) ThrowIfFailed(kSerSerializationMissing);
  if (atom->GetCode() != kVideoDumpFileAtomCode) ThrowIfFailed(kSerLayoutError);
  CSerAtomCursor cursor(atom->GetRef());
  ReadRecordItems(cursor, record);
}

class CVideoDumpFileOutputSocket : public CVideoFileOutputSocket {
 public:
  // target: a byte push socket (a unit of 1 byte, else 0x8C000004 thrown).
  CVideoDumpFileOutputSocket(const CDataPushSocketPtr& target, const CFrameRate& rate,
                             const CRelayLoggerPtr& logger);
  ~CVideoDumpFileOutputSocket() override;

  // Writes the header before the first frame; a frame of other traits than
  // the header's is refused with 0x8C000005.
  UlqResult PrepareFrameWrite(CDataSocketRequest& request, const CAbstractFramePtr& frame) override;

  const CImageTraits& GetCurrentTraits() const { return mCurrentTraits; }

 private:
  CFrameRate mFrameRate;
  CImageTraits mCurrentTraits;
};
using CVideoDumpFileOutputSocketPtr = CCountedPtr<CVideoDumpFileOutputSocket>;

class CVideoDumpFileInputSocket : public CVideoFileInputSocket {
 public:
  // source: a byte pull socket (a unit of 1 byte, else 0x8C000004 thrown).
  CVideoDumpFileInputSocket(const CDataPullSocketPtr& source, const CAbstractFrameDevicePtr& device);
  ~CVideoDumpFileInputSocket() override;

  // Reads the header on the first read that gets it; a failure fails the
  // read and the next read tries again from byte 0.
  UlqResult PrepareRead(CDataSocketRequest& request) override;

  int32_t GetVersion() const { return mVersion; }
  const CStreamTraits& GetStreamTraits() const { return mStreamTraits; }
  const CFrameRate& GetFrameRate() const { return mFrameRate; }

 private:
  int32_t mVersion = 0;
  CStreamTraits mStreamTraits;
  CFrameRate mFrameRate;
};
using CVideoDumpFileInputSocketPtr = CCountedPtr<CVideoDumpFileInputSocket>;
