/*
 * Checks system-memory frames from the outside: where planes land in a block, which subtype a
 * frame gets, how long a mapping holds its source, and how failures come back. Many objects are
 * made through SafeNew, which returns the thrown code, so that a refusal can be compared by value.
 * Devices made with a null adapter are CPU devices, while fake frames and devices play the part of
 * other memory. Several tests compare log text word for word, so the tags and numbers in the two
 * source files and the strings here must change together.
 */
#include "frames/memory/memory_buffer_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "atoms/testing/atom_vectors.h"
#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "base/text/md5_hash.h"
#include "frames/abstract_frame_store.h"
#include "frames/frame_results.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_library.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/fake_frame.h"
#include "media/testing/picture_traits.h"

namespace {

using atom_test::ReadVectors;
using atom_test::ThrownCode;

// Repeated here because the constant in memory_buffer_frame.cpp is private to that file; the two
// values must stay equal.
constexpr CAbstractFrameSubtype kSlowSubtype = CAbstractFrameSubtype(2);

// The subtype is a parameter so that a test can also ask for slow memory, which the device's own
// blocks cannot provide.
CAbstractFrameSpec BufferMemorySpec(const CImageTraits& traits,
                              CAbstractFrameSubtype subtype = kFrameSubtypeDefault) {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits,
                            kMapModeAny, subtype);
}

// Takes whatever has a Print into a CStringBuilder; the tests pass adapters, devices and mapped
// blocks.
template <class Printable>
std::string PrintedFrame(const Printable& object) {
  CStringBuilder text;
  object.Print(text);
  return text.GetText();
}

// Both pointers must lie in the same block, since pointer subtraction is defined only within one
// array.
int64_t Offset(const uint8_t* plane, const uint8_t* base) { return plane - base; }

bool IsAligned(const void* p, uint64_t alignment) {
  return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// A memory frame made through SafeNew as the creators make it; the code of a
// failure goes to *code.
template <class... Args>
CMemoryBufferFramePtr MakeMemoryFrame(UlqResult* code, Args&&... args) {
  CMemoryBufferFramePtr frame;
  *code = SafeNew(frame, std::forward<Args>(args)...);
  // After a failure the pointer is empty, so callers can check the code and the pointer
  // separately.
  return frame;
}

// A device whose frames are not in system memory (the frames of a test
// back-end), with a logger.
class CLoggedFakeDevice : public CAbstractFrameDevice {
 public:
  // The logger matters here: CMappedFrameBlock reports a failed mapping through the logger of the
  // mapped frame's device, and a test reads that line back.
  explicit CLoggedFakeDevice(const CRelayLoggerPtr& logger)
      : CAbstractFrameDevice(logger, kDefaultMarkerCheckInterval) {}
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override {
    return new CFakeFrame(store);
  }
};

// --- Plane layouts ----------------------------------------------------------

// Every format's planes by ffmpeg's picture arithmetic (testdata), laid out
// with plane exponents 0 (ffmpeg's tight buffer), 4 and 6: the block is
// exactly that size, each plane starts where the layout puts it and on its
// boundary, and the block itself is 64-byte aligned.
TEST(MemoryBufferFrame, PlaneLayoutsFollowFfmpegPictureArithmetic) {
  // The ten fields are format, plane order in hex, width, height, plane exponent, total bytes and
  // four plane offsets, where "-" marks a plane the format lacks.
  const auto lines = ReadVectors("memory_plane_layout_vectors", "layout", 10, false);
  // Without this an empty list would pass, as the loop would check nothing.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const auto& f = line.fields;
    const int32_t format = std::stoi(f[0]);
    const uint32_t order = uint32_t(std::stoul(f[1], nullptr, 16));
    const int32_t width = std::stoi(f[2]);
    const int32_t height = std::stoi(f[3]);
    const int32_t exponent = std::stoi(f[4]);
    const int64_t total = std::stoll(f[5]);
    SCOPED_TRACE(format);
    SCOPED_TRACE(f[1] + " " + f[2] + "x" + f[3] + " e=" + f[4]);
    CImageTraits traits = PictureTraits(format, width, height);
    traits.SetPlaneOrder(order);
    traits.SetForcedAllocSize(width, height);  // ffmpeg's w x h, no margins
    // The block exponent stays 6 while the plane exponent follows the line, so the 64-byte check
    // below holds for every line.
    const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr, exponent, 6));
    UlqResult code = 0;
    // The null block sends the constructor to AllocateBlock, so the size comes from this device's
    // plane exponent.
    const CMemoryBufferFramePtr frame = MakeMemoryFrame(&code, traits, CMemoryBufferBlockPtr(), device, kMapModeAny);
    ASSERT_EQ(code, kResultSuccess);
    const CMemoryBufferBlockPtr& block = frame->GetBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetSize(), total);
    EXPECT_TRUE(IsAligned(block->GetData(), 64));
    const CImageBufferSpec& buffer = frame->GetBufferSpec();
    for (int32_t plane = 0; plane < 4; ++plane) {
      // An absent plane must be null, so that nobody can take a stale or computed address for
      // pixels.
      if (f[6 + plane] == "-") {
        EXPECT_EQ(buffer.mPlanes[plane], nullptr) << plane;
        continue;
      }
      ASSERT_NE(buffer.mPlanes[plane], nullptr) << plane;
      EXPECT_EQ(Offset(buffer.mPlanes[plane], block->GetData()), std::stoll(f[6 + plane])) << plane;
      // Follows from the offset only because the block is aligned at least as coarsely as the
      // planes: exponent 6 asks for 64 bytes and the block gives 64. For exponent 0 the shift
      // gives 1, which any address meets.
      EXPECT_TRUE(IsAligned(buffer.mPlanes[plane], uint64_t(1) << exponent)) << plane;
    }
  }
}

