#pragma once
// The operating system's cryptographically secure random source.
#include <cstddef>

// Fills length bytes; false when the source failed (the buffer's contents
// are then unspecified).
bool GetSecureRandomBytes(void* buffer, size_t length);
