#include "h264/framemd5/binary_stdout.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

// The C runtime's text mode would turn every "\n" into "\r\n".
void SetBinaryStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }
