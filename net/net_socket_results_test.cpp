/*
 * Checks the numeric value and the text of the socket layer's result codes, looking them up
 * through ResultName once the names provider has been forced.
 */
#include "net/net_socket_results.h"

#include <gtest/gtest.h>

TEST(NetSocketResults, FacilityNamesEveryCodeWithItsOwnText) {
  InitNetworkSocketStatics();
  InitNetworkSocketStatics();  // forcing again makes nothing new
  const struct {
    UlqResult code;
    // The value is written out in full, so a renumbered code fails here even if its text still
    // matches. Code 1 of facility 0xBFD is 0x80000000 + 0x0BFD0000 + 1 = 0x8BFD0001.
    uint32_t value;
    const char* text;
  } names[] = {
      {kSockUnknownErr, 0x8BFD0001u, "Unspecified network error (sockUnknownErr)"},
      {kSockConnectErr, 0x8BFD0002u, "Network connection request failed (sockConnectErr)"},
      {kSockDisconnectErr, 0x8BFD0003u, "Network connection terminated (sockDisconnectErr)"},
      {kSockTooManyFiles, 0x8BFD0004u,
       "Too many network connections at once (sockTooManyFiles)"},
      {kSockInterruptErr, 0x8BFD0005u, "Network operation interrupted (sockInterruptErr)"},
      {kSockRetryErr, 0x8BFD0006u, "Network operation must be re-attempted (sockRetryErr)"},
      {kSockClosedErr, 0x8BFD0007u,
       "Network operation on a terminated connection(sockClosedErr)"},
      {kSockInProgressErr, 0x8BFD0008u,
       "Network connection request in progress (sockInProgressErr)"},
      {kSockBindErr, 0x8BFD0009u, "Could not bind to requested network address (sockBindErr)"},
      {kSockTimeoutNotReachedErr, 0x8BFD000Au,
       "Call returned a timeout too early (sockTimeoutNotReachedErr)"},
      {kSockConnectRefusedErr, 0x8BFD000Bu,
       "Network connection request refused (sockConnectRefusedErr)"},
  };
  // The text is compared by content, not by pointer, and includes the constant's name in
  // parentheses.
  for (const auto& n : names) {
    EXPECT_EQ(static_cast<uint32_t>(n.code), n.value);
    EXPECT_STREQ(ResultName(n.code), n.text);
  }
  // Other codes of the facility have no name of their own.
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BFD000Cu)), "UnknownError");
  // Zero and 0xFFFF are the two ends of the 16-bit code range; neither may fall through to a
  // neighbour's name.
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BFD0000u)), "UnknownError");
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BFDFFFFu)), "UnknownError");
}
