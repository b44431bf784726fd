#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/streamInUnix.h"
#include "rq/streamOutUnix.h"

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  int take(int i) {
    const int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

TEST(RQStreamUnix, QuietWriterTimesOut) {
  Pipe p;
  RQ::streamInUnix in(p.take(0), 0.2);
  char buffer[4];
  RQ::elapsedTimer timer;
  try {
    in.read(buffer, 4);
    ADD_FAILURE() << "no exception";
  } catch (const RQ::network_error_timeout& e) {
    EXPECT_STREQ(e.what(), "network timeout");
  }
  EXPECT_GE(timer.elapsed(), 0.18);
  EXPECT_FALSE(in.isReadable());
}

TEST(RQStreamUnix, WithoutTimeOutWaitsForDataAndTheEnd) {
  Pipe p;
  RQ::streamInUnix in(p.take(0));
  const int writer = p.take(1);
  std::thread late([writer] {
    usleep(300000);
    EXPECT_EQ(write(writer, "late", 4), 4);
    usleep(100000);
    close(writer);
  });
  char buffer[16];
  EXPECT_EQ(in.read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "late");
  late.join();
  EXPECT_TRUE(in.isReadable());  // the end can be reported without blocking
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0u);
}

TEST(RQStreamUnix, RoundTripThroughAPipe) {
  Pipe p;
  RQ::streamInUnix in(p.take(0), 5);
  RQ::streamOutUnix out(p.take(1), 5);
  EXPECT_TRUE(out.isWritable());
  // More than a pipe holds: the writer waits for the reader.
  const std::string big(300000, 'm');
  std::thread writer([&] {
    out.write(big.data(), big.size());
    out.close();
  });
  std::string got(big.size() + 10, '\0');
  EXPECT_EQ(in.read(got.data(), got.size()), big.size());
  writer.join();
  got.resize(big.size());
  EXPECT_EQ(got, big);
  EXPECT_EQ(in.skip(10), 0u);
}

TEST(RQStreamUnix, WriteToAClosedReaderFails) {
  signal(SIGPIPE, SIG_IGN);
  Pipe p;
  close(p.take(0));
  RQ::streamOutUnix out(p.take(1), 1);
  EXPECT_THROW(out.write("x", 1), RQ::file_access_error);
  RQ::streamInUnix closed;
  char c;
  EXPECT_THROW(closed.read(&c, 1), RQ::file_access_error);
}

TEST(RQStreamUnix, AborterEndsAWait) {
  Pipe p;
  RQ::streamInUnix in(p.take(0));
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  std::thread setter([&] {
    usleep(200000);
    stop.setOnce();
  });
  char c;
  RQ::elapsedTimer timer;
  EXPECT_THROW(in.read(&c, 1), RQ::user_abort);
  EXPECT_GE(timer.elapsed(), 0.15);
  setter.join();
}

}  // namespace
