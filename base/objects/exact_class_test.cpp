#include "base/objects/exact_class.h"

#include <gtest/gtest.h>

namespace {

// A graph with a virtual base and a second base, so that the target's part
// of an object lies away from both the object's start and the part the
// pointer is given as: a cast that forgot an adjustment lands on the wrong
// bytes.
struct CRoot {
  virtual ~CRoot() = default;
};
struct CTag : public virtual CRoot {
  int tag = 1;
};
struct CExtra {
  virtual ~CExtra() = default;
  int extra = 2;
};
struct CWrapped : public CExtra, public CTag {
  int wrapped = 3;
};
struct CWrappedMore : public CWrapped {
  int more = 4;
};
struct COther : public virtual CRoot {
  int other = 5;
};

// Every dynamic class, cast from the virtual base and from a non-first
// base, answers what dynamic_cast answers, whether it is the expected one,
// one derived from it, or unrelated.
TEST(DynamicCastExpecting, AnswersWhatDynamicCastAnswersForEveryClass) {
  CWrapped wrapped;
  CWrappedMore more;
  CTag tag;
  COther other;
  CRoot* const roots[] = {&wrapped, &more, &tag, &other};
  for (CRoot* root : roots) {
    EXPECT_EQ((DynamicCastExpecting<CTag, CWrapped>(root)), dynamic_cast<CTag*>(root));
    EXPECT_EQ((DynamicCastExpecting<CWrapped>(root)), dynamic_cast<CWrapped*>(root));
    EXPECT_EQ((DynamicCastExpecting<CExtra, CWrapped>(root)), dynamic_cast<CExtra*>(root));
    if (CTag* asTag = dynamic_cast<CTag*>(root)) {
      EXPECT_EQ((DynamicCastExpecting<CWrapped>(asTag)), dynamic_cast<CWrapped*>(asTag));
      EXPECT_EQ((DynamicCastExpecting<CExtra, CWrapped>(asTag)), dynamic_cast<CExtra*>(asTag));
    }
  }
  ASSERT_NE((DynamicCastExpecting<CExtra, CWrapped>(static_cast<CRoot*>(&wrapped))), nullptr);
  EXPECT_EQ((DynamicCastExpecting<CExtra, CWrapped>(static_cast<CRoot*>(&wrapped)))->extra, 2);
  EXPECT_EQ((DynamicCastExpecting<CTag, CWrapped>(static_cast<CRoot*>(&more)))->tag, 1);
  EXPECT_EQ((DynamicCastExpecting<CWrapped>(static_cast<CRoot*>(nullptr))), nullptr);
}

}  // namespace
