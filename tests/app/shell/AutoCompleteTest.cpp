// The tag-suggestion client against a loopback stand-in of the suggestion server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/KVCAutoComplete.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/net/STProxySettings.h"
#include "foundation/settings/XRegistry.h"

namespace {

// Answers each connection with the next canned reply once the client has sent its whole
// request; "" keeps the connection open without a word (a stalled server).
class SuggestionServer {
 public:
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back. The thread starts last, after listen and with every member constructed, so a client may
  // connect as soon as the constructor returns.
  explicit SuggestionServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SuggestionServer() {
    // The order matters: stop_ cuts a stalled reply short within about 10 ms, shutdown wakes a
    // thread blocked in accept, and join precedes the end of the members that Serve uses.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void Serve() {
    for (const std::string& reply : replies_) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      for (;;) {
        // Gives 0 when the client closes its sending side, so the end of the stream, not the blank
        // line, ends the request. A client that kept that side open while waiting for its reply
        // would get none.
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      {
        // Recorded before the reply goes out, so a test that has read the reply finds its request
        // in Requests().
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
      }
      if (reply.empty()) {
        // Stalled: says nothing for longer than the client's 500 ms time-out.
        for (int i = 0; i < 70 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        // MSG_NOSIGNAL turns a write to a client that has hung up into an error; a SIGPIPE would
        // by default end the whole test program.
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(client);
    }
  }

  std::vector<std::string> replies_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
};

// The checksum covers the body without its last two bytes, the closing CR LF, while the length
// counts them: "Mara\r\n" has length 6 and a CRC over 4 bytes. crcDelta and length falsify one
// header each and leave the body alone. The sum is 64-bit, so a CRC of 0xFFFFFFFF plus 1 does not
// wrap to 0.
std::string Reply(const std::string& body, int64_t crcDelta = 0, const std::string& length = {}) {
  const std::string text = body.size() >= 2 ? body.substr(0, body.size() - 2) : body;
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  return "HTTP/1.0 200 OK\r\nCRCList: " + std::to_string(static_cast<int64_t>(crc) + crcDelta) +
         "\r\ncontent-length: " + (length.empty() ? std::to_string(body.size()) : length) + "\r\n\r\n" + body;
}

class AutoCompleteTest : public ::testing::Test {
 protected:
  AutoCompleteTest() : registry_("XCLASS_XREGISTRY_LOCATION", scratch_.Path() + "/XRegistry") {}
  void Point(int port, int attempts = 20, int pauseMs = 10, int timeoutMs = 2000) {
    KVCAutoComplete::Settings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.attempts = attempts;
    settings.pauseMs = pauseMs;
    settings.timeoutMs = timeoutMs;
    KVCAutoComplete::SetServer(settings);
  }
  // Must stay ahead of registry_, whose initializer calls scratch_.Path(): members are constructed
  // in declaration order.
  ScratchFolder scratch_;
  ScopedEnv registry_;
};

TEST_F(AutoCompleteTest, RepliesReadAsSuggestionsOrAsNone) {
  struct Case {
    const char* name;
    std::string field;
    std::string reply;
    std::vector<std::string> expected;
    size_t requests;
  };
  const Case cases[] = {
      {"two artists", "Album Artist", Reply("Mara Lind\r\nMara Vale\r\n"), {"Mara Lind", "Mara Vale"}, 1},
      {"album separator", "album", Reply("Harbour{_}Harbour Lights\r\n"), {"Harbour", "Harbour Lights"}, 1},
      {"none", "composer", Reply("(NONE)\r\n"), {}, 1},
      {"crc mismatch, no second try", "artist", Reply("Mara\r\n", 1), {}, 1},
      {"negative length", "artist", Reply("Mara\r\n", 0, "-5"), {}, 1},
      {"length no number", "artist", Reply("Mara\r\n", 0, "12x"), {}, 1},
      {"length over the cap", "artist", Reply("Mara\r\n", 0, "999999999"), {}, 1},
      {"short body", "artist", Reply("Mara\r\n", 0, "40"), {}, 1},
      {"404 then 200", "conductor", "HTTP/1.1 404 Not Found\r\n\r\n", {"Oskar"}, 2},
      {"stalled then 200", "orchestra", "", {"Oskar"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> replies{c.reply};
    // A retry needs a second reply to serve. In the stalled case the server is silent for about
    // 700 ms and the client gives up after 500, so its next connection waits in the listen queue
    // until Serve accepts it.
    if (c.requests == 2) replies.push_back(Reply("Oskar\r\n"));
    SuggestionServer server(replies);
    Point(server.Port(), 20, 10, 500);
    KVCAutoComplete client;
    const auto got = client.readSuggestions(c.field, "Ma\xE2\x82\xAC\xE2\x9C\x93");
    // A failed lookup still yields a value, the empty list; no value at all is the answer of a
    // cancelled client, as the next test checks.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests.size(), c.requests);
    if (c.field == "Album Artist") {
      // The euro sign has a Windows-1252 form (0x80); the check mark has none.
      const std::string expected = "GET HTTP/1.0\r\nUser-Agent: Rondel Backend\r\nHost: 127.0.0.1:" +
                                   std::to_string(server.Port()) +
                                   "\r\nWLACTION:GetSuggestion\r\nSuggestion:artist\r\nSuggestionMatchOn:Ma\x80_\r\n"
                                   "CLIENT-VERSION:100.0.0.0\r\n\r\n";
      EXPECT_EQ(requests[0], expected);
    }
  }
}

TEST_F(AutoCompleteTest, SwitchedOffUnknownFieldsRefusedServersAndCancel) {
  SuggestionServer server({Reply("x\r\n")});
  Point(server.Port());
  {
    KVCAutoComplete client;
    EXPECT_EQ(client.readSuggestions("Title", "a"), std::vector<std::string>{});
    XRegistry::SetDWORD(1, L"Tag-NoPredictive");
    EXPECT_EQ(client.readSuggestions("artist", "a"), std::vector<std::string>{});
    // Put back to 0 before the next switch is set, so that each empty answer has a single cause.
    XRegistry::SetDWORD(0, L"Tag-NoPredictive");
    XRegistry::SetDWORD(1, L"NoInternetForKV");
    EXPECT_EQ(client.readSuggestions("artist", "a"), std::vector<std::string>{});
    XRegistry::SetDWORD(0, L"NoInternetForKV");
    EXPECT_TRUE(server.Requests().empty());
  }
  // A port nobody listens on: every attempt is turned away; all of them are made.
  int closedPort;
  {
    SuggestionServer gone({});
    closedPort = gone.Port();
  }
  Point(closedPort, 5, 10);
  KVCAutoComplete client;
  EXPECT_EQ(client.readSuggestions("artist", "a"), std::vector<std::string>{});
  // Cancelled during the pauses: nothing, at once, and from then on.
  Point(closedPort, 20, 60000);
  KVCAutoComplete waiting;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiting.cancel();
  });
  // Twenty attempts with 60 s pauses would take many minutes, and the 30 s bound is shorter than
  // one pause, so the cancel has to interrupt the pause itself.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waiting.readSuggestions("artist", "a").has_value());
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(waiting.readSuggestions("artist", "a").has_value());
}

TEST_F(AutoCompleteTest, ProxySettingsShapeTheRequest) {
  XRegistry::SetDWORD(1, L"CD-Proxy");
  XRegistry::SetString(L"proxy.example", L"CD-CDDBProxyServer");
  XRegistry::SetString(L"3128x", L"CD-CDDBProxyPort");
  XRegistry::SetString(L"ann", L"CD-CDDBProxyUser");
  XRegistry::SetString(L"pw", L"CD-CDDBProxyPass");
  STProxySettings proxy;
  ReadProxySettings(proxy);
  EXPECT_TRUE(proxy.Enabled);
  // The number ends at the first character that is no digit: "3128x" reads as 3128.
  EXPECT_EQ(proxy.Port, 3128);
  const std::string request = KVCAutoComplete::BuildRequest("album", "x", "suggest.example", 42531, &proxy);
  // Through a proxy the request line carries the suggestion server's full address, with its port
  // 42531 and not the proxy's 3128. Searching back from position 0 can match only at the start.
  EXPECT_EQ(request.rfind("GET http://suggest.example:42531 HTTP/1.0\r\n", 0), 0u) << request;
  // Basic credentials are the user and password joined by a colon, here ann:pw, in Base64.
  EXPECT_NE(request.find("Proxy-Authorization: Basic YW5uOnB3\r\n"), std::string::npos);
}

}  // namespace
