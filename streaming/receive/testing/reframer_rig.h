#pragma once
// Reframer tests' rig: the memory back-end with its conversion steps, a
// frame-store cache over it, memory frames of given pictures, and a sink
// that keeps every frame written to it with its position and tags.
//
// A rig that converts pixels uses the memory back-end's own conversion
// steps, as the product does. Tests that need no pixels (targets, rotation,
// order) use a recording rig instead: a test step serves memory-to-memory
// blits of one format in place of the back-end's, records each transform it
// is given and leaves the destination as it is.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "frames/video_inset_frame_store_cache.h"
#include "media/bitstream_tag_pts.h"
#include "media/testing/picture_traits.h"
#include "sockets/core/sideband_list.h"
#include "streaming/messages/stream_tag.h"
#include "video/testing/video_test_sockets.h"
#include "video/video_sockets.h"

namespace reframer_test {

// What one write to the sink carried.
struct CSunkFrame {
  CAbstractFramePtr frame;
  int64_t position = 0;
  std::vector<int32_t> seeds;  // ZPGetTagSeed of each tag
};

// Keeps every frame written; takes writes from several threads.
class CSunkFramesSink : public CVideoPushSocket {
 public:
  CSunkFramesSink() : CVideoPushSocket(CRelayLoggerPtr()) {}

  std::vector<CSunkFrame> Taken() {
    std::lock_guard<std::mutex> hold(mMutex);
    return mFrames;
  }
  // Lets go of the frames kept so far (back to their pools).
  void Clear() {
    std::lock_guard<std::mutex> hold(mMutex);
    mFrames.clear();
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> hold(mMutex);
    for (int64_t i = 0; i < r.requested; ++i) {
      CSunkFrame sunk;
      sunk.frame = VideoFrameSlot(r.frames, i);
      sunk.position = r.position;
      for (const auto& entry : r.GetSideband()) sunk.seeds.push_back(ZPGetTagSeed(entry.tag));
      mFrames.push_back(sunk);
    }
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  std::mutex mMutex;
  std::vector<CSunkFrame> mFrames;
};

// A PTS tag with the phone's rotation (seed) and its position word.
inline CCountedPtr<CBitstreamTag> PhoneTag(int32_t seed, int64_t position = 0) {
  return CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(0, seed, position, -1, -1, 90000, nullptr));
}

// A memory spec of format, width x height.
inline CAbstractFrameSpec MemoryTarget(int32_t width, int32_t height, int32_t format = kFormatNV12) {
  return memory_hub_test::MemorySpec(PictureTraits(format, width, height));
}

// The picture's planes, rows packed, as ffmpeg's rawvideo holds them.
inline std::string PackedPlanes(const CImageBufferSpec& picture) {
  std::string out;
  for (int32_t p = 0; p < picture.GetPlaneCount(); ++p) {
    const int64_t rows = picture.GetPlaneElementHeight(picture.GetHeight(), p, false);
    const int64_t bytes = picture.GetPlaneRowBytes(picture.GetWidth(), p, false);
    for (int64_t y = 0; y < rows; ++y)
      out.append(reinterpret_cast<const char*>(picture.GetPlane(p) + y * picture.GetPlanePitch(p)), size_t(bytes));
  }
  return out;
}

inline std::string PackedPlanesOf(const CAbstractFramePtr& frame) {
  auto* m = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  return m != nullptr ? PackedPlanes(m->GetBufferSpec()) : std::string();
}

inline std::atomic<int32_t> gTransformStepUsers{0};
inline std::mutex gTransformStepMutex;
inline std::vector<CImageConversionPars> gTransformStepSeen;

class CTransformStep : public CAbstractFrameConversionNode {
 public:
  using CAbstractFrameConversionNode::CAbstractFrameConversionNode;

