#pragma once
// A type-parameterised suite run over every filter template in every
// flavour and direction it exists in. Each case builds the filter with
// arguments that let every frame through, over a small in-memory source,
// target or pump of its flavour, and checks what every filter owes its
// callers whatever it does: frames and sideband pass unchanged, the traits
// (and sound traits) are its target's, the element operations account the
// frames by the flavour's rule, and a null target is refused with E_POINTER.
//
// A flavour is a struct with:
//   Pull, Push, Pump        the forward socket bases of the three directions
//   MakeSource()            a pull socket delivering kSourceFrames frames
//                           with ids 1, 2, ... (positional reads honoured)
//                           and the tag kTagId at position kTagPosition
//   MakeTarget()            a push socket that records what it takes
//   MakePump(source, target)
//   MakeFrames(n)           storage for n frames; FillFrames(array, n) puts
//                           ids 1..n in it
//   Ids(view, n), Written(target), WrittenTags(target)
//   CheckUsage(ops, view, n) the resource accounting of n delivered frames
//   CheckTraits(filter, end) the filter carries end's traits
// The flavour's test file instantiates the suite with its list of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sockets/accounting/balance_account.h"
#include "sockets/filters/aux_par_filter_socket.h"
#include "sockets/filters/balance_meter_socket.h"
#include "sockets/filters/block_alignment_socket.h"
#include "sockets/filters/diverter_socket.h"
#include "sockets/filters/fault_generator_sockets.h"
#include "sockets/filters/forced_frame_count_socket.h"
#include "sockets/filters/input_caching_socket.h"
#include "sockets/filters/input_sequentializer_socket.h"
#include "sockets/filters/measuring_sockets.h"
#include "sockets/filters/non_reentrant_check_socket.h"
#include "sockets/filters/paced_socket.h"
#include "sockets/filters/packet_adapter_socket.h"
#include "sockets/filters/timestamp_write_translator_socket.h"
#include "sockets/testing/test_sockets.h"

namespace filter_matrix {

inline constexpr int64_t kSourceFrames = 6;
inline constexpr int64_t kTransfer = 4;
inline constexpr int64_t kTagPosition = 1;
inline constexpr int32_t kTagId = 11;

enum Direction { kPull, kPush, kPump };

template <class F, Direction D>
struct TBaseOf;
template <class F>
struct TBaseOf<F, kPull> {
  using Type = typename F::Pull;
};
template <class F>
struct TBaseOf<F, kPush> {
  using Type = typename F::Push;
};
template <class F>
struct TBaseOf<F, kPump> {
  using Type = typename F::Pump;
};

// How to build template T so that it lets every frame through; specialised
// per template (a flavour's own templates specialise it in their test file).
template <template <class> class T>
struct TMaker;

#define FILTER_MATRIX_MAKER(Template, ...)                         \
  template <>                                                      \
  struct TMaker<Template> {                                        \
    template <class F, class Base>                                 \
    static Template<Base>* Make(const TFilterTargetPtr<Base>& t) { \
      return new Template<Base>(t, __VA_ARGS__);                   \
    }                                                              \
  }

FILTER_MATRIX_MAKER(TBalanceMeterSocket, CAtomicBalanceAccountPtr(new CAtomicBalanceAccount()), 1, 1,
                    1);
FILTER_MATRIX_MAKER(TFrameRateMeasuringSocket, 30.0, CStringBuilder(), CRelayLoggerPtr(), 0.1,
                    int64_t{0}, 0.1, int64_t{1000000000}, true);
FILTER_MATRIX_MAKER(TThroughputMeasuringSocket, CStringBuilder(), CRelayLoggerPtr(), 0.1, int64_t{0},
                    0.1, int64_t{1000000000});
// A second of credit lets the first frames pass at once.
FILTER_MATRIX_MAKER(TPacedSocket, 1e9);
FILTER_MATRIX_MAKER(TDiverterSocket, CDataPushSocketPtr(F::MakeTarget().Get()));
FILTER_MATRIX_MAKER(TNonReentrantCheckSocket, uint64_t{1});
FILTER_MATRIX_MAKER(TAuxParFilterSocket, 0, nullptr, true);
FILTER_MATRIX_MAKER(TPartialWriteTimeoutsGeneratorSocket, 0.0, 0.5, false);
FILTER_MATRIX_MAKER(TTimestampWriteTranslatorSocket, CBitstreamTimeBasePtr(),
                    CCountedPtr<CBitstreamTagManager>());
FILTER_MATRIX_MAKER(TBlockAlignmentSocket, int64_t{2});
FILTER_MATRIX_MAKER(TForcedFrameCountSocket, kSourceFrames, int64_t{0});
FILTER_MATRIX_MAKER(TInputCachingSocket, int64_t{4});
FILTER_MATRIX_MAKER(TInputSequentializerSocket, int64_t{0}, false);
FILTER_MATRIX_MAKER(TOutageGeneratorSocket, 1e6, 1.0, 1e6);
FILTER_MATRIX_MAKER(TPacketAdapterSocket, int64_t{8}, kSeqPosition);
FILTER_MATRIX_MAKER(TPartialReadTimeoutsGeneratorSocket, 0.0, 0.5, false);

// One cell of the matrix: template T over flavour F in direction D.
template <class F, template <class> class T, Direction D>
struct TCase {
  using Flavour = F;
  using Base = typename TBaseOf<F, D>::Type;
  using Filter = T<Base>;
  static constexpr Direction kDirection = D;
  static Filter* Make(const TFilterTargetPtr<Base>& target) {
    return TMaker<T>::template Make<F, Base>(target);
  }
};

template <class C>
class FilterMatrix : public ::testing::Test {};
TYPED_TEST_SUITE_P(FilterMatrix);

inline std::vector<int32_t> IdsUpTo(int64_t n) {
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= n; ++i) ids.push_back(i);
  return ids;
}