// Without forced sizes the traits' own allocation applies: 1080 rows are
// aligned to 1088 and get 2 extra rows, so NV12 1920 x 1080 holds
// 1920 x 1090 luma bytes and 1920 x 545 chroma bytes.
TEST(MemoryBufferFrame, DefaultDeviceAllocatesTheTraitsOwnMargins) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  // Runs the whole path: creator, frame constructor, AllocateBlock, then back into the device for
  // the block.
  const CCountedPtr<CAbstractFrame> made = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 1920, 1080)));
  const CMemoryBufferFramePtr frame = made.DynamicCast<CMemoryBufferFrame>();
  ASSERT_NE(frame, nullptr);
  // 2092800 luma bytes plus 1046400 chroma bytes make 3139200. The luma size is a multiple of 16,
  // so the 16-byte plane alignment adds no padding between the planes.
  EXPECT_EQ(frame->GetBlock()->GetSize(), 1920 * 1090 + 1920 * 545);
  EXPECT_EQ(Offset(frame->GetBufferSpec().mPlanes[1], frame->GetBufferSpec().mPlanes[0]), 1920 * 1090);
  EXPECT_EQ(frame->GetBlock()->GetAlignmentExponent(), 6);
}

TEST(MemoryBufferDevice, BlockAlignmentFollowsTheBlockExponent) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  // Each row pairs a block exponent with the boundary expected. From 4 up that is 2^exponent; for
  // 3 the row expects 16 bytes, not 8.
  const struct {
    int32_t exponent;
    uint64_t alignment;
  } cases[] = {{3, 16}, {4, 16}, {6, 64}, {12, 4096}};
  CImageTraits traits = PictureTraits(kFormatY800, 10, 10);
  traits.SetForcedAllocSize(10, 10);  // 100 bytes
  for (const auto& c : cases) {
    // A plane exponent of 0 is used as given and does not fall back to the device's 4, which only
    // a negative value does.
    const CMemoryBufferBlockPtr block = device->MakeMemoryBufferBlock(traits, 0, c.exponent);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetSize(), 100);
    EXPECT_TRUE(IsAligned(block->GetData(), c.alignment)) << c.exponent;
  }
  // Below 0 the device's own exponents: 16-byte planes in a 64-byte block.
  const CMemoryBufferBlockPtr own = device->MakeMemoryBufferBlock(PictureTraits(kFormatYUV420P, 10, 10), -1, -1);
  EXPECT_EQ(own->GetAlignmentExponent(), 6);
  // Matching the size for exponent 4 shows that -1 was replaced by the device's plane exponent.
  EXPECT_EQ(uint32_t(own->GetSize()), PictureTraits(kFormatYUV420P, 10, 10).GetAdjacentAllocationSize(4, 0, 0));
}

// --- Adapter, library, device -------------------------------------------------

