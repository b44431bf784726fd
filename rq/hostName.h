#pragma once

// The name of this machine as the system knows it.

#include <string>

namespace RQ {

// gethostname into a zeroed buffer of 257 bytes with a limit of 256, the last byte kept
// zero; the empty text when the call fails.
std::string getHostName();

}  // namespace RQ
