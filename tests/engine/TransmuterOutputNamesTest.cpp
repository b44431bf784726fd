// The output file a conversion replaces and the names it writes under: an edit keeps what
// the old file was to others (mode, owner, group) and says when other names of the file
// keep the old contents; an output name up to the file system's limit converts with
// every encoder, the temporary names giving way instead.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dsp/TransmuterRun.h"
#include "fixtures/MountNamespace.h"
#include "fixtures/ScratchFolder.h"

namespace {

std::string Capture(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

// The title ffprobe finds in the file (in its container's tags or its stream's), each
// line that holds one.
std::string Title(const std::string& path) {
  const std::string text = Capture("ffprobe -v error -show_entries format_tags=title:stream_tags=title -of csv=p=0 '" +
                                   path + "'");
  std::string titles;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty()) titles += line + "\n";
    start = end + 1;
  }
  return titles;
}

std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct EditCase {
  const char* Name;     // the file edited in place
  const char* Encoder;
  const char* Make;     // shell command making it from {in}
};

class TransmuterReplaceTest : public ::testing::TestWithParam<EditCase> {};

// A private file with a second name, edited in place: it stays private and keeps its
// owner and group; the name edited has the new title, the other name is a file of its own
// with the old one, and the converter said so.
TEST_P(TransmuterReplaceTest, AnEditKeepsModeAndOwnerAndSaysTheOtherNameKeepsTheOldFile) {
  const EditCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::filesystem::path music = scratch.File("music");
  std::filesystem::create_directories(music);
  const std::string in = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + in + " synth 1 sine 440"));
  const std::string track = (music / c.Name).string();
  const std::string other = (music / (std::string("other-") + c.Name)).string();
  std::string make = c.Make;
  for (size_t at; (at = make.find("{in}")) != std::string::npos;) make.replace(at, 4, in);
  for (size_t at; (at = make.find("{out}")) != std::string::npos;) make.replace(at, 5, track);
  ASSERT_TRUE(dsptest::RunShell(make)) << make;
  std::string out;
  ASSERT_EQ(dsptest::RunTransmuter({"-infile=" + track, "-outfile=" + track, std::string("-convert_to=") + c.Encoder,
                                    "-tag=title=Old"},
                                   scratch.Path(), out),
            0)
      << out;
  ASSERT_EQ(::chmod(track.c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(track.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::link(track.c_str(), other.c_str()), 0);

  ASSERT_EQ(dsptest::RunTransmuter({"-infile=" + track, "-outfile=" + track, std::string("-convert_to=") + c.Encoder,
                                    "-tag=title=P"},
                                   scratch.Path(), out),
            0)
      << out;
  struct stat st {};
  ASSERT_EQ(::stat(track.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(Title(track), "P\n");
  EXPECT_EQ(Title(other), "Old\n");
  EXPECT_NE(out.find("had 1 other name(s) (hard links); they keep the old contents"), std::string::npos) << out;
  EXPECT_EQ(Names(music), (std::set<std::string>{c.Name, std::string("other-") + c.Name}));

  // An output that another conversion overwrites keeps its mode just the same, and a
  // file of one name brings no word about links.
  ASSERT_EQ(::unlink(other.c_str()), 0);
  ASSERT_EQ(::chmod(track.c_str(), 0640), 0);
  ASSERT_EQ(dsptest::RunTransmuter({"-infile=" + in, "-outfile=" + track, std::string("-convert_to=") + c.Encoder},
                                   scratch.Path(), out),
            0)
      << out;
  ASSERT_EQ(::stat(track.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(out.find("hard links"), std::string::npos) << out;
}

// A hybrid WavPack pair rewritten: the correction file keeps its mode, owner and group as
// the main file does; a folder under the correction file's name fails the conversion
// before either file is replaced, and leaves the old file and no temporary one.
TEST(TransmuterReplaceTest, AHybridPairKeepsBothFilesModesAndRefusesAFolderForItsCorrectionFile) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string in = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + in + " synth 0.5 sine 440"));
  const std::filesystem::path music = scratch.File("music");
  std::filesystem::create_directories(music);
  const std::string main = (music / "h.wv").string();
  const std::string correction = (music / "h.wvc").string();
  const std::vector<std::string> hybrid = {"-infile=" + in, "-outfile=" + main, "-convert_to=WavPack", "-b=256", "-c"};
  std::string out;
  ASSERT_EQ(dsptest::RunTransmuter(hybrid, scratch.Path(), out), 0) << out;
  ASSERT_TRUE(std::filesystem::exists(correction));
  const bool root = ::geteuid() == 0;
  for (const std::string& file : {main, correction}) {
    ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
    if (root) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
  }
  std::vector<std::string> edit = hybrid;
  edit.push_back("-tag=title=New");
  ASSERT_EQ(dsptest::RunTransmuter(edit, scratch.Path(), out), 0) << out;
  for (const std::string& file : {main, correction}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0440u) << file;
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u) << file;
      EXPECT_EQ(st.st_gid, 65534u) << file;
    }
  }
  EXPECT_EQ(Title(main), "New\n");

  // A folder where the correction file goes.
  ASSERT_EQ(::unlink(correction.c_str()), 0);
  ASSERT_EQ(::mkdir(correction.c_str(), 0755), 0);
  const std::string before = Capture("cat '" + main + "'");
  edit.back() = "-tag=title=Newer";
  EXPECT_EQ(dsptest::RunTransmuter(edit, scratch.Path(), out), 1) << out;
  EXPECT_NE(out.find("h.wvc"), std::string::npos) << out;
  EXPECT_TRUE(Capture("cat '" + main + "'") == before) << "h.wv was replaced";
  EXPECT_TRUE(std::filesystem::is_directory(correction));
  EXPECT_EQ(Names(music), (std::set<std::string>{"h.wv", "h.wvc"}));

  // A plain file over the pair with a folder there: nothing of the folder's is replaced.
  ASSERT_EQ(dsptest::RunTransmuter({"-infile=" + in, "-outfile=" + main, "-convert_to=WavPack"}, scratch.Path(), out),
            0)
      << out;
  EXPECT_TRUE(std::filesystem::is_directory(correction));
  EXPECT_EQ(Names(music), (std::set<std::string>{"h.wv", "h.wvc"}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TransmuterReplaceTest,
    ::testing::Values(EditCase{"t.flac", "FLAC", "flac -s -o {out} {in}"},
                      EditCase{"t.mp3", "mp3 (Lame)", "lame --quiet -b 128 {in} {out}"},
                      EditCase{"t.m4a", "m4a FDK (AAC)", "ffmpeg -v error -i {in} -c:a aac -b:a 96k {out}"},
                      EditCase{"t.ogg", "Ogg Vorbis", "oggenc -Q -o {out} {in}"},
                      EditCase{"t.wv", "WavPack", "wavpack -q {in} -o {out}"}),
    [](const ::testing::TestParamInfo<EditCase>& info) {
      std::string name = info.param.Name;
      return name.substr(name.find('.') + 1);
    });

// Another user's file in a folder this user may write into: one this user may not write is
// refused before anything is written (the folder would let the rename through); one this
// user may write is replaced, keeps its mode, and the converter says whose it is now.
TEST(TransmuterReplaceTest, AnotherUsersFileIsRefusedUnlessWritableAndAChangedOwnerIsSaid) {
  if (::geteuid() != 0) {
    // Where the run must not skip (scripts/test on a machine that allows it), not being root
    // fails the test instead of passing it by.
    if (MaySkipWithoutMounts()) GTEST_SKIP() << "needs root to run the program as another user";
    FAIL() << "needs root to run the program as another user, and this run may not skip";
  }
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
  const std::string in = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + in + " synth 0.5 sine 440"));
  ASSERT_EQ(::chmod(in.c_str(), 0644), 0);
  const std::filesystem::path music = scratch.File("music");
  const std::string home = scratch.File("home");
  for (const std::string& folder : {music.string(), home}) {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  }
  const std::string track = (music / "t.flac").string();
  std::string out;
  ASSERT_EQ(dsptest::RunTransmuter({"-infile=" + in, "-outfile=" + track, "-convert_to=FLAC", "-tag=title=Old"},
                                   scratch.Path(), out),
            0)
      << out;
  ASSERT_EQ(::chown(track.c_str(), 0, 0), 0);
  // The program as user and group 65534.
  const auto runAsOther = [&](std::string& text) {
    const std::string log = home + "/out.txt";
    const int status = std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin "
                                    "XCLASS_XREGISTRY_LOCATION=" + home + "/XRegistry TMPDIR=" + home + " HOME=" +
                                    home + " ASAN_OPTIONS=detect_leaks=0 " + ORBISYNC_EXECUTABLE +
                                    " -transmuter '-infile=" + track + "' '-outfile=" + track +
                                    "' -convert_to=FLAC -tag=title=New > " + log + " 2>&1")
                                       .c_str());
    text = Capture("cat " + log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  struct stat st {};
  ASSERT_EQ(::chmod(track.c_str(), 0644), 0);
  EXPECT_EQ(runAsOther(out), 1) << out;
  EXPECT_NE(out.find("Error overwriting file '" + track + "' : Permission denied"), std::string::npos) << out;
  EXPECT_EQ(Title(track), "Old\n");
  ASSERT_EQ(::stat(track.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(Names(music), std::set<std::string>{"t.flac"});

  ASSERT_EQ(::chmod(track.c_str(), 0666), 0);
  EXPECT_EQ(runAsOther(out), 0) << out;
  EXPECT_EQ(Title(track), "New\n");
  ASSERT_EQ(::stat(track.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_NE(out.find("could not keep its owner and group (user 0, group 0); it now belongs to user 65534, group 65534"),
            std::string::npos)
      << out;
  EXPECT_EQ(Names(music), std::set<std::string>{"t.flac"});
}

// A hybrid WavPack output's correction file is another user's file too: one this user may
// not write refuses the conversion before anything is written, whether the main file is
// there or not; one it may write is replaced with the main file, keeps its mode, and the
// converter says whose each of the two is now.
TEST(TransmuterReplaceTest, AnotherUsersCorrectionFileIsRefusedUnlessWritableAndAChangedOwnerIsSaid) {
  if (::geteuid() != 0) {
    // Where the run must not skip (scripts/test on a machine that allows it), not being root
    // fails the test instead of passing it by.
    if (MaySkipWithoutMounts()) GTEST_SKIP() << "needs root to run the program as another user";
    FAIL() << "needs root to run the program as another user, and this run may not skip";
  }
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
  const std::string in = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + in + " synth 0.5 sine 440"));
  ASSERT_EQ(::chmod(in.c_str(), 0644), 0);
  const std::filesystem::path music = scratch.File("music");
  const std::string home = scratch.File("home");
  for (const std::string& folder : {music.string(), home}) {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  }
  const std::string track = (music / "h.wv").string();
  const std::string correction = (music / "h.wvc").string();
  const auto runAsOther = [&](std::string& text) {
    const std::string log = home + "/out.txt";
    const int status = std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin "
                                    "XCLASS_XREGISTRY_LOCATION=" + home + "/XRegistry TMPDIR=" + home + " HOME=" +
                                    home + " ASAN_OPTIONS=detect_leaks=0 " + ORBISYNC_EXECUTABLE +
                                    " -transmuter '-infile=" + in + "' '-outfile=" + track +
                                    "' -convert_to=WavPack -b=256 -c -tag=title=New > " + log + " 2>&1")
                                       .c_str());
    text = Capture("cat " + log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  struct Case {
    bool mainThere;
    mode_t correctionMode;
    bool converts;
  };
  for (const Case c : {Case{true, 0644, false}, Case{false, 0644, false}, Case{true, 0666, true}}) {
    SCOPED_TRACE(std::string(c.mainThere ? "pair" : "correction file alone") + ", mode " +
                 std::to_string(c.correctionMode));
    std::filesystem::remove_all(music);
    std::filesystem::create_directories(music);
    ASSERT_EQ(::chmod(music.c_str(), 0777), 0);
    std::string out;
    ASSERT_EQ(dsptest::RunTransmuter({"-infile=" + in, "-outfile=" + track, "-convert_to=WavPack", "-b=256", "-c",
                                      "-tag=title=Old"},
                                     scratch.Path(), out),
              0)
        << out;
    if (!c.mainThere) ASSERT_EQ(::unlink(track.c_str()), 0);
    if (c.mainThere) ASSERT_EQ(::chmod(track.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(correction.c_str(), c.correctionMode), 0);
    struct stat st {};
    ASSERT_EQ(::stat(correction.c_str(), &st), 0);
    const ino_t before = st.st_ino;
    if (!c.converts) {
      EXPECT_EQ(runAsOther(out), 1) << out;
      EXPECT_NE(out.find("Error overwriting file '" + correction + "' : Permission denied"), std::string::npos)
          << out;
      ASSERT_EQ(::stat(correction.c_str(), &st), 0);
      EXPECT_EQ(st.st_ino, before);
      EXPECT_EQ(st.st_uid, 0u);
      if (c.mainThere) EXPECT_EQ(Title(track), "Old\n");
      EXPECT_EQ(Names(music), (c.mainThere ? std::set<std::string>{"h.wv", "h.wvc"} : std::set<std::string>{"h.wvc"}));
      continue;
    }
    EXPECT_EQ(runAsOther(out), 0) << out;
    EXPECT_EQ(Title(track), "New\n");
    ASSERT_EQ(::stat(correction.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before);
    for (const std::string& path : {track, correction}) {
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0666u) << path;
      EXPECT_EQ(st.st_uid, 65534u) << path;
      EXPECT_NE(out.find("Warning: '" + path + "' could not keep its owner and group (user 0, group 0); it now "
                         "belongs to user 65534, group 65534"),
                std::string::npos)
          << out;
    }
    EXPECT_EQ(Names(music), (std::set<std::string>{"h.wv", "h.wvc"}));
  }
}

struct EncoderCase {
  const char* Encoder;
  const char* Extension;
  std::vector<std::string> Extra;
  // The longest name: a hybrid WavPack file's correction file has a name one byte longer.
  size_t Longest = 255;
};

class TransmuterLongNameTest : public ::testing::TestWithParam<EncoderCase> {};

// Output names of 250 and 255 bytes (the limit of ext4 and most file systems), made of
// multi-byte characters too: each encoder writes the file, with its tags, under exactly
// that name, as a new output and over an existing one, and leaves nothing beside it.
TEST_P(TransmuterLongNameTest, NamesUpToTheLimitConvert) {
  const EncoderCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string in = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + in + " synth 0.5 sine 440"));
  const std::filesystem::path music = scratch.File("music");
  for (const size_t length : {size_t{250}, c.Longest}) {
    for (const bool wide : {false, true}) {
      std::filesystem::remove_all(music);
      std::filesystem::create_directories(music);
      // "é" is two bytes: a name of them is cut at a character's edge or not at all.
      std::string name;
      const std::string unit = wide ? "\xC3\xA9" : "n";
      while (name.size() + unit.size() + std::string(c.Extension).size() <= length) name += unit;
      while (name.size() + std::string(c.Extension).size() < length) name += "x";
      name += c.Extension;
      ASSERT_EQ(name.size(), length);
      const std::string output = (music / name).string();
      for (int run = 0; run < 2; ++run) {
        std::vector<std::string> args = {"-infile=" + in, "-outfile=" + output,
                                         std::string("-convert_to=") + c.Encoder, "-tag=title=Long"};
        args.insert(args.end(), c.Extra.begin(), c.Extra.end());
        std::string out;
        EXPECT_EQ(dsptest::RunTransmuter(args, scratch.Path(), out), 0)
            << c.Encoder << ", " << length << " bytes, run " << run << ": " << out;
        std::set<std::string> expected = {name};
        if (!c.Extra.empty()) expected.insert(name + "c");
        EXPECT_EQ(Names(music), expected) << c.Encoder << ", " << length << " bytes";
        EXPECT_EQ(Title(output), "Long\n") << c.Encoder << ", " << length << " bytes";
      }
    }
  }
}

// An output in a folder whose path comes near the system's limit of 4095 bytes, its own
// path at the limit (a hybrid WavPack file's a byte short, for its correction file): each
// encoder writes it, tags and all, as a new output and over the old one, the temporary
// names beside it giving way; nothing else is left in the folder.
TEST_P(TransmuterLongNameTest, AnOutputInAFolderNearThePathLimitConverts) {
  const EncoderCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string in = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + in + " synth 0.5 sine 440"));
  const size_t limit = c.Longest == 255 ? 4095 : 4094;
  const std::string extension = c.Extension;
  // Folders of 200 bytes down to where a name of about 60 bytes ends at the limit.
  std::string deep = scratch.File("music");
  while (deep.size() + 1 + 200 + 1 + 60 < limit) deep += "/" + std::string(200, 'd');
  std::filesystem::create_directories(deep);
  std::string name = "t";
  while (deep.size() + 1 + name.size() + extension.size() < limit) name += "n";
  name += extension;
  const std::string output = deep + "/" + name;
  ASSERT_EQ(output.size(), limit);
  for (int run = 0; run < 2; ++run) {
    std::vector<std::string> args = {"-infile=" + in, "-outfile=" + output, std::string("-convert_to=") + c.Encoder,
                                     "-tag=title=Deep"};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    std::string out;
    EXPECT_EQ(dsptest::RunTransmuter(args, scratch.Path(), out), 0) << c.Encoder << ", run " << run << ": " << out;
    std::set<std::string> expected = {name};
    if (!c.Extra.empty()) expected.insert(name + "c");
    EXPECT_EQ(Names(deep), expected) << c.Encoder;
    // ffprobe is given the path through the folder, as its own path is at the limit.
    EXPECT_EQ(Capture("cd '" + deep + "' && ffprobe -v error -show_entries format_tags=title:stream_tags=title -of "
                      "csv=p=0 './" + name + "' | grep -v '^$'"),
              "Deep\n")
        << c.Encoder;
  }
}

