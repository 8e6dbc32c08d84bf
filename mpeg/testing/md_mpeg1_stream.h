#pragma once
// Decodes an MPEG-1 video elementary stream with the header parsers and the
// MPEG-1 slice kernels, the way the decoder core drives them: start codes
// found in the bytes, each header parsed, the context prepared at a
// picture's first slice with the references of its type, each slice run as
// one job, pictures given out in display order. For the tests against
// ffmpeg and for the fuzz target.
//
// Each picture's planes are allocated with exactly the margin the kernels
// are promised (one line below the last macroblock row and one sample
// beyond), so a prediction read past it is a heap overflow under
// AddressSanitizer. With a direct output asked for, each picture gets a
// fresh output frame of the window's size (mpeg/testing/md_output_frame.h).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codec/testing/bit_fixtures.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_context.h"
#include "mpeg/testing/md_output_frame.h"

struct CMPEG1Picture {
  std::vector<uint8_t> planes[3];
  int32_t type = 0;
};

struct CMPEG1Decoder {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  // Display order, cropped to the display size.
  std::vector<CMPEG1Picture> pictures;
  std::string failure;
  int32_t width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
  int32_t maxSamples = 4096 * 4096;
  // When set, a slice that stops early is not a failure (damaged input).
  bool tolerateSliceErrors = false;
  // Slices stopped early and the slot-0 content maps' completed macroblocks.
  int32_t sliceErrors = 0;
  // Slot 0 for I pictures: each I picture gets a content map.
  bool withContentMap = false;
  std::vector<uint8_t> lastContentMap;
  // When clear, pictures are counted instead of kept (the benchmark).
  bool keepPictures = true;
  int32_t pictureCount = 0;
  // The direct output the kernels write (format 0: none), and whether a
  // picture's output frame had a byte changed outside the window's rows.
  CMDOutputConfig output;
  bool outputDamaged = false;
  // When set, every picture in decoding order with its coded planes and
  // output frame.
  bool keepDecodingOrder = false;
  std::vector<CMDCodedPicture> coded;

