#include "frames/abstract_frame_library.h"

#include <utility>

#include "frames/frame_results.h"

namespace {

constexpr const char* kHardLinkedName = "<Hard-linked library>";
constexpr const char* kExternallyLoadedName = "<Hard-linked externally-loaded library>";

}  // namespace

CAbstractFrameLibrary::CAbstractFrameLibrary(const char* fileName, bool load, bool optional,
                                             const CRelayLoggerPtr& logger)
    : mModule(load ? MxLoadSystemLibrary(fileName) : nullptr),
      mName(fileName != nullptr ? fileName : kHardLinkedName),
      mLogger(logger),
      mOptional(optional),
      mOwned(load) {
  if (load) ReportLoad();
}

CAbstractFrameLibrary::CAbstractFrameLibrary(OwnedPath, const char* absolutePath, bool optional,
                                             const CRelayLoggerPtr& logger)
    : mModule(MxLoadLibraryAtPath(absolutePath)),
      mName(absolutePath != nullptr ? absolutePath : kHardLinkedName),
      mLogger(logger),
      mOptional(optional),
      mOwned(true) {
  ReportLoad();
}

CAbstractFrameLibrary::CAbstractFrameLibrary(const char* name, MxLibraryHandle module, bool owned,
                                             const CRelayLoggerPtr& logger)
    : mModule(module),
      mName(name != nullptr ? name : kExternallyLoadedName),
      mLogger(logger),
      mOptional(true),
      mOwned(owned) {}

void CAbstractFrameLibrary::ReportLoad() {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "CAbstractFrameLibrary::CAbstractFrameLibrary";
  if (mModule != nullptr) {
    LogPrintf(mLogger, kFunction, kLogInfo, "Successfully dynamically-loaded library \"%s\".",
              mName);
  } else if (mOptional) {
    LogPrintf(mLogger, kFunction, kLogWarning,
              "Cannot dynamic-load library \"%s\", proceeding without it.", mName);
  } else {
    LogPrintf(mLogger, kFunction, kLogError, "Cannot dynamic-load required library \"%s\".",
              mName);
    ThrowIfFailed(kResultFileNotFound);
  }
}

CAbstractFrameLibrary::~CAbstractFrameLibrary() {
  if (mModule != nullptr && mOwned) {
    MxFreeLibrary(mModule);
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "CAbstractFrameLibrary::~CAbstractFrameLibrary", kLogInfo,
              "Dynamically-unloaded library \"%s\".", mName);
  }
}

bool CAbstractFrameLibrary::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return type == kFrameTypeAbstract && subtype == kFrameSubtypeDefault;
}

void* CAbstractFrameLibrary::FindFunction(const char* entryName, bool optional) const {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "CAbstractFrameLibrary::FindFunction";
  if (mModule == nullptr) {
    LogPrintf(mLogger, kFunction, kLogError,
              "Cannot find function \"%s\" in hard-linked library (hard-linked lookups not "
              "enabled for now!)",
              entryName);
    if (!optional) ThrowIfFailed(kAFNoLookupInHardLinked);
    return nullptr;
  }
  void* entry = MxFindLibraryEntry(mModule, entryName);
  if (entry != nullptr) return entry;
  if (optional) {
    LogPrintf(mLogger, kFunction, kLogWarning,
              "Cannot find optional function \"%s\" in dynamically-loaded library \"%s\", "
              "proceeding without it.",
              entryName, mName);
    return nullptr;
  }
  LogPrintf(mLogger, kFunction, kLogError,
            "Cannot find required function \"%s\" in dynamically-loaded library \"%s\".",
            entryName, mName);
  ThrowIfFailed(kResultCallNotImplemented);
  return nullptr;
}

void CAbstractFrameLibrary::Print(CStringBuilder& text) const {
  text.AppendFormat(64, "[Library:%p %s%sName:%s]", static_cast<const void*>(this),
                    mOptional ? " Optional" : "", mOwned ? " Owned" : "", mName);
}

UlqResult CAbstractFrameLibrary::GetFileVersion(uint16_t& major, uint16_t& minor, uint16_t& build,
                                                uint16_t& revision) const {
  uint16_t version[4];
  const UlqResult result = MxGetLibraryFileVersion(mModule, version);
  major = version[0];
  minor = version[1];
  build = version[2];
  revision = version[3];
  return result;
}

