/*
 * Runs a link from handshake to shutdown: the initiating end creates its peer, exchanges module
 * lists with it, and both ends file themselves under the modules the other announced. Outgoing
 * requests go from Transact through Exchange to RawExchange, while incoming ones enter
 * MxModuleLink and reach Serve through ServeCaptured, which turns failures into reply atoms. One
 * atomic state word orders all this: entry lists change only while the transport is inactive, and
 * users can hold it only while it is active. Deactivate therefore has to wait until the last user
 * lets go before the transport can be taken down.
 */
#include "mx/transport.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "mx/exception_atoms.h"
#include "mx/exports.h"
#include "mx/layer_atoms.h"

namespace {

// Deactivate polls at this interval, 5 ms, so its time-out is counted in whole steps of it.
constexpr int64_t kDeactivateStepNs = 5'000'000;
// Characters allowed in each of the two texts Describe builds, not counting the terminating zero.
constexpr size_t kDescribeLimit = 2048;

// Context of the records this module makes: the functions ignore it, but a
// record always carries one.
int32_t sRecordContext = 10101010;

// Memory handed out here must go back through ReleaseLocal, because malloc and free have to belong
// to the same module's heap. A size of 0 or less gives null, never an empty block.
void* AllocateLocal(uint64_t /*context*/, int32_t size) {
  return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}
void ReleaseLocal(uint64_t /*context*/, void* block) { std::free(block); }

uint64_t CallingThread() { return MxGetCurrentThreadId(); }

// The list must hold module entries and nothing after them. A wrong list code or leftover content
// is caught by the two checks, so the caller gets a complete list or none.
MxModuleEntryList ReadModuleEntryList(CSerAtomRef list) {
  CheckAtomCode(list, kMxListAtom);
  CSerAtomCursor cursor(list);
  MxModuleEntryList entries;
  for (CSerAtomRef item = cursor.NextItem(); !item.IsNull(); item = cursor.NextItem()) {
    entries.push_back(ReadModuleEntry(item));
  }
  CheckAtEnd(cursor);
  return entries;
}

// Writes the form ReadModuleEntryList reads: one list atom with a child per entry, in order. An
// empty input still appends a list atom, which the reader on the other end expects to find.
void AppendModuleEntryList(CSerAtomPlainBuffer& out, const MxModuleEntryList& entries) {
  CSerAtomPlainBuffer list;
  list.InitAtom(kMxListAtom);
  for (const MxModuleEntry& entry : entries) {
    CSerAtomPlainBuffer item;
    WriteModuleEntry(item, entry);
    list.AppendChild(item.GetRef());
  }
  out.AppendChild(list.GetRef());
}

// A copy of atom into buffer, header included.
void CopyAtom(CSerAtomPlainBuffer& buffer, CSerAtomRef atom) {
  // An exception reply without any item reaches this function as a null reference, and the copy is
  // then left empty.
  if (atom.IsNull()) {
    buffer.Free();
    return;
  }
  buffer.AssignAtom(atom.GetCode(), atom.GetPayloadSize(), atom.GetPayload(), false);
}

// The code an exception atom carries, for a reply that cannot be thrown:
// never 0, so that a dropped exception is still a failure.
int32_t CodeOfExceptionAtom(CSerAtomRef atom) {
  int32_t code = kMxResultUnknownException;
  try {
    code = ReadGenericException(atom).GetCode();
  } catch (const MxGenericException& refused) {
    // An atom that cannot be read as a generic exception may itself raise one; its code then
    // stands in for the unreadable one.
    code = refused.GetCode();
  } catch (...) {
  }
  // Code 77 stays 77, but 0 becomes -1, since callers of Exchange take 0 as success.
  return code != 0 ? code : kMxResultUnknownException;
}

}  // namespace

// Overwrites every field without releasing anything, so use it on a record that holds no block
// yet.
void InitLocalLinkRecord(MxLinkRecord& record) {
  record.data = nullptr;
  record.context = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&sRecordContext));
  record.allocate = reinterpret_cast<void*>(&AllocateLocal);
  record.release = &ReleaseLocal;
  record.size = 0;
}

