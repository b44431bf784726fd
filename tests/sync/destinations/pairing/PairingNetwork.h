#pragma once

// The network of the pairing tests. The test process leaves the machine's network for a
// namespace of its own: loopback and one end of a veth pair, "eth0" at 10.200.0.1 (the
// computer). The other end, also "eth0", lies in a second, named namespace (the phone's
// network) with 10.200.0.2 (the phone) and 10.200.0.3 (another device). Nothing of these
// tests reaches a real interface. A third namespace, a stranger's network, hangs off the
// phone's network, which routes between them: 10.200.2.4 there reaches the computer
// through the phone's network, from an address and a namespace of its own; more
// addresses of that network (10.200.2.10 on) are added there as a test asks for them. A
// system that refuses namespaces makes the tests skip.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pairingtest {

constexpr const char* kComputerIP = "10.200.0.1";
constexpr const char* kPhoneIP = "10.200.0.2";
constexpr const char* kOtherIP = "10.200.0.3";
constexpr const char* kStrangerIP = "10.200.2.4";
// The stranger's network, 10.200.2.0/24.
constexpr const char* kStrangerNet = "10.200.2.";

inline int Run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  const int status = std::system(quiet.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

class Network {
public:
  // The network, or null with the reason why it cannot be made here.
  static Network* Get(std::string& reason) {
    static Network* network = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
      tried = true;
      auto* made = new Network;
      failure = made->SetUp();
      if (failure.empty())
        network = made;
      else
        delete made;
    }
    reason = failure;
    return network;
  }

  // Runs the body on a thread inside the phone's namespace: the sockets it makes belong
  // there and stay there afterwards.
  void InPhone(const std::function<void()>& body) const { In(peer_, body); }
  // The same in the stranger's namespace.
  void InStranger(const std::function<void()>& body) const { In(stranger_, body); }
  // The same in the namespace that holds the source address.
  void InNamespaceOf(const std::string& source, const std::function<void()>& body) const {
    In(source.rfind(kStrangerNet, 0) == 0 ? stranger_ : peer_, body);
  }

  // That many further addresses of the stranger's network, 10.200.2.10 on (at most 200),
  // each on the stranger's interface; empty when they could not be added.
  std::vector<std::string> StrangerAddresses(size_t count) {
    if (count > 200) return {};
    std::vector<std::string> addresses;
    for (size_t i = 0; i < count; ++i) addresses.push_back(kStrangerNet + std::to_string(10 + i));
    for (; strangerAddresses_ < count; ++strangerAddresses_)
      if (Run("ip -n " + stranger_ + " addr add " + addresses[strangerAddresses_] + "/24 dev eth0") != 0) return {};
    return addresses;
  }

  // Takes the phone's end of the link down, or up again; up waits (two seconds at most)
  // for the carrier at both ends. While it is down, nothing the phone's network sends
  // reaches the computer.
  bool SetPhoneLink(bool up) const {
    if (Run("ip -n " + peer_ + " link set eth0 " + (up ? "up" : "down")) != 0) return false;
    if (!up) return true;
    for (int i = 0; i < 200; ++i) {
      if (Run("ip link show eth0 | grep -q LOWER_UP") == 0 &&
          Run("ip -n " + peer_ + " link show eth0 | grep -q LOWER_UP") == 0)
        return true;
      ::usleep(10000);
    }
    return false;
  }

private:
  void In(const std::string& name, const std::function<void()>& body) const {
    std::thread worker([&] {
      const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
      body();
    });
    worker.join();
  }

  std::string SetUp() {
    if (Run("command -v ip") != 0) return "the ip command (iproute2) is not installed";
    RemoveStale();
    if (::unshare(CLONE_NEWNET) != 0)
      return std::string("no network namespace can be made here (") + std::strerror(errno) + ")";
    peer_ = "obpair" + std::to_string(::getpid());
    stranger_ = peer_ + "s";
    static std::string toRemove;
    toRemove = peer_;
    std::atexit([] {
      Run("ip netns del " + toRemove);
      Run("ip netns del " + toRemove + "s");
    });
    const std::string steps[] = {
        "ip link set lo up",
        "ip netns add " + peer_,
        "ip link add eth0 type veth peer name phone0 netns " + peer_,
        "ip -n " + peer_ + " link set phone0 name eth0",
        std::string("ip addr add ") + kComputerIP + "/24 dev eth0",
        "ip link set eth0 up",
        "ip -n " + peer_ + " link set lo up",
        "ip -n " + peer_ + " addr add " + kPhoneIP + "/24 dev eth0",
        "ip -n " + peer_ + " addr add " + kOtherIP + "/24 dev eth0",
        "ip -n " + peer_ + " link set eth0 up",
        "ip netns add " + stranger_,
        "ip -n " + peer_ + " link add far0 type veth peer name eth0 netns " + stranger_,
        "ip -n " + peer_ + " addr add 10.200.2.1/24 dev far0",
        "ip -n " + peer_ + " link set far0 up",
        "ip netns exec " + peer_ + " sysctl -q -w net.ipv4.ip_forward=1",
        "ip -n " + stranger_ + " link set lo up",
        "ip -n " + stranger_ + " addr add " + kStrangerIP + "/24 dev eth0",
        "ip -n " + stranger_ + " link set eth0 up",
        "ip -n " + stranger_ + " route add default via 10.200.2.1",
        std::string("ip route add 10.200.2.0/24 via ") + kPhoneIP,
    };
    for (const std::string& step : steps)
      if (Run(step) != 0) return "\"" + step + "\" failed";
    // Wait (at most two seconds) for carrier and for the addresses to leave the
    // tentative state.
    for (int i = 0; i < 200; ++i) {
      if (Run("ip link show eth0 | grep -q LOWER_UP") == 0 &&
          Run("ip -n " + peer_ + " link show eth0 | grep -q LOWER_UP") == 0 &&
          Run("ip -n " + stranger_ + " link show eth0 | grep -q LOWER_UP") == 0)
        return "";
      ::usleep(10000);
    }
    return "the veth pair did not come up";
  }

  // Namespaces left by test processes that ended without cleaning up (a crash).
  static void RemoveStale() {
    DIR* folder = ::opendir("/run/netns");
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.rfind("obpair", 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + 6, nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) Run("ip netns del " + name);
    }
    ::closedir(folder);
  }

  std::string peer_;
  std::string stranger_;
  size_t strangerAddresses_ = 0;
};

}  // namespace pairingtest

#define PAIRING_REQUIRE_NETWORK(network)                                     \
  std::string network##Reason;                                               \
  pairingtest::Network* network = pairingtest::Network::Get(network##Reason); \
  if (!network) FAIL() << "needs network namespaces (scripts/test runs as root): " << network##Reason
