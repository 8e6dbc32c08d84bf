#include "atoms/core/serialization_results.h"

#include "atoms/testing/atom_vectors.h"
#include "base/text/string_builder.h"
#include "gtest/gtest.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;

TEST(SerializationResults, FacilityNames) {
  EXPECT_STREQ(ResultName(kSerLayoutError), "Deserialization failed, layout not as expected");
  EXPECT_STREQ(ResultName(kSerSerializationMissing), "Requested counted serialization missing from build");
  EXPECT_STREQ(ResultName(kSerWrongSerialization), "Wrong counted serialization used");
  EXPECT_STREQ(ResultName(kSerNotSubclass), "Counted serialization not a subclass of requested type");
  EXPECT_STREQ(ResultName(kSerAtomTooLarge), "Atom size is too large");
  EXPECT_STREQ(ResultName(kSerDeserializationFailed), "Counted deserialization failed");
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8C010007u)), "UnknownError");
  EXPECT_EQ(kSerAtomTooLarge, static_cast<UlqResult>(0x8C010005u));
}

// Printed forms as the reference model prints them.
TEST(SerializationResults, PrintsLikeTheReference) {
  const auto bytes = atom_test::ReadVectors("atom_items_vectors", "bytes", 2, true);
  ASSERT_FALSE(bytes.empty());
  for (const auto& v : bytes) {
    const Bytes data = FromHex(v.fields[1]);
    CStringBuilder text;
    AppendBytesOrHex(text, data.data(), static_cast<int64_t>(data.size()), v.fields[0] == "1");
    EXPECT_EQ(std::string(text.GetText()), v.rest) << v.fields[1];
  }
  const auto atoms = atom_test::ReadVectors("atom_items_vectors", "print", 1, true);
  ASSERT_FALSE(atoms.empty());
  for (const auto& v : atoms) {
    const Bytes data = FromHex(v.fields[0]);
    CStringBuilder text;
    CSerAtomRef(data.data()).Print(text);
    EXPECT_EQ(std::string(text.GetText()), v.rest);
  }
  CStringBuilder none;
  EXPECT_FALSE(AppendAtomSummary(none, CSerAtomRef()));
  CSerAtomRef().Print(none);
  EXPECT_STREQ(none.GetText(), "NullAtom[NullAtom]");
}

}  // namespace
