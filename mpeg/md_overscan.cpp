#include "mpeg/md_overscan.h"

MDOverscanClient::~MDOverscanClient() = default;
void MDOverscanClient::Attach(MDOverscanController*) {}
void MDOverscanClient::EnableContentMapping(bool) {}
void MDOverscanClient::MeasureBorders(MDContentBorders*) {}
void MDOverscanClient::MeasurementTaken() {}
bool MDOverscanClient::GetPictureInfo(MDOverscanPictureInfo*) { return false; }
void MDOverscanClient::GetOutputImagingTraits(CPreImageTraits*) {}
void MDOverscanClient::SetOutputImagingTraits(const CPreImageTraits&) {}

void MDSideHistory::Add(int32_t) {}

MDOverscanController::StandardMatteMode::StandardMatteMode(MDOverscanController* owner,
                                                           const CCountedPtr<CRelayLogger>& logger, int32_t minSide,
                                                           int32_t maxSide, int32_t minTopBottom,
                                                           int32_t maxTopBottom, double ratio)
    : mOwner(owner), mLogger(logger), mMinSide(minSide), mMaxSide(maxSide), mMinTopBottom(minTopBottom),
      mMaxTopBottom(maxTopBottom), mRatio(ratio) {}
double MDOverscanController::StandardMatteMode::Test(bool, double fallback) { return fallback; }
void MDOverscanController::StandardMatteMode::Reset() {}

MDOverscanController::MDOverscanController(MDOverscanClient* client, uint8_t off, const MDOverscanOptions& options,
                                           int32_t, const CCountedPtr<CRelayLogger>& logger)
    : mClient(client), mLogger(logger), mOff(off), mOptions(options),
      mModes{{this, logger, 0, 0, 4, 5, 0.5625}, {this, logger, 14, 17, 0, 0, 0.75}, {this, logger, 9, 11, 0, 0, 0.75}} {}
MDOverscanController::~MDOverscanController() = default;
void MDOverscanController::SetOff(uint8_t off) { mOff = off; }
void MDOverscanController::SetOptions(const MDOverscanOptions& options) { mOptions = options; }
void MDOverscanController::UpdateIfInvalid() {}
void MDOverscanController::Reset() {}
void MDOverscanController::SetBorders(int32_t, int32_t, int32_t, int32_t) {}
void MDOverscanController::Update() {}
void MDOverscanController::OnReferencePicture() {}
void MDOverscanController::TestContentMap() {}

void MDGetContentBorders(const uint8_t*, int32_t, int32_t, int32_t, MDContentBorders* borders) {
  borders->left = borders->top = borders->right = borders->bottom = 0;
}
