#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rq/cookieJar.h"

namespace {

using namespace RQ;

std::string sent(const cookieJar& jar, const std::string& host, const std::string& path, bool forHttp = true,
                 bool secure = false) {
  std::string line;
  for (const auto& [name, value] : jar.getCookies(host, path, forHttp, secure)) {
    if (!line.empty()) line += "; ";
    line += name + "=" + value;
  }
  return line;
}

TEST(CookieJarTest, ACookieWithoutDomainGoesBackToItsHostOnly) {
  cookieJar jar;
  jar.setCookie("example.com", "/", "id=1");
  EXPECT_EQ(sent(jar, "EXAMPLE.com", "/"), "id=1");
  EXPECT_EQ(sent(jar, "www.example.com", "/"), "");
  EXPECT_EQ(sent(jar, "other.org", "/"), "");
}

TEST(CookieJarTest, ADottedDomainReachesEveryHostEndingWithIt) {
  cookieJar jar;
  jar.setCookie("www.example.com", "/", "a=1; Domain=.example.com");
  EXPECT_EQ(sent(jar, "www.example.com", "/"), "a=1");
  EXPECT_EQ(sent(jar, "x.y.EXAMPLE.COM", "/"), "a=1");
  EXPECT_EQ(sent(jar, "example.com", "/"), "");
  EXPECT_EQ(sent(jar, "badexample.com", "/"), "");
}

TEST(CookieJarTest, PathsMatchWholeSegments) {
  struct Case {
    const char* cookiePath;  // null: the request path /a/b stands in
    const char* requestPath;
    bool fits;
  } cases[] = {
      {nullptr, "/a/b", true},  {nullptr, "/a/b/c", true}, {nullptr, "/a/bc", false}, {nullptr, "/a", false},
      {"/d/", "/d/x", true},    {"/d/", "/d", false},      {"", "/any", true},        {"", "none", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cookiePath ? c.cookiePath : "(default)") + " " + c.requestPath);
    cookieJar jar;
    std::string value = "p=1";
    if (c.cookiePath) value += std::string("; Path=") + c.cookiePath;
    jar.setCookie("h.example", "/a/b", value);
    EXPECT_EQ(sent(jar, "h.example", c.requestPath), c.fits ? "p=1" : "");
  }
}

TEST(CookieJarTest, SecureAndHttpOnlyCookiesAreHeldBack) {
  cookieJar jar;
  jar.setCookie("h", "/", "s=1; Secure");
  jar.setCookie("h", "/", "o=2; HttpOnly");
  jar.setCookie("h", "/", "n=3");
  EXPECT_EQ(sent(jar, "h", "/", true, false), "n=3; o=2");
  EXPECT_EQ(sent(jar, "h", "/", false, true), "n=3; s=1");
  EXPECT_EQ(sent(jar, "h", "/", true, true), "n=3; o=2; s=1");
}

TEST(CookieJarTest, TheNewerOfTwoSameNamedCookiesIsSentAndBothAreKept) {
  cookieJar jar;
  jar.setCookie("h", "/", "k=old");
  jar.setCookie("h", "/", "K=new; expires=Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(sent(jar, "h", "/"), "k=new");
  const std::vector<cookie> all = jar.allCookies();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].attributes.at("EXPIRES"), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(CookieJarTest, ItemsAreParsedAsSent) {
  cookieJar jar;
  jar.setCookie("h", "/p", "  ; ;  ");
  jar.setCookie("h", "/p", "");
  EXPECT_TRUE(jar.allCookies().empty());
  jar.setCookie("h", "/p", " flag ; path=/ ; x=a=b ;Bare");
  jar.setCookie("h", "/p", "v = w=z");
  const std::vector<cookie> all = jar.allCookies();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "flag");
  EXPECT_EQ(all[0].value, "");
  EXPECT_EQ(all[0].attributes.at("Path"), "/");
  EXPECT_EQ(all[0].attributes.at("x"), "a=b");
  EXPECT_EQ(all[0].attributes.count("bare"), 1u);
  EXPECT_EQ(all[1].name, "v ");
  EXPECT_EQ(all[1].value, " w=z");
}

// A reply may set cookies only for its own host or a parent domain of it.
TEST(CookieJarTest, ADomainTheHostDoesNotLieInIsRefused) {
  struct Case {
    const char* host;
    const char* domain;
    bool stored;
  } cases[] = {
      {"www.example.com", "example.com", true},   {"www.example.com", ".example.com", true},
      {"example.com", ".example.com", true},      {"www.example.com", "WWW.Example.com", true},
      {"www.example.com", "evil.com", false},     {"www.example.com", ".evil.com", false},
      {"badexample.com", "example.com", false},   {"www.example.com", "sub.www.example.com", false},
      {"www.example.com", ".com", false},         {"www.example.com", "com", false},
      {"10.0.0.5", "0.0.5", false},               {"10.0.0.5", "10.0.0.5", true},
      {"www.example.com", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " sets " + c.domain);
    cookieJar jar;
    jar.setCookie(c.host, "/", std::string("c=1; Domain=") + c.domain);
    EXPECT_EQ(jar.allCookies().size(), c.stored ? 1u : 0u);
  }
  cookieJar jar;
  jar.setCookie("attacker.net", "/", "session=stolen; Domain=.bank.example");
  EXPECT_EQ(sent(jar, "www.bank.example", "/"), "");
}

TEST(CookieJarTest, TheJarIsSharedAcrossThreads) {
  cookieJar jar;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&jar, t] {
      for (int i = 0; i < 200; ++i) {
        jar.setCookie("h", "/", "c" + std::to_string(t) + "=" + std::to_string(i));
        jar.getCookies("h", "/", true, false);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(jar.allCookies().size(), 800u);
  EXPECT_EQ(sent(jar, "h", "/"), "c0=199; c1=199; c2=199; c3=199");
  cookieJar::cookieMap viaClientNames;
  jar.cookiesFor("h", "/", true, false, viaClientNames);
  EXPECT_EQ(viaClientNames.size(), 4u);
}

}  // namespace
