/*
 * Implements frames whose pixels the CPU reaches through plain plane pointers, and the block that
 * presents another frame's mapping as such memory. Each constructor settles spec and device in the
 * base first, then gets its planes from a new block, a given block or pointers that exist already.
 * The first two ways meet in AssignPlanesFromBlock, which checks the slow-memory flag and the size
 * before it sets a pointer. Mapping only hands out mBuffer, so the pixels live as long as mBlock
 * or mOwner holds them.
 */
#include "frames/memory/memory_buffer_frame.h"

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "frames/frame_kinds.h"
#include "frames/memory/memory_buffer_adapter_id.h"

namespace {

// Paired with a block's flag: AssignPlanesFromBlock demands that a frame has this subtype exactly
// when its block is flagged slow.
constexpr CAbstractFrameSubtype kSlowMemorySubtype = CAbstractFrameSubtype(2);

// Map takes a relative wait: none for an expired deadline, no limit for
// Forever.
int64_t RelativeWait(UlqTimeout<0> deadline) {
  return deadline.IsForever() ? -1 : deadline.TimeLeft();
}

// Lets a null block throw from inside an initializer list, where no statement can stand.
const CMappedFrameBlock& RequireBlock(const CMappedFrameBlockPtr& block) {
  if (block == nullptr) ThrowIfFailed(kResultPointer);
  return *block;
}

}  // namespace

// --- CMappedFrameBlock -----------------------------------------------------

CMappedFrameBlock::CMappedFrameBlock(const CAbstractFramePtr& frame, CAbstractFrameMapMode mode,
                                     UlqTimeout<0> deadline)
    : mMapMode(mode) {
  if (frame == nullptr) ThrowIfFailed(kFrameLockNoFrame);
  frame->Map(mMapLock, mode, RelativeWait(deadline), &mResult);
  if (mResult < 0) {
    const CAbstractFrameDevicePtr& device = frame->GetDevice();
    // Fixed log tag: tests and log readers match it.
    LogPrintf(device ? device->GetLogger().Get() : nullptr, "CMappedFrameBlock::CMappedFrameBlock",
              kLogError, "Error %08X mapping masqueraded frame.", uint32_t(mResult));
    // Throwing from the constructor destroys the members already built, mMapLock among them, so a
    // failed attempt leaves no hold on the frame.
    ThrowIfFailed(mResult);
  }
  // Only the mapping of an ordinary memory frame is ordinary memory.
  const auto* memory = dynamic_cast<const CMemoryBufferFrame*>(frame.Get());
  // The subtype test keeps slowness through a chain of views. A GPU frame fails the cast and gives
  // 1, a memory frame of subtype 1 gives 0, and a memory frame that views a GPU mapping has
  // subtype 2 and gives 1 again.
  flag_ = memory == nullptr || memory->GetSpec().GetSubtype() == kSlowMemorySubtype ? 1 : 0;
}

CMappedFrameBlock::CMappedFrameBlock(const CAbstractFramePtr& frame, CAbstractFrameMapMode mode)
    : CMappedFrameBlock(frame, mode, UlqTimeout<0>(0)) {}

CMappedFrameBlock::~CMappedFrameBlock() = default;

uint8_t* CMappedFrameBlock::GetData() const { return mMapLock.GetMapping().GetPlane(0); }

int32_t CMappedFrameBlock::GetSize() const {
  // Counted from the traits, not measured between planes. A 15 x 9 YUV420P picture without margins
  // counts 135 + 40 + 40 = 215 bytes, even if its second plane sits at 144 for 16-byte alignment.
  return int32_t(mMapLock.GetMapping().GetAdjacentAllocationSize(0, 0, 0));
}

const CImageBufferSpec& CMappedFrameBlock::GetBufferSpec() const { return mMapLock.GetMapping(); }

const CFrameMapLock& CMappedFrameBlock::GetMapLock() const { return mMapLock; }

CAbstractFrameMapMode CMappedFrameBlock::GetMapMode() const { return mMapMode; }

void CMappedFrameBlock::Print(CStringBuilder& text) const {
  text.AppendFormat(96, "[CMappedFrameBlock:%p Address:%p Size:%d Frame:",
                    static_cast<const void*>(this), static_cast<const void*>(GetData()), GetSize());
  if (const CAbstractFrame* frame = GetFrame()) frame->Print(text);
  text << "]";
}

