// The software blitter's per-picture tables against an independent python
// model (testdata/d2idurori_picture_vectors.py): the co-located picture per
// macroblock kind, the co-located reference maps, DistScaleFactor, and the
// dequantisation factors from the PPS scaling lists; and the picture's slice
// count and holds.
#include "h264/blitter/d2idurori_picture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "h264/blitter/blitter_results.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_processor_services.h"

namespace {

// Yields no lines when the file cannot be opened. The direct-mode test asserts on that at once;
// the dequantisation test notices through its count of cases.
std::vector<std::string> ReadVectorLines() {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/d2idurori_picture_vectors.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Starts from zeros, so a row with fewer than count numbers ends in zeros instead of leftovers.
std::vector<int32_t> Values(std::istringstream& in, int32_t count) {
  std::vector<int32_t> values(size_t(count), 0);
  for (int32_t& v : values) in >> v;
  return values;
}

// Copies exactly count elements, so comparing the result with a model row checks the array's
// length as well as its contents.
std::vector<int32_t> ArrayValues(const CShortArray& array) {
  return std::vector<int32_t>(array.items, array.items + array.count);
}

// One case of the vectors: the inputs of Prepare and the model's answers. The plane blocks are not
// filled here; each listed picture has its own, so the block's address tells which picture Prepare
// chose. They sit behind unique_ptr because the pictures point at them, and the addresses must
// survive the vector growing.
struct CPictureCase {
  std::string name;
  std::map<int32_t, H2PicturePtr> pictures;
  std::vector<std::unique_ptr<H2PlaneBlock>> planes;
  H2PicturePtr current{new H2Picture()};
  CCountedPtr<H2Slice> slice{new H2Slice()};
  H2RefPicLists lists;
  // Picture ids by macroblock kind; a negative id means the model expects no co-located picture.
  int32_t colocated[3] = {-1, -1, -1};
  // Keyed by directModeVars entry and list; dist below by entry alone. A key the vectors leave out
  // reads as an empty vector through operator[], so the test then expects an empty array.
  std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> maps;
  std::map<int32_t, std::vector<int32_t>> dist;
  int32_t colPoc = 0;
};

// Reads one case (from "case" to "end"); false at the end of the vectors.
bool ReadPictureCase(const std::vector<std::string>& lines, size_t& at, CPictureCase& c) {
  while (at < lines.size() && lines[at].rfind("case ", 0) != 0) ++at;
  // The search above skips whatever lies between cases, such as the dequantisation records, so the
  // caller's loop stops only when the lines run out.
  if (at >= lines.size()) return false;
  c.name = lines[at++];
  // Views are kept as ids until the case is read through, since a picture may name a view whose
  // own line comes later.
  std::map<int32_t, std::vector<int32_t>> links;
  for (; at < lines.size() && lines[at] != "end"; ++at) {
    std::istringstream in(lines[at]);
    std::string tag;
    in >> tag;
    if (tag == "cur") {
      int32_t structure, mbaff, spatial, sliceType;
      in >> structure >> c.current->poc >> c.current->topPoc >> c.current->bottomPoc >> mbaff >> spatial >> sliceType;
      c.current->structure = structure;
      c.current->codedAsFrame = 1;
      c.slice->sliceType = sliceType;
      // Both field flags follow from the structure: 3 gives a frame slice, 1 sets field_pic_flag
      // alone, 2 sets both.
      c.slice->field_pic_flag = structure != kH2Frame;
      c.slice->bottom_field_flag = structure == kH2BottomField;
      c.slice->mbaffFrame = mbaff != 0;
      c.slice->direct_spatial_mv_pred_flag = spatial != 0;
    } else if (tag == "pic") {
      H2PicturePtr p(new H2Picture());
      int32_t id, codedAsFrame, frameView, topView, bottomView, n;
      in >> id >> p->structure >> codedAsFrame >> p->poc >> p->topPoc >> p->bottomPoc >> p->marking >>
          frameView >> topView >> bottomView;
      p->serial = id;
      p->codedAsFrame = uint8_t(codedAsFrame);
      in >> n;
      for (int32_t v : Values(in, n)) p->AddRefId(0, v);
      in >> n;
      for (int32_t v : Values(in, n)) p->AddRefId(1, v);
      c.planes.push_back(std::make_unique<H2PlaneBlock>());
      p->planes = c.planes.back().get();
      c.pictures[id] = p;
      links[id] = {frameView, topView, bottomView};
    } else if (tag == "list") {
      int32_t list, n;
      in >> list >> n;
      c.lists.counts[list] = n;
      const std::vector<int32_t> ids = Values(in, n);
      // Looks pictures up by id, so their pic lines must come earlier in the case; an unknown id
      // would put a null entry in the list.
      for (int32_t i = 0; i < n; ++i) c.lists.entries[list][i] = c.pictures[ids[size_t(i)]];
    } else if (tag == "col") {
      in >> c.colocated[0] >> c.colocated[1] >> c.colocated[2];
    } else if (tag == "map") {
      int32_t entry, list, n;
      in >> entry >> list >> n;
      c.maps[{entry, list}] = Values(in, n);
    } else if (tag == "dist") {
      int32_t entry, n;
      in >> entry >> n;
      c.dist[entry] = Values(in, n);
    } else if (tag == "colpoc") {
      in >> c.colPoc;
    }
  }
  for (auto& [id, views] : links) {
    H2Picture& p = *c.pictures[id];
    p.frameView = views[0] >= 0 ? c.pictures[views[0]].Get() : nullptr;
    p.topView = views[1] >= 0 ? c.pictures[views[1]].Get() : nullptr;
    p.bottomView = views[2] >= 0 ? c.pictures[views[2]].Get() : nullptr;
  }
  // The position is left on the end line, and the next call searches on from there for its case.
  return true;
}

// Built with a null store and so outside any pool: the table tests call Prepare again and again on
// one picture and need no recycling.
CCountedPtr<D2IduroriPicture> NewPicture() {
  return CCountedPtr<D2IduroriPicture>(new D2IduroriPicture(CRecycledCountedObjectStorePtr()));
}

TEST(D2IduroriPictureTest, DirectModeTablesMatchTheModel) {
  const std::vector<std::string> lines = ReadVectorLines();
  ASSERT_FALSE(lines.empty());
  CCountedPtr<D2IduroriPicture> picture = NewPicture();
  ASSERT_TRUE(picture->HasTables());
  size_t at = 0;
  int32_t cases = 0;
  // ReadPictureCase only adds to c, so a fresh CPictureCase after each round keeps one case's
  // pictures, maps and lists out of the next.
  for (CPictureCase c; ReadPictureCase(lines, at, c); c = CPictureCase()) {
    SCOPED_TRACE(c.name);
    ++cases;
    // One pooled picture serves every case, as the blitter reuses them.
    ASSERT_EQ(picture->Prepare(c.current, c.slice.Get(), c.lists), 0);
    const D2IduroriPictureBlock& block = picture->block;
    // Prepare writes this one into the decoder's picture, not into the kernel block.
    EXPECT_EQ(c.current->colPoc, c.colPoc);
    for (int32_t e = 0; e < 3; ++e) {
      const D2IduroriDirectModeVars& vars = block.directModeVars[e];
      // Without a co-located picture only the null pointer is checked; the maps and scales of such
      // an entry are not compared.
      if (c.colocated[e] < 0) {
        EXPECT_EQ(vars.colocated, nullptr) << e;
        continue;
      }
      const H2Picture& col = *c.pictures[c.colocated[e]];
      EXPECT_EQ(vars.colocated, col.planes) << e;
      EXPECT_EQ(vars.colStructure, col.structure) << e;
      EXPECT_EQ(vars.refPicList1Marking, col.marking) << e;
      for (int32_t list = 0; list < 2; ++list) {
        EXPECT_EQ(ArrayValues(vars.colRefMap[list]), (c.maps[{e, list}])) << e << " list " << list;
      }
      EXPECT_EQ(ArrayValues(vars.distScale), c.dist[e]) << e;
    }
    for (int32_t list = 0; list < 2; ++list) {
      // An assertion, not an expectation, as the loop below indexes the entries by this count.
      ASSERT_EQ(block.refLists[list].count, c.lists.counts[list]);
      for (int32_t i = 0; i < c.lists.counts[list]; ++i) {
        const H2Picture& entry = *c.lists.entries[list][i];
        EXPECT_EQ(block.refLists[list].entries[i].planes, entry.planes);
        EXPECT_EQ(block.refLists[list].entries[i].structure, entry.structure);
        EXPECT_EQ(block.refLists[list].entries[i].marking, entry.marking);
      }
    }
  }
  // Guards against a vector file that is cut short or whose case lines no longer match, which
  // would otherwise pass with little compared.
  EXPECT_GT(cases, 100);
}

// One picture goes through all records in turn, so tables kept from one Prepare to the next are
// covered too. A record is a dq line with the 8x8 flag, a line with eight scaling lists, then rows
// of expected factors up to end.
TEST(D2IduroriPictureTest, DequantisationFactorsMatchTheModel) {
  const std::vector<std::string> lines = ReadVectorLines();
  CCountedPtr<D2IduroriPicture> picture = NewPicture();
  H2RefPicLists lists;
  int32_t cases = 0;
  std::vector<int16_t> previous8x8;
  for (size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].rfind("dq ", 0) != 0) continue;
    SCOPED_TRACE(lines[at]);
    ++cases;
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = 2;
    slice->pps = new H2PictureParSet(0);
    slice->pps->transform_8x8_mode_flag = lines[at][3] == '1';
    std::istringstream listLine(lines[++at]);
    std::string tag;
    listLine >> tag;
    for (int32_t i = 0; i < 8; ++i) {
      // Lists 0 to 5 are 4x4 and lists 6 and 7 are 8x8.
      const int32_t size = i < 6 ? 16 : 64;
      slice->pps->scalingLists[i] = H2ScalingList(size);
      for (int32_t k = 0; k < size; ++k) {
        int32_t v;
        listLine >> v;
        slice->pps->scalingLists[i].entries[k] = uint8_t(v);
      }
    }
    ASSERT_EQ(picture->Prepare(H2PicturePtr(new H2Picture()), slice.Get(), lists), 0);
    const int16_t* tables = picture->block.dequantTables;
    for (++at; at < lines.size() && lines[at] != "end"; ++at) {
      std::istringstream in(lines[at]);
      in >> tag;
      const bool is4x4 = tag == "ls4";
      // 2 * 6 * 3 * 16 = 576 factors for 4x4 and 2 * 6 * 3 * 64 = 2304 for 8x8; together 2880
      // int16, the 5760 bytes of kDequantBytes.
      const int32_t count = is4x4 ? 576 : 2304;
      const int16_t* got = tables + (is4x4 ? 0 : D2IduroriPicture::kLevelScale8x8Offset);
      const std::vector<int32_t> want = Values(in, count);
      for (int32_t i = 0; i < count; ++i) ASSERT_EQ(got[i], want[size_t(i)]) << tag << " " << i;
    }
    const int16_t* scale8x8 = tables + D2IduroriPicture::kLevelScale8x8Offset;
    if (!slice->pps->transform_8x8_mode_flag) {
      // Without 8x8 transforms the 8x8 factors are left as they were.
      EXPECT_EQ(std::vector<int16_t>(scale8x8, scale8x8 + 2304), previous8x8);
    }
    // Empty until the first record is done, so that record must have the 8x8 flag set, or the
    // comparison above fails.
    previous8x8.assign(scale8x8, scale8x8 + 2304);
  }
  EXPECT_EQ(cases, 3);
}