// A hybrid WavPack output of 255 bytes cannot have its correction file beside it: the
// conversion fails in words before the output takes its name, and leaves nothing.
TEST(TransmuterLongNameTest, AHybridWavPackWhoseCorrectionFileCannotBeNamedFails) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string in = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + in + " synth 0.5 sine 440"));
  const std::filesystem::path music = scratch.File("music");
  std::filesystem::create_directories(music);
  const std::string name = std::string(252, 'n') + ".wv";
  std::string out;
  EXPECT_EQ(dsptest::RunTransmuter({"-infile=" + in, "-outfile=" + (music / name).string(), "-convert_to=WavPack",
                                    "-b=256", "-c"},
                                   scratch.Path(), out),
            1);
  EXPECT_NE(out.find("File name too long"), std::string::npos) << out;
  EXPECT_EQ(Names(music), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, TransmuterLongNameTest,
    ::testing::Values(EncoderCase{"mp3 (Lame)", ".mp3", {}}, EncoderCase{"Opus", ".opus", {}},
                      EncoderCase{"Ogg Vorbis", ".ogg", {}}, EncoderCase{"m4a FDK (AAC)", ".m4a", {}},
                      EncoderCase{"Apple Lossless", ".m4a", {}}, EncoderCase{"Wave", ".wav", {}},
                      EncoderCase{"FLAC", ".flac", {}}, EncoderCase{"WavPack", ".wv", {}},
                      EncoderCase{"AIFF", ".aif", {}}, EncoderCase{"WavPack", ".wv", {"-b=256", "-c"}, 254}),
    [](const ::testing::TestParamInfo<EncoderCase>& info) { return "Encoder" + std::to_string(info.index); });

}  // namespace
