#include "tests/kernels/kernel_checker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

#include "base/system/cpu_features.h"

namespace kernel_check {

uint64_t CCheckRandom::Next64() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int32_t CCheckRandom::Below(int32_t bound) {
  if (bound <= 0) return 0;
  return static_cast<int32_t>(Next() % static_cast<uint32_t>(bound));
}

void CCheckRandom::Fill(uint8_t* p, int64_t count) {
  for (int64_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(Next());
}

namespace {

// Not a constant, so a kernel that copies one guard byte over another, or
// shifts a row, shows.
const std::vector<uint8_t> kDefaultFill = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0};

}  // namespace

void CGuardedRows::Reset(int32_t rows, int32_t width, int32_t stride, int32_t misalign,
                         const std::vector<uint8_t>& fill) {
  rows_ = std::max(rows, 0);
  width_ = std::max(width, 0);
  stride_ = std::max(stride, width_ + kGuardBytes);
  fill_ = fill.empty() ? kDefaultFill : fill;
  misalign_ = ((misalign % 64) + 64) % 64;
  // Room for the guards before row 0, up to 63 bytes to reach a 64-byte
  // boundary, up to 63 more of misalignment, the rows and the guards after.
  const int64_t size = 64 + kGuardBytes + 64 + Span() + kGuardBytes;
  storage_.assign(static_cast<size_t>(size), 0);
  first_ = FirstIndex();
  Fill(0, size);
}

CGuardedRows& CGuardedRows::operator=(const CGuardedRows& other) {
  if (this == &other) return *this;
  fill_ = other.fill_;
  rows_ = other.rows_;
  width_ = other.width_;
  stride_ = other.stride_;
  misalign_ = other.misalign_;
  // New memory may sit elsewhere relative to a 64-byte boundary: row 0 moves
  // within it to keep its alignment, and the bytes move with row 0; what
  // has no byte in other's storage gets the fill.
  storage_.assign(other.storage_.size(), 0);
  first_ = FirstIndex();
  const int64_t size = static_cast<int64_t>(storage_.size());
  const int64_t shift = first_ - other.first_;
  const int64_t begin = std::clamp<int64_t>(shift, 0, size);
  const int64_t end = std::clamp<int64_t>(size + shift, begin, size);
  Fill(0, begin);
  std::copy(other.storage_.begin() + (begin - shift), other.storage_.begin() + (end - shift),
            storage_.begin() + begin);
  Fill(end, size);
  return *this;
}

void CGuardedRows::RestoreGuards() {
  int64_t guard = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    const int64_t row = first_ + static_cast<int64_t>(r) * stride_;
    Fill(guard, row);
    guard = row + width_;
  }
  Fill(guard, static_cast<int64_t>(storage_.size()));
}

bool CGuardedRows::SameLayout(const CGuardedRows& other) const {
  return rows_ == other.rows_ && width_ == other.width_ && stride_ == other.stride_ &&
         misalign_ == other.misalign_ && fill_ == other.fill_ &&
         storage_.size() == other.storage_.size();
}

int64_t CGuardedRows::FirstIndex() const {
  if (storage_.empty()) return 0;
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage_.data()) + kGuardBytes;
  return kGuardBytes + static_cast<int64_t>((64 - address % 64) % 64) + misalign_;
}

// The checks walk every byte of every buffer of every case: the fill's
// phase and a byte's row and column are carried from byte to byte rather
// than divided out for each.
int64_t CGuardedRows::FillPhase(int64_t index) const {
  const int64_t n = static_cast<int64_t>(fill_.size());
  return ((index - first_) % n + n) % n;
}

void CGuardedRows::Fill(int64_t begin, int64_t end) {
  if (fill_.empty()) {
    std::fill(storage_.begin() + begin, storage_.begin() + std::max(begin, end), uint8_t{0});
    return;
  }
  // One period of the fill, then the bytes already written copied on: the
  // fill repeats every n bytes.
  const int64_t n = static_cast<int64_t>(fill_.size());
  const int64_t period = std::min(end, begin + n);
  int64_t phase = FillPhase(begin);
  for (int64_t i = begin; i < period; ++i) {
    storage_[static_cast<size_t>(i)] = fill_[static_cast<size_t>(phase)];
    if (++phase == n) phase = 0;
  }
  for (int64_t done = period - begin; begin + done < end;) {
    const int64_t chunk = std::min(done, end - begin - done);
    std::memcpy(storage_.data() + begin + done, storage_.data() + begin, static_cast<size_t>(chunk));
    done += chunk;
  }
}

int64_t CGuardedRows::Span() const {
  return rows_ == 0 ? 0 : static_cast<int64_t>(rows_ - 1) * stride_ + width_;
}

