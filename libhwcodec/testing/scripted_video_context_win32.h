#pragma once
// A Direct3D 11 video context for tests, answering the six decoder calls
// from a script and writing down their order. Windows only.
#include <comdef.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frames/directx/directx_platform.h"
#include "libhwcodec/h2_dxva_h264_structs.h"

namespace hwtest {

// A video context answering the six decoder calls from a script and writing
// down their order; its table is laid out as the interface's (IUnknown,
// the device-child calls, then the six decoder calls), and any other slot
// ends the test program. It answers IUnknown and ID3D11VideoContext and
// counts its references, but the test owns it: it outlives every holder.
class CScriptedVideoContext {
 public:
  CScriptedVideoContext() : mTable(Table()) {}
  ID3D11VideoContext* As() { return reinterpret_cast<ID3D11VideoContext*>(this); }
  // A reference for a holder that releases it (a device handing it out).
  IUnknown* Referenced() {
    ++references;
    return reinterpret_cast<IUnknown*>(this);
  }

  void* const* mTable;  // first, where a caller looks for the table

  std::atomic<int32_t> references{0};
  // What every picture submitted with its parameters asked: the picture
  // parameters and the array slice of the view its frame began on.
  std::vector<H2Dxva::DXVA_PicParams_H264> pictures;
  std::vector<UINT> pictureSlices;

  std::vector<std::string> calls;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(2048);
  UINT bufferSize = 2048;
  // Buffer types with a buffer of their own of the size given.
  std::map<int, UINT> typeSizes;
  std::map<int, std::vector<uint8_t>> typeBuffers;
  bool nullBuffer = false;
  HRESULT result = S_OK;    // of every call
  bool throwComAtEnd = false;
  bool throwOtherAtBegin = false;
  std::vector<D3D11_VIDEO_DECODER_BUFFER_DESC> submitted;
  D3D11_VIDEO_DECODER_EXTENSION extension = {};
  ID3D11VideoDecoderOutputView* beganView = nullptr;
  // Set when the views are real objects: the array slice of each view a
  // frame begins on is read from it.
  bool readsViewSlices = false;
  UINT beganSlice = 0;
  // The status query: its own result, passes of records given in turn, and
  // when reportSubmitted is set a report for every picture submitted since.
  HRESULT statusResult = S_OK;
  std::vector<std::vector<H2Dxva::DXVA_Status_H264>> statusPasses;
  bool reportSubmitted = false;
  // The status a report gives the picture submitted n-th (from 0); 0 when
  // not listed.
  std::map<size_t, uint8_t> reportStatus;
  std::vector<H2Dxva::DXVA_Status_H264> pendingReports;

