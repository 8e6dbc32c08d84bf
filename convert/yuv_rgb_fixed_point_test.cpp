// The fixed-point YUV to RGB pipeline in all three final forms, for every
// (y, u, v): the vector builds and the plain reference against a python3
// model of the arithmetic (testdata/yuv_rgb_fixed_point_vectors.py).
#include "convert/yuv_rgb_fixed_point.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "convert/kernels/base_unit_kernels.h"

namespace {

using PixelsFunction = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                                int32_t, int32_t, uint8_t*);

struct CPipelineImpl {
  const char* name;
  PixelsFunction run;
};

// The reference and each build this processor runs.
std::vector<CPipelineImpl> PipelineImpls() {
  std::vector<CPipelineImpl> impls = {{"reference", YuvToRgbPixelsReference}};
  const uint32_t runnable = RunnableKernelBuilds();
  if (runnable & (1u << 2)) impls.push_back({"build 2", UMDCONVERTERBASE::build2::YuvToRgbPixels});
  if (runnable & (1u << 3)) impls.push_back({"build 3", UMDCONVERTERBASE::build3::YuvToRgbPixels});
  return impls;
}

struct CPipelineModel {
  std::map<std::string, std::vector<int32_t>> tables;
  int32_t low = 0, high = 0;

  bool Load() {
    std::ifstream in(TARNIX_TEST_DATA_DIR "/yuv_rgb_fixed_point_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      std::vector<int32_t>& values = tables[name];
      for (int32_t v; fields >> v;) values.push_back(v);
    }
    if (tables["range"].size() != 2) return false;
    low = tables["range"][0];
    high = tables["range"][1];
    return tables["luma"].size() == 256 && tables["chromaG"].size() == 65536 &&
           tables["shift"].size() == size_t(high - low + 1);
  }
};

TEST(YuvRgbFixedPoint, ExhaustiveEveryTripleEqualsTheModelInEveryForm) {
  CPipelineModel model;
  ASSERT_TRUE(model.Load());
  // Raw views of the model's tables (the loops below run 2^24 times per form).
  const int32_t* luma = model.tables["luma"].data();
  const int32_t* chromaR = model.tables["chromaR"].data();
  const int32_t* chromaG = model.tables["chromaG"].data();
  const int32_t* chromaB = model.tables["chromaB"].data();
  const int32_t* bySum[3] = {model.tables["shift"].data() - model.low, model.tables["even"].data() - model.low,
                             model.tables["half"].data() - model.low};
  uint8_t ys[256], ys2[256], us[256], vs[256];
  for (int32_t y = 0; y < 256; ++y) ys[y] = uint8_t(y), ys2[y] = uint8_t(255 - y);
  const std::vector<CPipelineImpl> impls = PipelineImpls();
  std::vector<uint8_t> expected(4 * 256), got(4 * 256 + 16);
  for (const int32_t form : {kYuvRgbShift, kYuvRgbEven, kYuvRgbBlend}) {
    SCOPED_TRACE(form);
    const int32_t* table = bySum[form];
    int32_t failures = 0;
    for (int32_t u = 0; u < 256 && failures < 5; ++u) {
      std::memset(us, u, sizeof us);
      for (int32_t v = 0; v < 256 && failures < 5; ++v) {
        std::memset(vs, v, sizeof vs);
        const int32_t chroma[3] = {chromaR[v], chromaG[u * 256 + v], chromaB[u]};
        for (int32_t y = 0; y < 256; ++y) {
          uint8_t* px = &expected[size_t(4 * y)];
          px[0] = 0x5A;  // ARGB with alpha word 0x5A
          for (int32_t c = 0; c < 3; ++c) {
            const int32_t sum = luma[y] + chroma[c];
            if (form == kYuvRgbBlend) {
              const int32_t twice = 2 * (table[sum] + table[luma[255 - y] + chroma[c]]);
              px[1 + c] = uint8_t(twice < 0 ? 0 : (twice > 255 ? 255 : twice));
            } else {
              px[1 + c] = uint8_t(table[sum]);
            }
          }
        }
        // Counts from 241 to 256 cover the tail path as well as the whole vectors.
        const int32_t count = 256 - ((u * 7 + v) & 15);
        for (const CPipelineImpl& impl : impls) {
          impl.run(ys, ys2, us, vs, count, form, 0x5A, 6, got.data() + 1);
          if (std::memcmp(expected.data(), got.data() + 1, size_t(4 * count)) != 0) {
            ADD_FAILURE() << impl.name << ": u " << u << " v " << v;
            ++failures;
          }
        }
      }
    }
  }
}

TEST(YuvRgbFixedPoint, ByteOrdersAlphaAndTheWorkedExamples) {
  // (y, u, v) -> shift, even and blend forms of (R, G, B).
  const struct {
    uint8_t y, u, v;
    uint8_t shift[3], even[3], blend[3];
  } cases[] = {
      {16, 128, 128, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {235, 128, 128, {254, 254, 254}, {254, 254, 254}, {252, 252, 252}},
      {81, 90, 240, {254, 0, 0}, {254, 0, 0}, {252, 0, 0}},
      {145, 54, 34, {0, 255, 0}, {0, 254, 0}, {0, 252, 0}},
      {100, 100, 100, {53, 131, 41}, {52, 130, 40}, {48, 128, 36}},
      {200, 60, 200, {255, 182, 76}, {255, 182, 76}, {255, 180, 72}},
      {255, 128, 255, {255, 174, 255}, {255, 174, 255}, {255, 172, 255}},  // sums beyond 255 saturate
  };
  for (const CPipelineImpl& impl : PipelineImpls()) {
    SCOPED_TRACE(impl.name);
    for (const auto& c : cases) {
      SCOPED_TRACE(int32_t(c.y));
      for (const int32_t form : {kYuvRgbShift, kYuvRgbEven, kYuvRgbBlend}) {
        const uint8_t* rgb = form == kYuvRgbShift ? c.shift : form == kYuvRgbEven ? c.even : c.blend;
        // format -> expected bytes with alpha word 0xC3 (and 0x1FF, saturated).
        const struct {
          int32_t format;
          uint8_t bytes[4];
        } orders[] = {
            {6, {0xC3, rgb[0], rgb[1], rgb[2]}}, {7, {rgb[2], rgb[1], rgb[0], 0xC3}}, {8, {rgb[0], rgb[1], rgb[2], 0xC3}}};
        for (const auto& order : orders) {
          uint8_t out[4] = {};
          impl.run(&c.y, &c.y, &c.u, &c.v, 1, form, 0xC3, order.format, out);
          EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(order.bytes, order.bytes + 4))
              << "form " << form << " format " << order.format;
        }
      }
      uint8_t out[4] = {};
      impl.run(&c.y, &c.y, &c.u, &c.v, 1, kYuvRgbShift, 0x1FF, 8, out);
      EXPECT_EQ(out[3], 255);
    }
  }
}

}  // namespace
