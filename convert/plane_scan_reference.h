#pragma once
// The plain references of the two scan kernels of the base unit, one byte
// at a time: the rules the vector builds must match byte for byte (the
// kernel checker and the benchmarks run them side by side).
#include "convert/plane_scan_kernels.h"

void PictureChecksumReference(MDPictureScanJob* job);
void PictureHistogramReference(MDPictureScanJob* job);
