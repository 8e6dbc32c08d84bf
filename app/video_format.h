#pragma once
// One picture size entry of a phone's format list, and the format chosen to
// ask the phone for.
#include <cstdint>
#include <string>

struct VideoFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 0;  // whole frames per second
  int32_t vt = 1;          // 1 for every entry the service makes; 4 is NV12

  // Width, height and frame rate unsigned, then VT signed.
  friend bool operator<(const VideoFormat& a, const VideoFormat& b);
  friend bool operator==(const VideoFormat& a, const VideoFormat& b) = default;
};

// "(1280x720 30fps)", with " VT4" before ")" when VT is not 1.
std::string FormatVideoFormat(const VideoFormat& format);
// "VideoFormat[] = { (..), (..) }".
std::string FormatVideoFormats(const VideoFormat* formats, uint32_t count);
// Entry by entry over the shorter length; then the shorter is smaller.
bool VideoFormatsLess(const VideoFormat* a, uint32_t countA, const VideoFormat* b, uint32_t countB);

// The format to ask the phone for, given the size the camera driver wants
// (0 x 0: none yet) and the phone's edition (1 full, 0 light): the exact
// size, else the first of the same aspect ratio, else the nearest aspect
// ratio, else the target size itself; only entries with VT 1 count. Always
// 30 frames per second, VT 1, except on a connection of kind
// kNV12ConnectionKind, which asks for NV12 (VT 4) when the phone offers the
// chosen size in it too. No link reports that kind today: Wi-Fi and USB are
// 2 and 3.
inline constexpr int32_t kNV12ConnectionKind = 1;
VideoFormat ChooseBestFormat(uint32_t wantedWidth, uint32_t wantedHeight, int32_t edition,
                             const VideoFormat* formats, uint32_t count, int32_t connectionKind);
