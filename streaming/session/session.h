#pragma once
// ZPSession: one conversation of this program with its peers. It lists the
// connections that belong to it, the modules (communicators such as the send
// and receive endpoints) it routes for, and is itself a communicator that
// sits between the two:
//
//   - admission: a connection that carries an outgoing pipe is admitted only
//     while fewer than the admission limit of such connections are admitted
//     (a negative limit admits all); connections without a pipe always are;
//   - linking: a connection promoted to linked is linked to the session's
//     communicator and to every module that wants it; a module added later
//     is linked to the linked connections that it wants;
//   - upkeep: PerformUpkeep runs the communicator's and every module's
//     upkeep and aborts connections whose last incoming atom is older than
//     the inactivity limit.
//
// Subclasses supply the thread loop (an outgoing session connects and
// supervises; a proxy session forwards).
//
// Locks, always taken in this order: the communicator's lock (GetLock: held
// while a connection is linked or unlinked), then mSessionLock (the two
// lists), then the modules' own communicator locks. The walk-once iterators
// take mSessionLock for each step only, so module upkeeps and aborts run
// without it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/threads/mx_threads.h"
#include "streaming/session/communicator.h"
#include "streaming/session/module_spec.h"
#include "streaming/session/streaming_operation.h"

class ZPConnection;
class ZPSendEndpoint;
class ZPIncomingNetworkDiagnosticConnection;
class CDataSocketRequest;

class ZPSession : public ZPThreadedOperation, public ZPCommunicator {
 public:
  // One node of the connection list: each connection's own record, so the
  // list holds no references.
  struct Link {
    ZPConnection* connection = nullptr;
    Link* next = nullptr;
    Link* previous = nullptr;
  };

  // admissionLimit: the most admitted connections with an outgoing pipe
  // (negative: no limit). inactivityLimit (ns): 0 or less checks nothing.
  // agent may be empty (a wakable network agent is made).
  ZPSession(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger, int32_t admissionLimit,
            const int64_t& inactivityLimit, const CCountedPtr<CAbstractControlAgent>& agent);
  ~ZPSession() override;
  ZPSession(const ZPSession&) = delete;
  ZPSession& operator=(const ZPSession&) = delete;

  // ---- Operation part

  // "[" DescribeFields "]".
  void Print(CStringBuilder& text) override;
  // The push socket's form stays callable beside the operation's.
  using ZPCommunicator::Print;

  // ---- Virtual operations

  // Refuses a session (false). Links the module to every linked connection
  // it wants, then lists it (referenced).
  virtual bool AddModule(const ZPCommunicatorPtr& module);
  // Unlinks the module from every connection it is linked to and drops it
  // from the list. True.
  virtual bool RemoveModule(const ZPCommunicatorPtr& module);
  // PrintFields, then " Connections:[" the connections' Print forms "]"
  // when there is any.
  virtual void DescribeFields(CStringBuilder& text);
  // Running with at least one connection linked to a module.
  virtual bool IsUp();
  // Aborts every connection up to Running whose priority is at most
  // priorityLimit (collected under the lock, aborted outside it).
  virtual void AbortConnections(int32_t priorityLimit);
  // AddModule for each one set (first, then second), then StartOperation.
  virtual void StartWithModules(const ZPCommunicatorPtr& first, const ZPCommunicatorPtr& second);
  // AbortOperation, then RemoveModule for second and then first when set.
  virtual void AbortWithModules(const ZPCommunicatorPtr& first, const ZPCommunicatorPtr& second);
  // The connections list themselves (construction, UnlinkFromSession).
  virtual void AddConnection(Link& link);
  virtual void RemoveConnection(Link& link);
  // The admission limit counts connections with an outgoing pipe only.
  virtual bool AdmitConnection(const ZPConnectionPtr& connection);
  virtual void ReleaseConnection(const ZPConnectionPtr& connection);
  // The upkeep of the communicator, the modules and the inactivity check;
  // nextDelay (ns) becomes the smallest delay any of them asks for.
  virtual void PerformUpkeep(int64_t& nextDelay);

  // ---- Communicator part

