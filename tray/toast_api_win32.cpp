/*
 * Shows toast notifications through Windows Runtime functions that are looked up by name at run
 * time, so the program still starts on a system that lacks them. SystemToastRuntime fills a table
 * of entries and Win32ToastApi calls the runtime only through its table, which lets a test supply
 * its own. A caller sets the identity, then initializes, then shows. Show builds the XML, walks
 * from the toast manager to a notifier and a notification, and answers an id or -1. Small owning
 * wrappers give back strings and interface pointers on every return path.
 */
#include <windows.h>

#include <atomic>
#include <cwchar>

#include "tray/toast_runtime_win32.h"
#include "tray/tray_win32.h"

namespace {

constexpr GUID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kInspectableId = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

// Searches only the system directory, so a DLL of the same name beside the program is not picked
// up. The handle is not freed, which keeps the functions found in it valid.
HMODULE SystemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

// A missing library and a missing export both give null, so callers need to test only the entry.
template <typename Function>
Function Entry(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A counted interface pointer, released when it goes.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // A copy would release the same reference twice.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (mPointer != nullptr) mPointer->Release();
  }
  T* operator->() const { return mPointer; }
  T* Get() const { return mPointer; }
  // Hands out the slot without releasing what it holds, so each ComRef is filled once; filling it
  // again would leak the first reference.
  T** Out() { return &mPointer; }
  void** OutVoid() { return reinterpret_cast<void**>(&mPointer); }

 private:
  T* mPointer = nullptr;
};

// A runtime string of text, deleted when it goes; null when making it failed.
class RuntimeString {
 public:
  RuntimeString(const ToastRuntimeEntries& runtime, const std::wstring& text) : mRuntime(runtime) {
    // Forced to null on failure, so that Get can be tested and the destructor skips deleteString.
    // The entry is called without a null check: the table must be complete before a RuntimeString
    // is made.
    if (FAILED(runtime.createString(text.c_str(), UINT32(text.size()), &mString))) mString = nullptr;
  }
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;
  ~RuntimeString() {
    if (mString != nullptr) mRuntime.deleteString(mString);
  }
  HSTRING Get() const { return mString; }

 private:
  // Only a reference, so the table must outlive the string; here it is the mRuntime member of the
  // object whose method holds the string.
  const ToastRuntimeEntries& mRuntime;
  HSTRING mString = nullptr;
};

// The toast's expiration: a boxed DateTime the notification keeps.
class DateTimeReference final : public IToastDateTimeReference {
 public:
  explicit DateTimeReference(int64_t universalTime) : mValue{universalTime} {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, kUnknownId) || IsEqualGUID(iid, kInspectableId) || IsEqualGUID(iid, kDateTimeReferenceId)) {
      *object = static_cast<IToastDateTimeReference*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++mReferences); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = ULONG(--mReferences);
    // The count is returned from a local, because no member may be touched after the delete.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    if (count == nullptr || iids == nullptr) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    if (level == nullptr) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Value(ToastDateTime* value) override {
    if (value == nullptr) return E_POINTER;
    *value = mValue;
    return S_OK;
  }

 private:
  // Private, so the object can only be destroyed through Release and never lives on the stack.
  ~DateTimeReference() = default;
  // Starts at one for the creator, who owes one Release. Atomic, so the count holds even if the
  // last reference is dropped on another thread.
  std::atomic<int32_t> mReferences{1};
  ToastDateTime mValue;
};