TEST(MemoryBufferAdapterID, OneCPUThatPrintsAndHashesAlike) {
  const CAbstractAdapterIDPtr& global = GetMemoryBufferAdapterID();
  ASSERT_NE(global, nullptr);
  // Compares addresses: a second call must return the same object, not an equal one.
  EXPECT_EQ(GetMemoryBufferAdapterID().Get(), global.Get());
  // A separate object of the same class, so that sameness below must come from the class and not
  // from the address.
  const CMemoryBufferAdapterIDPtr other(new CMemoryBufferAdapterID(nullptr));
  EXPECT_TRUE(other->IsCPU());
  EXPECT_TRUE(other->IsSameAdapter(global.Get()));
  // Asked in both directions, since each call runs the method of a different object.
  EXPECT_TRUE(global->IsSameAdapter(other.Get()));
  const CCountedPtr<CFakeAdapterID> gpu(new CFakeAdapterID(kGPUManufacturerNVIDIA, "GPU", 1));
  EXPECT_FALSE(other->IsSameAdapter(gpu.Get()));
  EXPECT_EQ(std::string(other->GetName()), "CPU");
  EXPECT_EQ(other->GetManufacturer(), kGPUManufacturerCPU);
  // A backward search limited to position 0 can match only at the start, so the result 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(PrintedFrame(*other).rfind("[MemoryBufferAdapter Manuf:", 0), 0u) << PrintedFrame(*other);
  EXPECT_EQ(PrintedFrame(*other).back(), ']');

  CMD5Hash a, b, constant;
  global->UpdateHash(a);
  other->UpdateHash(b);
  const uint32_t word = 0xBABEFACEu;
  // The expected digest is fed with the constant word and nothing else, so equality below proves
  // that no name, logger or address enters the hash.
  constant.UpdateInt32(&word);
  uint8_t da[16], db[16], dc[16];
  a.Final(da);
  b.Final(db);
  constant.Final(dc);
  // Building the strings from a pointer range compares all 16 bytes; a digest may contain zero
  // bytes, which would cut a C string short.
  EXPECT_EQ(std::string(da, da + 16), std::string(db, db + 16));
  EXPECT_EQ(std::string(da, da + 16), std::string(dc, dc + 16));
}

