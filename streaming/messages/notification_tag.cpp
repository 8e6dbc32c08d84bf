/*
 * Builds a notification from plain values or from an atom, and gives it its printed, serialized
 * and hashed forms. ReadChildren and WriteChildren mirror each other: both walk the same children
 * in the same order, so a change to one needs the same change in the other. The registry gets at
 * them through ZPNotificationTagSerialization, whose entries the static getters hand out. Code
 * names come from a table that has to be kept in step with the enum in the header.
 */
#include "streaming/messages/notification_tag.h"

#include "atoms/serializers/tag_atoms.h"
#include "base/objects/signature_id.h"
#include "base/text/md5_hash.h"

namespace {

struct CodeName {
  int32_t code;
  const char* name;
};

// The codes are distinct, so the order of the rows does not matter. A code added to the enum but
// not here still compiles and travels; it just prints as "<unknown>".
constexpr CodeName kCodeNames[] = {
    {sncDisconnectUnknown, "sncDisconnectUnknown"},
    {sncDisconnectDeviceSleep, "sncDisconnectDeviceSleep"},
    {sncDisconnectDiscretionaryLimit, "sncDisconnectDiscretionaryLimit"},
    {sncDisconnectJetsamIsKillingApp, "sncDisconnectJetsamIsKillingApp"},
    {sncPerformanceRateLimitingStarted, "sncPerformanceRateLimitingStarted"},
    {sncPerformanceRateLimitingChanged, "sncPerformanceRateLimitingChanged"},
    {sncPerformanceRateLimitingEnded, "sncPerformanceRateLimitingEnded"},
    {sncPerformanceSpikeModeStarted, "sncPerformanceSpikeModeStarted"},
    {sncPerformanceSpikeModeEnded, "sncPerformanceSpikeModeEnded"},
    {sncPerformanceLatencyIncreased, "sncPerformanceLatencyIncreased"},
    {sncPerformanceLargeDiscardSpikeDetected, "sncPerformanceLargeDiscardSpikeDetected"},
    {sncPerformanceLatencyDecreased, "sncPerformanceLatencyDecreased"},
    {sncSettingsBitrateChanged, "sncSettingsBitrateChanged"},
    {sncSettingsSizeChanged, "sncSettingsSizeChanged"},
    {sncSettingsOrientationChanged, "sncSettingsOrientationChanged"},
    {sncEnvironmentApplicationInfo, "sncEnvironmentApplicationInfo"},
    {sncUserMessageGenericEverywhere, "sncUserMessageGenericEverywhere"},
    {sncUserMessageGenericClientOnly, "sncUserMessageGenericClientOnly"},
    {sncUserMessageGenericServerOnly, "sncUserMessageGenericServerOnly"},
    {sncDebuggingLogLine, "sncDebuggingLogLine"},
    {sncBrowsingStarted, "sncBrowsingStarted"},
    {sncBrowsingError, "sncBrowsingError"},
    {sncResolvingStarted, "sncResolvingStarted"},
    {sncResolvingError, "sncResolvingError"},
    {sncConnectionAttemptStarted, "sncConnectionAttemptStarted"},
    {sncConnectionErrorRefused, "sncConnectionErrorRefused"},
    {sncConnectionErrorTooMany, "sncConnectionErrorTooMany"},
    {sncConnectionErrorUnrecoverable, "sncConnectionErrorUnrecoverable"},
    {sncConnectionErrorOther, "sncConnectionErrorOther"},
    {sncConnectionAttemptEndedWithFailure, "sncConnectionAttemptEndedWithFailure"},
    {sncConnectionAttemptEndedWithSuccess, "sncConnectionAttemptEndedWithSuccess"},
};

}  // namespace

const char* ZPGetNotificationCodeName(int32_t code) {
  // A linear search: 0x701 gives "sncBrowsingError", while 0x70B matches no row and falls out of
  // the loop. The names are string literals, so the caller never frees them.
  for (const CodeName& entry : kCodeNames) {
    if (entry.code == code) return entry.name;
  }
  return "<unknown>";
}

ZPNotificationTag::ZPNotificationTag() = default;

ZPNotificationTag::ZPNotificationTag(int32_t code, const char* message, int64_t par0, double par1,
                                     double par2, const CStringBuilder* par3)
    : mCode(code), mPar0(par0), mPar1(par1), mPar2(par2), mMessage(message) {
  if (par3 != nullptr) mPar3 = *par3;
}

// The second argument tells the two overloads apart: a text there picks the one above, a 64-bit
// number this one.
ZPNotificationTag::ZPNotificationTag(int32_t code, int64_t par0, double par1, double par2,
                                     const char* message, const char* par3)
    : mCode(code), mPar0(par0), mPar1(par1), mPar2(par2), mMessage(message), mPar3(par3) {}

// The fields hold their in-class defaults until they are read. If ReadChildren throws,
// construction fails and no half-read tag is left.
ZPNotificationTag::ZPNotificationTag(CSerAtomCursor& cursor) { ReadChildren(cursor); }

