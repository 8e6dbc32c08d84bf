#pragma once
// ZPNotificationTag: a notification of the streaming library (a code, a
// message and four parameters), sent between modules and across connections
// inside a ZPNotificationMessage.
//
// Atom 'zpNT' (94 bytes plus the two texts' lengths):
//   'BtTg' (empty), uint32 mCode, int64 mPar0, double mPar1, double mPar2,
//   text mMessage, text mPar3   (texts: bytes up to the first NUL, then NUL)
#include <cstdint>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/registry/counted_serialization_entries.h"
#include "base/text/string_builder.h"
#include "media/bitstream_tag.h"

class CMD5Hash;

inline constexpr uint32_t kZPNotificationTagClassCode = MakeAtomCode("zpNT");

// Notification codes; the code / 256 is its group. The values travel on the
// wire.
enum ZPNotificationCode : int32_t {
  sncDisconnectUnknown = 0x100,
  sncDisconnectDeviceSleep = 0x101,
  sncDisconnectDiscretionaryLimit = 0x102,
  sncDisconnectJetsamIsKillingApp = 0x103,
  sncPerformanceRateLimitingStarted = 0x200,
  sncPerformanceRateLimitingChanged = 0x201,
  sncPerformanceRateLimitingEnded = 0x202,
  sncPerformanceSpikeModeStarted = 0x203,
  sncPerformanceSpikeModeEnded = 0x204,
  sncPerformanceLatencyIncreased = 0x205,
  sncPerformanceLargeDiscardSpikeDetected = 0x206,
  sncPerformanceLatencyDecreased = 0x207,
  sncSettingsBitrateChanged = 0x300,
  sncSettingsSizeChanged = 0x301,
  sncSettingsOrientationChanged = 0x302,
  sncEnvironmentApplicationInfo = 0x400,
  sncUserMessageGenericEverywhere = 0x500,
  sncUserMessageGenericClientOnly = 0x501,
  sncUserMessageGenericServerOnly = 0x502,
  sncDebuggingLogLine = 0x600,
  sncBrowsingStarted = 0x700,
  sncBrowsingError = 0x701,
  sncResolvingStarted = 0x702,
  sncResolvingError = 0x703,
  sncConnectionAttemptStarted = 0x704,
  sncConnectionErrorRefused = 0x705,
  sncConnectionErrorTooMany = 0x706,
  sncConnectionErrorUnrecoverable = 0x707,
  sncConnectionErrorOther = 0x708,
  sncConnectionAttemptEndedWithFailure = 0x709,
  sncConnectionAttemptEndedWithSuccess = 0x70A,
};

// The code's name ("sncBrowsingStarted"), "<unknown>" for any other value.
const char* ZPGetNotificationCodeName(int32_t code);

class ZPNotificationTag : public CBitstreamTag {
 public:
  ZPNotificationTag();
  // A null message gives an empty text; par3 is copied when given.
  ZPNotificationTag(int32_t code, const char* message, int64_t par0, double par1, double par2,
                    const CStringBuilder* par3);
  ZPNotificationTag(int32_t code, int64_t par0, double par1, double par2, const char* message,
                    const char* par3);
  // Reads the children of a 'zpNT' atom (throws on a malformed one).
  explicit ZPNotificationTag(CSerAtomCursor& cursor);

  // [name(code) Message:"..." Par0:n Par1:x.xxx Par2:x.xxx Par3:"..."]
  void Print(CStringBuilder& out) const override;

  void ReadChildren(CSerAtomCursor& cursor);
  template <class Storage>
  void WriteChildren(Storage& atom) const;
  // mCode (32 bits), mPar0, mPar1, mPar2, then each text's bytes and a NUL.
  void UpdateHash(CMD5Hash& hash) const;

  static CCountedSerialization& GetCountedDeserializationEntry();
  static CCountedSerializationWriterForAtom& GetCountedSerializationEntryForAtom();
  static CCountedSerializationWriterForExt8Buffer& GetCountedSerializationEntryForExt8Buffer();
  static CCountedSerializationWriterForPlainBuffer& GetCountedSerializationEntryForPlainBuffer();

  int32_t mCode = 0;
  int64_t mPar0 = 0;
  double mPar1 = 0.0;
  double mPar2 = 0.0;
  CStringBuilder mMessage;
  CStringBuilder mPar3;

  ~ZPNotificationTag() override = default;
};

struct ZPNotificationTagSerialization {
  using Class = ZPNotificationTag;
  static constexpr uint32_t kCode = kZPNotificationTagClassCode;
  static constexpr const char* kName = "ZPNotificationTag";
  static void Read(CCountedPtr<ZPNotificationTag>& out, CSerAtomRef atom);
  template <class Storage>
  static void Write(Storage& atom, const ZPNotificationTag& tag) {
    tag.WriteChildren(atom);
  }
  static void Describe(CStringBuilder& text, const ZPNotificationTag& tag) { tag.Print(text); }
  static void Hash(CMD5Hash& hash, const ZPNotificationTag& tag) { tag.UpdateHash(hash); }
};
using ZPNotificationTagEntries = TCountedSerializationEntries<ZPNotificationTagSerialization>;
