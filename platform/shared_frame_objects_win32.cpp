#include <windows.h>

#include <cctype>
#include <string>

#include "platform/shared_frame_objects.h"

namespace {

class Win32SharedFrameObjects : public SharedFrameObjects {
 public:
  ~Win32SharedFrameObjects() override {
    if (mView != nullptr) UnmapViewOfFile(mView);
    for (HANDLE handle : {mSection, mMutex, mEvent}) {
      if (handle != nullptr) CloseHandle(handle);
    }
  }
  uint8_t* View() const override { return mView; }
  uint64_t Size() const override { return mSize; }

  HANDLE mSection = nullptr;
  HANDLE mMutex = nullptr;
  HANDLE mEvent = nullptr;
  uint8_t* mView = nullptr;
  uint64_t mSize = 0;
};

}  // namespace

std::unique_ptr<SharedFrameObjects> MakeSharedFrameObjects(const char* name, uint64_t size) {
  if (name == nullptr || name[0] == '\0' || size == 0) return nullptr;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) return nullptr;
  }
  const std::string base = std::string("Local\\") + name;
  auto objects = std::make_unique<Win32SharedFrameObjects>();
  objects->mSection = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(size >> 32),
                                         DWORD(size & 0xFFFFFFFFu), (base + "Section").c_str());
  if (objects->mSection == nullptr) return nullptr;
  objects->mView = static_cast<uint8_t*>(MapViewOfFile(objects->mSection, FILE_MAP_ALL_ACCESS, 0, 0, SIZE_T(size)));
  objects->mMutex = CreateMutexA(nullptr, FALSE, (base + "Mutex").c_str());
  objects->mEvent = CreateEventA(nullptr, FALSE, FALSE, (base + "Event").c_str());
  if (objects->mView == nullptr || objects->mMutex == nullptr || objects->mEvent == nullptr) return nullptr;
  objects->mSize = size;
  return objects;
}
