#pragma once
// The frame library's start-up step: forces the library's once-only statics
// so that they exist, registered for the whole process, before any module
// asks for them.
void InitFrameLibraryStatics();
