/*
 * Checks the sample converters byte for byte: against vectors read from a text file, against
 * layouts worked out by hand, and by sending samples to another format and back. Converters come
 * by two routes, and the choice matters: FamilyConverter reaches the generic class of a pair,
 * while MakeSampleFunnel is the factory, which hands out the quantizer from 32-bit float to 16
 * bit. Samples travel as plain byte vectors, which ConvertAll sizes from the funnel's own formats.
 * Results are mostly compared as bytes or hex text, so spare bytes, signs of zero and NaN payloads
 * count too.
 */
#include "audio/sample_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sample_converter_makers.h"
#include "audio/sample_funnel_factory.h"
#include "audio/sound_sample_type.h"
#include "base/text/md5_hash.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The family's converter of a pair, the generic 6 -> 2 and 6 -> 14 classes
// included (the factory hands out the quantizer for those).
std::unique_ptr<CSampleFunnel> FamilyConverter(CSoundSampleType source, CSoundSampleType destination,
                                               const CSampleFunnelFilterPtr& filter = nullptr) {
  // Only the source decides which maker is asked: 2 -> 14 comes from the native one although its
  // destination is byte-swapped. The makers return a raw pointer that the unique_ptr takes over.
  const bool swapped = (source >= 13 && source <= 24) || source == 26;
  return std::unique_ptr<CSampleFunnel>(
      swapped ? MakeSwappedSourceConverter(source, destination, filter)
              : MakeNativeSourceConverter(source, destination, filter));
}

// The count is in samples, not bytes, and the division drops an incomplete sample at the end of
// the input.
Bytes ConvertAll(CSampleFunnel& funnel, const Bytes& in) {
  const int32_t count = static_cast<int32_t>(in.size()) / GetBytesPerSample(funnel.GetSourceType());
  Bytes out(static_cast<size_t>(count) * GetBytesPerSample(funnel.GetDestinationType()));
  funnel.Convert(out.data(), in.data(), count);
  return out;
}

// Two digits make one byte, in memory order; an odd last digit is dropped, and std::stoi throws on
// text that is not hexadecimal.
Bytes FromHex(const std::string& hex) {
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

std::string Hex(const uint8_t* data, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof(buf), "%02x", data[i]);
    s += buf;
  }
  return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Every sample value of a 1- or 2-byte format: byte k, or the little-endian word k.
Bytes EverySmallSample(CSoundSampleType format) {
  // A size other than 1 is taken as 2, so this must not be called for wider formats. Sample k sits
  // at index k, which ShortPairsAreLossless relies on when it looks up values by their word.
  const int32_t n = GetBytesPerSample(format) == 1 ? 256 : 65536;
  Bytes in;
  for (int32_t k = 0; k < n; ++k) {
    in.push_back(static_cast<uint8_t>(k));
    if (n == 65536) in.push_back(static_cast<uint8_t>(k >> 8));
  }
  return in;
}

