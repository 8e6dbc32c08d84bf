// The rotate unit: every code on planes of 1-, 2- and 4-byte elements
// against numpy's flips, transposes and quarter turns (testdata/), from
// both builds, with and without SSSE3, at destination addresses that bring
// every strip cut and kernel into play, with nothing written around the
// output; overscan, refusals, and pictures through the converter.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "convert/converter_kernel_call.h"
#include "convert/converter_table.h"
#include "convert/kernels/rotate_unit_kernels.h"
#include "convert/md_basic_converter.h"
#include "convert/rotate_strip.h"
#include "convert/testing/converter_seam.h"

namespace {

using converter_testing::CPicture;
using converter_testing::MakeTraits;

// Both byte lists hold packed rows. For codes 4 and up the expected rows are height elements wide
// and there are width of them.
struct TurnCase {
  int32_t bytes, width, height, code;
  std::vector<uint8_t> source, expected;
};

// Two digits make one byte, so "5a0f" gives 0x5A, 0x0F; a pair that does not start with a hex
// digit makes stoi throw.
std::vector<uint8_t> TurnHexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

std::vector<TurnCase> ReadTurnCases() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/rotate_vectors.txt");
  std::vector<TurnCase> cases;
  std::string tag, source, expected;
  TurnCase c;
  // Reading stops at the first record that does not parse whole. A file that cannot be opened
  // gives an empty list, which the caller must check, or its loop would pass without testing a
  // thing.
  while (in >> tag >> c.bytes >> c.width >> c.height >> c.code >> source >> expected) {
    c.source = TurnHexBytes(source);
    c.expected = TurnHexBytes(expected);
    cases.push_back(c);
  }
  return cases;
}

// A one-plane format with elements of the given size.
int32_t FormatOfBytes(int32_t bytes) { return bytes == 1 ? 19 : bytes == 2 ? 9 : 8; }

// One plane in guarded memory: rows of width elements, gap elements apart,
// starting misalign bytes past a 64-byte boundary.
struct CGuardedImage {
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0x5A;
  CGuardedImage(int32_t bytes, int32_t width, int32_t height, int32_t gap, int32_t misalign)
      : bytes(bytes), width(width), height(height), pitch(int64_t(width + gap) * bytes) {
    // Besides the rows there are 192 bytes. At least 64 lie before the first row; rounding up
    // takes at most 63 more and the largest misalignment used is 24, so at least 41 remain behind
    // the last pitch.
    memory.assign(size_t(2 * kGuard + 64 + pitch * height), kFill);
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory.data()) + kGuard;
    // The address is rounded, not the offset, since the vector's own alignment is not known. With
    // data at 0x1010, base is 0x1050 and rounds up to 0x1080, offset 112; a misalignment of 5
    // makes first 117.
    first = size_t(((base + 63) & ~uintptr_t(63)) - reinterpret_cast<uintptr_t>(memory.data())) + size_t(misalign);
    spec.SetFormat(CImageFormat(FormatOfBytes(bytes)));
    spec.SetSize(width, height);
    // The width + gap here must stay the same as in pitch, or the rows placed by Fill and Expect
    // would not be the ones the kernels see.
    spec.SetPlaneAllocSize(0, width + gap, 0);
    // The spec points into the vector's buffer, so memory must not be resized from here on, and a
    // copied image would still refer to the original's bytes.
    spec.SetPlane(0, memory.data() + first);
  }
  // Takes packed rows and spreads them at the pitch; the gaps between them keep kFill.
  void Fill(const std::vector<uint8_t>& rows) {
    for (int32_t r = 0; r < height; ++r) {
      std::memcpy(memory.data() + first + size_t(r * pitch), rows.data() + size_t(r) * width * bytes,
                  size_t(width) * bytes);
    }
  }
  // Builds what the whole allocation should look like, guards and gaps included, so that one
  // comparison with memory checks the output and finds stray writes too. It uses this image's own
  // offset, which depends on where its vector lies, so it must be called on the very image that is
  // compared.
  std::vector<uint8_t> Expect(const std::vector<uint8_t>& rows) const {
    std::vector<uint8_t> all(memory.size(), kFill);
    for (int32_t r = 0; r < height; ++r) {
      std::memcpy(all.data() + first + size_t(r * pitch), rows.data() + size_t(r) * width * bytes,
                  size_t(width) * bytes);
    }
    return all;
  }
  int32_t bytes, width, height;
  int64_t pitch;
  size_t first = 0;
  std::vector<uint8_t> memory;
  CImageBufferSpec spec;
};

using RotateEntry = void (*)(MDConverterKernelCall*);

struct CBuildVariant {
  int32_t build;
  RotateEntry entry;
  bool ssse3;
};