void CGuardedRows::Locate(int64_t index, int32_t* row, int64_t* offset) const {
  int64_t r = index < first_ ? 0 : (index - first_) / stride_;
  if (r >= rows_) r = rows_ - 1;
  if (r < 0) r = 0;
  *row = static_cast<int32_t>(r);
  *offset = index - (first_ + r * stride_);
}

bool CGuardedRows::FindDamagedGuard(int32_t* row, int64_t* offset, uint8_t* found,
                                    uint8_t* expected) const {
  // The guards in storage order: before row 0, after each row up to the
  // next, after the last row.
  const int64_t size = static_cast<int64_t>(storage_.size());
  const size_t n = fill_.size();
  int64_t guard = 0;
  for (int32_t r = 0; r <= rows_; ++r) {
    const int64_t end = r < rows_ ? first_ + static_cast<int64_t>(r) * stride_ : size;
    size_t phase = n == 0 ? 0 : static_cast<size_t>(FillPhase(guard));
    for (int64_t i = guard; i < end; ++i) {
      const uint8_t want = n == 0 ? uint8_t{0} : fill_[phase];
      if (n != 0 && ++phase == n) phase = 0;
      if (storage_[static_cast<size_t>(i)] == want) continue;
      Locate(i, row, offset);
      *found = storage_[static_cast<size_t>(i)];
      *expected = want;
      return true;
    }
    guard = end + width_;
  }
  return false;
}

bool CGuardedRows::FindDifference(const CGuardedRows& other, int32_t tolerance, int32_t* row,
                                  int64_t* offset, uint8_t* mine, uint8_t* theirs) const {
  if (!SameLayout(other)) {
    *row = 0;
    *offset = 0;
    *mine = *theirs = 0;
    return true;
  }
  // Offsets from row 0 that both buffers hold: at least the guards before
  // row 0 through the guards after the last row. Before row 0 every byte is
  // a guard; from row 0 on, a byte is a row's when its row exists and its
  // column is within the width.
  const int64_t size = static_cast<int64_t>(storage_.size());
  const int64_t begin = -std::min(first_, other.first_);
  const int64_t end = size - std::max(first_, other.first_);
  const uint8_t* a = storage_.data() + first_;
  const uint8_t* b = other.storage_.data() + other.first_;
  if (begin >= end || std::memcmp(a + begin, b + begin, static_cast<size_t>(end - begin)) == 0) return false;
  int64_t rowOfByte = 0, column = 0;
  for (int64_t k = begin; k < end; ++k) {
    int32_t allowed = 0;
    if (k >= 0) {
      if (rowOfByte < rows_ && column < width_) allowed = tolerance;
      if (++column == stride_) {
        column = 0;
        ++rowOfByte;
      }
    }
    if (std::abs(int32_t{a[k]} - int32_t{b[k]}) > allowed) {
      Locate(first_ + k, row, offset);
      *mine = a[k];
      *theirs = b[k];
      return true;
    }
  }
  return false;
}

