// The kernels behind the conversion table's names, without stand-ins: the
// other processor family's entries hold a kernel in both builds that only
// answers "unsupported", and the converter never picks one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/converter_function_set.h"
#include "convert/converter_table.h"
#include "convert/testing/kernel_pictures.h"

namespace {

using converter_testing::CKernelPicture;

TEST(ConverterTableKernels, PlaceholdersAnswerUnsupportedAndAreNeverPicked) {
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
        ASSERT_NE(f.builds.builds[build], nullptr) << "build " << build;
        CKernelPicture source(table[r].sourceFormat, 64, 4);
        source.FillRandom(1);
        CKernelPicture destination(table[r].destinationFormat, 64, 4, 0, 0x5A);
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