void ZPNotificationTag::Print(CStringBuilder& out) const {
  out << "[" << ZPGetNotificationCodeName(mCode);
  // Printed as unsigned: sncBrowsingStarted (0x700) gives "[sncBrowsingStarted(1792)", and a code
  // of -1 would show as 4294967295.
  out.AppendFormat(16, "(%u", static_cast<unsigned>(mCode));
  out << ") Message:\"";
  out.Append(mMessage.GetText(), mMessage.GetLength());
  out.AppendFormat(32, "\" Par0:%lld", static_cast<long long>(mPar0));
  out.AppendFormat(64, " Par1:%.3f", mPar1);
  out.AppendFormat(64, " Par2:%.3f", mPar2);
  out << " Par3:\"";
  out.Append(mPar3.GetText(), mPar3.GetLength());
  out << "\"]";
}

// Fields are assigned one by one as items are taken, so a throw on a later item leaves the earlier
// ones already overwritten. Callers that must not see this read into a fresh tag, as Read does.
void ZPNotificationTag::ReadChildren(CSerAtomCursor& cursor) {
  cursor.TakeItem(kBitstreamTagAtomCode);  // the base level holds nothing
  // The cast undoes the one in WriteChildren, so a negative code survives the round trip.
  mCode = static_cast<int32_t>(TakeScalarItem<uint32_t>(cursor, kSerItemUInt32));
  mPar0 = TakeScalarItem<int64_t>(cursor, kSerItemInt64);
  mPar1 = TakeScalarItem<double>(cursor, kSerItemDouble);
  mPar2 = TakeScalarItem<double>(cursor, kSerItemDouble);
  mMessage = ReadTextItem(cursor.TakeItem(kSerItemText));
  mPar3 = ReadTextItem(cursor.TakeItem(kSerItemText));
}

template <class Storage>
void ZPNotificationTag::WriteChildren(Storage& atom) const {
  // The empty child stands for the base class level. ReadChildren takes it first, so it has to be
  // written although it carries nothing. With 8-byte headers the sizes add up to 8 + 8 + 12 + 16 +
  // 16 + 16 + 9 + 9 = 94 bytes when both texts are empty.
  Storage base;
  base.InitAtom(kBitstreamTagAtomCode);
  atom.AppendChild(base.GetRef())
      .AppendUInt32Item(static_cast<uint32_t>(mCode))
      .AppendInt64Item(mPar0)
      .AppendDoubleItem(mPar1)
      .AppendDoubleItem(mPar2)
      .AppendTextItem(mMessage.GetText())
      .AppendTextItem(mPar3.GetText());
}
// The header only declares the template, so each storage type that other sources write to must be
// instantiated here, or linking fails.
template void ZPNotificationTag::WriteChildren<CSerAtom>(CSerAtom&) const;
template void ZPNotificationTag::WriteChildren<CSerAtomExt8Buffer>(CSerAtomExt8Buffer&) const;
template void ZPNotificationTag::WriteChildren<CSerAtomPlainBuffer>(CSerAtomPlainBuffer&) const;

// The digest depends on this order; swapping two updates would change the hash of an unchanged
// tag.
void ZPNotificationTag::UpdateHash(CMD5Hash& hash) const {
  hash.UpdateInt(static_cast<uint32_t>(mCode), 32);
  hash.UpdateInt64(&mPar0);
  hash.UpdateDouble(mPar1);
  hash.UpdateDouble(mPar2);
  hash.UpdateStringBuilder(mMessage);
  hash.UpdateStringBuilder(mPar3);
}

// The getters are defined here because the entries type is declared after the class in the header,
// where an inline body could not name it.
CCountedSerialization& ZPNotificationTag::GetCountedDeserializationEntry() {
  return ZPNotificationTagEntries::GetCountedDeserializationEntry();
}
CCountedSerializationWriterForAtom& ZPNotificationTag::GetCountedSerializationEntryForAtom() {
  return ZPNotificationTagEntries::GetCountedSerializationEntryForAtom();
}
CCountedSerializationWriterForExt8Buffer& ZPNotificationTag::GetCountedSerializationEntryForExt8Buffer() {
  return ZPNotificationTagEntries::GetCountedSerializationEntryForExt8Buffer();
}
CCountedSerializationWriterForPlainBuffer& ZPNotificationTag::GetCountedSerializationEntryForPlainBuffer() {
  return ZPNotificationTagEntries::GetCountedSerializationEntryForPlainBuffer();
}

// The tag is filled before out is assigned, so out keeps its old value both when the allocation
// fails, which returns silently, and when a malformed atom makes ReadChildren throw.
void ZPNotificationTagSerialization::Read(CCountedPtr<ZPNotificationTag>& out, CSerAtomRef atom) {
  CCountedPtr<ZPNotificationTag> tag;
  if (SafeNew(tag) != kResultSuccess) return;
  CSerAtomCursor cursor(atom);
  tag->ReadChildren(cursor);
  out = tag;
}
