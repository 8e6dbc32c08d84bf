/*
 * Exercises the Direct2D context, its frames, the draw scope and PNG saving over a Direct3D 11
 * test device. The fixture builds a device, a context and a recording logger for each test, and
 * the tests then make frames through MakeFrame, a frame store or the creators. Creators answer a
 * result code where the constructors would throw, so refusals are checked as plain values. Pixels
 * are checked by mapping a bitmap, or by saving it and having a separate Python process decode the
 * file. Locks are probed from a second thread.
 */
#include "frames/directx/direct2d1_context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/testing/direct3d11_test_device.h"

#include <objbase.h>
#include <winerror.h>

#undef GetClassName

namespace {

class Direct2D1Test : public testing::Test {
 protected:
  // GoogleTest leaves out the test body after a skip or a fatal failure here, so the tests use
  // context_ without checking it for null.
  void SetUp() override {
    std::string reason;
    d3d11_ = MakeTestDirect3D11Device(logger_, reason);
    if (!d3d11_) GTEST_SKIP() << reason;
    try {
      context_ = new CDirect2D1Context(d3d11_, nullptr, logger_);
    } catch (int code) {
      FAIL() << "no Direct2D context over the Direct3D 11 device: " << std::hex << code;
    }
  }

  // Each of the four planes gets the picture's own size as its allocation, whatever the format
  // uses. The allocation width therefore equals width, which is what the map mode test expects
  // when it reads 8 back from a wrapped bitmap.
  CAbstractFrameSpec Spec(int32_t format, CAbstractFrameMapMode mode, int32_t width = 8, int32_t height = 4) const {
    CImageTraits traits;
    traits.SetFormat(CImageFormat(format));
    traits.SetSize(width, height);
    traits.SetAlignBits(0, 0);
    for (int32_t plane = 0; plane < 4; ++plane) traits.SetPlaneAllocSize(plane, width, height);
    return CAbstractFrameSpec(kFrameTypeDirect2D1, context_->GetAdapterID().Get(), traits, mode,
                              kFrameSubtypeDefault);
  }

  // MakeFrame answers empty on failure and the cast turns a frame of another type into null, so
  // both cases come back as an empty pointer. Callers must test it before use. The local frame
  // keeps the object alive until the returned pointer has been made.
  CDirect2D1FramePtr Make(const CAbstractFrameSpec& spec) {
    CCountedPtr<CAbstractFrame> frame = context_->MakeFrame(spec);
    return CDirect2D1FramePtr(dynamic_cast<CDirect2D1Frame*>(frame.Get()));
  }

  // Tag and text must both match in full; a line that merely contains the text does not count.
  bool Logged(const char* tag, const std::string& text) const {
    for (const CRecordedLine& line : recorder_->Lines())
      if (line.function == tag && line.text == text) return true;
    return false;
  }
  // Streamed into assertions, so it is built only when one fails and then shows what the code
  // logged on the way.
  std::string Lines() const {
    std::string all;
    for (const CRecordedLine& line : recorder_->Lines()) all += line.function + ": " + line.text + "\n";
    return all;
  }

  // Declared before logger_, whose initialiser reads it. Members are destroyed in reverse order,
  // so context_ lets go before d3d11_, and both before the loggers.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDirect3D11DevicePtr d3d11_;
  CDirect2D1ContextPtr context_;
};

// A pattern whose every byte tells its row and column apart.
std::vector<uint8_t> BitmapPattern(int32_t width, int32_t height) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
  // The cast wraps at 256: byte 0 is 3, byte 4 is 31, byte 32 (the start of row 1 at width 8) is
  // 227, and byte 37 is 262 - 256 = 6. As 7 is odd, a value returns only after 256 bytes, so a
  // shifted row or column shows up in a comparison.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 3);
  // Opaque alpha, so premultiplication leaves the colours alone.
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
  return pixels;
}

