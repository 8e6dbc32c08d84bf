#pragma once
// Byte fixtures of the bitstream tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/logging/relay_logger.h"
#include "h264/bit_source.h"

// Bytes from hex digits, two per byte.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A bit reader over a copy of the bytes, with the 64 zero bytes of slack
// behind them that the readers may load ahead into.
struct Reader {
  explicit Reader(const std::vector<uint8_t>& bytes) : storage(bytes) {
    storage.resize(bytes.size() + 64, 0);
    source = std::make_unique<CBitSource>(storage.data(), static_cast<int32_t>(bytes.size()),
                                          CCountedPtr<CRelayLogger>());
  }
  std::vector<uint8_t> storage;
  std::unique_ptr<CBitSource> source;
};
