#include "h264/framemd5/binary_stdout.h"

// POSIX streams are bytes already.
void SetBinaryStandardOutput() {}
