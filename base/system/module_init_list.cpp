#include "base/system/module_init_list.h"

CModuleInitList::CRun::CRun(const CModuleInitEntry* entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].force != nullptr) entries[i].force();
  }
}

void CModuleInitList::Run() { mRun.Get(mEntries, mCount); }
