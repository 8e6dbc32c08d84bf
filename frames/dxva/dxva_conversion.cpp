#include "frames/dxva/dxva_conversion.h"

void RegisterDXVAConversion() {}
