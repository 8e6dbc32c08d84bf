#include "app/video_format.h"

#include <cfloat>
#include <cmath>

#include "app/app_log.h"

bool operator<(const VideoFormat& a, const VideoFormat& b) {
  if (a.width != b.width) return a.width < b.width;
  if (a.height != b.height) return a.height < b.height;
  if (a.frameRate != b.frameRate) return a.frameRate < b.frameRate;
  return a.vt < b.vt;
}

std::string FormatVideoFormat(const VideoFormat& format) {
  std::string text = "(" + std::to_string(format.width) + "x" + std::to_string(format.height) + " " +
                     std::to_string(format.frameRate) + "fps";
  if (format.vt != 1) text += " VT" + std::to_string(format.vt);
  return text + ")";
}

std::string FormatVideoFormats(const VideoFormat* formats, uint32_t count) {
  std::string text = "VideoFormat[] = {";
  for (uint32_t i = 0; i < count; ++i) text += (i == 0 ? " " : ", ") + FormatVideoFormat(formats[i]);
  return text + " }";
}

bool VideoFormatsLess(const VideoFormat* a, uint32_t countA, const VideoFormat* b, uint32_t countB) {
  const uint32_t shorter = countA < countB ? countA : countB;
  for (uint32_t i = 0; i < shorter; ++i) {
    if (a[i] < b[i]) return true;
    if (b[i] < a[i]) return false;
  }
  return countA < countB;
}

namespace {

float AspectRatio(uint32_t width, uint32_t height) { return float(width) / float(height); }

}  // namespace

VideoFormat ChooseBestFormat(uint32_t wantedWidth, uint32_t wantedHeight, int32_t edition,
                             const VideoFormat* formats, uint32_t count, int32_t connectionKind) {
  if (formats == nullptr) count = 0;
  AppLog(spdlog::level::info, "Choosing best video resolution from {0} client resolutions", count);
  uint32_t width, height;
  if (wantedWidth != 0 && wantedHeight != 0) {
    AppLog(spdlog::level::info, "\t\tDriver has requested resolution {0} x {1}, try to find that", wantedWidth,
           wantedHeight);
    width = wantedWidth;
    height = wantedHeight;
  } else {
    AppLog(spdlog::level::info,
           "\t\tDriver has not requested any resolution yet, choosing resolution based on client");
    width = edition == 1 ? 1280 : 640;
    height = edition == 1 ? 720 : 480;
  }
  const float target = AspectRatio(width, height);
  const VideoFormat* chosen = nullptr;
  for (uint32_t i = 0; i < count && chosen == nullptr; ++i) {
    if (formats[i].vt == 1 && formats[i].width == width && formats[i].height == height) chosen = &formats[i];
  }
  if (chosen != nullptr) {
    AppLog(spdlog::level::info, "\t\t\tClient supports exactly resolution {0} x {1}", width, height);
  } else {
    AppLog(spdlog::level::info,
           "\t\tExact resolution not found, checking if resolution with same aspect ratio available");
    for (uint32_t i = 0; i < count && chosen == nullptr; ++i) {
      const float difference = AspectRatio(formats[i].width, formats[i].height) - target;
      if (formats[i].vt == 1 && difference > -0.01f && difference < 0.01f) chosen = &formats[i];
    }
    if (chosen != nullptr) {
      AppLog(spdlog::level::info,
             "\t\t\tFound resolution with same aspect ratio: (wanted:{0} x {1}) (found:{2} x {3})", width, height,
             chosen->width, chosen->height);
    } else {
      AppLog(spdlog::level::info,
             "\t\tResolution with same aspect ratio not found, choose one with nearest aspect ratio");
      float best = FLT_MAX;
      for (uint32_t i = 0; i < count; ++i) {
        if (formats[i].vt != 1) continue;
        const float difference = std::fabs(AspectRatio(formats[i].width, formats[i].height) - target);
        if (difference < best) {
          best = difference;
          chosen = &formats[i];
        }
      }
      if (chosen != nullptr) {
        width = chosen->width;
        height = chosen->height;
      }
      AppLog(spdlog::level::info, "\t\t\tSelected resolution {0} x {1} as it has nearest aspect ratio", width,
             height);
    }
  }
  if (chosen != nullptr) {
    width = chosen->width;
    height = chosen->height;
    if (connectionKind == kNV12ConnectionKind) {
      for (uint32_t i = 0; i < count; ++i) {
        if (formats[i].vt == 4 && formats[i].width == width && formats[i].height == height) {
          AppLog(spdlog::level::info, "\t\t\tSwitching to 640 x 480 NV12 over USB");
          return VideoFormat{width, height, 30, 4};
        }
      }
    }
  }
  return VideoFormat{width, height, 30, 1};
}