// Ticks of 100 nanoseconds since 1601 in UTC. The runtime's DateTime uses the same unit and epoch,
// so the value needs no conversion.
int64_t NowAsDateTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return int64_t((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Works character by character and never looks at its own output, so nothing is escaped twice:
// "Wi-Fi & <USB>" becomes "Wi-Fi &amp; &lt;USB&gt;".
void AppendEscaped(std::wstring& xml, const std::wstring& text) {
  for (const wchar_t c : text) {
    switch (c) {
      case L'&': xml += L"&amp;"; break;
      case L'<': xml += L"&lt;"; break;
      case L'>': xml += L"&gt;"; break;
      case L'"': xml += L"&quot;"; break;
      case L'\'': xml += L"&apos;"; break;
      default: xml += c;
    }
  }
}

}  // namespace

// Never fails as a whole: whatever is not found is left null, and the methods below check
// IsComplete before they use the table.
ToastRuntimeEntries SystemToastRuntime() {
  ToastRuntimeEntries runtime;
  const HMODULE combase = SystemLibrary(L"combase.dll");
  runtime.createString = Entry<decltype(runtime.createString)>(combase, "WindowsCreateString");
  runtime.deleteString = Entry<decltype(runtime.deleteString)>(combase, "WindowsDeleteString");
  runtime.stringBuffer = Entry<decltype(runtime.stringBuffer)>(combase, "WindowsGetStringRawBuffer");
  runtime.getActivationFactory = Entry<decltype(runtime.getActivationFactory)>(combase, "RoGetActivationFactory");
  runtime.activateInstance = Entry<decltype(runtime.activateInstance)>(combase, "RoActivateInstance");
  runtime.initialize = Entry<decltype(runtime.initialize)>(combase, "RoInitialize");
  runtime.setAppUserModelId = Entry<decltype(runtime.setAppUserModelId)>(
      SystemLibrary(L"shell32.dll"), "SetCurrentProcessExplicitAppUserModelID");
  return runtime;
}

// Both values are escaped, because a quote in the path would end the src attribute and an
// ampersand or angle bracket would make the document malformed. The template's second text stays
// empty.
std::wstring ToastXml(const std::wstring& imagePath, const std::wstring& firstLine) {
  std::wstring xml = L"<toast><visual><binding template=\"ToastImageAndText02\"><image id=\"1\" src=\"";
  AppendEscaped(xml, imagePath);
  xml += L"\"/><text id=\"1\">";
  AppendEscaped(xml, firstLine);
  xml += L"</text><text id=\"2\"></text></binding></visual></toast>";
  return xml;
}

Win32ToastApi::Win32ToastApi() : Win32ToastApi(SystemToastRuntime()) {}

Win32ToastApi::Win32ToastApi(const ToastRuntimeEntries& runtime) : mRuntime(runtime) {
  // Single-threaded: the tray's window thread is the one that shows toasts.
  if (mRuntime.initialize != nullptr) mRuntime.initialize(0);
}

// Probes by really fetching the toast manager's factory, which ComRef releases again on return.
// The completeness check has to come first, since RuntimeString calls createString directly.
bool Win32ToastApi::IsCompatible() {
  if (!mRuntime.IsComplete()) return false;
  const RuntimeString name(mRuntime, kToastManagerClass);
  if (name.Get() == nullptr) return false;
  ComRef<IToastNotificationManagerRuntime> manager;
  return SUCCEEDED(mRuntime.getActivationFactory(name.Get(), kToastManagerStaticsId, manager.OutVoid())) &&
         manager.Get() != nullptr;
}

// Only stores the two names; the process is given its id in Initialize.
void Win32ToastApi::SetIdentity(const std::wstring& appName, const std::wstring& appUserModelId) {
  mAppName = appName;
  mAppUserModelId = appUserModelId;
}

bool Win32ToastApi::Initialize() {
  if (mAppName.empty() || mAppUserModelId.empty() || !mRuntime.IsComplete()) return false;
  return SUCCEEDED(mRuntime.setAppUserModelId(mAppUserModelId.c_str()));
}

// Answers -1 on any failure and otherwise an id that counts up per toast shown. It needs the id
// from SetIdentity, since the notifier is created for it.
int64_t Win32ToastApi::Show(const TrayToast& toast) {
  if (!mRuntime.IsComplete() || mAppUserModelId.empty()) return -1;
  const RuntimeString managerClass(mRuntime, kToastManagerClass);
  const RuntimeString toastClass(mRuntime, kToastNotificationClass);
  const RuntimeString documentClass(mRuntime, kXmlDocumentClass);
  const RuntimeString applicationId(mRuntime, mAppUserModelId);
  // The image as a file URL, as the toast's image source wants it.
  std::wstring imageUrl = L"file:///" + toast.imagePath;
  for (wchar_t& c : imageUrl) {
    if (c == L'\\') c = L'/';
  }
  const RuntimeString xml(mRuntime, ToastXml(imageUrl, toast.firstLine));
  if (managerClass.Get() == nullptr || toastClass.Get() == nullptr || documentClass.Get() == nullptr ||
      applicationId.Get() == nullptr || xml.Get() == nullptr) {
    return -1;
  }

  ComRef<IToastNotificationManagerRuntime> manager;
  ComRef<IToastNotifierRuntime> notifier;
  ComRef<IInspectable> documentObject;
  ComRef<IToastXmlDocumentIO> documentIO;
  ComRef<IInspectable> document;
  ComRef<IToastNotificationFactoryRuntime> factory;
  ComRef<IToastNotificationRuntime> notification;
  // Each step runs only if the one before succeeded, so hr keeps the first failure and no later
  // call uses a pointer that was not obtained.
  HRESULT hr = mRuntime.getActivationFactory(managerClass.Get(), kToastManagerStaticsId, manager.OutVoid());
  if (SUCCEEDED(hr)) hr = manager->CreateToastNotifierWithId(applicationId.Get(), notifier.Out());
  if (SUCCEEDED(hr)) hr = mRuntime.activateInstance(documentClass.Get(), documentObject.Out());
  // One document object is used through two interfaces: this one loads the XML, and the one
  // queried below is what the factory accepts.
  if (SUCCEEDED(hr)) hr = documentObject->QueryInterface(kXmlDocumentIOId, documentIO.OutVoid());
  if (SUCCEEDED(hr)) hr = documentIO->LoadXml(xml.Get());
  if (SUCCEEDED(hr)) hr = documentObject->QueryInterface(kXmlDocumentId, document.OutVoid());
  if (SUCCEEDED(hr)) hr = mRuntime.getActivationFactory(toastClass.Get(), kToastNotificationFactoryId, factory.OutVoid());
  if (SUCCEEDED(hr)) hr = factory->CreateToastNotification(document.Get(), notification.Out());
  if (SUCCEEDED(hr) && toast.expirationMilliseconds > 0) {
    // A millisecond is 10000 ticks, so an expiration of 1000 adds 10,000,000 to the current time.
    // Zero or less leaves the toast without an expiration of its own.
    DateTimeReference* expiration = new DateTimeReference(NowAsDateTime() + toast.expirationMilliseconds * 10000);
    hr = notification->put_ExpirationTime(expiration);
    // Drops the creator's reference whether or not the call succeeded; a notification that keeps
    // the value holds its own.
    expiration->Release();
  }
  if (SUCCEEDED(hr)) hr = notifier->Show(notification.Get());
  if (FAILED(hr) || notifier.Get() == nullptr || notification.Get() == nullptr) return -1;
  // Advanced only on success, so failed attempts use up no ids.
  return mNextToastId++;
}
