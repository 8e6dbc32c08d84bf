#include "sockets/filters/aux_par_filter_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

TEST(AuxParFilterSocket, PassesOnlyWritesWithItsAttachment) {
  int32_t marker = 0;
  int32_t other = 0;
  struct Case {
    const char* name;
    int32_t kind;
    void* attachment;
    bool reject;
    UlqResult result;
    int64_t count;
    size_t written;
  } const cases[] = {
      {"matching", 5, &marker, false, kResultSuccess, 3, 3},
      {"matching, rejecting filter", 5, &marker, true, kResultSuccess, 3, 3},
      {"other attachment", 5, &other, false, kResultSuccess, 3, 0},
      {"other kind", 4, &marker, false, kResultSuccess, 3, 0},
      {"other kind, rejected", 4, &marker, true, kSocketParameterError, 0, 0},
      {"none, rejected", 0, nullptr, true, kSocketParameterError, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
    CCountedPtr<TAuxParFilterSocket<CDataForwardPushSocket>> filter(
        new TAuxParFilterSocket<CDataForwardPushSocket>(target, 5, &marker, c.reject));
    std::vector<int32_t> frames{1, 2, 3};
    R r(FramesOf(frames), 3, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0, c.kind,
        c.attachment);
    EXPECT_EQ(filter->Write(r), c.count);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(target->written.size(), c.written);
  }
}

}  // namespace