// --- Helpers ---------------------------------------------------------------

CAbstractFrameSpec MakeMemoryFrameSpec(const CImageTraits& traits, const CMemoryBufferBlock* block,
                                       const CMemoryBufferDevice* device, CAbstractFrameMapMode mode) {
  // The memory that exists outranks the traits, so slow traits over an ordinary block give subtype
  // 1.
  const bool slow = block != nullptr ? block->GetBlockFlag() : traits.IsSlowMemory();
  // GetAdapterID returns a counted pointer by value; the local keeps the adapter alive while the
  // spec is built from the raw pointer.
  const CAbstractAdapterIDPtr adapter =
      device != nullptr ? device->GetAdapterID() : GetMemoryBufferAdapterID();
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, adapter.Get(), traits, mode,
                            slow ? kSlowMemorySubtype : kFrameSubtypeDefault);
}

CMemoryBufferDevicePtr GetMemoryBufferDeviceOrDefault(const CMemoryBufferDevicePtr& device) {
  if (device != nullptr) return device;
  // Nothing is cached: each call without a device makes another one, so two such frames do not
  // share a device.
  return CMemoryBufferDevicePtr(new CMemoryBufferDevice(GetMemoryBufferAdapterID(), GetGlobalLogger(),
                                                        CMemoryBufferDevice::kDefaultPlaneAlignmentBits,
                                                        CMemoryBufferDevice::kDefaultBlockAlignmentBits));
}

// --- CMemoryBufferFrame ----------------------------------------------------

CMemoryBufferFrame::CMemoryBufferFrame(const CMemoryBufferDevicePtr& device,
                                       const CAbstractFrameSpec& spec)
    : CAbstractFrame(spec, GetMemoryBufferDeviceOrDefault(device)), mBuffer(spec.GetTraits()) {
  AllocateBlock();
}

CMemoryBufferFrame::CMemoryBufferFrame(const CImageTraits& traits,
                                       const CMemoryBufferBlockPtr& block,
                                       const CMemoryBufferDevicePtr& device,
                                       CAbstractFrameMapMode mode)
    : CAbstractFrame(MakeMemoryFrameSpec(traits, block.Get(), device.Get(), mode),
                     GetMemoryBufferDeviceOrDefault(device)),
      mBuffer(traits) {
  if (block == nullptr) {
    AllocateBlock();
    return;
  }
  // Set before the planes, because AssignPlanesFromBlock reads mBlock for the flag, the size and
  // the address.
  mBlock = block;
  AssignPlanesFromBlock();
}

CMemoryBufferFrame::CMemoryBufferFrame(const CImageBufferSpec& buffer,
                                       const CMemoryBufferDevicePtr& device,
                                       CAbstractFrameMapMode mode, const CCountedObjectPtr& owner)
    : CAbstractFrame(MakeMemoryFrameSpec(buffer, nullptr, device.Get(), mode),
                     GetMemoryBufferDeviceOrDefault(device)),
      mBuffer(buffer),
      mOwner(owner) {}

// The plane addresses are copied from the mapping rather than laid out again, since the mapped
// frame may space its planes differently. Holding the block keeps those addresses mapped.
CMemoryBufferFrame::CMemoryBufferFrame(const CMappedFrameBlockPtr& block,
                                       const CMemoryBufferDevicePtr& device)
    : CAbstractFrame(MakeMemoryFrameSpec(RequireBlock(block).GetBufferSpec(), block.Get(),
                                         device.Get(), block->GetMapMode()),
                     GetMemoryBufferDeviceOrDefault(device), block->GetMapLock().GetAliasLock()),
      mBuffer(block->GetBufferSpec()),
      mBlock(block) {}

// A shallow copy: both frames point at the same pixels, so a write through one shows in the other.
CMemoryBufferFrame::CMemoryBufferFrame(const CMemoryBufferFrame& other)
    : CCountedObject(),  // a new object: its own count, not other's
      CAbstractFrame(other.GetSpec(), other.GetDevice()),
      mBuffer(other.mBuffer),
      mBlock(other.mBlock),
      mOwner(other.mOwner) {}  // planes the caller gave live as long as any frame over them

CMemoryBufferFrame::CMemoryBufferFrame(const CAbstractFrameStorePtr& store)
    : CAbstractFrame(store), mBuffer(GetSpec().GetTraits()) {
  AllocateBlock();
}