void ReserveLinkRecord(MxLinkRecord& record, int32_t size, bool keep) {
  // A block that already has the right size stays as it is, contents included, even when keep is
  // false.
  if (size == record.size && record.data != nullptr) return;
  auto allocate = reinterpret_cast<MxLinkAllocate>(record.allocate);
  void* fresh = size > 0 && allocate != nullptr ? allocate(record.context, size) : nullptr;
  if (fresh != nullptr) {
    // With an old block and keep set, the smaller of the two sizes is copied: growing from 16 to
    // 32 bytes carries 16 over. Without an old block only the first 8 bytes at most are cleared,
    // so the rest of a new block must be written before it is read.
    if (record.data != nullptr) {
      if (keep) std::memcpy(fresh, record.data, static_cast<size_t>(std::min(size, record.size)));
    } else {
      std::memset(fresh, 0, static_cast<size_t>(std::min(size, 8)));
    }
  }
  // The old block is released only after its bytes have been copied. It goes even when no new
  // block could be had, which leaves the record empty with size 0; callers must check data before
  // writing.
  if (record.data != nullptr && record.release != nullptr) record.release(record.context, record.data);
  record.data = fresh;
  record.size = fresh != nullptr ? size : 0;
}

// ---- MxTransport

MxTransport::MxTransport(uint8_t kind, uint64_t threadID) : mThreadID(threadID), mKind(kind) { mRemoteLock.Init(); }

MxTransport::~MxTransport() {
  // Waits for the remaining users, since they may still be reading the entries freed below. After
  // a derived destructor has already deactivated the transport this returns at once.
  Deactivate(0);
  delete[] mLocalEntries;
  {
    // The inner scope ends the hold before the lock itself is deleted.
    MxScopedLock hold(&mRemoteLock);
    mRemoteEntries.clear();
  }
  mRemoteLock.Delete();
}

void MxTransport::Close() {
  Deactivate(0);
  // The transport must have been made with new, and the caller's pointer is dead after this call.
  delete this;
}

MxTransportDescription MxTransport::Describe() {
  auto add = [](std::string& text, const MxModuleDescription& description, int32_t priority) {
    char line[kDescribeLimit + 1];
    // Each entry reads as id halves, quoted name and priority: halves 1 and 2, name core and
    // priority 0 give 1-2-"core"-D:0. Later entries are preceded by a comma and a space.
    const int written = std::snprintf(line, sizeof(line), "%s%lld-%lld-\"%s\"-D:%d", text.empty() ? "" : ", ",
                                      static_cast<long long>(description.id.half[0]),
                                      static_cast<long long>(description.id.half[1]), description.name.c_str(),
                                      priority);
    // snprintf returns the length the full text would have had, so an entry that was cut short
    // also exceeds the limit and is dropped whole. The loops below stop at the first entry that
    // does not fit.
    if (written < 0 || text.size() + static_cast<size_t>(written) > kDescribeLimit) return false;
    text += line;
    return true;
  };
  MxTransportDescription described;
  for (int32_t i = 0; i < mLocalCount; ++i) {
    if (!add(described.local, DescriptionOf(mLocalEntries[i].module), mLocalEntries[i].priority)) break;
  }
  for (const MxModuleEntry& entry : DescribeRemoteEntries()) {
    if (!add(described.remote, entry.description, entry.priority)) break;
  }
  return described;
}

// A thread ID of 0 binds the transport to no thread, so any thread may use it.
bool MxTransport::BoundElsewhere() const { return mThreadID != 0 && mThreadID != CallingThread(); }

