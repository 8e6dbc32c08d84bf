#pragma once
// Decodes an MPEG-2 elementary stream of frame pictures with the header
// parsers and the slice kernels, the way the decoder core drives them:
// start codes found in the bytes, each header parsed, the context prepared
// at a picture's first slice with its reference pictures, each slice run
// as one job, pictures handed out in display order. For the tests against
// ffmpeg and for the fuzz target. With a direct output asked for, each
// picture gets a fresh output frame of the window's size
// (mpeg/testing/md_output_frame.h).
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/testing/bit_fixtures.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_context.h"
#include "mpeg/md_slice_sequence.h"
#include "mpeg/testing/md_output_frame.h"

struct CDecodedPicture {
  std::vector<uint8_t> planes[3];
};

// A decoded picture's planes with the margin the prediction may read
// around a reference (lines above and below, whole lines of each plane's
// pitch), so no source the kernels' bounds test admits leaves the buffer.
struct CReferenceFrame {
  std::vector<uint8_t> storage[3];
  uint8_t* planes[3] = {};
  // The display size and pitches the picture was decoded with: a later
  // sequence header may change them before the picture is handed out.
  int32_t width[3] = {}, height[3] = {}, pitches[3] = {};
  void Allocate(int32_t pitch, int32_t lines, int32_t chromaPitch, int32_t chromaLines) {
    for (int32_t p = 0; p < 3; ++p) {
      pitches[p] = p == 0 ? pitch : chromaPitch;
      const size_t stride = size_t(p == 0 ? pitch : chromaPitch);
      const size_t height = size_t(p == 0 ? lines : chromaLines);
      storage[p].assign(stride * (height + kMDReferenceMarginAbove + kMDReferenceMarginBelow), 0);
      planes[p] = storage[p].data() + stride * kMDReferenceMarginAbove;
    }
  }
};

// Our decode of an intra-only elementary stream: every picture's planes
// cropped to the display size, or a failure message.
struct CIntraDecoder {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  std::vector<CDecodedPicture> pictures;  // display order
  std::string failure;
  int32_t width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
  // The largest coded picture (luma samples) the decode takes on.
  int32_t maxSamples = 4096 * 4096;
  // When set, a slice that stops early is not a failure (damaged input).
  bool tolerateSliceErrors = false;
  // 0: each slice runs as one job of the driver's own. 1 or more: each
  // picture's slices run through the slice sequence with that many
  // workers (1: on the decoding thread), which reads on from the first
  // slice start code to the next start code that is not a slice.
  int32_t workers = 0;
  // Units retired by the slice sequence, with their first macroblock, for
  // the stream-order checks: (picture in decoding order, address).
  std::vector<std::pair<int32_t, int32_t>> retired;
  int32_t flushedPictures = 0;
  // Slot 0 for I pictures: each I picture gets a content map; the last one
  // is kept.
  bool withContentMap = false;
  std::vector<uint8_t> lastContentMap;
  // The direct output the kernels write (format 0: none), and whether a
  // picture's output frame had a byte changed outside the window's rows.
  CMDOutputConfig output;
  bool outputDamaged = false;
  // When set, every picture in decoding order with its coded planes and
  // output frame.
  bool keepDecodingOrder = false;
  std::vector<CMDCodedPicture> coded;
  // Called with each picture once its slices are decoded (decoding order).
  std::function<void(const CReferenceFrame&)> pictureDecoded;

