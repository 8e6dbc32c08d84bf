// The phone's side of the PC's setup dialogue: the input is a run of atoms
// (each header's length cut to what is left), handed one by one to the
// dialogue as requests, then the dialogue is finished. Whatever the bytes,
// each request is answered, ends the dialogue or throws a failure code, and
// finishing gives 0 or the handshake failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/handshake/atom_handshake.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/outgoing/hello_dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterStreamInfoClasses();
    return true;
  }();
  (void)registered;
  if (size > 65536) return 0;
  ZPHelloAnswers answers;
  answers.ownSpecs.push_back(ZPMakeModuleSpec("s", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession));
  answers.hasSendEndpoint = (size & 1) != 0;
  answers.hasController = (size & 2) != 0;
  ZPHelloDialogue dialogue(answers);
  std::vector<uint8_t> atom;
  size_t at = 0;
  int64_t now = 1'000'000'000;
  while (size - at >= 8 && !dialogue.IsOver()) {
    uint32_t length;
    std::memcpy(&length, data + at + 4, 4);
    if (length > size - at - 8) length = static_cast<uint32_t>(size - at - 8);
    atom.assign(data + at, data + at + 8 + length);
    std::memcpy(atom.data() + 4, &length, 4);
    at += 8 + length;
    CSerAtomPlainBuffer reply;
    try {
      if (dialogue.HandleRequest(CSerAtomRef(atom.data()), reply, now)) dialogue.ReplyWritten();
    } catch (int code) {
      if (code >= 0) std::abort();
      return 0;
    }
    now += 1'000'000;
  }
  CTimeBase setup;
  const UlqResult result = dialogue.Finish(setup);
  if (result != kResultSuccess && result != kHandshakeFailed) std::abort();
  if (result == kResultSuccess && !(dialogue.StandardDeviation() >= 0.0)) std::abort();
  return 0;
}
