#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "platform/shared_frame_objects.h"

namespace {

class PosixSharedFrameObjects : public SharedFrameObjects {
 public:
  // As on Windows, the objects go with their last user: the names are
  // removed now, a reader that has them open keeps them until it closes.
  ~PosixSharedFrameObjects() override {
    if (mView != nullptr) munmap(mView, size_t(mSize));
    if (mSection >= 0) {
      close(mSection);
      shm_unlink((mBase + "Section").c_str());
    }
    if (mMutex != nullptr) {
      sem_close(mMutex);
      sem_unlink((mBase + "Mutex").c_str());
    }
    if (mEvent != nullptr) {
      sem_close(mEvent);
      sem_unlink((mBase + "Event").c_str());
    }
  }
  uint8_t* View() const override { return mView; }
  uint64_t Size() const override { return mSize; }

  std::string mBase;
  int mSection = -1;
  sem_t* mMutex = nullptr;
  sem_t* mEvent = nullptr;
  uint8_t* mView = nullptr;
  uint64_t mSize = 0;
};

}  // namespace

std::unique_ptr<SharedFrameObjects> MakeSharedFrameObjects(const char* name, uint64_t size) {
  if (name == nullptr || name[0] == '\0' || size == 0 || size > uint64_t(SIZE_MAX / 2)) return nullptr;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) return nullptr;
  }
  const std::string base = std::string("/") + name;
  auto objects = std::make_unique<PosixSharedFrameObjects>();
  objects->mBase = base;
  // Readable and writable by this user only.
  objects->mSection = shm_open((base + "Section").c_str(), O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
  if (objects->mSection < 0 || ftruncate(objects->mSection, off_t(size)) != 0) return nullptr;
  objects->mSize = size;
  void* view = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, objects->mSection, 0);
  if (view == MAP_FAILED) {
    objects->mSize = 0;
    return nullptr;
  }
  objects->mView = static_cast<uint8_t*>(view);
  // A mutex is a semaphore of one, an auto-reset event one of none.
  objects->mMutex = sem_open((base + "Mutex").c_str(), O_CREAT, S_IRUSR | S_IWUSR, 1);
  objects->mEvent = sem_open((base + "Event").c_str(), O_CREAT, S_IRUSR | S_IWUSR, 0);
  if (objects->mMutex == SEM_FAILED) objects->mMutex = nullptr;
  if (objects->mEvent == SEM_FAILED) objects->mEvent = nullptr;
  if (objects->mMutex == nullptr || objects->mEvent == nullptr) return nullptr;
  return objects;
}
