#include "sockets/filters/balance_meter_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// A tag with a creation time: one credit at that marker.
class CMarkerTag : public CBitstreamTag {
 public:
  explicit CMarkerTag(int32_t marker) : mMarker(marker) {}
  bool GetCreationTime(int32_t& creationTime) const override {
    creationTime = mMarker;
    return true;
  }

 private:
  int32_t mMarker;
};

// Records the marker calls the meters make.
class CRecordingAccount : public CAtomicBalanceAccount {
 public:
  void BeginMarker(int32_t marker, int32_t amount) override {
    calls.push_back("Begin:" + std::to_string(marker) + "/" + std::to_string(amount));
    CAtomicBalanceAccount::BeginMarker(marker, amount);
  }
  int32_t EndMarker(int32_t marker) override {
    calls.push_back("End:" + std::to_string(marker));
    return CAtomicBalanceAccount::EndMarker(marker);
  }
  std::vector<std::string> calls;
};

TEST(BalanceMeterSocket, FramesBookedInAtTheInputAndOutAtTheOutput) {
  CCountedPtr<CRecordingAccount> account(new CRecordingAccount());
  CCountedPtr<CRecordingSource> source(new CRecordingSource(7));
  CCountedPtr<TBalanceMeterSocket<CDataForwardPullSocket>> in(
      new TBalanceMeterSocket<CDataForwardPullSocket>(source, account, 0, 1, 0));
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  CCountedPtr<TBalanceMeterSocket<CDataForwardPushSocket>> out(
      new TBalanceMeterSocket<CDataForwardPushSocket>(target, account, 0, -1, 0));

  std::vector<int32_t> frames(10);
  R read(FramesOf(frames), 10, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(in->Read(read), 7);
  EXPECT_EQ(account->GetBalance(), 7);
  R write(FramesOf(frames), 4, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(out->Write(write), 4);
  EXPECT_EQ(account->GetBalance(), 3);
  EXPECT_TRUE(account->calls.empty());
}

TEST(BalanceMeterSocket, TagsWithMarkersOpenAndCloseThem) {
  CCountedPtr<CRecordingAccount> account(new CRecordingAccount());
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  CCountedPtr<TBalanceMeterSocket<CDataForwardPushSocket>> in(
      new TBalanceMeterSocket<CDataForwardPushSocket>(target, account, 2, 0, 10));
  CCountedPtr<TBalanceMeterSocket<CDataForwardPushSocket>> out(
      new TBalanceMeterSocket<CDataForwardPushSocket>(target, account, -1, 0, -10));

  std::vector<int32_t> frames(4);
  R write(FramesOf(frames), 4, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  write.ownSideband.Insert(CCountedPtr<CBitstreamTag>(new CMarkerTag(100)), 0);
  write.ownSideband.Insert(Tag(1), 1);  // no marker: no credit
  write.ownSideband.Insert(CCountedPtr<CBitstreamTag>(new CMarkerTag(101)), 2);
  EXPECT_EQ(in->Write(write), 4);
  EXPECT_EQ(account->calls, (std::vector<std::string>{"Begin:100/2", "Begin:101/2"}));
  EXPECT_EQ(account->GetBalance(), 3 * 10 + 4);

  EXPECT_EQ(out->Write(write), 4);
  EXPECT_EQ(account->calls,
            (std::vector<std::string>{"Begin:100/2", "Begin:101/2", "End:100", "End:101"}));
  EXPECT_EQ(account->GetBalance(), 0);
}

TEST(BalanceMeterSocket, PumpBooksEveryChunkAndNullAccountIsRefused) {
  CCountedPtr<CAtomicBalanceAccount> account(new CAtomicBalanceAccount());
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 3, nullptr, false, "pump"));
  CCountedPtr<TBalanceMeterSocket<CDataForwardPumpSocket>> meter(
      new TBalanceMeterSocket<CDataForwardPumpSocket>(pump, account, 0, 2, 0));
  R r(CFramePointer(), 10, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(meter->Pump(r, 0), 10);
  EXPECT_EQ(account->GetBalance(), 20);

  EXPECT_EQ(CodeThrownBy([&] {
              TBalanceMeterSocket<CDataForwardPumpSocket> m(pump, nullptr, 1, 1, 1);
            }),
            kResultPointer);
}

}  // namespace
