// Stack traces on Windows: RtlCaptureStackBackTrace for the calling thread,
// a DbgHelp stack walk of a suspended thread for the others, DbgHelp symbol
// look-ups, toolhelp thread snapshots, and the C++ runtime's Itanium ABI
// demangler.
#include <windows.h>

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/threads/mx_platform.h"
#include "base/logging/stack_trace_platform.h"

namespace {

// DbgHelp's StackWalkEx (its declaration is missing from MinGW's headers);
// older DbgHelp versions offer StackWalk64 only.
using StackWalkExFn = BOOL(WINAPI*)(DWORD machineType, HANDLE process, HANDLE thread,
                                    STACKFRAME_EX* frame, PVOID context,
                                    PREAD_PROCESS_MEMORY_ROUTINE64 readMemory,
                                    PFUNCTION_TABLE_ACCESS_ROUTINE64 functionTableAccess,
                                    PGET_MODULE_BASE_ROUTINE64 getModuleBase,
                                    PTRANSLATE_ADDRESS_ROUTINE64 translateAddress, DWORD flags);

StackWalkExFn StackWalkExEntry() {
  static StackWalkExFn entry = [] {
    HMODULE dbghelp = GetModuleHandleW(L"dbghelp.dll");
    return dbghelp != nullptr ? reinterpret_cast<StackWalkExFn>(reinterpret_cast<void*>(
                                    GetProcAddress(dbghelp, "StackWalkEx")))
                              : nullptr;
  }();
  return entry;
}

// The process's one DbgHelp session, opened on first use (the caller holds
// the trace lock) and closed at process exit.
struct CSymbolHandler {
  HANDLE process = GetCurrentProcess();
  bool initialised = SymInitialize(GetCurrentProcess(), nullptr, TRUE) == TRUE;
  ~CSymbolHandler() {
    if (initialised) SymCleanup(process);
    initialised = false;
  }
};

CSymbolHandler& SymbolHandler() {
  static CSymbolHandler handler;
  return handler;
}

constexpr DWORD kContextFull = 0x10000B;  // CONTEXT_AMD64 | control | integer | floating point

}  // namespace

static_assert(sizeof(IMAGEHLP_MODULE64) == 1680);
static_assert(sizeof(SYMBOL_INFO) == 88);

// Never inlined: the skipped frame must be this function's own.
[[gnu::noinline]] int32_t StackSysCaptureCurrent(uint64_t* frames, int32_t capacity,
                                                 uint32_t* hash) {
  void* addresses[128];
  if (capacity > 128) capacity = 128;
  DWORD digest = 0;
  // Skips this function's own frame.
  const WORD n = RtlCaptureStackBackTrace(1, static_cast<DWORD>(capacity), addresses, &digest);
  for (WORD i = 0; i < n; ++i) frames[i] = reinterpret_cast<uintptr_t>(addresses[i]);
  *hash = digest;
  return n;
}

int32_t StackSysCaptureThread(uint32_t threadId, uint64_t* frames, int32_t capacity,
                              char* description, int32_t descriptionCapacity,
                              CSpinLock* traceLock) {
  HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION,
                             FALSE, threadId);
  if (thread == nullptr) return -1;
  if (description != nullptr && descriptionCapacity > 1) {
    if (MxSysGetThreadDescription(threadId, description, descriptionCapacity) < 0) description[0] = '\0';
  }
  int32_t count = -1;
  {
    // The lock is taken before the thread stops: a stopped thread that held
    // it would never give it back.
    CSpinLockGuard guard(traceLock);
    // The walk reads the modules' unwind tables through the symbol handler.
    CSymbolHandler& handler = SymbolHandler();
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
      CONTEXT context{};
      context.ContextFlags = kContextFull;
      if (GetThreadContext(thread, &context)) {
        STACKFRAME_EX frame{};
        frame.StackFrameSize = sizeof(frame);
        frame.AddrPC.Offset = context.Rip;
        frame.AddrPC.Mode = AddrModeFlat;
        frame.AddrStack.Offset = context.Rsp;
        frame.AddrStack.Mode = AddrModeFlat;
        frame.AddrFrame.Offset = context.Rbp;
        frame.AddrFrame.Mode = AddrModeFlat;
        StackWalkExFn walkEx = StackWalkExEntry();
        count = 0;
        while (count < capacity) {
          const BOOL stepped =
              walkEx != nullptr
                  ? walkEx(IMAGE_FILE_MACHINE_AMD64, handler.process, thread, &frame, &context, nullptr,
                           SymFunctionTableAccess64, SymGetModuleBase64, nullptr, 0)
                  : StackWalk64(IMAGE_FILE_MACHINE_AMD64, handler.process, thread,
                                reinterpret_cast<STACKFRAME64*>(&frame), &context, nullptr,
                                SymFunctionTableAccess64, SymGetModuleBase64, nullptr);
          if (!stepped) break;
          frames[count++] = frame.AddrPC.Offset;
        }
      }
      ResumeThread(thread);
    }
  }
  CloseHandle(thread);
  return count;
}

bool StackSysListThreads(uint64_t* ids, int32_t capacity, int32_t* count) {
  *count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD process = GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more && *count < capacity;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process) ids[(*count)++] = entry.th32ThreadID;
  }
  CloseHandle(snapshot);
  return true;
}

bool StackSysSymbolize(uint64_t address, CFrameSymbol* symbol) {
  CSymbolHandler& handler = SymbolHandler();
  if (!handler.initialised) return false;
  alignas(SYMBOL_INFO) unsigned char buffer[4088] = {};
  auto* info = reinterpret_cast<SYMBOL_INFO*>(buffer);
  info->SizeOfStruct = sizeof(SYMBOL_INFO);
  info->MaxNameLen = 2000;
  DWORD64 displacement = 0;
  if (!SymFromAddr(handler.process, address, &displacement, info)) return false;
  size_t length = info->NameLen < 399 ? info->NameLen : 399;
  length = strnlen(info->Name, length);
  std::memcpy(symbol->name, info->Name, length);
  symbol->name[length] = '\0';
  symbol->displacement = displacement;
  symbol->moduleBase = info->ModBase;
  return true;
}

bool StackSysModuleName(uint64_t moduleBase, uint64_t address, char* name, int32_t capacity) {
  CSymbolHandler& handler = SymbolHandler();
  if (!handler.initialised || capacity <= 0) return false;
  IMAGEHLP_MODULE64 module{};
  module.SizeOfStruct = sizeof(module);
  if (!SymGetModuleInfo64(handler.process, moduleBase, &module)) return false;
  const size_t limit = static_cast<size_t>(capacity - 1) < 32 ? static_cast<size_t>(capacity - 1) : 32;
  const size_t length = strnlen(module.ModuleName, limit);
  std::memcpy(name, module.ModuleName, length);
  name[length] = '\0';
  return length > 0;
}

// The C++ runtime's demangler stands in for libiberty's: without bare types
// allowed only "_Z" names are taken, as libiberty does.
char* StackSysDemangle(const char* name, int32_t options) {
  if (name == nullptr) return nullptr;
  if ((options & kDemangleTypes) == 0 && std::strncmp(name, "_Z", 2) != 0) return nullptr;
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  return status == 0 ? text : nullptr;
}
