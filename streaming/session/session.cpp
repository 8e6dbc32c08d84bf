#include "streaming/session/session.h"

#include <algorithm>
#include <climits>

#include "base/time/time_base.h"
#include "sockets/core/data_socket.h"
#include "streaming/session/connection.h"

namespace {

bool IsRunningOrEarlier(ZPConnection* connection) {
  return connection->GetState() <= CCancelableOperation::kStateRunning;
}

bool IsNotDone(ZPConnection* connection) {
  return connection->GetState() <= CCancelableOperation::kStateTerminating;
}

bool IsVisited(const std::vector<ZPConnectionID>& visited, ZPConnectionID id) {
  return std::find(visited.begin(), visited.end(), id) != visited.end();
}

}  // namespace

ZPSession::ZPSession(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger,
                     int32_t admissionLimit, const int64_t& inactivityLimit,
                     const CCountedPtr<CAbstractControlAgent>& agent)
    : ZPThreadedOperation(logger, agent),
      ZPCommunicator(spec, logger),
      mInactivityLimit(inactivityLimit),
      mAdmissionLimit(admissionLimit) {
  mSessionLock.Init();
}

ZPSession::~ZPSession() {
  // Connections still listed unlink themselves; only the modules are ours.
  mModules.clear();
  mSessionLock.Delete();
}

void ZPSession::Print(CStringBuilder& text) {
  text << "[";
  DescribeFields(text);
  text << "]";
}

void ZPSession::DescribeFields(CStringBuilder& text) {
  ZPThreadedOperation::PrintFields(text);
  MxScopedLock lock(&mSessionLock);
  if (mHead == nullptr) return;
  text << " Connections:[";
  for (Link* link = mHead; link != nullptr; link = link->next) {
    if (link != mHead) text << " ";
    link->connection->Print(text);
  }
  text << "]";
}

// ---- Modules

bool ZPSession::AnyModuleLinkedLocked(const ZPConnectionPtr& connection,
                                      const ZPCommunicator* except) {
  for (const ZPCommunicatorPtr& module : mModules) {
    if (module.Get() != except && module->IsLinkedToConnection(connection)) return true;
  }
  return false;
}

std::vector<ZPConnectionPtr> ZPSession::ListConnectionsLocked() {
  std::vector<ZPConnectionPtr> connections;
  connections.reserve(static_cast<size_t>(mConnectionCount));
  for (Link* link = mHead; link != nullptr; link = link->next) {
    if (ZPConnectionPtr held = ZPConnectionPtr::IfHeld(link->connection)) {
      connections.push_back(std::move(held));
    }
  }
  return connections;
}

bool ZPSession::AddModule(const ZPCommunicatorPtr& module) {
  if (module == nullptr || dynamic_cast<ZPSession*>(module.Get()) != nullptr) return false;
  // The communicator's lock first: a connection being linked (which holds
  // it) then either has finished walking the modules or has not started,
  // so the module is linked exactly once either way.
  MxScopedLock linkLock(&GetLock());
  for (const ZPConnectionPtr& connection : ConnectionsWhileLinking()) {
    // Linked means linked to the session's communicator, which under its
    // lock is exact; the promotion level lags behind it both ways (it
    // becomes 2 after the link and 1 after the unlink), and a module linked
    // to a connection that is being demoted would stay linked to it.
    if (!IsLinkedToConnection(connection) || !module->WantsConnection(connection)) continue;
    const bool hadModule = AnyModuleLinkedLocked(connection, nullptr);
    module->LinkConnection(connection);
    if (module->IsLinkedToConnection(connection) && !hadModule) ++mLinkedCount;
  }
  MxScopedLock lock(&mSessionLock);
  mModules.push_back(module);
  return true;
}

