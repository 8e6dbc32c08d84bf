// Image traits, MD5 states, frame specs and adapter identities read from
// whatever atoms a peer sends: every 'm4bt', 'hHas', 'cAFs' and 'AdaI' child
// of the input (taken as the payload of one container) is read by its strict
// reader, adapters resolved against a small fixed set. Any byte sequence must end in a
// value or a clean failure code, never in a read outside the atom. A value
// read is written back in every storage kind (the same bytes), and that atom
// reads and writes again to the same bytes; a hash read goes on hashing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "atoms/serializers/frame_atoms.h"
#include "base/text/md5_hash.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_spec.h"
#include "frames/frame_spec_atoms.h"
#include "frames/testing/fake_adapter_id.h"
#include "media/image_traits.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class Storage, class Value, class Write>
Bytes WrittenIn(uint32_t code, const Value& value, Write write) {
  Storage atom;
  atom.InitAtom(code);
  write(value, atom);
  return Bytes(atom.GetData(), atom.GetData() + atom.GetTotalSize());
}

template <class Value, class Write, class Read>
void WriteBackAndReread(uint32_t code, const Value& value, Write write, Read read) {
  try {
    const Bytes atom = WrittenIn<CSerAtom>(code, value, write);
    if (WrittenIn<CSerAtomExt8Buffer>(code, value, write) != atom ||
        WrittenIn<CSerAtomPlainBuffer>(code, value, write) != atom) {
      std::abort();
    }
    CSerAtomCursor cursor{CSerAtomRef(atom.data())};
    Value again;
    read(cursor, again);
    if (WrittenIn<CSerAtomPlainBuffer>(code, again, write) != atom) std::abort();
  } catch (int) {
    std::abort();
  }
}

// Two makers, one name-less adapter; made once and kept for the process.
CAbstractAdapterIDSet* Adapters() {
  static CAbstractAdapterIDSet* const set = [] {
    auto* adapters = new CAbstractAdapterIDSet;
    const CCountedPtr<CFakeAdapterID> fakes[] = {
        CCountedPtr<CFakeAdapterID>(new CFakeAdapterID(kGPUManufacturerIntel, "Intel(R) UHD Graphics 770", 1)),
        CCountedPtr<CFakeAdapterID>(new CFakeAdapterID(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 4090", 2)),
        CCountedPtr<CFakeAdapterID>(new CFakeAdapterID(kGPUManufacturerAMD, "", 3))};
    for (const auto& fake : fakes) adapters->AddAdapterID(fake);
    return adapters;
  }();
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const CSerAtomPlainBuffer container(MakeAtomCode("Fuzz"), data, static_cast<int64_t>(size), 0, false);
  CSerAtomCursor cursor(container.GetRef());
  for (CSerAtomRef child = cursor.NextItem(); child; child = cursor.NextItem()) {
    CSerAtomCursor inner(child);
    try {
      if (child.GetCode() == kImageTraitsAtomCode) {
        CImageTraits traits;
        ReadImageTraitsAtom(inner, traits);
        WriteBackAndReread(
            kImageTraitsAtomCode, traits, [](const CImageTraits& t, auto& atom) { WriteImageTraitsAtom(t, atom); },
            [](CSerAtomCursor& c, CImageTraits& t) { ReadImageTraitsAtom(c, t); });
      } else if (child.GetCode() == kMD5HashAtomCode) {
        CMD5Hash hash;
        ReadMD5HashAtom(inner, hash);
        WriteBackAndReread(
            kMD5HashAtomCode, hash, [](const CMD5Hash& h, auto& atom) { WriteMD5HashAtom(h, atom); },
            [](CSerAtomCursor& c, CMD5Hash& h) { ReadMD5HashAtom(c, h); });
        hash.UpdateBytes(data, size < 100 ? size : 100);
        uint8_t digest[16];
        hash.Final(digest);
      } else if (child.GetCode() == kFrameSpecAtomCode) {
        CAbstractFrameSpec spec;
        ReadFrameSpecAtom(inner, Adapters(), spec);
        // The adapter read is one of the set's, so the frame spec comes back whole.
        WriteBackAndReread(
            kFrameSpecAtomCode, spec, [](const CAbstractFrameSpec& s, auto& atom) { WriteFrameSpecAtom(s, atom); },
            [](CSerAtomCursor& c, CAbstractFrameSpec& s) { ReadFrameSpecAtom(c, Adapters(), s); });
      } else if (child.GetCode() == kAdapterIDAtomCode) {
        const CAbstractAdapterIDPtr adapter = ReadAdapterIDAtom(inner, Adapters());
        // No adapter, or one of the set's (which is never empty).
        if (adapter != nullptr && Adapters()->IndexOfAdapterID(adapter) < 0) std::abort();
      }
    } catch (int) {
    }
  }
  return 0;
}
