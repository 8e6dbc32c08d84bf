// The usbmuxd packet reader takes whatever the service's connection holds,
// here one byte per arrival: every byte sequence must end in packets or a
// clean failure. Each packet delivered must be the bytes the stream held for
// it (payload and tag, header normalised), and must go out again unchanged
// but for the version and type words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/usbmuxd/usbmuxd_message.h"
#include "net/usbmuxd/usbmuxd_packet.h"
#include "tests/fuzz/fuzz_byte_sockets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  CCountedPtr<CFuzzByteSource> source(new CFuzzByteSource(data, size, 1, 1));
  CCountedPtr<CFuzzByteTarget> target(new CFuzzByteTarget(1));
  CCountedPtr<CUsbmuxdSerializedToAtomPullSocket> reader(
      new CUsbmuxdSerializedToAtomPullSocket(source.Get(), kSeqPosition, kUsbmuxdPacketSizeLimit));
  CCountedPtr<CUsbmuxdAtomToSerializedPushSocket> writer(
      new CUsbmuxdAtomToSerializedPushSocket(target.Get(), kSeqPosition, CAtomUUID()));
  CUsbmuxdSocketPair pair(CDataPushSocketPtr(writer.Get()), CDataPullSocketPtr(reader.Get()));
  CUsbmuxdPacketBuffer packet;
  for (;;) {
    const size_t before = source->offset;
    int32_t code = 0;
    try {
      pair.ReadAtom(packet, nullptr, CSocketDeadline::Forever());
    } catch (int thrown) {
      code = thrown;
    }
    if (code != 0) {
      if (code != kSocketEndOfStream || source->offset == before) break;
      continue;
    }
    // The reader stops at the end of the packet it delivers.
    const uint32_t payload = packet.GetPayloadSize();
    const size_t end = source->offset;
    if (packet.GetLength() != payload + 16 || end < payload + 16u) std::abort();
    const uint8_t* header = data + end - payload - 16;
    if (std::memcmp(packet.GetPayload(), data + end - payload, payload) != 0 ||
        CUsbmuxdPacketLayout::GetCode(header) != packet.GetTag() ||
        CUsbmuxdPacketLayout::Load32(packet.GetData() + 4) != 1 ||
        CUsbmuxdPacketLayout::Load32(packet.GetData() + 8) != 8) {
      std::abort();
    }
    const CStringBuilder text = GetUsbmuxdPacketText(packet);
    int32_t number = 0;
    int64_t id = 0;
    UsbmuxdDeviceProperties properties;
    ParseUsbmuxdMessage(text.GetText(), number, id, &properties);

    target->bytes.clear();
    pair.WriteAtom(packet, nullptr, CSocketDeadline::Forever());
    if (target->bytes.size() != payload + 16u ||
        std::memcmp(target->bytes.data(), packet.GetData(), target->bytes.size()) != 0) {
      std::abort();
    }
  }
  return 0;
}