TEST(MemoryBufferLibrary, ServesMemoryFramesOnly) {
  const CMemoryBufferLibraryPtr library(new CMemoryBufferLibrary(12345));
  EXPECT_STREQ(library->GetName(), "<MemoryBufferLibrary>");
  EXPECT_EQ(library->GetModule(), nullptr);
  EXPECT_FALSE(library->IsOwned());
  // Subtypes 0 and 3 are the neighbours just outside the served pair 1 and 2. The last two rows
  // show that a valid subtype does not help a frame of another type.
  const struct {
    CAbstractFrameType type;
    int32_t subtype;
    bool served;
  } cases[] = {{kFrameTypeMemoryBuffer, 1, true}, {kFrameTypeMemoryBuffer, 2, true},
               {kFrameTypeMemoryBuffer, 0, false}, {kFrameTypeMemoryBuffer, 3, false},
               {kFrameTypeAbstract, 1, false},     {kFrameTypeDirect3D11, 1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(library->IsKind(c.type, CAbstractFrameSubtype(c.subtype)), c.served)
        << c.type << "/" << c.subtype;
  }
}

TEST(MemoryBufferDevice, AdapterExponentsAndServedSpecs) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  // The null adapter was replaced by the process-wide identity itself, not by a new one.
  EXPECT_EQ(device->GetAdapterID().Get(), GetMemoryBufferAdapterID().Get());
  EXPECT_EQ(device->GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(device->GetPlaneAlignmentBits(), 4);
  EXPECT_EQ(device->GetBlockAlignmentBits(), 6);
  const std::string printed = PrintedFrame(*device);
  EXPECT_EQ(printed.rfind("[Type:MemoryBuffer AdapterID:[MemoryBufferAdapter ", 0), 0u) << printed;
  // The leading bracket closes the adapter's text, so the exponents must follow the inherited
  // fields directly.
  EXPECT_NE(printed.find("] PlaneAlignBits:4 BlockAlignBits:6]"), std::string::npos) << printed;

  EXPECT_TRUE(device->CanServeSpec(BufferMemorySpec(PictureTraits(kFormatNV12, 8, 8), kFrameSubtypeAny)));
  EXPECT_TRUE(device->CanServeSpec(BufferMemorySpec(PictureTraits(kFormatNV12, 8, 8), kFrameSubtypeDefault)));
  // Refused up front, in step with MakeFrame, which fails for the same subtype because the blocks
  // made here are ordinary memory.
  EXPECT_FALSE(device->CanServeSpec(BufferMemorySpec(PictureTraits(kFormatNV12, 8, 8), kSlowSubtype)));

  // A CPU identity of another class is accepted; a GPU is refused.
  const CAbstractAdapterIDPtr cpu(new CFakeAdapterID(kGPUManufacturerCPU, "cpu", 7, true));
  CMemoryBufferDevicePtr made;
  EXPECT_EQ(SafeNew(made, cpu, CRelayLoggerPtr()), kResultSuccess);
  // The device keeps the identity it was given and does not swap it for the process-wide one.
  EXPECT_EQ(made->GetAdapterID().Get(), cpu.Get());
  const CAbstractAdapterIDPtr gpu(new CFakeAdapterID(kGPUManufacturerAMD, "gpu", 8));
  // Emptied first, so that the null check below speaks of the refused attempt and not of the
  // device made before.
  made.Clear();
  EXPECT_EQ(SafeNew(made, gpu, CRelayLoggerPtr()), kAFNeedsCPUAdapter);
  EXPECT_EQ(made, nullptr);
}

// --- Subtypes and blocks ----------------------------------------------------------

TEST(MemoryBufferFrame, SlowMemoryDecidesTheSubtype) {
  CImageTraits slow = PictureTraits(kFormatNV12, 16, 16);
  slow.SetSlowMemory(true);
  // With neither block nor device the traits' flag decides the subtype, and the adapter falls back
  // to the CPU.
  EXPECT_EQ(MakeMemoryFrameSpec(slow, nullptr, nullptr, kMapModeRead).GetSubtype(), kSlowSubtype);
  EXPECT_EQ(MakeMemoryFrameSpec(PictureTraits(kFormatNV12, 16, 16), nullptr, nullptr, kMapModeRead).GetSubtype(),
            kFrameSubtypeDefault);
  const CAbstractFrameSpec spec = MakeMemoryFrameSpec(PictureTraits(kFormatNV12, 16, 16), nullptr, nullptr, kMapModeRead);
  EXPECT_EQ(spec.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(spec.GetAdapterID().Get(), GetMemoryBufferAdapterID().Get());
  EXPECT_EQ(spec.GetMapMode(), kMapModeRead);
  // An ordinary block overrides the traits' flag.
  const CMemoryBufferBlockPtr block(new CMemoryBufferBlock(4096, 6));
  // The traits are still flagged slow here; the block's own flag is the one that counts.
  EXPECT_EQ(MakeMemoryFrameSpec(slow, block.Get(), nullptr, kMapModeAny).GetSubtype(), kFrameSubtypeDefault);

  // The device's blocks are ordinary memory: a frame that must be slow
  // memory cannot be placed in one.
  UlqResult code = 0;
  // The spec takes subtype 2 from the traits, the default device then makes an ordinary block, and
  // AssignPlanesFromBlock throws on the mismatch.
  EXPECT_EQ(MakeMemoryFrame(&code, slow, CMemoryBufferBlockPtr(), CMemoryBufferDevicePtr(), kMapModeAny), nullptr);
  EXPECT_EQ(code, kResultUnexpected);
  // The same refusal by the other constructor, where the subtype comes straight from the spec and
  // the traits are ordinary.
  EXPECT_EQ(MakeMemoryFrame(&code, CMemoryBufferDevicePtr(), BufferMemorySpec(PictureTraits(kFormatNV12, 16, 16), kSlowSubtype)), nullptr);
  EXPECT_EQ(code, kResultUnexpected);

  // Over a given ordinary block: subtype 1, planes inside the block.
  const CMemoryBufferFramePtr frame =
      MakeMemoryFrame(&code, slow, block, CMemoryBufferDevicePtr(), kMapModeAny);
  ASSERT_EQ(code, kResultSuccess);
  EXPECT_EQ(frame->GetSpec().GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(frame->GetBlock(), block);
  // Plane 0 starts at the block's first byte, whichever exponent was chosen.
  EXPECT_EQ(frame->GetBufferSpec().mPlanes[0], block->GetData());
  // Without a device each frame gets a default device of its own.
  const CMemoryBufferDevice* device = frame->GetMemoryDevice();
  ASSERT_NE(device, nullptr);
  // 4 is the default plane exponent, which shows that the fallback device was built with the
  // defaults.
  EXPECT_EQ(device->GetPlaneAlignmentBits(), 4);
}

// A block made by another device may be packed tighter than this device's
// planes: the planes still stay inside it; a block too small for the picture
// is refused.
TEST(MemoryBufferFrame, GivenBlocksKeepThePlanesInside) {
  CImageTraits traits = PictureTraits(kFormatYUV420P, 15, 9);
  traits.SetForcedAllocSize(15, 9);
  // 15 x 9 luma bytes are 135. Chroma is halved and rounded up to 8 x 5, which is 40 bytes twice,
  // so the tight size is 215.
  const uint32_t tight = traits.GetAdjacentAllocationSize(0, 0, 0);
  // The test depends on this: if the exponent 4 layout also fitted, it would be taken first and
  // the fallback to 0 would never run.
  ASSERT_LT(tight, traits.GetAdjacentAllocationSize(4, 0, 0));
  const CMemoryBufferBlockPtr block(new CMemoryBufferBlock(int32_t(tight), 6));
  UlqResult code = 0;
  const CMemoryBufferFramePtr frame = MakeMemoryFrame(&code, traits, block, CMemoryBufferDevicePtr(), kMapModeAny);
  ASSERT_EQ(code, kResultSuccess);
  const CImageBufferSpec& buffer = frame->GetBufferSpec();
  // 135 is the packed offset; with 16-byte planes the second plane would start at 144.
  EXPECT_EQ(Offset(buffer.mPlanes[1], block->GetData()), 15 * 9);
  EXPECT_EQ(Offset(buffer.mPlanes[2], block->GetData()), 15 * 9 + 8 * 5);

  // One byte below the tightest layout, so both exponents are rejected and the constructor throws
  // instead of shortening a plane.
  const CMemoryBufferBlockPtr small(new CMemoryBufferBlock(int32_t(tight) - 1, 6));
  EXPECT_EQ(MakeMemoryFrame(&code, traits, small, CMemoryBufferDevicePtr(), kMapModeAny), nullptr);
  EXPECT_EQ(code, kResultInvalidArg);
}

TEST(MemoryBufferFrame, FailedBlockLeavesAFrameWithoutPlanes) {
  const CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, logger));
  // 40000 x 40000 x 8 bytes does not fit a 32-bit block.
  const CCountedPtr<CAbstractFrame> frame = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatRGBA64, 40000, 40000)));
  const CMemoryBufferFramePtr memory = frame.DynamicCast<CMemoryBufferFrame>();
  // The frame is made all the same. Only its empty block and null planes tell the caller that
  // there are no pixels.
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->GetBlock(), nullptr);
  EXPECT_EQ(memory->GetBufferSpec().mPlanes[0], nullptr);
  const auto lines = logger->Lines();
  // Exactly one line: the device logs the failed block, and MakeFrame has nothing to log because
  // the frame itself was built.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CMemoryBufferDevice::MakeMemoryBufferBlock");
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_NE(lines[0].text.find(" evaluating SafeNew(CMemoryBufferBlockPtr, "
                               "traits.GetAdjacentAllocationSize(alignmentBitsForPlanes >= 0 ? "
                               "alignmentBitsForPlanes : mAlignmentBitsForPlanes), "
                               "alignmentBitsForOuterBlock >= 0 ? alignmentBitsForOuterBlock : "
                               "mAlignmentBitsForOuterBlock) at line 2983."),
            std::string::npos)
      << lines[0].text;
}

TEST(MemoryBufferDevice, FailedFrameIsLoggedAndNull) {
  const CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, logger));
  EXPECT_EQ(device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 16, 16), kSlowSubtype)), nullptr);
  const auto lines = logger->Lines();
  // The block was allocated without trouble; only the frame is refused, so the single line comes
  // from MakeFrame.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CMemoryBufferDevice::MakeFrame");
  // The code is printed as a signed number: 0x8000FFFF, E_UNEXPECTED, reads as -2147418113.
  EXPECT_EQ(lines[0].text, std::string("Error -2147418113 (") + ResultName(kResultUnexpected) +
                               ") evaluating SafeNew(CMemoryBufferFramePtr, this, spec) at line 2972.");
}

// --- Mapping ---------------------------------------------------------------------

TEST(MemoryBufferFrame, MapYieldsTheTraitsAndPlanesAndUnmaps) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  const CCountedPtr<CAbstractFrame> frame = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 64, 48)));
  const CMemoryBufferFrame& memory = dynamic_cast<const CMemoryBufferFrame&>(*frame);
  {
    CFrameMapLock map;
    // Starts at a failure value, so that a success read below must have been written by Map.
    UlqResult result = -1;
    frame->Map(map, kMapModeWrite, -1, &result);
    ASSERT_EQ(result, kResultSuccess);
    const CImageBufferSpec& mapping = map.GetMapping();
    EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(mapping, memory.GetBufferSpec()), 0);
    // Equal addresses show that the mapping points into the frame's own memory and is no copy of
    // the pixels.
    for (int32_t p = 0; p < 4; ++p) EXPECT_EQ(mapping.mPlanes[p], memory.GetBufferSpec().mPlanes[p]);
    mapping.mPlanes[0][0] = 0x5A;  // the CPU writes the frame's memory
    // A second mapping must wait; with no time it fails at once.
    CFrameMapLock second;
    frame->Map(second, kMapModeRead, 0, &result);
    EXPECT_EQ(result, kFrameLockBusy);
    // A refused Map must leave the lock empty, or its destructor would release a hold it never
    // had.
    EXPECT_FALSE(second);
  }
  CFrameMapLock again;
  UlqResult result = -1;
  // The first lock went out of scope with the block above and ended the write mapping, so no
  // waiting time is needed now.
  frame->Map(again, kMapModeRead, 0, &result);
  EXPECT_EQ(result, kResultSuccess);
  // The byte written through the first mapping is still there, although DoUnmap writes nothing
  // back.
  EXPECT_EQ(again.GetMapping().mPlanes[0][0], 0x5A);
}

