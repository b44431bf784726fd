#pragma once

// The network the UPnP device tests run on. The test process leaves the machine's
// network for a namespace of its own (only loopback and one end of a veth pair,
// 10.200.0.1 on "ob0"); the other end ("ob1", 10.200.0.2) lies in a second, named
// namespace where the peers run: gssdp-discover, curl, listeners made on a thread that
// entered it. No datagram of these tests, multicast or not, reaches a real interface.
//
// The namespaces are made once per process, on the first call, from the main thread
// before the device's threads start (a thread's namespace is inherited by the threads
// and processes it starts). A system that refuses namespaces makes the tests skip.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace upnptest {

constexpr const char* kLocalIP = "10.200.0.1";
constexpr const char* kPeerIP = "10.200.0.2";
constexpr const char* kLocalInterface = "ob0";
constexpr const char* kPeerInterface = "ob1";

// Output (standard output and error together) and exit status of a shell command.
struct commandResult {
  int status = -1;
  std::string output;
};

inline commandResult runCommand(const std::string& command) {
  commandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class testNetwork {
 public:
  // The network, or null with the reason why it cannot be made here.
  static testNetwork* get(std::string& reason) {
    static testNetwork* network = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
      tried = true;
      auto* made = new testNetwork;
      failure = made->setUp();
      if (failure.empty())
        network = made;
      else
        delete made;
    }
    reason = failure;
    return network;
  }

  const std::string& peerName() const { return peer_; }

  // A command run in the peer's namespace, bounded by the limit in seconds.
  commandResult runInPeer(const std::string& command, int seconds = 20) const {
    return runCommand("timeout " + std::to_string(seconds) + " ip netns exec " + peer_ + " " + command);
  }

  // Runs the body on a thread that has entered the peer's namespace: sockets it makes
  // belong there (and stay there when other threads use them).
  void inPeer(const std::function<void()>& body) const {
    std::thread worker([&] {
      const int fd = ::open(("/run/netns/" + peer_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
      body();
    });
    worker.join();
  }

 private:
  std::string setUp() {
    if (runCommand("command -v ip").status != 0) return "the ip command (iproute2) is not installed";
    removeStaleNamespaces();
    if (::unshare(CLONE_NEWNET) != 0)
      return std::string("no network namespace can be made here (") + std::strerror(errno) + ")";
    peer_ = "obupnp" + std::to_string(::getpid());
    static std::string toRemove;
    toRemove = peer_;
    std::atexit([] { runCommand("ip netns del " + toRemove); });
    const std::string steps[] = {
        "ip link set lo up",
        "ip netns add " + peer_,
        std::string("ip link add ") + kLocalInterface + " type veth peer name " + kPeerInterface + " netns " + peer_,
        std::string("ip addr add ") + kLocalIP + "/24 dev " + kLocalInterface,
        std::string("ip link set ") + kLocalInterface + " up",
        "ip -n " + peer_ + " link set lo up",
        "ip -n " + peer_ + " addr add " + kPeerIP + "/24 dev " + kPeerInterface,
        "ip -n " + peer_ + " link set " + kPeerInterface + " up",
    };
    for (const std::string& step : steps) {
      const commandResult result = runCommand(step);
      if (result.status != 0) return "\"" + step + "\" failed: " + result.output;
    }
    // Both ends report carrier within moments; wait for it (at most two seconds).
    for (int i = 0; i < 200; ++i) {
      if (runCommand(std::string("ip link show ") + kLocalInterface).output.find("LOWER_UP") != std::string::npos &&
          runInPeer(std::string("ip link show ") + kPeerInterface).output.find("LOWER_UP") != std::string::npos)
        return "";
      ::usleep(10000);
    }
    return "the veth pair did not come up";
  }

  // Namespaces left by test processes that ended without cleaning up (a crash).
  static void removeStaleNamespaces() {
    DIR* folder = ::opendir("/run/netns");
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.rfind("obupnp", 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + 6, nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) runCommand("ip netns del " + name);
    }
    ::closedir(folder);
  }

  std::string peer_;
};

}  // namespace upnptest

// Makes the test network or skips the test with the reason.
#define UPNP_REQUIRE_NETWORK(network)                                           \
  std::string network##Reason;                                                  \
  upnptest::testNetwork* network = upnptest::testNetwork::get(network##Reason); \
  if (!network) FAIL() << "needs network namespaces (scripts/test runs as root): " << network##Reason
