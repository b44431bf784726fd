// TLS sessions between this layer's own client and server on the loopback
// address: data integrity, how a session ends, stop requests and time-outs,
// a vanished peer, and set-up errors.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/SuiteCertificates.h"
#include "platform/LoopbackTlsServer.h"
#include "platform/TlsSession.h"

namespace {

// The fixture supplies the two ends a test starts from: options for a client that checks its peer,
// and a running server whose certificate that client accepts. Tests that need another setting
// change their own copy of the options, so one test cannot affect the next. The certificates come
// from the SuiteCertificates base through s_certificates.
class TlsSessionTest : public SuiteCertificates<::testing::Test> {
 protected:
  // A verifying client for the localhost certificate of the test CA.
  static TlsOptions ClientOptions() {
    TlsOptions options;
    options.hostName = "localhost";
    options.extraCaFile = s_certificates->CaFile();
    // Long enough never to fire on a loaded machine; a stop that does not work
    // then shows as TimedOut instead of a hang.
    options.timeoutMs = 60000;
    return options;
  }

  // The behaviour receives the server's session, its raw socket and a descriptor that turns
  // readable when the server is to stop. It runs beside the test's own thread, so whatever it
  // captures by reference must be declared before the server in order to outlive it. A null
  // behaviour serves a test that needs the handshake alone.
  static std::unique_ptr<LoopbackTlsServer> StartServer(LoopbackTlsServer::Behaviour behaviour) {
    return std::make_unique<LoopbackTlsServer>(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey(),
                                               std::move(behaviour));
  }
};

// Reads exactly size bytes or fails.
bool ReadExactly(TlsSession& session, std::string& out, std::size_t size) {
  // Sized up front because Read stores straight into the string. After a failure the string still
  // has the full size, with zero bytes where data never arrived, so callers must check the result
  // first.
  out.resize(size);
  std::size_t have = 0;
  while (have < size) {
    // One call may deliver less than asked for: a TLS record holds at most 16 KiB of plain text,
    // so megabytes need many rounds, each continuing at the first byte still missing.
    const long got = session.Read(&out[have], size - have);
    // A clean end (0) counts as failure just like an error (-1), because the caller was promised
    // size bytes.
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// Waits until the descriptor is readable: a server behaviour's "wait for the
// test to go on".
void WaitReadable(int fd) {
  // The time-out of -1 waits without limit, so the behaviour using this ends only once something
  // happens on the descriptor.
  pollfd p = {fd, POLLIN, 0};
  poll(&p, 1, -1);
}

// The two directions run one after the other: the server takes in the whole payload before it
// answers, and the client reads only after its write is complete. Neither side can therefore block
// on a write while the other is blocked on a write too.
TEST_F(TlsSessionTest, CarriesMegabytesBothWaysIntact) {
  // Far more than the loopback socket buffers hold, so both sides must wait
  // for the other and move data in many pieces.
  std::string payload(6 * 1024 * 1024 + 123, '\0');
  // The bytes step by 7 modulo 251, and i / 4093 shifts the pattern by one more at every 4093rd
  // byte: byte 4092 is 30, byte 4093 is 38 instead of 37. Blocks lost, repeated or swapped at
  // power-of-two sizes therefore do not line up with the expected data.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  std::string serverReceived;
  auto server = StartServer([&](TlsSession& session, int, int) {
    if (!ReadExactly(session, serverReceived, payload.size())) return;
    // Answered reversed, so an echo of stale buffers cannot pass.
    const std::string answer(serverReceived.rbegin(), serverReceived.rend());
    // Ending the session only after a complete write is what lets the client's extra read below
    // report a clean end.
    if (session.Write(answer.data(), answer.size())) session.Shutdown();
  });
  ScopedFd socket(ConnectToLoopback(server->Port()));
  TlsSession client(socket.Get(), ClientOptions());
  ASSERT_TRUE(client.Handshake()) << client.LastError();
  ASSERT_TRUE(client.IsEstablished());

  ASSERT_TRUE(client.Write(payload.data(), payload.size())) << client.LastError();
  std::string answer;
  ASSERT_TRUE(ReadExactly(client, answer, payload.size())) << client.LastError();
  char extra;
  // One read beyond the answer must return 0, which proves both that no surplus byte follows and
  // that the session was ended in order.
  EXPECT_EQ(client.Read(&extra, 1), 0) << client.LastError();
  // The server's thread fills serverReceived, so it may be looked at only after this join.
  server->Join();

  EXPECT_TRUE(server->HandshakeSucceeded()) << server->HandshakeError();
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both strings, megabytes of
  // them.
  EXPECT_TRUE(serverReceived == payload);
  EXPECT_TRUE(answer == std::string(payload.rbegin(), payload.rend()));
}

// The refusal is checked from both ends: the client names the failed verification, and the alert
// it sends makes the server's own handshake fail with a matching reason.
TEST_F(TlsSessionTest, ServerLearnsWhyTheClientRefusedItsCertificate) {
  auto server = StartServer(nullptr);
  ScopedFd socket(ConnectToLoopback(server->Port()));
  TlsOptions options = ClientOptions();
  options.extraCaFile.clear();  // the test CA is not trusted now
  TlsSession client(socket.Get(), options);
  EXPECT_FALSE(client.Handshake());
  EXPECT_EQ(client.LastError(), "certificate verify failed: unable to get local issuer certificate");
  // The server notices the alert on its own thread, so its result is settled only after the join.
  server->Join();
  EXPECT_FALSE(server->HandshakeSucceeded());
  // This is OpenSSL's wording for the alert; the "tlsv1" in it does not tell which protocol
  // version was negotiated.
  EXPECT_EQ(server->HandshakeError(), "TLS handshake failed: tlsv1 alert unknown ca");
}

TEST_F(TlsSessionTest, TellsACleanEndFromACutConnection) {
  struct Case {
    const char* name;
    bool serverEndsSession;  // close_notify before closing the socket
    // Read returns 0 for an end the peer announced and -1 for a connection that just stops, so a
    // caller can tell complete data from truncated data.
    long expectedRead;
    TlsStatus expectedStatus;
  };
  const Case cases[] = {
      {"close_notify then close", true, 0, TlsStatus::Closed},
      {"close without close_notify", false, -1, TlsStatus::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartServer([&](TlsSession& session, int socket, int) {
      session.Write("partial", 7);
      if (c.serverEndsSession) session.Shutdown();
      // Ends the sending direction at TCP level in both cases, after the data already queued. The
      // client thus gets its 7 bytes and then an end of stream; the cases differ only in whether a
      // close_notify came before it.
      shutdown(socket, SHUT_WR);
    });
    ScopedFd socket(ConnectToLoopback(server->Port()));
    TlsSession client(socket.Get(), ClientOptions());
    ASSERT_TRUE(client.Handshake()) << client.LastError();
    std::string first;
    ASSERT_TRUE(ReadExactly(client, first, 7)) << client.LastError();
    EXPECT_EQ(first, "partial");
    char buffer[16];
    // Cleared so that the ECONNRESET checked below must come from this read and not from an
    // earlier call.
    errno = 0;
    EXPECT_EQ(client.Read(buffer, sizeof buffer), c.expectedRead);
    EXPECT_EQ(client.LastStatus(), c.expectedStatus);
    if (c.expectedStatus == TlsStatus::Failed) {
      EXPECT_EQ(errno, ECONNRESET);
      EXPECT_EQ(client.LastError(),
                "TLS read failed: the peer closed the connection without ending the TLS session");
      // A cut connection also ends the established state, unlike a stopped read, after which the
      // session goes on.
      EXPECT_FALSE(client.IsEstablished());
    }
    server->Join();
  }
}

// The kernel completes the TCP connection from the listener's backlog without an accept, so the
// connect succeeds and the client then waits for a server hello that never comes.
TEST_F(TlsSessionTest, HandshakeWithASilentServerEndsWhenStopped) {
  int port = 0;
  ScopedFd listener(ListenOnLoopback(&port));  // never accepts, never answers
  ScopedFd socket(ConnectToLoopback(port));
  ASSERT_GE(socket.Get(), 0);
  StopPipe stop;
  TlsOptions options = ClientOptions();
  options.stopFd = stop.ReadFd();
  TlsSession client(socket.Get(), options);

  std::thread stopper([&] {
    // The pause gives the handshake time to reach its wait, so that the stop has to wake a blocked
    // call.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.Signal();
  });
  errno = 0;
  const bool shook = client.Handshake();
  // Saved at once, because joining the thread may change errno.
  const int error = errno;
  stopper.join();

  EXPECT_FALSE(shook);
  EXPECT_EQ(client.LastStatus(), TlsStatus::Stopped) << client.LastError();
  EXPECT_EQ(error, ECONNABORTED);
  EXPECT_EQ(client.LastError(), "TLS handshake stopped");
}

TEST_F(TlsSessionTest, HandshakeWithASilentServerTimesOut) {
  int port = 0;
  ScopedFd listener(ListenOnLoopback(&port));
  ScopedFd socket(ConnectToLoopback(port));
  TlsOptions options = ClientOptions();
  // Replaces the 60000 ms of ClientOptions, so here the time-out is the expected outcome; the
  // error text must repeat this very number.
  options.timeoutMs = 200;
  TlsSession client(socket.Get(), options);
  errno = 0;
  EXPECT_FALSE(client.Handshake());
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(client.LastStatus(), TlsStatus::TimedOut);
  EXPECT_EQ(client.LastError(), "TLS handshake timed out after 200 ms");
}

TEST_F(TlsSessionTest, StoppedReadLeavesTheSessionUsable) {
  StopPipe serverGo;
  auto server = StartServer([&](TlsSession& session, int, int serverStop) {
    // The server waits for the test's go or for its own stop, whichever comes first. With the go
    // alone, a test that gave up at a failed ASSERT would leave this thread waiting forever.
    pollfd fds[2] = {{serverGo.ReadFd(), POLLIN, 0}, {serverStop, POLLIN, 0}};
    poll(fds, 2, -1);
    // Writes only when the go arrived; a wake-up by serverStop alone ends the behaviour without
    // data.
    if (fds[0].revents) session.Write("late", 4);
  });
  ScopedFd socket(ConnectToLoopback(server->Port()));
  StopPipe stop;
  TlsOptions options = ClientOptions();
  options.stopFd = stop.ReadFd();
  TlsSession client(socket.Get(), options);
  ASSERT_TRUE(client.Handshake()) << client.LastError();

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.Signal();
  });
  char buffer[16];
  errno = 0;
  const long got = client.Read(buffer, sizeof buffer);
  // Taken before the join, which could overwrite it.
  const int error = errno;
  stopper.join();
  EXPECT_EQ(got, -1);
  EXPECT_EQ(error, ECONNABORTED);
  EXPECT_EQ(client.LastStatus(), TlsStatus::Stopped);
  EXPECT_EQ(client.LastError(), "TLS read stopped");
  // Being stopped is not a failure of the connection: no data was lost, so the session must stay
  // usable.
  EXPECT_TRUE(client.IsEstablished());

  // The stop event stays set: a new descriptor lets the next read go on.
  client.SetStopDescriptor(-1);
  // Given only after the stopped read has been checked; sent earlier, "late" could have satisfied
  // that first read.
  serverGo.Signal();
  std::string late;
  ASSERT_TRUE(ReadExactly(client, late, 4)) << client.LastError();
  EXPECT_EQ(late, "late");
  // The status follows the latest operation, so the good read replaces Stopped.
  EXPECT_EQ(client.LastStatus(), TlsStatus::Ok);
}

TEST_F(TlsSessionTest, WriteToAServerThatStopsReadingEndsWhenStopped) {
  // The server keeps the connection open but reads nothing, so the client's data piles up in the
  // socket buffers until a write has to wait.
  auto server = StartServer([](TlsSession&, int, int serverStop) { WaitReadable(serverStop); });
  ScopedFd socket(ConnectToLoopback(server->Port()));
  StopPipe stop;
  TlsOptions options = ClientOptions();
  options.stopFd = stop.ReadFd();
  TlsSession client(socket.Get(), options);
  ASSERT_TRUE(client.Handshake()) << client.LastError();

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.Signal();
  });
  // More than both socket buffers can take, so the write must wait.
  const std::string block(1024 * 1024, 'x');
  bool wrote = true;
  // The loop is bounded at 256 writes of 1 MiB, 256 MiB in total, so the test ends even if no
  // write ever blocks. The early writes may well succeed; the one under way or next when the stop
  // arrives must fail.
  for (int i = 0; i < 256 && wrote; ++i) wrote = client.Write(block.data(), block.size());
  const int error = errno;
  stopper.join();
  EXPECT_FALSE(wrote);
  EXPECT_EQ(error, ECONNABORTED);
  EXPECT_EQ(client.LastStatus(), TlsStatus::Stopped);
  EXPECT_EQ(client.LastError(), "TLS write stopped");
}

