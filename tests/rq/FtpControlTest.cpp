#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestServers.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/ftpFeatureCache.h"
#include "rq/ftpLineChannel.h"
#include "rq/netStream.h"
#include "rq/urlParts.h"

namespace {

using namespace RQ;
using ftptest::FakeFtpServer;
using ftptest::PlainLogin;

// A connection whose control stream is one end of a socket pair; the test writes the
// server's bytes into the other end (closed afterwards, so the reader sees the end).
struct PairedConnection {
  ftpConnection connection;
  int serverEnd = -1;

  explicit PairedConnection(const std::string& serverBytes) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    serverEnd = fds[1];
    ftptest::SendAll(serverEnd, serverBytes);
    shutdown(serverEnd, SHUT_WR);
    connection.connectOver(std::make_shared<netStream>(fds[0]), "pair", "pair", false);
  }
  ~PairedConnection() { close(serverEnd); }
  // What the client wrote so far.
  std::string Sent() {
    std::string bytes;
    char buffer[1024];
    for (;;) {
      const ssize_t n = recv(serverEnd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
};

enum class Outcome { Reply, InvalidInput };

struct ReplyCase {
  const char* name;
  std::string bytes;
  Outcome outcome;
  const char* code;
  const char* text;
};

TEST(FtpControlTest, RepliesAreReadLineByLine) {
  const std::string line1024 = "220 " + std::string(1020, 'a');
  const ReplyCase cases[] = {
      {"single line", "200 Command okay\r\n", Outcome::Reply, "200", "Command okay"},
      {"multi-line greeting gives its closing line", "220-Welcome\r\nsecond line\r\n220 Ready\r\n", Outcome::Reply,
       "220", "Ready"},
      {"a dash after the code does not close", "230-a\r\n230-b\r\n230 c\r\n", Outcome::Reply, "230", "c"},
      {"code alone", "421\r\n", Outcome::Reply, "421", ""},
      {"bare line feeds", "257 \"/x\"\n", Outcome::Reply, "257", "\"/x\""},
      {"carriage returns dropped anywhere", "2\r50 o\rk\r\n", Outcome::Reply, "250", "ok"},
      {"1024 characters", line1024 + "\r\n", Outcome::Reply, "220", nullptr},
      {"1025 characters", line1024 + "b\r\n", Outcome::InvalidInput, nullptr, nullptr},
      {"no digits", "hello\r\n", Outcome::InvalidInput, nullptr, nullptr},
      {"end before the line feed", "220 ready", Outcome::InvalidInput, nullptr, nullptr},
      {"end inside a multi-line reply", "220-a\r\n220-b\r\n", Outcome::InvalidInput, nullptr, nullptr},
      {"nothing at all", "", Outcome::InvalidInput, nullptr, nullptr},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    PairedConnection pair(c.bytes);
    if (c.outcome == Outcome::InvalidInput) {
      EXPECT_THROW(pair.connection.readReply(), invalid_input);
      continue;
    }
    const ftpReply reply = pair.connection.readReply();
    EXPECT_EQ(reply.code, c.code);
    if (c.text) {
      EXPECT_EQ(reply.text, c.text);
    }
  }
}

TEST(FtpControlTest, ListRepliesCollectTheirInnerLines) {
  PairedConnection pair("211-Features:\r\n MLST type*;size*;\r\n\r\nUTF8\r\n211-PROT\r\n211 End\r\n");
  const std::vector<std::string> lines = pair.connection.readListReply("FEAT", "211");
  EXPECT_EQ(lines, (std::vector<std::string>{"MLST type*;size*;", "UTF8", "PROT"}));
  EXPECT_EQ(pair.Sent(), "FEAT\r\n");

  PairedConnection single("211 no features\r\n");
  EXPECT_THROW(single.connection.readListReply("FEAT", "211"), ftp_error);
  PairedConnection otherCode("211-x\r\n500 what\r\n");
  EXPECT_THROW(otherCode.connection.readListReply("FEAT", "211"), ftp_error_unknown_command);
  PairedConnection badSeparator("211-x\r\n211+y\r\n");
  EXPECT_THROW(badSeparator.connection.readListReply("FEAT", "211"), ftp_error_invalid_server_response);
}

struct MappingCase {
  const char* code;
  const char* text;
  enum { Unknown, Invalid, Login, Filename, Exists, NotFound, Plain } kind;
  const char* message;
};

TEST(FtpControlTest, ReplyErrorsMapToExceptions) {
  const MappingCase cases[] = {
      {"500", "what?", MappingCase::Unknown, "Unknown command"},
      {"", "", MappingCase::Invalid, "Invalid FTP server response"},
      {"530", "Login incorrect.", MappingCase::Login, "Login incorrect."},
      {"530", "", MappingCase::Login, "FTP login failed"},
      {"553", "no", MappingCase::Filename, "Invalid file name"},
      {"550", "DIRECTORY Exists...", MappingCase::Exists, "file already exists"},
      {"550", "file exists", MappingCase::Exists, "file already exists"},
      {"550", "Folder exists.", MappingCase::Exists, "file already exists"},
      {"550", "No such file or directory.", MappingCase::NotFound, "file not found"},
      {"550", "directory exists here", MappingCase::NotFound, "file not found"},
      {"332", "Need account for login.", MappingCase::Plain, "FTP: 332 Need account for login."},
      {"421", "", MappingCase::Plain, "FTP error code 421"},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.text);
    ftpReply reply{c.code, c.text};
    try {
      ftpConnection::throwReplyError(reply);
    } catch (const ftp_error_unknown_command& e) {
      EXPECT_EQ(c.kind, MappingCase::Unknown);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const ftp_error_invalid_server_response& e) {
      EXPECT_EQ(c.kind, MappingCase::Invalid);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const ftp_error_login& e) {
      EXPECT_EQ(c.kind, MappingCase::Login);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const ftp_error_invalid_filename& e) {
      EXPECT_EQ(c.kind, MappingCase::Filename);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const file_already_exists& e) {
      EXPECT_EQ(c.kind, MappingCase::Exists);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const file_not_found& e) {
      EXPECT_EQ(c.kind, MappingCase::NotFound);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const ftp_error& e) {
      EXPECT_EQ(c.kind, MappingCase::Plain);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(ftpConnection::isPositiveReply({"226", ""}));
  EXPECT_FALSE(ftpConnection::isPositiveReply({"300", ""}));
  EXPECT_FALSE(ftpConnection::isPositiveReply({"99999999999", ""}));
}

TEST(FtpControlTest, EveryMappedReplyHasAMessage) {
  // A server's refusal whose text is nothing but NUL bytes once gave an exception with an
  // empty message.
  std::ifstream in(ORBISYNC_SOURCE_DIR "/tests/fixtures/fuzz/ftp_reply-login-refusal-without-text.bin",
                   std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string input = all.str();
  ASSERT_GT(input.size(), 1u);
  PairedConnection pair(input.substr(1));
  int refusals = 0;
  for (;;) {
    ftpReply reply;
    try {
      reply = pair.connection.readReply();
    } catch (const invalid_input&) {
      break;
    }
    try {
      ftpConnection::throwReplyError(reply);
    } catch (const ftp_error_login& e) {
      ++refusals;
      EXPECT_STREQ(e.what(), "FTP login failed");
    } catch (const std::exception& e) {
      EXPECT_NE(e.what()[0], 0) << reply.code;
    }
  }
  EXPECT_EQ(refusals, 1);
}

TEST(FtpControlTest, PassiveAnswersOverALocalSocketGoToTheServersName) {
  // A control connection without an IP peer (a local socket) once sent data connections
  // to the resolver's name for the local socket instead of the server's own name.
  PairedConnection pair("227 Entering Passive Mode (10,0,0,5,195,80).\r\n");
  const auto address = pair.connection.passiveAddress();
  EXPECT_EQ(address.first, "pair");
  EXPECT_EQ(address.second, "50000");
  EXPECT_EQ(pair.Sent(), "PASV\r\n");
}

TEST(FtpControlTest, SchemesChooseTheTlsMode) {
  EXPECT_EQ(ftpConnection::tlsModeForScheme("ftp"), ftpConnection::tlsNone);
  EXPECT_EQ(ftpConnection::tlsModeForScheme("FTPS"), ftpConnection::tlsImplicit);
  EXPECT_EQ(ftpConnection::tlsModeForScheme("ftpES"), ftpConnection::tlsExplicit);
  EXPECT_THROW(ftpConnection::tlsModeForScheme("http"), invalid_input);
  ftpConnection connection;
  urlParts url;
  url.scheme = "sftp";
  url.host = "127.0.0.1";
  EXPECT_THROW(connection.connectURL(url), invalid_input);
  EXPECT_FALSE(connection.control().isOpen());
}

TEST(FtpControlTest, FeatureListsAreMatchedByWholeKeywords) {
  EXPECT_TRUE(ftpFeatureCache::parseFeatureList({"MLST type*;size*;"}).mlst);
  EXPECT_TRUE(ftpFeatureCache::parseFeatureList({"MLSD"}).mlst);
  EXPECT_TRUE(ftpFeatureCache::parseFeatureList({"UTF8"}).utf8);
  EXPECT_FALSE(ftpFeatureCache::parseFeatureList({"UTF8X"}).utf8);
  EXPECT_FALSE(ftpFeatureCache::parseFeatureList({"utf8"}).utf8);
  const ftpServerFeatures all = ftpFeatureCache::parseFeatureList({"PBSZ", "PROT", "SIZE"});
  EXPECT_TRUE(all.pbsz && all.prot);
  EXPECT_FALSE(all.mlst || all.utf8 || all.utf8Implicit);
}

TEST(FtpControlTest, LoginSendsUserPassFeatOptsAndType) {
  FakeFtpServer server("220-Welcome\r\nto the test\r\n220 Ready\r\n", PlainLogin({"MLST type*;", "UTF8"}, nullptr));
  ftpConnection connection;
  connection.setCredentials("joe", "secret");
  connection.connect("127.0.0.1", server.PortText().c_str());
  EXPECT_TRUE(connection.isConnected());
  EXPECT_TRUE(connection.isMlstSupported());
  EXPECT_FALSE(connection.lineChannel()->legacyCharset);
  EXPECT_EQ(connection.getServerKey(), "127.0.0.1:" + server.PortText());
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"USER joe", "PASS secret", "FEAT", "OPTS UTF8 ON", "TYPE I"}));
  connection.disconnect();
  EXPECT_FALSE(connection.control().isOpen());
  EXPECT_TRUE(connection.getHost().empty());
}

TEST(FtpControlTest, LoginAnswers) {
  struct Case {
    const char* name;
    const char* user;
    const char* pass;
    const char* type;
    const char* error;  // null: logs in
    bool passSent;
  } cases[] = {
      {"USER accepted at once", "230 Welcome\r\n", nullptr, "200 ok\r\n", nullptr, false},
      {"account wanted", "331 Password\r\n", "332 Need account for login.\r\n", "200 ok\r\n",
       "FTP: 332 Need account for login.", true},
      {"refused", "331 Password\r\n", "530 Login incorrect.\r\n", "200 ok\r\n", "Login incorrect.", true},
      {"TYPE unknown still logs in", "230 ok\r\n", nullptr, "500 TYPE?\r\n", nullptr, false},
      {"TYPE refused", "230 ok\r\n", nullptr, "504 no\r\n", "FTP: 504 no", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server("220 hi\r\n", [&](const std::string& command, FakeFtpServer&) -> std::string {
      if (command.rfind("USER", 0) == 0) return c.user;
      if (command.rfind("PASS", 0) == 0) return c.pass;
      if (command == "FEAT") return "211-x\r\n UTF8\r\n211 end\r\n";
      if (command == "OPTS UTF8 ON") return "200 ok\r\n";
      if (command == "TYPE I") return c.type;
      return "502 no\r\n";
    });
    ftpConnection connection;
    connection.setCredentials("joe", "pw");
    if (c.error) {
      try {
        connection.connect("127.0.0.1", server.PortText().c_str());
        ADD_FAILURE() << "logged in";
      } catch (const ftp_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_FALSE(connection.control().isOpen());
    } else {
      EXPECT_NO_THROW(connection.connect("127.0.0.1", server.PortText().c_str()));
    }
    EXPECT_EQ(server.Received("PASS"), c.passSent);
  }
}

TEST(FtpControlTest, ARejectedLoginNamesNeitherUserNorPassword) {
  FakeFtpServer server("220 hi\r\n", [](const std::string& command, FakeFtpServer&) -> std::string {
    if (command.rfind("USER", 0) == 0) return "331 Password\r\n";
    return "530 Login incorrect.\r\n";
  });
  ftpConnection connection;
  urlParts url;
  parseURLOrThrow(url, "ftp://someuser:hunter2@127.0.0.1:" + server.PortText() + "/");
  try {
    connection.connectURL(url);
    FAIL();
  } catch (const ftp_error_login& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.find("someuser"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
  }
  EXPECT_TRUE(server.Received("USER someuser"));
  EXPECT_TRUE(server.Received("PASS hunter2"));
}

TEST(FtpControlTest, AServerWithoutUtf8GetsWindows1252) {
  std::string lastArgument;
  FakeFtpServer server("220 hi\r\n", [&](const std::string& command, FakeFtpServer&) -> std::string {
    if (command.rfind("USER", 0) == 0) return "230 ok\r\n";
    if (command == "FEAT") return "211-x\r\n SIZE\r\n211 end\r\n";
    if (command == "OPTS UTF8 ON") return "502 no\r\n";
    if (command.rfind("MKD ", 0) == 0) {
      lastArgument = command.substr(4);
      return "257 \"/caf\xE9\" created\r\n";
    }
    return "200 ok\r\n";
  });
  ftpConnection connection;
  connection.connect("127.0.0.1", server.PortText().c_str());
  EXPECT_TRUE(connection.lineChannel()->legacyCharset);
  const ftpReply reply = connection.sendCommand("MKD", "/caf\xC3\xA9");
  EXPECT_EQ(lastArgument, "/caf\xE9");
  EXPECT_EQ(reply.text, "\"/caf\xC3\xA9\" created");
  // Text that is not UTF-8 would be cut at the bad byte: refused, and nothing is sent.
  EXPECT_THROW(connection.sendCommand("DELE", "/a\xFF/b"), ftp_error_invalid_filename);
  // Greek has no Windows-1252 spelling: two such names would become one "?" name.
  try {
    connection.sendCommand("DELE", "/\xCE\x9A\xCF\x8D\xCE\xBC\xCE\xB1.flac");
    FAIL() << "a name without a Windows-1252 spelling was sent";
  } catch (const ftp_error_name_charset& e) {
    EXPECT_NE(std::string(e.what()).find("does not take UTF-8"), std::string::npos);
  }
  EXPECT_FALSE(server.Received("DELE"));
  EXPECT_TRUE(connection.isConnected());
}

// A server that lists UTF8 speaks it, also when it refuses OPTS UTF8 ON (pyftpdlib); one
// that does not list it but agrees to the command (vsftpd) takes UTF-8 as well.
TEST(FtpControlTest, Utf8WhereTheServerListsOrAcceptsIt) {
  struct Case {
    const char* features;
    const char* optsReply;
    bool legacy;
  };
  for (const Case& c : {Case{"211-x\r\n UTF8\r\n211 end\r\n", "501 Invalid argument.\r\n", false},
                        Case{"211-x\r\n UTF8\r\n211 end\r\n", "200 ok\r\n", false},
                        Case{"211-x\r\n SIZE\r\n211 end\r\n", "200 Always in UTF8 mode.\r\n", false},
                        Case{"211-x\r\n SIZE\r\n211 end\r\n", "500 OPTS?\r\n", true}}) {
    std::string lastArgument;
    FakeFtpServer server("220 hi\r\n", [&](const std::string& command, FakeFtpServer&) -> std::string {
      if (command.rfind("USER", 0) == 0) return "230 ok\r\n";
      if (command == "FEAT") return c.features;
      if (command == "OPTS UTF8 ON") return c.optsReply;
      if (command.rfind("MKD ", 0) == 0) lastArgument = command.substr(4);
      return "257 \"/x\"\r\n";
    });
    ftpConnection connection;
    connection.connect("127.0.0.1", server.PortText().c_str());
    EXPECT_EQ(connection.lineChannel()->legacyCharset, c.legacy) << c.features << c.optsReply;
    EXPECT_TRUE(server.Received("OPTS UTF8 ON"));
    connection.sendCommand("MKD", "/caf\xC3\xA9");
    EXPECT_EQ(lastArgument, c.legacy ? "/caf\xE9" : "/caf\xC3\xA9");
  }
}

// Asked for TLS only if offered: a server that refuses AUTH TLS gets the plain login it
// always had; one that must speak TLS stops the login before USER.
TEST(FtpControlTest, TlsIfOfferedFallsBackOnlyWhenAsked) {
  for (const bool required : {false, true}) {
    FakeFtpServer server("220 hi\r\n", PlainLogin({"SIZE"}, [](const std::string& command, FakeFtpServer&) {
                           if (command == "AUTH TLS") return std::string("500 AUTH not understood\r\n");
                           return std::string("502 no\r\n");
                         }));
    ftpConnection connection;
    connection.setTLSMode(required ? ftpConnection::tlsExplicit : ftpConnection::tlsNone);
    connection.setTLSIfOffered(true);
    connection.setCredentials("joe", "secret");
    if (required) {
      EXPECT_THROW(connection.connect("127.0.0.1", server.PortText().c_str()), ftp_error);
      EXPECT_EQ(server.Commands(), (std::vector<std::string>{"AUTH TLS"}));
    } else {
      connection.connect("127.0.0.1", server.PortText().c_str());
      EXPECT_FALSE(connection.isTLSActive());
      EXPECT_TRUE(server.Received("PASS secret"));
    }
    EXPECT_TRUE(connection.tlsRefusedByServer());
  }
}

TEST(FtpControlTest, FeaturesAreAskedOncePerServer) {
  FakeFtpServer server("220 hi\r\n", [](const std::string& command, FakeFtpServer&) -> std::string {
    if (command.rfind("USER", 0) == 0) return "230 ok\r\n";
    if (command == "FEAT") return "211-x\r\n UTF8\r\n MLSD\r\n211 end\r\n";
    if (command == "OPTS UTF8 ON") return "202 always on\r\n";
    return "200 ok\r\n";
  }, 3);
  for (int i = 0; i < 3; ++i) {
    ftpConnection connection;
    connection.connect("127.0.0.1", server.PortText().c_str());
    EXPECT_TRUE(connection.isMlstSupported());
    EXPECT_FALSE(connection.lineChannel()->legacyCharset);
    connection.disconnect();
  }
  int feats = 0, opts = 0;
  for (const std::string& c : server.Commands()) {
    feats += c == "FEAT";
    opts += c == "OPTS UTF8 ON";
  }
  EXPECT_EQ(feats, 1);
  EXPECT_EQ(opts, 1);
  ftpServerFeatures cached;
  ASSERT_TRUE(ftpFeatureCache::lookup("127.0.0.1:" + server.PortText(), cached));
  EXPECT_TRUE(cached.utf8Implicit);
}

TEST(FtpControlTest, LineBreaksAndNulInArgumentsAreRefusedBeforeSending) {
  FakeFtpServer server("220 hi\r\n", PlainLogin({"UTF8"}, [](const std::string& command, FakeFtpServer&) {
                         if (command.rfind("SIZE ", 0) == 0) return std::string("213 12\r\n");
                         return std::string("250 ok\r\n");
                       }));
  ftpConnection connection;
  connection.connect("127.0.0.1", server.PortText().c_str());
  const std::string hostile[] = {"a\r\nDELE b", "a\nDELE b", "a\rDELE b", std::string("a\0DELE b", 8)};
  for (const std::string& argument : hostile) {
    EXPECT_THROW(connection.sendCommand(std::string("RNFR"), argument), ftp_error_invalid_filename);
    EXPECT_THROW(connection.storeFileContent(argument, "x", 1), ftp_error_invalid_filename);
  }
  EXPECT_THROW(connection.sendCommandLine("NOOP\r\nDELE b"), ftp_error_invalid_filename);
  for (const std::string& c : server.Commands()) {
    EXPECT_EQ(c.find("DELE"), std::string::npos) << c;
    EXPECT_EQ(c.find("RNFR"), std::string::npos) << c;
  }
  // Nothing was sent, so the connection goes on.
  EXPECT_EQ(connection.fileSize("/x"), 12u);
}

TEST(FtpControlTest, AnEndlessReplyFailsCleanly) {
  std::string flood = "220-start\r\n";
  flood.reserve(4000000);
  for (int i = 0; i < 1000000; ++i) flood += "x\r\n";
  flood += "220 end\r\n";
  FakeFtpServer server(flood, PlainLogin({}, nullptr));
  ftpConnection connection;
  const auto start = std::chrono::steady_clock::now();
  try {
    connection.connect("127.0.0.1", server.PortText().c_str());
    FAIL() << "a reply of a million lines was taken";
  } catch (const invalid_input& e) {
    EXPECT_NE(std::string(e.what()).find("lines"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(connection.control().isOpen());

  std::string feat = "211-x\r\n";
  for (int i = 0; i < 1000000; ++i) feat += " x\r\n";
  FakeFtpServer featServer("220 hi\r\n", [&](const std::string& command, FakeFtpServer&) -> std::string {
    if (command.rfind("USER", 0) == 0) return "230 ok\r\n";
    if (command == "FEAT") return feat;
    return "200 ok\r\n";
  });
  ftpConnection second;
  EXPECT_THROW(second.connect("127.0.0.1", featServer.PortText().c_str()), invalid_input);
}

TEST(FtpControlTest, ASilentServerTimesOut) {
  FakeFtpServer server("", PlainLogin({}, nullptr));
  ftpConnection connection;
  EXPECT_DOUBLE_EQ(connection.getTimeout(), 60.0);
  connection.setTimeout(0.5);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.connect("127.0.0.1", server.PortText().c_str()), network_error_timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(connection.control().isOpen());
}

// A reply has a deadline of its own from its first byte: a server that trickles it, a
// byte or a short line at a time with every wait far within the time-out, is given up
// at the deadline with reply_too_slow, and the connection reads no more. A reply whose
// first byte is late (within the time-out) and whose lines come within the deadline is
// read as ever.
TEST(FtpControlTest, AReplyMustEndWithinItsDeadlineFromItsFirstByte) {
  using clock = std::chrono::steady_clock;
  struct Piece {
    double pause;  // seconds before it is sent
    std::string bytes;
  };
  const std::string trickledLine = "220 welcome to a slow server";
  std::vector<Piece> byteByByte;
  for (char c : trickledLine) byteByByte.push_back({0.1, std::string(1, c)});
  std::vector<Piece> shortLines = {{0, "220-a\r\n"}};
  for (int i = 0; i < 30; ++i) shortLines.push_back({0.1, " more\r\n"});
  const struct {
    const char* what;
    std::vector<Piece> pieces;
    bool taken;
  } cases[] = {
      {"one line a byte at a time, no line end", byteByByte, false},
      {"short lines, never the last", shortLines, false},
      {"the first byte late, then all at once", {{1.5, "220-a\r\n220 b\r\n"}}, true},
      {"lines a little apart, within the deadline", {{0, "220-a\r\n"}, {0.3, "220-b\r\n"}, {0.3, "220 c\r\n"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread server([&c, fd = fds[1]] {
      for (const Piece& piece : c.pieces) {
        std::this_thread::sleep_for(std::chrono::duration<double>(piece.pause));
        if (!ftptest::SendAll(fd, piece.bytes)) return;
      }
    });
    ftpConnection connection;
    connection.setTimeout(5);
    connection.setReplyDeadline(1);
    connection.connectOver(std::make_shared<netStream>(fds[0]), "pair", "pair", false);
    const auto start = clock::now();
    if (c.taken) {
      const ftpReply reply = connection.readReply();
      EXPECT_EQ(reply.code, "220");
    } else {
      try {
        connection.readReply();
        ADD_FAILURE() << "the reply was taken";
      } catch (const reply_too_slow& e) {
        EXPECT_EQ(std::string(e.what()), "its reply did not end within 1 s of its first byte");
      }
      EXPECT_LT(clock::now() - start, std::chrono::seconds(3));
      // The connection reads nothing more.
      EXPECT_THROW(connection.readReply(), std::exception);
    }
    shutdown(fds[1], SHUT_RDWR);
    server.join();
    close(fds[1]);
  }
  EXPECT_DOUBLE_EQ(ftpConnection().getReplyDeadline(), ftpLineChannel::kReplyDeadline);
  EXPECT_DOUBLE_EQ(ftpLineChannel::kReplyDeadline, 30.0);
}

// The greeting too: a server that trickles it ends the connection attempt with
// reply_too_slow, and nothing is sent to it.
TEST(FtpControlTest, AGreetingTrickledPastItsDeadlineEndsTheLogin) {
  int port = 0;
  const int listener = ftptest::ListenLoopback(port);
  ASSERT_GE(listener, 0);
  std::string received;
  std::thread server([&] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    for (char c : std::string("220 hello, slowly")) {
      if (!ftptest::SendAll(fd, std::string(1, c))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.assign(buffer, static_cast<size_t>(n));
    close(fd);
  });
  ftpConnection connection;
  connection.setReplyDeadline(1);
  EXPECT_THROW(connection.connect("127.0.0.1", std::to_string(port).c_str()), reply_too_slow);
  EXPECT_FALSE(connection.isConnected());
  server.join();
  close(listener);
  EXPECT_EQ(received, "");
}

TEST(FtpControlTest, NoServerGivesCouldNotConnect) {
  int port = 0;
  const int fd = ftptest::ListenLoopback(port);
  close(fd);
  ftpConnection connection;
  EXPECT_THROW(connection.connect("127.0.0.1", std::to_string(port).c_str()), network_error_connect);
  EXPECT_FALSE(connection.isConnected());
}

}  // namespace
