#include "frames/abstract_frame_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/objects/safe_new.h"
#include "base/testing/recording_logger.h"
#include "frames/frame_results.h"

namespace {

using AnswerFn = int32_t (*)();

constexpr const char* kConstructor = "CAbstractFrameLibrary::CAbstractFrameLibrary";
constexpr const char* kDestructor = "CAbstractFrameLibrary::~CAbstractFrameLibrary";
constexpr const char* kFindFunction = "CAbstractFrameLibrary::FindFunction";
constexpr const char* kAbsentLibrary = "tarnix_absent_frame_library";

// The code a call threw as an int, or 0 when it threw nothing.
template <class F>
int32_t LibraryCallThrownCode(F&& call) {
  try {
    call();
  } catch (int code) {
    return code;
  }
  return 0;
}

class FrameLibraryTest : public testing::Test {
 protected:
  // Makes a library as its creators do, through SafeNew.
  template <class... Args>
  UlqResult Make(CAbstractFrameLibraryPtr& out, Args&&... args) {
    TSafeNewRecord<CAbstractFrameLibrary> record;
    SafeNew(record, std::forward<Args>(args)...);
    out = record.object;
    return record.code;
  }

  void ExpectLines(const std::vector<CRecordedLine>& expected) {
    const std::vector<CRecordedLine> lines = recorder_->Lines();
    ASSERT_EQ(lines.size(), expected.size()) << recorder_->Joined();
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].function, expected[i].function) << i;
      EXPECT_EQ(lines[i].level, expected[i].level) << i;
      EXPECT_EQ(lines[i].text, expected[i].text) << i;
    }
    recorder_->Clear();
  }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
};

TEST_F(FrameLibraryTest, LoadedLibraryResolvesPresentAndMissingEntries) {
  const std::string name = TARNIX_FAKE_TEST_LIBRARY;
  CAbstractFrameLibraryPtr library;
  ASSERT_EQ(Make(library, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_TEST_LIBRARY, false,
                 logger_),
            kResultSuccess);
  ASSERT_NE(library->GetModule(), nullptr);
  EXPECT_TRUE(library->IsOwned());
  EXPECT_FALSE(library->IsOptional());
  ExpectLines({{kConstructor, kLogInfo, "Successfully dynamically-loaded library \"" + name + "\"."}});

  auto answer = reinterpret_cast<AnswerFn>(library->FindFunction("FakeLibraryAnswer", false));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(recorder_->Count(), 0u);

  EXPECT_EQ(library->FindFunction("FakeLibraryAbsentEntry", true), nullptr);
  ExpectLines({{kFindFunction, kLogWarning,
                "Cannot find optional function \"FakeLibraryAbsentEntry\" in dynamically-loaded "
                "library \"" + name + "\", proceeding without it."}});

  EXPECT_EQ(LibraryCallThrownCode([&] { library->FindFunction("FakeLibraryAbsentEntry", false); }),
            kResultCallNotImplemented);
  ExpectLines({{kFindFunction, kLogError,
                "Cannot find required function \"FakeLibraryAbsentEntry\" in dynamically-loaded "
                "library \"" + name + "\"."}});

  // The fake carries no version resource.
  uint16_t major = 1, minor = 1, build = 1, revision = 1;
  EXPECT_EQ(library->GetFileVersion(major, minor, build, revision), kResultFail);
  EXPECT_EQ(major | minor | build | revision, 0);

  library = nullptr;  // the last reference unloads the module
  ExpectLines({{kDestructor, kLogInfo, "Dynamically-unloaded library \"" + name + "\"."}});
}

TEST_F(FrameLibraryTest, AbsentLibraryFailsWhenRequiredAndIsModuleLessWhenOptional) {
  const std::string absentPath = std::string(TARNIX_FAKE_TEST_LIBRARY) + ".absent";
  struct Case {
    bool byPath;
    const char* name;
  };
  for (const Case& c : {Case{false, kAbsentLibrary}, Case{true, absentPath.c_str()}}) {
    SCOPED_TRACE(c.name);
    const std::string quoted = std::string("\"") + c.name + "\"";
    CAbstractFrameLibraryPtr library;
    const UlqResult required =
        c.byPath ? Make(library, CAbstractFrameLibrary::kOwnedPath, c.name, false, logger_)
                 : Make(library, c.name, true, false, logger_);
    EXPECT_EQ(required, kResultFileNotFound);
    EXPECT_EQ(library, nullptr);
    ExpectLines({{kConstructor, kLogError, "Cannot dynamic-load required library " + quoted + "."}});

    const UlqResult optional =
        c.byPath ? Make(library, CAbstractFrameLibrary::kOwnedPath, c.name, true, logger_)
                 : Make(library, c.name, true, true, logger_);
    ASSERT_EQ(optional, kResultSuccess);
    EXPECT_EQ(library->GetModule(), nullptr);
    ExpectLines({{kConstructor, kLogWarning,
                  "Cannot dynamic-load library " + quoted + ", proceeding without it."}});

    // Every lookup on a module-less library is a hard-linked one.
    const std::string hardLinked =
        "Cannot find function \"FakeLibraryAnswer\" in hard-linked library (hard-linked lookups "
        "not enabled for now!)";
    EXPECT_EQ(library->FindFunction("FakeLibraryAnswer", true), nullptr);
    ExpectLines({{kFindFunction, kLogError, hardLinked}});
    EXPECT_EQ(LibraryCallThrownCode([&] { library->FindFunction("FakeLibraryAnswer", false); }),
              kAFNoLookupInHardLinked);
    ExpectLines({{kFindFunction, kLogError, hardLinked}});

    library = nullptr;  // nothing was loaded, nothing is unloaded
    EXPECT_EQ(recorder_->Count(), 0u);
  }
}

