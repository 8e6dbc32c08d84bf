#pragma once
// Test fixture: the DXVA loader and spawning sets over a recording logger, the
// machine's first adapter, and the device manager the set makes on it (Wine
// runs DXVA2 on its Direct3D 9 device; tests skip where a piece is absent).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/directx/directx_support_factory.h"
#include "frames/directx/testing/first_adapter.h"
#include "frames/dxva/dxva_conversion.h"
#include "frames/dxva/dxva_device_manager.h"
#include "frames/dxva/dxva_library_loader_set.h"
#include "frames/dxva/dxva_signatures.h"
#include "frames/dxva/dxva_spawning_device_set.h"
#include "media/image_traits.h"

// Traits of format and size, aligned to 16.
inline CImageTraits DXVATestTraits(int32_t format, int32_t width = 64, int32_t height = 32) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return traits;
}

class DXVATest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterDXVAEntries();
    loaders_ = new CDXVALibraryLoaderSet(logger_);
    factory_ = new CDirectXSupportFactory(logger_, nullptr);
    set_ = new CDXVASpawningDeviceSet(CAbstractSupportFactoryPtr(factory_.Get()),
                                      CCountedPtr<CAbstractLibraryLoaderSet>(loaders_.Get()),
                                      nullptr, false);
    const CDXGILibraryPtr dxgi = SignatureDynamicCast<CDXGILibrary>(
        loaders_->FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype));
    ASSERT_NE(dxgi, nullptr) << recorder_->Joined();
    adapterID_ = FindFirstDXGIAdapter(*dxgi, "GPU", logger_);
    recorder_->Clear();
  }

  static CImageTraits Traits(int32_t format, int32_t width = 64, int32_t height = 32) {
    return DXVATestTraits(format, width, height);
  }

  CAbstractFrameSpec Spec(CAbstractFrameSubtype subtype, int32_t format = kFormatBGRA,
                          int32_t width = 64, int32_t height = 32) const {
    return CAbstractFrameSpec(kFrameTypeDirect3D9, adapterID_.Get(), Traits(format, width, height),
                              kMapModeAny, subtype);
  }

  // The set's device manager on the first adapter; empty (after a skip
  // message in reason) when this machine cannot make one.
  CDXVADeviceManagerPtr Manager(std::string& reason) {
    if (adapterID_ == nullptr) {
      reason = "DXGI enumerates no adapter here";
      return nullptr;
    }
    const CDXVADeviceManagerPtr manager = SignatureDynamicCast<CDXVADeviceManager>(
        set_->FindOrMakeDeviceForSpec(Spec(kFrameSubtypeD3D9VideoProcessor), true, true));
    if (manager == nullptr) reason = "no DXVA2 device manager here: " + recorder_->Joined();
    return manager;
  }

  std::vector<CRecordedLine> LinesOf(const std::string& function) const {
    std::vector<CRecordedLine> lines;
    for (const CRecordedLine& line : recorder_->Lines()) {
      if (line.function == function) lines.push_back(line);
    }
    return lines;
  }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDXVALibraryLoaderSetPtr loaders_;
  CDirectXSupportFactoryPtr factory_;
  CDXVASpawningDeviceSetPtr set_;
  CDirectXAdapterIDPtr adapterID_;
};

#define REQUIRE_MANAGER(manager)                                 \
  std::string reason_;                                           \
  const CDXVADeviceManagerPtr manager = Manager(reason_);        \
  if (manager == nullptr) GTEST_SKIP() << reason_
