/*
 * Tests the Direct3D 11 device on whatever runtime and adapter the machine offers: creation and
 * wrapping, spec matching, queries, completion markers, the context lock and debug messages. The
 * fixture loads the DXGI and Direct3D 11 libraries and looks for an adapter; the tests make their
 * devices from these and read the log lines back from the fixture's recorder. Since a runtime may
 * lack fences, markers are tested in two forms: one test skips when its device has a fence, the
 * other when it has none. Where the GPU has to finish work, the tests poll against a deadline of
 * 20 seconds.
 */
#include "frames/directx/direct3d11_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "base/objects/safe_new.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_spec.h"
#include "frames/directx/testing/first_adapter.h"

namespace {

// E_FAIL in the project's result type, so that it compares directly with the codes from Make and
// the device methods.
constexpr UlqResult kFail = static_cast<UlqResult>(E_FAIL);

// A fallible construction whose code the test reads (out empty on failure).
template <class T, class... Args>
UlqResult Make(CCountedPtr<T>& out, Args&&... args) {
  // SafeNewRaw turns a throwing constructor into a result code. made then stays null, and
  // assigning it empties out even if out held an object before.
  T* made = nullptr;
  const UlqResult code = SafeNewRaw(&made, std::forward<Args>(args)...);
  out = made;
  return code;
}

// A device that counts its context locks, to see that every use of the
// immediate context is bracketed by the lock and that the lock is left again.
class CCountingDevice : public CDirect3D11Device, public virtual CCountedObject {
 public:
  using CDirect3D11Device::CDirect3D11Device;
  // Only a successful lock counts, so a failed try leaves both counters alone. They are raised
  // after the base has taken the lock, and so change while it is held.
  UlqResult DoLockContext(bool tryOnly) override {
    const UlqResult result = CDirect3D11Device::DoLockContext(tryOnly);
    if (result == kResultSuccess) {
      ++locks;
      ++depth;
    }
    return result;
  }
  UlqResult DoUnlockContext() override {
    // Lowered before the base lets go of the lock, so that another thread cannot take the lock and
    // raise depth in between. A depth of 0 afterwards means that each counted lock was left again.
    --depth;
    return CDirect3D11Device::DoUnlockContext();
  }
  // Atomic because the tests read and reset the counters without holding the context lock.
  std::atomic<int32_t> locks{0};
  std::atomic<int32_t> depth{0};
};

class Direct3D11DeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Make(dxgi_, CDXGILibrary::kDynamic, logger_), kResultSuccess) << Joined();
    ASSERT_EQ(Make(d3d11_, CDirect3D11Library::kDynamic, logger_), kResultSuccess) << Joined();
    // No adapter is not a failure here: adapter_ stays null and each test decides through
    // REQUIRE_ADAPTER.
    adapter_ = FindFirstDXGIAdapter(*dxgi_, "GPU", logger_);
    recorder_->Clear();
  }

  // A device on the enumerated adapter; skips without one.
  CDirect3D11DevicePtr MakeDevice() {
    // The ASSERT macros need a function that returns void, so a failure is only recorded here and
    // an empty pointer handed back. Callers check the pointer before using it.
    CDirect3D11DevicePtr device;
    const UlqResult code = Make(device, d3d11_, adapter_, dxgi_, logger_);
    EXPECT_EQ(code, kResultSuccess) << Joined();
    return device;
  }

  std::string Joined() const { return recorder_->Joined(); }

  // recorder_ stands before logger_ because logger_ is initialised from it.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDXGILibraryPtr dxgi_;
  CDirect3D11LibraryPtr d3d11_;
  CAbstractAdapterIDPtr adapter_;
};

// A macro, not a function: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave only the helper while the test ran on.
#define REQUIRE_ADAPTER() \
  if (adapter_ == nullptr) GTEST_SKIP() << "DXGI enumerates no adapter here"