CMemoryBufferFrame::~CMemoryBufferFrame() = default;

CMemoryBufferFrame& CMemoryBufferFrame::operator=(const CMemoryBufferFrame& other) {
  // Stands before the store check, so assigning a pooled frame to itself does nothing instead of
  // throwing.
  if (&other == this) return *this;
  // A pooled frame keeps the picture its store made it with.
  if (GetStore() != nullptr || other.GetStore() != nullptr) ThrowIfFailed(kResultPointer);
  // Spec, picture and block change together; otherwise the subtype could disagree with the flag of
  // the new block.
  ReplaceSpec(other.GetSpec());
  mBuffer = other.mBuffer;
  mBlock = other.mBlock;
  // The planes are other's now: keep what keeps them alive, not what kept
  // the old ones.
  mOwner = other.mOwner;
  return *this;
}

UlqResult CMemoryBufferFrame::DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode) {
  // Copies pointers, not pixels, so CPU writes land in the frame at once and unmapping has nothing
  // to write back. A frame without a block still maps, with null planes.
  mapping = mBuffer;
  return kResultSuccess;
}

UlqResult CMemoryBufferFrame::DoUnmap(int32_t) { return kResultSuccess; }

int64_t CMemoryBufferFrame::GetResourceUsage(int32_t kind, void* context) const {
  int64_t usage = CAbstractFrame::GetResourceUsage(kind, context);
  if (kind == kResourceMainMemoryBytes) {
    const uint32_t picture = mBuffer.GetAdjacentAllocationSize(0, 0, 0);
    // The marker for an impossible layout must not be added as if it were a byte count.
    if (picture != kBadPlaneLayout) usage += int64_t(picture);
    usage += int64_t(sizeof(CMemoryBufferFrame) - sizeof(CAbstractFrame));
  }
  return usage;
}

CMemoryBufferDevice* CMemoryBufferFrame::GetMemoryDevice() const {
  return dynamic_cast<CMemoryBufferDevice*>(GetDevice().Get());
}

void CMemoryBufferFrame::AllocateBlock() {
  CMemoryBufferDevice* device = GetMemoryDevice();
  if (device == nullptr) ThrowIfFailed(kResultPointer);
  // A failed allocation is logged by the device and leaves the frame
  // without planes.
  mBlock = device->MakeMemoryBufferBlock(mBuffer, -1, -1);
  AssignPlanesFromBlock();
}

void CMemoryBufferFrame::AssignPlanesFromBlock() {
  // A failed allocation ends here, before the flag check, so it throws nothing.
  if (mBlock == nullptr) return;
  const bool slow = GetSpec().GetSubtype() == kSlowMemorySubtype;
  if (slow != mBlock->GetBlockFlag()) ThrowIfFailed(kResultUnexpected);
  // The block does not tell the plane exponent its size was counted with.
  // Blocks of this system's devices use the device's exponent; a block made
  // elsewhere may be packed tighter. Take the first exponent whose layout
  // fits the block, so that no plane can reach past its end.
  const uint32_t blockSize = uint32_t(mBlock->GetSize() > 0 ? mBlock->GetSize() : 0);
  const CMemoryBufferDevice* device = GetMemoryDevice();
  const int32_t preferred =
      device != nullptr ? device->GetPlaneAlignmentBits() : CMemoryBufferDevice::kDefaultPlaneAlignmentBits;
  // A 15 x 9 YUV420P picture in a 215-byte block does not fit with exponent 4, where the planes
  // start at 0, 144 and 192. Exponent 0 puts them at 0, 135 and 175, and the last 40 bytes end
  // exactly at 215.
  for (const int32_t exponent : {preferred, 0}) {
    const uint32_t needed = mBuffer.GetAdjacentAllocationSize(exponent, 0, 0);
    if (needed == kBadPlaneLayout || needed > blockSize) continue;
    mBuffer.AssignAdjacentPlanes(mBlock->GetData(), exponent, 0, 0);
    return;
  }
  // Cleared before the throw, as this method can also be called on a finished frame, which must
  // not keep pointers that do not match its block.
  for (uint8_t*& plane : mBuffer.mPlanes) plane = nullptr;
  ThrowIfFailed(kResultInvalidArg);
}
