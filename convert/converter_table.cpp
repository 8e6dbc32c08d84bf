/*
 * Picks out which kernels can convert one picture format to another and whether this processor can
 * run them. A constant table lists the rows per format pair, and a compile-time index chains the
 * rows of a pair, so a search walks only its own candidates. The first access copies the constant
 * rows into mutable live tables and fills in the builds listed by the kernel units, matched by
 * function name. A function counts as usable when its build exists, the processor runs it and, for
 * some kinds, a status word allows it. Later changes to builds or status words raise a generation
 * counter, which tells holders of cached search results to search again.
 */
#include "convert/converter_table.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "convert/kernel_frame.h"

namespace {

// Makes an entry that has a name but no builds yet. Being constexpr, it lets the whole table be a
// compile-time constant, which MakePairRows needs in order to read the formats.
constexpr MDConverterFunction Fn(int32_t unit, int32_t kind, const char* name) {
  MDConverterFunction f;
  f.unit = unit;
  f.kind = kind;
  f.name = name;
  return f;
}

// The table's entries keep the widths other modules read them with.
static_assert(sizeof(void*) != 8 || sizeof(MDConverterFunction) == 48);
// 304 is a 16-byte head of four int32_t plus six functions of 48 bytes (16 + 288). A new field in
// either struct breaks these sums and stops the build here.
static_assert(sizeof(void*) != 8 || sizeof(MDConverterTableRecord) == 304);

// The # operator turns the argument into text, so V(ARGB_BGRA) is named "VU_ARGB_BGRA".
// Installation compares these strings exactly; a name changed here must change in the unit's
// kernel list too.
#define V(x) Fn(kConverterUnitBase, kConverterKindVector, "VU_" #x)
#define S(x) Fn(kConverterUnitBase, kConverterKindScalar, "Scalar_" #x)
#define N(x) Fn(kConverterUnitBase, kConverterKindNEON, "NEON_" #x)
// An empty slot: its null name keeps installers from ever filling it, and its null builds make
// IsBuildUsable refuse it, although its default kind is Scalar.
#define E MDConverterFunction()
// source, destination, capabilities; plain, Deint, OneFourth, HalfHeight, HalfWidth
#define ROW(s, d, c, plain, deint, quarter, halfHeight, halfWidth) \
  {s, d, c, 0, {plain, deint, quarter, halfHeight, halfWidth, E}}

// Row order matters, because rows of one pair are chained in the order written here. A pair may be
// split over rows when its slots differ in capabilities: 12 to 7 has its plain kernel in a row
// with capability 2, and its deinterlacing and quarter kernels in the next row with 0. More rows
// than kConverterTableRows do not compile; fewer would leave zeroed rows chained under the pair 0,
// 0.
constexpr MDConverterTableRecord kTable[kConverterTableRows] = {
    ROW(1, 9, 0, N(420Planar_RGB565), N(420Planar_RGB565_Deint), N(420Planar_RGB565_OneFourth),
        N(420Planar_RGB565_HalfHeight), E),
    ROW(1, 8, 0, N(420Planar_RGBA), E, N(420Planar_RGBA_OneFourth), N(420Planar_RGBA_HalfHeight), E),
    ROW(1, 6, 0, V(420Planar_ARGB), V(420Planar_ARGB_Deint), V(420Planar_ARGB_OneFourth), E,
        V(420Planar_ARGB_HalfWidth)),
    ROW(1, 7, 0, V(420Planar_BGRA), V(420Planar_BGRA_Deint), V(420Planar_BGRA_OneFourth), E,
        V(420Planar_BGRA_HalfWidth)),
    ROW(1, 8, 0, V(420Planar_RGBA), V(420Planar_RGBA_Deint), V(420Planar_RGBA_OneFourth), E,
        V(420Planar_RGBA_HalfWidth)),
    ROW(2, 6, 0, V(422Planar_ARGB), V(422Planar_ARGB_Deint), E, E, E),
    ROW(2, 7, 0, V(422Planar_BGRA), V(422Planar_BGRA_Deint), E, E, E),
    ROW(2, 8, 0, V(422Planar_RGBA), V(422Planar_RGBA_Deint), E, E, E),
    ROW(1, 9, 0, V(420Planar_RGB565), V(420Planar_RGB565_Deint), V(420Planar_RGB565_OneFourth), E,
        V(420Planar_RGB565_HalfWidth)),
    ROW(2, 9, 0, V(422Planar_RGB565), V(422Planar_RGB565_Deint), V(422Planar_RGB565_OneFourth), E, E),
    ROW(16, 6, 0, V(422YUYV_ARGB), E, E, E, E),
    ROW(16, 7, 0, V(422YUYV_BGRA), E, E, E, E),
    ROW(16, 8, 0, V(422YUYV_RGBA), E, E, E, E),
    ROW(4, 6, 0, V(422UYVY_ARGB), V(422UYVY_ARGB_Deint), E, E, E),
    ROW(4, 7, 0, V(422UYVY_BGRA), V(422UYVY_BGRA_Deint), E, E, E),
    ROW(4, 8, 0, V(422UYVY_RGBA), V(422UYVY_RGBA_Deint), E, E, E),
    ROW(4, 9, 0, V(422UYVY_RGB565), V(422UYVY_RGB565_Deint), E, E, E),
    ROW(1, 16, 0, V(420Planar_422YUYV), E, E, E, E),
    ROW(1, 4, 0, V(420Planar_422UYVY), V(420Planar_422UYVY_Deint), V(420Planar_422UYVY_OneFourth), E,
        V(420Planar_422UYVY_HalfWidth)),
    ROW(2, 4, 0, V(422Planar_422UYVY), V(422Planar_422UYVY_Deint), V(422Planar_422UYVY_OneFourth), E, E),
    ROW(3, 4, 0, V(444Planar_422UYVY), V(444Planar_422UYVY_Deint), V(444Planar_422UYVY_OneFourth), E, E),
    ROW(16, 1, 0, V(422YUYV_420Planar), E, E, E, E),
    ROW(4, 1, 0, V(422UYVY_420Planar), E, E, E, E),
    ROW(16, 12, 0, V(422YUYV_420SemiPlanarUV), E, E, E, E),
    ROW(4, 12, 0, V(422UYVY_420SemiPlanarUV), E, E, E, E),
    ROW(9, 6, 0, V(RGB565_ARGB), E, E, E, E),
    ROW(9, 7, 0, V(RGB565_BGRA), E, E, E, E),
    ROW(9, 8, 0, V(RGB565_RGBA), E, E, E, E),
    ROW(6, 7, 0, V(ARGB_BGRA), E, E, E, E),
    ROW(6, 8, 0, V(ARGB_RGBA), E, E, E, E),
    ROW(7, 6, 0, V(ARGB_BGRA), E, E, E, E),
    ROW(7, 8, 0, V(RGBA_BGRA), E, E, E, E),
    ROW(8, 6, 0, V(RGBA_ARGB), E, E, E, E),
    ROW(8, 7, 0, V(RGBA_BGRA), E, E, E, E),
    ROW(1, 2, 0, V(AnyPlanar_AnyPlanar), E, E, E, E),
    ROW(1, 3, 0, V(AnyPlanar_AnyPlanar), E, E, E, E),
    ROW(2, 1, 0, V(AnyPlanar_AnyPlanar), E, E, E, E),
    ROW(2, 3, 0, V(AnyPlanar_AnyPlanar), E, E, E, E),
    ROW(3, 1, 0, V(AnyPlanar_AnyPlanar), E, E, E, E),
    ROW(3, 2, 0, V(AnyPlanar_AnyPlanar), E, E, E, E),
    ROW(1, 6, 0, S(420Planar_ARGB), E, E, E, E),
    ROW(1, 7, 0, S(420Planar_BGRA), E, E, E, E),
    ROW(1, 8, 0, S(420Planar_RGBA), E, E, E, E),
    ROW(2, 6, 0, S(422Planar_ARGB), E, E, E, E),
    ROW(2, 7, 0, S(422Planar_BGRA), E, E, E, E),
    ROW(2, 8, 0, S(422Planar_RGBA), E, E, E, E),
    ROW(1, 12, 0, V(Planar_SemiPlanar), E, E, E, E),
    ROW(1, 13, 0, V(Planar_SemiPlanar), E, E, E, E),
    ROW(12, 1, 0, V(SemiPlanar_Planar), V(SemiPlanar_Planar_Deint), V(SemiPlanar_Planar_OneFourth), E, E),
    ROW(13, 1, 0, V(SemiPlanar_Planar), V(SemiPlanar_Planar_Deint), V(SemiPlanar_Planar_OneFourth), E, E),
    ROW(12, 16, 2, V(420SemiPlanarUV_422YUYV), E, E, E, E),
    ROW(13, 16, 0, V(420SemiPlanarVU_422YUYV), E, E, E, E),
    ROW(12, 4, 2, V(420SemiPlanarUV_422UYVY), E, E, E, E),
    ROW(12, 4, 0, E, V(420SemiPlanarUV_422UYVY_Deint), V(420SemiPlanarUV_422UYVY_OneFourth), E, E),
    ROW(13, 4, 0, V(420SemiPlanarVU_422UYVY), V(420SemiPlanarVU_422UYVY_Deint),
        V(420SemiPlanarVU_422UYVY_OneFourth), E, E),
    ROW(12, 6, 0, V(420SemiPlanarUV_ARGB), V(420SemiPlanarUV_ARGB_Deint), V(420SemiPlanarUV_ARGB_OneFourth),
        E, E),
    ROW(12, 7, 2, V(420SemiPlanarUV_BGRA), E, E, E, E),
    ROW(12, 7, 0, E, V(420SemiPlanarUV_BGRA_Deint), V(420SemiPlanarUV_BGRA_OneFourth), E, E),
    ROW(12, 8, 0, V(420SemiPlanarUV_RGBA), V(420SemiPlanarUV_RGBA_Deint), V(420SemiPlanarUV_RGBA_OneFourth),
        E, E),
    ROW(13, 6, 0, V(420SemiPlanarVU_ARGB), V(420SemiPlanarVU_ARGB_Deint), V(420SemiPlanarVU_ARGB_OneFourth),
        E, E),
    ROW(13, 7, 0, V(420SemiPlanarVU_BGRA), V(420SemiPlanarVU_BGRA_Deint), V(420SemiPlanarVU_BGRA_OneFourth),
        E, E),
    ROW(13, 8, 0, V(420SemiPlanarVU_RGBA), V(420SemiPlanarVU_RGBA_Deint), V(420SemiPlanarVU_RGBA_OneFourth),
        E, E),
    ROW(14, 1, 0, V(420SemiPlanarUVTiled64x32Swizzled_420Planar),
        V(420SemiPlanarUVTiled64x32Swizzled_420Planar_Deinterlace),
        V(420SemiPlanarUVTiled64x32Swizzled_420Planar_OneFourth), E, E),
    ROW(4, 15, 0, V(422UYVY_420SemiPlanarUVTiled64x16), E, E, E, E),
    ROW(16, 15, 0, V(422YUYV_420SemiPlanarUVTiled64x16), E, E, E, E),
    ROW(1, 15, 0, V(420Planar_420SemiPlanarUVTiled64x16), E, E, E, E),
    ROW(12, 15, 0, V(Planar_Tiled64x16), E, E, E, E),
    ROW(6, 15, 0, V(ARGB_420SemiPlanarUVTiled64x16), E, E, E, E),
    ROW(7, 15, 0, V(BGRA_420SemiPlanarUVTiled64x16), E, E, E, E),
    ROW(8, 15, 0, V(RGBA_420SemiPlanarUVTiled64x16), E, E, E, E),
    ROW(6, 12, 0, V(ARGB_420SemiPlanar), E, E, E, E),
    ROW(7, 12, 0, V(BGRA_420SemiPlanar), E, E, E, E),
    ROW(8, 12, 0, V(RGBA_420SemiPlanar), E, E, E, E),
    ROW(6, 13, 0, V(ARGB_420SemiPlanar), E, E, E, E),
    ROW(7, 13, 0, V(BGRA_420SemiPlanar), E, E, E, E),
    ROW(8, 13, 0, V(RGBA_420SemiPlanar), E, E, E, E),
    ROW(6, 1, 0, V(ARGB_420Planar), E, E, E, E),
    ROW(7, 1, 0, V(BGRA_420Planar), E, E, E, E),
    ROW(8, 1, 0, V(RGBA_420Planar), E, E, E, E),
    ROW(3, 6, 3, V(Matrix_444Planar_Interleaved32), E, E, E, E),
    ROW(3, 7, 3, V(Matrix_444Planar_Interleaved32), E, E, E, E),
    ROW(3, 8, 3, V(Matrix_444Planar_Interleaved32), E, E, E, E),
    ROW(1, 6, 1, V(Matrix_420Planar_Interleaved32), E, V(Matrix_420Planar_Interleaved32_OneFourth), E, E),
    ROW(1, 7, 1, V(Matrix_420Planar_Interleaved32), E, V(Matrix_420Planar_Interleaved32_OneFourth), E, E),
    ROW(1, 8, 1, V(Matrix_420Planar_Interleaved32), E, V(Matrix_420Planar_Interleaved32_OneFourth), E, E),
    ROW(12, 6, 3, V(Matrix_420SemiPlanar_Interleaved32), E, V(Matrix_420SemiPlanar_Interleaved32_OneFourth),
        E, E),
    ROW(12, 7, 3, V(Matrix_420SemiPlanar_Interleaved32), E, V(Matrix_420SemiPlanar_Interleaved32_OneFourth),
        E, E),
    ROW(12, 8, 3, V(Matrix_420SemiPlanar_Interleaved32), E, V(Matrix_420SemiPlanar_Interleaved32_OneFourth),
        E, E),
    ROW(13, 6, 3, V(Matrix_420SemiPlanar_Interleaved32), E, V(Matrix_420SemiPlanar_Interleaved32_OneFourth),
        E, E),
    ROW(13, 7, 3, V(Matrix_420SemiPlanar_Interleaved32), E, V(Matrix_420SemiPlanar_Interleaved32_OneFourth),
        E, E),
    ROW(13, 8, 3, V(Matrix_420SemiPlanar_Interleaved32), E, V(Matrix_420SemiPlanar_Interleaved32_OneFourth),
        E, E),
    ROW(12, 6, 1, E, V(Matrix_420SemiPlanar_Interleaved32_Deint), E, E, E),
    ROW(12, 7, 1, E, V(Matrix_420SemiPlanar_Interleaved32_Deint), E, E, E),
    ROW(12, 8, 1, E, V(Matrix_420SemiPlanar_Interleaved32_Deint), E, E, E),
    ROW(13, 6, 1, E, V(Matrix_420SemiPlanar_Interleaved32_Deint), E, E, E),
    ROW(13, 7, 1, E, V(Matrix_420SemiPlanar_Interleaved32_Deint), E, E, E),
    ROW(13, 8, 1, E, V(Matrix_420SemiPlanar_Interleaved32_Deint), E, E, E),
    ROW(6, 3, 1, V(Matrix_Interleaved32_444Planar), E, E, E, E),
    ROW(7, 3, 1, V(Matrix_Interleaved32_444Planar), E, E, E, E),
    ROW(8, 3, 1, V(Matrix_Interleaved32_444Planar), E, E, E, E),
    ROW(6, 1, 1, V(Matrix_Interleaved32_420Planar), E, E, E, E),
    ROW(7, 1, 1, V(Matrix_Interleaved32_420Planar), E, E, E, E),
    ROW(8, 1, 1, V(Matrix_Interleaved32_420Planar), E, E, E, E),
    ROW(6, 12, 1, V(Matrix_Interleaved32_420SemiPlanar), E, E, E, E),
    ROW(7, 12, 1, V(Matrix_Interleaved32_420SemiPlanar), E, E, E, E),
    ROW(8, 12, 1, V(Matrix_Interleaved32_420SemiPlanar), E, E, E, E),
    ROW(6, 13, 1, V(Matrix_Interleaved32_420SemiPlanar), E, E, E, E),
    ROW(7, 13, 1, V(Matrix_Interleaved32_420SemiPlanar), E, E, E, E),
    ROW(8, 13, 1, V(Matrix_Interleaved32_420SemiPlanar), E, E, E, E),
    ROW(6, 7, 1, V(Matrix_Interleaved32_Interleaved32), E, E, E, E),
    ROW(6, 8, 1, V(Matrix_Interleaved32_Interleaved32), E, E, E, E),
    ROW(7, 6, 1, V(Matrix_Interleaved32_Interleaved32), E, E, E, E),
    ROW(7, 8, 1, V(Matrix_Interleaved32_Interleaved32), E, E, E, E),
    ROW(8, 6, 1, V(Matrix_Interleaved32_Interleaved32), E, E, E, E),
    ROW(8, 7, 1, V(Matrix_Interleaved32_Interleaved32), E, E, E, E),
    ROW(6, 15, 1, V(Matrix_Interleaved32_420SemiPlanarTiled64x16), E, E, E, E),
    ROW(7, 15, 1, V(Matrix_Interleaved32_420SemiPlanarTiled64x16), E, E, E, E),
    ROW(8, 15, 1, V(Matrix_Interleaved32_420SemiPlanarTiled64x16), E, E, E, E),
};

// The order must follow MDConverterIdentityEntry, whose values index this array. The last two
// entries belong to the resample and rotate units, so their status words and preferences come from
// there and not from the base unit.
const MDConverterFunction kIdentityTable[kIdentityEntries] = {
    V(Identity8_Deint),
    S(Identity8_OneFourth),
    S(Identity8_HalfHeight),
    S(Identity8_HalfWidth),
    S(Identity),
    Fn(kConverterUnitResample, kConverterKindVector, "VU_Identity8_Resample"),
    Fn(kConverterUnitRotate, kConverterKindVector, "VU_Identity8_Rotate"),
};

#undef ROW
#undef E
#undef N
#undef S
#undef V

// The live tables: the constant rows above with the builds the kernel units
// installed.
struct CTables {
  // The format fields have no default initialiser, so a new CTables holds indeterminate values
  // until the rows are copied in.
  MDConverterTableRecord rows[kConverterTableRows];
  MDConverterFunction identity[kIdentityEntries];
};

// Builds 2 and 3 of every function of both tables named in the list.
void InstallUnitKernels(CTables* tables, const MDConverterKernelEntry* list) {
  // A null list installs nothing, and a null name ends the list. Both tables are scanned in full
  // for each entry because one name can stand in several rows: "VU_ARGB_BGRA" serves both 6 to 7
  // and 7 to 6. Build slots 0 and 1 are left as they are.
  for (; list != nullptr && list->name != nullptr; ++list) {
    auto install = [list](MDConverterFunction& f) {
      if (f.name == nullptr || std::strcmp(f.name, list->name) != 0) return;
      f.builds.builds[kBuildAvx2] = list->build2;
      f.builds.builds[kBuildSse] = list->build3;
    };
    for (MDConverterTableRecord& row : tables->rows) {
      for (MDConverterFunction& f : row.functions) install(f);
    }
    for (MDConverterFunction& f : tables->identity) install(f);
  }
}

// Only equality with an earlier reading means anything; the number itself is not a count of
// installed builds.
std::atomic<uint32_t> gTablesGeneration{0};

// Called after the change is written, so a reader that loads the new number with acquire order
// also sees the writes that came before it.
void TablesChanged() { gTablesGeneration.fetch_add(1, std::memory_order_acq_rel); }

CTables& LiveTables() {
  // A function-local static is built once, by the first caller, while other threads wait for it.
  // The names must be copied in before the unit lists are installed, since installation finds its
  // targets by name. This first fill does not move the generation, as no search can have seen the
  // tables earlier.
  static CTables tables = [] {
    CTables t;
    std::memcpy(t.rows, kTable, sizeof(kTable));
    for (int32_t i = 0; i < kIdentityEntries; ++i) t.identity[i] = kIdentityTable[i];
    InstallUnitKernels(&t, BaseUnitConverterKernels());
    InstallUnitKernels(&t, ResampleUnitConverterKernels());
    InstallUnitKernels(&t, RotateUnitConverterKernels());
    return t;
  }();
  return tables;
}

// The rows of each pair of formats, chained in table order: the search
// walks the few rows of its pair, not all of them. The formats of the rows
// are constants (installing builds changes only the functions).
struct CPairRows {
  // Holds the first row of each pair, or -1 for a pair without rows. Row numbers up to 117 fit
  // easily in int16_t.
  int16_t first[kKernelFormatCount][kKernelFormatCount];
  int16_t next[kConverterTableRows];
};

// Appends each row to the end of its pair's chain in a single pass. For the pair 1, 9 the table
// has rows 0 and 8, so first[1][9] is 0, next[0] is 8 and next[8] is -1.
constexpr CPairRows MakePairRows() {
  CPairRows index{};
  for (auto& row : index.first) {
    for (int16_t& r : row) r = -1;
  }
  // Points at the next field of the last row seen for each pair, and is null while the pair has no
  // row. The pointers reach into index and are dropped when the function returns.
  int16_t* last[kKernelFormatCount][kKernelFormatCount] = {};
  for (int32_t r = 0; r < kConverterTableRows; ++r) {
    const int32_t s = kTable[r].sourceFormat, d = kTable[r].destinationFormat;
    // Each row starts as the end of its chain; a later row of the same pair overwrites this.
    index.next[r] = -1;
    // A reference, so that moving tail below updates the array entry and not a local copy.
    int16_t*& tail = last[s][d];
    *(tail != nullptr ? tail : &index.first[s][d]) = int16_t(r);
    tail = &index.next[r];
  }
  return index;
}

// Every row's formats index the chains (a format past them would not
// compile here).
constexpr CPairRows kPairRows = MakePairRows();

// Guards the snapshot and its flag only. The live tables are not covered by it, so tests change
// them while no conversion is running.
std::mutex gSnapshotLock;
bool gHaveSnapshot = false;
CTables gSnapshot;

// constinit guarantees that the three preferences are initialised at compile time, so they are
// ready before any dynamic initialiser, including the registration below, uses them.
constinit CKernelUnitPreference gBaseUnit{"MDCONVERTER_BASE", kBuildAvx2};
constinit CKernelUnitPreference gResampleUnit{"MDCONVERTER_RESAMPLE", kBuildAvx2};
constinit CKernelUnitPreference gRotateUnit{"MDCONVERTER_ROTATE", kBuildAvx2};
// The variable exists for the side effect of its initialiser: the comma operators register the
// units in the order base, resample, rotate and then yield true. Registration keeps the addresses
// of objects with static lifetime.
[[maybe_unused]] const bool gUnitsRegistered =
    (RegisterKernelUnit(&gBaseUnit), RegisterKernelUnit(&gResampleUnit), RegisterKernelUnit(&gRotateUnit), true);

// Status words of builds 2 and 3 of the three units, set once from what the
// processor runs (every build of a unit is built for the same instruction
// sets, so the units share the rule).
struct CStatusWords {
  // Indexed by unit, then build number. Columns 0 and 1 stay zero and are not handed out by
  // GetConverterBuildStatus.
  int32_t words[3][4] = {};
};

CStatusWords& StatusWords() {
  static CStatusWords status = [] {
    CStatusWords s;
    const uint32_t runnable = RunnableKernelBuilds();
    for (int32_t unit = 0; unit < 3; ++unit) {
      // Bit b of the mask stands for build b. With a mask of binary 1000, build 2 gets (8 >> 2) &
      // 1 = 0 and build 3 gets (8 >> 3) & 1 = 1.
      for (int32_t build : {kBuildAvx2, kBuildSse}) s.words[unit][build] = (runnable >> build) & 1u;
    }
    return s;
  }();
  return status;
}

// Builds 0 and 1 have no status word, so the answer for them is false; a vector function can
// therefore be usable only through build 2 or 3.
bool StatusAllows(int32_t unit, int32_t build) {
  const int32_t* word = GetConverterBuildStatus(unit, build);
  return word != nullptr && *word != 0;
}

}  // namespace

