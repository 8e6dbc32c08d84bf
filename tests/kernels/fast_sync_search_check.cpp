// The start-code scanners under the kernel checker. Each wrapper is checked
// against its byte-wise twin on ranges of 1..67 bytes and longer ones at
// random alignments (the rows of a guarded buffer); each raw kernel against
// the twin over its blocks (width = block count, rows 16-byte aligned), where
// a pattern may end in the bytes after the last block. The guard bytes after
// every range are read by the kernels but must stay unwritten.
#include "tests/kernels/fast_sync_search_check.h"

#include <cstring>
#include <memory>

#include "codec/fast_sync_search.h"

namespace kernel_check {
namespace {

using namespace UFASTSYNCSEARCH;

struct CScanner {
  const char* name;
  int32_t record;
  int32_t size;  // pattern bytes
  const uint8_t* (*wrapper)(const uint8_t*, int64_t, uint32_t);
  const uint8_t* (*bytewise)(const uint8_t*, int64_t, uint32_t);
};

const uint8_t* StartCode(const uint8_t* p, int64_t n, uint32_t) { return FindStartCode(p, n); }
const uint8_t* StartCodeBytes(const uint8_t* p, int64_t n, uint32_t) {
  return FindStartCodeBytewise(p, n);
}
const uint8_t* StartOrEscape(const uint8_t* p, int64_t n, uint32_t) {
  return FindStartOrEscape(p, n);
}
const uint8_t* StartOrEscapeBytes(const uint8_t* p, int64_t n, uint32_t) {
  return FindStartOrEscapeBytewise(p, n);
}
const uint8_t* EscapeSite(const uint8_t* p, int64_t n, uint32_t) { return FindEscapeSite(p, n); }
const uint8_t* EscapeSiteBytes(const uint8_t* p, int64_t n, uint32_t) {
  return FindEscapeSiteBytewise(p, n);
}

const CScanner kScanners[] = {
    {"FindStartCode", kRecordStartCode, 3, StartCode, StartCodeBytes},
    {"FindStartOrEscape", kRecordStartOrEscape, 3, StartOrEscape, StartOrEscapeBytes},
    {"FindEscapeSite", kRecordEscapeSite, 3, EscapeSite, EscapeSiteBytes},
    {"Find3ByteCode", kRecord3ByteCode, 3, Find3ByteCode, Find3ByteCodeBytewise},
    {"Find4ByteCode", kRecord4ByteCode, 4, Find4ByteCode, Find4ByteCodeBytewise},
};

// The pattern bytes a scanner looks for with the given code (one of the
// accepted ones for the scanners with several).
void PatternBytes(const CScanner& scanner, uint32_t code, CCheckRandom& rng, uint8_t* out) {
  switch (scanner.record) {
    case kRecordStartCode: out[0] = 0, out[1] = 0, out[2] = 1; break;
    case kRecordStartOrEscape: out[0] = 0, out[1] = 0, out[2] = rng.Below(2) ? 1 : 3; break;
    case kRecordEscapeSite:
      out[0] = 0, out[1] = 0, out[2] = static_cast<uint8_t>(rng.Below(4));
      break;
    default:
      for (int32_t b = 0; b < scanner.size; ++b) {
        out[b] = static_cast<uint8_t>(code >> (8 * (scanner.size - 1 - b)));
      }
  }
}

// Guard fills: the default one, and one of zeros and small values, so that
// patterns cut by a range's end continue in the bytes after it.
const std::vector<uint8_t> kPatternFill = {0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00};

class CScannerAdapter : public CKernelAdapter {
 public:
  CScannerAdapter(const CScanner& scanner, bool raw) : scanner_(scanner), raw_(raw) {
    name_ = std::string(raw ? "kernel " : "") + scanner.name;
  }

  const char* Unit() const override { return "UFASTSYNCSEARCH"; }
  const char* Name() const override { return name_.c_str(); }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &UFASTSYNCSEARCH::Preference(); }
  int32_t DispatchedBuild() const override {
    const ScanKernel chosen = GetKernel(scanner_.record, -1);
    for (int32_t build : {2, 3}) {
      if (chosen != nullptr && chosen == GetKernel(scanner_.record, build) &&
          ChosenBuild(-1) == build) {
        return build;
      }
    }
    return -1;
  }

