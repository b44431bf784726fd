// The real program: the application mode's profile, lock, shutdown and syncs, the
// converter mode without the windowing toolkit, and screenshots under a virtual display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/Image.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The ASCII of a UTF-16LE log.
std::string Narrow(const std::string& utf16) {
  std::string out;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2)
    if (utf16[i + 1] == 0 && utf16[i] != 0) out += utf16[i];
  return out;
}

bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A child process with its own environment; its output goes to a file of the test's.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& setEnv,
        const std::vector<std::string>& unsetEnv, const std::string& outputFile) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const std::string& name : unsetEnv) env.erase(name);
    for (const auto& [name, value] : setEnv) env[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : envText) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (exited_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) Record(status);
    return !exited_;
  }
  // The exit status (-2 when it ended by a signal), or -1 after the time-out.
  int wait(double seconds) {
    if (!WaitFor([this] { return !running(); }, seconds)) return -1;
    return status_;
  }
  std::string maps() const { return ReadFile("/proc/" + std::to_string(pid_) + "/maps"); }

 private:
  void Record(int status) {
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// Whether the process has a handler of its own for the signal: the "SigCgt" mask of its
// status (bit n - 1 for signal n).
bool Catches(pid_t pid, int signal) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
  return false;
}

// True while another process holds the lock on the file.
bool IsLocked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    // The program's settings ("~/.XRegistry" under the test's home): no update check goes
    // out to the maker's server from a test.
    ScopedEnv location("XCLASS_XREGISTRY_LOCATION", scratch.File(".XRegistry"));
    ASSERT_TRUE(XRegistry::SetDWORD(1, L"NoInternetForKV", L"HKCU", L"Software\\Lindqvar\\Orbisync"));
  }

  std::string Profile() const { return scratch.File("Orbisync"); }
  std::string Output() const { return scratch.File("output.txt"); }

  // The application, headless, on the test's profile.
  std::unique_ptr<Child> StartApplication(const std::vector<std::string>& extra = {},
                                          const std::string& output = std::string()) {
    std::vector<std::string> arguments{ORBISYNC_PROGRAM};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(arguments,
                                   std::map<std::string, std::string>{{"HOME", scratch.Path()},
                                                                      {"_APPDATA_OVERRIDE", scratch.Path()},
                                                                      {"QT_QPA_PLATFORM", "offscreen"},
                                                                      {"TMPDIR", scratch.Path()}},
                                   std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "XCLASS_XREGISTRY_LOCATION",
                                                            "XDG_DATA_HOME"},
                                   output.empty() ? Output() : output);
  }

  ScratchFolder scratch;
};

TEST_F(Program, OneInstanceRunsWithItsProfileAndLockAndShutsDownOnSIGTERM) {
  auto first = StartApplication();
  ASSERT_GT(first->pid(), 0);
  ASSERT_TRUE(WaitFor([&] { return IsLocked(Profile() + "/lock"); }, 60)) << ReadFile(Output());
  EXPECT_EQ(ModeOf(Profile()), 0700u);
  EXPECT_EQ(ModeOf(Profile() + "/lock"), 0600u);
  // The application mode has the windowing toolkit loaded (what the converter must not).
  EXPECT_TRUE(Contains(first->maps(), "libQt6Widgets"));
  // Its main window has opened: the panel host saves its frame when it closes, below.

  // A second instance tries the lock for a moment, then gives up and says why: it never
  // runs beside the first. (Headless, it has no alert to show.)
  const std::string secondOutput = scratch.File("second.txt");
  auto second = StartApplication({}, secondOutput);
  EXPECT_EQ(second->wait(60), 255) << ReadFile(secondOutput);  // exit status -1
  EXPECT_NE(ReadFile(secondOutput).find("Orbisync: The profile is in use by another Orbisync process.\n"),
            std::string::npos)
      << ReadFile(secondOutput);
  EXPECT_TRUE(first->running());

  // SIGTERM ends the first through its event loop once it handles the signal (before
  // that it would simply end the process): wait for that, not for a time, as a busy
  // machine may still be starting it.
  ASSERT_TRUE(WaitFor([&] { return Catches(first->pid(), SIGTERM) || !first->running(); }, 120))
      << ReadFile(Output());
  ASSERT_EQ(kill(first->pid(), SIGTERM), 0);
  EXPECT_EQ(first->wait(60), 0) << ReadFile(Output());
  EXPECT_FALSE(IsLocked(Profile() + "/lock"));
  // Shutdown ran through the event loop: the window closed and saved its frame.
  EXPECT_TRUE(Contains(ReadFile(Profile() + "/UserDefaults.json"), "autosave-size-Orbisync.main"));
}

