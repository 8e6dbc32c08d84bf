#pragma once
// The choices by which a Direct3D 11 H.264 decoder is set up, apart from the
// platform so that every build tests them: which adapter profiles are tried
// in which order, which decoder configuration is taken, and which free
// output frame a decoder's store hands out next.
#include <cstdint>
#include <span>
#include <vector>

class CRecycledCountedObject;
class CRecycledCountedObjectStore;

// A GUID as the platform lays it out (Data1, Data2, Data3, Data4).
struct CDecoderGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const CDecoderGuid&, const CDecoderGuid&) = default;
};
static_assert(sizeof(CDecoderGuid) == 16);

// H.264 variable-length decoding with FMO/ASO, no film grain.
inline constexpr CDecoderGuid kD3D11DecoderProfileH264VLDFMOASONoFGT{
    0xd5f04ff9, 0x3418, 0x45d8, {0x95, 0x61, 0x32, 0xa7, 0x6a, 0xae, 0x2d, 0xdd}};
// H.264 variable-length decoding, no film grain.
inline constexpr CDecoderGuid kD3D11DecoderProfileH264VLDNoFGT{
    0x1b81be68, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
// The encryption GUID of an unencrypted configuration.
inline constexpr CDecoderGuid kDXVANoEncrypt{
    0x1b81bed0, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};

// The profiles a decoder is made for, most wanted first; a profile's index
// here is the "#" of the decoder's per-profile log lines.
inline constexpr CDecoderGuid kWantedD3D11DecoderProfiles[] = {kD3D11DecoderProfileH264VLDFMOASONoFGT,
                                                               kD3D11DecoderProfileH264VLDNoFGT};

// An adapter that claims more profiles than this is not believed.
inline constexpr uint32_t kMaxD3D11DecoderProfiles = 4095;
// Nor one that claims more configurations for one description.
inline constexpr uint32_t kMaxD3D11DecoderConfigs = 4095;

// One profile to try: its index among the wanted ones and in the adapter's
// list.
struct CD3D11DecoderCandidate {
  int32_t wanted = -1;
  int32_t adapterIndex = -1;
  friend bool operator==(const CD3D11DecoderCandidate&, const CD3D11DecoderCandidate&) = default;
};
// Every adapter profile equal to a wanted one: the most wanted profile
// first, each in the adapter's order. An all-zero entry (a profile that
// could not be read) never matches.
std::vector<CD3D11DecoderCandidate> D3D11DecoderCandidates(std::span<const CDecoderGuid> adapterProfiles);

// What the choice of a configuration looks at.
struct CD3D11DecoderConfigFacts {
  bool queried = false;  // the configuration could be read
  uint32_t bitstreamRaw = 0;
  CDecoderGuid bitstreamEncryption;
  CDecoderGuid macroblockControlEncryption;
  CDecoderGuid residualDifferenceEncryption;
  uint32_t specificIDCT = 0;
};
// Read, with raw bitstream data (ConfigBitstreamRaw not 0), unencrypted in
// all three GUIDs and with ConfigSpecificIDCT not 0.
bool IsEligibleD3D11DecoderConfig(const CD3D11DecoderConfigFacts& facts);
// The index of the configuration to use, or -1: the first eligible one,
// replaced by a later eligible one only when that has ConfigBitstreamRaw 1
// and the chosen one has not (so the earliest of the best kind wins).
int32_t ChooseD3D11DecoderConfig(std::span<const CD3D11DecoderConfigFacts> configs);

// The pooled object a decoder's store hands out next: the whole free list
// is detached, the first listed object with the smallest non-negative slice
// (sliceOf; negative for objects that are no slice) is unlinked, and the
// rest goes back. Null, with the list put back whole, when no listed object
// has a slice.
CRecycledCountedObject* PopLowestSlice(CRecycledCountedObjectStore& store,
                                       int32_t (*sliceOf)(const CRecycledCountedObject*));
