// The ID3v2 version setting reaches every MP3 the converter writes (new outputs, whose
// first tag lame writes as 2.3, and in-place edits of a file with a 2.3 tag), and the
// values of a field come back as they went in: several values of which one holds a "/"
// in either version, a single value holding "/" in 2.4.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "LibraryEncoderTestSupport.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/settings/XRegistry.h"

namespace {

using libenc::Shell;

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The major version byte of the file's ID3v2 tag ("3", "4"), or "none".
std::string TagVersion(const std::string& path) {
  return Shell("/usr/bin/python3 -c \"import sys; b = open(sys.argv[1], 'rb').read(4); "
               "print(b[3] if b[:3] == b'ID3' else 'none', end='')\" " + Quote(path));
}

class Mp3ID3VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    folder = scratch.Path();
    // The program's settings store is the file the conversions below read.
    const std::string settings = folder + "/home/settings.json";
    Shell("mkdir -p " + Quote(folder + "/home"));
    setenv("XCLASS_XREGISTRY_LOCATION", settings.c_str(), 1);
    XRegistry::SetFileLocation(XStr(settings.c_str(), true).p, true);
    ASSERT_EQ(Shell("cd " + Quote(folder) + " && sox -n -r 44100 -c 2 -b 16 s.wav synth 0.3 sine 440 2>&1; echo $?"),
              "0\n");
  }

  void ChooseVersion(uint32_t choice) {
    // 0 v2.3, 3 v2.4 (the choices "v2.3", "v2.2", "v2.21", "v2.4").
    ASSERT_TRUE(XRegistry::SetDWORD(choice, L"Mp3ID3v2Version", L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging"));
  }

  std::string Convert(const std::string& args) {
    std::string said;
    EXPECT_EQ(libenc::TransmuteSaying(folder, args, said), 0) << said;
    return said;
  }

  ScratchFolder scratch;
  std::string folder;
};

struct Values {
  const char* What;
  const char* Tags;      // flac -T arguments
  const char* Expected;  // metaflac --export-tags-to=- of the FLAC made back from the mp3
  bool InV23;            // whether ID3v2.3 gives the values back as well
};

const Values kValues[] = {
    {"two artists, one with a slash", "-T 'ARTIST=AC/DC' -T 'ARTIST=Brian Johnson'",
     "ARTIST=AC/DC\nARTIST=Brian Johnson\n", true},
    {"one artist with a slash", "-T 'ARTIST=Simon/Garfunkel Tribute'", "ARTIST=Simon/Garfunkel Tribute\n", false},
    {"blanks around a slash", "-T 'ARTIST=A / B'", "ARTIST=A / B\n", false},
    {"two artists, plainly", "-T ARTIST=Anna -T ARTIST=Bert", "ARTIST=Anna\nARTIST=Bert\n", true},
    {"a genre list", "-T GENRE=Rock -T GENRE=Pop", "GENRE=Rock\nGENRE=Pop\n", true},
};

}  // namespace

TEST_F(Mp3ID3VersionTest, FlacToMp3ToFlacKeepsTheValues) {
  for (const uint32_t choice : {3u, 0u}) {
    ChooseVersion(choice);
    for (const Values& v : kValues) {
      SCOPED_TRACE(std::string(v.What) + (choice == 3 ? " in v2.4" : " in v2.3"));
      ASSERT_EQ(Shell("cd " + Quote(folder) + " && flac -s -f " + v.Tags + " -o s.flac s.wav 2>&1; echo $?"), "0\n");
      Shell("rm -f " + Quote(folder + "/t.mp3") + " " + Quote(folder + "/back.flac"));
      Convert("-infile=s.flac -outfile=t.mp3 '-convert_to=mp3 (Lame)'");
      EXPECT_EQ(TagVersion(folder + "/t.mp3"), choice == 3 ? "4" : "3");
      Convert("-infile=t.mp3 -outfile=back.flac -convert_to=FLAC");
      // The field names as the FLAC writer spells them ("Artist"), in capitals.
      const std::string back = Shell("metaflac --export-tags-to=- " + Quote(folder + "/back.flac") +
                                     " | grep -iE '^(artist|genre)=' | sed -E 's/^(artist|genre)=/\\U\\1=/I'");
      if (choice == 3 || v.InV23)
        EXPECT_EQ(back, v.Expected);
      else
        EXPECT_NE(back, v.Expected);  // what docs/formats.md says ID3v2.3 cannot hold
    }
  }
}

TEST_F(Mp3ID3VersionTest, AnInPlaceEditWritesTheChosenVersion) {
  ChooseVersion(3);
  ASSERT_EQ(Shell("cd " + Quote(folder) + " && lame --quiet -b 128 --add-id3v2 --tt Old --ta 'AC/DC' s.wav e.mp3 "
                  "2>&1; echo $?"),
            "0\n");
  ASSERT_EQ(TagVersion(folder + "/e.mp3"), "3");
  Convert("-infile=e.mp3 -outfile=e.mp3 '-convert_to=mp3 (Lame)' -tag=title=New");
  EXPECT_EQ(TagVersion(folder + "/e.mp3"), "4");
  const std::string tags = Shell("ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 " +
                                 Quote(folder + "/e.mp3"));
  EXPECT_NE(tags.find("title=New\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("artist=AC/DC\n"), std::string::npos) << tags;
}