bool ZPSession::RemoveModule(const ZPCommunicatorPtr& module) {
  if (module == nullptr) return true;
  MxScopedLock linkLock(&GetLock());
  for (const ZPConnectionPtr& connection : ConnectionsWhileLinking()) {
    if (!module->IsLinkedToConnection(connection)) continue;
    const bool otherLinked = AnyModuleLinkedLocked(connection, module.Get());
    module->UnlinkConnection(connection);
    if (!module->IsLinkedToConnection(connection) && !otherLinked) --mLinkedCount;
  }
  MxScopedLock lock(&mSessionLock);
  const auto found = std::find(mModules.begin(), mModules.end(), module);
  if (found != mModules.end()) mModules.erase(found);
  return true;
}

// The list lock is never held while a module links or unlinks a
// connection: the module takes its own lock and calls back into the
// receiver's code, which may look a connection up under the list lock while
// it holds a lock of its own (an endpoint completing its set-up, the
// camera's callbacks). The communicator's lock, held by every caller of
// these two, keeps the modules and the links from changing meanwhile:
// AddModule and RemoveModule change the module list under it, and a link
// or an unlink of the session's communicator happens under it.
std::vector<ZPCommunicatorPtr> ZPSession::ModulesWhileLinking() {
  MxScopedLock listLock(&mSessionLock);
  return mModules;
}

std::vector<ZPConnectionPtr> ZPSession::ConnectionsWhileLinking() {
  MxScopedLock listLock(&mSessionLock);
  return ListConnectionsLocked();
}

bool ZPSession::DoLinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock) {
  if (!ZPCommunicator::DoLinkConnection(connection, lock)) return false;
  bool wanted = false;
  for (const ZPCommunicatorPtr& module : ModulesWhileLinking()) {
    if (!module->WantsConnection(connection)) continue;
    wanted = true;
    module->LinkConnection(connection);
  }
  if (wanted) ++mLinkedCount;
  return true;
}

bool ZPSession::DoUnlinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock) {
  bool linked = false;
  for (const ZPCommunicatorPtr& module : ModulesWhileLinking()) {
    if (!module->IsLinkedToConnection(connection)) continue;
    linked = true;
    module->UnlinkConnection(connection);
  }
  if (linked) --mLinkedCount;
  return ZPCommunicator::DoUnlinkConnection(connection, lock);
}

ZPCommunicatorPtr ZPSession::FindModule(const ZPModuleID& id) {
  if (id == ZPModuleID{}) return ZPCommunicatorPtr();
  MxScopedLock lock(&mSessionLock);
  for (const ZPCommunicatorPtr& module : mModules) {
    if (module->GetSpec().ID == id) return module;
  }
  return ZPCommunicatorPtr();
}

ZPCommunicatorPtr ZPSession::NextUnvisitedModule(std::vector<ZPModuleID>& visited) {
  MxScopedLock lock(&mSessionLock);
  for (const ZPCommunicatorPtr& module : mModules) {
    const ZPModuleID id = module->GetSpec().ID;
    if (std::find(visited.begin(), visited.end(), id) != visited.end()) continue;
    visited.push_back(id);
    return module;
  }
  return ZPCommunicatorPtr();
}

int32_t ZPSession::GetModuleCount() const {
  MxScopedLock lock(&mSessionLock);
  return static_cast<int32_t>(mModules.size());
}

// ---- State

bool ZPSession::IsUp() { return GetState() == kStateRunning && mLinkedCount.load() > 0; }

void ZPSession::AbortConnections(int32_t priorityLimit) {
  std::vector<ZPConnectionPtr> doomed;
  {
    MxScopedLock lock(&mSessionLock);
    for (Link* link = mHead; link != nullptr; link = link->next) {
      ZPConnection* connection = link->connection;
      if (IsRunningOrEarlier(connection) && connection->GetPriority() <= priorityLimit) {
        if (ZPConnectionPtr held = ZPConnectionPtr::IfHeld(connection)) {
          doomed.push_back(std::move(held));
        }
      }
    }
  }
  for (const ZPConnectionPtr& connection : doomed) {
    if (IsRunningOrEarlier(connection.Get())) connection->AbortOperation();
  }
}

