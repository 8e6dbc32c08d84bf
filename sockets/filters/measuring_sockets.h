#pragma once
// Measuring sockets: filters that watch the frames passing and log smoothed
// estimates when they change markedly. Neither alters the frames or the
// outcome of a transfer.
//
//   TFrameRateMeasuringSocket   the rate of the stream: frames per second,
//                               or bits per second for a byte stream
//   TThroughputMeasuringSocket  the frames per second each stage of a
//                               transfer could sustain: input (until the
//                               frames are in the buffer: the target's read
//                               in the pull flavour), conversion (the
//                               processing hook) and output (the rest: the
//                               target's write in the push flavour)
//
// Estimates are made over windows of at least the minimum window and
// smoothed exponentially (weight alpha for the newest window). A line is
// logged when an estimate moves by more than the report threshold from the
// last logged one, and at least once per report interval when that is not 0.
// One transfer at a time per socket; nothing is locked.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "sockets/filters/filter_socket.h"

// The parameters both sockets share, and their clock.
class CMeasuringSocketSettings {
 public:
  CMeasuringSocketSettings(const CStringBuilder& name, const CRelayLoggerPtr& logger,
                           double reportThreshold, int64_t reportInterval, double alpha,
                           int64_t minimumWindow)
      : mName(name),
        mLogger(logger),
        mReportThreshold(reportThreshold),
        mReportInterval(reportInterval),
        mAlpha(alpha),
        mMinimumWindow(minimumWindow) {}
  virtual ~CMeasuringSocketSettings() = default;

  double GetReportThreshold() const { return mReportThreshold; }
  int64_t GetReportInterval() const { return mReportInterval; }
  double GetAlpha() const { return mAlpha; }
  int64_t GetMinimumWindow() const { return mMinimumWindow; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 protected:
  // The name given, or self's class name when it is empty.
  CStringBuilder NameOf(const CCountedObject& self) const;
  // The program clock (a seam for tests that script the time).
  virtual int64_t ReadClock() { return UTimeBase::Now(); }

  CStringBuilder mName;
  CRelayLoggerPtr mLogger;
  double mReportThreshold;
  int64_t mReportInterval;
  double mAlpha;
  int64_t mMinimumWindow;
};

// The frame-rate estimate, apart from the socket it sits in.
class CFrameRateMeasurement : public CMeasuringSocketSettings {
 public:
  CFrameRateMeasurement(double initialRate, const CStringBuilder& name,
                        const CRelayLoggerPtr& logger, double reportThreshold,
                        int64_t reportInterval, double alpha, int64_t minimumWindow,
                        bool logAllCalls)
      : CMeasuringSocketSettings(name, logger, reportThreshold, reportInterval, alpha,
                                 minimumWindow),
        mEstimate(initialRate),
        mLastLogged(initialRate),
        mLogAllCalls(logAllCalls) {}

  // The smoothed estimate (frames or bytes per second).
  double GetEstimate() const { return mEstimate; }
  double GetLastLoggedEstimate() const { return mLastLogged; }
  // The stream position of the next frame.
  int64_t GetPosition() const { return mPosition; }
  bool GetLogAllCalls() const { return mLogAllCalls; }

 protected:
  // The line of a socket that starts measuring (nothing without a logger).
  void LogStarted(const CCountedObject& self) const;
  // One transfer of count frames (units: what they count as, count for
  // plain frames) at the sub-request's position; bytes: the frames are
  // bytes and the estimate is logged as a bit rate.
  void Observe(const CDataSocketRequest& sub, int64_t count, int64_t units, bool bytes,
               const CCountedObject& self);

 private:
  bool mWindowStarted = false;
  int64_t mWindowStart = 0;
  int64_t mLastLogTime = 0;
  double mEstimate;
  double mLastLogged;
  int64_t mWindowFrames = 0;
  int64_t mPosition = 0;
  bool mLogAllCalls;
};

template <class Base>
class TFrameRateMeasuringSocket : public TFilterSocket<Base>, public CFrameRateMeasurement {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TFrameRateMeasuringSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  // initialRate: the estimate until the first window ends (frames or bytes
  // per second). An empty name prints the class name. The last argument is
  // kept for the callers that pass it; nothing reads it.
  TFrameRateMeasuringSocket(const TargetPtr& target, double initialRate,
                            const CStringBuilder& name, const CRelayLoggerPtr& logger,
                            double reportThreshold, const int64_t& reportInterval, double alpha,
                            const int64_t& minimumWindow, bool logAllCalls, int32_t = 0)
      : TFilterSocket<Base>(target),
        CFrameRateMeasurement(initialRate, name, logger, reportThreshold, reportInterval, alpha,
                              minimumWindow, logAllCalls) {
    LogStarted(*this);
  }

  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    const int64_t count = sub.requested;
    if (count > 0) {
      const CDataTraits& traits = this->GetTraits();
      const int64_t units =
          traits.GetOps().GetResourceUsage(sub.frames, count, kResourceFrameCount, nullptr);
      Observe(sub, count, units, traits.IsRaw() && traits.unitSize == 1, *this);
    }
    return sub.Complete(kResultSuccess, count);
  }

