// A library that the run-time loading tests load by its path: it exports one
// entry point and nothing else (and carries no version resource).
#include <cstdint>

extern "C" int32_t FakeLibraryAnswer() { return 42; }
