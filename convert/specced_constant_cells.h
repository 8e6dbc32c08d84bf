#pragma once
// The shared cells behind every cache of specced constants (the picture
// resamplers' filter tables here, the audio rate converters' tables): the
// spin-lock word and the tree-root cell of a constant type, each held in a
// process-wide application variable so that all modules share one cache.
#include <cstdint>

#include "base/objects/result.h"
#include "base/system/app_var.h"
#include "base/threads/spin_lock.h"

// How a cell is made: in new memory with the non-throwing allocator, in a
// place the caller supplies (nothing is allocated), or with the throwing
// allocator whose exceptions become result codes (a thrown code is passed
// on, 0 becoming kResultUnhandledException; out of memory gives
// kResultOutOfMemory; anything else kResultUnhandledException).
enum ECellAllocation : int32_t {
  kCellNoThrow = 0,
  kCellInPlace = 1,
  kCellThrowing = 2,
};

// A spin-lock word (an int32) holding value; *out null on failure.
UlqResult CreateIntCell(int32_t value, CSpinLock** out, ECellAllocation how = kCellNoThrow,
                        void* storage = nullptr);
// A pointer-sized cell holding value.
UlqResult CreatePointerCell(void* value, void*** out, ECellAllocation how = kCellNoThrow,
                            void* storage = nullptr);

// The application-variable factories made from them: a lock word of 0 and
// a root cell of null.
void MakeSpecLockCell(void** value);
void MakeSpecTreeCell(void** value);

// An application variable attached to (name, factory, subName), built in
// storage (sizeof(CAppVariable) bytes, suitably aligned) or in new memory
// when storage is null. The lock's destroyer frees the cell; the tree's
// does nothing (its owner frees the tree). *out null on failure.
UlqResult AttachSpecLock(void* storage, const char* name, AppVarFactory factory, const char* subName,
                         CAppVariable** out);
UlqResult AttachSpecTree(void* storage, const char* name, AppVarFactory factory, const char* subName,
                         CAppVariable** out);