 private:
  static CScriptedVideoContext* Self(void* self) { return static_cast<CScriptedVideoContext*>(self); }
  static HRESULT STDMETHODCALLTYPE QueryInterface(void* self, REFIID iid, void** out) {
    *out = nullptr;
    if (!IsEqualIID(iid, __uuidof(IUnknown)) && !IsEqualIID(iid, __uuidof(ID3D11VideoContext))) {
      return E_NOINTERFACE;
    }
    ++Self(self)->references;
    *out = self;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE AddRef(void* self) { return ULONG(++Self(self)->references); }
  static ULONG STDMETHODCALLTYPE Release(void* self) { return ULONG(--Self(self)->references); }
  static HRESULT STDMETHODCALLTYPE GetBuffer(void* self, ID3D11VideoDecoder*, D3D11_VIDEO_DECODER_BUFFER_TYPE type,
                                             UINT* size, void** data) {
    CScriptedVideoContext* c = Self(self);
    c->calls.push_back("get " + std::to_string(int(type)));
    const auto own = c->typeSizes.find(int(type));
    if (own != c->typeSizes.end()) {
      std::vector<uint8_t>& bytes = c->typeBuffers[int(type)];
      bytes.assign(own->second, 0xEE);  // stale driver memory
      *size = own->second;
      *data = bytes.data();
      return c->result;
    }
    *size = c->bufferSize;
    *data = c->nullBuffer ? nullptr : c->buffer.data();
    return c->result;
  }
  static HRESULT STDMETHODCALLTYPE ReleaseBuffer(void* self, ID3D11VideoDecoder*, D3D11_VIDEO_DECODER_BUFFER_TYPE type) {
    Self(self)->calls.push_back("release " + std::to_string(int(type)));
    return Self(self)->result;
  }
  static HRESULT STDMETHODCALLTYPE BeginFrame(void* self, ID3D11VideoDecoder*, ID3D11VideoDecoderOutputView* view,
                                              UINT keySize, const void* key) {
    CScriptedVideoContext* c = Self(self);
    c->calls.push_back("begin");
    if (c->throwOtherAtBegin) throw 5;
    EXPECT_EQ(0u, keySize);
    EXPECT_EQ(nullptr, key);
    c->beganView = view;
    if (c->readsViewSlices && view != nullptr) {
      D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC desc{};
      view->GetDesc(&desc);
      c->beganSlice = desc.Texture2D.ArraySlice;
    }
    return c->result;
  }
  static HRESULT STDMETHODCALLTYPE EndFrame(void* self, ID3D11VideoDecoder*) {
    CScriptedVideoContext* c = Self(self);
    c->calls.push_back("end");
    if (c->throwComAtEnd) throw _com_error(DXGI_ERROR_DEVICE_REMOVED);
    return c->result;
  }
  static HRESULT STDMETHODCALLTYPE Submit(void* self, ID3D11VideoDecoder*, UINT count,
                                          const D3D11_VIDEO_DECODER_BUFFER_DESC* descriptions) {
    CScriptedVideoContext* c = Self(self);
    c->calls.push_back("submit " + std::to_string(count));
    c->submitted.assign(descriptions, descriptions + count);
    const auto parameters = c->typeBuffers.find(int(D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS));
    if (parameters != c->typeBuffers.end() && parameters->second.size() >= sizeof(H2Dxva::DXVA_PicParams_H264)) {
      H2Dxva::DXVA_PicParams_H264 p;
      std::memcpy(&p, parameters->second.data(), sizeof p);
      c->pictures.push_back(p);
      c->pictureSlices.push_back(c->beganSlice);
      if (!c->reportSubmitted) return c->result;
      // A picture's parameters ask for a report on its number and surface.
      H2Dxva::DXVA_Status_H264 report{};
      report.StatusReportFeedbackNumber = p.StatusReportFeedbackNumber;
      report.CurrPic = p.CurrPic;
      report.wNumMbsAffected = USHORT(descriptions[count - 1].NumMBsInBuffer);
      const auto status = c->reportStatus.find(c->pictures.size() - 1);
      if (status != c->reportStatus.end()) report.bStatus = status->second;
      c->pendingReports.push_back(report);
    }
    return c->result;
  }
  static HRESULT STDMETHODCALLTYPE Extension(void* self, ID3D11VideoDecoder*, const D3D11_VIDEO_DECODER_EXTENSION* e) {
    CScriptedVideoContext* c = Self(self);
    c->calls.push_back("extension");
    c->extension = *e;
    auto* records = static_cast<H2Dxva::DXVA_Status_H264*>(e->pPrivateOutputData);
    if (c->statusResult != S_OK) return c->statusResult;
    if (c->reportSubmitted || !c->statusPasses.empty()) {
      // Scripted passes first, then the reports of submitted pictures.
      std::vector<H2Dxva::DXVA_Status_H264> pass;
      if (!c->statusPasses.empty()) {
        pass = c->statusPasses.front();
        c->statusPasses.erase(c->statusPasses.begin());
      } else {
        pass.swap(c->pendingReports);
      }
      for (size_t i = 0; i < pass.size() && i < 17; ++i) records[i] = pass[i];
      return c->result;
    }
    // Two reports, the second in the last of the 17 records.
    records[0].StatusReportFeedbackNumber = 9;
    records[16].StatusReportFeedbackNumber = 10;
    records[16].bStatus = 2;
    records[16].wNumMbsAffected = 33;
    return c->result;
  }
  static void Trap() {
    std::fputs("an unscripted video-context call\n", stderr);
    std::abort();
  }
  static void* const* Table() {
    static void* table[64] = {};
    if (table[7] == nullptr) {
      for (void*& slot : table) slot = reinterpret_cast<void*>(&Trap);
      table[0] = reinterpret_cast<void*>(&QueryInterface);
      table[1] = reinterpret_cast<void*>(&AddRef);
      table[2] = reinterpret_cast<void*>(&Release);
      table[7] = reinterpret_cast<void*>(&GetBuffer);
      table[8] = reinterpret_cast<void*>(&ReleaseBuffer);
      table[9] = reinterpret_cast<void*>(&BeginFrame);
      table[10] = reinterpret_cast<void*>(&EndFrame);
      table[11] = reinterpret_cast<void*>(&Submit);
      table[12] = reinterpret_cast<void*>(&Extension);
    }
    return table;
  }
};

}  // namespace hwtest