TYPED_TEST_P(FilterMatrix, PassesFramesAndSidebandUnchanged) {
  using C = TypeParam;
  using F = typename C::Flavour;
  using Filter = typename C::Filter;
  auto frames = F::MakeFrames(kTransfer);
  const socket_test::Entries tags{{kTagPosition, kTagId}};
  if constexpr (C::kDirection == kPull) {
    auto source = F::MakeSource();
    CCountedPtr<Filter> filter(C::Make(source));
    F::CheckTraits(*filter, *source);
    CDataSocketRequest r(frames, kTransfer, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(filter->Read(r), kTransfer);
    EXPECT_EQ(r.result, kResultSuccess);
    EXPECT_EQ(F::Ids(frames, kTransfer), IdsUpTo(kTransfer));
    EXPECT_EQ(socket_test::EntriesOf(r.GetSideband()), tags);
    F::CheckUsage(filter->GetTraits().GetOps(), frames, kTransfer);
  } else if constexpr (C::kDirection == kPush) {
    auto target = F::MakeTarget();
    CCountedPtr<Filter> filter(C::Make(target));
    F::CheckTraits(*filter, *target);
    F::FillFrames(frames, kTransfer);
    CDataSocketRequest r(frames, kTransfer, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    r.ownSideband.Insert(socket_test::Tag(kTagId), kTagPosition);
    EXPECT_EQ(filter->Write(r), kTransfer);
    EXPECT_EQ(r.result, kResultSuccess);
    EXPECT_EQ(F::Written(*target), IdsUpTo(kTransfer));
    EXPECT_EQ(F::WrittenTags(*target), tags);
    F::CheckUsage(filter->GetTraits().GetOps(), frames, kTransfer);
  } else {
    auto source = F::MakeSource();
    auto target = F::MakeTarget();
    auto pump = F::MakePump(source, target);
    CCountedPtr<Filter> filter(C::Make(pump));
    F::CheckTraits(*filter, *pump);
    CDataSocketRequest r(CFramePointer(), kSourceFrames, 0, nullptr, CSocketDeadline::Forever(),
                         nullptr, 0);
    EXPECT_EQ(filter->Pump(r, 0), kSourceFrames);
    EXPECT_EQ(F::Written(*target), IdsUpTo(kSourceFrames));
    EXPECT_EQ(F::WrittenTags(*target), tags);
  }
  // Every instance answers its template's plain name.
  const std::string type = ::testing::internal::GetTypeName<Filter>();
  EXPECT_EQ(type.rfind(std::string(Filter::GetTemplateName()) + "<", 0), 0u) << type;
}

TYPED_TEST_P(FilterMatrix, RefusesANullTarget) {
  using C = TypeParam;
  EXPECT_EQ(socket_test::CodeThrownBy([] {
              CCountedPtr<typename C::Filter> filter(C::Make(TFilterTargetPtr<typename C::Base>()));
            }),
            kResultPointer);
}

REGISTER_TYPED_TEST_SUITE_P(FilterMatrix, PassesFramesAndSidebandUnchanged, RefusesANullTarget);

}  // namespace filter_matrix