// The sync driver works on the application's profile only while the application does
// not: it takes the same lock, and says why it cannot.
TEST_F(Program, TheDriverKeepsOutOfAProfileTheApplicationHolds) {
  auto app = StartApplication();
  ASSERT_TRUE(WaitFor([&] { return IsLocked(Profile() + "/lock"); }, 60)) << ReadFile(Output());
  const std::string driverOutput = scratch.File("driver.txt");
  Child driver({SYNC_DRIVER, "add", "Type=2", "uniqueid=77", "ShareLocation=" + scratch.File("Device")},
               {{"HOME", scratch.Path()}, {"_APPDATA_OVERRIDE", scratch.Path()}, {"TMPDIR", scratch.Path()}},
               {"XCLASS_XREGISTRY_LOCATION", "XDG_DATA_HOME"}, driverOutput);
  EXPECT_EQ(driver.wait(60), 1) << ReadFile(driverOutput);
  EXPECT_EQ(ReadFile(driverOutput), "orbisync-sync-driver: The profile is in use by another Orbisync process.\n");
  EXPECT_FALSE(std::filesystem::exists(Profile() + "/Syncs.bin"));
  ASSERT_TRUE(WaitFor([&] { return Catches(app->pid(), SIGTERM) || !app->running(); }, 120)) << ReadFile(Output());
  ASSERT_EQ(kill(app->pid(), SIGTERM), 0);
  EXPECT_EQ(app->wait(60), 0) << ReadFile(Output());
  // Once the application has ended, the driver may.
  const std::string afterOutput = scratch.File("driver-after.txt");
  Child after({SYNC_DRIVER, "add", "Type=2", "uniqueid=77", "ShareLocation=" + scratch.File("Device")},
              {{"HOME", scratch.Path()}, {"_APPDATA_OVERRIDE", scratch.Path()}, {"TMPDIR", scratch.Path()}},
              {"XCLASS_XREGISTRY_LOCATION", "XDG_DATA_HOME"}, afterOutput);
  EXPECT_EQ(after.wait(60), 0) << ReadFile(afterOutput);
  EXPECT_EQ(ReadFile(afterOutput), "77\n");
}

