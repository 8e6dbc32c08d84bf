#include <windows.h>
#include <wincodec.h>

#include <cstring>

#include "platform/picture_source.h"

namespace {

template <typename T>
void ReleaseComObject(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

bool FindSystemPngResource(const void* module, int32_t id, std::vector<uint8_t>* bytes) {
  bytes->clear();
  HMODULE handle = module != nullptr ? static_cast<HMODULE>(const_cast<void*>(module)) : GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(handle, MAKEINTRESOURCEW(id), L"PNG");
  if (resource == nullptr) return false;
  const DWORD size = SizeofResource(handle, resource);
  HGLOBAL loaded = LoadResource(handle, resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return false;
  const auto* begin = static_cast<const uint8_t*>(data);
  bytes->assign(begin, begin + size);
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, DecodedPicture* out) {
  *out = DecodedPicture();
  if (data == nullptr || size == 0 || size > 0xFFFFFFFFu) return false;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  bool ok = false;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          reinterpret_cast<void**>(&factory));
  }
  if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
  if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(const_cast<BYTE*>(data), DWORD(size));
  if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(hr)) {
    hr = converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom);
  }
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = converter->GetSize(&width, &height);
  if (SUCCEEDED(hr) && width > 0 && height > 0 && width <= UINT(kPictureSourceMaxSide) &&
      height <= UINT(kPictureSourceMaxSide)) {
    std::vector<uint8_t> pixels(size_t(uint64_t(width) * height * 4));
    hr = converter->CopyPixels(nullptr, width * 4, UINT(pixels.size()), pixels.data());
    if (SUCCEEDED(hr)) {
      out->width = int32_t(width);
      out->height = int32_t(height);
      out->bgra = std::move(pixels);
      ok = true;
    }
  }
  ReleaseComObject(converter);
  ReleaseComObject(frame);
  ReleaseComObject(decoder);
  ReleaseComObject(stream);
  ReleaseComObject(factory);
  return ok;
}

bool EncodePngFile(const char* path, const DecodedPicture& picture) {
  if (path == nullptr || picture.width <= 0 || picture.height <= 0 || picture.width > kPictureSourceMaxSide ||
      picture.height > kPictureSourceMaxSide ||
      picture.bgra.size() != size_t(uint64_t(picture.width) * uint64_t(picture.height) * 4)) {
    return false;
  }
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (wideLength <= 0) return false;
  std::vector<wchar_t> widePath(static_cast<size_t>(wideLength));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, widePath.data(), wideLength) != wideLength) {
    return false;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          reinterpret_cast<void**>(&factory));
  }
  if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
  if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(widePath.data(), GENERIC_WRITE);
  if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->SetSize(UINT(picture.width), UINT(picture.height));
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  // The PNG encoder takes 32-bit BGRA as it is; anything else it asked for
  // would need a conversion this writer does not make.
  if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    hr = frame->WritePixels(UINT(picture.height), UINT(picture.width) * 4, UINT(picture.bgra.size()),
                            const_cast<BYTE*>(picture.bgra.data()));
  }
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  ReleaseComObject(frame);
  ReleaseComObject(encoder);
  ReleaseComObject(stream);
  ReleaseComObject(factory);
  return SUCCEEDED(hr);
}

bool RenderText(const char* text, int32_t fontHeight, DecodedPicture* out) {
  *out = DecodedPicture();
  if (text == nullptr || text[0] == '\0' || fontHeight < 0 || fontHeight > kPictureSourceMaxSide) return false;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return false;
  HFONT font = CreateFontA(fontHeight, fontHeight / 2, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_ROMAN,
                           "Segoe UI");
  HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
  const int length = int(strlen(text));
  SIZE extent = {0, 0};
  bool ok = false;
  if (GetTextExtentPoint32A(dc, text, length, &extent) && extent.cx > 0 && extent.cy > 0 &&
      extent.cx <= kPictureSourceMaxSide && extent.cy <= kPictureSourceMaxSide) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = extent.cx;
    info.bmiHeader.biHeight = -extent.cy;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr && bits != nullptr) {
      HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkColor(dc, RGB(0, 0, 0));
      SetBkMode(dc, OPAQUE);
      TextOutA(dc, 0, 0, text, length);
      GdiFlush();
      out->width = extent.cx;
      out->height = extent.cy;
      const auto* begin = static_cast<const uint8_t*>(bits);
      out->bgra.assign(begin, begin + size_t(extent.cx) * size_t(extent.cy) * 4);
      SelectObject(dc, oldBitmap);
      ok = true;
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  if (font != nullptr) DeleteObject(font);
  DeleteDC(dc);
  return ok;
}