// The flags value is itself the index, so the order of the names must match the bits of
// MDConverterPathFlags. For example, 5 is matrix (1) plus slow destination (4) and gives
// "(matrix,normal->slow)".
const char* GetPathFlagsName(int32_t flags) {
  static const char* const kNames[16] = {
      "(normal->normal)",
      "(matrix,normal->normal)",
      "(slow->normal)",
      "(matrix,slow->normal)",
      "(normal->slow)",
      "(matrix,normal->slow)",
      "(slow->slow)",
      "(matrix,slow->slow)",
      "(rotation,normal->normal)",
      "(rotation,matrix,normal->normal)",
      "(rotation,slow->normal)",
      "(rotation,matrix,slow->normal)",
      "(rotation,normal->slow)",
      "(rotation,matrix,normal->slow)",
      "(rotation,slow->slow)",
      "(rotation,matrix,slow->slow)",
  };
  return flags >= 0 && flags < 16 ? kNames[flags] : "(<unknown>)";
}

// Points into the live tables, which last until the program ends; later installations show through
// the same pointer. Row numbers from the chain functions index this array directly, as both come
// from kTable.
const MDConverterTableRecord* GetConverterTable() { return LiveTables().rows; }

const MDConverterFunction* GetConverterIdentityTable() { return LiveTables().identity; }

