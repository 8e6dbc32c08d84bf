// The store's bookkeeping: display and decoding order over I P B B P with
// the flush at the end, the short-picture rule and the padding rule.
#include "mpeg/md_buffer_roles.h"

#include <gtest/gtest.h>

#include <string>

#include "mpeg/md_headers.h"

namespace {

// Decodes a run of whole frames ("IPBBP") and names the output: the coding
// type and position of each picture that leaves, in the order it leaves,
// then the flush's.
std::string OutputOrder(const std::string& types, bool decodingOrder) {
  MDBufferRoles roles;
  std::string held[3];
  std::string out;
  auto show = [&](int32_t buffer) {
    if (buffer == kMDNoBuffer) return;
    out += held[buffer] + " ";
  };
  for (size_t i = 0; i < types.size(); ++i) {
    const int32_t type = types[i] == 'I' ? kMDPictureI : types[i] == 'P' ? kMDPictureP : kMDPictureB;
    const int32_t dest = roles.Destination(type);
    held[dest] = types[i] + std::to_string(i);
    show(roles.FrameDecoded(dest, decodingOrder));
  }
  out += "| ";
  show(roles.Flush(2, decodingOrder));
  EXPECT_FALSE(roles.HoldsReference());
  return out;
}

TEST(MDBufferRoles, DisplayAndDecodingOrder) {
  EXPECT_EQ(OutputOrder("IPBBP", false), "I0 B2 B3 P1 | P4 ");
  EXPECT_EQ(OutputOrder("IPBBP", true), "I0 P1 B2 B3 P4 | ");
  EXPECT_EQ(OutputOrder("IBBPBBP", false), "B1 B2 I0 B4 B5 P3 | P6 ");
  EXPECT_EQ(OutputOrder("I", false), "| I0 ");
  EXPECT_EQ(OutputOrder("", false), "| ");
}

TEST(MDBufferRoles, ReferencesAlternateAndBPicturesReadBoth) {
  MDBufferRoles roles;
  EXPECT_EQ(roles.Destination(4), kMDNoBuffer);  // D pictures are not decoded
  const int32_t first = roles.Destination(kMDPictureI);
  roles.FrameDecoded(first, false);
  EXPECT_EQ(roles.LatestReference(), first);
  const int32_t second = roles.Destination(kMDPictureP);
  EXPECT_NE(second, first);
  EXPECT_NE(second, kMDBPictureBuffer);
  roles.FrameDecoded(second, false);
  // A B picture predicts forward from the older and backward from the newer
  // reference, and neither is its own destination.
  EXPECT_EQ(roles.NextReference(), first);
  EXPECT_EQ(roles.LatestReference(), second);
  EXPECT_EQ(roles.Destination(kMDPictureB), kMDBPictureBuffer);
  // Kind 1 shows the held reference and keeps it held; kind 2 releases it.
  EXPECT_EQ(roles.Flush(1, false), second);
  EXPECT_TRUE(roles.HoldsReference());
  EXPECT_EQ(roles.Flush(2, false), second);
  EXPECT_EQ(roles.Flush(2, false), kMDNoBuffer);
  EXPECT_EQ(roles.FrameDecoded(7, false), kMDNoBuffer);
}

TEST(MDCompleteness, ShortPictures) {
  struct Step {
    int32_t furthest;
    bool complete;
  };
  const Step steps[] = {
      {1350, true},  {1000, false},  // stops short of a complete picture
      {1000, true},                  // stops at the same place again: that is the length now
      {1350, true},  {900, false}, {1000, false},  // a different short length starts over
      {1000, true},  {0, false},   {1000, true},   // a picture with nothing decoded leaves the pending length
  };
  MDCompleteness judge;
  for (const Step& step : steps) {
    EXPECT_EQ(judge.Judge(step.furthest), step.complete) << step.furthest;
  }
  EXPECT_EQ(judge.FurthestComplete(), 1000);
}

TEST(MDBufferPadding, Rule) {
  struct Case {
    int32_t size;
    bool option;
    int32_t horizontal, vertical;
  };
  const Case cases[] = {
      {1080, true, 8, 36}, {1080, false, 0, 16}, {720, true, 16, 44}, {704, true, 0, 28},
      {1088, true, 0, 28}, {1101, true, 19, 47},  {12, true, 20, 16},  // a stated height below 13
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MDHorizontalPadding(c.size, c.option), c.horizontal) << c.size;
    const int32_t vertical = MDVerticalPadding(c.size, c.option);
    EXPECT_EQ(vertical, c.vertical) << c.size;
    EXPECT_TRUE(vertical >= 16 && vertical <= 47) << c.size;
    if (c.option) {
      EXPECT_EQ((c.size + vertical) % 32, 28) << c.size;
    }
  }
}