TEST_F(Direct3D11DeviceTest, CreatesADeviceOnTheEnumeratedAdapter) {
  REQUIRE_ADAPTER();
  const CDirect3D11DevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_NE(device->GetDevice(), nullptr);
  EXPECT_NE(device->GetImmediateContext(), nullptr);
  EXPECT_EQ(device->GetAPISpecificID(), device->GetDevice());
  EXPECT_EQ(device->GetFrameType(), kFrameTypeDirect3D11);
  // The same object, not just an equal adapter: the device keeps the ID it was given.
  EXPECT_EQ(device->GetAdapterID().Get(), adapter_.Get());
  EXPECT_EQ(device->GetLogger().Get(), logger_.Get());

  // The fence's lines: none without ID3D11DeviceContext4, else a success
  // line or the one warning of the fall-back to queries.
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  RecordProperty("context4", device->GetContext4() != nullptr ? "yes" : "no");
  // Three outcomes are valid. Without context 4 no fence is tried and nothing is logged; with
  // context 4 but no fence there is one warning; with both there is one success line naming the
  // fence.
  if (device->GetContext4() == nullptr) {
    EXPECT_EQ(Joined(), "");
    EXPECT_EQ(device->GetFence(), nullptr);
  } else if (device->GetFence() == nullptr) {
    ASSERT_EQ(lines.size(), 1u) << Joined();
    EXPECT_EQ(lines[0].level, kLogWarning);
    EXPECT_EQ(lines[0].function, "CDirect3D11Device::MakeFence");
    // rfind with position 0 tests for a prefix. The fence name and error code in the middle vary
    // from run to run, so only the start and the end of the text are compared.
    EXPECT_EQ(lines[0].text.rfind("Failed to create D3D11 fence ", 0), 0u) << lines[0].text;
    const std::string ending =
        ",) OS might be older than Win10 CE or driver support might be missing.";
    EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - ending.size()), ending);
  } else {
    ASSERT_EQ(lines.size(), 1u) << Joined();
    EXPECT_EQ(lines[0].text, std::string("D3D11 fence ") + device->GetFenceName().GetText() +
                                 " successfully created.");
    EXPECT_NE(device->GetFenceHandle(), nullptr);
  }
}