  UlqResult Perform(CAbstractFrameConversionExecContext&, CCountedPtr<CAbstractFrame>& source,
                    CCountedPtr<CAbstractFrame>& dest, uint32_t) override {
    if (dynamic_cast<CMemoryBufferFrame*>(source.Get()) == nullptr ||
        dynamic_cast<CMemoryBufferFrame*>(dest.Get()) == nullptr) {
      return kResultPointer;
    }
    std::lock_guard<std::mutex> hold(gTransformStepMutex);
    gTransformStepSeen.push_back(GetConversion().mTransform);
    return kResultSuccess;
  }
};

class CTransformStepFactory : public CAbstractFrameConversionNodeFactory {
 public:
  // Assign, blit, memory to memory, one format, every transform; cheaper
  // than the back-end's blits.
  CTransformStepFactory()
      : CAbstractFrameConversionNodeFactory("TestMemoryTransform", 1, 2, kFrameTypeMemoryBuffer,
                                            kFrameTypeMemoryBuffer, 0, 0, 20, 20, 0, 0, 0xFFFFFFu, 50) {}

  int32_t GetCost(const CAbstractFrameConversion& c, CAbstractFrameConverter* converter) const override {
    if (gTransformStepUsers.load() <= 0) return -1;
    return CAbstractFrameConversionNodeFactory::GetCost(c, converter);
  }
  void MakeNode(CAbstractFrameConversionNodePtr& out, const CAbstractFrameConversionBuildContext& context) override {
    out = new CTransformStep(context, this);
  }
};
inline CTransformStepFactory gTransformStepFactory;

// One rig at a time: the step's use and record are process-wide.
struct CReframerRig {
  struct Statics {
    explicit Statics(bool recordOnly) : recording(recordOnly) {
      InitFrameLibraryStatics();
      if (recording) gTransformStepUsers.fetch_add(1);
      std::lock_guard<std::mutex> hold(gTransformStepMutex);
      gTransformStepSeen.clear();
    }
    ~Statics() {
      if (recording) gTransformStepUsers.fetch_sub(1);
    }
    bool recording;
  };
  // recordOnly: transforms are recorded, pixels left alone; else the
  // back-end's own steps convert.
  explicit CReframerRig(bool recordOnly = true) : statics(recordOnly) {}

  // The transforms the step was given, in order.
  static std::vector<CImageConversionPars> Transforms() {
    std::lock_guard<std::mutex> hold(gTransformStepMutex);
    return gTransformStepSeen;
  }

  Statics statics;
  memory_hub_test::CMemoryHub memory;
  CVideoInsetFrameStoreCachePtr cache{new CVideoInsetFrameStoreCache(memory.hub)};
  CCountedPtr<CSunkFramesSink> sink{new CSunkFramesSink};

  // A memory frame of the picture; packed (when given) fills its planes.
  CAbstractFramePtr Frame(int32_t width, int32_t height, const std::string& packed = std::string(),
                          int32_t format = kFormatNV12) {
    CAbstractFramePtr frame =
        memory.hub->GetConverter()->GetDeviceSet()->MakeFrame(MemoryTarget(width, height, format));
    auto* m = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    if (m == nullptr) return CAbstractFramePtr();
    const CImageBufferSpec& b = m->GetBufferSpec();
    size_t at = 0;
    for (int32_t p = 0; p < b.GetPlaneCount(); ++p) {
      const int64_t rows = b.GetPlaneElementHeight(b.GetHeight(), p, false);
      const int64_t bytes = b.GetPlaneRowBytes(b.GetWidth(), p, false);
      for (int64_t y = 0; y < rows; ++y) {
        uint8_t* row = b.GetPlane(p) + y * b.GetPlanePitch(p);
        if (at + size_t(bytes) <= packed.size()) {
          std::memcpy(row, packed.data() + at, size_t(bytes));
        } else {
          std::memset(row, int(0x40 + 0x20 * p), size_t(bytes));
        }
        at += size_t(bytes);
      }
    }
    return frame;
  }

  // Writes frames at position with tags; answers the count, result in *result.
  static int64_t Write(CVideoPushSocket& socket, const std::vector<CAbstractFramePtr>& frames, int64_t position,
                       const CSidebandList& tags, UlqResult* result) {
    CFrameArray slots = video_test::FrameSlots(int64_t(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) VideoFrameSlot(slots, int64_t(i)) = frames[i];
    CDataSocketRequest r(slots, int64_t(frames.size()), position, nullptr, CSocketDeadline(), nullptr, 0);
    r.GetSideband().InsertAll(tags);
    const int64_t n = socket.Write(r);
    if (result != nullptr) *result = r.result;
    return n;
  }
};

}  // namespace reframer_test