  // build: the MPEG-2 unit's preferred build during the decode.
  bool Decode(const std::vector<uint8_t>& stream, int32_t build) {
    // The core ends a stream with 32 zero bits, so a last slice shorter
    // than a word still reaches the kernels and ends at that start-code
    // prefix.
    std::vector<uint8_t> padded(stream);
    padded.insert(padded.end(), 4, 0);
    Reader reader(padded);
    CBitSource& r = *reader.source;
    r.EnsureBits(int32_t(padded.size()) * 8);
    MDSliceContext context{CCountedPtr<CRelayLogger>()};
    MDPreference preference(build);
    std::unique_ptr<MDSliceSequence> slices;
    if (workers > 0) {
      slices = std::make_unique<MDSliceSequence>(&context, CCountedPtr<CRelayLogger>(), nullptr, false);
      slices->SetWorkerCount(workers);
      slices->SetRetireObserver(
          [](void* user, const MDBlitUnit& unit) {
            CIntraDecoder& d = *static_cast<CIntraDecoder*>(user);
            d.retired.emplace_back(d.flushedPictures, unit.mFirstAddress);
          },
          this);
    }
    group.sequence = &sequence;
    picture.group = &group;
    // The two latest I or P pictures (older, newer), the picture being
    // decoded, and the reference picture still waiting for its display.
    std::shared_ptr<CReferenceFrame> references[2];
    std::shared_ptr<CReferenceFrame> current, held;
    int32_t currentType = 0;
    bool open = false;
    bool prepared = false;
    int32_t pitch = 0, chromaPitch = 0, codedHeight = 0, chromaCodedHeight = 0;
    std::vector<uint8_t> contentMap;
    CMDOutputFrame outputFrame;
    const auto crop = [&](const CReferenceFrame& frame) {
      CDecodedPicture out;
      for (int32_t p = 0; p < 3; ++p) {
        const int32_t stride = frame.pitches[p];
        for (int32_t y = 0; y < frame.height[p]; ++y) {
          out.planes[p].insert(out.planes[p].end(), frame.planes[p] + y * stride,
                               frame.planes[p] + y * stride + frame.width[p]);
        }
      }
      pictures.push_back(out);
    };
    const auto finish = [&] {
      if (slices) {
        slices->FlushPicture();
        ++flushedPictures;
      }
      if (open && prepared && withContentMap && currentType == kMDPictureI) lastContentMap = contentMap;
      if (!open || !prepared) {
        open = false;
        return;
      }
      int32_t plane = 0;
      int64_t offset = 0;
      if (output.variant != 0 && outputFrame.FindChangedOutsideRows(output.fill, &plane, &offset)) {
        outputDamaged = true;
      }
      if (pictureDecoded) pictureDecoded(*current);
      if (keepDecodingOrder) {
        CMDCodedPicture picture;
        picture.type = currentType;
        for (int32_t p = 0; p < 3; ++p) {
          picture.pitch[p] = current->pitches[p];
          picture.lines[p] = p == 0 ? codedHeight : chromaCodedHeight;
          const uint8_t* first = current->planes[p];
          picture.planes[p].assign(first, first + size_t(picture.pitch[p]) * picture.lines[p]);
        }
        picture.output = std::move(outputFrame);
        coded.push_back(std::move(picture));
      }
      // B pictures are shown at once; an I or P picture when the next one
      // arrives (or at the end).
      if (currentType == 3) {
        crop(*current);
      } else {
        if (held) crop(*held);
        held = current;
        references[0] = references[1];
        references[1] = current;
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
      // The reader's view may have moved on while headers made bits
      // readable: positions are taken from its data pointer.
      r.bitOffset = int32_t(reader.storage.data() + i + 4 - r.data) * 8;
      if (code == 0xB3) {
        if (!ParseSequenceHeader(&sequence, &r, 0)) return Fail("sequence header");
      } else if (code == 0xB5) {
        const uint32_t id = r.ReadBits(4);
        bool ok = true;
        if (id == 1) ok = ParseSequenceExtension(&sequence, &r);
        if (id == 2) ok = ParseSequenceDisplayExtension(&sequence, &r, 0);
        if (id == 3) ok = ParseQuantMatrixExtension(&sequence, &r);
        if (id == 8) ok = ParsePictureCodingExtension(&picture, &r, 0);
        if (!ok) return Fail("extension " + std::to_string(id));
      } else if (code == 0xB8) {
        if (!ParseGroupOfPictures(&group, &r)) return Fail("group");
      } else if (code == 0x00) {
        finish();
        if (!ParsePictureHeader(&picture, &r, -1)) return Fail("picture header");
        open = true;
        prepared = false;
      } else if (code >= 0x01 && code <= 0xAF && open) {
        if (!prepared) {
          // The planes are made for the sequence as it stands at the
          // picture's first slice, which is what the context is prepared
          // from (an extension may have changed it since the picture header).
          if (!MDSequenceFitsKernels(sequence) || sequence.GetCodedWidth() * sequence.GetCodedHeight() > maxSamples) {
            return Fail("picture size");
          }
          const int32_t cw = sequence.chromaFormat == 3 ? 1 : 2;
          const int32_t ch = sequence.chromaFormat == 1 ? 2 : 1;
          width = sequence.width;
          height = sequence.height;
          pitch = sequence.GetCodedWidth();
          chromaPitch = pitch / cw;
          codedHeight = sequence.GetCodedHeight();
          chromaCodedHeight = codedHeight / ch;
          chromaWidth = (sequence.width + cw - 1) / cw;
          chromaHeight = (sequence.height + ch - 1) / ch;
          current = std::make_shared<CReferenceFrame>();
          current->Allocate(pitch, codedHeight, chromaPitch, chromaCodedHeight);
          for (int32_t p = 0; p < 3; ++p) {
            current->width[p] = p == 0 ? width : chromaWidth;
            current->height[p] = p == 0 ? height : chromaHeight;
          }
          currentType = picture.GetCodingType();
          // A size change since the references were made leaves them out.
          for (auto& ref : references) {
            if (ref && (ref->storage[0].size() != current->storage[0].size() ||
                        ref->storage[1].size() != current->storage[1].size() ||
                        ref->pitches[0] != current->pitches[0] || ref->pitches[1] != current->pitches[1])) {
              ref.reset();
            }
          }
          MDSliceTargets t{};
          for (int32_t p = 0; p < 3; ++p) t.mDestPlanes[p] = current->planes[p];
          // P: forward from the newer reference; B: forward from the older,
          // backward from the newer. Set 1 is the bottom field.
          const CReferenceFrame* forward = currentType == 2 ? references[1].get() : references[0].get();
          const CReferenceFrame* backward = currentType == 3 ? references[1].get() : nullptr;
          const auto sets = [&](const CReferenceFrame* f, uint8_t** out) {
            if (f == nullptr || currentType < 2) return;
            for (int32_t p = 0; p < 3; ++p) {
              out[p] = f->planes[p];
              out[3 + p] = f->planes[p] + (p == 0 ? pitch : chromaPitch);
            }
          };
          sets(forward, t.mForwardPlanes);
          sets(backward, t.mBackwardPlanes);
          t.mDestLumaPitch = pitch;
          t.mDestChromaPitch = chromaPitch;
          const int32_t modes[2] = {1, 1};
          if (output.variant != 0) {
            output.mpeg1 = false;
            outputFrame.Allocate(output, pitch / 16, codedHeight / 16);
            outputFrame.FillTargets(output, &t);
          }
          if (!context.PreparePicture(picture, t, modes, workers > 1)) return Fail("prepare");
          CMDOutputFrame::Apply(output, &context);
          contentMap.assign(size_t(context.mMBCount + 7) / 8, 0);
          prepared = true;
        }
        uint8_t* map = withContentMap && currentType == kMDPictureI ? contentMap.data() : nullptr;
        if (slices) {
          MDSliceRun run;
          run.reader = &r;
          run.picture = &picture;
          run.contentMap = map;
          const uint32_t next = slices->ProcessSliceSequence(0x100 | code, run);
          if (next == 0) break;
          // The reader stands after the next start code's byte (an
          // extension's: inside the byte after it).
          i = size_t((r.data + (r.bitOffset >> 3)) - reader.storage.data()) - 4;
          continue;
        }
        MDSliceHeader slice;
        slice.picture = &picture;
        if (!ParseSliceHeader(&slice, &r, 0x100 | code, 0)) return Fail("slice header");
        MDSliceBlitterUnit job;
        job.Init(&context);
        job.SetSlice(slice.verticalPosition, slice.quantiserScale, map);
        if (!job.PrepareBits(&r, 0)) return Fail("slice bits");
        job.Decode();
        // ffmpeg's encoder may write a slice below the picture; it decodes
        // nothing and is passed over, as ffmpeg's decoder passes it over.
        if (job.mErrorAddress >= context.mMBCount) {
          i += 4;
          continue;
        }
        if (job.mErrorAddress > context.mMBCount || job.mEndAddress > context.mMBCount) std::abort();
        if (!tolerateSliceErrors && (uint32_t(job.mResult) & kMDSliceAtStartCode) == 0) {
          return Fail("slice " + std::to_string(code) + " stopped at " + std::to_string(job.mErrorAddress) +
                      ", result " + std::to_string(uint32_t(job.mResult)));
        }
      }
      i += 4;
    }
    finish();
    if (held) crop(*held);
    return true;
  }
  bool Fail(const std::string& what) {
    failure = what;
    return false;
  }

  // Sets one unit's preferred build for the decode and restores it.
  struct MDPreference {
    explicit MDPreference(int32_t build) : saved(MDMPEG2Preference().preferred) {
      MDMPEG2Preference().preferred = build;
    }
    ~MDPreference() { MDMPEG2Preference().preferred = saved; }
    int32_t saved;
  };
};
