// The preview window on an X display (the test run starts an Xvfb and names
// it in DISPLAY): the window each socket opens, its size and title, the
// back buffer's size, and the pixels read back from the server compared with
// the frames written.
#include "video/video_output_window_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"
#include "sockets/core/stream_position.h"
#include "video/testing/video_test_sockets.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using memory_hub_test::MemorySpec;
using namespace video_test;

namespace {

// The test's own connection to the display the windows are on.
struct XTestDisplay {
  Display* display = XOpenDisplay(nullptr);
  ~XTestDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

struct WindowRig {
  WindowRig() { InitFrameLibraryStatics(); }
  memory_hub_test::CMemoryHub memory;

  // A BGRA memory frame whose pixel (x, y) is PatternPixel(x, y, seed).
  CAbstractFramePtr PatternFrame(int32_t width, int32_t height, uint32_t seed) {
    CAbstractFramePtr frame = memory.hub->GetDeviceSet()->MakeFrame(MemorySpec(PictureTraits(kFormatBGRA, width, height)));
    auto* m = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    if (m == nullptr) return CAbstractFramePtr();
    const CImageBufferSpec& b = m->GetBufferSpec();
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = b.GetPlane(0) + y * b.GetPlanePitch(0);
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t rgb = PatternPixel(x, y, seed);
        row[4 * x + 0] = uint8_t(rgb);        // B
        row[4 * x + 1] = uint8_t(rgb >> 8);   // G
        row[4 * x + 2] = uint8_t(rgb >> 16);  // R
        row[4 * x + 3] = 0xFF;
      }
    }
    return frame;
  }

  static uint32_t PatternPixel(int32_t x, int32_t y, uint32_t seed) {
    const uint32_t r = (uint32_t(x) * 7 + uint32_t(y) * 3 + seed) & 0xFF;
    const uint32_t g = (uint32_t(y) + seed * 5) & 0xFF;
    const uint32_t b = (uint32_t(x) ^ seed) & 0xFF;
    return (r << 16) | (g << 8) | b;
  }

  static int64_t Write(CVideoPushSocket& socket, const std::vector<CAbstractFramePtr>& frames, UlqResult* result) {
    CFrameArray slots = FrameSlots(int64_t(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) VideoFrameSlot(slots, int64_t(i)) = frames[i];
    CDataSocketRequest r(slots, int64_t(frames.size()), kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
    const int64_t n = socket.Write(r);
    *result = r.result;
    return n;
  }
};

Window WindowOf(const CVideoOutputWindowSocket& socket) {
  return socket.GetView() != nullptr ? Window(reinterpret_cast<uintptr_t>(socket.GetView()->GetWindowHandle())) : 0;
}

// Whether window is a child of the root window (a destroyed one is not).
bool WindowExists(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
  bool found = false;
  for (unsigned int i = 0; i < count; ++i) found = found || children[i] == window;
  if (children != nullptr) XFree(children);
  return found;
}

// The first pixel of the window's width x height area that differs from the
// pattern, as "x,y: got G want W"; empty when all match.
std::string FirstPixelDifference(Display* display, Window window, int32_t width, int32_t height, uint32_t seed) {
  XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (image == nullptr) return "no image";
  std::string difference;
  for (int32_t y = 0; y < height && difference.empty(); ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t got = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
      const uint32_t want = WindowRig::PatternPixel(x, y, seed);
      if (got != want) {
        char text[96];
        std::snprintf(text, sizeof text, "%d,%d: got %06X want %06X", x, y, got, want);
        difference = text;
        break;
      }
    }
  }
  XDestroyImage(image);
  return difference;
}

std::string WindowName(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return std::string();
  std::string text(name);
  XFree(name);
  return text;
}

bool TakesDeleteProtocol(Display* display, Window window) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
  const Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || protocols[i] == deleteAtom;
  XFree(protocols);
  return found;
}

// What a window manager sends when the user closes a window.
void SendCloseRequest(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

#define REQUIRE_X_DISPLAY(x)                                                                       \
  if ((x).display == nullptr) {                                                                   \
    GTEST_SKIP() << "no X display (DISPLAY unset or unreachable): the preview window needs one"; \
  }

}  // namespace

// The first frame opens a window titled "VideoOutput" (the socket has no
// name) whose size is the frame's allocation size, makes a back buffer of
// plane 0's allocation size (2 rows more) and shows the frame; a frame of
// another size makes a new back buffer of its size in the same window.
TEST(VideoOutputWindowX11, FirstFrameOpensTheWindowAndShowsIt) {
  XTestDisplay x;
  REQUIRE_X_DISPLAY(x);
  WindowRig rig;
  CVideoOutputWindowSocketPtr socket(new CVideoOutputWindowSocket(rig.memory.hub, nullptr, false, false));
  UlqResult result = 1;
  ASSERT_EQ(rig.Write(*socket, {rig.PatternFrame(320, 176, 1)}, &result), 1);
  EXPECT_EQ(result, kResultSuccess);
  const Window window = WindowOf(*socket);
  ASSERT_NE(window, 0u);
  ASSERT_NE(socket->GetSwapChain(), nullptr);
  EXPECT_EQ(socket->GetSwapChain()->GetWidth(), 320u);
  EXPECT_EQ(socket->GetSwapChain()->GetHeight(), 178u);
  EXPECT_EQ(WindowName(x.display, window), "VideoOutput");
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(x.display, window, &attributes), 0);
  EXPECT_EQ(attributes.width, 320);
  EXPECT_EQ(attributes.height, 176);
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(FirstPixelDifference(x.display, window, 320, 176, 1), "");

  // Smaller: a new back buffer of that size, shown in the first window.
  ASSERT_EQ(rig.Write(*socket, {rig.PatternFrame(160, 96, 2)}, &result), 1);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(WindowOf(*socket), window);
  EXPECT_EQ(socket->GetSwapChain()->GetWidth(), 160u);
  EXPECT_EQ(socket->GetSwapChain()->GetHeight(), 98u);
  EXPECT_EQ(FirstPixelDifference(x.display, window, 160, 96, 2), "");
  ASSERT_NE(XGetWindowAttributes(x.display, window, &attributes), 0);
  EXPECT_EQ(attributes.width, 320);
  EXPECT_EQ(socket->GetPosition(), 2);
}

