#pragma once
// The program's module initialisation list: one forcing entry per unit, in
// the fixed order in which the program makes its registrations. The entry
// point calls InitializeModules before anything else (in interactive mode
// right after the check that the older service is not running).
#include "base/system/module_init_list.h"

inline constexpr int32_t kModuleInitEntryCount = 34;

// Runs the list (once per process; other callers wait until it has run).
void InitializeModules();

// The list itself, in order.
CModuleInitList& ModuleInitList();
