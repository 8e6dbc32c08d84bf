#pragma once
// Helpers of the atom tests: vector files written at build time by the
// testdata/*_vectors.py generators (from the independent reference model
// tests/oracles/zp_atoms.py), hex text, and the code a call throws.
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace atom_test {

using Bytes = std::vector<uint8_t>;

// "-" is no bytes.
inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string ToHex(const uint8_t* data, uint64_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint64_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out.empty() ? "-" : out;
}

// One line of a vector file split at single spaces: the first fields words,
// the rest of the line kept whole (it may hold spaces) when rest is set.
struct VectorLine {
  std::vector<std::string> fields;
  std::string rest;
};

// The lines of TARNIX_TEST_DATA_DIR/<name>.txt whose first word is kind,
// each split into words fields (kind excluded) and, with withRest, the text
// after them.
inline std::vector<VectorLine> ReadVectors(const std::string& name, const std::string& kind,
                                           int32_t words, bool withRest) {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/" + name + ".txt");
  EXPECT_TRUE(in.good()) << "missing vector file " << name;
  std::vector<VectorLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, kind.size() + 1, kind + " ") != 0) continue;
    VectorLine v;
    size_t pos = kind.size() + 1;
    for (int32_t i = 0; i < words; ++i) {
      const size_t end = line.find(' ', pos);
      v.fields.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      pos = end == std::string::npos ? line.size() : end + 1;
    }
    if (withRest) v.rest = line.substr(pos);
    lines.push_back(v);
  }
  return lines;
}

// The int code thrown by call, or 0 when it returned.
inline int32_t ThrownCode(const std::function<void()>& call) {
  try {
    call();
  } catch (int code) {
    return code;
  }
  return 0;
}

}  // namespace atom_test