TEST_F(FrameLibraryTest, UnloadedAndWrappingFormsLogNothing) {
  CAbstractFrameLibraryPtr notLoaded(new CAbstractFrameLibrary(nullptr, false, false, logger_));
  EXPECT_STREQ(notLoaded->GetName(), "<Hard-linked library>");
  EXPECT_EQ(notLoaded->GetModule(), nullptr);
  EXPECT_FALSE(notLoaded->IsOwned());

  CAbstractFrameLibraryPtr wrapped(
      new CAbstractFrameLibrary(nullptr, static_cast<MxLibraryHandle>(nullptr), true, logger_));
  EXPECT_STREQ(wrapped->GetName(), "<Hard-linked externally-loaded library>");
  EXPECT_TRUE(wrapped->IsOptional());
  EXPECT_TRUE(wrapped->IsOwned());
  notLoaded = nullptr;
  wrapped = nullptr;  // owned, but no module to unload
  EXPECT_EQ(recorder_->Count(), 0u);

  // A wrapped module that the library does not own stays loaded.
  MxLibraryHandle module = MxLoadLibraryAtPath(TARNIX_FAKE_TEST_LIBRARY);
  ASSERT_NE(module, nullptr);
  wrapped = new CAbstractFrameLibrary("fake", module, false, logger_);
  EXPECT_NE(wrapped->FindFunction("FakeLibraryAnswer", false), nullptr);
  wrapped = nullptr;
  EXPECT_EQ(recorder_->Count(), 0u);
  EXPECT_NE(MxFindLibraryEntry(module, "FakeLibraryAnswer"), nullptr);

  // An owned one is unloaded once, with the library.
  wrapped = new CAbstractFrameLibrary("fake", module, true, logger_);
  wrapped = nullptr;
  ExpectLines({{kDestructor, kLogInfo, "Dynamically-unloaded library \"fake\"."}});
}

TEST_F(FrameLibraryTest, BaseServesAbstractDefaultOnly) {
  CAbstractFrameLibraryPtr library(new CAbstractFrameLibrary(nullptr, false, true, logger_));
  EXPECT_TRUE(library->IsKind(kFrameTypeAbstract, kFrameSubtypeDefault));
  const std::pair<CAbstractFrameType, CAbstractFrameSubtype> others[] = {
      {kFrameTypeAny, kFrameSubtypeAny},
      {kFrameTypeAbstract, kFrameSubtypeAny},
      {kFrameTypeAny, kFrameSubtypeDefault},
      {kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype},
      {kFrameTypeMemoryBuffer, kFrameSubtypeDefault},
  };
  for (const auto& [type, subtype] : others) {
    EXPECT_FALSE(library->IsKind(type, subtype)) << type << "/" << subtype;
  }
}

// A module-less library with the flags a test chooses.
class CFlaggedLibrary : public CAbstractFrameLibrary {
 public:
  CFlaggedLibrary(bool optional, bool owned)
      : CAbstractFrameLibrary("lib.dll", static_cast<MxLibraryHandle>(nullptr), owned, nullptr) {
    mOptional = optional;
  }
};

TEST_F(FrameLibraryTest, PrintShowsAddressFlagsAndName) {
  struct Case {
    bool optional;
    bool owned;
    const char* flags;
  };
  for (const Case& c : {Case{false, false, ""}, Case{true, false, " Optional"},
                        Case{false, true, " Owned"}, Case{true, true, " Optional Owned"}}) {
    CAbstractFrameLibraryPtr library(new CFlaggedLibrary(c.optional, c.owned));
    CStringBuilder text;
    library->Print(text);
    char expected[128];
    std::snprintf(expected, sizeof(expected), "[Library:%p %sName:lib.dll]",
                  static_cast<const void*>(library.Get()), c.flags);
    EXPECT_STREQ(text.GetText(), expected);
  }
}

// ---- Library sets

// A library that serves one kind and wraps no module.
class CKindLibrary : public CAbstractFrameLibrary {
 public:
  CKindLibrary(const char* name, CAbstractFrameType type, CAbstractFrameSubtype subtype)
      : CAbstractFrameLibrary(name, static_cast<MxLibraryHandle>(nullptr), false, nullptr),
        mType(type),
        mSubtype(subtype) {}
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override {
    return type == mType && subtype == mSubtype;
  }

 private:
  CAbstractFrameType mType;
  CAbstractFrameSubtype mSubtype;
};