  bool Decode(const std::vector<uint8_t>& stream, int32_t build) {
    Reader reader(stream);
    CBitSource& r = *reader.source;
    r.EnsureBits(int32_t(stream.size()) * 8);
    MDSliceContext context{CCountedPtr<CRelayLogger>()};
    MDPreference preference(build);
    group.sequence = &sequence;
    picture.group = &group;
    std::shared_ptr<CMPEG1Picture> current, older, newer, pending;
    bool open = false, prepared = false;
    int32_t pitch = 0, chromaPitch = 0, codedHeight = 0;
    std::vector<uint8_t> contentMap;
    CMDOutputFrame frame;
    const auto crop = [&](const CMPEG1Picture& in) {
      CMPEG1Picture out;
      ++pictureCount;
      if (!keepPictures) return out;
      out.type = in.type;
      for (int32_t p = 0; p < 3; ++p) {
        const int32_t w = p == 0 ? width : chromaWidth;
        const int32_t h = p == 0 ? height : chromaHeight;
        const int32_t stride = p == 0 ? pitch : chromaPitch;
        for (int32_t y = 0; y < h; ++y) {
          out.planes[p].insert(out.planes[p].end(), in.planes[p].begin() + y * stride,
                               in.planes[p].begin() + y * stride + w);
        }
      }
      return out;
    };
    const auto finish = [&] {
      if (open && prepared) {
        int32_t plane = 0;
        int64_t offset = 0;
        if (output.variant != 0 && frame.FindChangedOutsideRows(output.fill, &plane, &offset)) outputDamaged = true;
        if (keepDecodingOrder) {
          CMDCodedPicture picture;
          picture.type = current->type;
          for (int32_t p = 0; p < 3; ++p) {
            picture.pitch[p] = p == 0 ? pitch : chromaPitch;
            picture.lines[p] = p == 0 ? codedHeight : codedHeight / 2;
            picture.planes[p].assign(current->planes[p].begin(),
                                     current->planes[p].begin() + size_t(picture.pitch[p]) * picture.lines[p]);
          }
          picture.output = std::move(frame);
          coded.push_back(std::move(picture));
        }
        if (current->type == kMDPictureB) {
          Emit(crop(*current));
        } else {
          if (pending) Emit(crop(*pending));
          pending = current;
          older = newer;
          newer = current;
        }
        if (withContentMap && current->type == kMDPictureI) lastContentMap = contentMap;
      }
      open = false;
    };
    size_t i = 0;
    while (i + 4 <= stream.size()) {
      if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
        ++i;
        continue;
      }
      const uint32_t code = stream[i + 3];
      r.bitOffset = int32_t(reader.storage.data() + i + 4 - r.data) * 8;
      if (code == 0xB3) {
        if (!ParseSequenceHeader(&sequence, &r, 0)) return Fail("sequence header");
      } else if (code == 0xB8) {
        if (!ParseGroupOfPictures(&group, &r)) return Fail("group");
      } else if (code == 0x00) {
        finish();
        if (!ParsePictureHeader(&picture, &r, -1)) return Fail("picture header");
        open = true;
        prepared = false;
      } else if (code >= 0x01 && code <= 0xAF && open) {
        if (!prepared) {
          if (!MDSequenceFitsKernels(sequence) || sequence.GetCodedWidth() * sequence.GetCodedHeight() > maxSamples) {
            return Fail("picture size");
          }
          const int32_t type = picture.GetCodingType();
          // A predicted picture without its references is passed over, as a
          // decoder joining a stream mid-way does.
          if ((type == kMDPictureP && !newer) || (type == kMDPictureB && !older)) {
            open = false;
            i += 4;
            continue;
          }
          const int32_t newWidth = sequence.width, newHeight = sequence.height;
          if (newWidth != width || newHeight != height) older = newer = pending = nullptr;
          width = newWidth;
          height = newHeight;
          pitch = sequence.GetCodedWidth();
          chromaPitch = pitch / 2;
          codedHeight = sequence.GetCodedHeight();
          chromaWidth = (width + 1) / 2;
          chromaHeight = (height + 1) / 2;
          if ((type == kMDPictureP && !newer) || (type == kMDPictureB && !older)) {
            open = false;
            i += 4;
            continue;
          }
          current = std::make_shared<CMPEG1Picture>();
          current->type = type;
          current->planes[0].assign(size_t(pitch) * (codedHeight + 1) + 1, 0);
          current->planes[1].assign(size_t(chromaPitch) * (codedHeight / 2 + 1) + 1, 0);
          current->planes[2].assign(size_t(chromaPitch) * (codedHeight / 2 + 1) + 1, 0);
          MDSliceTargets t{};
          for (int32_t p = 0; p < 3; ++p) t.mDestPlanes[p] = current->planes[p].data();
          const auto references = [&](uint8_t** planes, CMPEG1Picture& ref) {
            for (int32_t p = 0; p < 3; ++p) {
              planes[p] = ref.planes[p].data();
              planes[3 + p] = ref.planes[p].data() + (p == 0 ? pitch : chromaPitch);
            }
          };
          if (type == kMDPictureP) references(t.mForwardPlanes, *newer);
          if (type == kMDPictureB) {
            references(t.mForwardPlanes, *older);
            references(t.mBackwardPlanes, *newer);
          }
          t.mDestLumaPitch = pitch;
          t.mDestChromaPitch = chromaPitch;
          const int32_t modes[2] = {1, 1};
          if (output.variant != 0) {
            output.mpeg1 = true;
            frame.Allocate(output, pitch / 16, codedHeight / 16);
            frame.FillTargets(output, &t);
          }
          if (!context.PreparePicture(picture, t, modes, false)) return Fail("prepare");
          if (context.mKernelRecord >= kMDMPEG2FirstRecord) return Fail("not an MPEG-1 picture");
          CMDOutputFrame::Apply(output, &context);
          contentMap.assign(size_t(context.mMBCount + 7) / 8, 0);
          prepared = true;
        }
        MDSliceHeader slice;
        slice.picture = &picture;
        if (!ParseSliceHeader(&slice, &r, 0x100 | code, 0)) return Fail("slice header");
        MDSliceBlitterUnit job;
        job.Init(&context);
        const bool map = withContentMap && current->type == kMDPictureI;
        job.SetSlice(slice.verticalPosition, slice.quantiserScale, map ? contentMap.data() : nullptr);
        // The last slice of a stream may hold fewer than 32 bits before the
        // end code; the kernels read through a bounded window, so it runs.
        job.PrepareBits(&r, 0);
        job.Decode();
        // A slice below the picture decodes nothing and is passed over.
        if (job.mErrorAddress >= context.mMBCount && (uint32_t(job.mResult) & kMDSliceNoMacroblock) != 0) {
          i += 4;
          continue;
        }
        if (job.mErrorAddress > context.mMBCount || job.mEndAddress > context.mMBCount) std::abort();
        if ((uint32_t(job.mResult) & kMDSliceAtStartCode) == 0) {
          ++sliceErrors;
          if (!tolerateSliceErrors) {
            return Fail("slice " + std::to_string(code) + " stopped at " + std::to_string(job.mErrorAddress) +
                        ", result " + std::to_string(uint32_t(job.mResult)));
          }
        }
      }
      i += 4;
    }
    finish();
    if (pending) Emit(crop(*pending));
    return true;
  }
  void Emit(CMPEG1Picture&& picture) {
    if (keepPictures) pictures.push_back(std::move(picture));
  }
  bool Fail(const std::string& what) {
    failure = what;
    return false;
  }

  // Sets the MPEG-1 unit's preferred build for the decode and restores it.
  struct MDPreference {
    explicit MDPreference(int32_t build) : saved(MDMPEG1Preference().preferred) {
      MDMPEG1Preference().preferred = build;
    }
    ~MDPreference() { MDMPEG1Preference().preferred = saved; }
    int32_t saved;
  };
};
