#pragma once
// Decodes an intra-coded MPEG-2 elementary stream with the header parsers
// and the slice kernels, the way the decoder core drives them: start codes
// found in the bytes, each header parsed, the context prepared at a
// picture's first slice, each slice run as one job. For the tests against
// ffmpeg and for the fuzz target.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/testing/bit_fixtures.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_context.h"

struct CDecodedPicture {
  std::vector<uint8_t> planes[3];
};

// Our decode of an intra-only elementary stream: every picture's planes
// cropped to the display size, or a failure message.
struct CIntraDecoder {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  std::vector<CDecodedPicture> pictures;
  std::string failure;
  int32_t width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
  // The largest coded picture (luma samples) the decode takes on.
  int32_t maxSamples = 4096 * 4096;
  // When set, a slice that stops early is not a failure (damaged input).
  bool tolerateSliceErrors = false;

  // build: the MPEG-2 unit's preferred build during the decode.
  bool Decode(const std::vector<uint8_t>& stream, int32_t build) {
    Reader reader(stream);
    CBitSource& r = *reader.source;
    r.EnsureBits(int32_t(stream.size()) * 8);
    MDSliceContext context{CCountedPtr<CRelayLogger>()};
    MDPreference preference(build);
    group.sequence = &sequence;
    picture.group = &group;
    CDecodedPicture current;
    bool open = false;
    bool prepared = false;
    int32_t pitch = 0, chromaPitch = 0, codedHeight = 0, chromaCodedHeight = 0;
    const auto finish = [&] {
      if (!open || !prepared) {
        open = false;
        return;
      }
      CDecodedPicture out;
      for (int32_t p = 0; p < 3; ++p) {
        const int32_t w = p == 0 ? width : chromaWidth;
        const int32_t h = p == 0 ? height : chromaHeight;
        const int32_t stride = p == 0 ? pitch : chromaPitch;
        for (int32_t y = 0; y < h; ++y) {
          out.planes[p].insert(out.planes[p].end(), current.planes[p].begin() + y * stride,
                               current.planes[p].begin() + y * stride + w);
        }
      }
      pictures.push_back(out);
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
          current.planes[0].assign(size_t(pitch) * codedHeight, 0);
          current.planes[1].assign(size_t(chromaPitch) * chromaCodedHeight, 0);
          current.planes[2].assign(size_t(chromaPitch) * chromaCodedHeight, 0);
          MDSliceTargets t{};
          for (int32_t p = 0; p < 3; ++p) t.mDestPlanes[p] = current.planes[p].data();
          t.mDestLumaPitch = pitch;
          t.mDestChromaPitch = chromaPitch;
          const int32_t modes[2] = {1, 1};
          if (!context.PreparePicture(picture, t, modes, false)) return Fail("prepare");
          prepared = true;
        }
        MDSliceHeader slice;
        slice.picture = &picture;
        if (!ParseSliceHeader(&slice, &r, 0x100 | code, 0)) return Fail("slice header");
        MDSliceBlitterUnit job;
        job.Init(&context);
        job.SetSlice(slice.verticalPosition, slice.quantiserScale, nullptr);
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
