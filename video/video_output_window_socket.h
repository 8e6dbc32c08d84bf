#pragma once
// A preview window: a video push socket that shows every frame written into
// it in a desktop window of its own. Each frame is converted by the hub's
// frame converter into the window's frame description (one BGRA plane on the
// window's device) and handed to the window's swap chain, which presents it
// at once. The diagnostic windows of the channel client (spy, node spy,
// statistics) are such sockets.
//
//   CCountedPtr<CVideoOutputWindowSocket> window(
//       new CVideoOutputWindowSocket(hub, "Tarnix Spy Window", false, false));
//   window->Write(request);      // the first frame opens the window
//   window->PumpMessages();      // keeps it responsive between frames
//
// The window is a CVideoOutputView: a Win32 window presenting through a DXGI
// swap chain in the Windows build, an X11 window filled with XPutImage on
// Linux. Everything happens on the writer's thread: the window is created,
// shown and serviced by the thread that writes frames into the socket. Writers
// on several threads (the node spy windows are fed from the converter's) take
// turns: the socket's lock is held through each write, each message pump and
// each answer to GetVideoPushDest. The device's context is locked around the
// swap chain's creation and around each present.
#include <cstdint>
#include <memory>

#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_hub.h"
#include "frames/convert/managed_frame_conversion.h"
#include "video/video_sockets.h"

// The desktop window of a preview socket. The base makes no window.
class CVideoOutputView : public virtual CCountedObject {
 public:
  CVideoOutputView() = default;
  ~CVideoOutputView() override = default;
  CVideoOutputView(const CVideoOutputView&) = delete;
  CVideoOutputView& operator=(const CVideoOutputView&) = delete;

  // Makes the (hidden) window, its outer size the allocation size of traits;
  // 0 when a window exists afterwards (also when it existed before). E_FAIL
  // in the base.
  virtual UlqResult Create(const CImageTraits& traits);
  // Shows the window; nothing in the base.
  virtual void Show();
  // The native window (HWND; the X11 window id on Linux); null in the base
  // and before Create.
  virtual void* GetWindowHandle() const;
  // Handles the messages waiting for the calling thread's windows; nothing
  // in the base.
  virtual void PumpMessages();
};
using CVideoOutputViewPtr = CCountedPtr<CVideoOutputView>;

// The window's back buffer on its device: what a converted frame is copied
// into and presented from. Made per frame description; destroyed (and made
// anew) when the description changes.
class CVideoOutputSwapChain {
 public:
  virtual ~CVideoOutputSwapChain() = default;

  // Creates the back buffer of width x height for view's window (the
  // device's context is locked by the caller).
  virtual UlqResult Create(CVideoOutputView& view, uint32_t width, uint32_t height) = 0;
  // Whether frame is a frame this swap chain can present.
  virtual bool CanPresent(const CAbstractFramePtr& frame) const = 0;
  // Copies frame into the back buffer and presents it (context locked by
  // the caller). Failures are ignored: a frame that cannot be shown is only
  // not shown.
  virtual void Present(const CAbstractFramePtr& frame) = 0;

  const CAbstractFrameDevicePtr& GetDevice() const { return mDevice; }
  // The back buffer's size, once created.
  uint32_t GetWidth() const { return mWidth; }
  uint32_t GetHeight() const { return mHeight; }

 protected:
  explicit CVideoOutputSwapChain(const CAbstractFrameDevicePtr& device) : mDevice(device) {}
  void SetSize(uint32_t width, uint32_t height) {
    mWidth = width;
    mHeight = height;
  }

 private:
  CAbstractFrameDevicePtr mDevice;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
};