// The bitmap's rows as the CPU maps them, each width * 4 bytes.
std::vector<uint8_t> ReadBack(const CDirect2D1FramePtr& frame, int32_t width, int32_t height, UlqResult& r) {
  // The rows are copied out because the mapping ends with this object on return. A failed Map
  // leaves its code in r. An unusable plane leaves r successful but the rows empty, so callers
  // compare the rows as well as r.
  CFrameMapLock map;
  frame->Map(map, kMapModeRead, -1, &r);
  std::vector<uint8_t> rows;
  if (r != kResultSuccess) return rows;
  const uint8_t* base = map.GetMapping().GetPlane(0);
  const int64_t pitch = map.GetMapping().GetPlanePitch(0);
  if (base == nullptr || pitch < width * 4) return rows;
  // Steps by the pitch but copies only width * 4 bytes, since a mapped row may be padded: at width
  // 8, 32 bytes are taken whatever the pitch.
  for (int32_t y = 0; y < height; ++y) rows.insert(rows.end(), base + y * pitch, base + y * pitch + width * 4);
  return rows;
}

TEST_F(Direct2D1Test, ABitmapWrittenThroughMemoryReadsBackPixelForPixel) {
  const int32_t width = 8, height = 4;
  const std::vector<uint8_t> pixels = BitmapPattern(width, height);
  CImageTraits traits = Spec(kFormatBGRA, kMapModeRead, width, height).GetTraits();

  // Made with the pixels.
  CDirect2D1FramePtr made;
  // Options 6 is CANNOT_DRAW (2) with CPU_READ (4). No map mode is passed here; the frame derives
  // kMapModeRead from these options, as checked below.
  ASSERT_EQ(CDirect2D1FrameOverTraitsCreator::New(made, context_, traits, D2D1_BITMAP_OPTIONS(6),
                                                  D2D1_ALPHA_MODE_PREMULTIPLIED, 96.0f, 96.0f, pixels.data()),
            kResultSuccess)
      << Lines();
  EXPECT_EQ(made->GetSpec().GetMapMode(), kMapModeRead);
  UlqResult r = 0;
  EXPECT_EQ(ReadBack(made, width, height, r), pixels) << "made with its pixels";
  ASSERT_EQ(r, kResultSuccess) << Lines();

  // Written into a bitmap, then copied into a readable one.
  const CDirect2D1FramePtr written = Make(Spec(kFormatBGRA, kMapModeAny, width, height));
  const CDirect2D1FramePtr readable = Make(Spec(kFormatBGRA, kMapModeRead, width, height));
  ASSERT_TRUE(written && readable) << Lines();
  EXPECT_EQ(readable->GetBitmap()->GetOptions(), D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW);
  // The pitch is that of the source memory, 8 * 4 = 32 bytes; a null destination means the whole
  // bitmap.
  ASSERT_EQ(written->CopyFromMemory(pixels.data(), uint32_t(width * 4), nullptr), S_OK);
  ASSERT_EQ(readable->GetBitmap()->CopyFromBitmap(nullptr, written->GetBitmap(), nullptr), S_OK);
  EXPECT_EQ(ReadBack(readable, width, height, r), pixels) << "written, then copied";

  // Written straight into the readable bitmap.
  ASSERT_EQ(readable->CopyFromMemory(pixels.data(), uint32_t(width * 4), nullptr), S_OK);
  std::vector<uint8_t> straight = ReadBack(readable, width, height, r);
  EXPECT_EQ(straight, pixels) << "written straight";
}

TEST_F(Direct2D1Test, AMappedFrameHoldsTheContextLockUntilUnmapped) {
  const CDirect2D1FramePtr frame = Make(Spec(kFormatBGRA, kMapModeRead));
  ASSERT_TRUE(frame) << Lines();
  // A second thread makes the attempt, because a lock that is re-entrant for its owner would admit
  // the mapping thread. It must only try: a waiting thread would never finish while this one sits
  // in join with the frame mapped. A lock that was gained is released on the thread that gained
  // it.
  auto tryFromAnotherThread = [this] {
    UlqResult result = 0;
    std::thread([&] {
      result = context_->DoLockContext(true);
      if (result == kResultSuccess) context_->DoUnlockContext();
    }).join();
    return result;
  };
  {
    // The end of this block unmaps the frame, and with that frees the lock for the second attempt.
    CFrameMapLock map;
    UlqResult r = 0;
    frame->Map(map, kMapModeRead, -1, &r);
    ASSERT_EQ(r, kResultSuccess) << Lines();
    EXPECT_NE(tryFromAnotherThread(), kResultSuccess);
  }
  EXPECT_EQ(tryFromAnotherThread(), kResultSuccess);
}

