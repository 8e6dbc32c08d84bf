#include "base/text/registry_text.h"

#include <cstring>
#include <string>

#include "base/system/registry_store.h"

namespace {

constexpr int32_t kTextsBufferSize = 8192;

}  // namespace

int32_t ReadRegistryValue(const void** data, int32_t* length, uint32_t* type, const char* path,
                          void* buffer, int32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || bufferSize < kRegistryValueMinBuffer) return -1;
  RegistryRoot root = kRegistryLocalMachine;
  if (strncmp(path, "HKLM\\", 5) == 0) {
    path += 5;
  } else if (strncmp(path, "HKCU\\", 5) == 0) {
    root = kRegistryCurrentUser;
    path += 5;
  }
  const char* slash = strrchr(path, '\\');
  const char* valueName = slash == nullptr ? path : slash + 1;
  if (valueName[0] == '\0') return -1;
  const std::string keyPath(path, slash == nullptr ? 0 : static_cast<size_t>(slash - path));
  uint32_t bytes = 0;
  uint32_t valueType = 0;
  char* out = static_cast<char*>(buffer);
  if (RegistryReadValue(root, keyPath.c_str(), valueName, out,
                        static_cast<uint32_t>(bufferSize - 1), &bytes, &valueType) != 0) {
    return -1;
  }
  out[bytes] = '\0';
  if (data != nullptr) *data = buffer;
  if (length != nullptr) *length = static_cast<int32_t>(bytes);
  if (type != nullptr) *type = valueType;
  return 0;
}

void ReadRegistryValueTexts(TStringBuilderArray& texts, const char* path) {
  texts.clear();
  std::vector<char> buffer(kTextsBufferSize);
  const void* data = nullptr;
  int32_t length = 0;
  uint32_t type = 0;
  if (ReadRegistryValue(&data, &length, &type, path, buffer.data(), kTextsBufferSize) != 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  switch (type) {
    case kRegTypeString:
    case kRegTypeExpandString:
    case kRegTypeLink: {
      const void* nul = memchr(bytes, 0, static_cast<size_t>(length));
      const int32_t n = nul == nullptr ? length : static_cast<int32_t>(static_cast<const unsigned char*>(nul) - bytes);
      texts.emplace_back();
      texts.back().Append(reinterpret_cast<const char*>(bytes), n);
      break;
    }
    case kRegTypeDword:
    case kRegTypeDwordBigEndian: {
      if (length < 4) break;
      const uint32_t value =
          type == kRegTypeDword
              ? (bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24))
              : (bytes[3] | (bytes[2] << 8) | (bytes[1] << 16) | (static_cast<uint32_t>(bytes[0]) << 24));
      texts.emplace_back();
      texts.back().AppendFormat(16, "%u", value);
      break;
    }
    case kRegTypeQword: {
      if (length < 8) break;
      uint64_t value = 0;
      for (int32_t i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
      texts.emplace_back();
      texts.back().AppendFormat(24, "%llu", static_cast<unsigned long long>(value));
      break;
    }
    case kRegTypeMultiString: {
      int32_t pos = 0;
      while (pos < length && bytes[pos] != 0) {
        int32_t end = pos;
        while (end < length && bytes[end] != 0) ++end;
        texts.emplace_back();
        texts.back().Append(reinterpret_cast<const char*>(bytes + pos), end - pos);
        pos = end + 1;
      }
      break;
    }
    default:
      break;
  }
}