TEST_F(Direct3D11DeviceTest, ServesDirect3D11SpecsOfItsAdapter) {
  REQUIRE_ADAPTER();
  const CDirect3D11DevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  // Differs from the device's adapter, so the last case below is refused for its adapter alone;
  // its type and subtype are ones the device serves.
  const CAbstractAdapterIDPtr other(
      new CAbstractDummyAdapterID(logger_, kGPUManufacturerIntel, "Other", 0));
  struct Case {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
    CAbstractAdapterID* adapter;
    bool served;
  };
  // The refused rows each break one condition: first the subtype, then the type twice, then the
  // adapter. A null adapter in a row means the spec names none, which fits a device on any
  // adapter.
  const Case cases[] = {
      {kFrameTypeAny, kFrameSubtypeAny, nullptr, true},
      {kFrameTypeDirect3D11, kFrameSubtypeDefault, adapter_.Get(), true},
      {kFrameTypeDirect3D11, kFrameSubtypeD3D11VideoDecoder, nullptr, true},
      {kFrameTypeDirect3D11, kFrameSubtypeD3D9UnsharedTexture, nullptr, false},
      {kFrameTypeDirect3D9, kFrameSubtypeDefault, nullptr, false},
      {kFrameTypeMemoryBuffer, kFrameSubtypeAny, nullptr, false},
      {kFrameTypeDirect3D11, kFrameSubtypeDefault, other.Get(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device->CanServeSpec(CAbstractFrameSpec(c.type, c.adapter, kMapModeAny, c.subtype)),
              c.served)
        << c.type << "/" << c.subtype;
  }
}

TEST_F(Direct3D11DeviceTest, CreationFailuresAreLoggedAndThrown) {
  REQUIRE_ADAPTER();
  DXGI_ADAPTER_DESC gone{};
  // HighPart is a signed 32-bit LONG; 0x7EADBEEF is below 0x7FFFFFFF and so fits without
  // narrowing.
  gone.AdapterLuid.HighPart = 0x7EADBEEF;  // no adapter has this LUID
  gone.AdapterLuid.LowPart = 0x12345678;
  const CAbstractAdapterIDPtr missingAdapter(
      new CDirectXAdapterID(kGPUManufacturerUnknown, "Gone", gone, logger_));
  const CAbstractAdapterIDPtr notDirectX(
      new CAbstractDummyAdapterID(logger_, kGPUManufacturerIntel, "Dummy", 0));
  struct Case {
    const char* what;
    CDirect3D11LibraryPtr library;
    CAbstractAdapterIDPtr adapter;
    CDXGILibraryPtr dxgi;
  };
  // Each row spoils one constructor argument and leaves the others usable, so the error can be put
  // down to that argument.
  const Case cases[] = {
      {"no Direct3D 11 library", nullptr, adapter_, dxgi_},
      {"no DXGI library", d3d11_, adapter_, nullptr},
      {"no adapter", d3d11_, nullptr, dxgi_},
      {"an adapter of another kind", d3d11_, notDirectX, dxgi_},
      {"an adapter that is gone", d3d11_, missingAdapter, dxgi_},
  };
  for (const Case& c : cases) {
    recorder_->Clear();
    CDirect3D11DevicePtr device;
    // The constructor throws the code and Make hands it back, so device stays empty.
    EXPECT_EQ(Make(device, c.library, c.adapter, c.dxgi, logger_), kFail) << c.what;
    EXPECT_EQ(device, nullptr);
    // Finding the adapter may log lines before the constructor gives up, so only the last line is
    // compared. Its 80004005 is E_FAIL in hexadecimal.
    const std::vector<CRecordedLine> lines = recorder_->Lines();
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back().text, "Error 80004005 creating D3D11 device.") << c.what;
    EXPECT_EQ(lines.back().level, kLogError);
    EXPECT_EQ(lines.back().function, "CDirect3D11Device::CDirect3D11Device");
  }
}

TEST_F(Direct3D11DeviceTest, WrapsADeviceAndReadsItsAdapter) {
  REQUIRE_ADAPTER();
  ID3D11Device* native = nullptr;
  ID3D11DeviceContext* context = nullptr;
  // With a null adapter and the hardware driver type, Direct3D picks the default adapter itself.
  ASSERT_EQ(d3d11_->CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                 D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                 &native, nullptr, &context),
            S_OK);
  // The wrapper is given only the device and obtains the context from it, so this reference is not
  // needed.
  context->Release();
  {
    // The inner scope destroys the wrapper, and with it the reference it holds, before the count
    // is read below.
    const CDirect3D11DevicePtr device(new CDirect3D11Device(native, nullptr, logger_));
    EXPECT_EQ(device->GetDevice(), native);
    EXPECT_NE(device->GetImmediateContext(), nullptr);
    const CDirectXAdapterIDPtr read = SignatureDynamicCast<CDirectXAdapterID>(device->GetAdapterID());
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->GetName(), "<UnnamedGPU>");
    EXPECT_EQ(read->GetManufacturer(), kGPUManufacturerUnknown);
    // The default adapter is the first enumerated one: the same LUID.
    EXPECT_TRUE(read->IsSameAdapter(adapter_.Get()));
    EXPECT_TRUE(device->CanServeSpec(CAbstractFrameSpec(kFrameTypeDirect3D11, adapter_.Get())));
  }
  // The wrapper added its own reference and gave it back.
  native->AddRef();
  EXPECT_EQ(native->Release(), 1u);
  native->Release();

  // Nothing to wrap: no adapter, and only specs without one are served.
  const CDirect3D11DevicePtr empty(new CDirect3D11Device(nullptr, nullptr, logger_));
  EXPECT_EQ(empty->GetAdapterID(), nullptr);
  EXPECT_TRUE(empty->CanServeSpec(CAbstractFrameSpec(kFrameTypeDirect3D11)));
  EXPECT_FALSE(empty->CanServeSpec(CAbstractFrameSpec(kFrameTypeDirect3D11, adapter_.Get())));
  EXPECT_EQ(CDirect3D11Device::RetrieveAdapterID(nullptr, logger_), nullptr);
}

