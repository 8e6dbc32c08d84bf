#pragma once
// The system object the runtime signals when one asynchronously encoded
// picture is done: an auto-reset, unnamed Win32 event on Windows, an eventfd
// (read to reset) elsewhere. Null when none can be made.
#include <cstdint>

void* CreateNVENCCompletionEvent();
void CloseNVENCCompletionEvent(void* event);
// True when the event was signalled within ms milliseconds (kMxInfiniteWait:
// no limit); a signal is consumed by the wait that sees it.
bool WaitNVENCCompletionEvent(void* event, uint32_t ms);
