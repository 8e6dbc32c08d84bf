// The preview window socket without a window: construction, the description
// it answers and prepares, and the writes that never reach a window.
#include "video/video_output_window_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/objects/safe_new.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"
#include "video/testing/video_test_sockets.h"

using memory_hub_test::MemorySpec;
using namespace video_test;

namespace {

// The window's frame kind and adapter, as the platform sets them.
CAbstractFrameSpec OutputKindOf(const CAbstractFrameSpec& spec, const UAbstractHubPtr& hub) {
  CAbstractFrameSpec copy(spec);
  SetVideoOutputFrameKind(copy, hub);
  return copy;
}

int64_t WriteOutputFrames(CVideoPushSocket& socket, const std::vector<CAbstractFramePtr>& frames, int64_t position,
                          UlqResult* result) {
  CFrameArray slots = FrameSlots(int64_t(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) VideoFrameSlot(slots, int64_t(i)) = frames[i];
  CDataSocketRequest r(slots, int64_t(frames.size()), position, nullptr, CSocketDeadline(), nullptr, 0);
  const int64_t n = socket.Write(r);
  *result = r.result;
  return n;
}

}  // namespace

// Built through SafeNew as the channel client builds it: the hub's logger and
// device set stand in for missing ones, the flags are kept, the conversion
// runs on the hub's converter into a description without decoder overscan.
// A null hub is refused with E_POINTER and no object.
TEST(VideoOutputWindowSocket, ConstructionTakesTheHubsParts) {
  memory_hub_test::CMemoryHub memory;
  TSafeNewRecord<CVideoOutputWindowSocket> record;
  ASSERT_EQ(SafeNew(record, memory.hub, "Spy", true, false), kResultSuccess);
  CVideoOutputWindowSocketPtr socket(record.object);
  EXPECT_EQ(socket->GetLogger().Get(), memory.hub->GetLogger().Get());
  EXPECT_EQ(socket->GetDeviceSet().Get(), memory.hub->GetDeviceSet().Get());
  EXPECT_EQ(socket->GetHub().Get(), memory.hub.Get());
  EXPECT_EQ(socket->GetConversion().GetConverter().Get(), memory.hub->GetConverter().Get());
  EXPECT_STREQ(socket->GetName().GetText(), "Spy");
  EXPECT_TRUE(socket->GetFlag1());
  EXPECT_FALSE(socket->GetFlag2());
  EXPECT_FALSE(socket->IsClosable());
  EXPECT_EQ(socket->GetConversion().GetStoreMode(), kManagedStoreShared);
  EXPECT_EQ(socket->GetConversion().mSource.mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(socket->GetConversion().mDest.mKind, kOpKindAssignOrConstruct);
  EXPECT_FALSE(socket->GetConversion().mDest.mSpec.GetTraits().HasDecoderOverscan());
  EXPECT_EQ(socket->GetConversion().mDest.mSpec.GetFrameType(), kFrameTypeAny);
  // Never written to: no window.
  EXPECT_EQ(socket->GetView(), nullptr);
  socket->PumpMessages();
  EXPECT_EQ(socket->GetView(), nullptr);

  CCountedPtr<CRecordingLogger> other(new CRecordingLogger);
  CAbstractFrameDeviceSetPtr devices(new CAbstractFrameDeviceSet(nullptr, false, other));
  CVideoOutputWindowSocketPtr given(new CVideoOutputWindowSocket(memory.hub, nullptr, false, false, true, other, 0,
                                                                 0, 0, 0, devices));
  EXPECT_EQ(given->GetLogger().Get(), other.Get());
  EXPECT_EQ(given->GetDeviceSet().Get(), devices.Get());
  EXPECT_TRUE(given->GetName().IsEmpty());
  EXPECT_TRUE(given->IsClosable());

  TSafeNewRecord<CVideoOutputWindowSocket> refused;
  EXPECT_EQ(SafeNew(refused, UAbstractHubPtr(), "Spy", false, false), kResultPointer);
  EXPECT_EQ(refused.object, nullptr);
}

// An offer with traits is answered prepared for the window: the window's
// frame kind, one BGRA plane in plane order 0x123, the forced size when the
// rectangle has one, decoder overscan resolved and geometry applied; an
// offer without traits is answered as it is. Always AssignOrConstruct, no
// store; the offer is kept.
TEST(VideoOutputWindowSocket, PushDestIsTheWindowsDescription) {
  memory_hub_test::CMemoryHub memory;
  struct Case {
    const char* name;
    double rect[4];
    int32_t geometry;
    int32_t width, height;
  };
  const Case cases[] = {
      {"as written", {0, 0, 0, 0}, kGeometryNormal, 1280, 720},
      {"forced", {0, 0, 640, 360}, kGeometryNormal, 640, 360},
      {"forced, fractional", {0.5, 0, 641.25, 360.9}, kGeometryNormal, 640, 360},
      {"zero width keeps the size", {10, 10, 10, 20}, kGeometryNormal, 1280, 720},
      {"half width", {0, 0, 0, 0}, kGeometryHalfWidth, 640, 720},
      {"half height", {0, 0, 0, 0}, kGeometryHalfHeight, 1280, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVideoOutputWindowSocketPtr socket(new CVideoOutputWindowSocket(
        memory.hub, "W", false, false, false, nullptr, c.rect[0], c.rect[1], c.rect[2], c.rect[3]));
    CImageTraits traits = PictureTraits(kFormatNV12, 1280, 720);
    traits.SetGeometry(c.geometry);
    const CAbstractFrameConversionSource offer(kAliasKindAlias, MemorySpec(traits));
    const CAbstractFrameConversionDest answer = socket->GetVideoPushDest(&offer);
    EXPECT_EQ(answer.mKind, kOpKindAssignOrConstruct);
    EXPECT_EQ(answer.mStore, nullptr);
    const CAbstractFrameSpec kind = OutputKindOf(offer.mSpec, memory.hub);
    EXPECT_EQ(answer.mSpec.GetFrameType(), kind.GetFrameType());
    EXPECT_EQ(answer.mSpec.GetAdapterID().Get(), kind.GetAdapterID().Get());
    EXPECT_EQ(answer.mSpec.GetSubtype(), kFrameSubtypeDefault);
    EXPECT_TRUE(answer.mSpec.HasTraits());
    const CImageTraits& got = answer.mSpec.GetTraits();
    EXPECT_EQ(got.GetFormatId(), kFormatBGRA);
    EXPECT_EQ(got.GetPlaneOrder(), 0x123u);
    EXPECT_EQ(got.GetWidth(), c.width);
    EXPECT_EQ(got.GetHeight(), c.height);
    EXPECT_EQ(got.GetGeometry(), 0);
    EXPECT_FALSE(got.HasDecoderOverscan());
    EXPECT_EQ(socket->GetOfferedSource().mKind, kAliasKindAlias);
    // Asked again with nothing: the kept offer answers the same.
    EXPECT_EQ(socket->GetVideoPushDest(nullptr).mSpec, answer.mSpec);
  }

  CVideoOutputWindowSocketPtr socket(new CVideoOutputWindowSocket(memory.hub, "W", false, false));
  const CAbstractFrameSpec bare(kFrameTypeMemoryBuffer, nullptr, kMapModeRead, kFrameSubtypeDefault);
  const CAbstractFrameConversionSource offer(kAliasKindBlit, bare);
  const CAbstractFrameConversionDest answer = socket->GetVideoPushDest(&offer);
  EXPECT_EQ(answer.mKind, kOpKindAssignOrConstruct);
  EXPECT_EQ(answer.mSpec, bare);
  EXPECT_EQ(socket->GetVideoPushDest(nullptr).mSpec, bare);
}

// Writes refused before any frame is looked at (nothing transferred): a
// positioned write that does not continue the stream, and frames that are
// not counted frame pointers.
// Null frames are counted and advance the position without a window.
TEST(VideoOutputWindowSocket, RefusedWritesAndNullFrames) {
  memory_hub_test::CMemoryHub memory;
  CVideoOutputWindowSocketPtr socket(new CVideoOutputWindowSocket(memory.hub, "W", false, false));
  UlqResult result = 1;
  EXPECT_EQ(WriteOutputFrames(*socket, {nullptr, nullptr}, kSeqPosition, &result), 2);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(socket->GetPosition(), 2);
  EXPECT_EQ(WriteOutputFrames(*socket, {nullptr}, 3, &result), 0);
  EXPECT_EQ(result, kSocketParameterError);
  EXPECT_EQ(socket->GetPosition(), 2);
  EXPECT_EQ(WriteOutputFrames(*socket, {nullptr}, 2, &result), 1);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(socket->GetPosition(), 3);

  CFrameArray bytes(CDataTraits{});
  CFrameArray::Allocate(bytes, CFramePointer(CDataTraits{}, nullptr), 4, true);
  CDataSocketRequest r(bytes, 4, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(socket->Write(r), 0);
  EXPECT_EQ(r.result, kSocketParameterError);
  EXPECT_EQ(socket->GetView(), nullptr);
}

// Without a device for the window's description the write ends at that frame
// with E_FAIL and makes no window; the next write tries again.
TEST(VideoOutputWindowSocket, NoDeviceEndsTheWrite) {
  memory_hub_test::CMemoryHub memory;
  CAbstractFrameDeviceSetPtr empty(new CAbstractFrameDeviceSet(nullptr, false, memory.logger));
  CVideoOutputWindowSocketPtr socket(
      new CVideoOutputWindowSocket(memory.hub, "W", false, false, false, nullptr, 0, 0, 0, 0, empty));
  const CAbstractFramePtr frame =
      memory.hub->GetDeviceSet()->MakeFrame(MemorySpec(PictureTraits(kFormatBGRA, 64, 32)));
  ASSERT_NE(frame, nullptr);
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    UlqResult result = 1;
    EXPECT_EQ(WriteOutputFrames(*socket, {nullptr, frame, frame}, kSeqPosition, &result), 1);
    EXPECT_EQ(result, kResultFail);
    EXPECT_EQ(socket->GetView(), nullptr);
    EXPECT_EQ(socket->GetSwapChain(), nullptr);
  }
  EXPECT_EQ(socket->GetPosition(), 2);
}

// Writers on two threads (as the node spy windows have) take turns: every
// frame counts once, and the conversion that each write re-targets to its
// own frames' size is never changed under the other.
TEST(VideoOutputWindowSocket, WritersOnSeveralThreadsTakeTurns) {
  memory_hub_test::CMemoryHub memory;
  CAbstractFrameDeviceSetPtr empty(new CAbstractFrameDeviceSet(nullptr, false, memory.logger));
  CVideoOutputWindowSocketPtr socket(
      new CVideoOutputWindowSocket(memory.hub, "W", false, false, false, nullptr, 0, 0, 0, 0, empty));
  constexpr int32_t kWrites = 500;
  const CAbstractFramePtr frames[2] = {
      memory.hub->GetDeviceSet()->MakeFrame(MemorySpec(PictureTraits(kFormatBGRA, 64, 32))),
      memory.hub->GetDeviceSet()->MakeFrame(MemorySpec(PictureTraits(kFormatBGRA, 48, 16)))};
  ASSERT_NE(frames[0], nullptr);
  ASSERT_NE(frames[1], nullptr);
  std::atomic<int32_t> unexpected{0};
  std::vector<std::thread> writers;
  for (const CAbstractFramePtr& frame : frames) {
    writers.emplace_back([&, frame] {
      for (int32_t i = 0; i < kWrites; ++i) {
        UlqResult result = 1;
        // The null frame counts; the frame finds no device and ends the write.
        if (WriteOutputFrames(*socket, {nullptr, frame}, kSeqPosition, &result) != 1 || result != kResultFail) {
          unexpected.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(socket->GetPosition(), 2 * kWrites);
}
