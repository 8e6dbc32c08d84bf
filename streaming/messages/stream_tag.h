#pragma once
// ZPTag: the per-sample tag of a stream. A PTS tag that carries a sample's
// time stamps, sequence data and latency trace across a connection, and that
// keeps the tag it was made from in mOrigTag so that events recorded on the
// stream tag also reach the source tag's own pipeline.
//
// Atom 'zpTg' (300 bytes with an empty mOrigTag):
//   'BiPT'  the PTS-tag levels (see atoms/serializers/tag_atoms.h), 272 bytes
//   'CCPt'  mOrigTag as a counted-pointer field of declared class 'BiPT'
// The time base (Tracker) never travels.
//
// The same unit holds the small helpers over counted tags that the receivers,
// forwarders and rate-limited pipes use, and ZPRegisterTagClasses, which
// enters ZPTag and ZPNotificationTag into the serializer registry.
#include <cstdint>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/registry/counted_serialization_entries.h"
#include "media/bitstream_tag_pts.h"

class CMD5Hash;
class CStringBuilder;
class CTimeValue;

inline constexpr uint32_t kZPTagClassCode = MakeAtomCode("zpTg");

class ZPTag : public CBitstreamTagPTS {
 public:
  // Re-stamps a copy of orig (every field, its time base included) with
  // newPTS and newDTS where those are 0 or more; orig becomes mOrigTag.
  // Throws E_POINTER when orig is not a CBitstreamTagPTS.
  ZPTag(const int64_t& newPTS, const int64_t& newDTS, const CCountedPtr<CBitstreamTag>& orig);
  // Reads the children of a 'zpTg' atom (throws on a malformed one).
  explicit ZPTag(CSerAtomCursor& cursor);
  // Neutral values (PTS 0, DTS and QTS -1, scale 90000, no time base): the
  // start of a tag that is then read from an atom.
  ZPTag();

  // Records on this tag, then on mOrigTag with the same arguments (each tag
  // takes its own time when none is given).
  void RecordEvent(CBitstreamTagEvent event, uint32_t flags, bool unused, const CTimeValue* time) override;
  // Sets the time base of this tag and of mOrigTag.
  void SetTimeBase(const CBitstreamTimeBasePtr& timeBase) override;

  const CCountedPtr<CBitstreamTagPTS>& GetOrigTag() const { return mOrigTag; }

  // Appends the 'zpTg' children (the 'BiPT' level, then the 'CCPt' field).
  template <class Storage>
  void WriteChildren(Storage& atom) const;

  ~ZPTag() override = default;

  static CCountedSerialization& GetCountedDeserializationEntry();
  static CCountedSerializationWriterForAtom& GetCountedSerializationEntryForAtom();
  static CCountedSerializationWriterForExt8Buffer& GetCountedSerializationEntryForExt8Buffer();
  static CCountedSerializationWriterForPlainBuffer& GetCountedSerializationEntryForPlainBuffer();

 private:
  friend struct ZPTagSerialization;
  void ReadChildren(CSerAtomCursor& cursor);

  CCountedPtr<CBitstreamTagPTS> mOrigTag;
};

struct ZPTagSerialization {
  using Class = ZPTag;
  static constexpr uint32_t kCode = kZPTagClassCode;
  static constexpr const char* kName = "ZPTag";
  static void Read(CCountedPtr<ZPTag>& out, CSerAtomRef atom);
  template <class Storage>
  static void Write(Storage& atom, const ZPTag& tag) {
    tag.WriteChildren(atom);
  }
  // "[ZPTag @CBitstreamTagPTS:" the tag's Print " mOrigTag:" the source tag
  // through its registered describer (its Print without one, "(null)" when
  // empty) "]".
  static void Describe(CStringBuilder& text, const ZPTag& tag);
  // The PTS-tag levels, then mOrigTag through its registered hasher (its
  // PTS-tag levels without one; a null pointer when empty).
  static void Hash(CMD5Hash& hash, const ZPTag& tag);
};
using ZPTagEntries = TCountedSerializationEntries<ZPTagSerialization>;

// Seed of a PTS tag, else -1.
int32_t ZPGetTagSeed(const CCountedPtr<CBitstreamTag>& tag);
// Position of a PTS tag, else 0.
int64_t ZPGetTagPosition(const CCountedPtr<CBitstreamTag>& tag);
// For a PTS tag, fills the given outputs with its PTS and DTS as whole time
// values and answers true; false (outputs untouched) for any other tag.
bool ZPGetTagTimes(const CCountedPtr<CBitstreamTag>& tag, CTimeValue* pts, CTimeValue* dts);
// For a PTS tag, Pos = (Pos & ~clear) | set; answers whether it was one.
bool ZPModifyTagPosition(const CCountedPtr<CBitstreamTag>& tag, uint64_t set, uint64_t clear);
// A new PTS tag (negative time stamps stored as -1) on which SampleTaken is
// recorded at the tracker's current time. out changes only on success.
UlqResult ZPMakePTSTag(CCountedPtr<CBitstreamTagPTS>& out, int32_t scale, const int64_t& pts,
                       const CBitstreamTimeBasePtr& tracker, const int64_t& dts, int32_t seed,
                       const int64_t& qts, int64_t pos);
// For a PTS tag: withholds its creation time, marks it synthesized and final.
void ZPMarkTagSynthesized(const CCountedPtr<CBitstreamTag>& tag);

// Makes sure the entries of ZPNotificationTag and ZPTag are registered (they
// are at start-up; the module initialisation list calls this).
void ZPRegisterTagClasses();
// The chained registrations of the two tag classes: each runs the last N
// getters of ZPRegisterTagClasses' order (N from 1 to 8: ZPNotificationTag's
// four, then ZPTag's) and answers ZPTag's reader entry, the order's last.
inline constexpr int32_t kZPTagClassSteps = 8;
template <int32_t N>
CCountedSerialization& ZPRegisterTagClassesTail();
