#include "base/tasks/task_master_platform.h"

// Mx threads are detached on Linux and their handles own nothing: a worker
// that has reported its end has finished everything it does with its master
// (it only deletes its runner object and returns), and the system releases
// the thread by itself.
void JoinTaskWorkerThread(MxThreadHandle) {}