// A frame over another memory frame's mapping views the same planes, keeps
// the source mapped and aliased until both the frame and the block are gone.
TEST(MemoryBufferFrame, FrameOverAMappedMemoryFrame) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  const CCountedPtr<CAbstractFrame> source = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 32, 32)));
  const CMemoryBufferFramePtr sourceMemory = source.DynamicCast<CMemoryBufferFrame>();
  CMappedFrameBlockPtr block;
  // Uses the constructor without a deadline, which is enough because nothing else holds the source
  // yet.
  ASSERT_EQ(SafeNew(block, sourceMemory, kMapModeRead), kResultSuccess);
  EXPECT_EQ(block->GetMapMode(), kMapModeRead);
  // The source is a memory frame of subtype 1, the one case in which a mapping counts as ordinary
  // memory.
  EXPECT_FALSE(block->GetBlockFlag());
  EXPECT_EQ(block->GetData(), sourceMemory->GetBufferSpec().mPlanes[0]);
  // The source itself was laid out with 16-byte planes; the mapped block reports the size for
  // exponent 0.
  EXPECT_EQ(uint32_t(block->GetSize()), PictureTraits(kFormatNV12, 32, 32).GetAdjacentAllocationSize(0, 0, 0));
  EXPECT_EQ(block->GetFrame(), source.Get());
  EXPECT_NE(PrintedFrame(*block).find(" Frame:[Frame:"), std::string::npos) << PrintedFrame(*block);

  UlqResult code = 0;
  CMemoryBufferFramePtr view = MakeMemoryFrame(&code, block, device);
  ASSERT_EQ(code, kResultSuccess);
  EXPECT_EQ(view->GetSpec().GetSubtype(), kFrameSubtypeDefault);
  // The view has no mode of its own: it takes the one the block was mapped with, so a read mapping
  // gives a read frame.
  EXPECT_EQ(view->GetSpec().GetMapMode(), kMapModeRead);
  EXPECT_EQ(view->GetBufferSpec().mPlanes[1], sourceMemory->GetBufferSpec().mPlanes[1]);
  // The alias hold comes from the block's map lock and leads back to the frame that owns the
  // memory.
  EXPECT_EQ(view->GetAliasedFrame().Get(), source.Get());

  // While the view or the block lives the source cannot be written.
  CFrameMapLock write;
  UlqResult result = 0;
  source->Map(write, kMapModeWrite, 0, &result);
  EXPECT_LT(result, 0);
  // Drops only this test's reference. The view's mBlock keeps the block alive, and with it the
  // mapping.
  block.Clear();
  source->Map(write, kMapModeWrite, 0, &result);
  EXPECT_LT(result, 0);  // the view still holds the block
  // Now the last user goes: the block is destroyed, its map lock ends, and the write below
  // succeeds without waiting.
  view.Clear();
  source->Map(write, kMapModeWrite, 0, &result);
  EXPECT_EQ(result, kResultSuccess);
}

// The mapping of a frame that is not an ordinary memory frame is slow
// memory; a mapping that fails is logged and thrown.
TEST(MemoryBufferFrame, FrameOverAMappedGPUFrameIsSlowMemory) {
  const CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  // The device is given a logger only for the failing case further down.
  const CAbstractFrameDevicePtr gpu(new CLoggedFakeDevice(logger));
  const CCountedPtr<CFakeFrame> fake(new CFakeFrame(FakeFrameSpec(), gpu));
  const CAbstractFramePtr source(fake.Get());
  CMappedFrameBlockPtr block;
  ASSERT_EQ(SafeNew(block, source, kMapModeRead), kResultSuccess);
  // The fake frame is not a CMemoryBufferFrame, so the cast in the constructor gives null and the
  // flag is set.
  EXPECT_TRUE(block->GetBlockFlag());
  UlqResult code = 0;
  // The block's flag gives the spec subtype 2, so a view of slow memory is built without the
  // refusal that an allocated frame would meet.
  const CMemoryBufferFramePtr view = MakeMemoryFrame(&code, block, CMemoryBufferDevicePtr());
  ASSERT_EQ(code, kResultSuccess);
  EXPECT_EQ(view->GetSpec().GetSubtype(), kSlowSubtype);
  // The view points straight at the fake's memory; nothing was copied into an ordinary block.
  EXPECT_EQ(view->GetBufferSpec().mPlanes[0], fake->GetMemory());

  // A frame over the mapping of the slow view is slow memory too.
  CMappedFrameBlockPtr second;
  ASSERT_EQ(SafeNew(second, CAbstractFramePtr(view.Get()), kMapModeRead), kResultSuccess);
  // Here the cast succeeds, because the view is a memory frame; it is the view's subtype 2 that
  // sets the flag.
  EXPECT_TRUE(second->GetBlockFlag());

  const CCountedPtr<CFakeFrame> failing(new CFakeFrame(FakeFrameSpec(), gpu));
  // Makes the fake's mapping fail with a code that no lock produces, so the code below can only
  // have come from the mapping itself.
  failing->mapResult = kAFMappingNotSupported;
  CMappedFrameBlockPtr refused;
  EXPECT_EQ(SafeNew(refused, CAbstractFramePtr(failing.Get()), kMapModeRead), kAFMappingNotSupported);
  const auto lines = logger->Lines();
  ASSERT_FALSE(lines.empty());
  // Only the newest line is compared, so earlier log lines do not disturb the check.
  EXPECT_EQ(lines.back().function, "CMappedFrameBlock::CMappedFrameBlock");
  EXPECT_EQ(lines.back().level, kLogError);
  // The result is printed as eight hex digits of its unsigned value, unlike the signed decimal in
  // the device's log lines.
  EXPECT_EQ(lines.back().text, "Error 8BF5000C mapping masqueraded frame.");
  // The failed attempt left the frame free.
  CFrameMapLock map;
  failing->mapResult = kResultSuccess;
  UlqResult result = -1;
  // A write with no waiting time would fail if the constructor that threw had left a read or alias
  // hold behind.
  failing->Map(map, kMapModeWrite, 0, &result);
  EXPECT_EQ(result, kResultSuccess);
}

