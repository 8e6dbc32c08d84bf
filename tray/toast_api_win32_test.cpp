// The toast path through a fake Windows Runtime: the toast goes to a
// notifier for the program's own id, with the template's XML (escaped),
// an expiration and no audio element; any failing step answers -1 so that
// the caller shows the balloon; every object is released.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/toast_runtime_win32.h"
#include "tray/tray_win32.h"

namespace {

constexpr GUID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kInspectableId = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

// What the fake runtime saw, and where a test makes it fail.
struct FakeRuntime {
  // Read by Fails on every fake call, so a test can change it between toasts. While it is unset,
  // every step succeeds.
  std::wstring failAt;  // a step name: "manager", "notifier", "document", "load", "factory", "create", "expire", "show"
  std::wstring appUserModelId;
  std::wstring notifierId;
  std::wstring loadedXml;
  // In 100-nanosecond ticks, as read from the boxed value; each toast overwrites it.
  int64_t expiration = 0;
  int32_t shown = 0;
  // Counts the objects derived from Fake. The expiration object is the real one from the code
  // under test and is not counted here.
  int32_t liveObjects = 0;
  int32_t liveStrings = 0;
};
// The runtime's entries are plain functions without a context argument, so the fakes reach the
// test's state through this pointer. It must be set before any fake is called or constructed.
FakeRuntime* gRuntime = nullptr;

bool Fails(const wchar_t* step) { return gRuntime->failAt == step; }

struct FakeString {
  std::wstring text;
};

// Copies the text, as the real function does, so the string stays valid after the caller's buffer
// is gone. The HSTRING is really a FakeString pointer, and only the fakes here may read it.
HRESULT WINAPI FakeCreateString(const wchar_t* text, UINT32 length, HSTRING* out) {
  *out = reinterpret_cast<HSTRING>(new FakeString{std::wstring(text, length)});
  ++gRuntime->liveStrings;
  return S_OK;
}
HRESULT WINAPI FakeDeleteString(HSTRING string) {
  delete reinterpret_cast<FakeString*>(string);
  --gRuntime->liveStrings;
  return S_OK;
}
const wchar_t* WINAPI FakeStringBuffer(HSTRING string, UINT32* length) {
  const std::wstring& text = reinterpret_cast<FakeString*>(string)->text;
  if (length != nullptr) *length = UINT32(text.size());
  return text.c_str();
}
// Gives an empty text for a null string, which is how the Windows Runtime represents one.
std::wstring Text(HSTRING string) { return string == nullptr ? L"" : FakeStringBuffer(string, nullptr); }

// IInspectable's part of every fake: counted, answering its own interface.
template <typename Interface>
class Fake : public Interface {
 public:
  // The object starts with one reference, which belongs to whoever receives the pointer; a fake
  // that is never released stays in liveObjects and fails the test in TearDown.
  explicit Fake(const GUID& id) : mId(id) { ++gRuntime->liveObjects; }
  // Virtual because Release deletes through the Fake base, while the object is one of the derived
  // classes.
  virtual ~Fake() { --gRuntime->liveObjects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, kUnknownId) || IsEqualGUID(iid, kInspectableId) || IsEqualGUID(iid, mId)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++mReferences); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = ULONG(--mReferences);
    // The count is not atomic: the fakes are used from the test's thread alone.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

 private:
  // The one interface id this fake answers to besides IUnknown and IInspectable.
  GUID mId;
  int32_t mReferences = 1;
};

class FakeDocument final : public Fake<IToastXmlDocumentIO> {
 public:
  FakeDocument() : Fake(kXmlDocumentIOId) {}
  // The code under test asks the activated object for two interfaces, LoadXml's and the document's
  // own. The second is answered here and everything else goes to the base, so both pointers share
  // one reference count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // The document's own interface: the same object serves it here.
    if (IsEqualGUID(iid, kXmlDocumentId)) {
      *object = static_cast<IInspectable*>(this);
      AddRef();
      return S_OK;
    }
    return Fake::QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override {
    // Fails before recording, so loadedXml only ever holds a document that was accepted.
    if (Fails(L"load")) return E_FAIL;
    gRuntime->loadedXml = Text(xml);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING, IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable*, IInspectable**) override { return E_NOTIMPL; }
};

