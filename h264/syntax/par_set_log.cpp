/*
 * Writes the base, VUI and HRD descriptions of an SPS to the log as three separate lines, built in
 * turn in one shared text buffer.
 */
#include "h264/syntax/par_set_log.h"

#include "h264/syntax/sequence_par_set.h"

void LogChangedSequenceParSet(const CRelayLoggerPtr& logger, const char* function,
                              const H2SequenceParSet& sps) {
  if (!logger) return;
  using Describer = void (H2SequenceParSet::*)(CStringBuilder&) const;
  static constexpr Describer kParts[] = {&H2SequenceParSet::DescribeBase,
                                         &H2SequenceParSet::DescribeVUI,
                                         &H2SequenceParSet::DescribeHRD};
  // The describers write only into the room the builder has.
  CStringBuilder text;
  text.Reserve(4096);
  for (Describer part : kParts) {
    // Empties the shared buffer; without this the VUI line would repeat the base text.
    text.Truncate(0);
    text << "New/changed SPS ";
    (sps.*part)(text);
    LogText(logger, function, kLogInfo, text);
  }
}
