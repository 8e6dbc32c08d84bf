#pragma once
// Checks of a module's table of signature registrations (its creators and
// casts), the same for every module. A row of such a table is anything with
// a tag, a key text function, a registration getter and whether the module's
// start-up step makes it:
//
//   struct Row {
//     const char* tag;                  // "@CT" or "@DC"
//     const char* (*text)();
//     CAppVarRegistration& (*get)();
//     bool atStartUp;
//   };
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "base/system/app_var.h"

// What one row of the table must say, byte for byte as every module of the
// process writes it.
struct SExpectedSignature {
  const char* tag;
  const char* text;
  bool atStartUp;
};

// The table holds the expected rows in their order, each with one static key
// text.
template <class Row>
void ExpectSignatureKeys(std::span<const Row> rows, std::span<const SExpectedSignature> expected) {
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_STREQ(rows[i].tag, expected[i].tag);
    EXPECT_STREQ(rows[i].text(), expected[i].text);
    EXPECT_EQ(rows[i].text(), rows[i].text());
    EXPECT_EQ(rows[i].atStartUp, expected[i].atStartUp);
  }
}

// Every registration is filed under its tag and key, once, by the main
// module, and never throws when missing: keys are exact text, so keys that
// differ by an "&" are two, and one text under both tags is two variables.
template <class Row>
void ExpectSignatureRegistrations(std::span<const Row> rows) {
  std::set<const CAppVarEntry*> entries;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text());
    CAppVarRegistration& registration = row.get();
    EXPECT_EQ(&registration, &row.get());
    ASSERT_TRUE(registration.IsAttached());
    EXPECT_STREQ(registration.GetEntry()->name, row.tag);
    EXPECT_EQ(std::string(registration.GetEntry()->subName), AppVarSubNameKey(row.text()));
    EXPECT_EQ(registration.GetRegisteredModuleKey(), GetMainModuleKey());
    EXPECT_EQ(registration.ThrowsWhenMissing(), 0);
    EXPECT_TRUE(entries.insert(registration.GetEntry()).second);
  }
}

// Once the module's start-up step has run, the process registry holds each
// of the startUpCount start-up registrations (looked up by tag and key, not
// through the getter).
template <class Row>
void ExpectStartUpRegistrations(std::span<const Row> rows, int32_t startUpCount) {
  int32_t atStartUp = 0;
  for (const Row& row : rows) {
    if (!row.atStartUp) continue;
    ++atStartUp;
    const CAppVariable probe(row.tag, nullptr, nullptr, row.text());
    EXPECT_EQ(probe.GetValue(), &row.get()) << row.text();
  }
  EXPECT_EQ(atStartUp, startUpCount);
}
