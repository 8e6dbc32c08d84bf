#pragma once
// The program's PNG images: the idle animation (2000-2050) and the logos
// (128-132), made at build time by make_program_images.py. The Windows
// executable carries them as "PNG" resources; the other builds register
// the same bytes in the process's resource table, which this does (on
// Windows it does nothing). Called once, before the engine starts.
void RegisterProgramImages();
