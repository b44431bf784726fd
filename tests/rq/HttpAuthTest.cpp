#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rq/base64.h"
#include "rq/hasherMD5.h"
#include "rq/httpAuthorization.h"
#include "rq/httpRequest.h"
#include "rq/proxyChallengeCache.h"

namespace {

using namespace RQ;

std::string md5Hex(const std::string& text) {
  hasherMD5 md5;
  md5.write(text.data(), text.size());
  return md5.hexDigest();
}

std::string param(const std::string& value, const std::string& name, bool quoted = true) {
  std::string out;
  EXPECT_TRUE(challengeParam(value, name, out, quoted)) << name << " in " << value;
  return out;
}

TEST(HttpAuthTest, ChallengeItems) {
  const std::string challenge = "Digest realm=\"a, b c\",nonce=\"n1\"  qop=auth algorithm=MD5, opaque=\"o\"";
  std::string scheme;
  ASSERT_TRUE(challengeScheme(challenge, scheme));
  EXPECT_EQ(scheme, "Digest");
  EXPECT_EQ(param(challenge, "REALM"), "a, b c");
  EXPECT_EQ(param(challenge, "nonce"), "n1");
  EXPECT_EQ(param(challenge, "algorithm", false), "MD5");
  EXPECT_EQ(param(challenge, "nonce", false), "\"n1\"");
  std::string value;
  EXPECT_FALSE(challengeParam(challenge, "qop", value, true)) << "an unquoted value is passed over when quoted";
  EXPECT_FALSE(challengeParam(challenge, "stale", value, false));
  EXPECT_FALSE(challengeScheme(" , ", scheme));
}

TEST(HttpAuthTest, BasicValue) {
  EXPECT_EQ(basicAuthorization("Aladdin:open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basicAuthorization("user"), "Basic dXNlcg==");
}

TEST(HttpAuthTest, DigestWorkedExample) {
  // The worked example of RFC 2617, section 3.5.
  const std::string challenge =
      "Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  const std::string value =
      digestAuthorization("GET", challenge, "Mufasa:Circle Of Life", "/dir/index.html", "0a4f113b");
  EXPECT_EQ(value,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, nc=00000001, "
            "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(HttpAuthTest, DigestWithoutQopAndWithSessions) {
  const std::string plain = digestAuthorization("GET", "Digest realm=\"r\", nonce=\"n\"", "u:p", "/x", "c");
  const std::string ha1 = md5Hex("u:r:p");
  EXPECT_EQ(param(plain, "response"), md5Hex(ha1 + ":n:" + md5Hex("GET:/x")));
  std::string item;
  for (const char* absent : {"qop", "nc", "cnonce", "opaque"}) {
    EXPECT_FALSE(challengeParam(plain, absent, item, false)) << absent;
  }

  const std::string session =
      digestAuthorization("GET", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess, qop=\"auth\"", "u:p", "/x", "c");
  // The session key hashes the hexadecimal text of the inner digest.
  const std::string sessionHa1 = md5Hex(ha1 + ":n:c");
  EXPECT_EQ(param(session, "response"), md5Hex(sessionHa1 + ":n:00000001:c:auth:" + md5Hex("GET:/x")));
}

TEST(HttpAuthTest, DigestChallengesThatCannotBeAnswered) {
  const char* rejected[] = {
      "Digest nonce=\"n\"",                                      // no realm
      "Digest realm=\"r\"",                                      // no nonce
      "Digest realm=r, nonce=\"n\"",                             // realm not quoted
      "Digest realm=\"r\", nonce=\"n\", algorithm=\"MD5\"",      // a quoted algorithm
      "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",      // another algorithm
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"",  // a list of qop values
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
  };
  for (const char* challenge : rejected) {
    EXPECT_THROW(digestAuthorization("GET", challenge, "u:p", "/"), httpRequest::auth_error) << challenge;
    std::string value;
    EXPECT_FALSE(httpAuthorization("GET", {challenge}, "u:p", "/", value, true)) << challenge;
  }
  // Credentials without a password separator cannot answer Digest.
  EXPECT_THROW(digestAuthorization("GET", "Digest realm=\"r\", nonce=\"n\"", "user", "/"), httpRequest::auth_error);
  EXPECT_NO_THROW(digestAuthorization("GET", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5", "u:p", "/"));
}

TEST(HttpAuthTest, ChoosingAChallenge) {
  std::string value;
  // An unsupported scheme first: the Digest challenge after it is answered.
  ASSERT_TRUE(httpAuthorization("GET", {"Negotiate", "Digest realm=\"r\", nonce=\"n\""}, "u:p", "/", value, false));
  EXPECT_EQ(value.rfind("Digest ", 0), 0u) << value;
  // Every Digest value has a client nonce of its own.
  const std::vector<std::string> withQop = {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\""};
  std::string again;
  ASSERT_TRUE(httpAuthorization("GET", withQop, "u:p", "/", value, true));
  ASSERT_TRUE(httpAuthorization("GET", withQop, "u:p", "/", again, true));
  EXPECT_EQ(param(value, "cnonce").size(), 128u);
  EXPECT_NE(param(value, "cnonce"), param(again, "cnonce"));
  EXPECT_EQ(param(value, "nc", false), "00000001");
  // Basic in list order when it is allowed.
  ASSERT_TRUE(httpAuthorization("GET", {"Basic realm=\"b\"", "Digest realm=\"r\", nonce=\"n\""}, "u:p", "/", value,
                                true));
  EXPECT_EQ(value, "Basic dTpw");
}

// Basic goes only to a server that offers it, and only where it may travel.
TEST(HttpAuthTest, BasicOnlyWhenOfferedAndAllowed) {
  std::string value = "unchanged";
  EXPECT_FALSE(httpAuthorization("GET", {}, "u:p", "/", value, true)) << "no challenge at all";
  EXPECT_FALSE(httpAuthorization("GET", {"Negotiate", "NTLM"}, "u:p", "/", value, true));
  EXPECT_FALSE(httpAuthorization("GET", {"Digest realm=\"r\", nonce=\"n\""}, "user", "/", value, true))
      << "a Digest challenge the credentials cannot answer does not turn into Basic";
  EXPECT_FALSE(httpAuthorization("GET", {"Basic realm=\"b\""}, "u:p", "/", value, false))
      << "Basic where it is not allowed";
  EXPECT_EQ(value, "unchanged");
  ASSERT_TRUE(httpAuthorization("GET", {"basic realm=\"b\""}, "u:p", "/", value, true));
  EXPECT_EQ(value, "Basic dTpw");
  // Where Basic is not allowed, a Digest challenge beside it is still answered.
  ASSERT_TRUE(httpAuthorization("GET", {"Basic realm=\"b\"", "Digest realm=\"r\", nonce=\"n\""}, "u:p", "/", value,
                                false));
  EXPECT_EQ(value.rfind("Digest ", 0), 0u);
}

TEST(HttpAuthTest, ProxyChallengeCacheHandsOutCopies) {
  const std::string key = "cache-test.example:3128";
  EXPECT_TRUE(proxyChallengeCache::load(key).empty());
  proxyChallengeCache::store(key, {"Basic realm=\"p\""});
  std::vector<std::string> loaded = proxyChallengeCache::load(key);
  ASSERT_EQ(loaded.size(), 1u);
  loaded.push_back("changed");
  EXPECT_EQ(proxyChallengeCache::load(key).size(), 1u);
  proxyChallengeCache::store(key, {"Digest realm=\"r\", nonce=\"n\"", "Basic realm=\"p\""});
  EXPECT_EQ(proxyChallengeCache::load(key).size(), 2u);

  // Loads and stores from several threads at once see whole lists only.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &key] {
      for (int i = 0; i < 200; ++i) {
        proxyChallengeCache::store(key, std::vector<std::string>(1 + (i + t) % 3, "Basic realm=\"p\""));
        const size_t size = proxyChallengeCache::load(key).size();
        EXPECT_TRUE(size >= 1 && size <= 3);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