TEST_F(Direct2D1Test, BitmapOptionsFollowTheMapModeAndBack) {
  struct Case {
    CAbstractFrameMapMode mode;
    D2D1_BITMAP_OPTIONS options;
    CAbstractFrameMapMode wrapped;
  };
  // The third row is no round trip: kMapModeAny makes a bitmap with no options, and such a bitmap
  // wraps back as kMapModeTarget, just like one with the TARGET option.
  const Case cases[] = {
      {kMapModeRead, D2D1_BITMAP_OPTIONS(6), kMapModeRead},
      {kMapModeTarget, D2D1_BITMAP_OPTIONS_TARGET, kMapModeTarget},
      {kMapModeAny, D2D1_BITMAP_OPTIONS_NONE, kMapModeTarget},
  };
  for (const Case& c : cases) {
    const CDirect2D1FramePtr frame = Make(Spec(kFormatBGRA, c.mode));
    ASSERT_TRUE(frame) << c.mode << "\n" << Lines();
    EXPECT_EQ(frame->GetBitmap()->GetOptions(), c.options) << c.mode;
    // Wrapping the bitmap reads the map mode and traits back from it.
    CDirect2D1FramePtr wrapped;
    // This creator passes an empty source frame, so the wrapped description comes from the bitmap
    // alone.
    ASSERT_EQ(CDirect2D1FrameOverBitmapCreator::New(wrapped, context_, frame->GetBitmap()), kResultSuccess);
    EXPECT_EQ(wrapped->GetSpec().GetMapMode(), c.wrapped);
    EXPECT_EQ(wrapped->GetSpec().GetTraits().GetImageFormat().GetFormat(), kFormatBGRA);
    EXPECT_EQ(wrapped->GetSpec().GetTraits().GetAllocationWidth(), 8);
    EXPECT_EQ(wrapped->GetBitmap(), frame->GetBitmap());
  }
}

TEST_F(Direct2D1Test, AFormatWithoutDXGIFormatMakesNoFrame) {
  EXPECT_FALSE(Make(Spec(kFormatNV21, kMapModeTarget)));
  // One failure is logged twice on its way out, first by CreateBitmap in hexadecimal and then by
  // MakeFrame in decimal: 0x80004005 read as a signed 32-bit number is -2147467259.
  EXPECT_TRUE(Logged("CDirect2D1Frame::CreateBitmap", "Error 80004005 creating D2D1 bitmap.")) << Lines();
  EXPECT_TRUE(Logged("CDirect2D1Context::MakeFrame",
                     "Error -2147467259 (Generic failure (E_FAIL)) evaluating SafeNew(CDirect2D1FramePtr, this, spec) at line 3286."))
      << Lines();
}

TEST_F(Direct2D1Test, AStoreOfTheContextMakesBitmapsAndAnotherDeviceIsRefused) {
  const CAbstractFrameStorePtr store(
      new CAbstractFrameStore(CAbstractFrameDevicePtr(context_.Get()), Spec(kFormatBGRA, kMapModeTarget), "D2D"));
  CCountedPtr<CAbstractFrame> frame = store->TakeFrame(true);
  auto* d2d = dynamic_cast<CDirect2D1Frame*>(frame.Get());
  ASSERT_NE(d2d, nullptr) << Lines();
  EXPECT_NE(d2d->GetBitmap(), nullptr);
  // d2d is a bare pointer into this frame and holds no reference, so it must not be used from here
  // on.
  frame.Clear();

  const CAbstractFrameStorePtr other(new CAbstractFrameStore(CAbstractFrameDevicePtr(d3d11_.Get()),
                                                             TestDirect3D11Spec(kFormatBGRA, kMapModeTarget), "D3D"));
  CDirect2D1FramePtr refused;
  // The store's device is a Direct3D 11 one, so the frame constructor fails with E_POINTER, which
  // the creator hands back as a code.
  EXPECT_EQ(CDirect2D1FrameForStoreCreator::New(refused, other), kResultPointer);
}

