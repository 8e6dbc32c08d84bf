#pragma once
// The named objects through which frames could be shared with a reader in
// another process instead of the camera driver: a section of memory mapped
// into this process, a mutex guarding it and an event telling a reader that
// a frame is in. On Windows a file mapping, a mutex and an event in the
// session's namespace; elsewhere a shared memory object and two named
// semaphores. Only the objects are made; no frame protocol goes with them.
#include <cstdint>
#include <memory>

class SharedFrameObjects {
 public:
  virtual ~SharedFrameObjects() = default;
  // The mapped view of the section, size bytes.
  virtual uint8_t* View() const = 0;
  virtual uint64_t Size() const = 0;
};

// Makes (or opens, when another process made them) the objects named after
// name (letters and digits only: the platforms' naming rules differ in the
// rest) with a section of size bytes. Null when any of them cannot be made.
std::unique_ptr<SharedFrameObjects> MakeSharedFrameObjects(const char* name, uint64_t size);
