// The preview window on Linux: an X11 window on the display that DISPLAY
// names, one connection per window, filled with the BGRA rows of each
// converted memory frame through XPutImage. The window's "swap chain" is the
// back-buffer size the socket computed; a frame is put at the window's origin
// and clipped to that size (X11 does not stretch).
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/objects/safe_new.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_frame.h"
#include "video/video_output_window_socket.h"

// Xlib last: its macros (None, Bool, Status, Success...) must not rename what
// the project's headers declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr const char* kVideoOutputDefaultTitle = "VideoOutput";
constexpr const char* kVideoOutputClassName = "VideoOutputClass";
// Window sizes X11 accepts (16-bit fields); traits may ask for anything.
constexpr int64_t kVideoOutputMaxSide = 16384;

// Xlib's default error handler ends the process; a preview window that the
// desktop took away must not end the service.
int IgnoreVideoOutputXError(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

void InstallVideoOutputXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(IgnoreVideoOutputXError); });
}

// _MOTIF_WM_HINTS: which functions the window manager offers.
struct CVideoOutputMotifHints {
  unsigned long flags;
  unsigned long functions;
  unsigned long decorations;
  long inputMode;
  unsigned long status;
};
constexpr unsigned long kMotifHintsFunctions = 1;
constexpr unsigned long kMotifFunctionMove = 4;
constexpr unsigned long kMotifFunctionMinimize = 8;
constexpr unsigned long kMotifFunctionClose = 32;

class CVideoOutputViewX11 : public CVideoOutputView {
 public:
  CVideoOutputViewX11(const char* title, bool closable)
      : mTitle(title != nullptr ? title : kVideoOutputDefaultTitle), mClosable(closable) {}

  // Destroys the window (unless closed already) and closes the connection.
  ~CVideoOutputViewX11() override {
    if (mDisplay == nullptr) return;
    if (mWindow != 0 && !mDestroyed) XDestroyWindow(mDisplay, mWindow);
    if (mGC != nullptr) XFreeGC(mDisplay, mGC);
    XCloseDisplay(mDisplay);
  }

  UlqResult Create(const CImageTraits& traits) override {
    if (mWindow != 0) return kResultSuccess;
    InstallVideoOutputXErrorHandler();
    if (mDisplay == nullptr) mDisplay = XOpenDisplay(nullptr);
    if (mDisplay == nullptr) return kResultFail;
    const int screen = DefaultScreen(mDisplay);
    Visual* visual = DefaultVisual(mDisplay, screen);
    // BGRA rows go to the server as they are: 32-bit pixels with red in
    // bits 16-23, green in 8-15, blue in 0-7.
    if (DefaultDepth(mDisplay, screen) < 24 || visual->red_mask != 0xFF0000u || visual->green_mask != 0xFF00u ||
        visual->blue_mask != 0xFFu) {
      return kResultFail;
    }
    const auto width = static_cast<unsigned int>(std::clamp<int64_t>(traits.GetAllocationWidth(), 1, kVideoOutputMaxSide));
    const auto height =
        static_cast<unsigned int>(std::clamp<int64_t>(traits.GetAllocationHeight(), 1, kVideoOutputMaxSide));
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(mDisplay, screen);
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    mWindow = XCreateWindow(mDisplay, RootWindow(mDisplay, screen), 0, 0, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (mWindow == 0) return kResultFail;
    XStoreName(mDisplay, mWindow, mTitle.c_str());
    XClassHint classHint{};
    classHint.res_name = const_cast<char*>(kVideoOutputClassName);
    classHint.res_class = const_cast<char*>(kVideoOutputClassName);
    XSetClassHint(mDisplay, mWindow, &classHint);
    // A fixed size, as the Windows window has no sizing border.
    XSizeHints* sizeHints = XAllocSizeHints();
    if (sizeHints != nullptr) {
      sizeHints->flags = PMinSize | PMaxSize;
      sizeHints->min_width = sizeHints->max_width = static_cast<int>(width);
      sizeHints->min_height = sizeHints->max_height = static_cast<int>(height);
      XSetWMNormalHints(mDisplay, mWindow, sizeHints);
      XFree(sizeHints);
    }
    // Only a closable window takes part in the close protocol and offers a
    // close function.
    CVideoOutputMotifHints motif{};
    motif.flags = kMotifHintsFunctions;
    motif.functions = kMotifFunctionMove | kMotifFunctionMinimize | (mClosable ? kMotifFunctionClose : 0);
    const Atom motifAtom = XInternAtom(mDisplay, "_MOTIF_WM_HINTS", False);
    XChangeProperty(mDisplay, mWindow, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&motif), 5);
    mDeleteAtom = XInternAtom(mDisplay, "WM_DELETE_WINDOW", False);
    if (mClosable) XSetWMProtocols(mDisplay, mWindow, &mDeleteAtom, 1);
    mGC = XCreateGC(mDisplay, mWindow, 0, nullptr);
    XSync(mDisplay, False);
    return kResultSuccess;
  }

