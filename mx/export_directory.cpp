#include "mx/export_directory.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "mx/layer_atoms.h"

namespace {

uint64_t AsValue(const void* object) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)); }
template <class T>
T* AsObject(uint64_t value) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

std::atomic<MxExportDirectory*> sModuleDirectory{nullptr};

MxExportDirectory& ModuleDirectory() {
  MxExportDirectory* directory = sModuleDirectory.load(std::memory_order_acquire);
  if (directory != nullptr) return *directory;
  auto made = std::make_unique<MxExportDirectory>();
  MxExportDirectory* expected = nullptr;
  if (sModuleDirectory.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
    return *made.release();
  }
  return *expected;
}

}  // namespace

MxExportMember::MxExportMember(const char* fullName) {
  AppendNamePart(name, MxNamePart{fullName, -1}, true);
}

MxExportMember::~MxExportMember() {
  if (owner != nullptr) UnfileMember(*owner, *this);
}

MxExportClass::~MxExportClass() {
  while (front != nullptr) delete front;  // each member unfiles itself
  if (directory != nullptr) UnfileClass(*directory, *this);
}

MxExportDirectory::~MxExportDirectory() {
  while (front != nullptr) delete front;
}

MxExportClass* MxExportDirectory::FindClass(const char* className) const {
  uint64_t value = 0;
  return classIndex.Find(className != nullptr ? className : "", &value) ? AsObject<MxExportClass>(value) : nullptr;
}

MxExportMember* MxExportDirectory::FindMember(const char* fullName) const {
  uint64_t value = 0;
  return memberIndex.Find(fullName != nullptr ? fullName : "", &value) ? AsObject<MxExportMember>(value) : nullptr;
}

bool FileClass(MxExportDirectory& directory, MxExportClass& exportClass) {
  if (exportClass.directory != nullptr || directory.classIndex.Find(exportClass.name.c_str(), nullptr)) {
    return false;
  }
  for (MxExportMember* member = exportClass.front; member != nullptr; member = member->next) {
    if (directory.memberIndex.Find(member->name.Text(), nullptr)) return false;
  }
  // A class may hold two members of one name only while it is unfiled.
  for (MxExportMember* member = exportClass.front; member != nullptr; member = member->next) {
    for (MxExportMember* other = member->next; other != nullptr; other = other->next) {
      if (std::strcmp(member->name.Text(), other->name.Text()) == 0) return false;
    }
  }
  directory.classIndex.Put(exportClass.name.c_str(), AsValue(&exportClass));
  exportClass.previous = directory.back;
  exportClass.next = nullptr;
  if (directory.back != nullptr) {
    directory.back->next = &exportClass;
  } else {
    directory.front = &exportClass;
  }
  directory.back = &exportClass;
  ++directory.classCount;
  exportClass.directory = &directory;
  for (MxExportMember* member = exportClass.front; member != nullptr; member = member->next) {
    directory.memberIndex.Put(member->name.Text(), AsValue(member));
  }
  return true;
}

bool UnfileClass(MxExportDirectory& directory, MxExportClass& exportClass) {
  if (exportClass.directory != &directory) return false;
  directory.classIndex.Erase(exportClass.name.c_str());
  if (exportClass.previous != nullptr) {
    exportClass.previous->next = exportClass.next;
  } else {
    directory.front = exportClass.next;
  }
  if (exportClass.next != nullptr) {
    exportClass.next->previous = exportClass.previous;
  } else {
    directory.back = exportClass.previous;
  }
  exportClass.next = exportClass.previous = nullptr;
  --directory.classCount;
  exportClass.directory = nullptr;
  for (MxExportMember* member = exportClass.front; member != nullptr; member = member->next) {
    directory.memberIndex.Erase(member->name.Text());
  }
  return true;
}

bool FileMember(MxExportClass& exportClass, MxExportMember& member) {
  if (member.owner != nullptr) return false;
  MxExportDirectory* directory = exportClass.directory;
  if (directory != nullptr) {
    if (directory->memberIndex.Find(member.name.Text(), nullptr)) return false;
    directory->memberIndex.Put(member.name.Text(), AsValue(&member));
  }
  member.previous = exportClass.back;
  member.next = nullptr;
  if (exportClass.back != nullptr) {
    exportClass.back->next = &member;
  } else {
    exportClass.front = &member;
  }
  exportClass.back = &member;
  ++exportClass.memberCount;
  member.owner = &exportClass;
  return true;
}

bool UnfileMember(MxExportClass& exportClass, MxExportMember& member) {
  if (member.owner != &exportClass) return false;
  if (exportClass.directory != nullptr) exportClass.directory->memberIndex.Erase(member.name.Text());
  if (member.previous != nullptr) {
    member.previous->next = member.next;
  } else {
    exportClass.front = member.next;
  }
  if (member.next != nullptr) {
    member.next->previous = member.previous;
  } else {
    exportClass.back = member.previous;
  }
  member.next = member.previous = nullptr;
  --exportClass.memberCount;
  member.owner = nullptr;
  return true;
}

