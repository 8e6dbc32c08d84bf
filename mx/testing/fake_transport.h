#pragma once
// A transport whose other end is the test: every request sent through it is
// kept, and each reply comes from a script (or, once it is used up, an empty
// error reply of -10100998).
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "mx/exception_atoms.h"
#include "mx/transport.h"

namespace mx_test {

class FakeTransport : public MxTransport {
 public:
  explicit FakeTransport(uint64_t threadID = 0, uint8_t kind = 0) : MxTransport(kind, threadID) {}
  ~FakeTransport() override { Deactivate(0); }

  int32_t RawExchange(CSerAtomPlainBuffer& reply, CSerAtomRef request) override {
    sent.emplace_back(request.GetData(), request.GetData() + request.GetTotalSize());
    if (replies.empty()) {
      reply.InitAtom(kMxErrorReply);
      reply.AppendInt32Item(kMxResultUnservedRequest);
      return 0;
    }
    std::function<void(CSerAtomPlainBuffer&)> next = std::move(replies.front());
    replies.pop_front();
    next(reply);
    return 0;
  }

  // Made active, reaching the given records.
  void Link(const std::vector<std::pair<MxModuleRecord*, int32_t>>& remote) {
    MxModuleEntryList entries;
    for (const auto& [record, priority] : remote) entries.push_back({DescriptionOf(record), priority});
    InstallRemoteEntries(entries, 0);
    Activate();
  }

  std::deque<std::function<void(CSerAtomPlainBuffer&)>> replies;
  std::vector<std::vector<uint8_t>> sent;
};

inline MxModuleID TestModuleID(uint64_t high, uint64_t low) {
  MxModuleID id;
  id.half[0] = high;
  id.half[1] = low;
  return id;
}

}  // namespace mx_test
