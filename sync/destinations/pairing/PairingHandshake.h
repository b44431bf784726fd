#pragma once

// The challenge-response that opens every session connection of the phone app. Both
// ends send 32 random bytes, then each answers the other's challenge with SHA-256 over
// that challenge followed by its own secret's UTF-8 bytes: the computer proves that it
// knows the server secret, the app that it knows the client secret, and neither secret
// travels on the connection.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace RQ {
class streamIn;
class streamOut;
}  // namespace RQ

namespace PairingHandshake {

constexpr size_t kSize = 32;
using Block = std::array<uint8_t, kSize>;

// SHA-256 over the challenge, then the secret's bytes (no terminating zero).
Block Answer(const Block& challenge, const std::string& secret);

// The computer's side on a connection, with the given challenge (normally two fresh
// random 16-byte blocks): write it, read the app's, write the answer with the server
// secret, read the app's answer and compare it in constant time with the answer the
// client secret gives. A short read or a failed write passes the stream's error on; a
// wrong answer raises std::runtime_error "Authorization failure". When given, wanted is
// asked before the computer's answer goes out; false ends the exchange there with
// std::runtime_error "Session ended", so no proof is given for a session that is gone.
void Authorise(RQ::streamIn& in, RQ::streamOut& out, const Block& challenge, const std::string& clientSecret,
               const std::string& serverSecret, const std::function<bool()>& wanted = nullptr);
// Two 16-byte blocks from the system's random source.
Block NewChallenge();

}  // namespace PairingHandshake
