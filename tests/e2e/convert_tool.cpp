// tarnix_e2e_convert W H FORMAT IN.i420 OUT [COLORSPEC]
//
// Converts every W x H I420 frame of IN into FORMAT (BGRA: 32-bit BGRA, top
// row first; NV12; YUY2) the way the receiving pipeline does, and writes the
// frames one after another into OUT. The end-to-end checks compare what the
// virtual camera got with this.
//
// The conversion goes through the picture converter itself (its table
// search, its colour-matrix decision and its kernel call) with the picture
// descriptions of the camera's delivery, which converts the decoded picture
// straight into the driver's: the decoded picture carries the stream's
// colour description (COLORSPEC, the packed word in hex; the default one,
// unspecified and limited range, when it is left out), and the delivery's
// destination takes the decoded picture's. So a stream with the default
// description needs no colour matrix and gets the fixed BT.601 kernel; any
// other description makes the converter compose its matrix for a
// colour-matrix kernel.
//
// Only the kernels are exchanged: every conversion kernel of the base unit is
// replaced, in both of its builds, by its plain C++ reference, the clearest
// statement of the rule that kernel_check holds each vector build to, byte
// for byte. So the bytes are those the pipeline's kernel writes, computed
// without the vector code. The kernel the search picked is named on stderr;
// a pick without a reference is refused rather than trusted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/base_conversion_reference.h"
#include "convert/converter_search.h"
#include "convert/converter_table.h"
#include "convert/md_basic_converter.h"
#include "media/color_spec.h"
#include "media/image_buffer_spec.h"
#include "media/image_conversion_pars.h"

namespace {

int E2EUsage() {
  std::fprintf(stderr, "usage: tarnix_e2e_convert WIDTH HEIGHT BGRA|NV12|YUY2 IN.i420 OUT [COLORSPEC]\n");
  return 2;
}

// A picture as the decoder and the pipeline describe theirs: progressive
// (deinterlace modes 1 and 1), opaque (alpha all ones).
CImageTraits E2ETraits(int32_t format, int32_t width, int32_t height, uint32_t colorSpec) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  traits.mColorSpec = CColorSpec(colorSpec);
  CDeinterlaceMode modes;
  modes.mStandardMode = 1;
  modes.mHighDefinitionMode = 1;
  traits.SetDeinterlaceModes(modes);
  traits.SetAlpha(0xFFFF);
  return traits;
}

// A picture over its own adjacent planes.
struct CE2EPicture {
  explicit CE2EPicture(const CImageTraits& traits) : spec(traits) {
    memory.assign(traits.GetAdjacentAllocationSize(0, 0, 0), 0);
    spec.AssignAdjacentPlanes(memory.data(), 0, 0, 0);
  }
  // Rows of plane p and their visible byte count.
  int64_t Rows(int32_t p) const { return spec.GetPlaneElementHeight(spec.GetHeight(), p, true); }
  int64_t RowBytes(int32_t p) const { return spec.GetPlaneRowBytes(spec.GetWidth(), p, true); }
  std::vector<uint8_t> memory;
  CImageBufferSpec spec;
};

