#include "frames/amf/amf_component_session.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/amf_results.h"
#include "frames/amf/testing/fake_amf_runtime.h"
#include "frames/testing/fake_frame.h"
#include "sockets/core/socket_result.h"

namespace {

using amf_test::CFakeAMFRuntime;
using amf_test::CSpawningDevice;
using amf_test::kForever;


class CTestSession final : public CAMFComponentSession {
 public:
  CTestSession(const CAMFContextPtr& context, const CImageTraits& traits)
      : CAMFComponentSession(context, L"AMFVideoEncoderVCE_AVC", traits) {}
  void SetFrameDuration(int64_t ticks) { mFrameDuration = CTimeValue(ticks); }
};


constexpr UlqTimeout<0> kExpired = UlqTimeout<0>::Expired();

class AMFComponentSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_AMF_RUNTIME, logger_),
              kResultSuccess);
    amf::AMFContext* amfContext = nullptr;
    ASSERT_EQ(library_->CreateContext(&amfContext), kAMFOk);
    const CAbstractFrameDevicePtr device(new CSpawningDevice(CAbstractAdapterIDPtr(ati_.Get())));
    ASSERT_EQ(SafeNew(context_, library_, amfContext, device, int32_t{kAMFMemoryDX11}, logger_), kResultSuccess);
    session_ = CCountedPtr<CTestSession>(new CTestSession(context_, FakePictureTraits(64, 32, kFormatNV12)));
    runtime_.Reset();
    recorder_->Clear();
  }
  void TearDown() override {
    session_.Clear();
    context_.Clear();
    library_.Clear();
    EXPECT_EQ(runtime_.LiveObjects(), 0);
  }
  CRemoteVideoFramePtr Frame() {
    CCountedPtr<CAbstractFrame> frame = context_->MakeFrame(
        CAbstractFrameSpec(kFrameTypeAMF, nullptr, FakePictureTraits(64, 32, kFormatNV12)));
    EXPECT_NE(frame, nullptr);
    return CRemoteVideoFramePtr(frame.Get());
  }
  UlqResult Queue(const CRemoteVideoFramePtr& frame, int64_t timestamp = 0,
                  const UlqTimeout<0>* deadline = &kForever) {
    return session_->QueueInput(frame, CTimeValue(int64_t(1)), CTimeValue(timestamp), CCountedPtr<CBitstreamTag>(),
                                deadline);
  }
  std::string Lines() const { return recorder_->Joined(); }

  CFakeAMFRuntime runtime_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CAMFLibraryPtr library_;
  CATIAdapterIDPtr ati_{new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr)};
  CAMFContextPtr context_;
  CCountedPtr<CTestSession> session_;
};

TEST_F(AMFComponentSessionTest, InputIsRefusedBeforeConfigureAndForOtherFrames) {
  // A frame in system memory is no AMF frame.
  const CAbstractFrameDevicePtr cpu(new CFakeFrameDevice);
  const CRemoteVideoFramePtr memory(new CFakeFrame(FakeFrameSpec(), cpu));
  EXPECT_EQ(Queue(memory), static_cast<UlqResult>(0x8BF6001Cu));
  EXPECT_EQ(session_->GetQueuedCount(), 0);
  // Not configured: refused, and the queued frame is taken back out.
  EXPECT_EQ(Queue(Frame()), static_cast<UlqResult>(0x8BF60001u));
  EXPECT_EQ(session_->GetQueuedCount(), 0);
  EXPECT_EQ(runtime_.Calls(), "Context.AllocSurface(3, 1, 64, 34)\n");
  // Abort of a session never configured only logs.
  runtime_.Reset();
  session_->Abort();
  EXPECT_EQ(runtime_.Calls(), "");
  EXPECT_EQ(Lines(), "Abort()\n");
}

TEST_F(AMFComponentSessionTest, ConfigureInitialisesOnceAndReinitialisesOnRequest) {
  EXPECT_EQ(session_->Configure(false), kResultSuccess);
  EXPECT_EQ(session_->GetState(), XDVideoEncoder::sRunning);
  EXPECT_EQ(session_->Configure(false), kResultSuccess);
  EXPECT_EQ(session_->Configure(true), kResultSuccess);
  EXPECT_EQ(runtime_.Calls(), "Component.Init(1, 64, 34)\nComponent.ReInit(64, 34)\n");
  EXPECT_EQ(Lines(), "Init amf::AMFComponentPtr with (64x34)\nInit amf::AMFComponentPtr with (64x34)\n"
                     "Init amf::AMFComponentPtr with (64x34)\n");
  runtime_.Fail("Component.ReInit", 10);
  recorder_->Clear();
  EXPECT_EQ(session_->Configure(true), MakeAMFResult(10));
  EXPECT_EQ(recorder_->Lines().at(1).text, "AMF error 10 (AMF_NOT_SUPPORTED) reiniting component.");
  CStringBuilder text;
  session_->PrintSessionFields(text);
  EXPECT_STREQ(text.GetText(), "State:sRunning Size:[64x34] InputFormat:AMF_SURFACE_NV12");
}