TEST_F(Direct2D1Test, EndDrawTwiceAnswersTheFirstResultAgain) {
  const CDirect2D1FramePtr frame = Make(Spec(kFormatBGRA, kMapModeTarget));
  ASSERT_TRUE(frame) << Lines();
  CDirect2D1DrawScope scope(frame);
  // Clear acts on the context's current target, which is the frame's bitmap only between the
  // scope's construction and EndDraw.
  context_->GetContext()->Clear(D2D1::ColorF(1.0f, 0.0f, 0.0f, 1.0f));
  const HRESULT first = scope.EndDraw();
  EXPECT_EQ(first, S_OK);
  EXPECT_EQ(scope.EndDraw(), first);
  // The lock went with the first EndDraw.
  UlqResult result = 0;
  // scope is still alive here, so success shows that EndDraw itself gave up the lock and not the
  // destructor.
  std::thread([&] {
    result = context_->DoLockContext(true);
    if (result == kResultSuccess) context_->DoUnlockContext();
  }).join();
  EXPECT_EQ(result, kResultSuccess);
}

TEST_F(Direct2D1Test, ARefusingFactoryHookEndsTheConstruction) {
  CCountedPtr<CRecordingLogger> global(new CRecordingLogger);
  CCountedPtr<CRelayLogger> previous;
  // A failed construction reports to the process logger and not to logger_, so a recorder takes
  // that place for the one call. The previous logger is put back before the checks.
  SwapGlobalLogger(&previous, CRelayLoggerPtr(global.Get()));
  bool sawFactory = false;
  CDirect2D1ContextPtr refused;
  const UlqResult result = CDirect2D1ContextCreator::New(
      refused, d3d11_,
      [&](ID2D1Factory1* factory) {
        sawFactory = factory != nullptr;
        // E_ACCESSDENIED is 0x80070005, negative as a long, so the construction stops and answers
        // this very code.
        return long(E_ACCESSDENIED);
      },
      logger_);
  SwapGlobalLogger(nullptr, previous);
  EXPECT_EQ(result, UlqResult(E_ACCESSDENIED));
  EXPECT_TRUE(sawFactory);
  bool logged = false;
  for (const CRecordedLine& line : global->Lines())
    logged |= line.function == "CDirect2D1Context::CDirect2D1Context" && line.text == "Error 80070005 creating D2D1 context.";
  EXPECT_TRUE(logged);

  // No Direct3D 11 device at all.
  CDirect2D1ContextPtr none;
  // The creator takes the device by non-const reference, so the assignment doubles as its
  // argument: it empties d3d11_ and passes that member on.
  EXPECT_EQ(CDirect2D1ContextSpawnCreator::New(none, d3d11_ = CDirect3D11DevicePtr()), kResultFail);
}

// ---- Saving as PNG

// COM on the test's thread, for the imaging component.
class ScopedCom {
 public:
  ScopedCom() : mResult(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ScopedCom() {
    // S_FALSE, for a thread already initialised, counts as success and needs its own
    // CoUninitialize too. A failed call must not be balanced.
    if (SUCCEEDED(mResult)) CoUninitialize();
  }
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;
  HRESULT Result() const { return mResult; }

 private:
  HRESULT mResult;
};

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The system's text for a result code (under Wine, Wine's).
std::string SystemMessage(HRESULT hr) {
  // With ALLOCATE_BUFFER the function stores the address of a buffer of its own in text, hence the
  // cast of &text and the LocalFree below. A code without system text yields just the hexadecimal
  // number.
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr),
      0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::ostringstream out;
  out << "0x" << std::hex << uint32_t(hr);
  if (length != 0 && text != nullptr) out << " " << std::string(text, length);
  if (text != nullptr) LocalFree(text);
  return out.str();
}

