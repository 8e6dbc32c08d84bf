#pragma once
// TDiverterSocket: sends a copy of every transfer to a second push socket.
//
// The copy is written before the frames go on (push) or after they arrived
// (pull), through the hook that sees exactly the frames in transit; its
// outcome is the filter's: a pull read fails when the diverted write fails or
// comes out short (with the smaller count), and a push write reaches the
// target only when the diverted write did not fail.
#include <cstdint>
#include <type_traits>

#include "media/sound_traits.h"
#include "sockets/core/socket_result.h"
#include "sockets/filters/filter_socket.h"

template <class Base>
class TDiverterSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TDiverterSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  // A null diverted socket throws E_POINTER; one that does not carry the
  // frames the filter does (Compatible) throws 0x8C000004.
  TDiverterSocket(const TargetPtr& target, const CDataPushSocketPtr& diverted)
      : TFilterSocket<Base>(target), mDiverted(diverted) {
    if (mDiverted == nullptr) ThrowIfFailed(kResultPointer);
    if (!Compatible()) ThrowIfFailed(kSocketParameterError);
  }

  int64_t ProcessTransfer(CDataSocketRequest& sub) override { return mDiverted->Write(sub); }

  const CDataPushSocketPtr& GetDiverted() const { return mDiverted; }

 private:
  // Sound streams must agree in sample format, channel count and rate (a
  // socket that is no sound socket, or one with two sound formats of its
  // own, such as a measuring socket, does not); the others in their traits.
  bool Compatible() const {
    if constexpr (std::is_base_of_v<CSoundTraits, Base>) {
      const auto* other = dynamic_cast<const CSoundTraits*>(mDiverted.Get());
      const CSoundTraits& own = *this;
      return other != nullptr && other->GetSampleType() == own.GetSampleType() &&
             other->GetChannelCount() == own.GetChannelCount() &&
             other->GetSampleRate() == own.GetSampleRate();
    } else {
      return mDiverted->GetTraits() == this->GetTraits();
    }
  }

  CDataPushSocketPtr mDiverted;
};

extern template class TDiverterSocket<CDataForwardPullSocket>;
extern template class TDiverterSocket<CDataForwardPushSocket>;
extern template class TDiverterSocket<CDataForwardPumpSocket>;