  std::vector<int32_t> ExtraWidths(CCheckRandom& rng) const override {
    if (raw_) return {};  // widths are block counts, 1..67 covers them
    std::vector<int32_t> widths = {95, 96, 97, 110, 111, 112, 127, 128, 129, 130, 131, 160, 1024};
    for (int32_t i = 0; i < 12; ++i) widths.push_back(68 + rng.Below(2000));
    return widths;
  }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const int32_t bytes = raw_ ? 32 * width : width;
    const int32_t rows = variant == kBenchVariant ? 1 : 3;
    // Kernels want 16-byte-aligned blocks; the wrappers take any alignment.
    const int32_t misalign = raw_ ? 16 * rng.Below(4) : rng.Below(64);
    const int32_t stride =
        bytes + CGuardedRows::kGuardBytes + (raw_ ? 16 * rng.Below(3) : rng.Below(48));
    const int32_t kind = variant < 0 ? -1 : variant % 4;
    input_.Reset(rows, bytes, stride, misalign, kind == 2 ? kPatternFill : std::vector<uint8_t>{});

    // Start-code-like codes for half the cases (they meet the fixed zero
    // tests of the kernels), any code for the others.
    code_ = rng.Next();
    if (rng.Below(2)) code_ = 0x00000100u | (code_ & 0xFF);
    if (scanner_.size == 3) code_ = rng.Below(2) ? 0x000001u : (code_ & 0xFFFFFFu);

    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* row = input_.Row(r);
      switch (kind) {
        case 1:  // dense small values: matches and near misses everywhere
          for (int32_t i = 0; i < bytes; ++i) {
            row[i] = static_cast<uint8_t>(rng.Below(3) ? 0 : rng.Below(6));
          }
          break;
        case 3:  // uniform random bytes
          rng.Fill(row, bytes);
          break;
        default:  // noise without zeros (the bench's input: nothing to find)
          for (int32_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(1 + rng.Below(255));
          break;
      }
      if (kind < 0) continue;
      // Patterns, some cut by the row's end or straddling 32-byte seams.
      const int32_t plants = rng.Below(4);
      for (int32_t k = 0; k < plants; ++k) {
        uint8_t pattern[4];
        PatternBytes(scanner_, code_, rng, pattern);
        int32_t at = rng.Below(bytes);
        const int32_t where = rng.Below(4);
        if (where == 0) at = bytes - 1 - rng.Below(scanner_.size + 1);
        if (where == 1) {
          // Across a seam between 32-byte blocks of 16-byte-aligned memory.
          const int32_t head =
              static_cast<int32_t>((16 - reinterpret_cast<uintptr_t>(row) % 16) % 16);
          at = head + 32 * rng.Below(bytes / 32 + 1) - 1 - rng.Below(scanner_.size);
        }
        for (int32_t b = 0; b < scanner_.size; ++b) {
          if (at + b >= 0 && at + b < bytes) row[at + b] = pattern[b];
        }
      }
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&input_}; }

  void Run(int32_t build, CKernelOutput* out) override {
    const int64_t bytes = input_.width();
    const ScanKernel kernel = build < 0 ? nullptr : GetKernel(scanner_.record, -1);
    for (int32_t r = 0; r < input_.rows(); ++r) {
      const uint8_t* row = input_.Row(r);
      const uint8_t* found;
      if (raw_) {
        // The kernel's positions are the blocks' bytes; its pattern may end
        // in the (pattern size - 1) bytes after them.
        if (build < 0) {
          found = scanner_.bytewise(row, bytes + scanner_.size - 1, code_);
        } else if (kernel == nullptr) {
          out->values.push_back(-2);  // no kernel to run: the dispatch check reports it
          continue;
        } else {
          found = kernel(row, bytes / 32, code_);
        }
      } else {
        found = build < 0 ? scanner_.bytewise(row, bytes, code_)
                          : scanner_.wrapper(row, bytes, code_);
      }
      out->values.push_back(found == nullptr ? -1 : found - row);
    }
  }

  int32_t BenchWidth() const override { return raw_ ? 128 : 4096; }

 private:
  CScanner scanner_;
  bool raw_;
  std::string name_;
  CGuardedRows input_;
  uint32_t code_ = 0;
};

}  // namespace

void AddFastSyncSearchKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  for (bool raw : {false, true}) {
    for (const CScanner& scanner : kScanners) {
      adapters->push_back(std::make_unique<CScannerAdapter>(scanner, raw));
    }
  }
}

}  // namespace kernel_check
