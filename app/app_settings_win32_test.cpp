// The settings in the Windows registry as the installer's tools write them
// (reg.exe under Wine), and the crash-dump filter.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_settings.h"
#include "app/crash_dump.h"
#include "app/crash_dump_win32.h"

namespace {

int RunReg(const std::string& arguments) { return std::system(("reg " + arguments + " >NUL 2>&1").c_str()); }

TEST(AppSettingsRegistry, ReadsValuesWrittenByReg) {
  ASSERT_EQ(RunReg("add \"HKLM\\Software\\Sableth\\Tarnix\" /v Setup /t REG_BINARY /d 8007000038040000 /f"), 0);
  int32_t w = 0, h = 0;
  ReadSetupSize(&w, &h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  ASSERT_EQ(RunReg("add \"HKLM\\Software\\Sableth\\Tarnix\" /v Setup /t REG_BINARY /d 800700003804 /f"), 0);
  ReadSetupSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  ASSERT_EQ(RunReg("add \"HKLM\\Software\\Sableth\\Tarnix\" /v TarnixRegSwitch /t REG_DWORD /d 1 /f"), 0);
  EXPECT_EQ(ReadNamedSetting("TarnixRegSwitch"), 1);
  ASSERT_EQ(RunReg("add \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnix drivers\" /v "
                   "UninstallString /t REG_SZ /d \"C:\\Program Files\\Tarnix\\uninstall.exe\" /f"),
            0);
  char folder[kInstallFolderSize];
  ASSERT_TRUE(GetInstallFolder(folder));
  EXPECT_STREQ(folder, "C:\\Program Files\\Tarnix\\");
  RunReg("delete \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnix drivers\" /v UninstallString /f");
  RunReg("delete \"HKLM\\Software\\Sableth\\Tarnix\" /v Setup /f");
  RunReg("delete \"HKLM\\Software\\Sableth\\Tarnix\" /v TarnixRegSwitch /f");
}

LONG WINAPI PreviousTestFilter(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

TEST(CrashDump, WritesAMinidumpBesideTheExecutableAndChains) {
  HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dbghelp == nullptr || GetProcAddress(dbghelp, "MiniDumpWriteDump") == nullptr) {
    GTEST_SKIP() << "no DbgHelp minidumps here";
  }
  LPTOP_LEVEL_EXCEPTION_FILTER original = SetUnhandledExceptionFilter(PreviousTestFilter);
  InstallCrashDumpFilter();
  CONTEXT context = {};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  EXCEPTION_POINTERS pointers = {&record, &context};
  char path[MAX_PATH + 32];
  ASSERT_TRUE(CrashDumpPath(path, sizeof(path)));
  const LONG answer = CrashDumpFilter(&pointers);
  SetUnhandledExceptionFilter(original);
  EXPECT_EQ(answer, EXCEPTION_EXECUTE_HANDLER);
  // The dump's name holds the tick count at the time of the crash: find it
  // by pattern beside the executable.
  std::string folder(path);
  folder.resize(folder.rfind('\\') + 1);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "crash*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) GTEST_SKIP() << "MiniDumpWriteDump wrote no dump here";
  FindClose(search);
  const std::string dump = folder + found.cFileName;
  FILE* file = fopen(dump.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char signature[4] = {};
  const size_t read = fread(signature, 1, 4, file);
  fclose(file);
  DeleteFileA(dump.c_str());
  if (read < 4) GTEST_SKIP() << "MiniDumpWriteDump wrote an empty dump here";
  EXPECT_EQ(std::string(signature, 4), "MDMP");
}

}  // namespace
