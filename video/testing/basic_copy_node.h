#pragma once
// A conversion node for video tests: copies one memory frame into another of
// the same format with the picture converter, whole or cropped to the
// destination's size. Its factory is registered for the whole test program
// and applies only while a CBasicCopyEnabled lives, so no other search sees
// it. It stands in for the memory back-end's own nodes in the tests of the
// converting sockets.
#include <cstdint>

namespace video_test {

class CBasicCopyEnabled {
 public:
  CBasicCopyEnabled();
  ~CBasicCopyEnabled();
  CBasicCopyEnabled(const CBasicCopyEnabled&) = delete;
  CBasicCopyEnabled& operator=(const CBasicCopyEnabled&) = delete;
};

// Copies made by the node in the process.
int32_t GetBasicCopyCount();

}  // namespace video_test
