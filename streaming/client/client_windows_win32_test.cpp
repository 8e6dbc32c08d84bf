// The diagnostic windows on Windows (under Wine here): the statistics
// window and a node window opened on the application's interop hub, as Win32
// windows presenting through DXGI swap chains. What Wine cannot present
// (no swap chain for a window, no path from memory frames to Direct3D 11)
// is reported as a skip with its reason.
#include <gtest/gtest.h>

#include "base/testing/recording_logger.h"
#include "streaming/client/testing/client_windows_rig.h"
// The interop hub's headers bring windows.h, whose macros (GetCurrentTime,
// GetFreeSpace) would rename declarations of the headers above.
#include "frames/interop/interop_statics.h"

#include <windows.h>

using namespace sw_test;

namespace {

bool SwWin32WindowShown(const CVideoOutputWindowSocketPtr& socket) {
  if (socket == nullptr || socket->GetView() == nullptr || socket->GetSwapChain() == nullptr) return false;
  HWND window = static_cast<HWND>(socket->GetView()->GetWindowHandle());
  return window != nullptr && IsWindow(window) && IsWindowVisible(window);
}

}  // namespace

// The statistics window opens with a receiver group: its thread makes the
// window socket (named with the settings' window title), draws the panel
// and writes it into the window. The window is looked at while it is on:
// once the operation's thread has ended, the system destroys the windows
// that thread made, whenever it gets to it.
TEST(ClientWindowsWin32, StatisticsWindowOpensWithAReceiverGroup) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  const UInteropHubPtr interop = GetInteropHub(CRelayLoggerPtr(recorder.Get()));
  if (interop == nullptr) GTEST_SKIP() << "no interop hub here: " << recorder->Joined();
  CSwWindowRig rig(UAbstractHubPtr(interop.Get()));
  ZPStatisticsWindowOpPtr op;
  CVideoOutputWindowSocketPtr window;
  bool shown = false;
  ASSERT_NO_FATAL_FAILURE(rig.RunStatisticsWindow(op, window, [&] { shown = SwWin32WindowShown(window); }));
  EXPECT_STREQ(window->GetName().GetText(), "Sw Statistics");
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
  if (window->GetSwapChain() == nullptr) {
    GTEST_SKIP() << "the panel reached no swap chain here (position " << window->GetPosition()
                 << "): " << recorder->Joined();
  }
  EXPECT_TRUE(shown);
  EXPECT_GE(window->GetPosition(), 1);
  EXPECT_EQ(window->GetSwapChain()->GetHeight(), uint32_t(ZPStatisticsView::kPanelHeight));
}
