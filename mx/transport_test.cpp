/*
 * Drives the transport through a fake one whose replies are scripted as callbacks and whose
 * outgoing atoms are recorded, so both directions of a link can be checked without a second
 * module. The tests cover how replies become results or exceptions, nested requests, the state
 * word, thread binding and the description text, and end with the link record's memory handling.
 * Scripted replies are used up in order, so each must be queued before the exchange that consumes
 * it. Several tests share one transport across steps and depend on the state the earlier steps
 * left.
 */
#include "mx/transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "atoms/testing/atom_vectors.h"
#include "mx/exception_atoms.h"
#include "mx/exchange_statics.h"
#include "mx/exports.h"
#include "mx/layer_atoms.h"
#include "mx/testing/fake_transport.h"

namespace {

using atom_test::ThrownCode;
using mx_test::FakeTransport;
using mx_test::TestModuleID;

void ErrorReply(CSerAtomPlainBuffer& reply, int32_t code) {
  reply.InitAtom(kMxErrorReply);
  reply.AppendInt32Item(code);
}

// Only the generic code produces a readable exception, with the given number and the text "far
// side". Any other code makes an atom without contents, for which exceptionCode is ignored.
void ExceptionReply(CSerAtomPlainBuffer& reply, uint32_t atomCode, int32_t exceptionCode) {
  CSerAtomPlainBuffer thrown;
  if (atomCode == kMxGenericExceptionCode) {
    SerializeException(MxGenericException(exceptionCode, "far side"), thrown);
  } else {
    thrown.InitAtom(atomCode);
  }
  reply.InitAtom(kMxExceptionReply);
  reply.AppendChild(thrown.GetRef());
}

CSerAtomPlainBuffer Begin() {
  CSerAtomPlainBuffer request;
  request.InitAtom(kMxBeginRequest);
  return request;
}

TEST(MxTransportTest, ExchangeTurnsErrorAndExceptionRepliesIntoResults) {
  MakeExchangeStatics();
  FakeTransport transport;
  CSerAtomPlainBuffer reply;
  const CSerAtomPlainBuffer request = Begin();

  transport.replies.push_back([](CSerAtomPlainBuffer& r) { ErrorReply(r, -42); });
  EXPECT_EQ(transport.Exchange(reply, request.GetRef()), -42);

  // The exception must arrive with both code and text intact after being serialized, wrapped in a
  // reply and rethrown.
  transport.replies.push_back([](CSerAtomPlainBuffer& r) { ExceptionReply(r, kMxGenericExceptionCode, 77); });
  try {
    transport.Exchange(reply, request.GetRef());
    ADD_FAILURE() << "no exception";
  } catch (const MxGenericException& e) {
    EXPECT_EQ(e.GetCode(), 77);
    EXPECT_STREQ(e.what(), "far side");
  }

  // An atom code that nobody registered still has to surface as a generic exception, with code -1
  // and a fixed text.
  transport.replies.push_back([](CSerAtomPlainBuffer& r) { ExceptionReply(r, 0x5866726E, 0); });
  try {
    transport.Exchange(reply, request.GetRef());
    ADD_FAILURE() << "no exception";
  } catch (const MxGenericException& e) {
    EXPECT_EQ(e.GetCode(), -1);
    EXPECT_STREQ(e.what(), "unregistered exception type");
  }

  // An error reply without its code item is malformed.
  transport.replies.push_back([](CSerAtomPlainBuffer& r) { r.InitAtom(kMxErrorReply); });
  // The failure comes from reading the missing item, so it is thrown and not returned as a result.
  EXPECT_EQ(ThrownCode([&] { transport.Exchange(reply, request.GetRef()); }), kSerLayoutError);

  // Any other reply code means success and leaves the reply in the buffer for the caller.
  transport.replies.push_back([](CSerAtomPlainBuffer& r) { r.InitAtom(kMxBeginReply); });
  EXPECT_EQ(transport.Exchange(reply, request.GetRef()), 0);
  EXPECT_EQ(reply.GetCode(), kMxBeginReply);
}

// An exception reply that arrives while another exception unwinds cannot be
// thrown; the request must still report that it failed.
TEST(MxTransportTest, AnExceptionReplyDroppedDuringUnwindingIsAFailure) {
  MakeExchangeStatics();
  struct Table {
    uint32_t atomCode;
    int32_t exceptionCode;
    int32_t expected;
  } cases[] = {
      {kMxGenericExceptionCode, 77, 77},
      {kMxGenericExceptionCode, 0, -1},  // a code of 0 would read as success
      {0x5866726E, 0, -1},                // a form nobody here can read
  };
  for (const Table& c : cases) {
    FakeTransport transport;
    transport.replies.push_back([&](CSerAtomPlainBuffer& r) { ExceptionReply(r, c.atomCode, c.exceptionCode); });
    // A value no case expects, so a destructor that never ran would show up as a mismatch.
    int32_t result = 12345;
    struct InDestructor {
      FakeTransport& transport;
      int32_t& result;
      // Runs Exchange while the runtime_error below is unwinding. A second exception leaving a
      // destructor at that moment would end the program, so the code has to come back as a plain
      // result.
      ~InDestructor() {
        CSerAtomPlainBuffer reply;
        const CSerAtomPlainBuffer request = Begin();
        result = transport.Exchange(reply, request.GetRef());
      }
    };
    try {
      // Declared inside the try block, so it is destroyed before the handler is entered, while the
      // exception is still in flight.
      InDestructor during{transport, result};
      throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(result, c.expected) << std::hex << c.atomCode << " " << c.exceptionCode;
  }
}

TEST(MxTransportTest, TransactServesTheOtherEndsRequestsUntilItsReplyComes) {
  MakeExchangeStatics();
  RegisterExport("Nested::Entry", 0x1000, 0);
  FakeTransport transport;
  // The entries have to be set before activation, since SetLocalEntries refuses a transport that
  // is already active.
  transport.SetLocalEntries(LocalModuleEntryList());
  transport.Activate();
  // The other end answers with a lookup request of its own, twice, before it
  // sends the wanted reply.
  auto askLookup = [](CSerAtomPlainBuffer& r) {
    r.InitAtom(kMxLookupRequest);
    AppendModuleID(r, LocalModuleID());
    r.AppendTextItem("Nested::Entry");
  };
  transport.replies.push_back(askLookup);
  transport.replies.push_back(askLookup);
  transport.replies.push_back([](CSerAtomPlainBuffer& r) { r.InitAtom(kMxBeginReply); });
  CSerAtomPlainBuffer reply;
  const CSerAtomPlainBuffer request = Begin();
  EXPECT_EQ(transport.Transact(reply, request.GetRef(), kMxBeginReply), 0);
  // Three atoms went out: the original request at index 0, then one answer for each of the two
  // lookups. The loop therefore starts at 1.
  ASSERT_EQ(transport.sent.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    const CSerAtomRef answer(transport.sent[i].data());
    ASSERT_EQ(answer.GetCode(), kMxLookupReply) << i;
    CSerAtomCursor cursor(answer);
    EXPECT_EQ(ReadModuleID(cursor.TakeItem(kMxModuleIDItem)), LocalModuleID());
    // The address registered above has to come back in the answer, which shows that the lookup was
    // really served and not just acknowledged.
    EXPECT_EQ(TakeScalarItem<uint64_t>(cursor, kSerItemUInt64), 0x1000u);
  }
  EXPECT_EQ(reply.GetCode(), kMxBeginReply);

  // A nested request that fails ends as an error reply to the other end, and
  // the transaction goes on waiting.
  transport.replies.push_back([](CSerAtomPlainBuffer& r) {
    r.InitAtom(kMxLookupRequest);
    AppendModuleID(r, LocalModuleID());
    r.AppendTextItem("Nested::Missing");
  });
  transport.replies.push_back([](CSerAtomPlainBuffer& r) { r.InitAtom(kMxBeginReply); });
  // Drops the atoms of the first transaction, so that index 1 below is the answer to the failed
  // lookup.
  transport.sent.clear();
  EXPECT_EQ(transport.Transact(reply, request.GetRef(), kMxBeginReply), 0);
  ASSERT_EQ(transport.sent.size(), 2u);
  const CSerAtomRef error(transport.sent[1].data());
  ASSERT_EQ(error.GetCode(), kMxErrorReply);
  CSerAtomCursor cursor(error);
  EXPECT_EQ(TakeScalarItem<int32_t>(cursor, kSerItemInt32), kMxResultNoExport);
}

// The rows run in order on one transport: the first begin activates it, so the same request in the
// next row is refused, and the later rows meet an active transport.
TEST(MxTransportTest, ServeCapturedAnswersEveryFailureWithAReply) {
  MakeExchangeStatics();
  FakeTransport transport;
  struct Case {
    const char* what;
    std::function<void(CSerAtomPlainBuffer&)> build;
    uint32_t replyCode;
    int32_t code;  // of the error reply or the exception
  } cases[] = {
      {"no request", nullptr, kMxErrorReply, kMxResultUnservedRequest},
      {"unknown code", [](CSerAtomPlainBuffer& r) { r.InitAtom(0x51787878); }, kMxErrorReply,
       kMxResultUnservedRequest},
      {"begin on an inactive transport", [](CSerAtomPlainBuffer& r) { r.InitAtom(kMxBeginRequest); }, kMxBeginReply,
       0},
      {"begin on an active one", [](CSerAtomPlainBuffer& r) { r.InitAtom(kMxBeginRequest); }, kMxErrorReply,
       kMxResultTransportState},
      // The layout error is no std::exception: it travels as code -1.
      {"lookup without an id", [](CSerAtomPlainBuffer& r) { r.InitAtom(kMxLookupRequest); }, kMxExceptionReply, -1},
      {"call for a module this end does not serve",
       [](CSerAtomPlainBuffer& r) {
         r.InitAtom(kMxCallRequest);
         AppendModuleID(r, TestModuleID(0x201, 1));
         r.AppendUInt64Item(1);
       },
       kMxErrorReply, kMxResultUnreachableModule},
  };
  for (const Case& c : cases) {
    CSerAtomPlainBuffer request, reply;
    // A row without a builder leaves the request empty. Its code then reads as 0, which Serve
    // answers like an unknown request.
    if (c.build) c.build(request);
    // The result is 0 in every row, failures included, because the failure is carried by the reply
    // atom alone.
    EXPECT_EQ(transport.ServeCaptured(reply, request.GetRef()), 0) << c.what;
    EXPECT_EQ(reply.GetCode(), c.replyCode) << c.what;
    CSerAtomCursor cursor(reply.GetRef());
    if (c.replyCode == kMxErrorReply) {
      EXPECT_EQ(TakeScalarItem<int32_t>(cursor, kSerItemInt32), c.code) << c.what;
    } else if (c.replyCode == kMxExceptionReply) {
      EXPECT_EQ(ReadGenericException(cursor.NextItem()).GetCode(), c.code) << c.what;
    }
  }
}

// Takes the word through inactive, 0, 1, 0 and back to inactive, and tries at each stop the calls
// that must fail there.
TEST(MxTransportTest, StateChangesNeedTheRightState) {
  FakeTransport transport;
  const MxModuleEntryList entries = {{{TestModuleID(0x202, 1), "one", {}}, 3}};
  EXPECT_TRUE(transport.SetLocalEntries(entries));
  EXPECT_EQ(transport.LocalCount(), 1);
  // A local module is found only while a use is held.
  EXPECT_EQ(transport.FindLocalModule(TestModuleID(0x202, 1)), nullptr);
  EXPECT_FALSE(transport.Acquire());
  EXPECT_TRUE(transport.Activate());
  EXPECT_FALSE(transport.Activate());
  // While active, both lists are refused; the count of 1 checked below shows that the refused
  // empty list did not clear the old entries.
  EXPECT_FALSE(transport.SetLocalEntries({}));
  EXPECT_FALSE(transport.InstallRemoteEntries(entries, 0));
  EXPECT_EQ(transport.LocalCount(), 1);
  ASSERT_TRUE(transport.Acquire());
  EXPECT_NE(transport.FindLocalModule(TestModuleID(0x202, 1)), nullptr);
  // Differs from the stored ID in its second number only, so a match on part of the ID would be
  // caught.
  EXPECT_EQ(transport.FindLocalModule(TestModuleID(0x202, 2)), nullptr);
  transport.Release();
  EXPECT_TRUE(transport.Deactivate(0));
  // Deactivating an inactive transport is a success, which lets destructors repeat the call
  // freely.
  EXPECT_TRUE(transport.Deactivate(0));
}

TEST(MxTransportTest, DeactivateGivesUpWhileAUserHoldsTheTransport) {
  FakeTransport transport;
  transport.Activate();
  ASSERT_TRUE(transport.Acquire());
  // Three 5 ms waits, then 2 ms would be left: too little for a fourth.
  EXPECT_FALSE(transport.Deactivate(12'000'000));
  // Giving up must not disturb the user's hold: the count is still 1, so the Release below brings
  // it to 0 and the next attempt succeeds at once.
  EXPECT_EQ(transport.State(), 1);
  transport.Release();
  EXPECT_TRUE(transport.Deactivate(12'000'000));
  EXPECT_EQ(transport.State(), kMxTransportInactive);
}

// One transport is bound to the running thread and one to ID 7, which stands for a foreign thread.
// Both are active, so a refused Acquire can only come from the binding.
TEST(MxTransportTest, ThreadBoundTransportsServeOnlyTheirThread) {
  FakeTransport boundHere(MxGetCurrentThreadId());
  FakeTransport boundTo7(7);
  boundHere.Activate();
  boundTo7.Activate();
  EXPECT_FALSE(boundTo7.Acquire());
  EXPECT_EQ(boundTo7.ServeLoop(true), kMxResultTransportState);
  ASSERT_TRUE(boundHere.Acquire());
  boundHere.Release();
  // Both start with values the test would reject, so the checks after the join prove that the
  // other thread really set them.
  bool acquiredElsewhere = true;
  int32_t servedElsewhere = 0;
  std::thread([&] {
    acquiredElsewhere = boundHere.Acquire();
    servedElsewhere = boundHere.ServeLoop(true);
  }).join();
  EXPECT_FALSE(acquiredElsewhere);
  EXPECT_EQ(servedElsewhere, kMxResultTransportState);
  // On its own thread the loop needs a receiving end, which a transport
  // without a wire has not.
  EXPECT_EQ(boundHere.ServeLoop(true), kMxResultUnservedRequest);
}

TEST(MxTransportTest, DescribeListsIdsNamesAndPriorities) {
  FakeTransport transport;
  transport.SetLocalEntries({{{TestModuleID(1, 2), "core", {}}, 0}});
  // The base priority 5 is added to the announced ones, so 1 and 2 show up as 6 and 7. The local
  // priority is printed as given.
  transport.InstallRemoteEntries({{{TestModuleID(-3, 4), "far", {}}, 1}, {{TestModuleID(5, 6), "", {}}, 2}}, 5);
  const MxTransportDescription described = transport.Describe();
  EXPECT_EQ(described.local, "1-2-\"core\"-D:0");
  // A negative half keeps its sign beside the separating hyphens, and an empty name still gets its
  // quotes. Neither list needs an active transport.
  EXPECT_EQ(described.remote, "-3-4-\"far\"-D:6, 5-6-\"\"-D:7");
}

TEST(MxLinkRecordTest, ReservingKeepsOrZeroesAndFreesThroughTheRecord) {
  MxLinkRecord record;
  InitLocalLinkRecord(record);
  ReserveLinkRecord(record, 16, true);
  ASSERT_NE(record.data, nullptr);
  EXPECT_EQ(record.size, 16);
  const uint8_t zeros[8] = {};
  // Only 8 of the 16 bytes are compared, because a first block is cleared no further than that.
  EXPECT_EQ(std::memcmp(record.data, zeros, 8), 0);
  std::memcpy(record.data, "abcdefghijklmnop", 16);
  ReserveLinkRecord(record, 32, true);
  // Growing moves the data to a new block; the 16 old bytes must be at its start, while the 16
  // after them are unspecified.
  EXPECT_EQ(std::memcmp(record.data, "abcdefghijklmnop", 16), 0);
  // Size 0 is how a block is given back: it is released through the record's own function and the
  // record ends up empty.
  ReserveLinkRecord(record, 0, false);
  EXPECT_EQ(record.data, nullptr);
  EXPECT_EQ(record.size, 0);
}

}  // namespace
