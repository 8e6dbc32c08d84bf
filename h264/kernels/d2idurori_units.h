#pragma once
// The contexts of the four kernel units: each kernel takes exactly one
// pointer, its unit's context. The fields arrive with the per-slice set-up
// that fills them; the struct check compares the contexts' sizes already, so
// a unit built against another layout is refused from the start.
#include "h264/kernels/d2idurori_records.h"

struct D2IduroriDeblockUnit;

// Context of the parse kernels.
struct D2IduroriFrontUnit {
  D2IduroriDeblockUnit* deblockUnit;
};

// Context of the reconstruction kernels.
struct D2IduroriBackUnit {
  D2IduroriDeblockUnit* deblockUnit;
};

// Context of the single-pass kernels: a parse context followed by a
// reconstruction context.
struct D2IduroriSingleUnit {
  D2IduroriFrontUnit front;
  D2IduroriBackUnit back;
};

// Context of the loop-filter kernel.
struct D2IduroriDeblockUnit {
  D2IduroriStats stats;
};
