#pragma once
// The decoder's sweeps decode each stream of a table in every threading
// mode. A build whose tests run under the race detector sets
// TARNIX_TEST_FEW_STREAMS: the detector needs the threads and every mode,
// which each stream a sweep keeps still runs, not every coding feature,
// which the other builds check stream by stream, the detector's build at
// many times their cost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

inline bool SweepFewStreamsOnly() {
  const char* value = std::getenv("TARNIX_TEST_FEW_STREAMS");
  return value != nullptr && value[0] != 0 && std::string_view(value) != "0";
}

// The streams of all that a sweep decodes: every one, or under
// TARNIX_TEST_FEW_STREAMS those named in few (a name that is not in all
// fails the test, so that a renamed stream cannot empty the sweep).
template <typename Stream, typename NameOf>
std::vector<Stream> SweepStreams(const std::vector<Stream>& all, std::initializer_list<std::string_view> few,
                                 NameOf nameOf) {
  std::vector<Stream> kept;
  for (const std::string_view name : few) {
    bool found = false;
    for (const Stream& s : all) {
      if (nameOf(s) != name) continue;
      found = true;
      if (SweepFewStreamsOnly()) kept.push_back(s);
    }
    if (!found) ADD_FAILURE() << "the sweep has no stream " << name;
  }
  return SweepFewStreamsOnly() ? kept : all;
}

inline std::vector<const char*> SweepStreams(const std::vector<const char*>& all,
                                             std::initializer_list<std::string_view> few) {
  return SweepStreams(all, few, [](const char* name) { return std::string_view(name); });
}