// Every converter against the numpy model (tests/oracles/sample_formats.py),
// with no filter and with a filter that returns its argument: all values of
// the 8- and 16-bit sources (as digests), edge and random samples of the
// others, and the quantizer.
TEST(SampleConversionTest, MatchesTheNumpyModel) {
  std::ifstream file(TARNIX_TEST_DATA_DIR "/sample_format_vectors.txt");
  ASSERT_TRUE(file.is_open());
  // One filter serves all the filtered converters. It leaves the values alone but still forces the
  // path through the double, where the byte copy and the byte swap are not used.
  const CSampleFunnelFilterPtr identity(new CSampleFunnelFilter);
  std::string line;
  int32_t lines = 0;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    SCOPED_TRACE(line.substr(0, 40));
    ++lines;
    if (kind == "quantize") {
      int32_t swap;
      std::string in, out;
      fields >> swap >> in >> out;
      // Taken from the factory because FamilyConverter would give the generic class for 6 -> 2 and
      // 6 -> 14, and these lines are meant for the quantizer. It reads 4 bytes and writes 2 per
      // sample, hence the sizes below.
      std::unique_ptr<CSampleFunnel> quantizer(MakeSampleFunnel(6, swap ? 14 : 2, 1));
      const Bytes input = FromHex(in);
      Bytes result(input.size() / 2);
      quantizer->Convert(result.data(), input.data(), static_cast<int32_t>(input.size() / 4));
      EXPECT_EQ(Hex(result), out);
      continue;
    }
    int32_t source, destination, filtered;
    fields >> source >> destination >> filtered;
    std::unique_ptr<CSampleFunnel> converter =
        FamilyConverter(source, destination, filtered ? identity : nullptr);
    ASSERT_NE(converter, nullptr);
    // A digest line carries no input: the whole value range is generated here and only the MD5 of
    // the output is compared. Other lines carry both input and output as hex.
    if (kind == "digest") {
      std::string digest;
      fields >> digest;
      const Bytes out = ConvertAll(*converter, EverySmallSample(source));
      CMD5Hash hash;
      hash.UpdateBytes(out.data(), out.size());
      uint8_t md5[16];
      hash.Final(md5);
      EXPECT_EQ(Hex(md5, 16), digest) << source << " -> " << destination << " filter " << filtered;
    } else {
      std::string in, out;
      fields >> in >> out;
      EXPECT_EQ(Hex(ConvertAll(*converter, FromHex(in))), out)
          << source << " -> " << destination << " filter " << filtered;
    }
  }
  // 26 x 26 ordered pairs, each with and without a filter, plus two quantizer lines make 1354. The
  // count catches a file that is cut short, which would otherwise pass.
  EXPECT_EQ(lines, 26 * 26 * 2 + 2);
}

// The stored layouts, worked out by hand from the format descriptions.
TEST(SampleConversionTest, StoredLayouts) {
  struct Case {
    CSoundSampleType source, destination;
    bool filtered;
    const char* in;
    const char* out;
  };
  // The strings are bytes in memory order: 0.5 in format 3 is 4194304 = 0x400000, stored low byte
  // first as 000040. In the filtered 6 -> 6 case the bytes are 0x7FA00001, a signalling NaN;
  // widening it to double sets the quiet bit 0x00400000, which gives 0x7FE00001.
  const Case cases[] = {
      {2, 14, false, "3412", "1234"},
      {2, 14, false, "0080", "8000"},
      {5, 17, false, "04030201", "01020304"},
      {7, 4, false, "000000000000f0bf", "000080ff"},     // -1.0: sign-extended word
      {7, 4, false, "000000000000f03f", "ffff7f00"},     // 1.0 clips to 8388607
      {7, 16, false, "000000000000f0bf", "00800000"},    // spare byte first, written 0
      {7, 3, false, "000000000000e03f", "000040"},       // 0.5 = 4194304
      {7, 15, false, "000000000000e03f", "400000"},
      {7, 11, false, "000000000000f03f", "ffffff00"},
      {7, 23, false, "000000000000f03f", "00ffffff"},
      {7, 25, false, "000000000000f03f", "ffffff00"},    // 2^24 clips to 16777215
      {7, 26, false, "000000000000f0bf", "ff000000"},    // -16777216
      {7, 6, false, "0000000000000080", "00000080"},     // -0 keeps its sign
      {7, 18, false, "0000000000000080", "00000000"},    // big-endian single: +0
      {7, 19, false, "000000000000f03f", "3ff0000000000000"},
      {16, 4, false, "12800001", "010080ff"},            // byte 0 of 16 is spare
      {23, 11, false, "ff000005", "05000000"},           // so is byte 0 of 23
      {4, 4, false, "00008012", "000080ff"},             // the top byte of 4 is spare
      {11, 11, false, "ffffffff", "ffffff00"},
      {6, 6, false, "0100a07f", "0100a07f"},             // no filter: the bytes are copied
      {6, 6, true, "0100a07f", "0100e07f"},              // a filter sees the widened value
      {18, 18, false, "80000000", "00000000"},
      {19, 19, false, "7ff4000000000001", "7ff4000000000001"},
  };
  const CSampleFunnelFilterPtr identity(new CSampleFunnelFilter);
  for (const Case& c : cases) {
    std::unique_ptr<CSampleFunnel> converter =
        FamilyConverter(c.source, c.destination, c.filtered ? identity : nullptr);
    EXPECT_EQ(Hex(ConvertAll(*converter, FromHex(c.in))), c.out)
        << c.source << " -> " << c.destination << " " << c.in;
  }
}

