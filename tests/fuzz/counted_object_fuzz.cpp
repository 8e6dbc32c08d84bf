// Counted objects read from whatever atoms a peer sends: every child of the
// input (taken as the payload of one container) is read through the
// counted-serialization registry, directly or as a 'CCPt' field. Any byte
// sequence must end in objects or a clean failure code, never in a read
// outside the atom, and a 'CCPt' field must never yield an object of a class
// its declared class does not allow. Objects made are written back in every
// storage kind (the same bytes), described and hashed.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "atoms/serializers/log_buffer_serialization.h"
#include "atoms/serializers/tag_serialization.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/messages/stream_tag.h"

namespace {

template <class Storage>
std::vector<uint8_t> Written(CCountedObject* object) {
  Storage storage;
  SerializeCountedObject(storage, object, true);
  return std::vector<uint8_t>(storage.GetData(), storage.GetData() + storage.GetTotalSize());
}

// Whatever was read writes back, alike in every storage, into an atom that
// reads again; nothing of this may fail.
void Exercise(CCountedObject* object) {
  if (object == nullptr) return;
  try {
    const std::vector<uint8_t> atom = Written<CSerAtom>(object);
    if (Written<CSerAtomExt8Buffer>(object) != atom || Written<CSerAtomPlainBuffer>(object) != atom) std::abort();
    if (DeserializeCountedObject(CSerAtomRef(atom.data()), true) == nullptr) std::abort();
    CStringBuilder text;
    if (!DescribeCountedObject(text, object)) std::abort();
    CMD5Hash hash;
    UpdateCountedObject(hash, object);
  } catch (int) {
    std::abort();
  }
}

// Reads a 'CCPt' child as a field of a declared class picked by its code.
void ReadField(CSerAtomCursor& cursor, uint32_t declaredCode) {
  if (declaredCode == kLogBufferAtomCode) {
    Exercise(ReadCountedPointerField<CLogBuffer>(cursor, declaredCode).Get());
  } else if (declaredCode == CFrameTagSerialization::kCode) {
    Exercise(ReadCountedPointerField<CFrameTag>(cursor, declaredCode).Get());
  } else if (declaredCode == kZPStreamInfoCode) {
    Exercise(ReadCountedPointerField<ZPStreamInfo>(cursor, declaredCode).Get());
  } else if (declaredCode == kZPStreamInfoTableCode) {
    Exercise(ReadCountedPointerField<ZPStreamInfoTable>(cursor, declaredCode).Get());
  } else if (declaredCode == kZPNotificationTagClassCode) {
    Exercise(ReadCountedPointerField<ZPNotificationTag>(cursor, declaredCode).Get());
  } else if (declaredCode == kZPMessageCode) {
    Exercise(ReadCountedPointerField<ZPMessage>(cursor, declaredCode).Get());
  } else if (declaredCode == kZPEndpointTimeBaseCode) {
    Exercise(ReadCountedPointerField<ZPEndpointTimeBase>(cursor, declaredCode).Get());
  } else if (declaredCode == CTagPTSSerialization::kCode) {
    Exercise(ReadCountedPointerField<CBitstreamTagPTS>(cursor, declaredCode).Get());
  } else {
    const CCountedPtr<CBitstreamTag> tag = ReadCountedPointerField<CBitstreamTag>(cursor, declaredCode);
    if (tag != nullptr && dynamic_cast<CBitstreamTag*>(tag.Get()) == nullptr) std::abort();
    Exercise(tag.Get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterLogBufferSerializations();
    RegisterTagSerializations();
    RegisterStreamInfoClasses();
    ZPRegisterTagClasses();
    ZPRegisterCommunicatorMessageClasses();
    ZPRegisterEndpointMessageClasses();
    return true;
  }();
  (void)registered;
  if (size > 1 << 20) return 0;
  const CSerAtomPlainBuffer container(MakeAtomCode("Fuzz"), data, static_cast<int64_t>(size), 0, false);
  CSerAtomCursor cursor(container.GetRef());
  for (CSerAtomRef child = cursor.NextItem(false); child; child = cursor.NextItem(false)) {
    const uint32_t offset = cursor.offset;
    try {
      if (child.GetCode() == kCountedPointerAtomCode) {
        CSerAtomCursor peek(child);
        const CSerAtomRef code = peek.NextItem();
        ReadField(cursor, code && code.GetPayloadSize() == 4 ? ReadUInt32Item(code) : 0);
      } else {
        Exercise(DeserializeCountedObject(child, true).Get());
      }
    } catch (int) {
    }
    // Past the child whatever the reader did.
    cursor.offset = offset;
    cursor.NextItem(true);
  }
  return 0;
}