TEST(MemoryBufferFrame, MappedBlockOfALockedFrameFailsAtOnce) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  const CCountedPtr<CAbstractFrame> source = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 16, 16)));
  CFrameMapLock held;
  UlqResult result = -1;
  source->Map(held, kMapModeWrite, -1, &result);
  ASSERT_EQ(result, kResultSuccess);
  CMappedFrameBlockPtr block;
  // The write mapping above still holds the source, and without a deadline the block does not wait
  // for it.
  EXPECT_EQ(SafeNew(block, source, kMapModeRead), kFrameLockBusy);
  CMappedFrameBlockPtr none;
  // The null frame is caught before any mapping or logging, as there is no device to take a logger
  // from.
  EXPECT_EQ(SafeNew(none, CAbstractFramePtr(), kMapModeRead), kFrameLockNoFrame);
}

// --- Planes of the caller, copies, assignment, stores ----------------------------------

TEST(MemoryBufferFrame, OverTheCallersPlanesKeepsTheOwner) {
  // 512 bytes are more than enough: a 16 x 16 NV12 picture without padding uses 256 luma and 128
  // chroma bytes.
  static uint8_t pixels[16 * 16 * 2];
  CImageBufferSpec buffer(PictureTraits(kFormatNV12, 16, 16));
  buffer.mPlanes[0] = pixels;
  buffer.mPlanes[1] = pixels + 16 * 16;
  // An empty block serves as the owner only because it is a counted object; its content plays no
  // part.
  const CCountedObjectPtr owner(new CMemoryBufferBlock());
  UlqResult code = 0;
  CMemoryBufferFramePtr frame = MakeMemoryFrame(&code, buffer, CMemoryBufferDevicePtr(), kMapModeReadWrite, owner);
  ASSERT_EQ(code, kResultSuccess);
  // No block is made for planes given by the caller, so the owner is all that can keep them alive.
  EXPECT_EQ(frame->GetBlock(), nullptr);
  EXPECT_EQ(frame->GetBufferSpec().mPlanes[1], pixels + 16 * 16);
  // One reference belongs to this test and one to the frame's mOwner.
  EXPECT_EQ(owner->GetReferenceCount(), 2);
  frame.Clear();
  // Destroying the frame gives its reference back, so the caller's memory is released no later
  // than its owner.
  EXPECT_EQ(owner->GetReferenceCount(), 1);
}

TEST(MemoryBufferFrame, CopiesShareTheBlockAndAssignmentTakesThePicture) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  const CMemoryBufferFramePtr a = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 32, 16))).DynamicCast<CMemoryBufferFrame>();
  const CMemoryBufferFramePtr b = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 64, 64))).DynamicCast<CMemoryBufferFrame>();
  UlqResult code = 0;
  // The argument selects the copy constructor, so no block is allocated and both frames share one.
  const CMemoryBufferFramePtr copy = MakeMemoryFrame(&code, *a);
  ASSERT_EQ(code, kResultSuccess);
  EXPECT_EQ(copy->GetBlock(), a->GetBlock());
  EXPECT_EQ(copy->GetDevice(), a->GetDevice());
  EXPECT_EQ(copy->GetSpec(), a->GetSpec());

  // Holds the old block so that its count can still be read after the assignment has let go of it.
  const CMemoryBufferBlockPtr oldBlock = copy->GetBlock();
  *copy = *b;
  EXPECT_EQ(copy->GetBlock(), b->GetBlock());
  EXPECT_EQ(copy->GetSpec(), b->GetSpec());
  // The width changes from 32 to 64, so the traits were taken over along with the planes.
  EXPECT_EQ(copy->GetBufferSpec().GetWidth(), 64);
  EXPECT_EQ(copy->GetBufferSpec().mPlanes[1], b->GetBufferSpec().mPlanes[1]);
  EXPECT_EQ(oldBlock->GetReferenceCount(), 2);  // a and this test
  *copy = *copy;
  // Self-assignment returns early and must leave the block in place.
  EXPECT_EQ(copy->GetBlock(), b->GetBlock());
}

