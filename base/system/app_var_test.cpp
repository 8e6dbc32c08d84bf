#include "base/system/app_var.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/system/library_loader.h"
#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "base/testdata/app_var_probe.h"

namespace {

// Factories and destroyers that count their runs; the value is an int32 cell.
struct CCounters {
  int32_t factoryRuns = 0;
  int32_t destroyerRuns = 0;
};
CCounters sCounters;

void CountingFactory(void** value) {
  ++sCounters.factoryRuns;
  *value = new int32_t(1000 + sCounters.factoryRuns);
}

void CountingDestroyer(void** value) {
  ++sCounters.destroyerRuns;
  delete static_cast<int32_t*>(*value);
  *value = nullptr;
}

class AppVarTest : public testing::Test {
 protected:
  void SetUp() override { sCounters = {}; }
};

TEST_F(AppVarTest, SameNameSharesOneValueAndTheLastReleaseDestroysIt) {
  ASSERT_NE(GetAppVarRegistry(), nullptr);
  auto first = std::make_unique<CAppVariable>("test.shared_apv", &CountingFactory, &CountingDestroyer);
  auto second = std::make_unique<CAppVariable>("test.shared_apv", &CountingFactory, &CountingDestroyer);
  ASSERT_TRUE(first->IsAttached());
  EXPECT_EQ(first->GetEntry(), second->GetEntry());
  EXPECT_EQ(first->GetValue(), second->GetValue());
  EXPECT_EQ(*static_cast<int32_t*>(first->GetValue()), 1001);
  EXPECT_EQ(sCounters.factoryRuns, 1);

  first.reset();
  EXPECT_EQ(sCounters.destroyerRuns, 0);
  EXPECT_EQ(*static_cast<int32_t*>(second->GetValue()), 1001);
  CAppVarEntry* entry = second->GetEntry();
  second->Release();
  EXPECT_FALSE(second->IsAttached());
  EXPECT_EQ(second->GetValue(), nullptr);  // the shared empty entry
  EXPECT_EQ(entry->value.load(), nullptr);
  EXPECT_EQ(sCounters.destroyerRuns, 1);
  second->Release();  // nothing more
  second.reset();
  EXPECT_EQ(sCounters.destroyerRuns, 1);

  CAppVariable again("test.shared_apv", &CountingFactory, &CountingDestroyer);
  EXPECT_EQ(sCounters.factoryRuns, 2);
  EXPECT_EQ(*static_cast<int32_t*>(again.GetValue()), 1002);
}

TEST_F(AppVarTest, SubNamesMatchByTheirKey) {
  CAppVariable plain("test.sub_apv", &CountingFactory, &CountingDestroyer);
  CAppVariable withSub("test.sub_apv", &CountingFactory, &CountingDestroyer,
                       "TSignatureIDString<class CFoo>::Get");
  CAppVariable sameKey("test.sub_apv", &CountingFactory, &CountingDestroyer,
                       "TSignatureIDString<struct CFoo>::Get");
  CAppVariable otherSub("test.sub_apv", &CountingFactory, &CountingDestroyer,
                        "TSignatureIDString<class CFoo,int>::Get");
  CAppVariable plainAgain("test.sub_apv", &CountingFactory, &CountingDestroyer);
  EXPECT_NE(plain.GetEntry(), withSub.GetEntry());
  EXPECT_EQ(withSub.GetEntry(), sameKey.GetEntry());
  EXPECT_NE(withSub.GetEntry(), otherSub.GetEntry());
  EXPECT_EQ(plain.GetEntry(), plainAgain.GetEntry());
  EXPECT_STREQ(withSub.GetEntry()->subName, "CFoo");
  EXPECT_STREQ(otherSub.GetEntry()->subName, "class CFoo,int");
  EXPECT_EQ(plain.GetEntry()->subName, nullptr);
  EXPECT_EQ(sCounters.factoryRuns, 3);
}

TEST(AppVarSubNameKey, SignatureKeyRule) {
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {"TSignatureIDString<class CMemoryBufferBlock>::Get", "CMemoryBufferBlock"},
      {"TSignatureIDString<class CMemoryBufferLibrary,int>::Get", "class CMemoryBufferLibrary,int"},
      {"TSignatureIDString<struct S>::Get", "S"},
      {"TSignatureIDString<union U>::Get", "U"},
      {"TSignatureIDString<enum E>::Get", "E"},
      {"TSignatureIDString<int>::Get", "int"},
      {"X<12class Foo>", "Foo"},                     // leading digits, then the keyword
      {"X<class class Foo>", "class Foo"},           // one keyword only
      {"X<Outer<class Inner>>::Get", "Outer<class Inner>"},
      {"X<char [4]>", "char [4]"},
      {"X<a>b>", "X<a>b>"},                          // unbalanced: the text itself
      {"X<a[>", "X<a[>"},
      {"no brackets", "no brackets"},
      {"X<>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppVarSubNameKey(c.text), c.key) << c.text;
  }
}

TEST_F(AppVarTest, TheEntryAfterTwoHundredFiftySixGoesToASecondBlock) {
  auto registry = std::make_unique<CAppVarRegistry>();
  std::vector<std::unique_ptr<CAppVariable>> variables;
  std::vector<std::string> names;
  for (int i = 0; i <= kAppVarBlockEntries; ++i) names.push_back("v" + std::to_string(i));
  for (int i = 0; i < kAppVarBlockEntries; ++i) {
    variables.push_back(std::make_unique<CAppVariable>(registry.get(), names[i].c_str(),
                                                       &CountingFactory, &CountingDestroyer));
    ASSERT_EQ(variables.back()->GetEntry(), &registry->firstBlock.entries[i]);
  }
  EXPECT_EQ(registry->firstBlock.next, nullptr);
  variables.push_back(std::make_unique<CAppVariable>(registry.get(), names.back().c_str(),
                                                     &CountingFactory, &CountingDestroyer));
  CAppVarEntryBlock* second = registry->firstBlock.next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(variables.back()->GetEntry(), &second->entries[0]);
  EXPECT_EQ(second->usedEntries, 1);

  // A freed slot of a full block is reused before the block's end.
  CAppVarEntry* freed = variables[7]->GetEntry();
  variables[7].reset();
  EXPECT_EQ(registry->firstBlock.usedEntries, kAppVarBlockEntries - 1);
  CAppVariable reuse(registry.get(), "reuse", &CountingFactory, &CountingDestroyer);
  EXPECT_EQ(reuse.GetEntry(), freed);
  reuse.Release();

  // Freeing every entry of a block makes it allocate from its start again.
  variables.clear();
  EXPECT_EQ(registry->firstBlock.usedEntries, 0);
  EXPECT_EQ(registry->firstBlock.allocatedEntries, 0);
  EXPECT_EQ(second->allocatedEntries, 0);
  CAppVariable fresh(registry.get(), "fresh", &CountingFactory, &CountingDestroyer);
  EXPECT_EQ(fresh.GetEntry(), &registry->firstBlock.entries[0]);
  EXPECT_EQ(sCounters.destroyerRuns, kAppVarBlockEntries + 2);
}

TEST_F(AppVarTest, NamesThatNoLongerFitTheArenaGoToTheHeap) {
  auto registry = std::make_unique<CAppVarRegistry>();
  const auto inArena = [&](const char* p) {
    return p >= registry->arena && p < registry->arena + kAppVarArenaSize;
  };
  std::vector<std::unique_ptr<CAppVariable>> variables;
  std::vector<std::string> names;
  // 40 names of 99 characters + NUL fill 4000 bytes; the next 99 do not fit.
  for (int i = 0; i < 41; ++i) {
    std::string name = std::to_string(i);
    name.resize(99, 'n');
    names.push_back(name);
  }
  for (int i = 0; i < 41; ++i) {
    variables.push_back(std::make_unique<CAppVariable>(registry.get(), names[i].c_str(), nullptr,
                                                       nullptr, "X<class Sub>"));
    const CAppVarEntry* entry = variables.back()->GetEntry();
    ASSERT_NE(entry->name, nullptr);
    EXPECT_STREQ(entry->name, names[i].c_str());
    EXPECT_STREQ(entry->subName, "Sub");
    const bool fits = i < 39;  // 39 x (100 + 4) = 4056; the 40th name leaves no room
    EXPECT_EQ(inArena(entry->name), fits) << i;
  }
  // Each copy is placed on its own: the short sub-name key still fits.
  EXPECT_TRUE(inArena(variables.back()->GetEntry()->subName));
  // Releasing frees the heap copies (the sanitizers check) and keeps the arena.
  char* cursor = registry->arenaCursor;
  variables.clear();
  EXPECT_EQ(registry->arenaCursor, cursor);
}

TEST_F(AppVarTest, WithoutARegistryAVariableReadsNull) {
  CAppVariable lonely(nullptr, "lonely", &CountingFactory, &CountingDestroyer);
  EXPECT_FALSE(lonely.IsAttached());
  EXPECT_EQ(lonely.GetValue(), nullptr);
  EXPECT_EQ(sCounters.factoryRuns, 0);
}

TEST(AppVarRegistry, PublishedAddressIsCheckedBeforeUse) {
  CAppVarRegistry* registry = GetAppVarRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(GetAppVarRegistry(), registry);
  EXPECT_EQ(CheckPublishedAppVarRegistry(reinterpret_cast<uintptr_t>(registry)), registry);
  EXPECT_EQ(CheckPublishedAppVarRegistry(0), nullptr);
  auto fake = std::make_unique<CAppVarRegistry>();
  EXPECT_EQ(CheckPublishedAppVarRegistry(reinterpret_cast<uintptr_t>(fake.get())), fake.get());
  fake->tag[47] = 'X';
  EXPECT_EQ(CheckPublishedAppVarRegistry(reinterpret_cast<uintptr_t>(fake.get())), nullptr);
  EXPECT_EQ(CheckPublishedAppVarRegistry(reinterpret_cast<uintptr_t>(fake.get()) + 1), nullptr);
  EXPECT_GE(GetAttachedModuleCount(), 1);
  EXPECT_EQ(GetModuleKey(), GetMainModuleKey());
}

// ---- Registrations

void FillOne(void** slot) { *slot = reinterpret_cast<void*>(uintptr_t{1}); }
void FillTwo(void** slot) { *slot = reinterpret_cast<void*>(uintptr_t{2}); }
void FillThree(void** slot) { *slot = reinterpret_cast<void*>(uintptr_t{3}); }

TEST(AppVarRegistration, FindAndUnlink) {
  auto one = std::make_unique<CAppVarRegistration>("test.reg", &FillOne, 0, "R<class A>");
  auto two = std::make_unique<CAppVarRegistration>("test.reg", &FillTwo, 0, "R<class A>");
  auto three = std::make_unique<CAppVarRegistration>("test.reg", &FillThree, 0, "R<class A>");
  ASSERT_TRUE(one->IsAttached());
  EXPECT_EQ(one->GetEntry(), three->GetEntry());
  // Newest first; all three belong to this module.
  EXPECT_EQ(*one->Find(GetModuleKey(), false), reinterpret_cast<void*>(uintptr_t{3}));
  // A module that registered nothing: the caller's own slot, or -1 thrown.
  const uintptr_t absent = 0x5EED;
  EXPECT_EQ(*one->Find(absent, false), reinterpret_cast<void*>(uintptr_t{1}));
  EXPECT_EQ(*two->Find(absent, false), reinterpret_cast<void*>(uintptr_t{2}));
  try {
    one->Find(absent, true);
    ADD_FAILURE() << "no throw";
  } catch (int e) {
    EXPECT_EQ(e, -1);
  }
  two.reset();  // inner link
  EXPECT_EQ(*one->Find(GetModuleKey(), false), reinterpret_cast<void*>(uintptr_t{3}));
  three.reset();  // head
  EXPECT_EQ(*one->Find(GetModuleKey(), false), reinterpret_cast<void*>(uintptr_t{1}));
  CAppVarEntry* entry = one->GetEntry();
  one.reset();
  EXPECT_EQ(entry->value.load(), nullptr);  // the list is empty and the entry free
}

// ---- A second module of the process

class AppVarModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = MxLoadLibraryAtPath(TARNIX_APP_VAR_TEST_MODULE, &error);
    ASSERT_NE(module_, nullptr) << error;
  }
  // The module is left loaded: unloading it is the process exit's business.

  template <class F>
  F Entry(const char* name) {
    void* entry = MxFindLibraryEntry(module_, name);
    EXPECT_NE(entry, nullptr) << name;
    return reinterpret_cast<F>(entry);
  }

  void* module_ = nullptr;
};

