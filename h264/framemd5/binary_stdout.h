#pragma once
// Standard output as bytes: the lines end in "\n" alone everywhere, as
// ffmpeg writes its framemd5 files, so that the two outputs compare equal.
void SetBinaryStandardOutput();
