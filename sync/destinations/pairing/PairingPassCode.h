#pragma once

// The pass code the pairing panel shows and the user types into the phone app: the
// computer's IPv4 address and the pairing device's port, each byte masked with a fixed
// byte both sides know, then a check byte. Inside 192.168.0.0/16 only the last two
// address bytes are sent (the app assumes the common home range), so that the code stays
// short: 5 bytes there, 7 bytes elsewhere, written as two upper-case hexadecimal digits
// per byte separated by blanks.

#include <cstdint>
#include <optional>
#include <string>

namespace PairingPassCode {

// The byte every code byte is combined with by exclusive or; the app uses the same.
constexpr uint8_t kMask = 0x5A;

// The code of "a.b.c.d:port" (RQ::sockAddrToString's form). A text that is not an IPv4
// address of four parts with a port raises RQ::invalid_input.
std::string Make(const std::string& addressAndPort);

struct Decoded {
  uint32_t address = 0;  // host order; inside 192.168.0.0/16 for a 5-byte code
  uint16_t port = 0;
};
// Reads a code as the app does: groups of two hexadecimal digits (either case) separated
// by blanks, 5 or 7 of them, whose exclusive or with the check byte equals the mask.
// Anything else gives nothing.
std::optional<Decoded> Decode(const std::string& code);

}  // namespace PairingPassCode
