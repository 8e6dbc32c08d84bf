#include <windows.h>
#include <dshow.h>

#include "platform/device_enumerator.h"

namespace {

// A VARIANT property of the bag as 8-bit text; empty when missing.
std::string ReadBagText(IPropertyBag* bag, const wchar_t* name, UINT codePage, int32_t maxChars) {
  VARIANT value;
  VariantInit(&value);
  std::string text;
  if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr) {
    char buffer[1024] = {};
    const int32_t size = maxChars + 1 < int32_t(sizeof(buffer)) ? maxChars + 1 : int32_t(sizeof(buffer));
    const int written = WideCharToMultiByte(codePage, 0, value.bstrVal, -1, buffer, size, nullptr, nullptr);
    // A name longer than the buffer is cut (the conversion then fails with
    // the buffer filled).
    buffer[size - 1] = '\0';
    (void)written;
    text = buffer;
  }
  VariantClear(&value);
  return text;
}

}  // namespace

int32_t EnumerateSystemVideoInputDevices(std::vector<VideoInputDevice>* devices) {
  devices->clear();
  CoInitialize(nullptr);
  ICreateDevEnum* enumerator = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&enumerator));
  if (FAILED(hr)) return int32_t(hr);
  IEnumMoniker* monikers = nullptr;
  hr = enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
  if (hr == S_OK && monikers != nullptr) {
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
        VideoInputDevice device;
        device.friendlyName = ReadBagText(bag, L"FriendlyName", CP_ACP, 256);
        device.devicePath = ReadBagText(bag, L"DevicePath", CP_ACP, 255);
        devices->push_back(std::move(device));
        bag->Release();
      }
      moniker->Release();
    }
    monikers->Release();
  }
  enumerator->Release();
  return 0;
}