TEST_F(Program, ASyncRunsInTheApplicationWithoutADriver) {
  const std::string library = scratch.File("Music");
  const std::string device = scratch.File("Device");
  std::filesystem::create_directories(library + "/Artist/Album");
  std::filesystem::create_directories(device);
  std::filesystem::create_directories(Profile());
  // One file copied as it is, one converted to mp3 by a converter child of the application.
  const std::string album = library + "/Artist/Album/";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + album + "01 Tone.flac' synth 1 sine 440").c_str()), 0);
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + album + "02 Wave.wav' synth 1 sine 660").c_str()), 0);

  NTag settings;
  const std::vector<std::pair<const wchar_t*, std::wstring>> values = {
      {L"Type", L"2"},
      {L"uniqueid", L"4242"},
      {L"ShownName", L"Test folder"},
      {L"ShareLocation", std::wstring(device.begin(), device.end())},
      {L"LibPaths", std::wstring(library.begin(), library.end())},
      {L"Naming", L"[subpath]/[origfilename]"},
      {L"Copy1To1", L".flac"},
      // A file is copied only within these limits.
      {L"BitDepth", L"32"},
      {L"Frequency", L"192000"},
      {L"Channel", L"8"},
      {L"LossyEnc", L"mp3 (Lame)"},
      {L"LossyEncSettings", L"-b 128"},
      {L"WhenSync", L"0"},
  };
  for (const auto& [name, value] : values) settings.SetTag(name, value.c_str());
  XMemBuffer blob;
  ASSERT_TRUE(settings.ToRawData(blob));
  {
    std::ofstream syncs(Profile() + "/Syncs.bin", std::ios::binary);
    const uint32_t length = static_cast<uint32_t>(blob.used);
    const unsigned char size[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    syncs.write(reinterpret_cast<const char*>(size), 4);
    syncs.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
  }

  auto app = StartApplication();
  // The sync logs stay in the user's data folder, also when the profile is moved.
  const std::string log = scratch.File(".local/share/Orbisync/Logs-4242/SyncLog.txt");
  ASSERT_TRUE(WaitFor([&] { return Contains(Narrow(ReadFile(log)), "Successfully completed"); }, 180))
      << ReadFile(Output()) << Narrow(ReadFile(log));
  std::string stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(device))
    stored += entry.path().string().substr(device.size()) + "\n";
  EXPECT_TRUE(std::filesystem::is_regular_file(device + "/Artist/Album/01 Tone.flac")) << stored;
  EXPECT_TRUE(std::filesystem::is_regular_file(device + "/Artist/Album/02 Wave.mp3")) << stored;
  ASSERT_EQ(kill(app->pid(), SIGTERM), 0);
  EXPECT_EQ(app->wait(60), 0) << ReadFile(Output());
  // The run's results went into "Syncs.bin" with the shutdown at the latest.
  const std::string saved = ReadFile(Profile() + "/Syncs.bin");
  ASSERT_GT(saved.size(), 4u);
  NTag after;
  after.FromRawData(saved.data() + 4, static_cast<int64_t>(saved.size() - 4));
  EXPECT_FALSE(after.GetTag(L"DateLastSync").IsEmpty());
}

TEST_F(Program, TheConverterRunsWithoutADisplayAndWithoutTheToolkit) {
  // The converter opens its command file first thing; a pipe in its place holds it there
  // (opening a pipe waits for a writer) while the test reads what it has mapped.
  const std::string fifo = scratch.File("command");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Child converter({ORBISYNC_PROGRAM, "-transmuter", "-kvcmd=" + fifo},
                  {{"XCLASS_XREGISTRY_LOCATION", scratch.File("XRegistry")}},
                  {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, Output());
  ASSERT_GT(converter.pid(), 0);
  // A writer can open the pipe once the converter waits in its open.
  int writer = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0 || !converter.running();
      },
      30));
  ASSERT_GE(writer, 0) << "the converter ended before it read its command file: " << ReadFile(Output());
  const std::string maps = converter.maps();
  close(writer);
  ASSERT_TRUE(Contains(maps, "orbisync")) << maps;
  EXPECT_FALSE(Contains(maps, "libQt6")) << maps;
  EXPECT_FALSE(Contains(maps, "orbisync-app.so")) << maps;
  // An empty command file: the converter says no and ends.
  EXPECT_EQ(converter.wait(30), 1);

  // And a conversion from a file still works as before.
  const std::string in = scratch.File("one.wav");
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 0.5 sine 440").c_str()), 0);
  Child plain({ORBISYNC_PROGRAM, "-transmuter", "-infile=" + in, "-outfile=" + scratch.File("out.wav"),
               "-convert_to=Wave", "-bits=24", "-silent"},
              {{"XCLASS_XREGISTRY_LOCATION", scratch.File("XRegistry")}}, {"DISPLAY", "WAYLAND_DISPLAY"}, Output());
  EXPECT_EQ(plain.wait(60), 0) << ReadFile(Output());
  EXPECT_GT(std::filesystem::file_size(scratch.File("out.wav")), 44u);
}

