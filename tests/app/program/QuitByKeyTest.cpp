// The real program under a virtual display. With a sync defined: Ctrl+Q, typed as a
// keyboard types it (xdotool), quits it as its shutdown does: the syncs saved, the window's
// frame remembered, the profile's lock let go, exit status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "tags/NTag.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool IsLocked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

// Starts the program, waits for its main window, gives it the keyboard focus and types
// Ctrl+Q; then waits for the program to end. Its exit status is the program's; 3: no
// window came, 4: the program had ended before the key, 5: it did not end after it.
// Every wait is bounded by a deadline.
constexpr char kScript[] = R"(program=$1
"$program" &
app=$!
window=
for i in $(seq 1 1200); do
  window=$(xdotool search --onlyvisible --name '^Orbisync$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 $app 2>/dev/null || exit 4
  sleep 0.1
done
[ -n "$window" ] || { kill -9 $app; exit 3; }
kill -0 $app 2>/dev/null || exit 4
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
for i in $(seq 1 1200); do
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
kill -0 $app 2>/dev/null && { kill -9 $app; exit 5; }
wait $app
)";

TEST(ProgramUnderADisplay, CtrlQQuitsWithASyncDefined) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed (scripts/test installs xvfb)";
  ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is not installed (scripts/packages.txt)";
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  {
    // No update check goes out from a test ("~/.XRegistry" under the test's home).
    ScopedEnv location("XCLASS_XREGISTRY_LOCATION", scratch.File(".XRegistry"));
    ASSERT_TRUE(XRegistry::SetDWORD(1, L"NoInternetForKV", L"HKCU", L"Software\\Lindqvar\\Orbisync"));
  }
  const std::string profile = scratch.File("Orbisync");
  std::filesystem::create_directories(profile);
  std::filesystem::create_directories(scratch.File("Device"));
  NTag settings;
  settings.SetTag(L"Type", L"2");
  settings.SetTag(L"uniqueid", L"4343");
  settings.SetTag(L"ShownName", L"Kitchen");
  settings.SetTag(L"WhenSync", L"1");
  const std::string device = scratch.File("Device");
  settings.SetTag(L"ShareLocation", std::wstring(device.begin(), device.end()).c_str());
  XMemBuffer blob;
  ASSERT_TRUE(settings.ToRawData(blob));
  {
    std::ofstream syncs(profile + "/Syncs.bin", std::ios::binary);
    const uint32_t length = static_cast<uint32_t>(blob.used);
    const unsigned char size[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    syncs.write(reinterpret_cast<const char*>(size), 4);
    syncs.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
  }
  std::ofstream(scratch.File("quit.sh")) << kScript;

  // The toolkit's X11 platform as in the screenshot test: libxkbcommon-x11 hands strndup
  // names that end at their length, which AddressSanitizer's strict string checks take
  // for an overflow.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string command =
      "cd '" + scratch.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u XCLASS_XREGISTRY_LOCATION -u XDG_DATA_HOME " +
      "HOME='" + scratch.Path() + "' _APPDATA_OVERRIDE='" + scratch.Path() + "' TMPDIR='" + scratch.Path() +
      "' QT_QPA_PLATFORM=xcb ASAN_OPTIONS='" + (asan ? asan : "") + ":strict_string_checks=0' " +
      "LSAN_OPTIONS='print_suppressions=0:suppressions=" + X11_LEAKS + "' " +
      "timeout 300 xvfb-run -a -s '-screen 0 1280x800x24' sh quit.sh '" + ORBISYNC_PROGRAM + "' >output.txt 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << ReadFile(scratch.File("output.txt"));
  ASSERT_EQ(WEXITSTATUS(status), 0) << ReadFile(scratch.File("output.txt"));

  // The shutdown ran: the window closed and saved its frame, the syncs were saved (the
  // sync is still there), and the lock is free.
  EXPECT_NE(ReadFile(profile + "/UserDefaults.json").find("autosave-size-Orbisync.main"), std::string::npos);
  const std::string saved = ReadFile(profile + "/Syncs.bin");
  ASSERT_GT(saved.size(), 4u);
  NTag after;
  after.FromRawData(saved.data() + 4, static_cast<int64_t>(saved.size() - 4));
  EXPECT_EQ(after.GetTag(L"uniqueid"), XStr(L"4343"));
  EXPECT_FALSE(IsLocked(profile + "/lock"));
}

// The alert of a refused start: waits for the window titled "Orbisync" (the only one the
// program opens then), presses Return on it, and waits for the program to end. Its exit
// status is the program's; 3: no window came, 4: the program had ended before the key,
// 5: it did not end after it.
constexpr char kAnswerScript[] = R"(program=$1
"$program" &
app=$!
window=
for i in $(seq 1 1200); do
  window=$(xdotool search --onlyvisible --name '^Orbisync$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 $app 2>/dev/null || exit 4
  sleep 0.1
done
[ -n "$window" ] || { kill -9 $app; exit 3; }
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers Return
for i in $(seq 1 1200); do
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
kill -0 $app 2>/dev/null && { kill -9 $app; exit 5; }
wait $app
)";

// Started from a menu there is no terminal: with a display, a start refused because
// another process holds the profile shows the reason in an alert as well as on standard
// error, and ends with a failure once the alert is answered.
TEST(ProgramUnderADisplay, AStartRefusedByTheProfileLockSaysWhyInAnAlert) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed (scripts/test installs xvfb)";
  ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is not installed (scripts/packages.txt)";
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string profile = scratch.File("Orbisync");
  std::filesystem::create_directories(profile);
  // The test holds the profile, as a running instance would.
  const int held = open((profile + "/lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  std::ofstream(scratch.File("answer.sh")) << kAnswerScript;

  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string command =
      "cd '" + scratch.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u XCLASS_XREGISTRY_LOCATION -u XDG_DATA_HOME " +
      "HOME='" + scratch.Path() + "' _APPDATA_OVERRIDE='" + scratch.Path() + "' TMPDIR='" + scratch.Path() +
      "' QT_QPA_PLATFORM=xcb ASAN_OPTIONS='" + (asan ? asan : "") + ":strict_string_checks=0' " +
      "LSAN_OPTIONS='print_suppressions=0:suppressions=" + X11_LEAKS + "' " +
      "timeout 300 xvfb-run -a -s '-screen 0 1280x800x24' sh answer.sh '" + ORBISYNC_PROGRAM + "' >output.txt 2>&1";
  const int status = std::system(command.c_str());
  close(held);
  const std::string output = ReadFile(scratch.File("output.txt"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 255) << output;  // the program's -1, after the alert was answered
  EXPECT_NE(output.find("Orbisync: The profile is in use by another Orbisync process.\n"), std::string::npos)
      << output;
  // Nothing of the profile was touched past its lock.
  EXPECT_FALSE(std::filesystem::exists(profile + "/Syncs.bin"));
}

}  // namespace
