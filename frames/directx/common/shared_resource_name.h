#pragma once
// Names of shared Direct3D 11 objects (fences, textures). A name must never
// meet one of another process or an earlier object of this one, so it joins
// two random numbers drawn once per process, the object's kind, a counter of
// this process and the clock:
//
//   "Global-" or "Local-", random 1, random 2, [name,] counter, nanoseconds
//
// joined by "-" (the prefix carries its own dash). The text stays in the
// builder for log lines; the returned copy is the UTF-16 form the system
// calls take.
#include <cstdint>
#include <memory>

#include "base/text/string_builder.h"
#include "media/image_format.h"

// Clears text, writes the next name into it and returns its UTF-16 copy
// (each byte widened with its sign, as the names are ASCII); null when no
// copy can be allocated. name may be null.
std::unique_ptr<char16_t[]> MakeSharedResourceName(CStringBuilder& text, bool global,
                                                   const char* name);

// The process's two random numbers, drawn on first use (again only while
// both are 0). Written without a lock: a race on first use only decides
// which pair is kept.
void GetSharedResourceNameRandoms(uint64_t& first, uint64_t& second);

// Whether the Direct3D 11 blits can read or write the format: every format
// but the planar YUV ones, UYVY, RGB565, planar RGB24, the tiled NV12 ones and
// YUYV.
bool IsD3D11BlitFormat(int32_t format);