std::vector<CBuildVariant> Variants() {
  std::vector<CBuildVariant> variants;
  for (bool ssse3 : {true, false}) {
    // Bit k of the mask stands for build k, and a build that cannot run here is left out. With
    // bits 2 and 3 set the list has four variants: both builds with SSSE3, then both without.
    if ((RunnableKernelBuilds() >> 2) & 1u) variants.push_back({2, UMDCONVERTERROTATE::build2::VU_Identity8_Rotate, ssse3});
    if ((RunnableKernelBuilds() >> 3) & 1u) variants.push_back({3, UMDCONVERTERROTATE::build3::VU_Identity8_Rotate, ssse3});
  }
  return variants;
}

int32_t CallEntry(RotateEntry entry, const CImageBufferSpec& source, CImageBufferSpec& destination, uint32_t rotation,
                  bool ssse3) {
  MDConverterKernelCall call;
  call.source = &source;
  call.destination = &destination;
  call.flags = (rotation << kKernelCallRotationShift) | (ssse3 ? kKernelCallSSSE3 : 0u);
  // No test expects 77, so an entry that returns without setting its result is noticed.
  call.result = 77;
  entry(&call);
  return call.result;
}

TEST(RotateKernels, EveryCodeEqualsNumpyInBothBuildsAtEveryAlignment) {
  const std::vector<TurnCase> cases = ReadTurnCases();
  // Guards against a missing or cut-off vector file, with which the loop below would check little
  // or nothing.
  ASSERT_GT(cases.size(), 250u);
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "B " << c.bytes << " " << c.width << "x" << c.height << " code " << c.code);
    const bool turns = c.code >= 4;
    const int32_t dw = turns ? c.height : c.width, dh = turns ? c.width : c.height;
    // A gap of 3 elements and an odd start address make the source rows unaligned and keep the
    // pitch different from the row length, so a kernel that mixes up the two fails.
    CGuardedImage source(c.bytes, c.width, c.height, 3, 5);
    source.Fill(c.source);
    const std::vector<uint8_t> input = source.memory;
    // The misalignments reach the head, tail and bottom strips and every
    // alignment level of the middle.
    for (int32_t misalign : {0, 1, 2, 4, 8, 12, 24}) {
      for (const CBuildVariant& v : Variants()) {
        // The gap varies along with the address: misalignments 0, 1, 2, 4, 8, 12 and 24 get gaps
        // of 0, 1, 2, 1, 2, 0 and 0 elements.
        CGuardedImage destination(c.bytes, dw, dh, misalign % 3, misalign);
        ASSERT_EQ(CallEntry(v.entry, source.spec, destination.spec, uint32_t(c.code), v.ssse3), 0);
        ASSERT_TRUE(destination.memory == destination.Expect(c.expected))
            << "build " << v.build << (v.ssse3 ? " ssse3" : "") << " misalign " << misalign;
      }
    }
    EXPECT_TRUE(source.memory == input);
    // The plain reference agrees too.
    CGuardedImage destination(c.bytes, dw, dh, 1, 0);
    RotatePlaneReference(source.spec.GetPlane(0), source.pitch, destination.spec.GetPlane(0), destination.pitch,
                         c.width, c.height, c.bytes, c.code);
    EXPECT_TRUE(destination.memory == destination.Expect(c.expected)) << "reference";
  }
}

TEST(RotateKernels, OnlyTheVisibleAreaTurnsAndTheDestinationStartsAtItsPointer) {
  // 4:2:0 planar with overscan left 8, top 2, right 6, bottom 4: the
  // visible 26 x 18 area, plane by plane.
  CImageTraits traits = MakeTraits(1, 40, 24);
  traits.SetOverscan(CImageRect(8, 2, 6, 4));
  CPicture source(traits);
  // The factor 37 is odd, so 256 neighbouring bytes differ but for the second term, and that term
  // keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 2.
  for (size_t i = 0; i < source.Size(); ++i) source.Data()[i] = uint8_t(i * 37 + (i >> 7));
  for (int32_t code = 0; code < 8; ++code) {
    SCOPED_TRACE(code);
    const bool turns = code >= 4;
    CPicture expected(MakeTraits(1, turns ? 18 : 26, turns ? 26 : 18));
    CPicture destination(expected.spec);
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t shift = p == 0 ? 0 : 1;
      // The overscan offsets shrink with the plane: luma starts at column 8 of row 2, chroma at
      // column 4 of row 1, where the visible part is 13 x 9.
      const uint8_t* visible = source.spec.GetPlane(p) + (2 >> shift) * source.spec.GetPlanePitch(p) + (8 >> shift);
      RotatePlaneReference(visible, source.spec.GetPlanePitch(p), expected.spec.GetPlane(p),
                           expected.spec.GetPlanePitch(p), 26 >> shift, 18 >> shift, 1, code);
    }
    for (const CBuildVariant& v : Variants()) {
      // Cleared for each variant, so that the output of the one before cannot pass for this one's.
      std::memset(destination.Data(), 0, destination.Size());
      ASSERT_EQ(CallEntry(v.entry, source.spec, destination.spec, uint32_t(code), v.ssse3), 0);
      EXPECT_TRUE(std::memcmp(destination.Data(), expected.Data(), expected.Size()) == 0) << v.build;
      EXPECT_TRUE(destination.GuardsIntact());
    }
  }
}