// The bounds test comes first because formats arrive from callers, and the index has room only for
// 0 to kKernelFormatCount - 1.
int32_t FirstConverterTableRow(int32_t sourceFormat, int32_t destinationFormat) {
  if (sourceFormat < 0 || sourceFormat >= kKernelFormatCount || destinationFormat < 0 ||
      destinationFormat >= kKernelFormatCount)
    return -1;
  return kPairRows.first[sourceFormat][destinationFormat];
}

// Takes -1 as well and answers -1, so a walk can run from the first row until the number turns
// negative.
int32_t NextConverterTableRow(int32_t row) {
  return row >= 0 && row < kConverterTableRows ? kPairRows.next[row] : -1;
}

// Slots do not follow the order of the operation numbers (18 is slot 4, 20 is slot 2), hence a
// switch and no arithmetic. Unknown operations land in the slot that is empty in every row, so a
// search finds nothing usable for them.
int32_t ConverterSlotOfOperation(int32_t operation) {
  switch (operation) {
    case 0: return kSlotPlain;
    case 17: return kSlotDeint;
    case 18: return kSlotHalfWidth;
    case 19: return kSlotHalfHeight;
    case 20: return kSlotOneFourth;
    default: return kSlotOther;
  }
}

// Tests go from the cheapest and most general to those of the kind. The range check must come
// first, as build is used both as an array index and as a shift count.
bool IsBuildUsable(const MDConverterFunction& function, int32_t build) {
  if (build < 0 || build >= kKernelBuildSlots || function.builds.builds[build] == nullptr) return false;
  switch (function.kind) {
    case kConverterKindScalar: return true;  // plain code, compiled once for the baseline processor
    // Refused even if builds have been installed under the name, so a search moves past the NEON
    // rows at the head of the table to the later rows of the same pair.
    case kConverterKindNEON: return false;
    default: break;
  }
  // The other kinds hold a kernel unit's builds, code for the instruction
  // sets of build b: never usable where the processor lacks them, whatever a
  // status word says.
  if ((RunnableKernelBuilds() & (1u << build)) == 0) return false;
  // Scalar and NEON have already returned, so the default here covers only kinds that name a
  // processor feature and need no status word.
  switch (function.kind) {
    case kConverterKindVector: return StatusAllows(function.unit, build);
    case 1:
    case 2: return HasFeature(function.kind) != 0 && StatusAllows(function.unit, build);
    default: return HasFeature(function.kind) != 0;
  }
}

