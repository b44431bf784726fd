#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "ScratchFolder.h"
#include "platform/IdleSleepInhibitor.h"

using platform::IdleSleepInhibitor;

namespace {

// Points the system bus at an address of the test's choosing for one test.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (had_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", old_.c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  bool had_ = false;
  std::string old_;
};

int ListenOn(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

void ExpectNotAvailable(IdleSleepInhibitor& inhibitor) {
  std::string detail;
  EXPECT_EQ(inhibitor.Acquire("Orbisync", "Converting files", &detail, std::chrono::milliseconds(300)),
            IdleSleepInhibitor::Result::NotAvailable);
  EXPECT_FALSE(detail.empty());
  EXPECT_FALSE(inhibitor.IsHeld());
}

}  // namespace

TEST(IdleSleepInhibitor, IsNotAvailableWithoutASystemBus) {
  ScratchFolder s;
  SystemBusAddress bus("unix:path=" + s / "no-bus-here");
  IdleSleepInhibitor inhibitor;
  ExpectNotAvailable(inhibitor);
  inhibitor.Release();  // nothing held: harmless
  EXPECT_FALSE(inhibitor.IsHeld());
}

TEST(IdleSleepInhibitor, GivesUpOnABusThatNeverAnswers) {
  // The socket accepts connections into its backlog but nobody ever reads: without a
  // limit of its own the request would wait for the bus library's 25-second default.
  ScratchFolder s;
  int listener = ListenOn(s / "mute");
  SystemBusAddress bus("unix:path=" + s / "mute");
  IdleSleepInhibitor inhibitor;
  ExpectNotAvailable(inhibitor);
  close(listener);
}

TEST(IdleSleepInhibitor, GivesUpOnABusThatHangsUp) {
  ScratchFolder s;
  int listener = ListenOn(s / "rude");
  std::thread server([listener] {
    int peer = accept(listener, nullptr, nullptr);
    if (peer >= 0) close(peer);
  });
  SystemBusAddress bus("unix:path=" + s / "rude");
  IdleSleepInhibitor inhibitor;
  ExpectNotAvailable(inhibitor);
  server.join();
  close(listener);
}
