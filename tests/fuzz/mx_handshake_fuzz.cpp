// Requests and handshake replies from another module: any bytes served as a
// request give a reply and let nothing but a reply out; served bare they
// either succeed, give a result code or fail with the layout error; read as
// the answer to this end's handshake they connect, give a result code or
// fail with the layout error. No read leaves the atom.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "mx/exception_atoms.h"
#include "mx/exchange_statics.h"
#include "mx/transport.h"

namespace {

// The other end answers with the fuzzed bytes first and a begin reply after.
class ScriptedEnd : public MxTransport {
 public:
  explicit ScriptedEnd(const std::vector<uint8_t>* first) : MxTransport(1, 0), mFirst(first) {}
  ~ScriptedEnd() override { Deactivate(0); }
  int32_t RawExchange(CSerAtomPlainBuffer& reply, CSerAtomRef) override {
    if (mFirst != nullptr) {
      const CSerAtomRef atom(mFirst->data());
      reply.AssignAtom(atom.GetCode(), atom.GetPayloadSize(), atom.GetPayload(), false);
      mFirst = nullptr;
    } else {
      reply.InitAtom(kMxBeginReply);
    }
    return 0;
  }

 private:
  const std::vector<uint8_t>* mFirst;
};

bool IsReplyCode(uint32_t code) {
  return code == kMxErrorReply || code == kMxExceptionReply || code == kMxBeginReply || code == kMxHandshakeReply ||
         code == kMxLookupReply || code == kMxCallReply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 16) return 0;
  MakeExchangeStatics();
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t length;
  std::memcpy(&length, bytes.data() + 4, 4);
  if (length > size - 8) length = static_cast<uint32_t>(size - 8);
  std::memcpy(bytes.data() + 4, &length, 4);
  const CSerAtomRef request(bytes.data());
  {
    ScriptedEnd end(nullptr);
    end.SetLocalEntries(LocalModuleEntryList());
    CSerAtomPlainBuffer reply;
    if (end.ServeCaptured(reply, request) != 0 || !IsReplyCode(reply.GetCode())) std::abort();
  }
  {
    ScriptedEnd end(nullptr);
    CSerAtomPlainBuffer reply;
    try {
      end.Serve(reply, request);
    } catch (int code) {
      if (code != kSerLayoutError) std::abort();
    } catch (const MxGenericException&) {
    }
  }
  {
    ScriptedEnd end(&bytes);
    end.SetLocalEntries(LocalModuleEntryList());
    try {
      const int32_t result = end.Connect(kMxLinkBasePriority);
      if (result == 0 && end.State() != 0) std::abort();
    } catch (int code) {
      if (code != kSerLayoutError) std::abort();
    } catch (const MxGenericException&) {
      // an exception reply rethrown
    }
  }
  return 0;
}
