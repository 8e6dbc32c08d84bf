#pragma once
// The settings registry as one small interface: typed values under a key path
// in one of two roots. On Windows this is the system registry; elsewhere a
// file-backed store (one file per value) that tests and the application
// settings seed through the same calls.
#include <cstdint>

enum RegistryRoot : int32_t {
  kRegistryLocalMachine = 0,
  kRegistryCurrentUser = 1,
};

// Value types, numbered as the Windows registry numbers them.
inline constexpr uint32_t kRegTypeNone = 0;
inline constexpr uint32_t kRegTypeString = 1;
inline constexpr uint32_t kRegTypeExpandString = 2;
inline constexpr uint32_t kRegTypeBinary = 3;
inline constexpr uint32_t kRegTypeDword = 4;             // little-endian
inline constexpr uint32_t kRegTypeDwordBigEndian = 5;
inline constexpr uint32_t kRegTypeLink = 6;
inline constexpr uint32_t kRegTypeMultiString = 7;
inline constexpr uint32_t kRegTypeQword = 11;            // little-endian

// Reads the value named valueName (not empty) of the key keyPath (backslash
// separated) into buffer. Fails (-1) when the key or value is missing or the
// value holds more than size bytes; on success (0) length and type receive
// the byte count and the value's type.
int32_t RegistryReadValue(RegistryRoot root, const char* keyPath, const char* valueName,
                          void* buffer, uint32_t size, uint32_t* length, uint32_t* type);

// Creates the key when needed (non-volatile, with the class text keyClass
// when given; the file store keeps no classes) and stores the value. 0 on
// success, -1 on failure.
int32_t RegistryWriteValue(RegistryRoot root, const char* keyPath, const char* valueName,
                           uint32_t type, const void* data, uint32_t length, const char* keyClass = nullptr);

// Removes the value; 0 when it was removed, -1 otherwise.
int32_t RegistryDeleteValue(RegistryRoot root, const char* keyPath, const char* valueName);