namespace {

std::string Hex(uint8_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int32_t>(value);
  return text.str();
}

std::string Where(int32_t row, int64_t offset, int32_t width) {
  std::ostringstream text;
  text << "row " << row << " offset " << offset;
  if (offset < 0) {
    text << " (before the row)";
  } else if (offset >= width) {
    text << " (after the row)";
  }
  return text.str();
}

uint64_t HashName(const std::string& text) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// The seed of one case: the same inputs for the reference and every build.
uint64_t CaseSeed(uint64_t seed, const CKernelAdapter& adapter, int32_t width, int32_t variant) {
  CCheckRandom mix(seed ^ HashName(std::string(adapter.Unit()) + "/" + adapter.Name()));
  mix.Next64();
  return mix.Next64() ^ (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) ^
         static_cast<uint32_t>(variant);
}

// The first difference between the reference's output and the build's
// (rows and guards), or a guard either of them damaged; empty when the
// build passes.
std::string Compare(const CKernelOutput& reference, const CKernelOutput& build, int32_t tolerance) {
  std::ostringstream report;
  const std::pair<const char*, const CKernelOutput*> runs[] = {{"the reference", &reference},
                                                               {"the build", &build}};
  for (const auto& [who, output] : runs) {
    for (size_t b = 0; b < output->buffers.size(); ++b) {
      int32_t row = 0;
      int64_t offset = 0;
      uint8_t found = 0, expected = 0;
      const CGuardedRows& out = output->buffers[b];
      if (out.FindDamagedGuard(&row, &offset, &found, &expected)) {
        report << "output " << b << " guard byte written at " << Where(row, offset, out.width())
               << " by " << who << ": " << Hex(expected) << " became " << Hex(found);
        return report.str();
      }
    }
  }
  if (reference.buffers.size() != build.buffers.size()) {
    report << "the build made " << build.buffers.size() << " output buffers, the reference "
           << reference.buffers.size();
    return report.str();
  }
  for (size_t b = 0; b < build.buffers.size(); ++b) {
    const CGuardedRows& want = reference.buffers[b];
    const CGuardedRows& got = build.buffers[b];
    if (!got.SameLayout(want)) {
      report << "output " << b << " has another layout than the reference's";
      return report.str();
    }
    int32_t row = 0;
    int64_t offset = 0;
    uint8_t mine = 0, theirs = 0;
    if (got.FindDifference(want, tolerance, &row, &offset, &mine, &theirs)) {
      if (offset >= 0 && offset < got.width()) {
        report << "output " << b << " row " << row << " byte " << offset;
      } else {
        report << "output " << b << " guard byte at " << Where(row, offset, got.width());
      }
      report << ": reference " << Hex(theirs) << ", build " << Hex(mine);
      if (tolerance > 0) report << " (tolerance " << tolerance << ")";
      return report.str();
    }
  }
  const size_t n = std::min(reference.values.size(), build.values.size());
  for (size_t i = 0; i < n; ++i) {
    if (reference.values[i] != build.values[i]) {
      report << "value " << i << ": reference " << reference.values[i] << ", build "
             << build.values[i];
      return report.str();
    }
  }
  if (reference.values.size() != build.values.size()) {
    report << "the build gave " << build.values.size() << " values, the reference "
           << reference.values.size();
  }
  return report.str();
}

// The inputs' guards and contents after a run, against their snapshot;
// who names the run when it was the reference's.
std::string CheckInputs(const std::vector<const CGuardedRows*>& inputs,
                        const std::vector<CGuardedRows>& snapshot, const char* who) {
  std::ostringstream report;
  for (size_t i = 0; i < inputs.size() && i < snapshot.size(); ++i) {
    int32_t row = 0;
    int64_t offset = 0;
    if (inputs[i]->FindDifference(snapshot[i], &row, &offset)) {
      report << "input " << i << " was written at " << Where(row, offset, inputs[i]->width())
             << who;
      return report.str();
    }
  }
  return report.str();
}

// Fresh outputs for one run, every guard in place before the kernel runs.
void PrepareRun(CKernelAdapter& adapter, CKernelOutput* out) {
  adapter.PrepareOutputs(out);
  for (CGuardedRows& buffer : out->buffers) buffer.RestoreGuards();
}

// The feature word under which the dispatch must pick build: the live word
// for the AVX2 build, the live word without AVX/AVX2 for the SSE build.
CCPUFeatureWord ForcedWord(const CCPUFeatureWord& live, int32_t build) {
  CCPUFeatureWord forced = live;
  if (build == kBuildSse) forced.word &= ~KernelBuildFeatures(kBuildAvx2);
  return forced;
}

bool Selected(const CKernelAdapter& adapter, const CCheckOptions& options) {
  return options.unit.empty() || options.unit == adapter.Unit();
}

// Holds a unit's preference at its start-up value and restores it.
class CPreferenceHold {
 public:
  explicit CPreferenceHold(CKernelUnitPreference* unit) : unit_(unit) {
    if (unit_ != nullptr) {
      saved_ = unit_->preferred;
      unit_->preferred = kBuildAvx2;
    }
  }
  ~CPreferenceHold() {
    if (unit_ != nullptr) unit_->preferred = saved_;
  }
  CPreferenceHold(const CPreferenceHold&) = delete;
  CPreferenceHold& operator=(const CPreferenceHold&) = delete;

 private:
  CKernelUnitPreference* unit_;
  int32_t saved_ = kBuildAvx2;
};

// Checks one build of one adapter; the first failing case is reported.
bool CheckBuild(CKernelAdapter& adapter, int32_t build, const CCheckOptions& options,
                std::ostream& out) {
  const std::string label = std::string(adapter.Unit()) + "/" + adapter.Name() + " build " +
                            std::to_string(build);
  const int32_t dispatched = adapter.DispatchedBuild();
  if (dispatched != build) {
    out << "FAIL " << label << ": the dispatch picked build " << dispatched
        << " under the forced feature word\n";
    return false;
  }
  CCheckRandom widthRandom(options.seed ^ HashName(label));
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 67; ++w) widths.push_back(w);
  for (int32_t w : adapter.ExtraWidths(widthRandom)) widths.push_back(w);

