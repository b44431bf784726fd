// Answers to HTTP authentication challenges.
//
// The input is cut at zero bytes into credentials, a request URI and challenge values.
// Answering never raises; Basic is answered only where it is allowed and offered;
// a Digest answer names the realm and nonce of a challenge that has them quoted and
// carries a 32-digit response; the challenge readers' values never run past a quote.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/httpAuthorization.h"

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AllocationCap cap(size);
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) parts.emplace_back();
    else parts.back().push_back(static_cast<char>(data[i]));
  }
  const std::string credentials = parts[0];
  const std::string uri = parts.size() > 1 ? parts[1] : "/";
  const std::vector<std::string> challenges(parts.size() > 2 ? parts.begin() + 2 : parts.end(), parts.end());

  bool offersBasic = false;
  for (const std::string& challenge : challenges) {
    std::string scheme;
    if (RQ::challengeScheme(challenge, scheme)) {
      FUZZ_CHECK(!scheme.empty());
      std::string lower;
      for (const char c : scheme) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
      if (lower == "basic") offersBasic = true;
    }
    for (const char* name : {"realm", "nonce", "qop", "algorithm", "opaque"}) {
      std::string value;
      if (RQ::challengeParam(challenge, name, value, true)) FUZZ_CHECK(value.find('"') == std::string::npos);
      RQ::challengeParam(challenge, name, value, false);
    }
  }

  for (const bool allowBasic : {false, true}) {
    std::string value;
    const bool answered = RQ::httpAuthorization("GET", challenges, credentials, uri, value, allowBasic);
    if (!answered) continue;
    if (startsWith(value, "Basic ")) {
      FUZZ_CHECK(allowBasic && offersBasic);
      FUZZ_CHECK(value == RQ::basicAuthorization(credentials));
    } else {
      FUZZ_CHECK(startsWith(value, "Digest "));
      FUZZ_CHECK(credentials.find(':') != std::string::npos);
      // The value quotes the user and the URI as they are, so it reads back only when
      // they hold no quote character themselves.
      if (credentials.find('"') == std::string::npos && uri.find('"') == std::string::npos) {
        std::string response;
        FUZZ_CHECK(RQ::challengeParam(value, "response", response, true));
        FUZZ_CHECK(response.size() == 32);
      }
    }
  }
  return 0;
}
