// The program's images as resources of the built executable (type "PNG"),
// decoded by the imaging component.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/testing/program_image_checks.h"

TEST(ProgramImages, ExecutableResourcesDecode) {
  // The build folder's program through Wine's Z: drive.
  std::string path = TARNIX_SERVICE_PROGRAM;
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  HMODULE program = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << path << " error " << GetLastError();
  ExpectProgramImages(program);
  FreeLibrary(program);
}
