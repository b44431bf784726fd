// The computer's half of the 32-byte challenge-response of a session connection: the
// input is what the phone sends (its challenge, then its answer). The computer writes its
// challenge and then its answer, and passes only when the phone's answer is SHA-256 over
// the computer's challenge and the client secret; a short input ends in the stream's
// error, never in a pass.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "rq/streamInMemRef.h"
#include "rq/streamOutMem.h"
#include "sync/destinations/pairing/PairingHandshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const std::string clientSecret = "client";
  static const std::string serverSecret(128, 'f');
  PairingHandshake::Block challenge;
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i);
  RQ::streamInMemRef in(data, size);
  RQ::streamOutMem out;
  bool passed = false;
  try {
    PairingHandshake::Authorise(in, out, challenge, clientSecret, serverSecret);
    passed = true;
  } catch (const std::exception&) {
  }
  FUZZ_CHECK(out.size() == (size >= 32 ? 64u : 32u));
  FUZZ_CHECK(std::memcmp(out.data().data(), challenge.data(), 32) == 0);
  if (size >= 32) {
    PairingHandshake::Block theirs;
    std::memcpy(theirs.data(), data, 32);
    const auto answer = PairingHandshake::Answer(theirs, serverSecret);
    FUZZ_CHECK(std::memcmp(out.data().data() + 32, answer.data(), 32) == 0);
  }
  const auto expected = PairingHandshake::Answer(challenge, clientSecret);
  FUZZ_CHECK(passed == (size >= 64 && std::memcmp(data + 32, expected.data(), 32) == 0));
  return 0;
}