// Answers a build number and not a truth value: 0 is a valid result, so callers must compare with
// -1. If builds 2 and 3 are both installed but the processor runs only 3, build 2 is passed over
// and the result is 3. The unit's preference plays no part.
int32_t IsUsable(const MDConverterFunction& function) {
  for (int32_t build = 0; build < kKernelBuildSlots; ++build) {
    if (IsBuildUsable(function, build)) return build;
  }
  return -1;
}

CKernelUnitPreference& ConverterUnitPreference(int32_t unit) {
  if (unit == kConverterUnitResample) return gResampleUnit;
  if (unit == kConverterUnitRotate) return gRotateUnit;
  return gBaseUnit;
}

// The pointer leads to the live word, so a value forced later by a test is seen through it.
const int32_t* GetConverterBuildStatus(int32_t unit, int32_t build) {
  if (unit < 0 || unit > 2 || (build != kBuildAvx2 && build != kBuildSse)) return nullptr;
  return &StatusWords().words[unit][build];
}

// When read before a search and stored with the result, a change made during the search leaves the
// stored number behind, and the result is recognised as stale.
uint32_t GetConverterTablesGeneration() { return gTablesGeneration.load(std::memory_order_acquire); }

// Replaces both builds, so passing null takes a build out. The count can exceed one:
// "VU_AnyPlanar_AnyPlanar" stands in six rows and answers 6.
int32_t SetConverterFunctionBuilds(const char* name, MDConverterKernel build2, MDConverterKernel build3) {
  if (name == nullptr) return 0;
  // The first call builds the tables with the units' own kernels, so the builds given here replace
  // those and are not overwritten by them later.
  CTables& tables = LiveTables();
  int32_t count = 0;
  auto install = [&](MDConverterFunction& f) {
    if (f.name == nullptr || std::strcmp(f.name, name) != 0) return;
    f.builds.builds[kBuildAvx2] = build2;
    f.builds.builds[kBuildSse] = build3;
    ++count;
  };
  for (MDConverterTableRecord& row : tables.rows) {
    for (MDConverterFunction& f : row.functions) install(f);
  }
  for (MDConverterFunction& f : tables.identity) install(f);
  // Moves the generation even when no name matched; that costs cached results one needless search
  // and nothing more.
  TablesChanged();
  return count;
}