TEST_F(Program, TheModeIsChosenByTheExactArgumentAnywhere) {
  struct Case {
    std::vector<std::string> arguments;
    bool converter;
  };
  const std::vector<Case> cases = {
      {{"-transmuter", "-help"}, true},
      {{"-help", "-transmuter"}, true},
      {{"-transmuter", "-transmuter", "-help"}, true},
      {{"-Transmuter"}, false},
      {{"-transmuterx"}, false},
      {{"transmuter"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    std::remove(Output().c_str());
    std::vector<std::string> arguments{ORBISYNC_PROGRAM};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Child run(arguments, {{"HOME", scratch.Path()}, {"_APPDATA_OVERRIDE", scratch.Path()}},
              {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, Output());
    // The converter prints its usage; a near miss is no option of the application's and
    // is refused as a usage error, before anything looks for a display or the profile.
    EXPECT_EQ(run.wait(60), c.converter ? 1 : 2);
    const std::string said = ReadFile(Output());
    EXPECT_EQ(Contains(said, "Usage:"), c.converter) << said;
    EXPECT_EQ(Contains(said, "Orbisync: unknown option " + c.arguments.front() + "\nusage: orbisync "), !c.converter)
        << said;
  }
  // The converter keeps its settings in the profile; the application never started on it.
  EXPECT_FALSE(std::filesystem::exists(Profile() + "/lock"));
  EXPECT_FALSE(std::filesystem::exists(Profile() + "/Syncs.bin"));
}

// "--help", "-h" and "--version" answer on standard output without a display and without
// the application module, and make no profile; the first of them decides.
TEST_F(Program, HelpAndVersionAnswerWithoutADisplayOrAProfile) {
  struct Case {
    std::vector<std::string> arguments;
    const char* said;
  };
  const std::string version = std::string("Orbisync ") + ORBISYNC_VERSION + "\n";
  const std::vector<Case> cases = {
      {{"--version"}, version.c_str()},
      {{"--help"}, "usage: orbisync "},
      {{"-h"}, "usage: orbisync "},
      {{"-h", "--version"}, "usage: orbisync "},
      {{"-help", "--version"}, version.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    std::remove(Output().c_str());
    std::vector<std::string> arguments{ORBISYNC_PROGRAM};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Child run(arguments, {{"HOME", scratch.Path()}}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_DATA_HOME"},
              Output());
    EXPECT_EQ(run.wait(60), 0);
    const std::string said = ReadFile(Output());
    if (std::string(c.said) == version) {
      EXPECT_EQ(said, version);
    } else {
      EXPECT_EQ(said.rfind("Orbisync ", 0), 0u) << said;
      EXPECT_TRUE(Contains(said, c.said)) << said;
      EXPECT_TRUE(Contains(said, "orbisync -transmuter -infile=FILE -outfile=FILE -convert_to=ENCODER")) << said;
      EXPECT_TRUE(Contains(said, "~/.local/share/Orbisync")) << said;
      EXPECT_TRUE(Contains(said, "Documentation: ")) << said;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.File(".local"))) << "a profile was made";
}

// "AppLog.txt" is this start's log: each start of the application begins its own, also
// one with nothing else to log, and the start before it is "AppLog-previous.txt".
TEST_F(Program, EachStartBeginsItsOwnAppLog) {
  std::string pids[2];
  for (std::string& pid : pids) {
    auto app = StartApplication();
    ASSERT_GT(app->pid(), 0);
    pid = std::to_string(app->pid());
    ASSERT_TRUE(WaitFor([&] { return Catches(app->pid(), SIGTERM) || !app->running(); }, 120)) << ReadFile(Output());
    ASSERT_TRUE(app->running()) << ReadFile(Output());
    ASSERT_EQ(kill(app->pid(), SIGTERM), 0);
    EXPECT_EQ(app->wait(60), 0) << ReadFile(Output());
  }
  const std::string log = ReadFile(Profile() + "/AppLog.txt");
  EXPECT_TRUE(Contains(log, "Orbisync starting up, PID: " + pids[1] + "\nVersion: ")) << log;
  EXPECT_FALSE(Contains(log, "PID: " + pids[0] + "\n")) << log;
  const std::string previous = ReadFile(Profile() + "/AppLog-previous.txt");
  EXPECT_TRUE(Contains(previous, "Orbisync starting up, PID: " + pids[0] + "\nVersion: ")) << previous;
}

// A picture that shows something: more than a handful of colours, and dark text in the
// title strip at the top.
void ExpectShowsAWindow(const std::string& path, const std::string& title) {
  SCOPED_TRACE(path);
  const ob::kit::Image image = ob::kit::Image::fromFile(path);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.text("Title"), title);
  const ob::kit::Size size = image.sizeInPixels();
  ASSERT_GT(size.width, 100);
  ASSERT_GT(size.height, 60);
  std::map<uint32_t, int> colours;
  int darkInStrip = 0;
  for (int y = 0; y < size.height; y += 2) {
    for (int x = 0; x < size.width; x += 2) {
      const ob::kit::Color c = image.pixel(x, y);
      ++colours[(c.red << 16) | (c.green << 8) | c.blue];
      if (y < 28 && c.red + c.green + c.blue < 200) ++darkInStrip;
    }
  }
  EXPECT_GT(colours.size(), 8u) << "the picture is blank";
  EXPECT_GT(darkInStrip, 5) << "no title in the title strip";
}

TEST_F(Program, ScreenshotsUnderAVirtualDisplayShowTheWindows) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed (scripts/test installs xvfb)";
  const std::string folder = std::string(ORBISYNC_BINARY_DIR) + "/screenshots";
  std::filesystem::remove_all(folder);
  // libxkbcommon-x11 (under the toolkit's X11 platform) hands strndup names that end at
  // their length, not at a zero byte: a sound call that AddressSanitizer's strict string
  // checks take for an overflow. Those checks stay on everywhere else.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan ? asan : "") + ":strict_string_checks=0";
  const std::map<std::string, std::string> env{{"HOME", scratch.Path()},
                                               {"_APPDATA_OVERRIDE", scratch.Path()},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"TMPDIR", scratch.Path()},
                                               {"ASAN_OPTIONS", asanOptions},
                                               {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" X11_LEAKS}};
  const std::vector<std::string> unset{"DISPLAY", "WAYLAND_DISPLAY", "XCLASS_XREGISTRY_LOCATION", "XDG_DATA_HOME"};
  const std::string screen = "-screen 0 1280x800x24";
  Child app({"/usr/bin/xvfb-run", "-a", "-s", screen, ORBISYNC_PROGRAM, "--screenshots", folder + "/application"},
            env, unset, Output());
  ASSERT_EQ(app.wait(120), 0) << ReadFile(Output());
  // No sync yet: the window opens on the first step of adding one.
  ExpectShowsAWindow(folder + "/application/Orbisync__Add_New_Sync.png", "Orbisync: Add New Sync");

  Child panels({"/usr/bin/xvfb-run", "-a", "-s", screen, SHELL_SCREENS, folder + "/panels"}, env, unset, Output());
  ASSERT_EQ(panels.wait(120), 0) << ReadFile(Output());
  ExpectShowsAWindow(folder + "/panels/Orbisync.png", "Orbisync");
  ExpectShowsAWindow(folder + "/panels/One_moment_please.png", "One moment please");
  ExpectShowsAWindow(folder + "/panels/Files.png", "Files");
  ExpectShowsAWindow(folder + "/panels/Table_cells.png", "Table cells");
  ExpectShowsAWindow(folder + "/panels/Rating_stars.png", "Rating stars");
  ExpectShowsAWindow(folder + "/panels/Error_Report.png", "Error Report");
  ExpectShowsAWindow(folder + "/panels/Image_Capture.png", "Image Capture");
}

}  // namespace