// A scratch folder of the build tree, seen by the Unix oracle by its Unix
// name and by this Windows process through Wine's Z: drive.
class ScratchFolder {
 public:
  // The process ID in the name keeps test processes running side by side out of each other's
  // folders.
  explicit ScratchFolder(const std::string& leaf)
      : mUnix(std::string(TARNIX_TEST_DATA_DIR) + "/" + leaf + "_" + std::to_string(GetCurrentProcessId())) {
    CreateDirectoryW(Windows("").c_str(), nullptr);
  }
  ~ScratchFolder() {
    // RemoveDirectoryW removes only an empty folder, so the files go first. Only names requested
    // through Windows() are known here; a file named through Unix() alone would stay behind, and
    // the folder with it.
    for (const std::wstring& name : mNames) DeleteFileW(name.c_str());
    RemoveDirectoryW(Windows("").c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string Unix(const std::string& name) const { return mUnix + (name.empty() ? "" : "/" + name); }
  std::wstring Windows(const std::string& name) {
    // For a folder /b/png_42, the name "frame.png" becomes Z:\b\png_42\frame.png. An empty name
    // gives the folder itself and is not recorded for deletion.
    std::wstring path = L"Z:" + Widen(Unix(name));
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    if (!name.empty()) {
      mNames.push_back(path);
      mNames.push_back(path + L".part");
    }
    return path;
  }

 private:
  std::string mUnix;
  std::vector<std::wstring> mNames;
};

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Decodes png with the standard-library PNG reader in python3 and returns
// its answer: "ok <width> <height>\n" and the RGBA rows, or "error ...".
// Wine starts a Unix program for a Windows process but gives no process
// to wait for, so the answer is awaited as the file the reader renames into
// place, by change notifications on the folder.
std::string ReadPNGWithPython(ScratchFolder& folder, const std::string& png, std::string& failure) {
  const std::wstring answer = folder.Windows("answer");
  // The watch starts before the reader does, so an answer renamed into place at once is still
  // signalled.
  const HANDLE change = FindFirstChangeNotificationW(folder.Windows("").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) {
    failure = "no change notifications on the scratch folder";
    return "";
  }
  std::wstring command = Widen(std::string(TARNIX_PYTHON) + " " + TARNIX_SOURCE_DIR +
                               "/frames/directx/testdata/png_readback.py " + folder.Unix(png) + " " +
                               folder.Unix("answer"));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    // The message is built before the handle is closed, as closing it could replace the last
    // error.
    failure = "python3 could not be started: " + SystemMessage(HRESULT_FROM_WIN32(GetLastError()));
    FindCloseChangeNotification(change);
    return "";
  }
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  // Generous: the reader needs well under a second.
  const ULONGLONG deadline = GetTickCount64() + 120000;
  // The deadline covers the whole wait of 120000 ms, not each round. A notification may concern
  // another file in the folder, so the loop looks for the answer again after each one.
  while (!Exists(answer)) {
    const ULONGLONG now = GetTickCount64();
    // The deadline test comes first because the subtraction is unsigned and would wrap to a huge
    // wait once now had passed it.
    if (now >= deadline || WaitForSingleObject(change, DWORD(deadline - now)) != WAIT_OBJECT_0 ||
        !FindNextChangeNotification(change)) {
      // The answer may have arrived between the last look and the timeout, so it gets one more
      // chance.
      if (Exists(answer)) break;
      failure = "python3 gave no answer";
      FindCloseChangeNotification(change);
      return "";
    }
  }
  FindCloseChangeNotification(change);
  std::string text;
  // Binary mode keeps pixel bytes that look like line ends as they are. If the file cannot be
  // opened, the text stays empty and failure unset; the caller then stops at the missing newline.
  if (FILE* in = _wfopen(answer.c_str(), L"rb")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) text.append(buffer, n);
    fclose(in);
  }
  return text;
}