// Forcing a nonzero value does not enable a build the processor lacks, because IsBuildUsable
// checks the processor separately; forcing 0 does disable one for vector functions. An unknown
// unit or build changes nothing, the generation included.
void SetConverterBuildStatusForTesting(int32_t unit, int32_t build, int32_t value) {
  if (unit < 0 || unit > 2 || (build != kBuildAvx2 && build != kBuildSse)) return;
  const uint32_t runnable = RunnableKernelBuilds();
  StatusWords().words[unit][build] = value >= 0 ? value : int32_t((runnable >> build) & 1u);
  TablesChanged();
}

// Each call replaces the earlier snapshot. Forced status words are not part of it and have to be
// given back with -1.
void SnapshotConverterTablesForTesting() {
  std::lock_guard<std::mutex> hold(gSnapshotLock);
  gSnapshot = LiveTables();
  gHaveSnapshot = true;
}

void ClearConverterBuildsForTesting() {
  CTables& tables = LiveTables();
  for (MDConverterTableRecord& row : tables.rows) {
    // Empties all build slots, 0 and 1 included, but keeps names, units and kinds, so builds can
    // be installed again by name.
    for (MDConverterFunction& f : row.functions) f.builds = {};
  }
  for (MDConverterFunction& f : tables.identity) f.builds = {};
  TablesChanged();
}

void RestoreConverterTablesForTesting() {
  std::lock_guard<std::mutex> hold(gSnapshotLock);
  // Without a snapshot the tables stay as they are. The snapshot is kept after the copy, so a test
  // can restore from it more than once.
  if (gHaveSnapshot) LiveTables() = gSnapshot;
  TablesChanged();
}
