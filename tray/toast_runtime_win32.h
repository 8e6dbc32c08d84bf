#pragma once
// The few Windows Runtime interfaces a toast needs, declared from their
// published shapes (MinGW ships no headers for them), and the runtime's
// entry points as a table: the system's, loaded from combase.dll where it
// exists, or a test's fakes.
#include <windows.h>
#include <inspectable.h>

#include <cstdint>
#include <string>

using HSTRING = struct HSTRING__*;

// Windows.Foundation.DateTime: 100 ns units since 1601-01-01 UTC.
struct ToastDateTime {
  int64_t universalTime;
};
struct ToastEventToken {
  int64_t value;
};

// Windows.Data.Xml.Dom.IXmlDocumentIO.
struct IToastXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, IInspectable* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable* file, IInspectable** operation) = 0;
};

// Windows.Foundation.IReference<DateTime>.
struct IToastDateTimeReference : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Value(ToastDateTime* value) = 0;
};

// Windows.UI.Notifications.IToastNotification.
struct IToastNotificationRuntime : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IInspectable** document) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IToastDateTimeReference* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IToastDateTimeReference** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler, ToastEventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(ToastEventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IUnknown* handler, ToastEventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(ToastEventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Failed(IUnknown* handler, ToastEventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Failed(ToastEventToken token) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory.
struct IToastNotificationFactoryRuntime : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* document,
                                                            IToastNotificationRuntime** toast) = 0;
};

// Windows.UI.Notifications.IToastNotifier.
struct IToastNotifierRuntime : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotificationRuntime* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotificationRuntime* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(int32_t* setting) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable** list) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics.
struct IToastNotificationManagerRuntime : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifierRuntime** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId,
                                                              IToastNotifierRuntime** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(int32_t type, IInspectable** document) = 0;
};

inline constexpr GUID kToastManagerStaticsId = {0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
inline constexpr GUID kToastNotificationFactoryId = {0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
inline constexpr GUID kXmlDocumentId = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
inline constexpr GUID kXmlDocumentIOId = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
inline constexpr GUID kDateTimeReferenceId = {0x5541d8a7, 0x497c, 0x5aa4, {0x86, 0xfc, 0x77, 0x13, 0xad, 0xbf, 0x2a, 0x2c}};

inline constexpr wchar_t kToastManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";

struct ToastRuntimeEntries {
  HRESULT(WINAPI* createString)(const wchar_t* text, UINT32 length, HSTRING* string) = nullptr;
  HRESULT(WINAPI* deleteString)(HSTRING string) = nullptr;
  const wchar_t*(WINAPI* stringBuffer)(HSTRING string, UINT32* length) = nullptr;
  HRESULT(WINAPI* getActivationFactory)(HSTRING classId, REFIID iid, void** factory) = nullptr;
  HRESULT(WINAPI* activateInstance)(HSTRING classId, IInspectable** instance) = nullptr;
  HRESULT(WINAPI* setAppUserModelId)(PCWSTR id) = nullptr;
  // Optional: readies the calling thread for the runtime.
  HRESULT(WINAPI* initialize)(int32_t type) = nullptr;

  bool IsComplete() const {
    return createString != nullptr && deleteString != nullptr && stringBuffer != nullptr &&
           getActivationFactory != nullptr && activateInstance != nullptr && setAppUserModelId != nullptr;
  }
};

// The system's entries; missing ones (no Windows Runtime) stay null.
ToastRuntimeEntries SystemToastRuntime();

// The toast's XML: the image-and-text template with the image and the first
// line set (both escaped), no audio element (the default sound).
std::wstring ToastXml(const std::wstring& imagePath, const std::wstring& firstLine);
