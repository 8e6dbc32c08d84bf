#include "frames/abstract_adapter_id_set.h"

#include <cstring>
#include <string_view>

#include "base/text/md5_hash.h"
#include "base/system/mem_utils.h"
#include "base/text/string_builder.h"

namespace {

// Stands for "adapters of every maker" in the position and name walks.
constexpr auto kAnyMaker = static_cast<CAbstractGPUManufacturer>(-1);

bool Matches(const CAbstractAdapterID& adapter, CAbstractGPUManufacturer maker) {
  return maker == kAnyMaker || adapter.GetManufacturer() == maker;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next word of text from position on (empty at the end), position left
// behind it.
std::string_view NextWord(std::string_view text, size_t& position) {
  while (position < text.size() && IsBlank(text[position])) ++position;
  const size_t start = position;
  while (position < text.size() && !IsBlank(text[position])) ++position;
  return text.substr(start, position - start);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsIgnoringCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

struct CMakerKeyword {
  const char* word;
  CAbstractGPUManufacturer maker;
};

constexpr CMakerKeyword kMakerKeywords[] = {
    {"gpu", kAnyMaker},        {"adapter", kAnyMaker},    {"index", kAnyMaker},
    {"default", kAnyMaker},    {"any", kAnyMaker},        {"primary", kAnyMaker},
    {"intel", kGPUManufacturerIntel},   {"int", kGPUManufacturerIntel},
    {"in", kGPUManufacturerIntel},      {"iris", kGPUManufacturerIntel},
    {"qsv", kGPUManufacturerIntel},     {"nvidia", kGPUManufacturerNVIDIA},
    {"nvi", kGPUManufacturerNVIDIA},    {"nv", kGPUManufacturerNVIDIA},
    {"geforce", kGPUManufacturerNVIDIA}, {"ati", kGPUManufacturerAMD},
    {"amd", kGPUManufacturerAMD},       {"am", kGPUManufacturerAMD},
    {"ryzen", kGPUManufacturerAMD},     {"apple", kGPUManufacturerApple},
    {"ios", kGPUManufacturerApple},     {"iphone", kGPUManufacturerApple},
    {"mac", kGPUManufacturerApple},     {"macos", kGPUManufacturerApple},
    {"ipad", kGPUManufacturerApple},
};

// The two readings of a selector as a number. A reading that does not apply
// is marked invalid.
struct CSelectorNumber {
  bool decimalValid = false;
  uint64_t decimal = 0;
  bool hexValid = false;
  uint64_t hexHigh = 0;
  uint64_t hexLow = 0;
};

// Reads a selector as a decimal position or a 128-bit hexadecimal UUID. A
// UUID may come as printed in adapter descriptions ("<0x...>") or in dashed
// groups; brackets, the "0x" prefix, hexadecimal letters and dashes each rule
// out the decimal reading. A leading dash, or any other character, makes the
// selector no number at all.
CSelectorNumber ParseSelector(std::string_view s) {
  CSelectorNumber n;
  bool decimal = true;
  if (s.size() > 2 && s.front() == '<' && s.back() == '>') {
    s = s.substr(1, s.size() - 2);
    decimal = false;
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') {
    s = s.substr(2);
    decimal = false;
  }
  bool hex = true;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      digit = static_cast<uint32_t>(AsciiLower(c) - 'a' + 10);
      decimal = false;
    } else if (c == '-' && i > 0) {
      decimal = false;
      continue;
    } else {
      return CSelectorNumber();
    }
    if (decimal) {
      if (n.decimal > (UINT64_MAX - digit) / 10) {
        decimal = false;
      } else {
        n.decimal = n.decimal * 10 + digit;
      }
    }
    if (hex) {
      if ((n.hexHigh >> 60) != 0) {
        hex = false;
      } else {
        n.hexHigh = (n.hexHigh << 4) | (n.hexLow >> 60);
        n.hexLow = (n.hexLow << 4) | digit;
      }
    }
  }
  n.decimalValid = decimal;
  n.hexValid = hex;
  return n;
}

constexpr uint64_t kPositionLimit = 16;

}  // namespace

