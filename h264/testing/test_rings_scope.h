#pragma once
// Small parse rings for the length of a scope: every reconstruction task
// starts its slice with them, so that the parse tasks stall and grow them.
#include "h264/blitter/d2idurori_task.h"

class CTestRingsScope {
 public:
  explicit CTestRingsScope(const D2IduroriTestRings& rings) { D2IduroriSetTestRings(&rings); }
  ~CTestRingsScope() { D2IduroriSetTestRings(nullptr); }
  CTestRingsScope(const CTestRingsScope&) = delete;
  CTestRingsScope& operator=(const CTestRingsScope&) = delete;
};
