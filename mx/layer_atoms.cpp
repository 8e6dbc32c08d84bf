#include "mx/layer_atoms.h"

#include <memory>

void CheckAtomCode(CSerAtomRef atom, uint32_t code) {
  if (atom.IsNull() || atom.GetCode() != code) ThrowSerLayoutError();
}

void CheckAtEnd(const CSerAtomCursor& cursor) {
  if (cursor.offset != cursor.atom.GetPayloadSize()) ThrowSerLayoutError();
}

std::string ReadNameText(CSerAtomRef item) {
  CheckAtomCode(item, kSerItemText);
  const uint32_t length = item.GetPayloadSize();
  if (length == 0 || item.GetPayload()[length - 1] != 0) return std::string();
  // Up to the first NUL, which the check above places inside the item.
  return std::string(reinterpret_cast<const char*>(item.GetPayload()));
}

void WriteStringAtom(CSerAtomPlainBuffer& out, const char* text) {
  out.InitAtom(kMxStringAtom);
  out.AppendTextItem(text);
}

std::string ReadStringAtom(CSerAtomRef atom) {
  CheckAtomCode(atom, kMxStringAtom);
  CSerAtomCursor cursor(atom);
  return ReadNameText(cursor.TakeItem(kSerItemText));
}

void WriteTextList(CSerAtomPlainBuffer& out, const std::vector<std::string>& texts) {
  out.InitAtom(kMxListAtom);
  for (const std::string& text : texts) out.AppendTextItem(text.c_str());
}

std::vector<std::string> ReadTextList(CSerAtomRef atom) {
  CheckAtomCode(atom, kMxListAtom);
  CSerAtomCursor cursor(atom);
  std::vector<std::string> texts;
  for (CSerAtomRef item = cursor.NextItem(); !item.IsNull(); item = cursor.NextItem()) {
    texts.push_back(ReadNameText(item));
  }
  CheckAtEnd(cursor);
  return texts;
}

MxTreeNode::~MxTreeNode() {
  for (MxTreeNode* child = first; child != nullptr;) {
    MxTreeNode* next = child->next;
    delete child;
    child = next;
  }
}

MxTreeNode* MxTreeNode::AppendChild(MxTreeNode* child) {
  child->parent = this;
  child->previous = last;
  child->next = nullptr;
  if (last != nullptr) {
    last->next = child;
  } else {
    first = child;
  }
  last = child;
  ++childCount;
  return child;
}

void WriteTreeNode(CSerAtomPlainBuffer& out, const MxTreeNode& node) {
  out.InitAtom(kMxTreeNodeAtom);
  out.AppendUInt64Item(node.value);
  out.AppendTextItem(node.name.c_str());
  for (const MxTreeNode* child = node.first; child != nullptr; child = child->next) {
    CSerAtomPlainBuffer written;
    WriteTreeNode(written, *child);
    out.AppendChild(written.GetRef());
  }
}

namespace {

MxTreeNode* ReadTreeNodeAt(CSerAtomRef atom, int32_t depth) {
  CheckAtomCode(atom, kMxTreeNodeAtom);
  if (depth >= kMxMaxTreeDepth) ThrowSerLayoutError();
  CSerAtomCursor cursor(atom);
  auto node = std::make_unique<MxTreeNode>();
  node->value = TakeScalarItem<uint64_t>(cursor, kSerItemUInt64);
  node->name = ReadNameText(cursor.TakeItem(kSerItemText));
  for (CSerAtomRef child = cursor.NextItem(); !child.IsNull(); child = cursor.NextItem()) {
    node->AppendChild(ReadTreeNodeAt(child, depth + 1));
  }
  CheckAtEnd(cursor);
  return node.release();
}

}  // namespace

MxTreeNode* ReadTreeNode(CSerAtomRef atom) { return ReadTreeNodeAt(atom, 0); }