TEST_F(Direct2D1Test, ABitmapSavedAsPNGDecodesToItsPixels) {
  // Declared first so that it is destroyed last, after the frame and all else that may hold COM
  // objects.
  const ScopedCom com;
  ASSERT_TRUE(SUCCEEDED(com.Result())) << SystemMessage(com.Result());
  // An odd width, so that a row read with a wrong pitch shows.
  const int32_t width = 13, height = 5;
  const std::vector<uint8_t> bgra = BitmapPattern(width, height);
  const CImageTraits traits = Spec(kFormatBGRA, kMapModeTarget, width, height).GetTraits();
  CDirect2D1FramePtr frame;
  ASSERT_EQ(CDirect2D1FrameOverTraitsCreator::New(frame, context_, traits, D2D1_BITMAP_OPTIONS_NONE,
                                                  D2D1_ALPHA_MODE_PREMULTIPLIED, 96.0f, 96.0f, bgra.data()),
            kResultSuccess)
      << Lines();

  ScratchFolder folder("direct2d_png");
  const std::wstring png = folder.Windows("frame.png");
  const HRESULT saved = frame->SaveAsPNG(png.c_str());
  // These codes mean that the encoder is absent or does not support this, so the test is skipped;
  // any other failure fails it.
  if (saved == E_NOTIMPL || saved == WINCODEC_ERR_COMPONENTNOTFOUND || saved == REGDB_E_CLASSNOTREG) {
    // A failed save leaves no file behind.
    EXPECT_FALSE(Exists(png));
    GTEST_SKIP() << "the imaging component here cannot write Direct2D frames as PNG: " << SystemMessage(saved);
  }
  ASSERT_EQ(saved, S_OK) << SystemMessage(saved);

  std::string failure;
  const std::string answer = ReadPNGWithPython(folder, "frame.png", failure);
  ASSERT_TRUE(failure.empty()) << failure;
  // Only the first newline ends the header; later bytes of that value are pixels.
  const size_t end = answer.find('\n');
  ASSERT_NE(end, std::string::npos) << answer;
  ASSERT_EQ(answer.substr(0, end), "ok " + std::to_string(width) + " " + std::to_string(height));
  const std::vector<uint8_t> rgba(answer.begin() + end + 1, answer.end());
  std::vector<uint8_t> expected = bgra;
  // Swaps blue and red to turn BGRA into RGBA: the first pixel 3, 10, 17, 255 becomes 17, 10, 3,
  // 255. Opaque alpha makes premultiplied and straight colours equal, so no further conversion is
  // needed.
  for (size_t i = 0; i + 3 < expected.size(); i += 4) std::swap(expected[i], expected[i + 2]);
  EXPECT_EQ(rgba, expected);
}

TEST_F(Direct2D1Test, ASaveThatCannotBeMadeReportsWhyAndLeavesNoFile) {
  const ScopedCom com;
  ASSERT_TRUE(SUCCEEDED(com.Result())) << SystemMessage(com.Result());
  const CDirect2D1FramePtr frame = Make(Spec(kFormatBGRA, kMapModeTarget));
  ASSERT_TRUE(frame) << Lines();
  ScratchFolder folder("direct2d_png_refused");
  EXPECT_EQ(frame->SaveAsPNG(nullptr), E_POINTER);

  // A folder that is not there: the stream cannot be opened.
  const std::wstring missing = folder.Windows("missing") + L"\\frame.png";
  EXPECT_EQ(frame->SaveAsPNG(missing.c_str()), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

  // A context without a native context has no Direct2D device: nothing is
  // opened.
  const CDirect2D1ContextPtr empty(
      new CDirect2D1Context(nullptr, SignatureDynamicCast<CDirectXAdapterID>(d3d11_->GetAdapterID()), logger_));
  CDirect2D1FramePtr orphan;
  // The bitmap comes from context_ while the frame belongs to the empty context. SaveAsPNG thus
  // gets past its path and bitmap checks and fails on the device, with E_FAIL and not E_POINTER.
  ASSERT_EQ(CDirect2D1FrameOverBitmapCreator::New(orphan, empty, frame->GetBitmap()), kResultSuccess);
  const std::wstring png = folder.Windows("orphan.png");
  EXPECT_EQ(orphan->SaveAsPNG(png.c_str()), E_FAIL);
  EXPECT_FALSE(Exists(png));
}

}  // namespace
