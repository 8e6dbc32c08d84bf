#include "sockets/accounting/balance_account.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"

namespace {

using CAccount = CAtomicBalanceAccount;
using CJournaled = CJournaledAtomicBalanceAccount;

std::string PrintedAccount(const CAccount& account) {
  CStringBuilder text;
  account.Print(text);
  return text.GetText();
}

// Installs a recording logger as the process-wide logger for one test.
class GlobalLoggerScope {
 public:
  GlobalLoggerScope() : recorder(new CRecordingLogger()) {
    SwapGlobalLogger(&mPrevious, CCountedPtr<CRelayLogger>(recorder.Get()));
  }
  ~GlobalLoggerScope() { SwapGlobalLogger(nullptr, mPrevious); }
  CCountedPtr<CRecordingLogger> recorder;

 private:
  CCountedPtr<CRelayLogger> mPrevious;
};

TEST(AtomicBalanceAccount, OutputMarkerReleasesItsShareOfTheSpan) {
  CCountedPtr<CAccount> account(new CAccount());
  account->BeginMarker(10, 100);
  account->BeginMarker(20, 100);
  EXPECT_EQ(account->GetBalance(), 200);
  // The first end marker only sets the output marker.
  EXPECT_EQ(account->EndMarker(10), 0);
  // Span 20 - 10, advance 5: half of the 200 credits.
  EXPECT_EQ(account->EndMarker(15), 100);
  EXPECT_EQ(account->GetBalance(), 100);
  EXPECT_EQ(account->GetMarkerCredits(), 100);
  // An output marker that does not advance releases nothing.
  EXPECT_EQ(account->EndMarker(12), 0);
  EXPECT_EQ(account->GetOutputMarker(), 15);
  // Past the input marker: everything left, never more.
  EXPECT_EQ(account->EndMarker(40), 100);
  EXPECT_EQ(account->GetBalance(), 0);
  EXPECT_EQ(PrintedAccount(*account),
            "[Balance:0 InputMarker:20 OutputMarker:40 MarkerCredits:0 BeginCalls:2 EndCalls:4]");
}

TEST(AtomicBalanceAccount, FirstMarkersAndPrintForm) {
  CCountedPtr<CAccount> account(new CAccount());
  EXPECT_EQ(PrintedAccount(*account),
            "[Balance:0 InputUninited OutputUninited MarkerCredits:0 BeginCalls:0 EndCalls:0]");
  // End before any begin: the output marker is set, nothing released.
  EXPECT_EQ(account->EndMarker(7), 0);
  EXPECT_TRUE(account->IsOutputSet());
  EXPECT_FALSE(account->IsInputSet());
  account->BeginMarker(8, 0);  // no amount: the marker moves, nothing is booked
  account->BeginMarker(6, 30);  // behind the input marker: it stays at 8
  EXPECT_EQ(account->GetInputMarker(), 8);
  EXPECT_EQ(PrintedAccount(*account),
            "[Balance:30 InputMarker:8 OutputMarker:7 MarkerCredits:30 BeginCalls:2 EndCalls:1]");
}

TEST(AtomicBalanceAccount, MarkersCompareAcrossTheWrap) {
  CCountedPtr<CAccount> account(new CAccount());
  account->BeginMarker(0x7FFFFFF0, 50);
  account->BeginMarker(static_cast<int32_t>(0x80000010u), 50);  // 32 ahead, past the wrap
  EXPECT_EQ(account->GetInputMarker(), static_cast<int32_t>(0x80000010u));
  EXPECT_EQ(account->EndMarker(0x7FFFFFF0), 0);
  // 8 of a span of 32 wrapped steps: a quarter of 100.
  EXPECT_EQ(account->EndMarker(0x7FFFFFF8), 25);
  EXPECT_EQ(account->EndMarker(static_cast<int32_t>(0x80000000u)), 25);
  EXPECT_EQ(account->GetBalance(), 50);
}

TEST(AtomicBalanceAccount, SpendHoldsLargeProductsExactly) {
  CCountedPtr<CAccount> account(new CAccount());
  account->BeginMarker(0, 0x40000000);
  // advance x credits overflows 32 bits; the share is still exact.
  EXPECT_EQ(account->Spend(3, 7), static_cast<int32_t>(3LL * 0x40000000 / 7));
  EXPECT_EQ(account->Spend(0, 7), 0);
  EXPECT_EQ(account->Spend(-1, 7), 0);
  EXPECT_EQ(account->Spend(5, 0), 0);
}

TEST(AtomicBalanceAccount, InputAndOutputOnTwoThreadsReleaseEverything) {
  CCountedPtr<CAccount> account(new CAccount());
  constexpr int32_t kMarkers = 20000;
  std::thread input([&] {
    for (int32_t m = 1; m <= kMarkers; ++m) account->BeginMarker(m, 3);
  });
  std::thread output([&] {
    while (account->GetInputMarker() < kMarkers / 2) std::this_thread::yield();
    for (int32_t m = 1; m <= kMarkers; ++m) account->EndMarker(m);
  });
  input.join();
  output.join();
  // Whatever the interleaving: the books balance and nothing goes negative.
  EXPECT_EQ(account->GetBalance(), account->GetMarkerCredits());
  EXPECT_GE(account->GetBalance(), 0);
  EXPECT_LE(account->GetBalance(), 3 * kMarkers);
  EXPECT_EQ(account->GetBeginCalls(), kMarkers);
  EXPECT_EQ(account->GetEndCalls(), kMarkers);
  // An output that catches up with a later input marker releases the rest.
  account->BeginMarker(kMarkers + 1, 0);
  account->EndMarker(kMarkers + 1);
  EXPECT_EQ(account->GetBalance(), 0);
}

TEST(JournaledAtomicBalanceAccount, EndMarkerReleasesWhatWasAnnouncedUpToIt) {
  GlobalLoggerScope logs;
  CCountedPtr<CJournaled> account(new CJournaled());
  account->BeginMarker(1, 5);
  account->BeginMarker(2, 7);
  account->BeginMarker(3, 1);
  EXPECT_EQ(PrintedAccount(*account),
            "[Journaling:true Balance:13 InputMarker:3 OutputUninited MarkerCredits:13 "
            "BeginCalls:3 EndCalls:0 Entries:[1/5, 2/7, 3]]");
  EXPECT_EQ(account->EndMarker(2), 12);
  EXPECT_EQ(account->GetBalance(), 1);
  EXPECT_EQ(account->GetOutputMarker(), 2);
  EXPECT_EQ(account->GetEntries().size(), 1u);
  EXPECT_EQ(account->EndMarker(3), 1);
  EXPECT_EQ(account->GetBalance(), 0);
  EXPECT_EQ(logs.recorder->Count(), 0u);

  // A marker the journal does not hold: logged, and journaling ends for good.
  account->BeginMarker(4, 10);
  EXPECT_EQ(account->EndMarker(9), 10);  // the plain accounting: past the input marker
  EXPECT_FALSE(account->IsJournaling());
  const std::vector<CRecordedLine> lines = logs.recorder->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CJournaledAtomicBalanceAccount::EndMarker");
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].text,
            "CJournaledAtomicBalanceAccount: Could not find marker 9, resulting state = "
            "[Journaling:false Balance:0 InputMarker:4 OutputMarker:9 MarkerCredits:0 "
            "BeginCalls:4 EndCalls:3 Entries:[4/10]].");
  account->BeginMarker(10, 4);
  EXPECT_EQ(account->GetEntries().size(), 1u);  // no longer journaled
}

TEST(JournaledAtomicBalanceAccount, EndBeforeAnyBeginIsLoggedAndKeepsTheJournal) {
  GlobalLoggerScope logs;
  CCountedPtr<CJournaled> account(new CJournaled());
  EXPECT_EQ(account->EndMarker(3), 0);
  EXPECT_TRUE(account->IsJournaling());
  EXPECT_EQ(account->GetOutputMarker(), 3);
  EXPECT_EQ(account->GetEndCalls(), 1);
  EXPECT_EQ(logs.recorder->Count(), 1u);
  account->BeginMarker(5, 2);
  EXPECT_EQ(account->EndMarker(5), 2);
}

TEST(JournaledAtomicBalanceAccount, SumsBeyond32BitsAreHeld) {
  GlobalLoggerScope logs;
  CCountedPtr<CJournaled> account(new CJournaled());
  account->BeginMarker(1, INT32_MAX);
  account->BeginMarker(2, INT32_MAX);  // the booked credits wrap; the journal sum does not
  EXPECT_EQ(account->EndMarker(1), 0);  // credits read negative: nothing is released
  EXPECT_EQ(account->GetEntries().size(), 1u);
}

}  // namespace