TEST_F(Direct3D11DeviceTest, QueryModulesStepThroughTheirStates) {
  REQUIRE_ADAPTER();
  const CDirect3D11DevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  CDirect3D11QueryPtr query = device->GetQuery(D3D11_QUERY_EVENT, 0, 0);
  ASSERT_NE(query, nullptr);
  // The query type sits in the upper half of the key below the leading 01, the flags in the lower
  // half. D3D11_QUERY_EVENT is 0, so with no flags only the 01 remains;
  // D3D11_QUERY_TIMESTAMP_DISJOINT is 3, so with flags 5 the halves are 01000003 and 00000005.
  EXPECT_EQ(query->GetPars()->GetKey(), 0x0100000000000000ull);
  EXPECT_STREQ(query->GetPars()->GetName(), "@QU");
  EXPECT_EQ(D3D11QueryModuleKey(D3D11_QUERY_TIMESTAMP_DISJOINT, 5), 0x0100000300000005ull);

  // Exclusive: a second taker gets its own query while the first is held.
  CDirect3D11QueryPtr second = device->GetQuery(D3D11_QUERY_EVENT, 0, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.Get(), query.Get());
  // Kept only to compare addresses. Once second lets go, the cache has a free query again, and the
  // next request must return this one, not a new one.
  CDirect3D11Query* const secondRaw = second.Get();
  second.Clear();
  EXPECT_EQ(device->GetQuery(D3D11_QUERY_EVENT, 0, 0).Get(), secondRaw);  // cached

  // Held to the end of the test, since Begin, End and GetData32 all use the immediate context.
  CDeviceContextGuard guard{CAbstractFrameDevicePtr(device)};
  uint32_t data = 0;
  EXPECT_EQ(query->GetData32(&data, 0), E_UNEXPECTED);  // not ended
  query->End();                                        // not begun: nothing
  EXPECT_EQ(query->GetState(), CDirect3D11Query::kIdle);
  query->Begin();
  EXPECT_EQ(query->GetState(), CDirect3D11Query::kBegun);
  query->End();
  EXPECT_EQ(query->GetState(), CDirect3D11Query::kEnded);
  // Left unread, a query starts over when begun again.
  query->Begin();
  EXPECT_EQ(query->GetState(), CDirect3D11Query::kBegun);
  query->End();
  // Submits the recorded commands, so that the GPU can get to the query's end while the loop
  // polls.
  device->GetImmediateContext()->Flush();
  HRESULT hr = S_FALSE;
  const UlqTimeout<0> deadline = UlqTimeout<0>::FromNowMilliseconds(20000);
  // The read comes before the deadline test, so there is at least one. S_FALSE must leave the
  // query ended, or the next read would answer E_UNEXPECTED. If time runs out, hr is still S_FALSE
  // and the check after the loop fails.
  while ((hr = query->GetData32(&data, 0)) == S_FALSE && !deadline.HasExpired()) {
    EXPECT_EQ(query->GetState(), CDirect3D11Query::kEnded);
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(query->GetState(), CDirect3D11Query::kIdle);  // read once
  EXPECT_EQ(query->GetData32(&data, 0), E_UNEXPECTED);
}

TEST_F(Direct3D11DeviceTest, QueryMarkersCompleteWithoutFences) {
  REQUIRE_ADAPTER();
  // The counting subclass issues the markers, so each lock taken on their behalf shows up in its
  // counters.
  CCountedPtr<CCountingDevice> device;
  ASSERT_EQ(Make(device, d3d11_, adapter_, dxgi_, logger_), kResultSuccess) << Joined();
  if (device->GetFence() != nullptr) {
    GTEST_SKIP() << "this runtime has fences: markers are fence values";
  }
  const CDirect3D11DevicePtr other = MakeDevice();
  ASSERT_NE(other, nullptr);
  // Drops the lines from making the two devices; the check after the loop expects that markers log
  // nothing.
  recorder_->Clear();

  // Without a waiting device and with another Direct3D 11 device waiting:
  // both are event queries, each issued with the context locked once.
  for (const CAbstractFrameDevicePtr& target : {CAbstractFrameDevicePtr(), CAbstractFrameDevicePtr(other)}) {
    device->locks = 0;
    CAbstractFrameCompletionMarkerPtr marker;
    ASSERT_EQ(device->IssueCompletionMarker(marker, target), kResultSuccess);
    EXPECT_EQ(device->locks, 1);
    EXPECT_EQ(device->depth, 0);
    // The device returns its markers through the abstract base; the cast reaches the query and the
    // fence value.
    auto* d3dMarker = dynamic_cast<CDirect3D11FrameCompletionMarker*>(marker.Get());
    ASSERT_NE(d3dMarker, nullptr);
    EXPECT_EQ(d3dMarker->GetFenceValue(), 0u);
    ASSERT_NE(d3dMarker->GetQuery(), nullptr);
    // The query was both begun and ended while issuing; one that is not ended would have nothing
    // to report.
    EXPECT_EQ(d3dMarker->GetQuery()->GetState(), CDirect3D11Query::kEnded);
    EXPECT_TRUE(d3dMarker->NeedsContextForCheck());
    EXPECT_TRUE(d3dMarker->IsCheckThrottled());
    EXPECT_EQ(d3dMarker->GetLogger().Get(), logger_.Get());

    // The marker is tracked with an empty frame array, so it completes on its own with no frames
    // attached.
    ASSERT_EQ(device->TrackCompletionMarker(TCountedPtrArray<CAbstractFrame>(), marker),
              kResultSuccess);
    device->GetImmediateContext()->Flush();
    const UlqTimeout<0> deadline = UlqTimeout<0>::FromNowMilliseconds(20000);
    while (device->IsCompletionMarkerPending(marker, 0) && !deadline.HasExpired()) {
    }
    EXPECT_FALSE(device->IsCompletionMarkerPending(marker, kMarkerNoCheck));
    // Issuing took the first lock, so anything above 1 comes from tracking and polling the marker.
    EXPECT_GT(device->locks, 1);  // the checks read the query under the lock
    EXPECT_EQ(device->depth, 0);
    EXPECT_EQ(d3dMarker->GetQuery(), nullptr);  // read and released
  }
  EXPECT_EQ(Joined(), "");

  // The barrier issues, tracks and waits for a marker of its own.
  EXPECT_EQ(device->SynchronizationBarrier(CAbstractFrameDevicePtr(),
                                           UlqTimeout<0>::FromNowMilliseconds(20000)),
            kResultSuccess);
  // Markers go back to the pool and come out again emptied.
  EXPECT_GE(device->GetMarkerPool()->GetPooledCount(), 1);
  CAbstractFrameCompletionMarkerPtr reused;
  ASSERT_EQ(device->IssueCompletionMarker(reused, CAbstractFrameDevicePtr()), kResultSuccess);
  // reused is the only marker the test still holds, so one more has to be outstanding than lies in
  // the pool: with 0 pooled, 1 outstanding.
  EXPECT_EQ(device->GetMarkerPool()->GetOutstandingCount(), device->GetMarkerPool()->GetPooledCount() + 1);
}

TEST_F(Direct3D11DeviceTest, FenceMarkersAndInterDeviceWaits) {
  REQUIRE_ADAPTER();
  const CDirect3D11DevicePtr device = MakeDevice();
  const CDirect3D11DevicePtr other = MakeDevice();
  ASSERT_NE(device, nullptr);
  ASSERT_NE(other, nullptr);
  // The issuing device signals its fence, while the waiting one has to wait through its own
  // ID3D11DeviceContext4, so each is asked for a different thing.
  if (device->GetFence() == nullptr || other->GetContext4() == nullptr) {
    GTEST_SKIP() << "no shared fences on this runtime (Wine lacks ID3D11Fence sharing): markers "
                    "fall back to event queries, tested above";
  }
  // The first signal lies above the fence's initial value.
  EXPECT_EQ(device->GetLastFenceValue(), 1u);
  CAbstractFrameCompletionMarkerPtr marker;
  ASSERT_EQ(device->IssueCompletionMarker(marker, CAbstractFrameDevicePtr()), kResultSuccess);
  auto* d3dMarker = dynamic_cast<CDirect3D11FrameCompletionMarker*>(marker.Get());
  ASSERT_NE(d3dMarker, nullptr);
  EXPECT_EQ(d3dMarker->GetFenceValue(), 2u);
  EXPECT_EQ(d3dMarker->GetQuery(), nullptr);
  EXPECT_FALSE(d3dMarker->NeedsContextForCheck());

  CAbstractFrameCompletionMarkerPtr none;
  // An empty result shows that the wait was queued on the other GPU. Had the fence path failed, a
  // query marker would have come out here instead.
  ASSERT_EQ(device->IssueCompletionMarker(none, CAbstractFrameDevicePtr(other)), kResultSuccess);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(device->GetLastFenceValue(), 3u);
}

TEST_F(Direct3D11DeviceTest, AFenceFailureIsOneWarning) {
  REQUIRE_ADAPTER();
  const CDirect3D11DevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  recorder_->Clear();
  ID3D11Fence* fence = nullptr;
  HANDLE handle = nullptr;
  CStringBuilder name;
  // Called directly, MakeFence leaves the fence and its handle to the caller, so the success
  // branch has to pass both to ReleaseFence. The last argument, false, asks for a name that is not
  // global, hence the "Local-" prefix checked below.
  const UlqResult result =
      CDirect3D11Device::MakeFence(&fence, &handle, name, device->GetDevice(), logger_, false);
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  ASSERT_EQ(lines.size(), 1u) << Joined();
  EXPECT_EQ(lines[0].function, "CDirect3D11Device::MakeFence");
  if (result == kResultSuccess) {
    EXPECT_EQ(lines[0].level, kLogInfo);
    EXPECT_EQ(lines[0].text.rfind("D3D11 fence Local-", 0), 0u) << lines[0].text;
    EXPECT_NE(fence, nullptr);
    EXPECT_NE(handle, nullptr);
    CDirect3D11Device::ReleaseFence(fence, handle);
    return;
  }
  // Wine has no fences: the warning names the error and the likely cause.
  EXPECT_EQ(fence, nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(lines[0].level, kLogWarning);
  // name is filled even though no fence was made, so the warning can be compared in full with the
  // name and the returned code.
  EXPECT_EQ(lines[0].text, std::string("Failed to create D3D11 fence ") + name.GetText() +
                               " with error " + std::to_string(result) + " (" +
                               ResultName(result) +
                               ",) OS might be older than Win10 CE or driver support might be "
                               "missing.");
}

TEST_F(Direct3D11DeviceTest, AFailedQueryReadCountsAsComplete) {
  REQUIRE_ADAPTER();
  const CDirect3D11DevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  // Taken straight from the pool, not issued, so the marker carries no query and no fence value
  // yet.
  const CDirect3D11FrameCompletionMarkerPtr marker = device->GetMarkerPool()->Take(true);
  ASSERT_NE(marker, nullptr);
  CDeviceContextGuard guard{CAbstractFrameDevicePtr(device)};
  EXPECT_TRUE(marker->CheckCompletionLocked(guard));  // no query: nothing to wait for

  // A query that was never ended answers E_UNEXPECTED: one level-5 line.
  marker->SetQuery(device->GetQuery(D3D11_QUERY_EVENT, 0, 0));
  recorder_->Clear();
  // An error counts as complete because reading again would not help: a marker that stayed pending
  // would hold back whoever waits for it. The query is released on this path too.
  EXPECT_TRUE(marker->CheckCompletionLocked(guard));
  EXPECT_EQ(marker->GetQuery(), nullptr);
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].function, "CDirect3D11FrameCompletionMarker::CheckCompletionLocked");
  // Results are printed as signed decimals: E_UNEXPECTED is 0x8000FFFF, which read as a signed
  // 32-bit number is -2147418113.
  EXPECT_EQ(lines[0].text, std::string("Error -2147418113 (") +
                               ResultName(static_cast<UlqResult>(E_UNEXPECTED)) +
                               ") querying completion.");

  // A fence marker of a device without fence counts as complete.
  marker->SetFenceValue(7);
  EXPECT_TRUE(marker->CheckCompletion(device.Get()));
  EXPECT_TRUE(marker->CheckCompletion(nullptr));
}

