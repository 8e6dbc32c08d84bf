/*
 * Turns a log buffer into its atom and back, gathering all children in a local record before a
 * buffer is made from it, and registers the entries that lead the registry here while the program
 * starts.
 */
#include "atoms/serializers/log_buffer_serialization.h"

#include "base/objects/signature_id.h"

template <class Storage>
void WriteLogBufferAtom(const CLogBuffer& buffer, Storage& atom) {
  atom.InitAtom(kLogBufferAtomCode);
  atom.AppendInt32Item(buffer.GetLevel())
      .AppendTextItem(CStringBuilder(buffer.GetFunctionName()))
      .AppendTextItem(buffer.Describe(false, false));
}

template void WriteLogBufferAtom<CSerAtom>(const CLogBuffer&, CSerAtom&);
template void WriteLogBufferAtom<CSerAtomExt8Buffer>(const CLogBuffer&, CSerAtomExt8Buffer&);
template void WriteLogBufferAtom<CSerAtomPlainBuffer>(const CLogBuffer&, CSerAtomPlainBuffer&);

void ReadLogBufferAtom(CSerAtomCursor& cursor, CLogBufferRecord& record) {
  record.level = ReadInt32Item(cursor.NextInt32Item());
  // Both strings have the same item type, so only their order tells the name from the text.
  record.function = ReadTextItem(cursor.NextItemOfType(kSerItemText, true, true));
  record.text = ReadTextItem(cursor.NextItemOfType(kSerItemText, true, true));
}

void CLogBufferSerialization::Read(CCountedPtr<CLogBuffer>& out, CSerAtomRef atom) {
  CSerAtomCursor cursor(atom);
  CLogBufferRecord record;
  ReadLogBufferAtom(cursor, record);
  // The name is passed as a pointer into record, which ends with this call; the final true makes
  // the buffer keep its own copy.
  SafeNew(out, record.level, std::move(record.text), record.function.GetText(), true);
}

void RegisterLogBufferSerializations() { CLogBufferEntries::RegisterInReverseOrder(); }

namespace {

// Registered before any atom is read.
[[maybe_unused]] const bool sRegisteredAtStartUp = [] {
  CLogBufferEntries::RegisterInStartUpOrder();
  return true;
}();

}  // namespace