void ZPSession::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  // The connections' threads leave the session while they end: do not hold
  // the session's agent lock while waiting for them.
  lock.Unlock();
  AbortConnections(INT32_MAX);
  lock.Lock();
}

void ZPSession::StartWithModules(const ZPCommunicatorPtr& first,
                                 const ZPCommunicatorPtr& second) {
  if (first != nullptr) AddModule(first);
  if (second != nullptr) AddModule(second);
  StartOperation();
}

void ZPSession::AbortWithModules(const ZPCommunicatorPtr& first,
                                 const ZPCommunicatorPtr& second) {
  AbortOperation();
  if (second != nullptr) RemoveModule(second);
  if (first != nullptr) RemoveModule(first);
}

// ---- Connections

void ZPSession::AddConnection(Link& link) {
  MxScopedLock lock(&mSessionLock);
  link.next = nullptr;
  link.previous = mTail;
  if (mTail != nullptr) {
    mTail->next = &link;
  } else {
    mHead = &link;
  }
  mTail = &link;
  ++mConnectionCount;
}

void ZPSession::RemoveConnection(Link& link) {
  MxScopedLock lock(&mSessionLock);
  // Only a listed node may be unlinked: a second removal must not corrupt
  // the list's ends or its count.
  bool listed = false;
  for (Link* node = mHead; node != nullptr; node = node->next) {
    if (node == &link) {
      listed = true;
      break;
    }
  }
  if (!listed) return;
  if (link.previous != nullptr) {
    link.previous->next = link.next;
  } else {
    mHead = link.next;
  }
  if (link.next != nullptr) {
    link.next->previous = link.previous;
  } else {
    mTail = link.previous;
  }
  link.next = nullptr;
  link.previous = nullptr;
  --mConnectionCount;
}

int32_t ZPSession::GetConnectionCount() const {
  MxScopedLock lock(&mSessionLock);
  return mConnectionCount;
}

bool ZPSession::AdmitConnection(const ZPConnectionPtr& connection) {
  if (connection == nullptr) return false;
  if (connection->mOutgoingPipe == nullptr) return true;
  int32_t count = mAdmittedCount.load();
  do {
    if (mAdmissionLimit >= 0 && count >= mAdmissionLimit) return false;
  } while (!mAdmittedCount.compare_exchange_weak(count, count + 1));
  return true;
}

void ZPSession::ReleaseConnection(const ZPConnectionPtr& connection) {
  if (connection != nullptr && connection->mOutgoingPipe != nullptr) --mAdmittedCount;
}

ZPConnectionPtr ZPSession::FindConnection(const ZPConnectionID& id, const int32_t& minimumLevel) {
  if (id == NullConnectionID || id == BroadcastConnectionID) return ZPConnectionPtr();
  MxScopedLock lock(&mSessionLock);
  for (Link* link = mHead; link != nullptr; link = link->next) {
    ZPConnection* connection = link->connection;
    if (id != FirstLiveConnectionID && connection->mConnectionID != id) continue;
    if (IsNotDone(connection) && connection->GetPromotionLevel() >= minimumLevel) {
      if (ZPConnectionPtr held = ZPConnectionPtr::IfHeld(connection)) return held;
    }
    if (id != FirstLiveConnectionID) break;
  }
  return ZPConnectionPtr();
}

ZPConnectionPtr ZPSession::FindConnectionOfRequest(const CDataSocketRequest& request) {
  if (request.attachmentKind != CDataSocketRequest::kAttachPumpSource ||
      request.attachment == nullptr) {
    return ZPConnectionPtr();
  }
  MxScopedLock lock(&mSessionLock);
  for (Link* link = mHead; link != nullptr; link = link->next) {
    ZPConnection* connection = link->connection;
    const void* receiver = static_cast<CDataPullSocket*>(connection->mUpdateReceiver.Get());
    if (IsNotDone(connection) && receiver != nullptr && receiver == request.attachment) {
      return ZPConnectionPtr::IfHeld(connection);
    }
  }
  return ZPConnectionPtr();
}