bool MxTransport::SetLocalEntries(const MxModuleEntryList& entries) {
  int32_t expected = kMxTransportInactive;
  // Taking the word from inactive to exclusive keeps every other state change and every Acquire
  // out while the array is replaced. An active transport is refused with its entries untouched.
  if (!mState.compare_exchange_strong(expected, kMxTransportExclusive, std::memory_order_acq_rel)) return false;
  delete[] mLocalEntries;
  mLocalEntries = nullptr;
  mLocalCount = 0;
  if (!entries.empty()) {
    mLocalEntries = new LocalEntry[entries.size()];
    for (const MxModuleEntry& entry : entries) {
      mLocalEntries[mLocalCount++] = {FindOrAddModule(entry.description), entry.priority};
    }
  }
  mState.store(kMxTransportInactive, std::memory_order_release);
  return true;
}

MxModuleRecord* MxTransport::FindLocalModule(const MxModuleID& id) {
  // Demands a count of at least 1, meaning that someone holds a use. That use keeps Deactivate
  // waiting, and so keeps the entry array from being replaced during the search.
  if (State() <= 0) return nullptr;
  for (int32_t i = 0; i < mLocalCount; ++i) {
    if (mLocalEntries[i].module->id == id) return mLocalEntries[i].module;
  }
  return nullptr;
}

