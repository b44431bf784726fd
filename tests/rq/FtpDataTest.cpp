#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestServers.h"
#include "fixtures/ScratchFolder.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/ftpPassiveReply.h"
#include "rq/streamInMemRef.h"
#include "rq/streamOutMem.h"
#include "rq/urlParts.h"

namespace {

using namespace RQ;
using ftptest::FakeDataListener;
using ftptest::FakeFtpServer;
using ftptest::PlainLogin;
using ftptest::PyFtpServer;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Bytes that differ from position to position, so an offset error shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

void ConnectTo(ftpConnection& connection, const PyFtpServer& server, const char* scheme = "ftp") {
  urlParts url;
  parseURLOrThrow(url, std::string(scheme) + "://u:p@127.0.0.1:" + server.PortText() + "/");
  connection.connectURL(url);
}

// --- passive answers --------------------------------------------------------------

TEST(FtpDataTest, PasvAnswersAreReadStrictly) {
  const ftpPassiveAddress good = parsePasvReply("Entering Passive Mode (10,0,0,5,195,80).");
  EXPECT_EQ(good.host, "10.0.0.5");
  EXPECT_EQ(good.port, 50000);
  EXPECT_EQ(parsePasvReply("=(127,0,0,1,0,21)").port, 21);
  const char* bad[] = {
      "Entering Passive Mode (10,0,0,5,195)",   "Entering Passive Mode 10,0,0,5,195,80",
      "(10,0,0,5,195,80,1)",                    "(10,0,0,256,195,80)",
      "(10,0,0,5,195,256)",                     "(10,0,0,5,0,0)",
      "(10,0,0,5,-1,80)",                       "(10,0,0,5,1 95,80)",
      "(10,0,0,5,195,)",                        "(a,b,c,d,195,80)",
      ")10,0,0,5,195,80(",                      "(4294967297,0,0,1,195,80)",
      "(10,0,0,5,0195,80)",                     "()",
  };
  for (const char* text : bad) {
    try {
      parsePasvReply(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const ftp_error& e) {
      EXPECT_STREQ(e.what(), "FTP: Invalid PASV reply") << text;
    }
  }
}

TEST(FtpDataTest, EpsvAnswersAreReadStrictly) {
  EXPECT_EQ(parseEpsvReply("Entering Extended Passive Mode (|||6446|)").port, 6446);
  EXPECT_EQ(parseEpsvReply("ok (!!!65535!)").port, 65535);
  EXPECT_TRUE(parseEpsvReply("(|||21|)").host.empty());
  const char* bad[] = {"(|||0|)", "(|||65536|)", "(||1|6446|)", "(|||6446)", "(1116446|)",
                       "|||6446|",  "(|||64a6|)", "(|||)",       "(| |6446|)", "(|||6446|||)"};
  for (const char* text : bad) EXPECT_THROW(parseEpsvReply(text), ftp_error) << text;
}

// A fake server whose PASV answer names `announced`, with a data listener on 127.0.0.1
// behind it that sends `content`.
struct PasvScenario {
  FakeDataListener data;
  FakeFtpServer server;
  PasvScenario(const std::string& announcedHost, const std::string& content, const std::string& retrAnswer = "150 go\r\n")
      : data(content),
        server("220 hi\r\n", PlainLogin({"UTF8"}, [this, announcedHost, retrAnswer](const std::string& command,
                                                                                   FakeFtpServer&) -> std::string {
                 if (command == "PASV") return "227 Entering Passive Mode (" + announcedHost + "," + data.PasvPort() + ")\r\n";
                 if (command.rfind("RETR ", 0) == 0 || command.rfind("STOR ", 0) == 0) {
                   if (retrAnswer.rfind("1", 0) != 0) return retrAnswer;
                   // The final reply follows once the data has gone out.
                   for (int i = 0; i < 500 && !data.Connected(); ++i) usleep(10000);
                   return retrAnswer + "226 done\r\n";
                 }
                 return "502 no\r\n";
               })) {}
};

TEST(FtpDataTest, DataConnectionsGoToTheControlPeerWhateverPasvNames) {
  for (const char* announced : {"10,9,8,7", "8,8,8,8", "127,0,0,1"}) {
    SCOPED_TRACE(announced);
    PasvScenario scenario(announced, "hello data");
    ftpConnection connection;
    connection.connect("127.0.0.1", scenario.server.PortText().c_str());
    // EPSV is refused by the fake server: PASV it is from then on.
    const std::vector<char> got = connection.retrieveFile("/f");
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello data");
    EXPECT_TRUE(scenario.server.Received("EPSV"));
    EXPECT_TRUE(scenario.server.Received("PASV"));
  }
}

TEST(FtpDataTest, AnotherDataHostOnlyWhenAllowed) {
  struct Case {
    const char* announced;
    bool allow;
    const char* host;
  } cases[] = {
      {"8,8,8,8", false, "127.0.0.1"},
      {"8,8,8,8", true, "8.8.8.8"},
      // A private address behind a public control peer is replaced by that peer.
      {"10,0,0,5", true, "127.0.0.1"},
      {"10,0,0,5", false, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    FakeFtpServer server("220 hi\r\n", PlainLogin({}, [&](const std::string& command, FakeFtpServer&) {
                           if (command == "PASV") return "227 Entering Passive Mode (" + std::string(c.announced) + ",195,80)\r\n";
                           return std::string("502 no\r\n");
                         }));
    ftpConnection connection;
    connection.setAllowForeignDataHost(c.allow);
    connection.connect("127.0.0.1", server.PortText().c_str());
    const auto address = connection.passiveAddress();
    EXPECT_EQ(address.first, c.host);
    EXPECT_EQ(address.second, "50000");
  }
}

TEST(FtpDataTest, MalformedPasvFailsTransfers) {
  for (const char* answer : {"227 Entering Passive Mode (10,0,0,5,195)\r\n", "227 Entering Passive Mode\r\n",
                             "227 (999,0,0,1,1,1)\r\n"}) {
    SCOPED_TRACE(answer);
    FakeFtpServer server("220 hi\r\n", PlainLogin({}, [&](const std::string& command, FakeFtpServer&) {
                           if (command == "PASV") return std::string(answer);
                           return std::string("502 no\r\n");
                         }));
    ftpConnection connection;
    connection.connect("127.0.0.1", server.PortText().c_str());
    try {
      connection.storeFileContent("/f", "x", 1);
      ADD_FAILURE();
    } catch (const ftp_error& e) {
      EXPECT_STREQ(e.what(), "FTP: Invalid PASV reply");
    }
    EXPECT_THROW(connection.retrieveFile("/f"), file_not_found);
    EXPECT_FALSE(server.Received("STOR"));
  }
}

TEST(FtpDataTest, PreliminaryAnswers) {
  {
    // 125: the data connection was already open (what pyftpdlib says in passive mode).
    PasvScenario scenario("127,0,0,1", "abc", "125 Data connection already open\r\n");
    ftpConnection connection;
    connection.connect("127.0.0.1", scenario.server.PortText().c_str());
    const std::vector<char> got = connection.retrieveFile("/f");
    EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
  }
  {
    PasvScenario scenario("127,0,0,1", "abc", "451 Local error\r\n");
    ftpConnection connection;
    connection.connect("127.0.0.1", scenario.server.PortText().c_str());
    try {
      connection.storeFileContent("/f", "abc", 3);
      ADD_FAILURE();
    } catch (const ftp_error& e) {
      EXPECT_STREQ(e.what(), "FTP: 451 Local error");
    }
    EXPECT_THROW(connection.retrieveFile("/f"), file_not_found);
  }
}

TEST(FtpDataTest, AnUploadIsClosedBeforeItsFinalReplyIsRead) {
  FakeDataListener data("", true);
  std::string receivedAtReply;
  FakeFtpServer server("220 hi\r\n", PlainLogin({}, [&](const std::string& command, FakeFtpServer& self) {
                         if (command == "PASV") return "227 ok (127,0,0,1," + data.PasvPort() + ")\r\n";
                         if (command.rfind("STOR ", 0) == 0) {
                           self.SendNow("150 go\r\n");
                           // 226 only once the upload has ended, as a real server does.
                           for (int i = 0; i < 1000 && data.Received().size() < 100000; ++i) usleep(10000);
                           usleep(100000);
                           receivedAtReply = data.Received();
                           return std::string("226 stored\r\n");
                         }
                         return std::string("502 no\r\n");
                       }));
  ftpConnection connection;
  connection.connect("127.0.0.1", server.PortText().c_str());
  const std::string content = Pattern(100000);
  connection.storeFileContent("/up", content.data(), content.size());
  EXPECT_EQ(receivedAtReply, content);
}

// --- transfers against pyftpdlib ------------------------------------------------------

TEST(FtpDataTest, StoreAndRetrieveRoundTrip) {
  PyFtpServer server;
  ftpConnection connection;
  ConnectTo(connection, server);
  const std::string big = Pattern(5 * 1024 * 1024 + 17);
  streamInMemRef source(big.data(), big.size());
  connection.storeFileFromStream("/big.bin", source);
  EXPECT_EQ(ReadFile(server.Root() + "/big.bin"), big);
  EXPECT_EQ(connection.fileSize("/big.bin"), big.size());

  streamOutMem target;
  connection.retrieveFileToStream("/big.bin", target);
  EXPECT_EQ(std::string(target.data().begin(), target.data().end()), big);

  connection.storeFileContent("/small.txt", "hello", 5);
  const std::vector<char> small = connection.retrieveFile("/small.txt");
  EXPECT_EQ(std::string(small.begin(), small.end()), "hello");
  // The server chose passive connections by EPSV.
  EXPECT_GT(server.Count("EPSV"), 0);
  EXPECT_EQ(server.Count("PASV"), 0);
}

TEST(FtpDataTest, RetrieveIntoMemoryAtBufferBoundaries) {
  PyFtpServer server;
  for (size_t size : {size_t(0), size_t(65535), size_t(65536), size_t(65537), size_t(200000)})
    WriteFile(server.Root() + "/f" + std::to_string(size), Pattern(size));
  ftpConnection connection;
  ConnectTo(connection, server);
  for (size_t size : {size_t(0), size_t(65535), size_t(65536), size_t(65537), size_t(200000)}) {
    const std::vector<char> got = connection.retrieveFile("/f" + std::to_string(size));
    EXPECT_EQ(std::string(got.begin(), got.end()), Pattern(size)) << size;
  }
  connection.setMaxRetrieveSize(100000);
  EXPECT_THROW(connection.retrieveFile("/f200000"), invalid_input);
  // The transfer was aborted on the control connection, which goes on.
  EXPECT_EQ(connection.fileSize("/f65536"), 65536u);
  EXPECT_GT(server.Count("ABOR"), 0);
}

TEST(FtpDataTest, MissingFilesAndFolders) {
  PyFtpServer server;
  ftpConnection connection;
  ConnectTo(connection, server);
  EXPECT_THROW(connection.retrieveFile("/nothing"), file_not_found);
  EXPECT_THROW(connection.fileSize("/nothing"), file_not_found);
  EXPECT_THROW(connection.storeFileContent("/no/such/folder/f", "x", 1), file_not_found);
  netStreamSecure data;
  EXPECT_THROW(connection.openRetrieve("/nothing", data, 0), file_not_found);
  EXPECT_FALSE(data.isOpen());
  // Failures that came as replies leave the connection usable.
  connection.storeFileContent("/f", "x", 1);
  EXPECT_EQ(connection.fileSize("/f"), 1u);
}

TEST(FtpDataTest, RetrievalsThatStayOpenStartAtTheirOffset) {
  PyFtpServer server;
  const std::string content = Pattern(50000);
  WriteFile(server.Root() + "/song.flac", content);
  for (uint64_t offset : {uint64_t(0), uint64_t(1000), uint64_t(49999)}) {
    SCOPED_TRACE(offset);
    ftpConnection connection;
    ConnectTo(connection, server);
    const int restBefore = server.Count("REST");
    netStreamSecure data;
    connection.openRetrieve("/song.flac", data, offset);
    std::string got(content.size(), '\0');
    got.resize(data.read(got.data(), got.size()));
    EXPECT_EQ(got, content.substr(offset));
    EXPECT_EQ(server.Count("REST") - restBefore, offset == 0 ? 0 : 1);
    if (offset == 1000) {
      const std::vector<std::string> commands = server.Commands();
      ASSERT_GE(commands.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
                (std::vector<std::string>{"REST 1000", "EPSV", "RETR /song.flac"}));
    }
  }
}

TEST(FtpDataTest, RetrieveToAPath) {
  PyFtpServer server;
  WriteFile(server.Root() + "/a.bin", Pattern(3000));
  ScratchFolder local;
  ftpConnection connection;
  ConnectTo(connection, server);
  connection.retrieveFileToPath("/a.bin", local.File("a.bin").c_str());
  EXPECT_EQ(ReadFile(local.File("a.bin")), Pattern(3000));

  // An existing local file: nothing is asked of the server.
  const int retrBefore = server.Count("RETR");
  EXPECT_THROW(connection.retrieveFileToPath("/a.bin", local.File("a.bin").c_str()), file_already_exists);
  EXPECT_EQ(server.Count("RETR"), retrBefore);

  // A failed retrieval leaves no local file behind.
  EXPECT_THROW(connection.retrieveFileToPath("/missing", local.File("m.bin").c_str()), file_not_found);
  EXPECT_NE(access(local.File("m.bin").c_str(), F_OK), 0);

  connection.storeFileFromPath("/b.bin", local.File("a.bin").c_str());
  EXPECT_EQ(ReadFile(server.Root() + "/b.bin"), Pattern(3000));
}

TEST(FtpDataTest, StoreUnderAUniqueName) {
  PyFtpServer server;
  ftpConnection connection;
  ConnectTo(connection, server);
  const std::string name = connection.storeUnique([](netStreamBase& data) { data.write("unique", 6); });
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.find(':'), std::string::npos) << name;
  EXPECT_EQ(ReadFile(server.Root() + "/" + name), "unique");
}

TEST(FtpDataTest, StouNamesAreTakenFromTheFileText) {
  struct Case {
    const char* text;
    const char* name;  // null: invalid server response
  } cases[] = {{"FILE: abc.txt", "abc.txt"},
               {"file:::  \t x y", "x y"},
               {"FiLe:name", "name"},
               {"Transfer starting", "Transfer starting"},
               {"FILE:   ", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeDataListener data("", true);
    FakeFtpServer server("220 hi\r\n", PlainLogin({}, [&](const std::string& command, FakeFtpServer& self) {
                           if (command == "PASV") return "227 ok (127,0,0,1," + data.PasvPort() + ")\r\n";
                           if (command == "STOU") {
                             self.SendNow("150 " + std::string(c.text) + "\r\n");
                             for (int i = 0; i < 500 && data.Received().size() < 2; ++i) usleep(10000);
                             return std::string("226 ok\r\n");
                           }
                           return std::string("502 no\r\n");
                         }));
    ftpConnection connection;
    connection.connect("127.0.0.1", server.PortText().c_str());
    const auto upload = [](netStreamBase& stream) { stream.write("hi", 2); };
    if (c.name) {
      EXPECT_EQ(connection.storeUnique(upload), c.name);
    } else {
      EXPECT_THROW(connection.storeUnique(upload), ftp_error_invalid_server_response);
    }
  }
}

TEST(FtpDataTest, ActiveModeTransfers) {
  PyFtpServer server;
  ftpConnection connection;
  connection.setPassive(false);
  ConnectTo(connection, server);
  const std::string content = Pattern(300000);
  connection.storeFileContent("/active.bin", content.data(), content.size());
  EXPECT_EQ(ReadFile(server.Root() + "/active.bin"), content);
  const std::vector<char> back = connection.retrieveFile("/active.bin");
  EXPECT_EQ(std::string(back.begin(), back.end()), content);
  EXPECT_GT(server.Count("PORT 127,0,0,1,"), 0);
  EXPECT_EQ(server.Count("EPSV"), 0);
}

TEST(FtpDataTest, AFailingCallbackAbortsTheTransferAndTheConnectionGoesOn) {
  PyFtpServer server;
  WriteFile(server.Root() + "/long.bin", Pattern(20 * 1024 * 1024));
  ftpConnection connection;
  ConnectTo(connection, server);
  EXPECT_THROW(connection.retrieveFileWith("/long.bin",
                                           [](netStreamBase& data) {
                                             char buffer[1000];
                                             data.read(buffer, sizeof buffer);
                                             throw std::runtime_error("stop here");
                                           }),
               std::runtime_error);
  EXPECT_TRUE(connection.isConnected());
  EXPECT_EQ(connection.fileSize("/long.bin"), 20u * 1024 * 1024);
  EXPECT_EQ(server.Count("ABOR"), 1);

  // An empty callback fails only once the server has answered.
  EXPECT_THROW(connection.storeFile("/empty-callback", ftpConnection::dataCallback()), std::bad_function_call);
  EXPECT_TRUE(connection.isConnected());
  EXPECT_EQ(connection.fileSize("/long.bin"), 20u * 1024 * 1024);
}

TEST(FtpDataTest, ControlAndDataGoThroughTheProxysTunnels) {
  PyFtpServer server;
  httptest::TestServer proxy;
  ftpConnection connection;
  connection.control().setProxyURL(proxy.Base());
  ConnectTo(connection, server);
  const std::string content = Pattern(100000);
  connection.storeFileContent("/proxied.bin", content.data(), content.size());
  const std::vector<char> back = connection.retrieveFile("/proxied.bin");
  EXPECT_EQ(std::string(back.begin(), back.end()), content);
  // One tunnel for the control connection and one for each data connection, all to the
  // server's own name.
  const std::vector<std::string> tunnels = proxy.Requests();
  ASSERT_EQ(tunnels.size(), 3u);
  EXPECT_EQ(tunnels[0].rfind("CONNECT 127.0.0.1:" + server.PortText() + " HTTP/1.1\r\n", 0), 0u) << tunnels[0];
  for (const std::string& tunnel : tunnels) EXPECT_EQ(tunnel.rfind("CONNECT 127.0.0.1:", 0), 0u) << tunnel;
}

TEST(FtpDataTest, ActiveModeIsRefusedThroughProxies) {
  FakeFtpServer server("220 hi\r\n", PlainLogin({}, nullptr));
  // Without a proxy the operation would send PORT; here the proxy stops it first.
  ftpConnection plain;
  plain.setPassive(false);
  plain.connect("127.0.0.1", server.PortText().c_str());
  plain.control().setProxyURL("http://127.0.0.1:1");
  try {
    plain.storeFileContent("/f", "x", 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PORT unsupported with proxy");
  }
  EXPECT_FALSE(server.Received("PORT"));
  EXPECT_FALSE(server.Received("STOR"));
}

// The reply after the data is the server's word on the transfer: a file it threw away
// after receiving it (552 out of space, 451, 426 connection lost) was not stored, and a
// retrieval it cut short is not a whole file.
TEST(FtpDataTest, AFailedReplyAfterTheDataFailsTheTransfer) {
  struct Case {
    bool upload;
    const char* finalReply;
  } cases[] = {{true, "552 Quota exceeded"}, {true, "451 Local error"}, {true, "426 Connection closed"},
               {false, "426 Connection closed"}, {false, "451 Read error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finalReply);
    FakeDataListener data(c.upload ? "" : "partial", c.upload);
    FakeFtpServer server("220 hi\r\n", PlainLogin({}, [&](const std::string& command, FakeFtpServer& self) {
                           if (command == "PASV") return "227 ok (127,0,0,1," + data.PasvPort() + ")\r\n";
                           if (command.rfind("STOR ", 0) == 0 || command.rfind("RETR ", 0) == 0) {
                             self.SendNow("150 go\r\n");
                             for (int i = 0; i < 500 && !data.Connected(); ++i) usleep(10000);
                             if (c.upload)
                               for (int i = 0; i < 500 && data.Received().size() < 5; ++i) usleep(10000);
                             return std::string(c.finalReply) + "\r\n";
                           }
                           return std::string("502 no\r\n");
                         }));
    ftpConnection connection;
    connection.connect("127.0.0.1", server.PortText().c_str());
    if (c.upload) {
      try {
        connection.storeFileContent("/f", "hello", 5);
        ADD_FAILURE() << "the upload counted as stored";
      } catch (const ftp_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("FTP: ") + c.finalReply);
      }
    } else {
      // Retrievals report every refusal as a missing file.
      EXPECT_THROW(connection.retrieveFile("/f"), file_not_found);
    }
  }
}

}  // namespace