// A reference frame or field with the given integrity and depth.
CFrameTraits Reference(uint32_t contents, uint32_t frameBits, uint16_t frameDepth, uint32_t topBits = 0,
                       uint16_t topDepth = 0, uint32_t bottomBits = 0, uint16_t bottomDepth = 0) {
  CFrameTraits traits;
  traits.SetFieldContents(contents);
  traits.SetIntegrityBits(frameBits);
  traits.SetDependencyDepth(frameDepth);
  traits.mFieldTraits[0].SetIntegrityBits(topBits);
  traits.mFieldTraits[0].SetDependencyDepth(topDepth);
  traits.mFieldTraits[1].SetIntegrityBits(bottomBits);
  traits.mFieldTraits[1].SetDependencyDepth(bottomDepth);
  return traits;
}

TEST(MDReferenceIntegrity, ByTypeAndStructure) {
  // next: complete frame of depth 3 (bits 7), fields 7/3 and 5/4.
  const CFrameTraits next = Reference(3, 7, 3, 7, 3, 5, 4);
  // latest: frame with bits 3 at depth 5, fields 6/1 and 3/6.
  const CFrameTraits latest = Reference(3, 3, 5, 6, 1, 3, 6);
  // The first (top) field of a frame already decoded into next, bits 6 depth 2.
  const CFrameTraits firstTop = Reference(1, 0, 0, 6, 2);
  const CFrameTraits firstTopOnly = Reference(1, 0, 0, 6, 9);
  const CFrameTraits latestTopOnly = Reference(1, 0, 0, 4, 1);
  struct Case {
    const char* name;
    int32_t type, structure;
    const CFrameTraits* next;
    const CFrameTraits* latest;
    uint32_t integrity;
    uint16_t depth;
  };
  const Case cases[] = {
      {"I frame", kMDPictureI, kPictureFrame, &next, &latest, 7, 0},
      {"P frame from latest", kMDPictureP, kPictureFrame, &next, &latest, 3, 6},
      {"P first field from latest's own parity", kMDPictureP, kPictureBottomField, &next, &latest, 3, 7},
      {"P second field: first field and latest's same parity", kMDPictureP, kPictureBottomField, &firstTop,
       &latest, 6 & 3, 7},
      {"P second field, deeper first field", kMDPictureP, kPictureBottomField, &firstTopOnly, &latest, 2, 10},
      {"P second field, latest lacks its parity", kMDPictureP, kPictureBottomField, &firstTop, &latestTopOnly,
       6, 3},
      {"B frame: AND, deeper", kMDPictureB, kPictureFrame, &next, &latest, 7 & 3, 6},
      {"B top field", kMDPictureB, kPictureTopField, &next, &latest, 7 & 6, 4},
      {"D picture", 4, kPictureFrame, &next, &latest, 0, 0},
  };
  for (const Case& c : cases) {
    uint16_t depth = 99;
    EXPECT_EQ(MDReferenceIntegrity(c.type, c.structure, *c.next, *c.latest, &depth), c.integrity) << c.name;
    EXPECT_EQ(depth, c.depth) << c.name;
  }
  const CFrameTraits deepest = Reference(3, 7, UINT16_MAX);
  uint16_t depth = 0;
  MDReferenceIntegrity(kMDPictureP, kPictureFrame, next, deepest, &depth);
  EXPECT_EQ(depth, UINT16_MAX);
}

}  // namespace
