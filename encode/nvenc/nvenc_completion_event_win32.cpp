#include "encode/nvenc/nvenc_completion_event.h"

#include <windows.h>

void* CreateNVENCCompletionEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

void CloseNVENCCompletionEvent(void* event) {
  if (event != nullptr) CloseHandle(event);
}

bool WaitNVENCCompletionEvent(void* event, uint32_t ms) {
  return event != nullptr && WaitForSingleObjectEx(event, ms, FALSE) == WAIT_OBJECT_0;
}