// A 1280 x 720 frame whose alignment divides both sides gives a window of
// that size and a 1280 x 722 back buffer; with a forced rectangle of
// (0, 0, 640, 360) the pictures are 640 x 360 whatever the frame's size, and
// the window and back buffer are sized from that (360 rows allocated as 368
// under the default 16-row alignment).
TEST(VideoOutputWindowX11, BackBufferSizes) {
  XTestDisplay x;
  REQUIRE_X_DISPLAY(x);
  WindowRig rig;
  CVideoOutputWindowSocketPtr plain(new CVideoOutputWindowSocket(rig.memory.hub, "Plain", false, false));
  UlqResult result = 1;
  ASSERT_EQ(rig.Write(*plain, {rig.PatternFrame(1280, 720, 3)}, &result), 1);
  ASSERT_NE(plain->GetSwapChain(), nullptr);
  EXPECT_EQ(plain->GetSwapChain()->GetWidth(), 1280u);
  EXPECT_EQ(plain->GetSwapChain()->GetHeight(), 722u);
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(x.display, WindowOf(*plain), &attributes), 0);
  EXPECT_EQ(attributes.width, 1280);
  EXPECT_EQ(attributes.height, 720);
  EXPECT_EQ(WindowName(x.display, WindowOf(*plain)), "Plain");

  CVideoOutputWindowSocketPtr forced(
      new CVideoOutputWindowSocket(rig.memory.hub, "Forced", false, false, false, nullptr, 0, 0, 640, 360));
  for (const int32_t width : {1280, 320}) {
    ASSERT_EQ(rig.Write(*forced, {rig.PatternFrame(width, width * 9 / 16, 4)}, &result), 1);
    ASSERT_NE(forced->GetSwapChain(), nullptr);
    EXPECT_EQ(forced->GetConversion().mDest.mSpec.GetTraits().GetWidth(), 640);
    EXPECT_EQ(forced->GetConversion().mDest.mSpec.GetTraits().GetHeight(), 360);
    EXPECT_EQ(forced->GetSwapChain()->GetWidth(), 640u);
    EXPECT_EQ(forced->GetSwapChain()->GetHeight(), 370u);
  }
  ASSERT_NE(XGetWindowAttributes(x.display, WindowOf(*forced), &attributes), 0);
  EXPECT_EQ(attributes.width, 640);
  EXPECT_EQ(attributes.height, 368);
}

// Three frames whose second is null: the first and third are shown (the
// window ends with the third), all three are counted.
TEST(VideoOutputWindowX11, NullFrameInTheMiddle) {
  XTestDisplay x;
  REQUIRE_X_DISPLAY(x);
  WindowRig rig;
  CVideoOutputWindowSocketPtr socket(new CVideoOutputWindowSocket(rig.memory.hub, "Three", false, false));
  UlqResult result = 1;
  EXPECT_EQ(rig.Write(*socket, {rig.PatternFrame(64, 48, 5), nullptr, rig.PatternFrame(64, 48, 6)}, &result), 3);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(socket->GetPosition(), 3);
  EXPECT_EQ(FirstPixelDifference(x.display, WindowOf(*socket), 64, 48, 6), "");
}

// A closable window takes the close protocol: a close request destroys it
// while the socket pumps, the view keeps the old handle and later frames
// open no other window. A window that is not closable ignores the request.
TEST(VideoOutputWindowX11, CloseRequest) {
  XTestDisplay x;
  REQUIRE_X_DISPLAY(x);
  WindowRig rig;
  for (const bool closable : {true, false}) {
    SCOPED_TRACE(closable ? "closable" : "not closable");
    CVideoOutputWindowSocketPtr socket(new CVideoOutputWindowSocket(rig.memory.hub, "Closing", false, false, closable));
    UlqResult result = 1;
    ASSERT_EQ(rig.Write(*socket, {rig.PatternFrame(64, 48, 7)}, &result), 1);
    const Window window = WindowOf(*socket);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(TakesDeleteProtocol(x.display, window), closable);
    SendCloseRequest(x.display, window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (closable && WindowExists(x.display, window) && std::chrono::steady_clock::now() < deadline) {
      socket->PumpMessages();
      XSync(x.display, False);
      std::this_thread::yield();
    }
    socket->PumpMessages();
    XSync(x.display, False);
    EXPECT_EQ(WindowExists(x.display, window), !closable);
    EXPECT_EQ(rig.Write(*socket, {rig.PatternFrame(64, 48, 8)}, &result), 1);
    EXPECT_EQ(result, kResultSuccess);
    EXPECT_EQ(WindowOf(*socket), window);
    EXPECT_EQ(WindowExists(x.display, window), !closable);
  }
}
