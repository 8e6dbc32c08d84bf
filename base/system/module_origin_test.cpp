#include "base/system/module_origin.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "base/system/library_loader.h"

namespace {

std::string Hex(const uint8_t* bytes, int32_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

TEST(HexToBytesTest, SkipsOtherCharactersAndStopsAtSize) {
  struct Case {
    const char* text;
    int32_t size;
    int32_t written;
    const char* hex;
  } cases[] = {
      {"{6F1C2A3B-4D5E-6F70-8192-A3B4C5D6E7F8}", 16, 16, "6f1c2a3b4d5e6f708192a3b4c5d6e7f8"},
      {"6f1c2a3b4d5e6f708192a3b4c5d6e7f8", 16, 16, "6f1c2a3b4d5e6f708192a3b4c5d6e7f8"},
      {"6f1c2a3b4d5e6f708192a3b4c5d6e7", 16, 15, "6f1c2a3b4d5e6f708192a3b4c5d6e7"},
      {"6f1c2a3b4d5e6f708192a3b4c5d6e7f8aabb", 16, 16, "6f1c2a3b4d5e6f708192a3b4c5d6e7f8"},
      {"a-b c", 4, 1, "ab"},  // an odd last digit makes no byte
      {"xyz", 4, 0, ""},
  };
  for (const Case& c : cases) {
    uint8_t out[16] = {};
    const int32_t n = HexToBytes(out, c.size, c.text, static_cast<int32_t>(strlen(c.text)));
    EXPECT_EQ(n, c.written) << c.text;
    EXPECT_EQ(Hex(out, n), c.hex) << c.text;
  }
}

TEST(DeriveIdTest, DependsOnEveryInputByte) {
  uint8_t a[16] = {1, 2, 3};
  uint8_t b[16] = {1, 2, 3};
  uint8_t c[16] = {1, 2, 3};
  DeriveId(a, "salt", 4);
  DeriveId(b, "salt", 4);
  DeriveId(c, "salu", 4);
  EXPECT_EQ(Hex(a, 16), Hex(b, 16));
  EXPECT_NE(Hex(a, 16), Hex(c, 16));
  // Shaped as a version-4 UUID.
  EXPECT_EQ(a[6] >> 4, 4);
  EXPECT_EQ(a[8] & 0xC0, 0x80);
}

// The identifiers form a chain: each needs the one before it, and each is the
// same at every call of a process.
TEST(IdentityTest, ChainIsStableAndFailsAsAWhole) {
  int32_t (*const chain[])(uint8_t*) = {MachineGuid, MachineId, BootId, ProcessInstanceId};
  bool previousOk = true;
  for (auto get : chain) {
    uint8_t first[16], second[16];
    memset(first, 0xAA, 16);
    const int32_t result = get(first);
    EXPECT_EQ(get(second), result);
    EXPECT_EQ(Hex(first, 16), Hex(second, 16));
    if (result != 0) {
      EXPECT_EQ(Hex(first, 16), std::string(32, '0'));
    }
    if (!previousOk) {
      EXPECT_EQ(result, -1);
    }
    previousOk = result == 0;
  }
  uint8_t guid[16], machine[16];
  if (MachineGuid(guid) == 0) {
    ASSERT_EQ(MachineId(machine), 0);
    EXPECT_NE(Hex(guid, 16), Hex(machine, 16));  // the raw GUID never travels
  }
  uint8_t module[16], again[16];
  EXPECT_EQ(GetModuleId(module), 0);
  EXPECT_EQ(GetModuleId(again), 0);
  EXPECT_EQ(Hex(module, 16), Hex(again, 16));
  EXPECT_NE(Hex(module, 16), std::string(32, '0'));
}

TEST(ModuleOriginTest, LocalOriginMatchesTheIds) {
  const CModuleOrigin& local = GetLocalModuleOrigin();
  EXPECT_EQ(&local, &GetLocalModuleOrigin());
  uint8_t bytes[16], back[16];
  GetModuleId(bytes);
  OriginBytesFromWords(back, local.moduleId);
  EXPECT_EQ(Hex(bytes, 16), Hex(back, 16));
  if (BootId(bytes) == 0) {
    OriginBytesFromWords(back, local.bootId);
    EXPECT_EQ(Hex(bytes, 16), Hex(back, 16));
  } else {
    EXPECT_EQ(local.bootId[0] | local.bootId[1], 0u);
  }
  // Word pairs: [0] the low, [1] the high half of the big-endian number.
  const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint64_t words[2];
  OriginWordsFromBytes(words, id);
  EXPECT_EQ(words[0], 0x090A0B0C0D0E0F10u);
  EXPECT_EQ(words[1], 0x0102030405060708u);
}

TEST(ModuleOriginTest, HopsAgainstTheLocalOrigin) {
  const CModuleOrigin& local = GetLocalModuleOrigin();
  const uint64_t other[2] = {0x1234, 0x5678};
  struct Case {
    const uint64_t* boot;
    const uint64_t* process;
    const uint64_t* module;
    int32_t bootHops, processHops, moduleHops;
    double distance;
  } cases[] = {
      {local.bootId, local.processId, local.moduleId, 0, 0, 0, 0.0},
      {other, other, local.moduleId, 0, 0, 0, 0.0},  // the same module is no hop
      {local.bootId, other, other, 0, 1, 0, 1.0},
      {other, other, other, 1, 0, 0, 10000.0},
      {local.bootId, local.processId, other, 0, 0, 1, 0.0001},
  };
  for (const Case& c : cases) {
    const CModuleOrigin origin = MakeModuleOrigin(c.boot, c.process, c.module);
    EXPECT_EQ(origin.bootHops, c.bootHops);
    EXPECT_EQ(origin.processHops, c.processHops);
    EXPECT_EQ(origin.moduleHops, c.moduleHops);
    EXPECT_DOUBLE_EQ(OriginDistance(origin), c.distance);
    EXPECT_EQ(origin.moduleId[0], c.module[0]);
  }
}

// A module loaded at run time carries its own copy of the framework: the
// same boot and process, another module id. Each side counts the other as
// one module hop away.
TEST(ModuleOriginTest, ALoadedModuleIsOneModuleHopAway) {
  std::string error;
  MxLibraryHandle module = MxLoadLibraryAtPath(TARNIX_APP_VAR_TEST_MODULE, &error);
  ASSERT_NE(module, nullptr) << error;
  // The module stays loaded: unloading it is the process exit's business.
  auto moduleOrigin = reinterpret_cast<void (*)(uint64_t*)>(MxFindLibraryEntry(module, "AppVarModuleOrigin"));
  auto moduleHops =
      reinterpret_cast<void (*)(const uint64_t*, int32_t*)>(MxFindLibraryEntry(module, "AppVarModuleHops"));
  ASSERT_TRUE(moduleOrigin != nullptr && moduleHops != nullptr);

  const CModuleOrigin& local = GetLocalModuleOrigin();
  std::array<uint64_t, 6> theirs{};
  moduleOrigin(theirs.data());
  EXPECT_EQ(theirs[0], local.bootId[0]);
  EXPECT_EQ(theirs[1], local.bootId[1]);
  EXPECT_EQ(theirs[2], local.processId[0]);
  EXPECT_EQ(theirs[3], local.processId[1]);
  ASSERT_NE(theirs[4] | theirs[5], 0u);
  ASSERT_FALSE(theirs[4] == local.moduleId[0] && theirs[5] == local.moduleId[1])
      << "the module shares the executable's copy of the framework";

  const CModuleOrigin seen = MakeModuleOrigin(theirs.data(), theirs.data() + 2, theirs.data() + 4);
  EXPECT_EQ(seen.bootHops, 0);
  EXPECT_EQ(seen.processHops, 0);
  EXPECT_EQ(seen.moduleHops, 1);
  EXPECT_DOUBLE_EQ(OriginDistance(seen), kOriginModuleHopWeight);
  EXPECT_FALSE(IsSameOrigin(local, seen));

  const std::array<uint64_t, 6> mine{local.bootId[0],    local.bootId[1],   local.processId[0],
                                     local.processId[1], local.moduleId[0], local.moduleId[1]};
  std::array<int32_t, 3> hops{-1, -1, -1};
  moduleHops(mine.data(), hops.data());
  EXPECT_EQ(hops, (std::array<int32_t, 3>{0, 0, 1}));
  moduleHops(theirs.data(), hops.data());
  EXPECT_EQ(hops, (std::array<int32_t, 3>{0, 0, 0}));  // its own ids
}

TEST(ModuleOriginTest, SameOrigin) {
  CModuleOrigin zero;
  CModuleOrigin a;
  a.bootId[0] = 1;
  a.processId[0] = 2;
  a.moduleId[0] = 3;
  EXPECT_TRUE(IsSameOrigin(zero, a));
  EXPECT_TRUE(IsSameOrigin(a, zero));
  EXPECT_TRUE(IsSameOrigin(a, a));
  CModuleOrigin b = a;
  b.moduleId[1] = 9;
  EXPECT_FALSE(IsSameOrigin(a, b));
  b = a;
  b.processId[0] = 9;
  EXPECT_FALSE(IsSameOrigin(a, b));
  b = a;
  b.bootId[0] = 9;
  EXPECT_FALSE(IsSameOrigin(a, b));
  b.processId[0] = b.processId[1] = 0;
  b.moduleId[0] = 0;
  EXPECT_FALSE(IsSameOrigin(a, b));  // known boots differ
  b.bootId[0] = 0;
  EXPECT_TRUE(IsSameOrigin(a, b));
}

TEST(ModuleOriginTest, MergeAndFill) {
  CModuleOrigin dest;
  dest.bootId[0] = 1;
  dest.bootHops = 5;
  dest.processHops = 6;
  dest.moduleHops = 7;
  CModuleOrigin src;
  src.processId[0] = 2;
  src.processHops = 0;
  src.moduleHops = 3;
  CModuleOrigin merged = dest;
  MergeOriginFrom(merged, src);
  EXPECT_EQ(merged.bootId[0], 1u);  // src knows no boot: kept with its hops
  EXPECT_EQ(merged.bootHops, 5);
  EXPECT_EQ(merged.processId[0], 2u);
  EXPECT_EQ(merged.processHops, 6);  // 0 is not taken
  EXPECT_EQ(merged.moduleHops, 3);
  src.bootId[1] = 4;
  src.bootHops = 0;
  MergeOriginFrom(merged, src);
  EXPECT_EQ(merged.bootId[1], 4u);
  EXPECT_EQ(merged.bootHops, 0);
  MergeOriginFrom(merged, merged);
  EXPECT_EQ(merged.bootId[1], 4u);

  CModuleOrigin filled = dest;
  src.bootHops = 8;
  src.processHops = 9;
  FillOriginFrom(filled, src);
  EXPECT_EQ(filled.bootId[0], 1u);  // known: kept
  EXPECT_EQ(filled.bootId[1], 0u);
  EXPECT_EQ(filled.bootHops, 5);
  EXPECT_EQ(filled.processId[0], 2u);
  EXPECT_EQ(filled.processHops, 9);
  EXPECT_EQ(filled.moduleHops, 3);  // unknown module: src's (zero) id and hops
  filled.Clear();
  EXPECT_EQ(OriginDistance(filled), 0.0);
  EXPECT_EQ(filled.bootId[0], 0u);
}

TEST(UserIdentityTest, NumbersFromSidTexts) {
  struct Case {
    const char* sid;
    uint32_t number;
  } cases[] = {
      {"S-1-5-21-1004336348-1177238915-682003330-1001", 197609},
      {"S-1-5-32-544", 544},
      {"S-1-5-80-123", 80 * 4096 + 123},
      {"S-1-5-18", 18},
      {"S-1-16-12288", 12288 + 0x60000},
      {"S-1-1-0", 0 + 1 * 256 + 0x10000},
      {"S-2-5-18", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UserNumberFromSidText(c.sid), c.number) << c.sid;
}

TEST(UserIdentityTest, BuiltOnce) {
  const CUserIdentity& user = GetUserIdentity();
  EXPECT_EQ(&user, &GetUserIdentity());
  if (user.processId != 0) {
    EXPECT_EQ(user.userNumber, UserNumberFromSidText(user.sidText.GetText()));
    EXPECT_EQ(user.groupNumber, user.userNumber);
    EXPECT_NE(user.sidHash[0] | user.sidHash[1], 0u);
  }
}

}  // namespace
