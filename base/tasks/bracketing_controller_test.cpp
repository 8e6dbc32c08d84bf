#include "base/tasks/bracketing_controller.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// A cancelable operation whose start and stop can be told to throw.
class CBracketedOperation : public CCancelableOperation {
 public:
  CBracketedOperation() : CCancelableOperation(nullptr, nullptr) {}

  enum Throw { kNone, kZero, kCode, kOutOfMemory, kOther };
  Throw startThrows = kNone;
  bool stopThrows = false;
  int starts = 0;
  int stops = 0;

  void StartOperation() override {
    ++starts;
    switch (startThrows) {
      case kNone: break;
      case kZero: throw 0;
      case kCode: throw -7;
      case kOutOfMemory: throw std::bad_alloc();
      case kOther: throw std::runtime_error("other");
    }
    CCancelableOperation::StartOperation();
  }
  void AbortOperation() override {
    ++stops;
    CCancelableOperation::AbortOperation();
    if (stopThrows) throw -9;
  }
};

using CController = TBracketingController<CBracketedOperation>;

}  // namespace

TEST(BracketingController, StartsOnMakingAndStopsOnDestruction) {
  for (const bool stopThrows : {false, true}) {
    SCOPED_TRACE(stopThrows);
    CCountedPtr<CBracketedOperation> op(new CBracketedOperation);
    op->stopThrows = stopThrows;
    CCountedPtr<CController> holder;
    ASSERT_EQ(MakeBracketingController(holder, op, false), kResultSuccess);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->GetOperation(), op);
    EXPECT_EQ(op->starts, 1);
    EXPECT_EQ(op->GetState(), CCancelableOperation::kStateRunning);
    EXPECT_EQ(op->GetReferenceCount(), 2);

    holder = nullptr;  // a throwing stop is swallowed
    EXPECT_EQ(op->stops, 1);
    EXPECT_NE(op->GetState(), CCancelableOperation::kStateRunning);
    EXPECT_EQ(op->GetReferenceCount(), 1);
  }
}

TEST(BracketingController, FailuresOfMakingBecomeCodesOrAreRaised) {
  struct Case {
    const char* what;
    bool nullOperation;
    CBracketedOperation::Throw startThrows;
    UlqResult code;
  } cases[] = {
      {"null operation", true, CBracketedOperation::kNone, kResultPointer},
      {"int 0", false, CBracketedOperation::kZero, kResultUnhandledException},
      {"int code", false, CBracketedOperation::kCode, -7},
      {"out of memory", false, CBracketedOperation::kOutOfMemory, kResultOutOfMemory},
      {"other exception", false, CBracketedOperation::kOther, kResultUnhandledException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CCountedPtr<CBracketedOperation> op(c.nullOperation ? nullptr : new CBracketedOperation);
    if (op != nullptr) op->startThrows = c.startThrows;
    CCountedPtr<CController> holder;
    EXPECT_EQ(MakeBracketingController(holder, op, false), c.code);
    EXPECT_EQ(holder, nullptr);
    if (op != nullptr) {
      EXPECT_EQ(op->stops, 0);
      EXPECT_EQ(op->GetReferenceCount(), 1);
    }
    bool raised = false;
    try {
      MakeBracketingController(holder, op, true);
    } catch (...) {
      raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(holder, nullptr);
  }
}
