#include "platform/picture_source.h"

#include <map>
#include <mutex>

namespace {

struct PngResourceTable {
  std::mutex mutex;
  std::map<int32_t, std::vector<uint8_t>> resources;
};

PngResourceTable& PngResources() {
  static PngResourceTable* table = new PngResourceTable();
  return *table;
}

}  // namespace

void RegisterPngResource(int32_t id, std::vector<uint8_t> bytes) {
  PngResourceTable& table = PngResources();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (bytes.empty()) {
    table.resources.erase(id);
  } else {
    table.resources[id] = std::move(bytes);
  }
}

bool FindPngResource(const void* module, int32_t id, std::vector<uint8_t>* bytes) {
  bytes->clear();
  {
    PngResourceTable& table = PngResources();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.resources.find(id);
    if (found != table.resources.end()) {
      *bytes = found->second;
      return true;
    }
  }
  return FindSystemPngResource(module, id, bytes);
}
