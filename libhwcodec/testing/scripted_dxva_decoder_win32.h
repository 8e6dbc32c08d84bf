/*
 * Keeps one byte vector per buffer type: GetBuffer hands it out and Execute reads the picture
 * parameters back from it, so a test sees what the caller wrote between the two calls. BeginFrame
 * supplies the surface that Execute files with the picture. Execute takes one of two paths, chosen
 * by the extension data: a decode, which may queue a report, or a status query, which answers from
 * the scripted passes or from that queue.
 */
#pragma once
// A DXVA2 decoder for tests, answering the five decoder calls from a script
// and writing down their order, and what every picture it executed asked
// for. With reportExecuted set, its status query reports every picture
// executed since the last query, as an accelerator that decodes at once
// does. Windows only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frames/dxva/testing/fake_dxva_services.h"
#include "libhwcodec/h2_dxva_h264_structs.h"

namespace hwtest {

class CScriptedDXVADecoder : public TFakeCom<IDirectXVideoDecoder> {
 public:
  // The status query's records (DXVA_Status_H264) in its private output.
  static constexpr size_t kStatusRecords = 17;

  HRESULT STDMETHODCALLTYPE GetVideoDecoderService(IDirectXVideoDecoderService**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(GUID*, DXVA2_VideoDesc*, DXVA2_ConfigPictureDecode*,
                                                  IDirect3DSurface9***, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT type, void** data, UINT* size) override {
    calls.push_back("get " + std::to_string(type));
    std::vector<uint8_t>& bytes = buffers[int(type)];
    const auto wanted = sizes.find(int(type));
    // Refilled on every call, so nothing written for an earlier picture survives and a byte the
    // caller leaves unwritten reads 0xEE. A type without an entry in sizes gets 4096 bytes. The
    // pointer handed out holds until the same type is requested again.
    bytes.assign(wanted != sizes.end() ? wanted->second : 4096, 0xEE);  // stale driver memory
    *data = bytes.data();
    *size = UINT(bytes.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT type) override {
    calls.push_back("release " + std::to_string(type));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginFrame(IDirect3DSurface9* surface, void* data) override {
    calls.push_back("begin");
    EXPECT_EQ(nullptr, data);
    // Kept as a plain pointer without a reference, and not cleared by EndFrame.
    began = surface;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndFrame(HANDLE* handle) override {
    calls.push_back("end");
    EXPECT_EQ(nullptr, handle);
    return endResult;
  }
  HRESULT STDMETHODCALLTYPE Execute(const DXVA2_DecodeExecuteParams* p) override {
    if (p->pExtensionData != nullptr) {
      calls.push_back("status");
      EXPECT_EQ(7u, p->pExtensionData->Function);
      EXPECT_EQ(kStatusRecords * sizeof(H2Dxva::DXVA_Status_H264), p->pExtensionData->PrivateOutputDataSize);
      EXPECT_EQ(0u, p->NumCompBuffers);
      // A failing result returns before a pass or a report is taken, so both are still there for
      // the next query.
      if (FAILED(statusResult)) return statusResult;
      std::vector<H2Dxva::DXVA_Status_H264> pass;
      // Scripted passes go first, one per query. An empty pass also uses up its turn, and the
      // pending reports wait.
      if (!statusPasses.empty()) {
        pass = statusPasses.front();
        statusPasses.erase(statusPasses.begin());
      } else if (reportExecuted) {
        // One query carries at most 17 reports, oldest first: of 20 pending, the first query takes
        // 17 and the next 3.
        const size_t taken = std::min(pendingReports.size(), kStatusRecords);
        pass.assign(pendingReports.begin(), pendingReports.begin() + std::ptrdiff_t(taken));
        pendingReports.erase(pendingReports.begin(), pendingReports.begin() + std::ptrdiff_t(taken));
      }
      // A scripted pass longer than 17 records is cut to fit the output. After a shorter one the
      // remaining records keep what the caller put there.
      std::memcpy(p->pExtensionData->pPrivateOutputData, pass.data(),
                  std::min(kStatusRecords, pass.size()) * sizeof(H2Dxva::DXVA_Status_H264));
      return S_OK;
    }
    calls.push_back("execute " + std::to_string(p->NumCompBuffers));
    // Copied, because the caller's array need not outlive the call; each decode replaces the last
    // list.
    submitted.assign(p->pCompressedBuffers, p->pCompressedBuffers + p->NumCompBuffers);
    // A type never requested yields an empty vector here, and the size check then skips the
    // picture.
    const std::vector<uint8_t>& parameters = buffers[DXVA2_PictureParametersBufferType];
    if (parameters.size() >= sizeof(H2Dxva::DXVA_PicParams_H264)) {
      H2Dxva::DXVA_PicParams_H264 picture;
      std::memcpy(&picture, parameters.data(), sizeof picture);
      pictures.push_back(picture);
      pictureSurfaces.push_back(began);
      if (reportExecuted) {
        // Fields not set below stay zero, the status among them.
        H2Dxva::DXVA_Status_H264 report{};
        report.StatusReportFeedbackNumber = picture.StatusReportFeedbackNumber;
        report.CurrPic = picture.CurrPic;
        pendingReports.push_back(report);
      }
    }
    return S_OK;
  }

  std::vector<std::string> calls;
  std::map<int, UINT> sizes;
  std::map<int, std::vector<uint8_t>> buffers;
  std::vector<DXVA2_DecodeBufferDesc> submitted;
  IDirect3DSurface9* began = nullptr;
  HRESULT endResult = S_OK;
  HRESULT statusResult = S_OK;
  std::vector<std::vector<H2Dxva::DXVA_Status_H264>> statusPasses;
  bool reportExecuted = false;
  std::vector<H2Dxva::DXVA_Status_H264> pendingReports;
  // Every picture executed: its parameters and the surface its frame began on.
  std::vector<H2Dxva::DXVA_PicParams_H264> pictures;
  // Grows together with pictures, so one index names the same picture in both.
  std::vector<IDirect3DSurface9*> pictureSurfaces;
};

}  // namespace hwtest