TEST(RotateKernels, RefusalsAndEdges) {
  struct EdgeCase {
    const char* name;
    int32_t format, width, height;
    uint32_t rotation;
    int32_t nullPlane;  // source plane set to null, -1 none
    int32_t result;
    bool written;
  };
  // Result and written are separate because they do not go together: an empty picture succeeds
  // without writing, and a missing chroma plane fails after luma has been written. A 4:2:2 picture
  // can be flipped but not turned, as its chroma is halved across only and would have to be halved
  // down instead.
  const EdgeCase cases[] = {
      {"no planes", 0, 16, 8, 1, -1, 0, false},
      {"RGB24 flipped", 5, 16, 8, 2, -1, -1, false},
      {"4:4:4 interleaved turned", 10, 16, 8, 6, -1, -1, false},
      {"4:2:2 transposed", 2, 16, 8, 4, -1, -1, false},
      {"4:2:2 turned", 2, 16, 8, 7, -1, -1, false},
      {"4:2:2 flipped", 2, 16, 8, 3, -1, 0, true},
      {"rotation byte 9 mirrors", 19, 16, 8, 9, -1, 0, true},
      {"a missing chroma plane", 12, 16, 8, 6, 1, -1, true},
      {"zero width", 19, 0, 8, 6, -1, 0, false},
  };
  for (const EdgeCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Only the low three bits choose the code, so 9 counts as 1 and the destination keeps the
    // source's shape.
    const bool turns = (k.rotation & 7) >= 4;
    CPicture source(MakeTraits(k.format, k.width, k.height), 0x11);
    CPicture destination(MakeTraits(k.format, turns ? k.height : k.width, turns ? k.width : k.height), 0xEE);
    if (k.nullPlane >= 0) source.spec.SetPlane(k.nullPlane, nullptr);
    for (const CBuildVariant& v : Variants()) {
      std::memset(destination.Data(), 0xEE, destination.Size());
      EXPECT_EQ(CallEntry(v.entry, source.spec, destination.spec, k.rotation, v.ssse3), k.result);
      bool written = false;
      // The source is filled with 0x11, so a copied element cannot be mistaken for the untouched
      // 0xEE.
      for (size_t i = 0; i < destination.Size(); ++i) written |= destination.Data()[i] != 0xEE;
      EXPECT_EQ(written, k.written) << v.build;
      EXPECT_TRUE(destination.GuardsIntact());
    }
  }
}

// The refusal table only shows that code 9 writes something; here the bytes must equal those of
// code 1.
TEST(RotateKernels, CodeNineIsCodeOne) {
  CPicture source(MakeTraits(19, 21, 5));
  for (size_t i = 0; i < source.Size(); ++i) source.Data()[i] = uint8_t(i * 7);
  CPicture one(MakeTraits(19, 21, 5)), nine(MakeTraits(19, 21, 5));
  for (const CBuildVariant& v : Variants()) {
    CallEntry(v.entry, source.spec, one.spec, 1, v.ssse3);
    CallEntry(v.entry, source.spec, nine.spec, 9, v.ssse3);
    EXPECT_TRUE(std::memcmp(one.Data(), nine.Data(), one.Size()) == 0);
  }
}

