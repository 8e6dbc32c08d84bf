#include "frames/frame_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "atoms/registry/counted_serialization.h"
#include "base/text/md5_hash.h"
#include "base/system/mem_utils.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_library.h"
#include "frames/abstract_frame_store.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/memory/memory_buffer_library.h"

// A CPU identity of a class that describes and hashes itself through a
// counted-serialization registration (at global scope: the registration is
// found by the class's plain name).
class CRegisteredProbeAdapterID : public CMemoryBufferAdapterID {
 public:
  CRegisteredProbeAdapterID() : CMemoryBufferAdapterID(nullptr) {}
};

namespace {

template <class Printable>
std::string PrintedText(Printable& object) {
  CStringBuilder text;
  object.Print(text);
  return text.GetText();
}

template <class Printable>
std::string Streamed(Printable& object) {
  CStringBuilder text("<");
  CStringBuilder& same = text << object;
  EXPECT_EQ(&same, &text);
  return text.GetText() + 1;
}

TEST(FrameText, ObjectsAppendTheirOwnPrintForm) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatNV12));
  traits.SetSize(16, 8);
  const CAbstractFrameSpec spec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits,
                                kMapModeAny, kFrameSubtypeDefault);
  const CCountedPtr<CAbstractFrame> frame = device->MakeFrame(spec);
  const CAbstractFrameStorePtr store(new CAbstractFrameStore(device, spec, "Named store"));
  const CAbstractAdapterIDSetPtr ids(new CAbstractAdapterIDSet());
  const CMemoryBufferLibraryPtr library(new CMemoryBufferLibrary(0));

  EXPECT_EQ(Streamed(*frame), PrintedText(*frame));
  EXPECT_EQ(Streamed(spec), PrintedText(spec));
  EXPECT_EQ(Streamed(*GetMemoryBufferAdapterID()), PrintedText(*GetMemoryBufferAdapterID()));
  EXPECT_EQ(Streamed(*ids), PrintedText(*ids));
  EXPECT_EQ(Streamed(*device), PrintedText(*device));
  EXPECT_EQ(Streamed(*library), PrintedText(*library));
  // A store prints as the frame device it is, with its name.
  const std::string storeText = Streamed(*store);
  EXPECT_EQ(storeText, PrintedText(static_cast<const CAbstractFrameDevice&>(*store)));
  EXPECT_NE(storeText.find("Named store"), std::string::npos) << storeText;
}

bool DescribeProbe(CStringBuilder& text, CCountedObject* object) {
  if (dynamic_cast<CRegisteredProbeAdapterID*>(object) == nullptr) return false;
  text << "[Probe]";
  return true;
}

bool HashProbe(CMD5Hash& hash, CCountedObject* object) {
  if (dynamic_cast<CRegisteredProbeAdapterID*>(object) == nullptr) return false;
  const int32_t word = 0x50524F42;
  hash.UpdateInt32(&word);
  return true;
}

void RegisterProbeOnce() {
  static const bool sRegistered = [] {
    static CCountedSerialization sEntry;
    CCountedSerialization fields;
    fields.describer = &DescribeProbe;
    fields.hasher = &HashProbe;
    fields.className = "CRegisteredProbeAdapterID";
    return RegisterCountedDeserialization(&sEntry, fields) == kResultSuccess;
  }();
  ASSERT_TRUE(sRegistered);
}

std::string TextDigest(const CMD5Hash& hash) {
  CStringBuilder text;
  text << hash;
  return text.GetText();
}

// Objects are described and hashed by the routines their class registered;
// an object whose class registered none falls back to its own hash.
TEST(FrameText, DescribingAndHashingGoThroughTheClassRegistration) {
  RegisterProbeOnce();
  const CMemoryBufferAdapterIDPtr plain(new CMemoryBufferAdapterID(nullptr));
  const CCountedPtr<CRegisteredProbeAdapterID> probe(new CRegisteredProbeAdapterID());
  EXPECT_STREQ(GetObjectTypeName(*plain).GetText(), "CMemoryBufferAdapterID");
  EXPECT_STREQ(GetObjectTypeName(*probe).GetText(), "CRegisteredProbeAdapterID");

  // Found by the full class name only.
  ASSERT_NE(FindCountedSerializationByTypeName("CRegisteredProbeAdapterID"), nullptr);
  EXPECT_EQ(FindCountedSerializationByTypeName("CRegisteredProbeAdapter"), nullptr);
  EXPECT_EQ(FindCountedSerializationByTypeName("CMemoryBufferAdapterID"), nullptr);

  CStringBuilder text;
  EXPECT_FALSE(DescribeCountedObject(text, plain.Get()));
  EXPECT_FALSE(DescribeCountedObject(text, nullptr));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(DescribeCountedObject(text, probe.Get()));
  EXPECT_STREQ(text.GetText(), "[Probe]");

  CMD5Hash own, viaRegistry, registered, expected, null, nullPointer;
  plain->UpdateHash(own);
  UpdateCountedObject(viaRegistry, plain.Get());
  EXPECT_EQ(TextDigest(viaRegistry), TextDigest(own));  // the object's own hash
  UpdateCountedObject(registered, probe.Get());
  const int32_t word = 0x50524F42;
  expected.UpdateInt32(&word);
  EXPECT_EQ(TextDigest(registered), TextDigest(expected));  // the registered hasher won
  UpdateCountedObject(null, nullptr);
  nullPointer.UpdatePointer(nullptr);
  EXPECT_EQ(TextDigest(null), TextDigest(nullPointer));
}

}  // namespace