TEST_F(Direct3D11DeviceTest, TheContextLockKeepsOtherThreadsOut) {
  REQUIRE_ADAPTER();
  const CDirect3D11DevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  CDeviceContextGuard guard{CAbstractFrameDevicePtr(device)};
  // Starts as success, the value the final check rejects, so the test passes only if the thread
  // stored a refusal.
  std::atomic<UlqResult> tried{kResultSuccess};
  std::thread other([&] {
    // The false makes the guard without locking, so that TryLock makes the first attempt.
    CDeviceContextGuard attempt{CAbstractFrameDevicePtr(device), false};
    // TryLock tells only whether it got the lock. When it fails, a second, non-blocking attempt on
    // the device supplies the result code to compare.
    tried = attempt.TryLock() ? kResultSuccess : device->DoLockContext(true);
  });
  // Joined while guard still holds the lock, so both attempts meet a locked context.
  other.join();
  EXPECT_EQ(static_cast<uint32_t>(tried.load()), 0x8C000001u);
}

TEST_F(Direct3D11DeviceTest, DebugMessagesAndViewports) {
  REQUIRE_ADAPTER();
  const CDirect3D11DevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  recorder_->Clear();
  // A device made without the debug layer has no ID3D11Debug: its failure is
  // handed back and nothing is logged.
  const UlqResult result = device->ReportDebugMessages(CRelayLoggerPtr());
  // Success is accepted as well, since a debug layer may be active on the machine; only a failure
  // has to leave the log empty.
  if (result != kResultSuccess) {
    EXPECT_EQ(Joined(), "");
  }
  const CDirect3D11DevicePtr empty(new CDirect3D11Device(nullptr, nullptr, logger_));
  // Without a device there is nothing to ask for messages, and the call answers E_FAIL instead of
  // using the null pointer.
  EXPECT_EQ(empty->ReportDebugMessages(logger_), kFail);

  // Left, top, right, bottom: the width is 650 - 10 = 640 and the height 500.5 - 20 = 480.5. These
  // values are exact in both double and float, so plain equality holds after the conversion.
  const double rect[4] = {10.0, 20.0, 650.0, 500.5};
  const D3D11_VIEWPORT viewport = ViewportFromRect(rect);
  EXPECT_EQ(viewport.TopLeftX, 10.0f);
  EXPECT_EQ(viewport.TopLeftY, 20.0f);
  EXPECT_EQ(viewport.Width, 640.0f);
  EXPECT_EQ(viewport.Height, 480.5f);
  EXPECT_EQ(viewport.MinDepth, 0.0f);
  EXPECT_EQ(viewport.MaxDepth, 1.0f);
}

}  // namespace
