// Stream descriptions in log text and the checked casts to their kinds.
#include "streaming/receive/receiver_unit_ops.h"

#include <gtest/gtest.h>

#include "base/objects/result.h"
#include "base/system/module_origin.h"

namespace {

// Each call makes a new object held only by the returned handle; the reference counts expected
// below start from that.
CCountedPtr<ZPStreamInfoAudio> MakeAudio() {
  return CCountedPtr<ZPStreamInfoAudio>(new ZPStreamInfoAudio(
      CCodecFormat{kCodecLinearPCM, 1536000, 0}, CSoundTraits(2, 2, 48000), 1, 48000, CTimeValue(),
      0, kZPMakeMuxChannelID, CAtomUUID{}, 1, GetLocalModuleOrigin(), 1));
}

// A kind the serialization registry has never heard of.
class CUnregisteredAudio : public ZPStreamInfoAudio {
 public:
  // The temporary handle lives until the base's copy constructor returns, so the object it refers
  // to stays valid while it is copied.
  CUnregisteredAudio() : ZPStreamInfoAudio(*MakeAudio()) {}
  void Print(CStringBuilder& text) const override { text << "[Own print]"; }
};

TEST(ReceiverUnitOps, StreamText) {
  CStringBuilder text;
  // A null handle and a null C string print differently; the cast selects the C string overload.
  text << CCountedPtr<ZPStreamInfoVideo>() << "|" << static_cast<const char*>(nullptr);
  EXPECT_STREQ(text.GetText(), "(null)|<null>");

  CStringBuilder own;
  own << CCountedPtr<ZPStreamInfoAudio>(new CUnregisteredAudio());
  EXPECT_STREQ(own.GetText(), "[Own print]");

  // A registered kind: the same text through either pointer type.
  const CCountedPtr<ZPStreamInfoAudio> audio = MakeAudio();
  CStringBuilder a, b;
  a << audio;
  b << ZPStreamInfoPtr(audio);
  EXPECT_GT(a.GetLength(), 0);
  EXPECT_STREQ(a.GetText(), b.GetText());
  // The base-class handles made for printing are gone, leaving only audio's reference.
  EXPECT_EQ(audio->GetReferenceCount(), 1);
}

TEST(ReceiverUnitOps, CastsToTheStreamKind) {
  const ZPStreamInfoPtr audio(MakeAudio());
  const CCountedPtr<ZPStreamInfoAudio> same = CastToStreamInfoAudio(audio);
  EXPECT_EQ(static_cast<ZPStreamInfo*>(same.Get()), audio.Get());
  // One reference is held by audio and one by same.
  EXPECT_EQ(audio->GetReferenceCount(), 2);
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type.
  for (auto cast : {+[](const ZPStreamInfoPtr& s) { CastToStreamInfoVideo(s); },
                    +[](const ZPStreamInfoPtr& s) { CastToStreamInfoLog(s); }}) {
    try {
      cast(audio);
      ADD_FAILURE() << "no throw";
    } catch (int code) {
      EXPECT_EQ(static_cast<UlqResult>(code), kResultPointer);
    }
  }
  EXPECT_THROW(CastToStreamInfoAudio(nullptr), int);
  // The failed casts left no reference behind.
  EXPECT_EQ(audio->GetReferenceCount(), 2);
}

}  // namespace