TEST(D2IduroriPictureTest, CountsSlicesAndHoldsStageZeroUntilRecycled) {
  CFakeProcessorServices services;
  H2BufferStorePtr store(new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 2, 2, 0, 0));
  CCountedPtr<D2IduroriPicturePool> pool(new D2IduroriPicturePool(CRecycledCountedObjectStorePtr()));
  H2PicturePtr decoded(new H2Picture());
  decoded->Init(kH2BottomField, store->TakeBuffer(), 0, 0, 0, 0, true, 1, H2PicTiming());
  CCountedPtr<H2Slice> slice(new H2Slice());
  slice->field_pic_flag = true;
  slice->bottom_field_flag = true;
  H2RefPicLists lists;
  H2FrameBuffer& buffer = *decoded->frameBuffer;
  CDependency* bottomStage0 = buffer.GetFieldDependency(kH2BottomFieldMask, kH2StageReconstructed);
  CDependency* topStage0 = buffer.GetFieldDependency(kH2TopFieldMask, kH2StageReconstructed);
  // Read before Prepare, so the test does not depend on how many holds Init itself leaves on the
  // buffer.
  const int32_t bottomHolds = bottomStage0->GetHolds();
  const int32_t topHolds = topStage0->GetHolds();
  {
    // The enclosing scope has the only reference: leaving it returns the picture to the pool,
    // which lets go of its stage-0 hold.
    D2IduroriPicturePtr picture = pool->Take(true);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->Prepare(decoded, slice.Get(), lists), 0);
    EXPECT_EQ(picture->structure, kH2BottomField);
    // The reference lists are empty, so there is no co-located picture to take an order count
    // from.
    EXPECT_EQ(decoded->colPoc, D2IduroriPicture::kNoColocatedPoc);
    for (int32_t i = 0; i < D2IduroriPicture::kMaxSlices; ++i) {
      ASSERT_EQ(picture->CountSlice(), 0);
      ASSERT_EQ(picture->block.sliceCounter, i);
    }
    // The 255 counted slices have indices 0 to 254. One more is refused and must leave the index
    // at 254, that of the last slice accepted.
    EXPECT_EQ(picture->CountSlice(), kD2TooManySlices);
    EXPECT_EQ(picture->block.sliceCounter, 254);
    // Only stage 0 of the bottom field waits for the picture.
    EXPECT_EQ(bottomStage0->GetHolds(), bottomHolds + 1);
    EXPECT_EQ(topStage0->GetHolds(), topHolds);
  }
  // Recycled: the hold is gone and the next picture counts from -1.
  EXPECT_EQ(bottomStage0->GetHolds(), bottomHolds);
  D2IduroriPicturePtr again = pool->Take(true);
  EXPECT_EQ(again->block.sliceCounter, -1);
  EXPECT_FALSE(again->picture);
}

}  // namespace
