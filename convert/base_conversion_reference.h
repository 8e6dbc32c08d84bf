#pragma once
// Plain references of the base unit's conversion kernels: each kernel's rule
// in its clearest form, a pixel or a sample at a time, with the same
// region, pitches, untouched columns and rows and result as the kernel. The
// slow-memory path changes no destination byte, so the references have
// none.
#include "convert/converter_kernel_call.h"

// The reference of the kernel with this table name; null for a name the
// base unit's conversion kernels do not have.
MDConverterKernel BaseConversionReference(const char* name);
