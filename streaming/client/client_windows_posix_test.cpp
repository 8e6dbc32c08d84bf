// The diagnostic windows on an X display (the test run starts an Xvfb and
// names it in DISPLAY): the statistics window opens with a receiver group
// and shows the statistics panel; node windows open for a conversion's
// frames and close 5 s after their last frame.
#include "streaming/client/client_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frames/convert/managed_frame_conversion.h"
#include "frames/frame_library_statics.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"
#include "streaming/client/testing/client_windows_rig.h"

using memory_hub_test::CMemoryCopyEnabled;
using memory_hub_test::CMemoryHub;
using memory_hub_test::MemorySpec;
using namespace sw_test;

namespace {

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on. An empty DISPLAY counts as unset.
#define SW_REQUIRE_X_DISPLAY()                                                                     \
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == 0) {                       \
    GTEST_SKIP() << "no X display (DISPLAY unset): the diagnostic windows need one (with-xvfb.sh)"; \
  }

// Whether the socket's window exists and presents its frames.
bool SwWindowShown(const CVideoOutputWindowSocketPtr& socket) {
  // The checks run left to right, so a missing socket or view gives false before anything is
  // called on it.
  return socket != nullptr && socket->GetView() != nullptr && socket->GetView()->GetWindowHandle() != nullptr &&
         socket->GetSwapChain() != nullptr;
}

}  // namespace

TEST(ClientWindowsX11, StatisticsWindowOpensWithAReceiverGroup) {
  SW_REQUIRE_X_DISPLAY();
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CSwWindowRig rig(memory.hub);
  ZPStatisticsWindowOpPtr op;
  CVideoOutputWindowSocketPtr window;
  // A fatal assertion inside the helper returns only from the helper. The wrapper ends the test
  // here too, before op and window are used.
  ASSERT_NO_FATAL_FAILURE(rig.RunStatisticsWindow(op, window));
  EXPECT_TRUE(SwWindowShown(window)) << memory.logger->Joined();
  EXPECT_STREQ(window->GetName().GetText(), "Sw Statistics");
  EXPECT_GE(window->GetPosition(), 1);
  // The panel: its 200 rows are allocated as they are.
  ASSERT_NE(window->GetSwapChain(), nullptr);
  EXPECT_EQ(window->GetSwapChain()->GetHeight(), uint32_t(ZPStatisticsView::kPanelHeight));
  EXPECT_GT(window->GetSwapChain()->GetWidth(), 100u);
  // The operation is over by now; the test's own counted reference in window keeps the socket for
  // the checks above.
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
}

TEST(ClientWindowsX11, NodeWindowsShowTheFramesAndCloseWhenIdle) {
  SW_REQUIRE_X_DISPLAY();
  InitFrameLibraryStatics();
  CMemoryHub memory;
  // Must live across the conversion below: with it the conversion is a single copy node, which the
  // count of two windows relies on.
  CMemoryCopyEnabled copies;
  CSwWindowRig rig(memory.hub);
  CSwCallbacks& callbacks = *rig.callbacks;
  callbacks.SetSetting("EnableNodeSpyWindows", 1);
  // The setting acts only once an upkeep has read it; a conversion run earlier would open no
  // windows.
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return callbacks.IsNodeSpyWindowsOn(); }));

  const CAbstractFramePtr source = memory.hub->GetDeviceSet()->MakeFrame(MemorySpec(PictureTraits(kFormatBGRA, 48, 32)));
  ASSERT_NE(source, nullptr);
  CManagedFrameConversion conversion(memory.hub, MemorySpec(PictureTraits(kFormatBGRA, 48, 32)), kManagedStoreShared,
                                     kAliasKindBlit, kOpKindAssignOrConstruct, nullptr, CAbstractFrameConverterPtr(),
                                     CImageConversionPars());
  CAbstractFramePtr output;
  ASSERT_GE(conversion.Convert(source, output, "Shown", nullptr), 0);
  const std::vector<ZPNodeWindowList::Entry> entries = callbacks.GetWindowState().mNodeWindows.Snapshot();
  // One window for the node's source and one for its output.
  ASSERT_EQ(entries.size(), 2u);
  for (const ZPNodeWindowList::Entry& entry : entries) {
    EXPECT_TRUE(SwWindowShown(entry.mWindow)) << entry.mWindow->GetName().GetText() << " " << rig.logger->Joined();
    EXPECT_EQ(entry.mWindow->GetPosition(), 1);
    EXPECT_EQ(entry.mWindow->GetSwapChain()->GetWidth(), 48u);
  }

  // The callbacks' clock is set by hand, so nothing sleeps. Exactly 5 s after the last write
  // already counts as idle.
  callbacks.now += 5 * kSwSecond;
  // An upkeep closes at most one idle window, so two windows need two calls: 2, 1, 0.
  callbacks.Upkeep();
  callbacks.Upkeep();
  EXPECT_EQ(callbacks.GetWindowState().mNodeWindows.GetCount(), 0);
}