CAbstractAdapterIDSet::CAbstractAdapterIDSet() { mLock.Init(); }

CAbstractAdapterIDSet::~CAbstractAdapterIDSet() {
  mAdapters.Free();
  mLock.Delete();
}

CAbstractAdapterIDPtr CAbstractAdapterIDSet::GetAdapterID(int32_t index) {
  MxScopedLock lock(&mLock);
  if (index < 0 || index >= mAdapters.GetCount()) return nullptr;
  return mAdapters[index];
}

int32_t CAbstractAdapterIDSet::GetCount() {
  MxScopedLock lock(&mLock);
  return mAdapters.GetCount();
}

CAbstractAdapterIDPtr CAbstractAdapterIDSet::FindByManufacturer(CAbstractGPUManufacturer maker) {
  MxScopedLock lock(&mLock);
  for (int32_t i = 0; i < mAdapters.GetCount(); ++i) {
    if (mAdapters[i]->GetManufacturer() == maker) return mAdapters[i];
  }
  return nullptr;
}

CAbstractAdapterIDPtr CAbstractAdapterIDSet::FindByHash(const CMD5Hash& hash) {
  MxScopedLock lock(&mLock);
  for (int32_t i = 0; i < mAdapters.GetCount(); ++i) {
    CMD5Hash own;
    mAdapters[i]->UpdateHash(own);
    if (own.Compare(hash) == 0) return mAdapters[i];
  }
  return nullptr;
}

CAbstractAdapterIDPtr CAbstractAdapterIDSet::FindByName(const char* name) {
  MxScopedLock lock(&mLock);
  for (int32_t i = 0; i < mAdapters.GetCount(); ++i) {
    CStringBuilder printed;
    if (mAdapters[i]->PrintName(printed) && !printed.IsEmpty() &&
        SafeStrCmp(printed.GetText(), name) == 0) {
      return mAdapters[i];
    }
  }
  return nullptr;
}

CAbstractAdapterIDPtr CAbstractAdapterIDSet::FindAtPositionLocked(CAbstractGPUManufacturer maker,
                                                                  int32_t position) {
  for (int32_t i = 0; i < mAdapters.GetCount(); ++i) {
    if (!Matches(*mAdapters[i], maker)) continue;
    if (position == 0) return mAdapters[i];
    --position;
  }
  return nullptr;
}

CAbstractAdapterIDPtr CAbstractAdapterIDSet::FindByUUIDLocked(CAbstractGPUManufacturer maker,
                                                              const uint64_t uuid[2]) {
  for (int32_t i = 0; i < mAdapters.GetCount(); ++i) {
    if (!Matches(*mAdapters[i], maker)) continue;
    uint64_t own[2];
    if (mAdapters[i]->GetUUID(own) && own[0] == uuid[0] && own[1] == uuid[1]) {
      return mAdapters[i];
    }
  }
  return nullptr;
}

CAbstractAdapterIDPtr CAbstractAdapterIDSet::FindByNameFragmentLocked(
    CAbstractGPUManufacturer maker, const char* fragment) {
  CAbstractAdapterIDPtr best;
  int32_t bestLength = 0;
  for (int32_t i = 0; i < mAdapters.GetCount(); ++i) {
    if (!Matches(*mAdapters[i], maker)) continue;
    CStringBuilder name;
    mAdapters[i]->PrintName(name);
    if (!ContainsIgnoringCase(name.GetText(), fragment)) continue;
    // The shortest name holding the fragment is the closest match ("rtx"
    // prefers "RTX 4090" over "RTX 4090 Laptop GPU"); the first on a tie.
    if (best == nullptr || name.GetLength() < bestLength) {
      best = mAdapters[i];
      bestLength = name.GetLength();
    }
  }
  return best;
}