// Each picture's surface carries its queued frame's sequence number; the
// output brings it back and is paired with the picture's queued frame.
TEST_F(AMFComponentSessionTest, QueueAndReceiveByQueuedFrameId) {
  ASSERT_EQ(session_->Configure(false), kResultSuccess);
  session_->SetFrameDuration(3003);
  const CRemoteVideoFramePtr first = Frame(), second = Frame();
  ASSERT_EQ(Queue(first, 0), kResultSuccess);
  ASSERT_EQ(Queue(second, 5), kResultSuccess);
  EXPECT_EQ(session_->GetQueuedCount(), 2);
  const std::string calls = runtime_.Calls();
  // A zero timestamp leaves the duration alone; the second picture gets it.
  EXPECT_EQ(calls.find("Surface.SetDuration"), calls.rfind("Surface.SetDuration(3003)")) << calls;
  EXPECT_NE(calls.find("Surface.SetProperty(QXC_ID, "), std::string::npos) << calls;

  for (const CRemoteVideoFramePtr& expected : {first, second}) {
    amf::AMFData* data = nullptr;
    XDVideoEncoderQueuedFramePtr queued;
    ASSERT_EQ(session_->ReceiveOutput(data, queued, &kForever), kResultSuccess);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->GetInputFrame().Get(), expected.Get());
    // An occupied holder is refused.
    XDVideoEncoderQueuedFramePtr other;
    EXPECT_EQ(session_->ReceiveOutput(data, other, &kForever), kResultPointer);
    data->Release();
  }
  EXPECT_EQ(session_->GetQueuedCount(), 0);
  // Nothing pending: polls until the deadline.
  amf::AMFData* data = nullptr;
  XDVideoEncoderQueuedFramePtr queued;
  EXPECT_EQ(session_->ReceiveOutput(data, queued, &kExpired), kSocketTimedOut);

  // An output whose id names no queued frame is dropped.
  ASSERT_EQ(Queue(Frame(), 1), kResultSuccess);
  XDVideoEncoderQueuedFramePtr stolen = session_->TakeQueuedFrame(0);
  recorder_->Clear();
  EXPECT_EQ(session_->ReceiveOutput(data, queued, &kForever), kResultFail);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(Lines(), "Retrieved ID (" + std::to_string(stolen->GetSequence()) + ") not found in queue.\n");
}

TEST_F(AMFComponentSessionTest, FullInputRetriesToTheDeadline) {
  ASSERT_EQ(session_->Configure(false), kResultSuccess);
  runtime_.Reset();
  recorder_->Clear();
  runtime_.InputFull(1000);
  // A deadline already passed: one answer, no sleep.
  EXPECT_EQ(Queue(Frame(), 1, &kExpired), kSocketTimedOut);
  EXPECT_EQ(runtime_.Calls().find("Component.SubmitInput\nComponent.SubmitInput"), std::string::npos);
  EXPECT_EQ(Lines(), "QueueInput() timeout reached.\n");
  EXPECT_EQ(recorder_->Lines().at(0).level, kLogVerbose);
  EXPECT_EQ(session_->GetQueuedCount(), 0);
  // A few full answers, then taken.
  runtime_.InputFull(3);
  EXPECT_EQ(Queue(Frame(), 1, &kForever), kResultSuccess);
  EXPECT_EQ(session_->GetQueuedCount(), 1);
}

TEST_F(AMFComponentSessionTest, EndOfStreamAndAbort) {
  ASSERT_EQ(session_->Configure(false), kResultSuccess);
  ASSERT_EQ(Queue(Frame(), 1), kResultSuccess);
  EXPECT_EQ(session_->QueueEOS(&kForever), kResultSuccess);
  EXPECT_EQ(session_->GetState(), XDVideoEncoder::sTerminating);
  EXPECT_EQ(session_->QueueEOS(&kForever), kEncoderWrongState);
  amf::AMFData* data = nullptr;
  XDVideoEncoderQueuedFramePtr queued;
  ASSERT_EQ(session_->ReceiveOutput(data, queued, &kForever), kResultSuccess);
  data->Release();
  data = nullptr;
  EXPECT_EQ(session_->ReceiveOutput(data, queued, &kForever), kEncoderEndOfStream);
  EXPECT_EQ(session_->GetState(), XDVideoEncoder::sDone);
  runtime_.Reset();
  EXPECT_EQ(session_->ReceiveOutput(data, queued, &kForever), kEncoderEndOfStream);
  session_->Abort();
  EXPECT_EQ(runtime_.Calls(), "");
}

}  // namespace
