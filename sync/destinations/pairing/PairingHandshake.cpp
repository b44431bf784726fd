/*
 * Runs the computer's half of a mutual proof over a pair of streams. Authorise uses Answer twice:
 * over the app's challenge with the server secret for the proof it sends, and over its own
 * challenge with the client secret for the proof it expects. A normal return is the only sign of
 * success; each failure leaves as an exception.
 */
#include "sync/destinations/pairing/PairingHandshake.h"

#include <cstring>
#include <stdexcept>

#include "platform/SecretCompare.h"
#include "rq/hasherSHA256.h"
#include "rq/streamIn.h"
#include "rq/streamOut.h"
#include "rq/uuid.h"

namespace PairingHandshake {

Block Answer(const Block& challenge, const std::string& secret) {
  RQ::hasherSHA256 hasher;
  hasher.write(challenge.data(), challenge.size());
  hasher.write(secret.data(), secret.size());
  uint8_t digest[32];
  hasher.getDigest(digest);
  Block result;
  std::memcpy(result.data(), digest, kSize);
  return result;
}

Block NewChallenge() {
  const RQ::uuid first = RQ::uuidGenerate();
  const RQ::uuid second = RQ::uuidGenerate();
  Block result;
  std::memcpy(result.data(), first.data(), 16);
  std::memcpy(result.data() + 16, second.data(), 16);
  return result;
}

void Authorise(RQ::streamIn& in, RQ::streamOut& out, const Block& challenge, const std::string& clientSecret,
               const std::string& serverSecret, const std::function<bool()>& wanted) {
  out.write(challenge.data(), challenge.size());
  Block theirs;
  in.readExact(theirs.data(), theirs.size());
  // Asked only after the read, which may have waited on the app while the session ended.
  if (wanted && !wanted()) throw std::runtime_error("Session ended");
  const Block answer = Answer(theirs, serverSecret);
  const Block expected = Answer(challenge, clientSecret);
  out.write(answer.data(), answer.size());
  Block received;
  in.readExact(received.data(), received.size());
  // The computer's answer has already gone out here, so a mismatch ends the exchange but does not
  // withhold that proof.
  if (!platform::SecretsEqual(received.data(), expected.data(), kSize))
    throw std::runtime_error("Authorization failure");
}

}  // namespace PairingHandshake
