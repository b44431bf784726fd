// The system proxy from the environment: proxy texts, no_proxy lists, and the choice
// by scheme.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/net/STProxySettings.h"
#include "foundation/net/XProxy.h"

namespace {

TEST(XProxy, ReadsProxyTexts) {
  struct Case {
    const char* text;
    bool ok;
    const wchar_t* host;
    int port;
    const wchar_t* user;
    const wchar_t* password;
  } cases[] = {
      {"http://proxy.lan:3128/", true, L"proxy.lan", 3128, L"", L""},
      {"proxy.lan:8080", true, L"proxy.lan", 8080, L"", L""},
      {"HTTP://proxy.lan", true, L"proxy.lan", 80, L"", L""},
      {"http://me:p%40ss+w@10.0.0.1:3128", true, L"10.0.0.1", 3128, L"me", L"p@ss+w"},
      {"socks5://proxy.lan:1080", false, nullptr, 0, nullptr, nullptr},
      {"https://proxy.lan:443", false, nullptr, 0, nullptr, nullptr},
      {"http://proxy.lan:99999", false, nullptr, 0, nullptr, nullptr},
      {"http://:3128", false, nullptr, 0, nullptr, nullptr},
      {"", false, nullptr, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    STProxySettings proxy;
    EXPECT_EQ(XProxy::ParseProxyText(c.text, proxy), c.ok) << c.text;
    EXPECT_EQ(proxy.Enabled, c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_STREQ(proxy.Host.p, c.host) << c.text;
    EXPECT_EQ(proxy.Port, c.port) << c.text;
    EXPECT_STREQ(proxy.User.p, c.user) << c.text;
    EXPECT_STREQ(proxy.Password.p, c.password) << c.text;
  }
}

TEST(XProxy, NoProxyListsNameHostsAndDomains) {
  const char* list = "localhost, .lan,example.org:8080 127.0.0.1";
  struct Case {
    const wchar_t* host;
    bool excluded;
  } cases[] = {{L"localhost", true},   {L"nas.lan", true},     {L"lan", true},
               {L"EXAMPLE.org", true}, {L"a.example.org", true}, {L"badexample.org", false},
               {L"127.0.0.1", true},   {L"media.example.com", false}};
  for (const Case& c : cases) EXPECT_EQ(XProxy::IsExcluded(list, c.host), c.excluded) << c.host;
  EXPECT_TRUE(XProxy::IsExcluded("*", L"anything"));
  EXPECT_FALSE(XProxy::IsExcluded(nullptr, L"anything"));
}

// Sets the variables for one test and restores them afterwards.
class Environment {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    m_saved.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Environment() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->present)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    std::string value;
    bool present;
  };
  std::vector<Saved> m_saved;
};

TEST(XProxy, PicksTheProxyByScheme) {
  Environment environment;
  environment.Set("http_proxy", nullptr);
  environment.Set("HTTP_PROXY", "http://upper.lan:3128");
  environment.Set("https_proxy", "secure.lan:8443");
  environment.Set("HTTPS_PROXY", "ignored.lan:1");
  environment.Set("no_proxy", nullptr);
  environment.Set("NO_PROXY", "nas.lan");

  STProxySettings proxy;
  XProxy::ReadSystemProxy(proxy);
  EXPECT_TRUE(proxy.Enabled);
  EXPECT_STREQ(proxy.Host.p, L"upper.lan");

  XProxy::ReadSystemProxyFor(proxy, L"https://media.example.com/a.flac");
  EXPECT_TRUE(proxy.Enabled);
  EXPECT_STREQ(proxy.Host.p, L"secure.lan");
  EXPECT_EQ(proxy.Port, 8443);

  XProxy::ReadSystemProxyFor(proxy, L"http://media.example.com/a.flac");
  EXPECT_STREQ(proxy.Host.p, L"upper.lan");

  XProxy::ReadSystemProxyFor(proxy, L"http://music.nas.lan/a.flac");
  EXPECT_FALSE(proxy.Enabled);

  environment.Set("HTTP_PROXY", nullptr);
  XProxy::ReadSystemProxy(proxy);
  EXPECT_FALSE(proxy.Enabled);
}

}  // namespace
