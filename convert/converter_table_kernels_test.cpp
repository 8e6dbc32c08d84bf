// The kernels behind the conversion table's names, without stand-ins:
// every name of both tables has a kernel in both builds; the other
// processor family's entries hold one that only answers "unsupported", and
// the converter never picks one; the slow-memory staging reads nothing past
// the source planes and changes no destination byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/converter_function_set.h"
#include "convert/converter_table.h"
#include "convert/testing/kernel_pictures.h"

namespace {

using converter_testing::CKernelPicture;

// Entries of the conversion table and of the identity table go into one list of pointers, so a
// single loop puts the same demand on both. Builds are told apart by their index in builds.builds,
// here 2 and 3.
TEST(ConverterTableKernels, EveryNameHasAKernelInBothBuilds) {
  std::vector<const MDConverterFunction*> functions;
  const MDConverterTableRecord* table = GetConverterTable();
  for (int32_t r = 0; r < kConverterTableRows; ++r) {
    for (const MDConverterFunction& f : table[r].functions) functions.push_back(&f);
  }
  for (int32_t i = 0; i < kIdentityEntries; ++i) functions.push_back(&GetConverterIdentityTable()[i]);
  for (const MDConverterFunction* f : functions) {
    // A null name marks a slot without a function, which needs no kernel.
    if (f->name == nullptr) continue;
    EXPECT_NE(f->builds.builds[2], nullptr) << f->name;
    EXPECT_NE(f->builds.builds[3], nullptr) << f->name;
  }
}

TEST(ConverterTableKernels, PlaceholdersAnswerUnsupportedAndAreNeverPicked) {
  // Counted so that the test cannot pass by finding no such entry: with zero placeholders the
  // loops below would check nothing.
  int32_t placeholders = 0;
  const MDConverterTableRecord* table = GetConverterTable();
  for (int32_t r = 0; r < kConverterTableRows; ++r) {
    for (const MDConverterFunction& f : table[r].functions) {
      if (f.name == nullptr || f.kind != kConverterKindNEON) continue;
      ++placeholders;
      SCOPED_TRACE(f.name);
      EXPECT_EQ(std::strncmp(f.name, "NEON_", 5), 0);
      EXPECT_EQ(MDBasicConverterSet::PickBestFunction(f, CRelayLoggerPtr(), -1, 0), nullptr);
      for (int32_t build : {2, 3}) {
        // ASSERT rather than EXPECT, since the pointer is called a few lines down.
        ASSERT_NE(f.builds.builds[build], nullptr) << "build " << build;
        CKernelPicture source(table[r].sourceFormat, 64, 4);
        source.FillRandom(1);
        CKernelPicture destination(table[r].destinationFormat, 64, 4, 0, 0x5A);
        // A copy taken before the call; comparing it afterwards shows that a refusing kernel left
        // the destination as it was.
        const std::vector<uint8_t> before = destination.Tight();
        MDConverterKernelCall call;
        call.source = &source.spec;
        call.destination = &destination.spec;
        f.builds.builds[build](&call);
        EXPECT_EQ(call.result, kKernelUnsupported);
        EXPECT_EQ(destination.Tight(), before);
      }
    }
  }
  EXPECT_GT(placeholders, 0);
}

}  // namespace

namespace {

// A source whose planes each end exactly where their last row does, so
// that AddressSanitizer reports any read past them; the slow-memory path
// must give the direct path's bytes.
TEST(ConverterTableKernels, SlowMemoryStagingReadsOnlyTheSourceAndChangesNothing) {
  const struct {
    const char* kernel;
    int32_t source, destination, width, height;
  } cases[] = {
      {"VU_Matrix_444Planar_Interleaved32", 3, 7, 70, 5},
      {"VU_Matrix_420SemiPlanar_Interleaved32", 12, 6, 70, 5},
      {"VU_Matrix_420SemiPlanar_Interleaved32", 13, 8, 29, 4},
      {"VU_Matrix_420SemiPlanar_Interleaved32_OneFourth", 12, 7, 70, 5},
  };
  // Direct and staged runs share these coefficients, so a difference between their outputs cannot
  // come from the matrix.
  alignas(32) const int16_t matrix[16] = {9535, 9535, 9535, 0,     0,     -3203, 16531, 0,
                                          13074, -6660, 0,   0, -7135, 4336,  -8862, 8192};
  for (const auto& c : cases) {
    for (int32_t build : converter_testing::RunnableConversionBuilds()) {
      SCOPED_TRACE(std::string(c.kernel) + " build " + std::to_string(build));
      CKernelPicture source(c.source, c.width, c.height);
      // The argument depends on the case and not on the build, for example 29 * 31 + 13 = 912 for
      // the third case.
      source.FillRandom(uint32_t(c.width * 31 + c.source));
      CKernelPicture direct(c.destination, c.width, c.height, 0, 0x5A);
      CKernelPicture staged(c.destination, c.width, c.height, 0, 0x5A);
      const MDConverterFunction* f = nullptr;
      const MDConverterTableRecord* table = GetConverterTable();
      // Looks the kernel up by name alone; the row's formats are not compared with the case's. The
      // search ends after the first row that holds the name.
      for (int32_t r = 0; r < kConverterTableRows && f == nullptr; ++r) {
        for (const MDConverterFunction& g : table[r].functions) {
          if (g.name != nullptr && std::strcmp(g.name, c.kernel) == 0) f = &g;
        }
      }
      ASSERT_NE(f, nullptr);
      // Captures source by reference, so the flag and the plane set between the two runs reach the
      // second one.
      const auto run = [&](CImageBufferSpec* destination) {
        // Zeroed afresh on each run, so the staged run finds nothing the direct run left behind.
        alignas(32) uint8_t scratch[kConverterScratchBytes] = {};
        MDConverterKernelCall call;
        call.source = &source.spec;
        call.destination = destination;
        call.matrix = matrix;
        call.work = scratch + kConverterMatrixBytes;
        f->builds.builds[build](&call);
        return call.result;
      };
      ASSERT_EQ(run(&direct.spec), 0);
      // Static, so it keeps bytes from earlier cases and builds; a kernel must fill the part it
      // reads.
      alignas(64) static uint8_t staging[64 * 64];
      // KernelSlowStaging returns plane 3 only when the picture reports slow memory, so the staged
      // path needs both the flag and the pointer. The direct run has to come first, as the flag
      // stays set on this source.
      source.spec.mFlags |= 4u;
      source.spec.SetPlane(3, staging);
      ASSERT_EQ(run(&staged.spec), 0);
      EXPECT_EQ(staged.Tight(), direct.Tight());
      // Two untouched pictures would also compare equal; this shows that the kernel really wrote
      // something.
      EXPECT_NE(direct.Tight(), CKernelPicture(c.destination, c.width, c.height, 0, 0x5A).Tight());
    }
  }
}

}  // namespace