// ---- Library sets

CAbstractFrameLibrarySet::CAbstractFrameLibrarySet() { mSection.Init(); }

CAbstractFrameLibrarySet::~CAbstractFrameLibrarySet() {
  mLibraries.Free();
  mSection.Delete();
}

CAbstractFrameLibraryPtr CAbstractFrameLibrarySet::GetLibrary(int32_t index) {
  MxScopedLock lock(&mSection);
  if (index < 0 || index >= mLibraries.GetCount()) return nullptr;
  return mLibraries[index];
}

bool CAbstractFrameLibrarySet::AddLibrary(const CAbstractFrameLibraryPtr& library) {
  if (library == nullptr) return false;
  MxScopedLock lock(&mSection);
  if (IndexOfLibraryLocked(library) >= 0) return true;
  return mLibraries.Append(library) == kResultSuccess;
}

bool CAbstractFrameLibrarySet::RemoveLibrary(const CAbstractFrameLibraryPtr& library) {
  // The set's reference is dropped after the lock: a library's last release
  // unloads its module and logs, which need not block the set.
  CAbstractFrameLibraryPtr removed;
  MxScopedLock lock(&mSection);
  const int32_t index = IndexOfLibraryLocked(library);
  if (index < 0) return false;
  const int32_t count = mLibraries.GetCount();
  removed = std::move(mLibraries[index]);
  for (int32_t i = index; i + 1 < count; ++i) mLibraries[i] = std::move(mLibraries[i + 1]);
  mLibraries.SetCount(count - 1);
  return true;
}

int32_t CAbstractFrameLibrarySet::IndexOfLibrary(const CAbstractFrameLibrary* library) {
  MxScopedLock lock(&mSection);
  return IndexOfLibraryLocked(library);
}

int32_t CAbstractFrameLibrarySet::IndexOfLibraryLocked(const CAbstractFrameLibrary* library) {
  for (int32_t i = 0; i < mLibraries.GetCount(); ++i) {
    if (mLibraries[i].Get() == library) return i;
  }
  return -1;
}

CAbstractFrameLibraryPtr CAbstractFrameLibrarySet::FindLibrary(CAbstractFrameType type,
                                                               CAbstractFrameSubtype subtype) {
  MxScopedLock lock(&mSection);
  return FindLibraryLocked(type, subtype);
}

CAbstractFrameLibraryPtr CAbstractFrameLibrarySet::FindLibraryLocked(
    CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  for (int32_t i = 0; i < mLibraries.GetCount(); ++i) {
    if (mLibraries[i]->IsKind(type, subtype)) return mLibraries[i];
  }
  return nullptr;
}

CAbstractFrameLibraryPtr CAbstractFrameLibrarySet::FindOrLoadLibrary(
    CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  MxScopedLock lock(&mSection);
  CAbstractFrameLibraryPtr library = FindLibraryLocked(type, subtype);
  if (library != nullptr) return library;
  library = AttemptToLoadNewLibrary(type, subtype);
  // A library the set cannot hold is still the caller's to use.
  if (library != nullptr && IndexOfLibraryLocked(library) < 0) mLibraries.Append(library);
  return library;
}

void CAbstractFrameLibrarySet::Print(CStringBuilder& text) {
  MxScopedLock lock(&mSection);
  text << "[";
  PrintFields(text);
  text << "]";
}

int32_t CAbstractFrameLibrarySet::GetCount() {
  MxScopedLock lock(&mSection);
  return mLibraries.GetCount();
}

CAbstractFrameLibraryPtr CAbstractFrameLibrarySet::AttemptToLoadNewLibrary(CAbstractFrameType,
                                                                           CAbstractFrameSubtype) {
  return nullptr;
}

void CAbstractFrameLibrarySet::PrintFields(CStringBuilder& text) {
  MxScopedLock lock(&mSection);
  for (int32_t i = 0; i < mLibraries.GetCount(); ++i) {
    text.AppendFormat(16, "%s%d:", i > 0 ? " " : "", i);
    mLibraries[i]->Print(text);
  }
}
