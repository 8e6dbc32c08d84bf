#pragma once
// Listening sockets: one listener accepts connections one at a time; a
// listening set waits on several listeners at once (IPv4 and IPv6 of one
// service, say) and accepts from whichever is ready first:
//
//   CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(agent, a, b));
//   CAbstractIODescriptorPtr rd, wr;
//   if (set->TryAcceptNextConnection(rd, wr, deadline, nullptr) >= 0)
//     stream = MakeStreamSocketFromDescriptor(rd, wr, agent, CDataTraits::Raw(1));
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/threads/mx_threads.h"
#include "net/network_socket.h"

class CNetworkListeningSocket : public CNetworkSocket {
 public:
  // Kind 2, the none address; the concrete class sets the descriptor.
  explicit CNetworkListeningSocket(const CAbstractControlAgentPtr& agent);
  ~CNetworkListeningSocket() override;

  // Virtual operations, after those of CNetworkSocket.
  // Accepts one waiting connection: both outs receive its descriptor.
  // 0x8C000001 when none is waiting.
  virtual UlqResult Accept(CAbstractIODescriptorPtr& readDescriptor,
                           CAbstractIODescriptorPtr& writeDescriptor,
                           const CAbstractControlAgentPtr& agent) = 0;

  const CAbstractIODescriptorPtr& GetListeningDescriptor() const { return mListeningDescriptor; }

 protected:
  CAbstractIODescriptorPtr mListeningDescriptor;
};

class CNetworkListeningSocketSet : public CNetworkSocket {
 public:
  // Adds each listener that is not null.
  CNetworkListeningSocketSet(const CAbstractControlAgentPtr& agent,
                             const CNetworkListeningSocketPtr& first,
                             const CNetworkListeningSocketPtr& second);
  // Opens a listener through the socket factories for each address that is
  // not the none address; an address no factory serves adds nothing.
  CNetworkListeningSocketSet(const CAbstractControlAgentPtr& agent,
                             const CNetworkAddress& firstAddress,
                             const CAbstractControlAgentPtr& firstAgent,
                             const CNetworkAddress& secondAddress,
                             const CAbstractControlAgentPtr& secondAgent, uint32_t options);
  ~CNetworkListeningSocketSet() override;

  // Wakes every thread waiting in TryAcceptNextConnection (its call
  // answers 0x8BFD0007) and closes every listener: at once, or as the last
  // accept under way leaves, so that no listener is closed under a wait
  // still using it. Later accepts answer 0x8BFD0007.
  void Close() override;

  // Virtual operations, after those of CNetworkSocket.
  // Opens a listener through the socket factories and adds it: E_FAIL when
  // no factory made one, the code of an int exception, E_UNEXPECTED for any
  // other exception.
  virtual UlqResult OpenListener(const CNetworkAddress& address,
                                 const CAbstractControlAgentPtr& agent, uint32_t options);
  // Appends listener; 0.
  virtual UlqResult AddListener(const CNetworkListeningSocketPtr& listener);
  // Waits until some listener has a connection and accepts it: 0 with both
  // outs set, or the wait's failure. A listener that fails to accept is
  // logged and the wait goes on after a pause that grows with each failure;
  // the accept error itself is answered once the deadline passes or after
  // eight failures in a row. 0x8BFD0007 once the set is closed.
  virtual UlqResult TryAcceptNextConnection(CAbstractIODescriptorPtr& readDescriptor,
                                            CAbstractIODescriptorPtr& writeDescriptor,
                                            CSocketDeadline deadline,
                                            const CAbstractControlAgentPtr& agent);

  int32_t GetListenerCount() const { return static_cast<int32_t>(mListeners.size()); }
  const CNetworkListeningSocketPtr& GetListener(int32_t index) const { return mListeners[index]; }

 private:
  // Registers an accept's unblocker so that Close reaches it; false when the
  // set is closed already.
  bool BeginAccept(CMultiplexUnblocker* unblocker);
  // Takes the unblocker out again, reads back a wake Close sent it, and
  // closes the listeners when Close came meanwhile and this was the last
  // accept under way.
  void EndAccept(CMultiplexUnblocker* unblocker);
  void CloseListeners();

  std::vector<CNetworkListeningSocketPtr> mListeners;
  // Guards the fields below; Close and the accepts under way meet here.
  MxCriticalSection mCloseLock;
  std::vector<CMultiplexUnblocker*> mWaiters;
  int32_t mAccepting = 0;
  bool mListenersClosed = false;
  // Set under the lock; read without it between the waits of an accept.
  std::atomic<bool> mClosed{false};
};

using CNetworkListeningSocketSetPtr = CCountedPtr<CNetworkListeningSocketSet>;