MxExportClass* FindOrAddClass(MxExportDirectory& directory, const char* className, int32_t flag) {
  const char* text = className != nullptr ? className : "";
  if (MxExportClass* found = directory.FindClass(text)) return found;
  auto made = std::make_unique<MxExportClass>(text, flag);
  FileClass(directory, *made);  // cannot fail: the name was free and it has no members
  return made.release();
}

MxExportMember* FindOrAddMember(MxExportDirectory& directory, const char* fullName, int32_t flag) {
  const char* text = fullName != nullptr ? fullName : "";
  if (MxExportMember* found = directory.FindMember(text)) return found;
  const char* colon = std::strchr(text, ':');
  const std::string className = colon != nullptr ? std::string(text, colon) : std::string(text);
  MxExportClass* owner = FindOrAddClass(directory, className.c_str(), flag);
  auto made = std::make_unique<MxExportMember>(text);
  FileMember(*owner, *made);  // cannot fail: the name was free
  return made.release();
}

MxExportClass* AddExportClass(const char* className, int32_t flag) {
  return FindOrAddClass(ModuleDirectory(), className, flag);
}

MxExportMember* AddExportMember(const char* fullName, int32_t flag) {
  return FindOrAddMember(ModuleDirectory(), fullName, flag);
}

MxExportDirectory* ExportDirectory() { return sModuleDirectory.load(std::memory_order_acquire); }

void WriteMember(CSerAtomPlainBuffer& out, const MxExportMember& member) {
  out.InitAtom(kMxMemberAtom);
  CSerAtomPlainBuffer text;
  WriteStringAtom(text, member.name.Text());
  out.AppendChild(text.GetRef());
}

void WriteClass(CSerAtomPlainBuffer& out, const MxExportClass& exportClass) {
  out.InitAtom(kMxClassAtom);
  out.AppendTextItem(exportClass.name.c_str());
  const uint8_t flag = static_cast<uint8_t>(exportClass.flag);
  out.AppendScalarItem(kSerItemChar, &flag, 1);
  for (const MxExportMember* member = exportClass.front; member != nullptr; member = member->next) {
    CSerAtomPlainBuffer written;
    WriteMember(written, *member);
    out.AppendChild(written.GetRef());
  }
}

void WriteDirectory(CSerAtomPlainBuffer& out, const MxExportDirectory& directory) {
  out.InitAtom(kMxDirectoryAtom);
  out.AppendTextItem(directory.name.c_str());
  for (const MxExportClass* exportClass = directory.front; exportClass != nullptr; exportClass = exportClass->next) {
    CSerAtomPlainBuffer written;
    WriteClass(written, *exportClass);
    out.AppendChild(written.GetRef());
  }
}

MxExportMember* ReadMember(CSerAtomRef atom) {
  CheckAtomCode(atom, kMxMemberAtom);
  CSerAtomCursor cursor(atom);
  const std::string name = ReadStringAtom(cursor.TakeItem(kMxStringAtom));
  CheckAtEnd(cursor);
  return new MxExportMember(name.c_str());
}

MxExportClass* ReadClass(CSerAtomRef atom) {
  CheckAtomCode(atom, kMxClassAtom);
  CSerAtomCursor cursor(atom);
  const std::string name = ReadNameText(cursor.TakeItem(kSerItemText));
  // Any valid scalar item may stand for the flag: its first byte is taken.
  const CSerAtomRef flag = cursor.NextItem();
  if (!IsValidScalarItem(flag) || GetScalarType(flag.GetCode()) == 0 || flag.GetPayloadSize() == 0) {
    ThrowSerLayoutError();
  }
  auto exportClass = std::make_unique<MxExportClass>(name, flag.GetPayload()[0]);
  for (CSerAtomRef child = cursor.NextItem(); !child.IsNull(); child = cursor.NextItem()) {
    std::unique_ptr<MxExportMember> member(ReadMember(child));
    if (!FileMember(*exportClass, *member)) ThrowSerLayoutError();
    member.release();
  }
  CheckAtEnd(cursor);
  return exportClass.release();
}

MxExportDirectory* ReadDirectory(CSerAtomRef atom) {
  CheckAtomCode(atom, kMxDirectoryAtom);
  auto directory = std::make_unique<MxExportDirectory>();
  CSerAtomCursor cursor(atom);
  directory->name = ReadNameText(cursor.TakeItem(kSerItemText));
  for (CSerAtomRef child = cursor.NextItem(); !child.IsNull(); child = cursor.NextItem()) {
    std::unique_ptr<MxExportClass> exportClass(ReadClass(child));
    if (!FileClass(*directory, *exportClass)) ThrowSerLayoutError();
    exportClass.release();
  }
  CheckAtEnd(cursor);
  return directory.release();
}