  bool WantsConnection(const ZPConnectionPtr&) override { return false; }
  bool DoLinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock) override;
  bool DoUnlinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock) override;

  // ---- Lookups (null rather than failure)

  // FirstLiveConnectionID: the first connection not Done with at least
  // minimumLevel; NullConnectionID, BroadcastConnectionID: null; else the
  // one with that id when not Done and at least minimumLevel.
  ZPConnectionPtr FindConnection(const ZPConnectionID& id, const int32_t& minimumLevel);
  // The connection whose incoming pump made the write (attachment kind 7).
  ZPConnectionPtr FindConnectionOfRequest(const CDataSocketRequest& request);
  // The first connection with at least minimumLevel whose id is not in
  // visited; its id is appended.
  ZPConnectionPtr NextConnectionWithLevel(std::vector<ZPConnectionID>& visited,
                                          int32_t minimumLevel);
  // The same over the connections module is linked to.
  ZPConnectionPtr NextConnectionOfModule(const ZPCommunicatorPtr& module,
                                         std::vector<ZPConnectionID>& visited);
  // The first send endpoint among the modules, in the order they were
  // added, that may serve connection id: with BroadcastConnectionID any;
  // else only when FindConnection(id, level) finds a connection, and then,
  // for a level of 2 or more, only one linked to it. Defined with the
  // endpoints (streaming/endpoint/link), which the session does not know.
  CCountedPtr<ZPSendEndpoint> FindSendEndpoint(const ZPConnectionID& id, const int32_t& level);
  // The first incoming network diagnostic connection listed (live or not)
  // that accompanies connection id, or the first at all for
  // FirstLiveConnectionID. Defined with the diagnostics.
  CCountedPtr<ZPIncomingNetworkDiagnosticConnection> FindIncomingNetworkDiagnosticConnection(
      const ZPConnectionID& id);
  // Null for the zero id.
  ZPCommunicatorPtr FindModule(const ZPModuleID& id);
  // The first module whose id is not in visited; its id is appended.
  ZPCommunicatorPtr NextUnvisitedModule(std::vector<ZPModuleID>& visited);
  // 0 unless Running: the largest frame count queued in a connection's
  // outgoing pipe.
  int64_t GetMaxQueuedFrames();
  // 0 unless Running: the resource usage of the outgoing pipes summed.
  int64_t GetQueuedResourceUsage();

  int32_t GetAdmittedCount() const { return mAdmittedCount.load(); }
  int32_t GetAdmissionLimit() const { return mAdmissionLimit; }
  int32_t GetLinkedCount() const { return mLinkedCount.load(); }
  int64_t GetInactivityLimit() const { return mInactivityLimit; }
  int32_t GetConnectionCount() const;
  int32_t GetModuleCount() const;

  using ZPCommunicator::GetLock;
  using ZPCommunicator::GetLogger;

 protected:
  // The thread has ended: every connection not yet aborting is aborted.
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

 private:
  // Whether a module other than except (null: any) is linked to connection.
  // Under mSessionLock or the communicator's lock (the module list changes
  // only under both).
  bool AnyModuleLinkedLocked(const ZPConnectionPtr& connection, const ZPCommunicator* except);
  // Every listed connection that someone holds (one still being constructed
  // is left out), referenced. Under mSessionLock.
  std::vector<ZPConnectionPtr> ListConnectionsLocked();
  // Copies of the module list and of the connection list, taken under
  // mSessionLock, for a caller that holds the communicator's lock and links
  // or unlinks modules without the list lock.
  std::vector<ZPCommunicatorPtr> ModulesWhileLinking();
  std::vector<ZPConnectionPtr> ConnectionsWhileLinking();

  mutable MxCriticalSection mSessionLock;
  Link* mHead = nullptr;
  Link* mTail = nullptr;
  int32_t mConnectionCount = 0;
  std::vector<ZPCommunicatorPtr> mModules;
  int64_t mInactivityLimit;
  std::atomic<int32_t> mAdmittedCount{0};
  int32_t mAdmissionLimit;
  std::atomic<int32_t> mLinkedCount{0};
};

using ZPSessionPtr = CCountedPtr<ZPSession>;
