#pragma once
// The reply every request gets from the tray, as a client receives it: the
// text and its NUL.
#include <string>

inline const std::string kExpectedTrayReply("Default answer from server\0", 27);