// Loads Direct3D 11 libraries only and counts its loads.
class CCountingLoaderSet : public CAbstractFrameLibrarySet {
 public:
  std::atomic<int32_t> loads{0};

 protected:
  CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                   CAbstractFrameSubtype subtype) override {
    ++loads;
    if (type != kFrameTypeDirect3D11) return nullptr;
    return new CKindLibrary("d3d11", type, subtype);
  }
};

TEST(FrameLibrarySetTest, AddRemoveAndLookUpByIdentity) {
  CCountedPtr<CAbstractFrameLibrarySet> set(new CAbstractFrameLibrarySet);
  CAbstractFrameLibraryPtr a(new CKindLibrary("a", kFrameTypeCuda, kFrameSubtypeDefault));
  CAbstractFrameLibraryPtr b(new CKindLibrary("b", kFrameTypeAMF, kFrameSubtypeDefault));
  CAbstractFrameLibraryPtr c(new CKindLibrary("c", kFrameTypeAMF, kFrameSubtypeDefault));

  EXPECT_FALSE(set->AddLibrary(nullptr));
  EXPECT_TRUE(set->AddLibrary(a));
  EXPECT_TRUE(set->AddLibrary(b));
  EXPECT_TRUE(set->AddLibrary(a));  // already an entry: not added twice
  EXPECT_TRUE(set->AddLibrary(c));
  EXPECT_EQ(set->GetCount(), 3);
  EXPECT_EQ(a->GetReferenceCount(), 2);  // the test's and the set's

  EXPECT_EQ(set->IndexOfLibrary(b), 1);
  EXPECT_EQ(set->GetLibrary(2), c);
  EXPECT_EQ(set->GetLibrary(3), nullptr);
  EXPECT_EQ(set->GetLibrary(-1), nullptr);
  EXPECT_EQ(set->FindLibrary(kFrameTypeAMF, kFrameSubtypeDefault), b);  // the first in order
  EXPECT_EQ(set->FindLibrary(kFrameTypeDirect3D9, kFrameSubtypeDefault), nullptr);

  EXPECT_TRUE(set->RemoveLibrary(a));
  EXPECT_FALSE(set->RemoveLibrary(a));
  EXPECT_EQ(a->GetReferenceCount(), 1);
  EXPECT_EQ(set->GetCount(), 2);
  EXPECT_EQ(set->IndexOfLibrary(b), 0);  // later entries moved up
  EXPECT_EQ(set->IndexOfLibrary(c), 1);
  EXPECT_EQ(set->IndexOfLibrary(a), -1);

  set = nullptr;  // the set releases its entries
  EXPECT_EQ(b->GetReferenceCount(), 1);
}

TEST(FrameLibrarySetTest, FindOrLoadLoadsAKindOnce) {
  CCountedPtr<CCountingLoaderSet> set(new CCountingLoaderSet);
  EXPECT_EQ(set->FindLibrary(kFrameTypeDirect3D11, kFrameSubtypeDefault), nullptr);
  EXPECT_EQ(set->loads, 0);  // finding never loads

  CAbstractFrameLibraryPtr first = set->FindOrLoadLibrary(kFrameTypeDirect3D11, kFrameSubtypeDefault);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(set->loads, 1);
  EXPECT_EQ(set->IndexOfLibrary(first), 0);
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeDirect3D11, kFrameSubtypeDefault), first);
  EXPECT_EQ(set->loads, 1);

  // A kind that nothing serves and nothing loads leaves the set unchanged.
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeDefault), nullptr);
  EXPECT_EQ(set->loads, 2);
  EXPECT_EQ(set->GetCount(), 1);
}

TEST(FrameLibrarySetTest, ConcurrentFindOrLoadLoadsOnce) {
  CCountedPtr<CCountingLoaderSet> set(new CCountingLoaderSet);
  std::vector<CAbstractFrameLibraryPtr> found(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&, i] {
      found[i] = set->FindOrLoadLibrary(kFrameTypeDirect3D11, kFrameSubtypeD3D11VideoDecoder);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(set->loads, 1);
  EXPECT_EQ(set->GetCount(), 1);
  for (const auto& library : found) EXPECT_EQ(library, found[0]);
}

TEST(FrameLibrarySetTest, PrintListsEntriesByIndex) {
  CCountedPtr<CAbstractFrameLibrarySet> set(new CAbstractFrameLibrarySet);
  CStringBuilder empty;
  set->Print(empty);
  EXPECT_STREQ(empty.GetText(), "[]");

  CAbstractFrameLibraryPtr a(new CKindLibrary("a", kFrameTypeCuda, kFrameSubtypeDefault));
  CAbstractFrameLibraryPtr b(new CKindLibrary("b", kFrameTypeAMF, kFrameSubtypeDefault));
  set->AddLibrary(a);
  set->AddLibrary(b);
  CStringBuilder expected;
  expected << "[0:";
  a->Print(expected);
  expected << " 1:";
  b->Print(expected);
  expected << "]";
  CStringBuilder text;
  set->Print(text);
  EXPECT_STREQ(text.GetText(), expected.GetText());
}

}  // namespace