  // The name given, or the class name.
  CStringBuilder GetDisplayName() const { return NameOf(*this); }
};

// The stage estimates, apart from the socket they sit in.
class CThroughputMeasurement : public CMeasuringSocketSettings {
 public:
  static constexpr int32_t kStageCount = 3;  // input, conversion, output

  CThroughputMeasurement(const CStringBuilder& name, const CRelayLoggerPtr& logger,
                         double reportThreshold, int64_t reportInterval, double alpha,
                         int64_t minimumWindow)
      : CMeasuringSocketSettings(name, logger, reportThreshold, reportInterval, alpha,
                                 minimumWindow) {}

  // 0 "Input", 1 "Conversion", 2 "Output", else "<Invalid>".
  static const char* GetStageName(int32_t stage);
  // The smoothed and the last logged rate of a stage (0 for another index).
  double GetRate(int32_t stage) const;
  double GetLastLoggedRate(int32_t stage) const;

  // Stores the clock in stage mark index (0 begin, 1 input done,
  // 2 processed, 3 end); other indexes are ignored.
  virtual void MarkStage(int32_t index);

 protected:
  // The end of a transfer that carried frames: books its stage times and,
  // once the window is long enough, updates the estimates.
  void FinishTransfer(const CCountedObject& self);
  // A further end of the transfer already booked (a pump writing the rest
  // of a chunk): the output stage lasted until now; the frames stay booked
  // once.
  void ExtendOutputStage();

  int64_t mCurrentCount = 0;  // frames of the transfer in progress
  bool mEndBooked = false;    // the transfer in progress was booked

 private:
  bool mWindowStarted = false;
  int64_t mWindowStart = 0;
  int64_t mLastLogTime = 0;
  double mRates[kStageCount] = {};
  double mLastLogged[kStageCount] = {};
  int64_t mWindowFrames = 0;
  double mStageTimes[kStageCount] = {};  // seconds
  int64_t mMarks[4] = {};
};

template <class Base>
class TThroughputMeasuringSocket : public TFilterSocket<Base>, public CThroughputMeasurement {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TThroughputMeasuringSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  TThroughputMeasuringSocket(const TargetPtr& target, const CStringBuilder& name,
                             const CRelayLoggerPtr& logger, double reportThreshold,
                             const int64_t& reportInterval, double alpha,
                             const int64_t& minimumWindow)
      : TFilterSocket<Base>(target),
        CThroughputMeasurement(name, logger, reportThreshold, reportInterval, alpha,
                               minimumWindow) {}

  void BeginTransfer(CDataSocketRequest&) override {
    mCurrentCount = 0;
    mEndBooked = false;
    MarkStage(0);
  }
  void InputTransferred(CDataSocketRequest&) override { MarkStage(1); }
  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    mCurrentCount = 0;
    const int64_t r = Base::ProcessTransfer(sub);
    if (r > 0) {
      const int64_t units =
          this->GetTraits().GetOps().GetResourceUsage(sub.frames, r, kResourceFrameCount, nullptr);
      if (units > 0) {
        mCurrentCount = units;
        MarkStage(2);
      }
    }
    return r;
  }
  // A pump ends a chunk once per write: the rest of a partly written chunk
  // ends it again without a new transfer, which must not count its frames
  // twice.
  void EndTransfer(CDataSocketRequest&, int64_t) override {
    if (mCurrentCount >= 1) {
      FinishTransfer(*this);
    } else if (mEndBooked) {
      ExtendOutputStage();
    }
  }

  // The name given, or the class name.
  CStringBuilder GetDisplayName() const { return NameOf(*this); }
};

extern template class TFrameRateMeasuringSocket<CDataForwardPullSocket>;
extern template class TFrameRateMeasuringSocket<CDataForwardPushSocket>;
extern template class TFrameRateMeasuringSocket<CDataForwardPumpSocket>;
extern template class TThroughputMeasuringSocket<CDataForwardPullSocket>;
extern template class TThroughputMeasuringSocket<CDataForwardPushSocket>;
extern template class TThroughputMeasuringSocket<CDataForwardPumpSocket>;