CAbstractAdapterIDPtr CAbstractAdapterIDSet::FindByUserText(const char* text) {
  const std::string_view all = text != nullptr ? std::string_view(text) : std::string_view();
  size_t position = 0;
  const std::string_view first = NextWord(all, position);
  if (first.empty()) return nullptr;

  CAbstractGPUManufacturer maker = kAnyMaker;
  bool keyword = false;
  for (const CMakerKeyword& entry : kMakerKeywords) {
    if (EqualsIgnoringCase(first, entry.word)) {
      maker = entry.maker;
      keyword = true;
      break;
    }
  }
  const std::string_view selector = keyword ? NextWord(all, position) : first;
  const bool namedMaker = maker != kAnyMaker;

  MxScopedLock lock(&mLock);
  if (selector.empty()) return FindAtPositionLocked(maker, 0);

  const CSelectorNumber number = ParseSelector(selector);
  if (number.decimalValid && number.decimal < kPositionLimit) {
    const int32_t n = static_cast<int32_t>(number.decimal);
    return FindAtPositionLocked(maker, n > 0 ? n - 1 : 0);
  }
  if (number.hexValid && number.hexHigh != 0 && number.hexLow != 0) {
    const uint64_t uuid[2] = {number.hexLow, number.hexHigh};
    CAbstractAdapterIDPtr found = FindByUUIDLocked(maker, uuid);
    if (found == nullptr && namedMaker) found = FindAtPositionLocked(maker, 0);
    return found;
  }

  if (selector.size() == 1) return FindAtPositionLocked(maker, 0);
  CStringBuilder part;
  part.Append(selector.data(), static_cast<int32_t>(selector.size()));
  CAbstractAdapterIDPtr found = FindByNameFragmentLocked(maker, part.GetText());
  if (found == nullptr && namedMaker) found = FindAtPositionLocked(maker, 0);
  return found;
}

bool CAbstractAdapterIDSet::AddAdapterID(CAbstractAdapterID* adapter) {
  if (adapter == nullptr) return false;
  MxScopedLock lock(&mLock);
  if (IndexOfLocked(adapter) >= 0) return true;
  return mAdapters.Append(adapter) == kResultSuccess;
}

bool CAbstractAdapterIDSet::RemoveAdapterID(CAbstractAdapterID* adapter) {
  MxScopedLock lock(&mLock);
  const int32_t index = IndexOfLocked(adapter);
  if (index < 0) return false;
  const int32_t count = mAdapters.GetCount();
  // The set's reference on the removed adapter is dropped last, after the
  // array is consistent again.
  CAbstractAdapterIDPtr removed = static_cast<CAbstractAdapterIDPtr&&>(mAdapters[index]);
  for (int32_t i = index; i + 1 < count; ++i) {
    mAdapters[i] = static_cast<CAbstractAdapterIDPtr&&>(mAdapters[i + 1]);
  }
  mAdapters.SetCount(count - 1);
  return true;
}

int32_t CAbstractAdapterIDSet::IndexOfAdapterID(const CAbstractAdapterID* adapter) {
  MxScopedLock lock(&mLock);
  return IndexOfLocked(adapter);
}

int32_t CAbstractAdapterIDSet::IndexOfLocked(const CAbstractAdapterID* adapter) const {
  if (adapter == nullptr) return -1;
  for (int32_t i = 0; i < mAdapters.GetCount(); ++i) {
    if (mAdapters[i].Get() == adapter) return i;
  }
  return -1;
}

void CAbstractAdapterIDSet::Print(CStringBuilder& text) {
  MxScopedLock lock(&mLock);
  text.AppendFormat(32, "[AdapterIDSet:%p", static_cast<void*>(this));
  for (int32_t i = 0; i < mAdapters.GetCount(); ++i) {
    text.AppendFormat(16, " %d:", i);
    mAdapters[i]->Print(text);
  }
  text << "]";
}
