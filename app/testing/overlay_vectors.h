#pragma once
// The overlay test vectors (testdata/overlay_vectors.py): the PNGs, the
// animation frames expected from them and the blits onto a patterned frame.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/picture_source.h"

struct OverlayVectors {
  struct Png {
    int32_t id, width, height;
    std::vector<uint8_t> bytes;
  };
  struct Animation {
    int32_t id, width, height;
    std::vector<uint8_t> frame;  // ARGB32, bottom row first
  };
  struct Blit {
    int32_t id, width, height, x, y, alpha;
    std::vector<uint8_t> before, after;
  };
  std::vector<Png> pngs;
  std::vector<Animation> animations;
  std::vector<Blit> blits;

  static std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
  }

  static OverlayVectors Load() {
    OverlayVectors v;
    std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/overlay_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind, a, b;
      fields >> kind;
      if (kind == "png") {
        Png p;
        fields >> p.id >> p.width >> p.height >> a;
        p.bytes = FromHex(a);
        v.pngs.push_back(std::move(p));
      } else if (kind == "animation") {
        Animation n;
        fields >> n.id >> n.width >> n.height >> a;
        n.frame = FromHex(a);
        v.animations.push_back(std::move(n));
      } else if (kind == "blit") {
        Blit t;
        fields >> t.id >> t.width >> t.height >> t.x >> t.y >> t.alpha >> a >> b;
        t.before = FromHex(a);
        t.after = FromHex(b);
        v.blits.push_back(std::move(t));
      }
    }
    return v;
  }

  // Seeds the process's PNG resources with the vectors' PNGs.
  void RegisterPngs() const {
    for (const Png& p : pngs) RegisterPngResource(p.id, p.bytes);
  }
  void UnregisterPngs() const {
    for (const Png& p : pngs) RegisterPngResource(p.id, {});
  }
};
