/*
 * Keeps one process-wide maker in an atomic pointer, which the setter exchanges and the request
 * function calls.
 */
#include "h264/socket/hardware_decoding_path.h"

#include <atomic>

namespace {

std::atomic<H2HardwareParametersMaker> sHardwareParametersMaker{nullptr};

}  // namespace

H2HardwareParametersMaker SetHardwareParametersMaker(H2HardwareParametersMaker maker) {
  return sHardwareParametersMaker.exchange(maker, std::memory_order_acq_rel);
}

H2HardwareDecodingPathPtr MakeHardwareManagerParameters(const UAbstractHubPtr& hub, int32_t api,
                                                             const CAbstractFrameDevicePtr& device) {
  // One load serves both the null test and the call, so a concurrent exchange cannot slip a null
  // in between.
  const H2HardwareParametersMaker maker = sHardwareParametersMaker.load(std::memory_order_acquire);
  return maker != nullptr ? maker(hub, api, device) : H2HardwareDecodingPathPtr();
}