bool MxTransport::Acquire() {
  if (BoundElsewhere()) return false;
  // Counted up only from a state of 0 or more: an increment made and undone
  // while another thread changes the state could land on top of the state
  // that thread stores and leave the word neither inactive nor active.
  int32_t state = State();
  while (state >= 0) {
    // A failed exchange loads the current value into state, so the loop condition tests it afresh
    // and stops as soon as the transport has left the active range.
    if (mState.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

// Must be paired with a successful Acquire; an extra call from 0 would make the count negative and
// read as a state that is not active.
void MxTransport::Release() { mState.fetch_sub(1, std::memory_order_acq_rel); }

bool MxTransport::InstallRemoteEntries(const MxModuleEntryList& entries, int32_t basePriority) {
  int32_t expected = kMxTransportInactive;
  if (!mState.compare_exchange_strong(expected, kMxTransportExclusive, std::memory_order_acq_rel)) return false;
  try {
    // Records are found or made before the remote list's lock is taken: the
    // module list's lock comes first.
    std::list<RemoteEntry> fresh;
    for (const MxModuleEntry& entry : entries) {
      // Priorities are the announcer's: saturate instead of wrapping.
      const int64_t priority = static_cast<int64_t>(basePriority) + entry.priority;
      // The sum is formed in 64 bits and then clamped: base 5 with an announced 3 gives 8, while
      // base 5 with INT32_MAX stays INT32_MAX.
      fresh.push_back({FindOrAddModule(entry.description),
                       static_cast<int32_t>(std::clamp<int64_t>(priority, INT32_MIN, INT32_MAX))});
    }
    MxScopedLock hold(&mRemoteLock);
    // The swap replaces the whole previous list. The old entries end up in fresh, which is
    // declared before the hold and so is destroyed after the lock has been let go.
    mRemoteEntries.swap(fresh);
  } catch (...) {
    // Without this the word would stay exclusive after an exception, and no later Activate,
    // Acquire or Deactivate could succeed.
    mState.store(kMxTransportInactive, std::memory_order_release);
    throw;
  }
  mState.store(kMxTransportInactive, std::memory_order_release);
  return true;
}

bool MxTransport::Activate() {
  int32_t expected = kMxTransportInactive;
  if (!mState.compare_exchange_strong(expected, kMxTransportExclusive, std::memory_order_acq_rel)) return false;
  {
    MxScopedLock hold(&mRemoteLock);
    for (const RemoteEntry& entry : mRemoteEntries) AddModuleTransport(entry.module, this, entry.priority);
  }
  // Published only after every remote module has been given this transport. Until then the word is
  // negative and Acquire refuses, even for a thread that already finds the transport in a module's
  // list.
  mState.store(0, std::memory_order_release);
  return true;
}

bool MxTransport::Deactivate(int64_t timeoutNs) {
  int32_t state = State();
  // An inactive transport counts as done, so repeated calls succeed. One that another thread is
  // changing returns false without waiting.
  if (state < 0) return state == kMxTransportInactive;
  int64_t left = timeoutNs;
  for (;;) {
    int32_t expected = 0;
    // Succeeds only from exactly 0 users. From then on Acquire fails, so no new user can appear
    // while the modules' lists are being cleaned.
    if (mState.compare_exchange_strong(expected, kMxTransportExclusive, std::memory_order_acq_rel)) break;
    // The failed exchange left the current word in expected: a negative value means another thread
    // has taken over the change, a positive one means users remain.
    if (expected < 0) return false;
    MxSleep(kDeactivateStepNs);
    if (timeoutNs > 0) {
      // The time left is checked after each sleep, so even a time-out of 1 ns sleeps one full step
      // and tries once. With 12 ms the remainder goes 12, 7, 2 and the call gives up after the
      // third sleep.
      if (left <= kDeactivateStepNs) return false;
      left -= kDeactivateStepNs;
    }
  }
  {
    MxScopedLock hold(&mRemoteLock);
    for (const RemoteEntry& entry : mRemoteEntries) RemoveModuleTransport(entry.module, this, entry.priority);
  }
  mState.store(kMxTransportInactive, std::memory_order_release);
  return true;
}

int32_t MxTransport::RemoteCount() {
  MxScopedLock hold(&mRemoteLock);
  return static_cast<int32_t>(mRemoteEntries.size());
}

MxModuleEntryList MxTransport::DescribeRemoteEntries() {
  // The descriptions are read under the module list's lock, which comes
  // before the remote list's: copy the entries first.
  std::vector<RemoteEntry> remote;
  {
    MxScopedLock hold(&mRemoteLock);
    remote.assign(mRemoteEntries.begin(), mRemoteEntries.end());
  }
  MxModuleEntryList entries;
  for (const RemoteEntry& entry : remote) entries.push_back({DescriptionOf(entry.module), entry.priority});
  return entries;
}

int32_t MxTransport::Exchange(CSerAtomPlainBuffer& reply, CSerAtomRef request) {
  const int32_t result = RawExchange(reply, request);
  // A failure to move the atoms is reported before the reply is looked at, since the reply may
  // then be empty.
  if (result != 0) return result;
  const uint32_t code = reply.GetCode();
  if (code == kMxExceptionReply) {
    CSerAtomCursor cursor(reply.GetRef());
    CSerAtomPlainBuffer thrown;
    CopyAtom(thrown, cursor.NextItem());
    RethrowSerializedException(thrown.GetRef());
    // Another exception is unwinding, so this one cannot be thrown: the
    // request still failed, and says so with the exception's own code.
    return CodeOfExceptionAtom(thrown.GetRef());
  }
  if (code == kMxErrorReply) {
    CSerAtomCursor cursor(reply.GetRef());
    // An error reply that lacks its int32 item raises a layout error here instead of yielding a
    // code.
    return TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  }
  return 0;
}

int32_t MxTransport::Transact(CSerAtomPlainBuffer& reply, CSerAtomRef request, uint32_t expectedReply) {
  int32_t result = Exchange(reply, request);
  if (result != 0) return result;
  // The link carries one atom each way in turn, so anything but the expected code is taken as a
  // request from the other end. The answer to it goes out as the next request, and what comes back
  // is again either a further request or the awaited reply.
  while (reply.GetCode() != expectedReply) {
    // The other end asked something of its own while this end waited.
    CSerAtomPlainBuffer answer;
    ServeCaptured(answer, reply.GetRef());
    result = Exchange(reply, answer.GetRef());
    if (result != 0) return result;
  }
  return 0;
}

int32_t MxTransport::ServeCaptured(CSerAtomPlainBuffer& reply, CSerAtomRef request) {
  try {
    const int32_t result = Serve(reply, request);
    if (result != 0) {
      // Starts the reply over, because the failed handler may already have written part of one.
      // The code travels inside the atom, and the function's own result stays 0.
      reply.InitAtom(kMxErrorReply);
      reply.AppendInt32Item(result);
    }
    return 0;
  } catch (...) {
    CSerAtomPlainBuffer captured;
    CaptureCurrentException(captured);
    try {
      reply.InitAtom(kMxExceptionReply);
      reply.AppendChild(captured.GetRef());
    } catch (...) {
      // Building the reply failed in turn: that failure is what travels.
      CaptureCurrentException(captured);
      reply.InitAtom(kMxExceptionReply);
      reply.AppendChild(captured.GetRef());
    }
  }
  return 0;
}

int32_t MxTransport::Serve(CSerAtomPlainBuffer& reply, CSerAtomRef request) {
  switch (request.GetCode()) {
    case 0:
      return kMxResultUnservedRequest;
    case kMxBeginRequest:
      // The other end sends this once it has installed the entry list from the handshake reply. A
      // second begin finds the transport active and is refused.
      if (!Activate()) return kMxResultTransportState;
      reply.InitAtom(kMxBeginReply);
      return 0;
    case kMxLookupRequest:
      return ServeLookupRequest(*this, reply, request);
    case kMxCallRequest:
      return ServeCallRequest(*this, reply, request);
    case kMxHandshakeRequest:
      return ServeHandshake(reply, request);
    default:
      return kMxResultUnservedRequest;
  }
}

int32_t MxTransport::ServeHandshake(CSerAtomPlainBuffer& reply, CSerAtomRef request) {
  CSerAtomCursor cursor(request);
  const int32_t version = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  // Versions 1 to 65536 are accepted, so 0 and 65537 are each refused with their own code. The
  // reply always names version 1, whichever was offered.
  if (version <= 0) return kMxResultHandshakeVersionLow;
  if (version > kMxNewestHandshakeVersion) return kMxResultHandshakeVersionHigh;
  const int32_t basePriority = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  // The list is read completely before anything is installed, so a malformed one throws with the
  // transport unchanged.
  const MxModuleEntryList entries = ReadModuleEntryList(cursor.TakeItem(kMxListAtom));
  if (!InstallRemoteEntries(entries, basePriority)) return kMxResultTransportState;
  MxModuleEntryList local;
  for (int32_t i = 0; i < mLocalCount; ++i) {
    local.push_back({DescriptionOf(mLocalEntries[i].module), mLocalEntries[i].priority});
  }
  reply.InitAtom(kMxHandshakeReply);
  reply.AppendInt32Item(kMxHandshakeVersion);
  AppendModuleEntryList(reply, local);
  return 0;
}

int32_t MxTransport::Forward(CSerAtomPlainBuffer& reply, CSerAtomRef request, const MxModuleID& id,
                             uint32_t expectedReply) {
  // The use has to be held before the search, because FindLocalModule finds nothing at a count of
  // 0. The guard keeps it through SendToModule and gives it back on every return and on an
  // exception.
  if (!Acquire()) return kMxResultUnreachableModule;
  struct UseGuard {
    MxTransport* transport;
    ~UseGuard() { transport->Release(); }
  } guard{this};
  MxModuleRecord* module = FindLocalModule(id);
  if (module == nullptr) return kMxResultUnreachableModule;
  return SendToModule(module, reply, request, expectedReply);
}

// The order of steps is fixed. Installing needs an inactive transport, so it comes before
// activation, and the begin request makes the other end active before this one. The same base
// priority is sent along and used here, so both ends raise the announced priorities alike.
int32_t MxTransport::Connect(int32_t basePriority) {
  MxModuleEntryList local;
  for (int32_t i = 0; i < mLocalCount; ++i) {
    local.push_back({DescriptionOf(mLocalEntries[i].module), mLocalEntries[i].priority});
  }
  CSerAtomPlainBuffer request;
  request.InitAtom(kMxHandshakeRequest);
  request.AppendInt32Item(kMxHandshakeVersion);
  request.AppendInt32Item(basePriority);
  AppendModuleEntryList(request, local);
  CSerAtomPlainBuffer reply;
  int32_t result = Exchange(reply, request.GetRef());
  if (result != 0) return result;
  CheckAtomCode(reply.GetRef(), kMxHandshakeReply);
  CSerAtomCursor cursor(reply.GetRef());
  const int32_t version = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  if (version <= 0) return kMxResultReplyVersionLow;
  if (version > kMxNewestHandshakeVersion) return kMxResultReplyVersionHigh;
  const MxModuleEntryList remote = ReadModuleEntryList(cursor.TakeItem(kMxListAtom));
  if (!InstallRemoteEntries(remote, basePriority)) return kMxResultTransportState;
  request.InitAtom(kMxBeginRequest);
  result = Exchange(reply, request.GetRef());
  if (result != 0) return result;
  CheckAtomCode(reply.GetRef(), kMxBeginReply);
  if (!Activate()) return kMxResultTransportState;
  return 0;
}

int32_t MxTransport::ReceiveFirstRequest(CSerAtomPlainBuffer& /*request*/) { return kMxResultUnservedRequest; }
int32_t MxTransport::SendLastReply(CSerAtomRef /*reply*/) { return kMxResultUnservedRequest; }

int32_t MxTransport::ServeLoop(bool serveOne) {
  // A thread ID of 0 is no free pass here, unlike in Acquire: the loop runs only on the very
  // thread the transport is bound to.
  if (mThreadID != CallingThread()) return kMxResultTransportState;
  CSerAtomPlainBuffer request;
  int32_t result = ReceiveFirstRequest(request);
  while (result == 0) {
    CSerAtomPlainBuffer reply;
    ServeCaptured(reply, request.GetRef());
    if (serveOne) return SendLastReply(reply.GetRef());
    // Sending a reply and waiting for the next request are one exchange, which is why the roles of
    // the two buffers are swapped. The loop ends with the first result other than 0.
    result = RawExchange(request, reply.GetRef());
  }
  return result;
}

// ---- MxLinkerTransport

MxLinkerTransport::MxLinkerTransport(MxLinkFunction peerLink, const MxModuleEntryList& localEntries)
    : MxTransport(1, 0), mLinkFunction(peerLink), mPeerContext(nullptr), mInitiator(1) {
  SetLocalEntries(localEntries);
  MxLinkRecord record;
  // In the create form the record carries a return address instead of an allocator: this object as
  // context and this module's link function. The new peer sends its own requests back through the
  // two.
  record.context = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
  record.allocate = reinterpret_cast<void*>(&MxModuleLink);
  const int32_t created = peerLink != nullptr ? peerLink(nullptr, &record, nullptr) : kMxResultUnknownException;
  if (created != 0) RaiseMxError(&created);
  // Without a context every later call would be another create form.
  if (record.data == nullptr) {
    const int32_t missing = kMxResultUnknownException;
    RaiseMxError(&missing);
  }
  mPeerContext = record.data;
  int32_t result;
  try {
    result = Connect(kMxLinkBasePriority);
  } catch (...) {
    // A constructor that throws never runs its class's destructor, so the peer has to be closed
    // here by hand. The null request is what marks the call as a close.
    mLinkFunction(mPeerContext, &record, nullptr);
    throw;
  }
  if (result != 0) {
    MxLinkRecord closing;
    mLinkFunction(mPeerContext, &closing, nullptr);
    RaiseMxError(&result);
  }
}

MxLinkerTransport::MxLinkerTransport(MxLinkFunction peerLink, void* peerContext)
    : MxTransport(1, 0), mLinkFunction(peerLink), mPeerContext(peerContext), mInitiator(0) {
  // Makes no call to the peer, which is still inside its own constructor and will start the
  // handshake once this one returns.
  SetLocalEntries(LocalModuleEntryList());
}

MxLinkerTransport::~MxLinkerTransport() {
  // Out of every module's transport list before the other end goes.
  Deactivate(0);
  if (mLinkFunction != nullptr && mPeerContext != nullptr) {
    MxLinkRecord record;
    mLinkFunction(mPeerContext, &record, nullptr);
  }
}

int32_t MxLinkerTransport::RawExchange(CSerAtomPlainBuffer& reply, CSerAtomRef request) {
  if (request.IsNull()) return kMxResultUnknownException;
  if (mLinkFunction == nullptr) return kMxResultNoTransport;
  MxLinkRecord record;
  InitLocalLinkRecord(record);
  const int32_t result = mLinkFunction(mPeerContext, &record, request.GetData());
  // The block came from this module's heap through the record.
  auto* block = static_cast<uint8_t*>(record.data);
  const int32_t size = record.size;
  // The order of the tests matters: the total size is read from the atom's header, so the block
  // must first be known to hold one. A header claiming more bytes than the record gives is
  // rejected too.
  if (block == nullptr || size < static_cast<int32_t>(CSerAtomLayout::kHeaderSize) ||
      CSerAtomLayout::GetTotalSize(block) > static_cast<uint64_t>(size)) {
    if (block != nullptr) ReleaseLocal(0, block);
    reply.Free();
    // A block that is no whole atom is a layout error only if the call claimed success; otherwise
    // the call's own result says more.
    if (result == 0 && block != nullptr) ThrowSerLayoutError();
    return result;
  }
  // The atom's own size decides how much is copied, and any surplus in the block is ignored.
  const uint64_t total = CSerAtomLayout::GetTotalSize(block);
  reply.Resize(static_cast<int64_t>(total), false);
  if (reply.GetData() != nullptr) std::memcpy(reply.GetData(), block, static_cast<size_t>(total));
  ReleaseLocal(0, block);
  return result;
}

// ---- the link function

extern "C" int32_t MxModuleLink(void* context, MxLinkRecord* record, const void* request) {
  // The arguments select one of three forms: a null context creates a transport, a null request
  // closes the one given as context, and anything else serves a request.
  if (context == nullptr) {
    if (record == nullptr) return kMxResultUnknownException;
    try {
      auto* made = new MxLinkerTransport(reinterpret_cast<MxLinkFunction>(record->allocate),
                                         reinterpret_cast<void*>(static_cast<uintptr_t>(record->context)));
      record->data = made;
      return 0;
    } catch (...) {
      return kMxResultUnknownException;
    }
  }
  auto* transport = static_cast<MxLinkerTransport*>(context);
  if (request == nullptr) {
    // The close came from the peer, so the destructor must not send a close back to it.
    transport->ForgetPeer();
    try {
      delete transport;
    } catch (...) {
    }
    return 0;
  }
  if (record == nullptr) return kMxResultUnknownException;
  // Nothing may unwind into the other module: only an allocation failure
  // while capturing a failure could get this far.
  try {
    CSerAtomPlainBuffer reply;
    const int32_t result = transport->ServeCaptured(reply, CSerAtomRef(request));
    // The record's size is a 32-bit field, so a larger reply cannot be described and the record is
    // left as it was.
    if (reply.IsEmpty() || reply.GetTotalSize() > static_cast<uint64_t>(INT32_MAX)) return result;
    const auto total = static_cast<int32_t>(reply.GetTotalSize());
    // The block comes from the caller's allocator through the record, so the caller can free it
    // from its own heap. Old contents need not be kept because the reply overwrites them.
    ReserveLinkRecord(*record, total, false);
    if (record->data != nullptr) std::memcpy(record->data, reply.GetData(), static_cast<size_t>(total));
    return result;
  } catch (...) {
    return kMxResultUnknownException;
  }
}

extern "C" int32_t MxModuleLinkEntry(void* context, MxLinkRecord* record, const void* request) {
  return MxModuleLink(context, record, request);
}

extern "C" int32_t MxModuleLinkServe(void* context, MxLinkRecord* record, const void* request) {
  return MxModuleLink(context, record, request);
}
