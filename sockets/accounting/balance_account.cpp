#include "sockets/accounting/balance_account.h"

#include <algorithm>
#include <new>

#include "base/logging/relay_logger.h"
#include "base/threads/sleep.h"
#include "base/text/string_builder.h"

namespace {

// A sum of journal amounts as the int32 the accounting works in.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- CAtomicBalanceAccount

bool CAtomicBalanceAccount::SetFirstMarker(std::atomic<int32_t>& state,
                                           std::atomic<int32_t>& value, int32_t marker) {
  for (;;) {
    int32_t expected = kUnset;
    if (state.compare_exchange_strong(expected, kBeingSet, std::memory_order_acq_rel)) {
      value.store(marker, std::memory_order_release);
      state.store(kSet, std::memory_order_release);
      return true;
    }
    if (expected == kSet) return false;
    SleepMilliseconds(1);
  }
}

void CAtomicBalanceAccount::RaiseMarker(std::atomic<int32_t>& value, int32_t marker) {
  int32_t current = value.load(std::memory_order_acquire);
  while (IsAhead(marker, current) &&
         !value.compare_exchange_weak(current, marker, std::memory_order_acq_rel)) {
  }
}

void CAtomicBalanceAccount::BeginMarker(int32_t marker, int32_t amount) {
  const bool first = mInputState.load(std::memory_order_acquire) != kSet &&
                     SetFirstMarker(mInputState, mInputMarker, marker);
  if (!first) RaiseMarker(mInputMarker, marker);
  if (amount > 0) {
    mBalance.fetch_add(amount, std::memory_order_acq_rel);
    mMarkerCredits.fetch_add(amount, std::memory_order_acq_rel);
  }
  mBeginCalls.fetch_add(1, std::memory_order_acq_rel);
}

int32_t CAtomicBalanceAccount::EndMarker(int32_t marker) {
  int32_t input;
  int32_t output;
  int32_t advance = 0;
  const bool first = mOutputState.load(std::memory_order_acquire) != kSet &&
                     SetFirstMarker(mOutputState, mOutputMarker, marker);
  if (first) {
    input = IsInputSet() ? mInputMarker.load(std::memory_order_acquire) : marker;
    output = marker;
  } else {
    input = mInputMarker.load(std::memory_order_acquire);
    output = mOutputMarker.load(std::memory_order_acquire);
    for (;;) {
      advance = Distance(marker, output);
      if (advance <= 0 ||
          mOutputMarker.compare_exchange_weak(output, marker, std::memory_order_acq_rel)) {
        break;
      }
    }
  }
  mEndCalls.fetch_add(1, std::memory_order_acq_rel);
  return Spend(advance, Distance(input, output));
}

int32_t CAtomicBalanceAccount::Spend(int32_t advance, int32_t span) {
  advance = std::min(advance, span);
  if (advance <= 0) return 0;
  int32_t credits = mMarkerCredits.load(std::memory_order_acquire);
  int32_t share;
  do {
    // advance <= span, so the quotient lies between 0 and the credits; 64
    // bits hold the product exactly.
    share = static_cast<int32_t>(static_cast<int64_t>(advance) * credits / span);
    share = std::min(credits, share);
    if (share < 0) return 0;
  } while (!mMarkerCredits.compare_exchange_weak(credits, credits - share,
                                                 std::memory_order_acq_rel));
  mBalance.fetch_sub(share, std::memory_order_acq_rel);
  return share;
}

void CAtomicBalanceAccount::Print(CStringBuilder& text) const {
  text << "[";
  PrintFields(text);
  text << "]";
}

void CAtomicBalanceAccount::PrintFields(CStringBuilder& text) const {
  text.AppendFormat(16, "Balance:%d", GetBalance());
  if (IsInputSet()) {
    text.AppendFormat(24, " InputMarker:%d", GetInputMarker());
  } else {
    text << " InputUninited";
  }
  if (IsOutputSet()) {
    text.AppendFormat(24, " OutputMarker:%d", GetOutputMarker());
  } else {
    text << " OutputUninited";
  }
  text.AppendFormat(96, " MarkerCredits:%d BeginCalls:%d EndCalls:%d", GetMarkerCredits(),
                    GetBeginCalls(), GetEndCalls());
}

// ---- CJournaledAtomicBalanceAccount

CJournaledAtomicBalanceAccount::CJournaledAtomicBalanceAccount() { CSpinLock::Init(&mLock); }

void CJournaledAtomicBalanceAccount::BeginMarker(int32_t marker, int32_t amount) {
  if (!IsJournaling()) {
    CAtomicBalanceAccount::BeginMarker(marker, amount);
    return;
  }
  CSpinLockGuard guard(&mLock);
  CAtomicBalanceAccount::BeginMarker(marker, amount);
  try {
    if (mJournal.size() == mJournal.capacity()) {
      mJournal.reserve(std::max<size_t>(16, 2 * mJournal.size()));
    }
    mJournal.push_back(Entry{marker, amount});
  } catch (const std::bad_alloc&) {
    // The entry is left out; the plain accounting has counted it.
  }
}

int32_t CJournaledAtomicBalanceAccount::EndMarker(int32_t marker) {
  if (!IsJournaling()) return CAtomicBalanceAccount::EndMarker(marker);
  CStringBuilder message;
  int32_t released;
  {
    CSpinLockGuard guard(&mLock);
    int64_t sum = 0;
    int64_t total = 0;
    size_t found = mJournal.size();
    for (size_t i = 0; i < mJournal.size(); ++i) {
      total += mJournal[i].amount;
      if (found == mJournal.size()) {
        sum += mJournal[i].amount;
        if (mJournal[i].marker == marker) found = i;
      }
    }
    if (found < mJournal.size()) {
      mJournal.erase(mJournal.begin(), mJournal.begin() + static_cast<ptrdiff_t>(found + 1));
      mOutputMarker.store(marker, std::memory_order_release);
      mOutputState.store(kSet, std::memory_order_release);
      mEndCalls.fetch_add(1, std::memory_order_acq_rel);
      return Spend(ClampToInt32(sum), ClampToInt32(total));
    }
    message.AppendFormat(96, "CJournaledAtomicBalanceAccount: Could not find marker %d, resulting state = ",
                         marker);
    if (GetBeginCalls() == 0) {
      mOutputMarker.store(marker, std::memory_order_release);
      mOutputState.store(kSet, std::memory_order_release);
      mEndCalls.fetch_add(1, std::memory_order_acq_rel);
      released = 0;
    } else {
      mJournalingOff.store(true, std::memory_order_release);
      released = CAtomicBalanceAccount::EndMarker(marker);
    }
  }
  Print(message);
  message << ".";
  // Fixed log tag: tests and log readers match it.
  LogText(GetGlobalLogger(), "CJournaledAtomicBalanceAccount::EndMarker", kLogError, message);
  return released;
}

void CJournaledAtomicBalanceAccount::PrintFields(CStringBuilder& text) const {
  text.AppendFormat(24, "Journaling:%s ", IsJournaling() ? "true" : "false");
  CAtomicBalanceAccount::PrintFields(text);
  text << " Entries:[";
  CSpinLockGuard guard(&mLock);
  for (size_t i = 0; i < mJournal.size(); ++i) {
    if (i != 0) text << ", ";
    text.AppendFormat(16, "%d", mJournal[i].marker);
    if (mJournal[i].amount != 1) text.AppendFormat(16, "/%d", mJournal[i].amount);
  }
  text << "]";
}

std::vector<CJournaledAtomicBalanceAccount::Entry> CJournaledAtomicBalanceAccount::GetEntries()
    const {
  CSpinLockGuard guard(&mLock);
  return mJournal;
}
