#pragma once
// Text forms for log lines: frame tags and their picture and frame traits as
// "[CFrameTag @CBitstreamTagPTS:[..] @CFrameTraits:[..]]", and any atom as a
// tree of its children ("AtomSize:.. AtomCode:'ldgS' Children:[0:[..]]"),
// each child whose bytes happen to look like children read as such.
#include <cstdint>

#include "atoms/core/ser_atom_layout.h"
#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"

class CPictureTraits;
class CFrameTraits;
class CFrameTag;
class CBitstreamTag;

// The field printers append each field as " name:value".
void PrintFields(CStringBuilder& text, const CPictureTraits& traits);
void PrintFields(CStringBuilder& text, const CFrameTraits& traits);
void PrintFields(CStringBuilder& text, const CFrameTag& tag);

// The bracketed forms.
CStringBuilder& AppendPictureTraits(CStringBuilder& text, const CPictureTraits& traits);
// "CPictureTraits[2] = { [..], [..] }".
CStringBuilder& AppendPictureTraitsPair(CStringBuilder& text, const CPictureTraits (&traits)[2]);
CStringBuilder& AppendFrameTraits(CStringBuilder& text, const CFrameTraits& traits);
CStringBuilder& AppendFrameTag(CStringBuilder& text, const CFrameTag& tag);
// The same through the builder's append operator.
inline CStringBuilder& operator<<(CStringBuilder& text, const CPictureTraits& traits) {
  return AppendPictureTraits(text, traits);
}
inline CStringBuilder& operator<<(CStringBuilder& text, const CFrameTraits& traits) {
  return AppendFrameTraits(text, traits);
}
inline CStringBuilder& operator<<(CStringBuilder& text, const CFrameTag& tag) { return AppendFrameTag(text, tag); }
CStringBuilder PictureTraitsText(const CPictureTraits& traits);
CStringBuilder FrameTraitsText(const CFrameTraits& traits);
CStringBuilder FrameTagText(const CFrameTag& tag);

// A counted tag for a log line: "(null)" for none; the describer registered
// for its class when there is one that answers; else, for a frame tag, its
// bracketed form; else the tag's own description.
CStringBuilder& AppendCountedTag(CStringBuilder& text, const CBitstreamTag* tag);

// Descent stops at this depth: deeper payloads print as unparsed bytes, so a
// hostile atom of nested headers cannot exhaust the stack.
inline constexpr int32_t kAtomTreeMaxDepth = 32;

// The atom's tree; "NullAtom" and false for no atom.
bool AppendAtomTree(CStringBuilder& text, CSerAtomRef atom);
// "[" tree "]".
CStringBuilder& AppendBracketedAtomTree(CStringBuilder& text, CSerAtomRef atom);