TEST_F(AppVarModuleTest, SecondModuleSeesTheSameVariable) {
  auto attach = Entry<void* (*)(const char*)>("AppVarModuleAttach");
  auto release = Entry<void (*)()>("AppVarModuleRelease");
  auto factoryRuns = Entry<int32_t (*)()>("AppVarModuleFactoryRuns");
  auto destroyerRuns = Entry<int32_t (*)()>("AppVarModuleDestroyerRuns");
  auto moduleKey = Entry<uintptr_t (*)()>("AppVarModuleKey");
  auto moduleRegistry = Entry<void* (*)()>("AppVarModuleRegistry");
  ASSERT_TRUE(attach && release && factoryRuns && destroyerRuns && moduleKey && moduleRegistry);

  EXPECT_EQ(moduleRegistry(), GetAppVarRegistry());
  EXPECT_NE(moduleKey(), GetMainModuleKey());
  EXPECT_NE(moduleKey(), 0u);
  EXPECT_GE(GetAttachedModuleCount(), 2);
  sCounters = {};

  // The module stays loaded for the rest of the process and its counters
  // with it: what it did is counted from here (the test may run again in
  // the same process).
  const int32_t moduleDestroyerRunsBefore = destroyerRuns();

  // The executable first: the module attaches to the executable's value.
  {
    CAppVariable mine("test.executable_first_apv", &CountingFactory, &CountingDestroyer);
    const int32_t moduleRunsBefore = factoryRuns();
    EXPECT_EQ(attach("test.executable_first_apv"), mine.GetValue());
    EXPECT_EQ(factoryRuns(), moduleRunsBefore);
    EXPECT_EQ(sCounters.factoryRuns, 1);
    release();
    EXPECT_EQ(destroyerRuns(), moduleDestroyerRunsBefore);
  }
  EXPECT_EQ(sCounters.destroyerRuns, 1);

  // The module first: the executable attaches to the module's value.
  const int32_t moduleRunsBefore = factoryRuns();
  void* value = attach("test.module_first_apv");
  EXPECT_EQ(factoryRuns(), moduleRunsBefore + 1);
  EXPECT_EQ(*static_cast<int32_t*>(value), 2000);
  {
    CAppVariable mine("test.module_first_apv", &CountingFactory, &CountingDestroyer);
    EXPECT_EQ(mine.GetValue(), value);
    EXPECT_EQ(sCounters.factoryRuns, 1);  // only the first block's run
  }
  EXPECT_EQ(destroyerRuns(), moduleDestroyerRunsBefore);
  release();
  EXPECT_EQ(destroyerRuns(), moduleDestroyerRunsBefore + 1);
}

