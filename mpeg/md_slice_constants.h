#pragma once
// The one constant table block of the slice kernels, built once on first
// use from the variable-length code lists of the video standard and the
// transform's constants.
#include "mpeg/kernels/md_slice_records.h"

const MDSliceBlitterConstants* GetMDSliceBlitterConstants();
