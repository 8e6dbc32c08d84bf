#pragma once
// The hardware half of the H.264 decoder socket: the maker the socket asks
// for manager parameters once it has a device of the right type, making the
// Direct3D 11 parameters on a Direct3D 11 device and the DXVA2 parameters on
// a Direct3D 9 device, each with 20 surfaces beyond the decoder's own.
// Windows only.
//
//   InstallH2HardwareDecoding();   // at start-up, before any socket is made
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/abstract_hub.h"
#include "h264/socket/hardware_decoding_path.h"

// The parameters of api on device; null for another API or a device of
// another kind. May throw an integer result.
H2HardwareDecodingPathPtr MakeH2HardwareManagerParameters(const UAbstractHubPtr& hub, int32_t api,
                                                          const CAbstractFrameDevicePtr& device);
// Installs MakeH2HardwareManagerParameters as the socket's maker.
void InstallH2HardwareDecoding();