// The canonical stored bytes of value v in an integer format.
void StoreValue(CSoundSampleType format, int64_t v, uint8_t* p) {
  const int32_t n = GetBytesPerSample(format);
  // Keeps the low 32 bits in two's complement, so the little-endian branch sign-extends a 24-bit
  // value in a 4-byte word by itself: -8388608 becomes 0xFF800000, stored as 00 00 80 ff.
  const uint32_t u = static_cast<uint32_t>(v);
  if (GetByteOrder(format) != kSoundByteOrderBig) {
    for (int32_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(u >> (8 * k));
  } else if (n == 4 && GetBitsPerSample(format) == 24) {
    // The spare byte comes first and must be 0, as the converters write it, or the byte comparison
    // fails. -1 is stored as 00 ff ff ff, not as four ff bytes.
    p[0] = 0;
    for (int32_t k = 1; k < 4; ++k) p[k] = static_cast<uint8_t>(u >> (8 * (3 - k)));
  } else {
    for (int32_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(u >> (8 * (n - 1 - k)));
  }
}

// Values of an integer format in chunks: every value up to 24 bits, a
// stride through the wider ones, with both ends.
std::vector<Bytes> ValueChunks(CSoundSampleType format) {
  const int32_t bits = GetBitsPerSample(format);
  // Worked in 64 bits, as the limits and the loop's steps past them would not fit 32 bits for the
  // widest formats. 16 signed bits give -32768..32767.
  const int64_t lo = IsUnsigned(format) ? 0 : -(int64_t{1} << (bits - 1));
  const int64_t hi = IsUnsigned(format) ? (int64_t{1} << bits) - 1 : (int64_t{1} << (bits - 1)) - 1;
  const int64_t step = bits <= 24 ? 1 : 4099;
  const size_t size = GetBytesPerSample(format);
  constexpr int64_t kChunk = int64_t{1} << 20;
  std::vector<Bytes> chunks;
  for (int64_t first = lo; first <= hi; first += kChunk * step) {
    // The + 1 counts the first value as well: 8 signed bits give (127 + 128) / 1 + 1 = 256 samples
    // in one chunk. 24 bits fill 16 chunks of 2^20, and 32 bits at a step of 4099 need 1047809
    // samples, still one chunk.
    const int64_t n = std::min(kChunk, (hi - first) / step + 1);
    Bytes chunk(static_cast<size_t>(n) * size);
    uint8_t* p = chunk.data();
    for (int64_t i = 0; i < n; ++i, p += size) StoreValue(format, first + i * step, p);
    chunks.push_back(std::move(chunk));
  }
  Bytes ends(7 * size);
  // The stride starts at lo but need not land on hi; over 32 bits it stops 2303 short, so the ends
  // get a chunk of their own. The max turns -1 into 0 for unsigned formats, which have no such
  // value.
  const int64_t special[7] = {lo, lo + 1, std::max(lo, int64_t{-1}), 0, 1, hi - 1, hi};
  for (int32_t i = 0; i < 7; ++i) StoreValue(format, special[i], ends.data() + i * size);
  chunks.push_back(std::move(ends));
  return chunks;
}

// Every stored integer survives the trip through the double, and through the
// single float up to 24 bits; every same-format converter is the identity.
TEST(SampleConversionTest, ExhaustiveIntegerTripsAreTheIdentity) {
  const CSoundSampleType formats[] = {1,  2,  3,  4,  5,  8,  9,  10, 11, 12, 13,
                                      14, 15, 16, 17, 20, 21, 22, 23, 24, 25, 26};
  for (CSoundSampleType format : formats) {
    // A double holds 53 significant bits and so carries all these integers exactly; a single holds
    // 24, so wider formats skip it. With the format itself as the middle, one conversion is the
    // whole trip.
    std::vector<CSoundSampleType> middles = {7, format};
    if (GetBitsPerSample(format) <= 24) middles.push_back(6);
    for (const std::vector<Bytes>& chunks = ValueChunks(format); const Bytes& in : chunks) {
      for (CSoundSampleType middle : middles) {
        SCOPED_TRACE(::testing::Message() << format << " -> " << middle << " -> " << format);
        std::unique_ptr<CSampleFunnel> there(MakeSampleFunnel(format, middle, 1));
        std::unique_ptr<CSampleFunnel> home(MakeSampleFunnel(middle, format, 1));
        const Bytes out = middle == format ? ConvertAll(*there, in) : ConvertAll(*home, ConvertAll(*there, in));
        ASSERT_EQ(out.size(), in.size());
        // Whole chunks are compared first; the walk by sample runs only after a mismatch, to name
        // the first one that differs.
        if (out == in) continue;
        const size_t size = GetBytesPerSample(format);
        for (size_t i = 0; i < in.size(); i += size) {
          if (std::memcmp(&out[i], &in[i], size) != 0) {
            FAIL() << "sample " << Hex(&in[i], size) << " came back as " << Hex(&out[i], size);
          }
        }
      }
    }
  }
}

// 16 bit and its byte-swapped twin convert losslessly both ways, with or
// without a filter; with one, the filter sees x / 32768.
TEST(SampleConversionTest, ShortPairsAreLossless) {
  const Bytes all = EverySmallSample(2);
  struct CRecorder : CSampleFunnelFilter {
    double Filter(double x) override {
      seen.push_back(x);
      return x;
    }
    std::vector<double> seen;
  };
  for (bool filtered : {false, true}) {
    // This reference keeps the recorder alive for the checks at the end. Both funnels share it, so
    // seen holds the 65536 values of the way out, indexed by word, followed by those of the way
    // home.
    CCountedPtr<CRecorder> recorder(new CRecorder);
    const CSampleFunnelFilterPtr filter = filtered ? CSampleFunnelFilterPtr(recorder) : nullptr;
    std::unique_ptr<CSampleFunnel> there(MakeSampleFunnel(2, 14, 1, filter));
    std::unique_ptr<CSampleFunnel> home(MakeSampleFunnel(14, 2, 1, filter));
    const Bytes swapped = ConvertAll(*there, all);
    for (size_t i = 0; i < all.size(); i += 2) {
      ASSERT_EQ(swapped[i], all[i + 1]);
      ASSERT_EQ(swapped[i + 1], all[i]);
    }
    EXPECT_EQ(ConvertAll(*home, swapped), all) << "filter " << filtered;
    if (filtered) {
      ASSERT_EQ(recorder->seen.size(), 2u * 65536);
      // Word 0x8000 is -32768, and -32768 / 32768 = -1.0 exactly. Division by a power of two loses
      // nothing in a double, which is why the filtered trip can be the identity too.
      EXPECT_EQ(recorder->seen[0x8000], -1.0);
      EXPECT_EQ(recorder->seen[0x7FFF], 32767.0 / 32768);
      EXPECT_EQ(recorder->seen[0x4000], 0.5);
      EXPECT_EQ(recorder->seen[0], 0.0);
    }
  }
}

TEST(SampleConversionTest, FloatSameFormatPairsKeepTheirValues) {
  // -0 and NaN are left out because they need not keep their bytes: StoredLayouts has format 18
  // turning -0 into +0, and a filter changing a signalling NaN in format 6.
  std::vector<double> values = {0.0, 1.0, -1.0, 0.1, -0.3, 1.5, -2.0, 1e-30, 3e38, 1e-45,
                                std::numeric_limits<double>::infinity()};
  for (int32_t s = -32768; s < 32768; s += 7) values.push_back(s / 32768.0);
  for (CSoundSampleType format : {6, 7, 18, 19}) {
    // The values are first rounded into the format under test, so the same-format trip starts from
    // bytes the format can hold. 0.1, for one, is not the same number in single and double
    // precision.
    std::unique_ptr<CSampleFunnel> fromDouble(MakeSampleFunnel(7, format, 1));
    const Bytes in = ConvertAll(*fromDouble, Bytes(reinterpret_cast<const uint8_t*>(values.data()),
                                            reinterpret_cast<const uint8_t*>(values.data() + values.size())));
    for (bool filtered : {false, true}) {
      std::unique_ptr<CSampleFunnel> same(MakeSampleFunnel(
          format, format, 1, filtered ? CSampleFunnelFilterPtr(new CSampleFunnelFilter) : nullptr));
      EXPECT_EQ(Hex(ConvertAll(*same, in)), Hex(in)) << format << " filter " << filtered;
    }
  }
}

// A count of 0 or below touches nothing and calls no filter; the filter is
// called once per sample in order; nothing beyond count is written.
TEST(SampleConversionTest, CountAndFilterCalls) {
  struct CCounter : CSampleFunnelFilter {
    // Ignores its argument, so the output reveals the order of the calls: call n returns n / 8,
    // which is exact in binary.
    double Filter(double) override { return calls++ * 0.125; }
    int32_t calls = 0;
  };
  for (CSoundSampleType source : {1, 2, 6, 14, 26}) {
    for (CSoundSampleType destination : {7, 3}) {
      CCountedPtr<CCounter> counter(new CCounter);
      std::unique_ptr<CSampleFunnel> converter = FamilyConverter(source, destination, counter);
      const uint8_t in[64] = {};
      // Seven doubles take 56 bytes, so at least 24 bytes of the 0xA5 pattern stay behind the
      // output to show a write beyond count.
      uint8_t out[80];
      std::memset(out, 0xA5, sizeof(out));
      converter->Convert(out, in, 0);
      converter->Convert(out, in, -5);
      EXPECT_EQ(counter->calls, 0);
      for (uint8_t b : out) ASSERT_EQ(b, 0xA5);
      converter->Convert(out, in, 7);
      EXPECT_EQ(counter->calls, 7);
      const int32_t size = GetBytesPerSample(destination);
      for (int32_t i = 7 * size; i < 80; ++i) ASSERT_EQ(out[i], 0xA5) << i;
      // The counter's answers 0, 0.125, ... 0.75 come out in order.
      Bytes expected(7 * size);
      std::unique_ptr<CSampleFunnel> writer(MakeSampleFunnel(7, destination, 1));
      const double answers[7] = {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75};
      writer->Convert(expected.data(), answers, 7);
      EXPECT_EQ(Hex(out, 7 * size), Hex(expected)) << source << " -> " << destination;
    }
  }
}

TEST(SampleConversionTest, FilterFunnelsWorkInPlace) {
  for (CSoundSampleType format : {1, 2, 5, 6, 7}) {
    const int32_t size = GetBytesPerSample(format);
    Bytes buffer(4 * size);
    std::unique_ptr<CSampleFunnel> writer(MakeSampleFunnel(7, format, 1));
    const double values[4] = {1.0, -1.0, 0.5, -0.25};
    writer->Convert(buffer.data(), values, 4);
    // The fade overwrites the buffer, so the expectation has to be built from this copy.
    const Bytes original = buffer;

    std::unique_ptr<CSampleFunnel> none(MakeSampleFilterFunnel(format, nullptr));
    none->Convert(buffer.data(), nullptr, 4);
    EXPECT_EQ(buffer, original) << format;
    // A fade out of length 2: gains 1, 0.5, 0, 0; the second buffer is never read.
    std::unique_ptr<CSampleFunnel> fade(
        MakeSampleFilterFunnel(format, CSampleFunnelFilterPtr(new CLinearFadeFilter(false, 2, 0))));
    fade->Convert(buffer.data(), nullptr, 4);
    Bytes expected(4 * size);
    // Through each format's own reading, so the expectation carries its scale.
    std::unique_ptr<CSampleFunnel> reader(MakeSampleFunnel(format, 7, 1));
    double read[4];
    reader->Convert(read, original.data(), 4);
    // Starts from what the format reads back, since an integer format can clip a stored 1.0. The
    // last product is a negative value times 0.0, which is -0; format 6 stores that sign, so a
    // plain 0 here would have different bytes.
    const double scaled[4] = {read[0] * 1.0, read[1] * 0.5, read[2] * 0.0, read[3] * 0.0};
    writer->Convert(expected.data(), scaled, 4);
    EXPECT_EQ(Hex(buffer), Hex(expected)) << format;
  }
}

}  // namespace
