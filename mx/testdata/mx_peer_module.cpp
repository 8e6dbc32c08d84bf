// The other module of the two-module tests: a shared library with its own
// copy of the exchange layer (its own statics, module id and heap), loaded by
// the test binary at run time. Only the C entries below leave it.
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "mx/exception_atoms.h"
#include "mx/exchange_statics.h"
#include "mx/exports.h"
#include "mx/layer_atoms.h"
#include "mx/testdata/mx_peer_module.h"

#if defined(_WIN32)
#define PEER_ENTRY extern "C" __declspec(dllexport)
#else
#define PEER_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::atomic<int32_t> sOpenEnds{0};

int32_t TakeInt(MxCallContext& context) { return TakeScalarItem<int32_t>(context.cursor, kSerItemInt32); }

int32_t PeerAdd(int32_t a, int32_t b) { return a + b; }

int32_t AddStub(MxCallContext& context) {
  const int32_t a = TakeInt(context);
  const int32_t b = TakeInt(context);
  context.reply->AppendInt32Item(PeerAdd(a, b));
  return 0;
}

int32_t FailStub(MxCallContext&) { return -42; }

int32_t ThrowStub(MxCallContext&) { throw MxGenericException(mx_peer::kThrownCode, "peer failed"); }

int32_t ThrowStdStub(MxCallContext&) { throw std::runtime_error("peer std failure"); }

// An exception of a kind only this module would know how to rebuild.
int32_t ThrowForeignStub(MxCallContext& context) {
  CSerAtomPlainBuffer foreign;
  foreign.InitAtom(mx_peer::kForeignExceptionCode);
  foreign.AppendInt32Item(1);
  context.reply->InitAtom(kMxExceptionReply);
  context.reply->AppendChild(foreign.GetRef());
  return 0;
}

// Runs while the asking module waits for this call's reply: the lookup and
// the call below are requests in the other direction over the same link.
int32_t AskBackStub(MxCallContext& context) {
  const std::string name = ReadNameText(context.cursor.TakeItem(kSerItemText));
  const int32_t x = TakeInt(context);
  MxLookupAnswer answer;
  const int32_t found = LookupExport(name.c_str(), nullptr, &answer);
  if (found != 0) return found;
  auto direct = reinterpret_cast<int32_t (*)(int32_t)>(static_cast<uintptr_t>(answer.address));
  context.reply->AppendInt32Item(direct(x));
  MxStub byKey{answer.module, answer.key, 0, 0, 0};
  CSerAtomPlainBuffer request;
  BeginCall(byKey, request);
  request.AppendInt32Item(x);
  CSerAtomPlainBuffer reply;
  CSerAtomCursor cursor;
  FinishCall(byKey, reply, request, cursor);
  context.reply->AppendInt32Item(TakeScalarItem<int32_t>(cursor, kSerItemInt32));
  return 0;
}

template <class F>
uint64_t Address(F* function) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(function));
}

void Export(const char* signature, uint64_t address, MxCallStub stub) {
  const MxNameBuffer name = BuildExportNameFromSignature(mx_peer::kEntryKind, signature);
  RegisterExport(name.Text(), address, Address(stub));
}

struct CPeerExports {
  CPeerExports() {
    MakeExchangeStatics();
    SetLocalModuleName("peer");
    Export(mx_peer::kAdd, Address(&PeerAdd), &AddStub);
    Export(mx_peer::kFail, 0, &FailStub);
    Export(mx_peer::kThrow, 0, &ThrowStub);
    Export(mx_peer::kThrowStd, 0, &ThrowStdStub);
    Export(mx_peer::kThrowForeign, 0, &ThrowForeignStub);
    Export(mx_peer::kAskBack, 0, &AskBackStub);
  }
};
const CPeerExports sExports;

int32_t CountingLink(void* context, MxLinkRecord* record, const void* request) {
  const int32_t result = MxModuleLink(context, record, request);
  if (context == nullptr && result == 0) sOpenEnds.fetch_add(1);
  if (context != nullptr && request == nullptr) sOpenEnds.fetch_sub(1);
  return result;
}

// Answers handshakes as a module of a newer protocol would.
int32_t NewerLink(void* context, MxLinkRecord* record, const void* request) {
  const int32_t result = CountingLink(context, record, request);
  if (context != nullptr && request != nullptr && record != nullptr && record->data != nullptr &&
      record->size >= 20) {
    auto* bytes = static_cast<uint8_t*>(record->data);
    uint32_t code, item;
    std::memcpy(&code, bytes, 4);
    std::memcpy(&item, bytes + 8, 4);
    if (code == kMxHandshakeReply && item == kSerItemInt32) {
      const int32_t newer = kMxNewestHandshakeVersion + 1;
      std::memcpy(bytes + 16, &newer, 4);
    }
  }
  return result;
}

}  // namespace

PEER_ENTRY MxLinkFunction tarnix_mx_peer_link() { return &CountingLink; }
PEER_ENTRY MxLinkFunction tarnix_mx_peer_link_newer() { return &NewerLink; }
PEER_ENTRY int32_t tarnix_mx_peer_open_ends() { return sOpenEnds.load(); }
PEER_ENTRY void tarnix_mx_peer_module_id(uint64_t half[2]) {
  half[0] = LocalModuleID().half[0];
  half[1] = LocalModuleID().half[1];
}
