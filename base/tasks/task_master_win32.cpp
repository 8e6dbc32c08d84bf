#include <windows.h>

#include "base/tasks/task_master_platform.h"

void JoinTaskWorkerThread(MxThreadHandle handle) {
  if (handle == nullptr) return;
  WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
  CloseHandle(static_cast<HANDLE>(handle));
}
