#pragma once
// Joining the worker threads of task masters; one implementation per
// platform (task_master_posix.cpp, task_master_win32.cpp). Internal to base/.
#include "base/threads/mx_threads.h"

// Called once a worker has reported that it left its loop and its thread
// body: waits until the thread has ended and releases the handle.
void JoinTaskWorkerThread(MxThreadHandle handle);
