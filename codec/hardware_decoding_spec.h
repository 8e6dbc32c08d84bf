#pragma once
// What a video stream asks of hardware decoding: which decoding interface
// (API), on which adapter, and the rule that turns an adapter choice into one
// of the machine's DirectX adapters. The receivers make the request, the
// H.264 decoder socket turns it into an adapter and a device.
//
//   CHardwareDecodingSpec spec{kHardwareDecodingD3D11, kAdapterChoicePrimary};
//   CAbstractFrameDevicePtr device = H2VideoDecoderSocket::GetDefaultDevice(hub, spec);
#include <cstdint>
#include <vector>

#include "base/objects/counted_object.h"
#include "frames/abstract_adapter_id.h"
#include "codec/hardware_decoding_disabling_agent.h"

class CStringBuilder;

// The decoding interface; values other than these print "<Unknown>".
enum CHardwareDecodingAPI : int32_t {
  kHardwareDecodingNone = 0,   // software decoding
  kHardwareDecodingDXVA = 1,   // DXVA2 on a Direct3D 9 device
  kHardwareDecodingVT = 2,     // not available on this platform
  kHardwareDecodingVDA = 3,    // not available on this platform
  kHardwareDecodingD3D11 = 4,  // Direct3D 11 video decoding
};

// Which adapter decodes; values other than these print "<Unknown>".
enum CHardwareDecodingAdapterChoice : int32_t {
  kAdapterChoiceNone = 0,
  kAdapterChoicePrimary = 1,
  kAdapterChoiceAlternate = 2,
  kAdapterChoiceSpecified = 3,
};

// "None", "DXVA", "VT", "VDA", "D3D11"; "<Unknown>" otherwise.
const char* GetHardwareDecodingAPIName(int32_t api);
// "None", "Primary", "Alternate", "Specified"; "<Unknown>" otherwise.
const char* GetHardwareDecodingAdapterChoiceName(int32_t choice);

struct CHardwareDecodingSpec {
  int32_t api = kHardwareDecodingNone;
  int32_t adapterChoice = kAdapterChoiceNone;
  CAbstractAdapterIDPtr adapterID;  // read with the choice Specified
  bool notReframingAdapter = false; // the receiver's own note; not read here
};

// "[" API name, then (API not None) " [" choice name (" " adapter) "]", "]":
// "[D3D11 [Primary]]", "[None]".
CStringBuilder& operator<<(CStringBuilder& text, const CHardwareDecodingSpec& spec);
// "[" choice name (" " adapter text) "]"; the adapter text is its registered
// describer's, else its Print.
void AppendAdapterSelection(CStringBuilder& text, int32_t choice, const CAbstractAdapterID* adapter);

// The adapter of the list of DirectX adapters (in the machine's order) that
// a choice names:
// - Primary: the first;
// - Alternate: the first Intel adapter when the first adapter is not Intel
//   and an Intel one exists, else the second, else the first;
// - Specified: specified, which the caller passes only when it is a DirectX
//   adapter ID (else null);
// - None or another value: null.
CAbstractAdapterIDPtr ChooseDirectXAdapter(const std::vector<CAbstractAdapterIDPtr>& directXAdapters,
                                           int32_t choice, const CAbstractAdapterIDPtr& specified);