  // Maps the window and waits until the server has mapped it, so that the
  // first picture put into it is not lost. A window shown already (a new
  // back buffer for the same window) gets no second map event.
  void Show() override {
    if (mWindow == 0 || mDestroyed || mMapped) return;
    mMapped = true;
    XMapWindow(mDisplay, mWindow);
    XEvent event;
    do {
      XWindowEvent(mDisplay, mWindow, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
  }

  void* GetWindowHandle() const override { return reinterpret_cast<void*>(static_cast<uintptr_t>(mWindow)); }

  // Handles the waiting events; a close request of a closable window
  // destroys it and ends the pumping, as the quit message does on Windows.
  void PumpMessages() override {
    if (mDisplay == nullptr) return;
    while (XPending(mDisplay) > 0) {
      XEvent event;
      XNextEvent(mDisplay, &event);
      if (event.type == ClientMessage && mClosable && !mDestroyed &&
          static_cast<Atom>(event.xclient.data.l[0]) == mDeleteAtom) {
        XDestroyWindow(mDisplay, mWindow);
        XSync(mDisplay, False);
        mDestroyed = true;
        break;
      }
    }
  }

  // Puts width x height pixels of BGRA rows at the window's origin and waits
  // until the server has them.
  void PutPicture(const uint8_t* pixels, int64_t pitch, int32_t width, int32_t height) {
    if (mWindow == 0 || mDestroyed || width <= 0 || height <= 0 || pitch < int64_t(width) * 4 ||
        pitch > 0x7FFFFFFF) {
      return;
    }
    const int screen = DefaultScreen(mDisplay);
    XImage* image = XCreateImage(mDisplay, DefaultVisual(mDisplay, screen), DefaultDepth(mDisplay, screen),
                                 ZPixmap, 0, reinterpret_cast<char*>(const_cast<uint8_t*>(pixels)),
                                 static_cast<unsigned int>(width), static_cast<unsigned int>(height), 32,
                                 static_cast<int>(pitch));
    if (image == nullptr) return;
    if (image->bits_per_pixel == 32) {
      XPutImage(mDisplay, mWindow, mGC, image, 0, 0, 0, 0, static_cast<unsigned int>(width),
                static_cast<unsigned int>(height));
    }
    image->data = nullptr;  // the frame's memory
    XDestroyImage(image);
    XSync(mDisplay, False);
  }

 private:
  std::string mTitle;
  bool mClosable;
  Display* mDisplay = nullptr;
  Window mWindow = 0;
  GC mGC = nullptr;
  Atom mDeleteAtom = 0;
  bool mDestroyed = false;
  bool mMapped = false;
};

class CVideoOutputSwapChainX11 : public CVideoOutputSwapChain {
 public:
  explicit CVideoOutputSwapChainX11(const CAbstractFrameDevicePtr& device) : CVideoOutputSwapChain(device) {}

  UlqResult Create(CVideoOutputView& view, uint32_t width, uint32_t height) override {
    mView = dynamic_cast<CVideoOutputViewX11*>(&view);
    if (mView == nullptr || view.GetWindowHandle() == nullptr) return kResultFail;
    SetSize(width, height);
    return kResultSuccess;
  }

  bool CanPresent(const CAbstractFramePtr& frame) const override {
    auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    return mView != nullptr && memory != nullptr && memory->GetBufferSpec().GetFormatId() == kFormatBGRA &&
           memory->GetBufferSpec().GetPlane(0) != nullptr;
  }

  void Present(const CAbstractFramePtr& frame) override {
    if (!CanPresent(frame)) return;
    const CImageBufferSpec& buffer = static_cast<CMemoryBufferFrame*>(frame.Get())->GetBufferSpec();
    const int64_t width = std::min<int64_t>(buffer.GetWidth(), GetWidth());
    const int64_t height = std::min<int64_t>(buffer.GetHeight(), GetHeight());
    mView->PutPicture(buffer.GetPlane(0), buffer.GetPlanePitch(0), static_cast<int32_t>(width),
                      static_cast<int32_t>(height));
  }

 private:
  CVideoOutputViewX11* mView = nullptr;  // the socket's view outlives its swap chain
};

}  // namespace

void SetVideoOutputFrameKind(CAbstractFrameSpec& spec, const UAbstractHubPtr& /*hub*/) {
  spec.SetFrameKind(kFrameTypeMemoryBuffer, kFrameSubtypeDefault);
  spec.SetAdapterID(GetMemoryBufferAdapterID().Get());
}

UlqResult MakeVideoOutputView(CVideoOutputViewPtr& out, const char* title, bool closable) {
  CVideoOutputViewX11* view = nullptr;
  const UlqResult hr = SafeNewRaw(&view, title, closable);
  if (hr < 0) return hr;
  out = view;
  return kResultSuccess;
}

UlqResult MakeVideoOutputSwapChain(std::unique_ptr<CVideoOutputSwapChain>& out,
                                   const CAbstractFrameDevicePtr& device) {
  if (device == nullptr || device->GetFrameType() != kFrameTypeMemoryBuffer) return kResultFail;
  CVideoOutputSwapChainX11* swapChain = nullptr;
  const UlqResult hr = SafeNewRaw(&swapChain, device);
  if (hr < 0) return hr;
  out.reset(swapChain);
  return kResultSuccess;
}