TEST_F(TlsSessionTest, WriteToAVanishedPeerFailsWithoutSigpipe) {
  // With the default action a SIGPIPE would end the test process.
  struct sigaction previous {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  // Sets the default action explicitly, since a SIGPIPE ignored by the test runner would hide the
  // signal this test is about. The earlier action is kept in previous.
  sigaction(SIGPIPE, &byDefault, &previous);

  auto server = StartServer([](TlsSession&, int socket, int) {
    // A reset (linger 0) instead of an orderly close: the client's next sends fail at once.
    linger reset = {1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  });
  ScopedFd socket(ConnectToLoopback(server->Port()));
  TlsSession client(socket.Get(), ClientOptions());
  ASSERT_TRUE(client.Handshake()) << client.LastError();
  server->Join();  // the server's socket is closed now

  const std::string block(64 * 1024, 'x');
  bool wrote = true;
  // The first writes may still succeed before the reset is noticed, hence a loop; it gives up
  // after 1000 blocks of 64 KiB, or 62.5 MiB.
  for (int i = 0; i < 1000 && wrote; ++i) wrote = client.Write(block.data(), block.size());
  sigaction(SIGPIPE, &previous, nullptr);

  EXPECT_FALSE(wrote);
  EXPECT_EQ(client.LastStatus(), TlsStatus::Failed);
  // Only the start is compared, because the system's reason after it can differ with the moment at
  // which the send meets the reset.
  EXPECT_EQ(client.LastError().rfind("TLS write failed: ", 0), 0u) << client.LastError();
  // A failed session stays failed: even a single byte is refused.
  EXPECT_FALSE(client.Write("x", 1));
}

// A socket pair stands in for the network, and the peer's answer is queued before the handshake
// starts, so one thread is enough: the client sends its hello, then finds the plain text waiting.
TEST_F(TlsSessionTest, PlainTextPeerFailsTheHandshakeWithOpenSslsReason) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ScopedFd mine(ends[0]), theirs(ends[1]);
  // OpenSSL reads the first bytes as a record header: "H" takes the place of the record type and
  // "TT" (0x54 0x54) that of the version, whose first byte should be 3. Hence the reason "wrong
  // version number".
  const std::string notTls = "HTTP/1.0 400 Bad Request\r\n\r\n";
  ASSERT_EQ(send(theirs.Get(), notTls.data(), notTls.size(), 0), static_cast<ssize_t>(notTls.size()));
  TlsSession client(mine.Get(), ClientOptions());
  errno = 0;
  EXPECT_FALSE(client.Handshake());
  EXPECT_EQ(errno, EPROTO);
  EXPECT_EQ(client.LastStatus(), TlsStatus::Failed);
  EXPECT_EQ(client.LastError(), "TLS handshake failed: wrong version number");
}

TEST_F(TlsSessionTest, SetUpErrorsNameTheirCause) {
  struct Case {
    const char* name;
    TlsOptions options;
    std::string expectedError;  // the start of LastError
  };
  // Starts from options that work and applies one change, so that each client case has a single
  // cause for its error.
  auto client = [](auto change) {
    TlsOptions o = ClientOptions();
    change(o);
    return o;
  };
  // Builds from default options rather than ClientOptions, because a server needs its own
  // certificate and key, not a host name or CA.
  auto server = [](const std::string& certificate, const std::string& key) {
    TlsOptions o;
    o.role = TlsOptions::Role::Server;
    o.certificateFile = certificate;
    o.privateKeyFile = key;
    return o;
  };
  const std::string missing = s_certificates->Folder() + "/missing.pem";
  // An expected text that ends in ": " is only a beginning, and the loop then demands a reason
  // after it. The key file serves as a CA file that can be opened but holds no certificate.
  const Case cases[] = {
      {"verifying without a host name", client([](TlsOptions& o) { o.hostName.clear(); }),
       "TLS set-up failed: no host name to verify the server's certificate against"},
      {"missing CA file", client([&](TlsOptions& o) { o.extraCaFile = missing; }),
       "cannot read the CA file \"" + missing + "\": "},
      {"CA file that is no certificate",
       client([&](TlsOptions& o) { o.extraCaFile = s_certificates->LocalhostKey(); }),
       "cannot read the CA file \"" + s_certificates->LocalhostKey() + "\": "},
      {"server without a certificate", server("", ""),
       "TLS set-up failed: a server needs a certificate file and a private key file"},
      {"missing certificate file", server(missing, s_certificates->LocalhostKey()),
       "cannot read the certificate file \"" + missing + "\": "},
      {"key of another certificate", server(s_certificates->LocalhostCertificate(), s_certificates->SelfSignedKey()),
       "the private key \"" + s_certificates->SelfSignedKey() + "\" does not match the certificate \"" +
           s_certificates->LocalhostCertificate() + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ScopedFd mine(ends[0]), theirs(ends[1]);
    TlsSession session(mine.Get(), c.options);
    errno = 0;
    EXPECT_FALSE(session.Handshake());
    // EINVAL marks a mistake in the options, as opposed to the EPROTO of a peer that breaks the
    // protocol. It is reported by Handshake, not while the session is constructed.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(session.LastStatus(), TlsStatus::Failed);
    EXPECT_EQ(session.LastError().rfind(c.expectedError, 0), 0u) << session.LastError();
    if (c.expectedError.ends_with(": ")) {
      EXPECT_GT(session.LastError().size(), c.expectedError.size()) << "no reason given";
    }
  }
}

TEST_F(TlsSessionTest, ReadAndWriteNeedAnEstablishedSession) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ScopedFd mine(ends[0]), theirs(ends[1]);
  // Constructed but never shaken hands with, so the calls below must fail at once instead of
  // waiting for the silent peer.
  TlsSession session(mine.Get(), ClientOptions());
  char buffer[4];
  errno = 0;
  EXPECT_EQ(session.Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ENOTCONN);
  EXPECT_EQ(session.LastError(), "TLS read failed: the session is not established");
  EXPECT_FALSE(session.Write("x", 1));
  EXPECT_FALSE(session.Shutdown());
  EXPECT_FALSE(session.IsEstablished());
}

}  // namespace
