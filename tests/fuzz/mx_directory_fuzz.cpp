// The module exchange layer's directory, class, tree and text-list atoms from
// another party: any bytes either read into objects that write back to an
// atom reading the same, or fail with the layout error, never reading outside
// the atom, recursing without end or leaking what was read so far.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "mx/export_directory.h"
#include "mx/layer_atoms.h"

namespace {

bool SameBytes(const CSerAtomPlainBuffer& a, const CSerAtomPlainBuffer& b) {
  return a.GetTotalSize() == b.GetTotalSize() &&
         std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetTotalSize())) == 0;
}

// Reads atom by its code; what was read is written, read and written again,
// and the two writings must agree.
void ReadAndRewrite(CSerAtomRef atom) {
  CSerAtomPlainBuffer first, second;
  switch (atom.GetCode()) {
    case kMxTreeNodeAtom: {
      std::unique_ptr<MxTreeNode> tree(ReadTreeNode(atom));
      WriteTreeNode(first, *tree);
      std::unique_ptr<MxTreeNode> again(ReadTreeNode(first.GetRef()));
      WriteTreeNode(second, *again);
      break;
    }
    case kMxClassAtom: {
      std::unique_ptr<MxExportClass> read(ReadClass(atom));
      WriteClass(first, *read);
      std::unique_ptr<MxExportClass> again(ReadClass(first.GetRef()));
      WriteClass(second, *again);
      break;
    }
    case kMxListAtom: {
      WriteTextList(first, ReadTextList(atom));
      WriteTextList(second, ReadTextList(first.GetRef()));
      break;
    }
    default: {
      std::unique_ptr<MxExportDirectory> read(ReadDirectory(atom));
      WriteDirectory(first, *read);
      std::unique_ptr<MxExportDirectory> again(ReadDirectory(first.GetRef()));
      WriteDirectory(second, *again);
      break;
    }
  }
  if (!SameBytes(first, second)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t length;
  std::memcpy(&length, bytes.data() + 4, 4);
  if (length > size - 8) length = static_cast<uint32_t>(size - 8);
  std::memcpy(bytes.data() + 4, &length, 4);
  try {
    ReadAndRewrite(CSerAtomRef(bytes.data()));
  } catch (int code) {
    if (code != kSerLayoutError) std::abort();
  }
  return 0;
}
