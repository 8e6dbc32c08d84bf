#pragma once
// A module's export directory: its exported names filed by class, the class
// of a name being its text up to the first ':'. It can be written as one atom
// and read back, so a module's exports can be handed on as data.
//
// The indexes are read without locks, but the lists and counts are not
// locked: changes to one directory come from one thread at a time.
#include <cstdint>
#include <string>

#include "atoms/core/ser_atom.h"
#include "mx/export_names.h"
#include "mx/locked_hash_map.h"

struct MxExportDirectory;
struct MxExportClass;

struct MxExportMember {
  MxExportMember* next = nullptr;
  MxExportMember* previous = nullptr;
  MxNameBuffer name;  // the full export name
  MxExportClass* owner = nullptr;

  explicit MxExportMember(const char* fullName);
  MxExportMember(const MxExportMember&) = delete;
  MxExportMember& operator=(const MxExportMember&) = delete;
  ~MxExportMember();  // unfiles it
};

struct MxExportClass {
  MxExportClass* next = nullptr;
  MxExportClass* previous = nullptr;
  std::string name;
  int32_t flag = 0;  // one byte as written
  MxExportDirectory* directory = nullptr;
  MxExportMember* front = nullptr;
  MxExportMember* back = nullptr;
  int32_t memberCount = 0;

  MxExportClass(std::string className, int32_t classFlag) : name(std::move(className)), flag(classFlag) {}
  MxExportClass(const MxExportClass&) = delete;
  MxExportClass& operator=(const MxExportClass&) = delete;
  ~MxExportClass();  // destroys its members, then unfiles it
};

struct MxExportDirectory {
  std::string name;
  MxExportClass* front = nullptr;
  MxExportClass* back = nullptr;
  int32_t classCount = 0;
  MxLockedHashMap<MxTextKey> classIndex;   // class name -> class
  MxLockedHashMap<MxTextKey> memberIndex;  // full member name -> member

  MxExportDirectory() = default;
  MxExportDirectory(const MxExportDirectory&) = delete;
  MxExportDirectory& operator=(const MxExportDirectory&) = delete;
  ~MxExportDirectory();  // destroys its classes

  MxExportClass* FindClass(const char* className) const;
  MxExportMember* FindMember(const char* fullName) const;
};

// False, changing nothing, when the class is filed already or its name or a
// member's name is taken in the directory.
bool FileClass(MxExportDirectory& directory, MxExportClass& exportClass);
bool UnfileClass(MxExportDirectory& directory, MxExportClass& exportClass);
// False, changing nothing, when the member has a class already or its name is
// taken in the class's directory.
bool FileMember(MxExportClass& exportClass, MxExportMember& member);
bool UnfileMember(MxExportClass& exportClass, MxExportMember& member);

MxExportClass* FindOrAddClass(MxExportDirectory& directory, const char* className, int32_t flag);
// Files a new member under the class named by the name's text up to its
// first ':' (the whole name without one).
MxExportMember* FindOrAddMember(MxExportDirectory& directory, const char* fullName, int32_t flag);

// The module-wide directory, made by the first of these additions.
MxExportClass* AddExportClass(const char* className, int32_t flag);
MxExportMember* AddExportMember(const char* fullName, int32_t flag);
MxExportDirectory* ExportDirectory();

void WriteDirectory(CSerAtomPlainBuffer& out, const MxExportDirectory& directory);
void WriteClass(CSerAtomPlainBuffer& out, const MxExportClass& exportClass);
void WriteMember(CSerAtomPlainBuffer& out, const MxExportMember& member);
// New objects; a malformed atom or one with duplicate names fails the layout
// check (0x8C010001) with nothing left allocated.
MxExportDirectory* ReadDirectory(CSerAtomRef atom);
MxExportClass* ReadClass(CSerAtomRef atom);
MxExportMember* ReadMember(CSerAtomRef atom);
