#pragma once
// The module initialisation list: one forcing entry per unit of the program,
// run in a fixed order before the program does anything else, so that every
// registration (signature identities, serialization registrations, result
// names, factories) exists before any thread looks for it.
//
//   constinit const CModuleInitEntry kEntries[] = {
//       {"InitResultNameStatics", &InitResultNameStatics},
//       {"InitSocketResultNames", nullptr},  // the unit does not exist yet
//   };
//   constinit CModuleInitList sList(kEntries);
//   sList.Run();
//
// A forcing entry only forces once-only statics, so running one again is
// harmless; the list still runs its entries once per process. A static that
// cannot be made ends the process.
#include <cstddef>
#include <cstdint>

#include "base/objects/once_static.h"

struct CModuleInitEntry {
  const char* name;  // the forcing entry's name
  void (*force)();   // null: an entry that does nothing (yet)
};

class CModuleInitList {
 public:
  template <size_t N>
  constexpr explicit CModuleInitList(const CModuleInitEntry (&entries)[N]) noexcept
      : mEntries(entries), mCount(static_cast<int32_t>(N)) {}
  CModuleInitList(const CModuleInitList&) = delete;
  CModuleInitList& operator=(const CModuleInitList&) = delete;

  // The first call runs every entry in order; calls made meanwhile on other
  // threads return when it has finished; later calls return at once.
  void Run();
  bool HasRun() const { return mRun.IsMade(); }

  const CModuleInitEntry* Entries() const { return mEntries; }
  int32_t Count() const { return mCount; }

 private:
  // Made once: its construction runs the entries. Nothing to destroy.
  struct CRun {
    CRun(const CModuleInitEntry* entries, int32_t count);
  };

  const CModuleInitEntry* mEntries;
  int32_t mCount;
  TOnceStatic<CRun> mRun;
};