void InstallE2EReferences() {
  for (const MDConverterKernelEntry* entry = BaseUnitConverterKernels(); entry->name != nullptr; ++entry) {
    const MDConverterKernel reference = BaseConversionReference(entry->name);
    if (reference != nullptr) SetConverterFunctionBuilds(entry->name, reference, reference);
  }
  // The references are plain C++: any processor runs them.
  SetConverterBuildStatusForTesting(kConverterUnitBase, 2, 1);
  SetConverterBuildStatusForTesting(kConverterUnitBase, 3, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return E2EUsage();
  const int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const std::string format = argv[3];
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || (width & 1) != 0 || (height & 1) != 0) {
    std::fprintf(stderr, "tarnix_e2e_convert: bad size %s x %s (even sides up to 8192)\n", argv[1], argv[2]);
    return 2;
  }
  const int32_t to = format == "BGRA" ? kFormatBGRA : (format == "NV12" ? kFormatNV12 : (format == "YUY2" ? kFormatYUYV : 0));
  if (to == 0) return E2EUsage();

  uint32_t colorSpec = kDefaultColorSpec;
  if (argc == 7) {
    char* end = nullptr;
    const unsigned long word = std::strtoul(argv[6], &end, 16);
    if (end == argv[6] || *end != '\0' || word > 0xFFFFFFFFul) {
      std::fprintf(stderr, "tarnix_e2e_convert: bad colour description %s (a hex word)\n", argv[6]);
      return 2;
    }
    colorSpec = uint32_t(word);
  }

  InstallE2EReferences();
  CE2EPicture source(E2ETraits(kFormatYUV420P, width, height, colorSpec));
  CE2EPicture destination(E2ETraits(to, width, height, colorSpec));
  // The decoder converts into the pipeline's picture with the default
  // parameters (the sizes are equal: nothing is scaled).
  const CImageConversionPars pars;

  const MDBasicConverterSearch search(source.spec, destination.spec, pars, CRelayLoggerPtr(), false, nullptr);
  if (!search.found || search.function.name == nullptr) {
    std::fprintf(stderr, "tarnix_e2e_convert: the converter has no function for I420 -> %s\n", format.c_str());
    return 1;
  }
  std::fprintf(stderr, "tarnix_e2e_convert: I420 -> %s by %s%s\n", format.c_str(), search.function.name,
               (search.capabilities & kPathMatrix) != 0 ? " with a colour matrix" : "");
  if (BaseConversionReference(search.function.name) == nullptr) {
    std::fprintf(stderr, "tarnix_e2e_convert: %s has no plain reference\n", search.function.name);
    return 1;
  }

  FILE* in = std::fopen(argv[4], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "tarnix_e2e_convert: cannot open %s\n", argv[4]);
    return 1;
  }
  FILE* out = std::fopen(argv[5], "wb");
  if (out == nullptr) {
    std::fclose(in);
    std::fprintf(stderr, "tarnix_e2e_convert: cannot create %s\n", argv[5]);
    return 1;
  }
  const size_t frameBytes = size_t(width) * size_t(height) * 3 / 2;
  std::vector<uint8_t> frame(frameBytes);
  MDBasicConverter converter{CRelayLoggerPtr()};
  int64_t frames = 0;
  int status = 0;
  for (;;) {
    const size_t got = std::fread(frame.data(), 1, frameBytes, in);
    if (got == 0) break;
    if (got != frameBytes) {
      std::fprintf(stderr, "tarnix_e2e_convert: %s ends inside frame %lld\n", argv[4], static_cast<long long>(frames));
      status = 1;
      break;
    }
    // Planes of the raw frame: Y, then U and V at half size.
    const uint8_t* at = frame.data();
    for (int32_t p = 0; p < 3; ++p) {
      for (int64_t r = 0; r < source.Rows(p); ++r) {
        std::memcpy(source.spec.GetPlane(p) + r * source.spec.GetPlanePitch(p), at, size_t(source.RowBytes(p)));
        at += source.RowBytes(p);
      }
    }
    if (!(converter.Convert(source.spec, destination.spec, pars) > 0)) {
      std::fprintf(stderr, "tarnix_e2e_convert: frame %lld did not convert\n", static_cast<long long>(frames));
      status = 1;
      break;
    }
    for (int32_t p = 0; p < destination.spec.GetPlaneCount(); ++p) {
      for (int64_t r = 0; r < destination.Rows(p); ++r) {
        std::fwrite(destination.spec.GetPlane(p) + r * destination.spec.GetPlanePitch(p), 1,
                    size_t(destination.RowBytes(p)), out);
      }
    }
    ++frames;
  }
  std::fclose(in);
  if (std::fclose(out) != 0) status = 1;
  std::fprintf(stderr, "tarnix_e2e_convert: %lld frames\n", static_cast<long long>(frames));
  return status;
}
