#pragma once
// Transports: one end of a link between two modules. A transport carries
// request atoms to the other end and brings replies back, serves the requests
// that arrive from the other end, and after the handshake is filed in the
// transport list of every module the other end announced.
//
// The state word: -0x20000 inactive, -0x10000 being changed by one thread,
// 0 or more active with that many users holding it.
//
// MxLinkerTransport links two modules of one address space through their
// C-callable link functions; every block that crosses is allocated and freed
// by the module whose heap it came from.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "atoms/core/ser_atom.h"
#include "mx/module_records.h"

inline constexpr int32_t kMxTransportInactive = -0x20000;
inline constexpr int32_t kMxTransportExclusive = -0x10000;
inline constexpr int32_t kMxHandshakeVersion = 1;
inline constexpr int32_t kMxNewestHandshakeVersion = 65536;
inline constexpr int32_t kMxLinkBasePriority = 5;

inline constexpr uint32_t kMxHandshakeRequest = 0x5168736B;  // 'Qhsk'
inline constexpr uint32_t kMxHandshakeReply = 0x5268736B;    // 'Rhsk'
inline constexpr uint32_t kMxBeginRequest = 0x51626567;      // 'Qbeg'
inline constexpr uint32_t kMxBeginReply = 0x52626567;        // 'Rbeg'
inline constexpr uint32_t kMxLookupRequest = 0x516C6B70;     // 'Qlkp'
inline constexpr uint32_t kMxLookupReply = 0x526C6B70;       // 'Rlkp'
inline constexpr uint32_t kMxCallRequest = 0x5163616C;       // 'Qcal'
inline constexpr uint32_t kMxCallReply = 0x5263616C;         // 'Rcal'
inline constexpr uint32_t kMxErrorReply = 0x52657272;        // 'Rerr': int32 result
inline constexpr uint32_t kMxExceptionReply = 0x52657863;    // 'Rexc': one exception atom

struct MxTransportDescription {
  std::string local;
  std::string remote;
};

class MxTransport {
 public:
  MxTransport(uint8_t kind, uint64_t threadID);
  MxTransport(const MxTransport&) = delete;
  MxTransport& operator=(const MxTransport&) = delete;
  virtual ~MxTransport();

  // Deactivates, waiting as long as it takes, and destroys the transport.
  virtual void Close();
  virtual MxTransportDescription Describe();
  virtual bool IsAlive() { return mOpen != 0; }
  virtual bool IsOpen() { return mOpen != 0; }
  virtual void EndUse() {}
  // Sends request and interprets the reply: an error reply's code is the
  // result, an exception reply is rethrown; otherwise 0 with the reply kept.
  virtual int32_t Exchange(CSerAtomPlainBuffer& reply, CSerAtomRef request);
  // Moves one request to the other end and one reply back.
  virtual int32_t RawExchange(CSerAtomPlainBuffer& reply, CSerAtomRef request) = 0;
  // Handles one request from the other end.
  virtual int32_t Serve(CSerAtomPlainBuffer& reply, CSerAtomRef request);
  // Only a transport with a receiving thread of its own can wait for a
  // request or send a reply without waiting for the next one.
  virtual int32_t ReceiveFirstRequest(CSerAtomPlainBuffer& request);
  virtual int32_t SendLastReply(CSerAtomRef reply);

  bool SetLocalEntries(const MxModuleEntryList& entries);
  MxModuleRecord* FindLocalModule(const MxModuleID& id);
  bool Acquire();
  void Release();
  bool InstallRemoteEntries(const MxModuleEntryList& entries, int32_t basePriority);
  bool Activate();
  // timeoutNs 0 or less waits without limit.
  bool Deactivate(int64_t timeoutNs);
  int32_t Transact(CSerAtomPlainBuffer& reply, CSerAtomRef request, uint32_t expectedReply);
  // Serves request into reply; never lets an exception out; always 0.
  int32_t ServeCaptured(CSerAtomPlainBuffer& reply, CSerAtomRef request);
  int32_t Connect(int32_t basePriority);
  int32_t ServeLoop(bool serveOne);
  MxModuleEntryList DescribeRemoteEntries();

  int32_t State() const { return mState.load(std::memory_order_acquire); }
  uint64_t ThreadID() const { return mThreadID; }
  uint8_t Kind() const { return mKind; }
  int32_t LocalCount() const { return mLocalCount; }
  int32_t RemoteCount();

  // Serving a lookup or call addressed to another module: sent on to it when
  // this end announces it, else -10100996.
  int32_t Forward(CSerAtomPlainBuffer& reply, CSerAtomRef request, const MxModuleID& id, uint32_t expectedReply);

 protected:
  struct LocalEntry {
    MxModuleRecord* module;
    int32_t priority;
  };
  bool BoundElsewhere() const;
  int32_t ServeHandshake(CSerAtomPlainBuffer& reply, CSerAtomRef request);

  std::atomic<int32_t> mState{kMxTransportInactive};
  uint64_t mThreadID;
  uint8_t mKind;
  uint8_t mOpen = 1;
  int32_t mLocalCount = 0;
  LocalEntry* mLocalEntries = nullptr;
  struct RemoteEntry {
    MxModuleRecord* module;
    int32_t priority;  // the announced priority raised by the base priority
  };
  std::list<RemoteEntry> mRemoteEntries;
  MxCriticalSection mRemoteLock;
};

// The plain record that crosses a link function.
struct MxLinkRecord;
using MxLinkAllocate = void* (*)(uint64_t context, int32_t size);
using MxLinkRelease = void (*)(uint64_t context, void* block);
extern "C" {
typedef int32_t (*MxLinkFunction)(void* context, MxLinkRecord* record, const void* request);
}
struct MxLinkRecord {
  void* data = nullptr;
  uint64_t context = 0;
  void* allocate = nullptr;  // MxLinkAllocate; the caller's link function in the create form
  MxLinkRelease release = nullptr;
  int32_t size = 0;
};

// A record whose blocks come from this module's heap.
void InitLocalLinkRecord(MxLinkRecord& record);
// Sizes the record's block to size bytes (none for 0 or less), keeping the
// first bytes when asked; always through the record's own functions.
void ReserveLinkRecord(MxLinkRecord& record, int32_t size, bool keep);

// This module's link function: what it hands to another module so that links
// can be made towards it.
extern "C" int32_t MxModuleLink(void* context, MxLinkRecord* record, const void* request);
extern "C" int32_t MxModuleLinkEntry(void* context, MxLinkRecord* record, const void* request);
extern "C" int32_t MxModuleLinkServe(void* context, MxLinkRecord* record, const void* request);

class MxLinkerTransport : public MxTransport {
 public:
  // The initiating end: makes the other end through its link function and
  // runs the handshake; raises MxError with the result when that fails.
  MxLinkerTransport(MxLinkFunction peerLink, const MxModuleEntryList& localEntries);
  // The called end, made by the create form of this module's link function.
  MxLinkerTransport(MxLinkFunction peerLink, void* peerContext);
  ~MxLinkerTransport() override;

  int32_t RawExchange(CSerAtomPlainBuffer& reply, CSerAtomRef request) override;

  // The other end closed: forget it so that destruction calls no one.
  void ForgetPeer() {
    mLinkFunction = nullptr;
    mPeerContext = nullptr;
  }
  bool IsInitiator() const { return mInitiator != 0; }

 private:
  MxLinkFunction mLinkFunction;
  void* mPeerContext;
  uint8_t mInitiator;
};
