#pragma once
// The kernel checker: runs every build of every registered kernel against
// the kernel's plain C++ reference on random and edge inputs, with the
// processor's feature word forced so that the dispatch itself picks the build
// under test, and demands identical outputs (within a tolerance only for
// kernels declared approximate) and untouched guard bytes around every row
// of every buffer. A unit joins by registering one small adapter per kernel
// that knows how to make inputs, run the reference or a build, and which
// build its dispatch picks.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct CKernelUnitPreference;

namespace kernel_check {

// A small deterministic generator (splitmix64): the same seed gives the same
// inputs on every machine.
class CCheckRandom {
 public:
  explicit CCheckRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next64();
  uint32_t Next() { return static_cast<uint32_t>(Next64() >> 32); }
  // Uniform in [0, bound); 0 for bound <= 0.
  int32_t Below(int32_t bound);
  void Fill(uint8_t* p, int64_t count);

 private:
  uint64_t state_;
};

// Rows of bytes with guard bytes (a known fill) before, between and after
// them. Row r starts stride bytes after row r - 1; the first row starts
// misalign bytes past a 64-byte boundary.
//
// Every byte outside the rows, and every row byte not yet written, holds the
// fill as laid out from the start of row 0: the byte at offset k from it
// (negative before it) is fill[k mod fill.size()]. Two buffers of one layout
// therefore hold the same bytes wherever a kernel did not write, whatever
// addresses their memory got; a copy keeps the layout and the alignment.
class CGuardedRows {
 public:
  static constexpr int32_t kGuardBytes = 32;

  CGuardedRows() = default;
  CGuardedRows(const CGuardedRows& other) { *this = other; }
  CGuardedRows& operator=(const CGuardedRows& other);
  CGuardedRows(CGuardedRows&&) noexcept = default;
  CGuardedRows& operator=(CGuardedRows&&) noexcept = default;

  // stride is raised to width + kGuardBytes when smaller; fill (repeated)
  // replaces the default guard fill. Rows start filled with the guard fill.
  void Reset(int32_t rows, int32_t width, int32_t stride, int32_t misalign,
             const std::vector<uint8_t>& fill = {});
  // Writes the fill over every byte outside the rows again.
  void RestoreGuards();

  uint8_t* Row(int32_t r) { return storage_.data() + first_ + static_cast<int64_t>(r) * stride_; }
  const uint8_t* Row(int32_t r) const {
    return storage_.data() + first_ + static_cast<int64_t>(r) * stride_;
  }
  int32_t rows() const { return rows_; }
  int32_t width() const { return width_; }
  int32_t stride() const { return stride_; }
  // Same rows, width, stride, alignment and fill.
  bool SameLayout(const CGuardedRows& other) const;

  // The first guard byte that differs from the fill: its row and its offset
  // from the row's start (negative before the row, width or more after it),
  // the byte found and the byte expected. False when every guard is intact.
  bool FindDamagedGuard(int32_t* row, int64_t* offset, uint8_t* found, uint8_t* expected) const;
  // The first byte of the rows, or of the kGuardBytes before and after
  // each row, that differs from other's by more than tolerance (any
  // difference counts in a guard byte), located as above with both bytes;
  // false when there is none. A layout other than other's differs at once
  // (row 0, offset 0).
  bool FindDifference(const CGuardedRows& other, int32_t tolerance, int32_t* row, int64_t* offset,
                      uint8_t* mine, uint8_t* theirs) const;
  bool FindDifference(const CGuardedRows& other, int32_t* row, int64_t* offset) const {
    uint8_t mine = 0, theirs = 0;
    return FindDifference(other, 0, row, offset, &mine, &theirs);
  }

 private:
  // Storage index of row 0 for the current storage and misalign_.
  int64_t FirstIndex() const;
  // Where storage index falls in the fill (laid out from row 0), and the
  // fill written over storage [begin, end).
  int64_t FillPhase(int64_t index) const;
  void Fill(int64_t begin, int64_t end);
  void Locate(int64_t index, int32_t* row, int64_t* offset) const;
  // Bytes from the start of row 0 to the end of the last row.
  int64_t Span() const;

  std::vector<uint8_t> storage_;
  std::vector<uint8_t> fill_;
  int64_t first_ = 0;  // index of row 0 in storage_
  int32_t rows_ = 0, width_ = 0, stride_ = 0, misalign_ = 0;
};

// What one run of a kernel produced: its output buffers and its scalar
// results (returned values, positions found).
struct CKernelOutput {
  std::vector<CGuardedRows> buffers;
  std::vector<int64_t> values;
};

// The checker's view of one kernel operation. The checker calls MakeInputs,
// snapshots Inputs(), then for the reference and for the build under test
// calls PrepareOutputs and Run on fresh outputs (every guard in place), and
// compares the two runs' outputs, guards included.
class CKernelAdapter {
 public:
  virtual ~CKernelAdapter() = default;
  virtual const char* Unit() const = 0;
  virtual const char* Name() const = 0;
  // Bit b for each build b (kBuildAvx2, kBuildSse) the operation has.
  virtual uint32_t Builds() const = 0;
  // The unit's preference, which the checker holds at its start-up value
  // kBuildAvx2
  // while it checks (so the forced feature word alone steers the dispatch);
  // null when the operation has none.
  virtual CKernelUnitPreference* Preference() const { return nullptr; }
  // The build the operation's dispatch picks under the current feature word
  // (-1 for none).
  virtual int32_t DispatchedBuild() const = 0;
  // Largest difference allowed per output byte; non-zero only for kernels
  // declared approximate.
  virtual int32_t Tolerance() const { return 0; }

  // Row widths checked besides 1..67 (longer rows), drawn from rng.
  virtual std::vector<int32_t> ExtraWidths(CCheckRandom& rng) const { return {}; }
  // Fresh inputs of the given width; variant (0, 1, ...) lets the adapter
  // cycle through edge inputs. The bench passes kBenchVariant: typical
  // input for timing.
  static constexpr int32_t kBenchVariant = -1;
  virtual void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) = 0;
  // The adapter's input buffers; the checker demands they stay unchanged.
  virtual std::vector<const CGuardedRows*> Inputs() const = 0;
  // Lays out the output buffers for the current inputs (none by default).
  virtual void PrepareOutputs(CKernelOutput* out) {}
  // Runs the reference (build -1) or the build under test (kBuildAvx2 or
  // kBuildSse, reached
  // through the operation's dispatch) on the current inputs, writing into
  // out's buffers and appending to out->values.
  virtual void Run(int32_t build, CKernelOutput* out) = 0;
  // The width the bench times (64 by default).
  virtual int32_t BenchWidth() const { return 64; }
};

struct CCheckOptions {
  uint64_t seed = 1;
  std::string unit;  // empty: every unit
  int32_t variantsPerWidth = 4;
};

struct CCheckSummary {
  int32_t checked = 0;  // (kernel, build) pairs checked
  int32_t failed = 0;
  int32_t skipped = 0;  // builds this processor cannot run
};

// Checks every build of every adapter (of options.unit, when set), writing
// a line per kernel and build and a report for each failure to out.
CCheckSummary RunKernelChecks(const std::vector<CKernelAdapter*>& adapters,
                              const CCheckOptions& options, std::ostream& out);

// Times the reference and each runnable build of every adapter at its bench
// width and prints the times and the reference / build ratios.
void RunKernelBenchmarks(const std::vector<CKernelAdapter*>& adapters,
                         const CCheckOptions& options, std::ostream& out);

}  // namespace kernel_check