TEST(RotateKernels, StripsOfNarrowRowsAndOddRows) {
  // A row narrower than the way to the next 32-byte boundary is all head.
  uint8_t* const unaligned = reinterpret_cast<uint8_t*>(uintptr_t(0x1000) + 4);
  // The destination comes first, then the source, but the source pitch stands before the
  // destination pitch. The addresses are made up, so cutting must work by arithmetic alone. From
  // 0x1004 the next 32-byte boundary is 28 bytes away, more than the 20 columns.
  RotatePlanePlan plane{unaligned, unaligned, 64, 64, 20, 6, 1, kRotateCopy};
  RotateStrip strips[4];
  ASSERT_EQ(CutRotatePlane(plane, 2, true, strips), 1);
  EXPECT_EQ(strips[0].columns, 20);
  EXPECT_EQ(strips[0].level, 1);  // 6 rows
  // Aligned, 100 columns of 1 byte and 9 rows: head none, tail 4, middle
  // 96 at level 0 (an odd row count copies element by element).
  uint8_t* const aligned = reinterpret_cast<uint8_t*>(uintptr_t(0x1000));
  plane = RotatePlanePlan{aligned, aligned, 128, 128, 100, 9, 1, kRotateCopy};
  ASSERT_EQ(CutRotatePlane(plane, 2, true, strips), 2);
  // The strips at the edges come before the middle: 100 columns are three times 32 and 4 over, so
  // the tail starts at column 96.
  EXPECT_EQ(strips[0].columns, 4);
  EXPECT_EQ(strips[0].destination, aligned + 96);
  EXPECT_EQ(strips[1].columns, 96);
  EXPECT_EQ(strips[1].level, 0);
  // A transpose of 2-byte elements, destination 2 bytes past an 8-byte
  // boundary, 13 columns and 21 rows: head 3, tail 2 (the remaining 10
  // columns end 4 bytes past a boundary), bottom 5 rows, middle 8 x 16.
  plane = RotatePlanePlan{aligned + 2, aligned, 256, 64, 13, 21, 2, kRotateTranspose};
  ASSERT_EQ(CutRotatePlane(plane, 2, true, strips), 4);
  EXPECT_EQ(strips[0].columns, 3);
  EXPECT_EQ(strips[1].columns, 2);
  // In a transpose a destination column is a source row, so the tail, which starts at column 3 + 8
  // = 11, reads from source row 11.
  EXPECT_EQ(strips[1].source, aligned + 11 * 256);
  EXPECT_EQ(strips[2].rows, 5);
  // The bottom strip spans only the middle's columns. It starts after the head, 2 + 3 * 2 = 8
  // bytes in, and below 16 rows; in the source that is row 3, element 16.
  EXPECT_EQ(strips[2].destination, aligned + 8 + 16 * 64);
  EXPECT_EQ(strips[2].source, aligned + 3 * 256 + 2 * 16);
  EXPECT_EQ(strips[3].columns, 8);
  EXPECT_EQ(strips[3].rows, 16);
  EXPECT_EQ(strips[3].level, 3);
  // Build 3 cuts 4-byte transposes at 4-byte boundaries, rows by fours.
  plane = RotatePlanePlan{aligned + 4, aligned, 256, 64, 12, 21, 4, kRotateTranspose};
  // The destination already lies on a 4-byte boundary and 12 columns divide by four, so there is
  // neither head nor tail; 21 rows leave one for the bottom strip and 20 for the middle.
  EXPECT_EQ(CutRotatePlane(plane, 3, true, strips), 2);
  EXPECT_EQ(strips[0].rows, 1);
  EXPECT_EQ(strips[1].rows, 20);
  EXPECT_EQ(strips[1].level, 2);
}

// --- Through the converter ---------------------------------------------------

double ConvertRotated(const CImageBufferSpec& source, const CImageBufferSpec& destination, int32_t rotation) {
  CImageConversionPars pars;
  pars.SetRotation(rotation);
  MDBasicConverter converter{CRelayLoggerPtr()};
  return converter.Convert(source, destination, pars);
}

TEST(RotateThroughConvert, RGBAQuarterTurnAndNV12FromLandscapeToPortrait) {
  // The 64 x 30 picture has 15 chroma rows, so an odd count also passes through a turn.
  const struct {
    int32_t format, width, height, rotation;
  } cases[] = {{8, 37, 23, kRotation90CW}, {12, 1920, 1080, kRotation90CW}, {12, 64, 30, kRotation90CCW}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.format);
    CPicture source(MakeTraits(k.format, k.width, k.height));
    source.spec.SetPixelAspectRatio(1.0);
    for (size_t i = 0; i < source.Size(); ++i) source.Data()[i] = uint8_t((i * 2246822519u) >> 11);
    CPicture destination(MakeTraits(k.format, k.height, k.width));
    CPicture expected(MakeTraits(k.format, k.height, k.width));
    ASSERT_EQ(ConvertRotated(source.spec, destination.spec, k.rotation), 1.0);
    for (int32_t p = 0; p < source.spec.GetPlaneCount(); ++p) {
      // Halving both ways fits NV12's second plane, whose elements are chroma pairs that move as
      // one; the RGBA picture has no second plane and is not affected.
      const int32_t shift = p == 0 ? 0 : 1;
      RotatePlaneReference(source.spec.GetPlane(p), source.spec.GetPlanePitch(p), expected.spec.GetPlane(p),
                           expected.spec.GetPlanePitch(p), k.width >> shift, k.height >> shift,
                           source.spec.GetBytesPerElement(p), k.rotation);
    }
    EXPECT_TRUE(std::memcmp(destination.Data(), expected.Data(), expected.Size()) == 0);
    EXPECT_TRUE(destination.GuardsIntact());
  }
}

}  // namespace