TEST(MemoryBufferFrame, UsageCountsThePictureAndTheFrame) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  const CCountedPtr<CAbstractFrame> frame = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 64, 32)));
  // Called through the base class to show that the override is reached by virtual dispatch.
  const CAbstractFrame& base = *frame;
  const int64_t usage = base.GetResourceUsage(kResourceMainMemoryBytes, nullptr);
  // A lower bound, since the base class may count more than its own size; the picture is counted
  // without plane alignment.
  EXPECT_GE(usage, int64_t(PictureTraits(kFormatNV12, 64, 32).GetAdjacentAllocationSize(0, 0, 0)) +
                       int64_t(sizeof(CMemoryBufferFrame)));
  // Other kinds get the base answer unchanged, because the override adds only to main memory
  // bytes.
  EXPECT_EQ(base.GetResourceUsage(kResourceFrameCount, nullptr), 1);
}

TEST(MemoryBufferFrame, StoresPoolMemoryFramesAndRefuseAssignment) {
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, nullptr));
  const CAbstractFrameStorePtr store(new CAbstractFrameStore(device, BufferMemorySpec(PictureTraits(kFormatNV12, 48, 32)), "Memory"));
  CCountedPtr<CAbstractFrame> first = store->TakeFrame(true);
  CMemoryBufferFramePtr pooled = first.DynamicCast<CMemoryBufferFrame>();
  ASSERT_NE(pooled, nullptr);
  EXPECT_EQ(pooled->GetDevice().Get(), device.Get());
  ASSERT_NE(pooled->GetBlock(), nullptr);
  // Kept as raw addresses on purpose: a counted pointer would hold the frame and stop it from
  // going back into the pool.
  uint8_t* const plane = pooled->GetBufferSpec().mPlanes[0];
  CMemoryBufferFrame* const address = pooled.Get();

  // Stored frames keep their picture: assignment either way is refused.
  const CMemoryBufferFramePtr free = device->MakeFrame(BufferMemorySpec(PictureTraits(kFormatNV12, 48, 32))).DynamicCast<CMemoryBufferFrame>();
  // Both directions are tried because the store check looks at either side: here the target is
  // pooled, below the source is.
  EXPECT_EQ(ThrownCode([&] { *pooled = *free; }), int32_t(kResultPointer));
  EXPECT_EQ(ThrownCode([&] { *free = *pooled; }), int32_t(kResultPointer));
  // The refusal comes before any member is changed, so the pooled frame still has its planes.
  EXPECT_EQ(pooled->GetBufferSpec().mPlanes[0], plane);

  // first and pooled each hold a reference to the same frame; it returns to the pool only when
  // both are gone.
  first.Clear();
  pooled.Clear();  // back into the pool
  const CCountedPtr<CAbstractFrame> again = store->TakeFrame(false);
  ASSERT_EQ(again.Get(), static_cast<CAbstractFrame*>(address));
  // The same plane address shows that the pooled frame kept its block and was not allocated anew.
  EXPECT_EQ(again.DynamicCast<CMemoryBufferFrame>()->GetBufferSpec().mPlanes[0], plane);

  // A store whose device is not a memory device cannot make memory frames.
  const CAbstractFrameDevicePtr other(new CLoggedFakeDevice(nullptr));
  const CAbstractFrameStorePtr foreign(new CAbstractFrameStore(other, FakeFrameSpec(), "Other"));
  CMemoryBufferFramePtr refused;
  // The store's device fails the cast in GetMemoryDevice, so AllocateBlock throws before it asks
  // for a block.
  EXPECT_EQ(SafeNew(refused, foreign), kResultPointer);
}

TEST(MemoryBufferDevice, MakesFramesForItsStores) {
  const CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  const CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, logger));
  const CAbstractFrameStorePtr store(new CAbstractFrameStore(device, BufferMemorySpec(PictureTraits(kFormatNV12, 16, 16)), "S"));
  // Calls the factory directly, without taking a frame from the pool.
  const CCountedPtr<CAbstractFrame> frame = device->MakeFrameForStore(store);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetStore().Get(), static_cast<CRemoteVideoFrameStore*>(store.Get()));
  // A slow-memory store spec cannot be served from ordinary blocks.
  const CAbstractFrameStorePtr slow(new CAbstractFrameStore(device, BufferMemorySpec(PictureTraits(kFormatNV12, 16, 16), kSlowSubtype), "S2"));
  // Subtype 2 comes from the store's spec and meets an ordinary block, so the constructor throws
  // and the device answers with null.
  EXPECT_EQ(device->MakeFrameForStore(slow), nullptr);
  const auto lines = logger->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().function, "CMemoryBufferDevice::MakeFrameForStore");
  // Only the tail of the message is compared, starting after the result code and its name.
  EXPECT_NE(lines.back().text.find(" evaluating SafeNew(CMemoryBufferFramePtr, store) at line 2977."),
            std::string::npos);
}

}  // namespace
