#include "app/program/program_images.h"

// The images are the executable's own resources (program_images.rc).
void RegisterProgramImages() {}