  int32_t cases = 0;
  for (int32_t width : widths) {
    for (int32_t variant = 0; variant < options.variantsPerWidth; ++variant) {
      CCheckRandom rng(CaseSeed(options.seed, adapter, width, variant));
      adapter.MakeInputs(rng, width, variant);
      std::vector<CGuardedRows> snapshot;
      for (const CGuardedRows* input : adapter.Inputs()) snapshot.push_back(*input);

      CKernelOutput reference, tested;
      PrepareRun(adapter, &reference);
      adapter.Run(-1, &reference);
      // A build run on inputs the reference changed proves nothing.
      std::string problem = CheckInputs(adapter.Inputs(), snapshot, " by the reference");
      if (problem.empty()) {
        PrepareRun(adapter, &tested);
        adapter.Run(build, &tested);
        problem = Compare(reference, tested, adapter.Tolerance());
        if (problem.empty()) problem = CheckInputs(adapter.Inputs(), snapshot, "");
      }
      ++cases;
      if (!problem.empty()) {
        out << "FAIL " << label << ": width " << width << " variant " << variant << " seed "
            << options.seed << ": " << problem << "\n"
            << "  rerun: kernel_check --seed " << options.seed << " --unit " << adapter.Unit()
            << "\n";
        return false;
      }
    }
  }
  out << "ok   " << label << " (" << cases << " cases";
  if (adapter.Tolerance() > 0) out << ", approximate: tolerance " << adapter.Tolerance();
  out << ")\n";
  return true;
}

}  // namespace

CCheckSummary RunKernelChecks(const std::vector<CKernelAdapter*>& adapters,
                              const CCheckOptions& options, std::ostream& out) {
  CCheckSummary summary;
  const CCPUFeatureWord live = CCPUFeatureWord::ReadLive();
  for (CKernelAdapter* adapter : adapters) {
    if (!Selected(*adapter, options)) continue;
    CPreferenceHold hold(adapter->Preference());
    for (int32_t build : {kBuildAvx2, kBuildSse}) {
      if ((adapter->Builds() & (1u << build)) == 0) continue;
      const uint32_t needs = KernelBuildFeatures(build);
      if ((live.word & needs) != needs) {
        out << "skip " << adapter->Unit() << "/" << adapter->Name() << " build " << build
            << ": this processor cannot run it\n";
        ++summary.skipped;
        continue;
      }
      CCPUFeatureWord::OverrideForTesting(ForcedWord(live, build));
      ++summary.checked;
      if (!CheckBuild(*adapter, build, options, out)) ++summary.failed;
    }
  }
  CCPUFeatureWord::ResetForTesting();
  return summary;
}

void RunKernelBenchmarks(const std::vector<CKernelAdapter*>& adapters,
                         const CCheckOptions& options, std::ostream& out) {
  using Clock = std::chrono::steady_clock;
  const CCPUFeatureWord live = CCPUFeatureWord::ReadLive();
  // Nanoseconds per run of one build, over enough runs to fill ~50 ms.
  auto time = [](CKernelAdapter& adapter, int32_t build) {
    CKernelOutput output;
    adapter.PrepareOutputs(&output);
    int64_t runs = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration spent{};
    while (spent < std::chrono::milliseconds(50)) {
      for (int32_t i = 0; i < 64; ++i) {
        output.values.clear();
        adapter.Run(build, &output);
      }
      runs += 64;
      spent = Clock::now() - start;
    }
    return std::chrono::duration<double, std::nano>(spent).count() / static_cast<double>(runs);
  };
  for (CKernelAdapter* adapter : adapters) {
    if (!Selected(*adapter, options)) continue;
    CPreferenceHold hold(adapter->Preference());
    CCheckRandom rng(options.seed);
    adapter->MakeInputs(rng, adapter->BenchWidth(), CKernelAdapter::kBenchVariant);
    const double reference = time(*adapter, -1);
    out << adapter->Unit() << "/" << adapter->Name() << " width " << adapter->BenchWidth()
        << ": reference " << std::fixed << std::setprecision(1) << reference << " ns";
    for (int32_t build : {kBuildAvx2, kBuildSse}) {
      const uint32_t needs = KernelBuildFeatures(build);
      if ((adapter->Builds() & (1u << build)) == 0 || (live.word & needs) != needs) continue;
      CCPUFeatureWord::OverrideForTesting(ForcedWord(live, build));
      const double ns = time(*adapter, build);
      out << ", build " << build << " " << ns << " ns (" << std::setprecision(2)
          << reference / ns << "x)" << std::setprecision(1);
    }
    out << "\n";
    CCPUFeatureWord::ResetForTesting();
  }
}

}  // namespace kernel_check
