#pragma once
// Loading a module at run time in the tests (dlopen / LoadLibrary).
#include <string>

// The module's handle, or null; error describes a failure.
void* LoadTestModule(const char* path, std::string* error);
void* FindTestModuleEntry(void* module, const char* name);
void UnloadTestModule(void* module);
