#pragma once
// How many threads started by MxThreadRunner are alive, counted until the
// last thing each does (after its runner's final log line and deletion).
// Tests wait for it to fall back before their process ends, so that no
// thread of theirs still runs while the process's statics are destroyed.
#include <cstdint>

int32_t MxLiveThreadCount();