TEST_F(AppVarModuleTest, SecondModuleCreatesAndCastsWithTheExecutablesCode) {
  auto makeProbe = Entry<uintptr_t (*)(int32_t)>("AppVarModuleMakeProbe");
  auto castProbe = Entry<int32_t (*)(int32_t)>("AppVarModuleCastProbe");
  auto moduleKey = Entry<uintptr_t (*)()>("AppVarModuleKey");
  ASSERT_TRUE(makeProbe && castProbe && moduleKey);

  // Before the executable registers a creator the module uses its own. The
  // executable's registration lasts as long as the process: only the first
  // run of this test in a process sees the time before it.
  static bool sExecutableRegistered = false;
  if (!sExecutableRegistered) {
    EXPECT_EQ(makeProbe(5), moduleKey());
  }

  CCountedPtr<CAppVarProbe> probe;
  ASSERT_EQ(SafeNew(probe, 9), kResultSuccess);  // registers this executable's creator
  sExecutableRegistered = true;
  EXPECT_EQ(probe->value, 9);
  EXPECT_EQ(probe->madeBy, GetMainModuleKey());
  EXPECT_EQ(probe->GetReferenceCount(), 1);

  EXPECT_EQ(makeProbe(6), GetMainModuleKey());
  TSignatureIDString<CDynamicCastEntry, CAppVarProbe>::Get();
  EXPECT_EQ(castProbe(1), 1);
  EXPECT_EQ(castProbe(0), 0);
}

}  // namespace
