// What the program does with its arguments before either mode starts: an argument it does
// not know is a usage error, its usage names where the documentation is installed, and a
// converter started by hand keeps its settings in the profile, as the application does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"

namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Outcome {
  int Status = -1;
  std::string Out;  // standard output
  std::string Err;  // standard error
};

class StartOptions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }

  // The program with the test's folder as its home, no display, and nothing in the
  // environment that names a profile or a settings store.
  Outcome Run(const std::vector<std::string>& arguments) {
    std::string command = "cd " + Quote(scratch.Path()) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_DATA_HOME"
                          " -u _APPDATA_OVERRIDE -u XCLASS_XREGISTRY_LOCATION HOME=" +
                          Quote(scratch.Path()) + " TMPDIR=" + Quote(scratch.Path()) + " " + Quote(ORBISYNC_PROGRAM);
    for (const std::string& argument : arguments) command += " " + Quote(argument);
    command += " >" + Quote(scratch.File("out.txt")) + " 2>" + Quote(scratch.File("err.txt"));
    Outcome outcome;
    const int status = std::system(command.c_str());
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Out = ReadFile(scratch.File("out.txt"));
    outcome.Err = ReadFile(scratch.File("err.txt"));
    std::filesystem::remove(scratch.File("out.txt"));
    std::filesystem::remove(scratch.File("err.txt"));
    return outcome;
  }

  std::string Profile() const { return scratch.File(".local/share/Orbisync"); }

  ScratchFolder scratch;
};

// An argument the application does not take is refused with the usage and status 2,
// before anything looks for a display or makes a profile; the one it takes
// ("--screenshots FOLDER") goes on to the application, which then finds no display.
TEST_F(StartOptions, AnUnknownArgumentIsAUsageError) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"bogus"}, {"-x"}, {"--screenshots"}, {"--screenshots="}, {"--screenshots", "shots", "more"}}) {
    SCOPED_TRACE(arguments.back());
    const Outcome run = Run(arguments);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.rfind("Orbisync: unknown option " + arguments.back() + "\nusage: orbisync ", 0), 0u) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "orbisync -transmuter -infile=FILE -outfile=FILE -convert_to=ENCODER")) << run.Err;
  }
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"--screenshots", "shots"}, {"--screenshots=shots"}}) {
    const Outcome run = Run(arguments);
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "no display")) << run.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(Profile()));
}

// A program run from its build folder names where the install puts its documentation.
TEST_F(StartOptions, TheUsageNamesWhereTheDocumentationIsInstalled) {
  const Outcome help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_TRUE(Contains(help.Out, std::string("Documentation: ") + ORBISYNC_INSTALLED_DOCS +
                                     "/ (README.md, docs/), where cmake --install puts them\n"))
      << help.Out;
  EXPECT_FALSE(Contains(help.Out, "source tree")) << help.Out;
}

// The converter started by hand reads and writes its settings in the profile's
// "XRegistry" (making the profile, private to the user, where no start has made it),
// never a "~/.XRegistry" of its own.
TEST_F(StartOptions, TheConverterKeepsItsSettingsInTheProfile) {
  const Outcome usage = Run({"-transmuter"});
  EXPECT_EQ(usage.Status, 1);
  EXPECT_TRUE(Contains(usage.Out + usage.Err, "Usage:")) << usage.Out << usage.Err;
  EXPECT_FALSE(Contains(usage.Err, "Settings store")) << usage.Err;
  EXPECT_FALSE(std::filesystem::exists(scratch.File(".XRegistry")));
  EXPECT_FALSE(std::filesystem::exists(scratch.File(".XRegistry.lock")));
  EXPECT_EQ(std::filesystem::status(Profile()).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(Contains(ReadFile(Profile() + "/XRegistry"), "InstalledDefault"));
  std::filesystem::remove_all(scratch.File(".local"));

  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Quote(scratch.File("in.wav")) + " synth 0.2 sine 440").c_str()),
            0);
  const Outcome convert = Run({"-transmuter", "-infile=" + scratch.File("in.wav"), "-outfile=" + scratch.File("out.flac"),
                               "-convert_to=FLAC", "-silent"});
  EXPECT_EQ(convert.Status, 0) << convert.Out << convert.Err;
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch.File("out.flac")));
  EXPECT_TRUE(Contains(ReadFile(Profile() + "/XRegistry"), "InstalledDefault"));
  EXPECT_FALSE(std::filesystem::exists(scratch.File(".XRegistry")));
  EXPECT_FALSE(std::filesystem::exists(scratch.File(".XRegistry.lock")));
}

}  // namespace
