#pragma once
// CLogBuffer in the counted-serialization registry: a log line travels as one
// 'CLgB' atom
//
//   'CLgB' { int32 item: level,
//            text item: function name (empty for a line without one),
//            text item: the line's text up to its first NUL }
//
// 38 + name length + text length bytes in all. Nothing else of the buffer is
// stored; a buffer read back always owns a copy of its function name.
#include "atoms/registry/counted_serialization_entries.h"
#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "sockets/buffers/log_buffer.h"

inline constexpr uint32_t kLogBufferAtomCode = MakeAtomCode("CLgB");

// What a 'CLgB' atom holds.
struct CLogBufferRecord {
  LogLevel level = 0;
  CStringBuilder function;
  CStringBuilder text;
};

// Makes storage an empty 'CLgB' atom and appends the three children (for
// CSerAtom, CSerAtomExt8Buffer and CSerAtomPlainBuffer; the same bytes).
template <class Storage>
void WriteLogBufferAtom(const CLogBuffer& buffer, Storage& atom);
// Reads the children of a 'CLgB' atom: an int32 level item, then two text
// items, else 0x8C010001; later children are ignored.
void ReadLogBufferAtom(CSerAtomCursor& cursor, CLogBufferRecord& record);

struct CLogBufferSerialization {
  using Class = CLogBuffer;
  static constexpr uint32_t kCode = kLogBufferAtomCode;
  static constexpr const char* kName = "CLogBuffer";
  static void Read(CCountedPtr<CLogBuffer>& out, CSerAtomRef atom);
  template <class Storage>
  static void Write(Storage& atom, const CLogBuffer& buffer) {
    WriteLogBufferAtom(buffer, atom);
  }
  // The buffer's own description (CLogBuffer::Print).
  static void Describe(CStringBuilder& text, const CLogBuffer& buffer) { buffer.Print(text); }
  // A log line adds nothing to a digest (its hasher still answers true).
  static void Hash(CMD5Hash&, const CLogBuffer&) {}
};

using CLogBufferEntries = TCountedSerializationEntries<CLogBufferSerialization>;

// Asks for the four entries (writers for CSerAtomExt8Buffer, CSerAtom,
// CSerAtomPlainBuffer, then the deserialization entry). They are registered
// when the program starts; this only makes sure of it (the module
// initialisation list calls it).
void RegisterLogBufferSerializations();