class CVideoOutputWindowSocket : public CVideoPushSocket {
 public:
  // hub must not be null (E_POINTER is thrown). A null logger is replaced by
  // the hub's, a null device set by the hub's. The conversion runs on the
  // hub's converter into the window's description; the two flags are kept
  // and not read; closable false gives a window without a close box.
  CVideoOutputWindowSocket(const UAbstractHubPtr& hub, const char* name, bool flag1, bool flag2,
                           bool closable = false, const CRelayLoggerPtr& logger = CRelayLoggerPtr(),
                           double x0 = 0, double y0 = 0, double x1 = 0, double y1 = 0,
                           const CAbstractFrameDeviceSetPtr& deviceSet = CAbstractFrameDeviceSetPtr(),
                           CManagedFrameStoreMode storeMode = kManagedStoreShared,
                           CAbstractFrameStore* destStore = nullptr);
  // Destroys the swap chain, then releases the view (which leaves its
  // window) and the rest.
  ~CVideoOutputWindowSocket() override;

  // A given offer becomes the offered source. Answers {AssignOrConstruct,
  // the offered source's description prepared for the window when it
  // carries traits, no store}.
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;
  // Runs the view's message pump; nothing before the first frame.
  virtual void PumpMessages();

  // The frame spec made into the window's description: one BGRA plane (plane order
  // 0x123) on the window's frame type and adapter, the forced size when the
  // forced rectangle has one, decoder overscan resolved and geometry
  // applied.
  void PrepareSpec(CAbstractFrameSpec& spec) const;

  const CManagedFrameConversion& GetConversion() const { return mConversion; }
  const CAbstractFrameConversionSource& GetOfferedSource() const { return mOfferedSource; }
  const CVideoOutputViewPtr& GetView() const { return mView; }
  const CVideoOutputSwapChain* GetSwapChain() const { return mSwapChain.get(); }
  const UAbstractHubPtr& GetHub() const { return mHub; }
  const CAbstractFrameDeviceSetPtr& GetDeviceSet() const { return mDeviceSet; }
  const CStringBuilder& GetName() const { return mName; }
  int64_t GetPosition() const { return mPosition; }
  bool GetFlag1() const { return mFlag1; }
  bool GetFlag2() const { return mFlag2; }
  bool IsClosable() const { return mClosable; }

 protected:
  // Shows the requested frames in order; see the source file.
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Nothing to flush: 0.
  int32_t DoFlush(bool complete) override;

 private:
  // Makes the view, its window and the swap chain for the frame spec (prepared), and
  // shows the window; the swap chain stays null on failure.
  UlqResult MakeSwapChain(const CAbstractFrameSpec& spec);
  // Copies a converted frame into the back buffer and presents it.
  void PresentFrame(const CAbstractFramePtr& frame);

  // Held through every write, pump and push-destination answer (recursive).
  MxCriticalSection mLock;
  CManagedFrameConversion mConversion;
  CAbstractFrameConversionSource mOfferedSource;
  double mForcedRect[4];
  UAbstractHubPtr mHub;
  CVideoOutputViewPtr mView;
  std::unique_ptr<CVideoOutputSwapChain> mSwapChain;
  int64_t mPosition = 0;
  CAbstractFrameDeviceSetPtr mDeviceSet;
  CStringBuilder mName;
  bool mFlag1;
  bool mFlag2;
  bool mClosable;
};
using CVideoOutputWindowSocketPtr = CCountedPtr<CVideoOutputWindowSocket>;

// The platform part (video_output_window_socket_win32.cpp / _posix.cpp).

// Sets the frame type, subtype and adapter of the window's description:
// Direct3D11 on the first DirectX adapter of hub's statics on Windows (the
// adapter is kept when there is none), MemoryBuffer on the memory adapter on
// Linux.
void SetVideoOutputFrameKind(CAbstractFrameSpec& spec, const UAbstractHubPtr& hub);
// A new platform view (through SafeNew); its result code.
UlqResult MakeVideoOutputView(CVideoOutputViewPtr& out, const char* title, bool closable);
// A new, empty swap chain of device (through SafeNew); E_FAIL when device is
// not one the window can present from.
UlqResult MakeVideoOutputSwapChain(std::unique_ptr<CVideoOutputSwapChain>& out,
                                   const CAbstractFrameDevicePtr& device);