ZPConnectionPtr ZPSession::NextConnectionWithLevel(std::vector<ZPConnectionID>& visited,
                                                   int32_t minimumLevel) {
  MxScopedLock lock(&mSessionLock);
  for (Link* link = mHead; link != nullptr; link = link->next) {
    ZPConnection* connection = link->connection;
    if (connection->GetPromotionLevel() < minimumLevel) continue;
    if (IsVisited(visited, connection->mConnectionID)) continue;
    ZPConnectionPtr held = ZPConnectionPtr::IfHeld(connection);
    if (held == nullptr) continue;
    visited.push_back(connection->mConnectionID);
    return held;
  }
  return ZPConnectionPtr();
}

ZPConnectionPtr ZPSession::NextConnectionOfModule(const ZPCommunicatorPtr& module,
                                                  std::vector<ZPConnectionID>& visited) {
  if (module == nullptr) return ZPConnectionPtr();
  MxScopedLock lock(&mSessionLock);
  for (Link* link = mHead; link != nullptr; link = link->next) {
    ZPConnectionPtr connection = ZPConnectionPtr::IfHeld(link->connection);
    if (connection == nullptr || IsVisited(visited, connection->mConnectionID)) continue;
    if (!module->IsLinkedToConnection(connection)) continue;
    visited.push_back(connection->mConnectionID);
    return connection;
  }
  return ZPConnectionPtr();
}

int64_t ZPSession::GetMaxQueuedFrames() {
  if (GetState() != kStateRunning) return 0;
  MxScopedLock lock(&mSessionLock);
  int64_t most = 0;
  for (Link* link = mHead; link != nullptr; link = link->next) {
    const ZPSamplePipePtr& pipe = link->connection->mOutgoingPipe;
    if (pipe != nullptr) most = std::max(most, pipe->GetQueuedLength());
  }
  return most;
}

int64_t ZPSession::GetQueuedResourceUsage() {
  if (GetState() != kStateRunning) return 0;
  MxScopedLock lock(&mSessionLock);
  int64_t sum = 0;
  for (Link* link = mHead; link != nullptr; link = link->next) {
    const ZPSamplePipePtr& pipe = link->connection->mOutgoingPipe;
    if (pipe != nullptr) sum += pipe->GetResourceUsage(1, nullptr);
  }
  return sum;
}

// ---- Upkeep

void ZPSession::PerformUpkeep(int64_t& nextDelay) {
  const CCountedPtr<ZPSession> self(this);
  DoPerformUpkeep(nextDelay);

  std::vector<ZPModuleID> visitedModules;
  while (const ZPCommunicatorPtr module = NextUnvisitedModule(visitedModules)) {
    int64_t moduleDelay = nextDelay;
    module->DoPerformUpkeep(moduleDelay);
    if (moduleDelay < nextDelay) nextDelay = moduleDelay;
  }

  if (mInactivityLimit <= 0) return;
  const int64_t now = UTimeBase::Now();
  std::vector<ZPConnectionPtr> silent;
  std::vector<ZPConnectionID> visited;
  while (const ZPConnectionPtr connection = NextConnectionWithLevel(visited, 1)) {
    if (connection->mIncomingDemux == nullptr) continue;
    const int64_t last = connection->mIncomingDemux->GetLastWriteTime();
    if (last != 0 && SaturatedClockAdd(last, mInactivityLimit) < now) silent.push_back(connection);
  }
  for (const ZPConnectionPtr& connection : silent) {
    if (!IsRunningOrEarlier(connection.Get())) continue;
    CStringBuilder line;
    line << "Aborting connection ";
    ZPPrintConnectionID(line, connection->mConnectionID);
    line << " after ";
    PrintClockDuration(line, mInactivityLimit);
    line << " of inactivity.";
    // Fixed log tag: tests and log readers match it.
    LogText(ZPCommunicator::GetLogger(), "ZPSession::PerformUpkeep", kLogWarning, line);
    connection->AbortOperation();
  }
}
