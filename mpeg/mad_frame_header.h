#pragma once
// MPEG audio frame headers: the 32-bit word that starts every Layer I, II and
// III frame of an MPEG-1 stream, of the lower sampling frequencies of MPEG-2
// and of the 2.5 extension, and the frame length and sample count it implies.
#include <cstdint>

struct MADFrameHeader {
  int32_t bitrateIndex = 0;
  int32_t samplingFrequency = 0;
  int32_t bitRate = 0;       // bits per second
  int32_t samplingRate = 0;  // Hz
  int32_t id = 0;            // 3 MPEG-1, 2 lower sampling frequencies, 0 the 2.5 extension
  int32_t layer = 0;         // 3 Layer I, 2 Layer II, 1 Layer III
  uint8_t crcPresent = 0;
  uint8_t paddingBit = 0;
  uint8_t privateBit = 0;
  uint8_t intensityStereo = 0;  // Layer III only
  uint8_t msStereo = 0;         // Layer III only
  uint8_t copyright = 0;
  uint8_t original = 0;
  int32_t mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int32_t modeExtension = 0;  // Layers I and II
  int32_t emphasis = 0;
  int32_t frameLength = 0;  // bytes, header included
  int32_t samplesPerFrame = 0;
  int32_t channels = 0;

  int32_t GetChannels() const { return channels; }
  int32_t GetSamplesPerFrame() const { return samplesPerFrame; }
  bool HasCRC() const { return crcPresent != 0; }
  int32_t GetLayer() const { return layer; }
  int32_t GetSamplingRate() const { return samplingRate; }
  int32_t GetFrameLength() const { return frameLength; }
  // Bytes from the header's first byte that a frame search makes readable:
  // the frame and the start of the next header.
  int32_t GetBytesToFrameEnd() const { return (crcPresent != 0 && layer != 3 ? 6 : 4) + frameLength; }
};

// Fills header from word (the first stream byte in the top bits); false for
// a word that cannot start a frame we know: no sync, reserved ID, layer,
// bit rate or sampling frequency, free format, or a Layer II bit rate that
// MPEG-1 does not allow with the mode.
bool ParseMADHeader(uint32_t word, MADFrameHeader* header);
