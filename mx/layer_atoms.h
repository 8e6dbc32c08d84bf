#pragma once
// The module exchange layer's general atom forms: the string atom, the text
// list and the named value tree. Readers take the items in exactly the order
// written; a header or item of another code, and a tree nested deeper than a
// reader will follow, fail the atom layer's layout check (0x8C010001).
#include <cstdint>
#include <string>
#include <vector>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"

inline constexpr uint32_t kMxStringAtom = 0x6D785367;     // 'mxSg': one text item
inline constexpr uint32_t kMxListAtom = 0x6D78534C;       // 'mxSL': children of one kind
inline constexpr uint32_t kMxDirectoryAtom = 0x6D784D4F;  // 'mxMO'
inline constexpr uint32_t kMxClassAtom = 0x6D784543;      // 'mxEC'
inline constexpr uint32_t kMxMemberAtom = 0x6D78454D;     // 'mxEM'
inline constexpr uint32_t kMxTreeNodeAtom = 0x4D78444D;   // 'MxDM'

// Trees deeper than this are refused: the reader recurses once per level.
inline constexpr int32_t kMxMaxTreeDepth = 256;

// Fails the layout check unless atom is present and carries code.
void CheckAtomCode(CSerAtomRef atom, uint32_t code);
// Fails the layout check unless the cursor took every byte of its atom's
// payload: a child cut short or of code 0 is not silently the end.
void CheckAtEnd(const CSerAtomCursor& cursor);
// The text of a text item; an item of length 0 or without its final NUL is "".
std::string ReadNameText(CSerAtomRef item);

void WriteStringAtom(CSerAtomPlainBuffer& out, const char* text);
std::string ReadStringAtom(CSerAtomRef atom);

void WriteTextList(CSerAtomPlainBuffer& out, const std::vector<std::string>& texts);
std::vector<std::string> ReadTextList(CSerAtomRef atom);

// The in-memory tree: each node owns its children.
struct MxTreeNode {
  MxTreeNode* parent = nullptr;
  MxTreeNode* next = nullptr;
  MxTreeNode* previous = nullptr;
  MxTreeNode* first = nullptr;
  MxTreeNode* last = nullptr;
  int32_t childCount = 0;
  std::string name;
  uint64_t value = 0;

  MxTreeNode() = default;
  MxTreeNode(std::string nodeName, uint64_t nodeValue) : name(std::move(nodeName)), value(nodeValue) {}
  MxTreeNode(const MxTreeNode&) = delete;
  MxTreeNode& operator=(const MxTreeNode&) = delete;
  ~MxTreeNode();

  // Takes child (a root) as the last child; returns it.
  MxTreeNode* AppendChild(MxTreeNode* child);
};

void WriteTreeNode(CSerAtomPlainBuffer& out, const MxTreeNode& node);
// A new root; nothing is left allocated when reading fails.
MxTreeNode* ReadTreeNode(CSerAtomRef atom);