class FakeNotification final : public Fake<IToastNotificationRuntime> {
 public:
  // The code under test gets this object straight from the factory and never queries it for an
  // interface, so it needs no real id. FakeNotifier does the same.
  FakeNotification() : Fake(GUID{}) {}
  HRESULT STDMETHODCALLTYPE get_Content(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ExpirationTime(IToastDateTimeReference* value) override {
    if (Fails(L"expire")) return E_FAIL;
    ToastDateTime time{};
    // Reads the time at once through get_Value and keeps no reference, so the caller's Release
    // afterwards is what deletes the expiration object.
    if (value == nullptr || FAILED(value->get_Value(&time))) return E_POINTER;
    gRuntime->expiration = time.universalTime;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExpirationTime(IToastDateTimeReference**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown*, ToastEventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_Dismissed(ToastEventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Activated(IUnknown*, ToastEventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_Activated(ToastEventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Failed(IUnknown*, ToastEventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_Failed(ToastEventToken) override { return E_NOTIMPL; }
};

class FakeNotifier final : public Fake<IToastNotifierRuntime> {
 public:
  FakeNotifier() : Fake(GUID{}) {}
  HRESULT STDMETHODCALLTYPE Show(IToastNotificationRuntime* toast) override {
    // The failure is checked before counting, so shown stays zero when this step is the one made
    // to fail.
    if (Fails(L"show") || toast == nullptr) return E_FAIL;
    ++gRuntime->shown;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Hide(IToastNotificationRuntime*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Setting(int32_t*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable**) override { return E_NOTIMPL; }
};

class FakeManager final : public Fake<IToastNotificationManagerRuntime> {
 public:
  FakeManager() : Fake(kToastManagerStaticsId) {}
  HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifierRuntime**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifierRuntime** notifier) override {
    if (Fails(L"notifier")) return E_FAIL;
    // Recorded so that a test can check that the notifier was requested for the program's own id.
    gRuntime->notifierId = Text(id);
    *notifier = new FakeNotifier();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTemplateContent(int32_t, IInspectable**) override { return E_NOTIMPL; }
};

class FakeToastFactory final : public Fake<IToastNotificationFactoryRuntime> {
 public:
  FakeToastFactory() : Fake(kToastNotificationFactoryId) {}
  HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* document, IToastNotificationRuntime** toast) override {
    // A null document is refused too, so a toast can't be created if the query for the document's
    // interface gave nothing.
    if (Fails(L"create") || document == nullptr) return E_FAIL;
    *toast = new FakeNotification();
    return S_OK;
  }
};

// Serves exactly two pairs of class name and interface id. A wrong class, a wrong id and a step
// made to fail all end in the same E_NOINTERFACE, with the output already null.
HRESULT WINAPI FakeGetActivationFactory(HSTRING classId, REFIID iid, void** factory) {
  *factory = nullptr;
  const std::wstring name = Text(classId);
  if (name == kToastManagerClass && IsEqualGUID(iid, kToastManagerStaticsId) && !Fails(L"manager")) {
    *factory = static_cast<IToastNotificationManagerRuntime*>(new FakeManager());
    return S_OK;
  }
  if (name == kToastNotificationClass && IsEqualGUID(iid, kToastNotificationFactoryId) && !Fails(L"factory")) {
    *factory = static_cast<IToastNotificationFactoryRuntime*>(new FakeToastFactory());
    return S_OK;
  }
  return E_NOINTERFACE;
}
// Only the XML document class can be activated, and the caller must query the result for the
// interface it wants.
HRESULT WINAPI FakeActivateInstance(HSTRING classId, IInspectable** instance) {
  *instance = nullptr;
  if (Text(classId) != kXmlDocumentClass || Fails(L"document")) return E_FAIL;
  *instance = static_cast<IInspectable*>(new FakeDocument());
  return S_OK;
}
HRESULT WINAPI FakeSetAppUserModelId(PCWSTR id) {
  gRuntime->appUserModelId = id;
  return S_OK;
}

// The initialize entry is not given, so the tests never enter a real apartment; the constructor's
// null check allows for that.
ToastRuntimeEntries FakeEntries() {
  ToastRuntimeEntries entries;
  entries.createString = FakeCreateString;
  entries.deleteString = FakeDeleteString;
  entries.stringBuffer = FakeStringBuffer;
  entries.getActivationFactory = FakeGetActivationFactory;
  entries.activateInstance = FakeActivateInstance;
  entries.setAppUserModelId = FakeSetAppUserModelId;
  return entries;
}

// Googletest builds a new fixture for each test, so the counters and recorded values start afresh.
class ToastRuntime : public ::testing::Test {
 protected:
  void SetUp() override { gRuntime = &runtime; }
  // Runs after the test body, when its Win32ToastApi objects and their wrappers are gone, so
  // anything still counted is a leak. The pointer is cleared last because the fakes need it until
  // then.
  void TearDown() override {
    EXPECT_EQ(runtime.liveObjects, 0);
    EXPECT_EQ(runtime.liveStrings, 0);
    gRuntime = nullptr;
  }
  FakeRuntime runtime;
};

// Runs the calls in the order a program would, then shows the same toast twice to see the ids
// count up from 0.
TEST_F(ToastRuntime, ATemplateToastReachesTheProgramsNotifier) {
  Win32ToastApi toasts(FakeEntries());
  ASSERT_TRUE(toasts.IsCompatible());
  toasts.SetIdentity(kToastAppName, kToastAppUserModelId);
  ASSERT_TRUE(toasts.Initialize());
  EXPECT_EQ(runtime.appUserModelId, kToastAppUserModelId);
  TrayToast toast;
  // The ampersand and angle brackets must come out escaped, and the backslashes and space in the
  // path below show how the image URL is made: slashes are turned and the space stays.
  toast.firstLine = L"Tarnix connected via Wi-Fi & <USB>";
  toast.imagePath = L"C:\\Program Files\\Tarnix\\tarnix.png";
  toast.expirationMilliseconds = kToastExpirationMilliseconds;
  FILETIME before;
  // Taken before the first toast, so it is a lower bound for the time the expiration is counted
  // from.
  GetSystemTimeAsFileTime(&before);
  EXPECT_EQ(toasts.Show(toast), 0);
  EXPECT_EQ(toasts.Show(toast), 1);
  EXPECT_EQ(runtime.shown, 2);
  EXPECT_EQ(runtime.notifierId, kToastAppUserModelId);
  EXPECT_EQ(runtime.loadedXml,
            L"<toast><visual><binding template=\"ToastImageAndText02\"><image id=\"1\" "
            L"src=\"file:///C:/Program Files/Tarnix/tarnix.png\"/><text id=\"1\">Tarnix connected via Wi-Fi &amp; "
            L"&lt;USB&gt;</text><text id=\"2\"></text></binding></visual></toast>");
  const int64_t start = int64_t((uint64_t(before.dwHighDateTime) << 32) | before.dwLowDateTime);
  // Both sides are in ticks, 10000 to the millisecond. The upper bound allows 60000 ms, one
  // minute, for a slow machine, so the test checks the unit and epoch without depending on exact
  // timing.
  EXPECT_GE(runtime.expiration, start + kToastExpirationMilliseconds * 10000);
  EXPECT_LT(runtime.expiration, start + (kToastExpirationMilliseconds + 60000) * 10000);
}

// Covers each step of Show in turn with a new Win32ToastApi. TearDown's counts then also prove
// that the objects made before the failing step were released.
TEST_F(ToastRuntime, AnyFailingStepAnswersMinusOne) {
  for (const wchar_t* step :
       {L"manager", L"notifier", L"document", L"load", L"factory", L"create", L"expire", L"show"}) {
    runtime.failAt = step;
    Win32ToastApi toasts(FakeEntries());
    toasts.SetIdentity(kToastAppName, kToastAppUserModelId);
    TrayToast toast;
    toast.firstLine = L"x";
    // Must be above zero: without an expiration Show skips put_ExpirationTime, and the "expire"
    // case would succeed.
    toast.expirationMilliseconds = 1000;
    // The step names are plain ASCII, so narrowing them character by character is enough for the
    // message.
    EXPECT_EQ(toasts.Show(toast), -1) << std::string(step, step + wcslen(step));
  }
  // Not even the "show" case counts, since the fake fails before it increments.
  EXPECT_EQ(runtime.shown, 0);
  // Without the runtime's entries (an older system) nothing is available.
  Win32ToastApi none{ToastRuntimeEntries()};
  EXPECT_FALSE(none.IsCompatible());
  // The identity is set so that the refusals below come from the missing entries and not from an
  // empty name or id.
  none.SetIdentity(kToastAppName, kToastAppUserModelId);
  EXPECT_FALSE(none.Initialize());
  EXPECT_EQ(none.Show(TrayToast()), -1);
}

}  // namespace
