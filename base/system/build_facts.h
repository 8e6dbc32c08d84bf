#pragma once
// What the build knows about itself, fixed when the build was configured:
// the source's tag (git describe: the latest tag and the commits since, or
// the short commit id; "unknown" outside a clone) and the tool chain
// (compiler id and version, and the language level). The start-up block of
// a client's log names them, so a log says which build wrote it.
const char* GetBuildTag();
const char* GetBuildToolchain();
