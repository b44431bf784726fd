// Tag values whose bytes are not the UTF-8 their format promises (old taggers wrote
// Latin-1): every reader of UTF-8 tags keeps the whole value, the bytes that are not
// UTF-8 read as Windows-1252, and the conversion says so in one warning line.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>

#include "LibraryEncoderTestSupport.h"
#include "fixtures/ScratchFolder.h"

namespace {

using libenc::Shell;

// An ID3v2.4 tag of two UTF-8 frames (artist and title) in front of an MP3 file.
const char kID3Script[] = R"(import sys
def frame(fid, text):
    body = b'\x03' + text.encode('latin-1')
    n = len(body)
    return fid + bytes([n >> 21 & 127, n >> 14 & 127, n >> 7 & 127, n & 127]) + b'\0\0' + body
frames = frame(b'TPE1', 'BjXrk') + frame(b'TIT2', 'QtQ')
n = len(frames)
head = b'ID3\x04\x00\x00' + bytes([n >> 21 & 127, n >> 14 & 127, n >> 7 & 127, n & 127])
audio = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(head + frames + audio)
)";

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

struct Source {
  const char* Kind;
  const char* File;
  // Makes File in the folder from s.wav with the artist "BjXrk" and the title "QtQ".
  const char* Make;
};

}  // namespace

TEST(TagTextConversionTest, ValuesWithBytesThatAreNotUTF8AreKeptWholeWithOneWarning) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  std::ofstream(scratch.File("mend.py")) << libenc::kByteEditScript;
  std::ofstream(scratch.File("id3.py")) << kID3Script;
  ASSERT_EQ(Shell("cd " + Quote(folder) + " && sox -n -r 44100 -c 2 -b 16 s.wav synth 0.3 sine 440 2>&1; echo $?"),
            "0\n");
  const Source sources[] = {
      {"FLAC", "s.flac", "flac -s -f -T ARTIST=BjXrk -T TITLE=QtQ -o s.flac s.wav"},
      {"Ogg FLAC", "s.oga", "flac -s -f --ogg -T ARTIST=BjXrk -T TITLE=QtQ -o s.oga s.wav"},
      {"Ogg Vorbis", "s.ogg", "oggenc -Q -c ARTIST=BjXrk -c TITLE=QtQ -o s.ogg s.wav"},
      {"Opus", "s.opus", "opusenc --quiet --artist BjXrk --title QtQ s.wav s.opus"},
      {"M4A", "s.m4a", "ffmpeg -v error -y -i s.wav -c:a alac -metadata artist=BjXrk -metadata title=QtQ s.m4a"},
      {"WavPack (APEv2)", "s.wv", "wavpack -q -y -w Artist=BjXrk -w Title=QtQ s.wav -o s.wv"},
      {"mp3 (ID3v2.4)", "s.mp3", "lame --quiet -b 128 s.wav bare.mp3 && /usr/bin/python3 id3.py bare.mp3 s.mp3"},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.Kind);
    // "Bj\xF6rk" in Latin-1; "\xE9t\xE9" is not UTF-8 from its first byte.
    ASSERT_EQ(Shell("cd " + Quote(folder) + " && " + source.Make + " && /usr/bin/python3 mend.py " + source.File +
                    " 426a58726b 426af6726b 517451 e974e9 2>&1; echo $?"),
              "0\n");
    for (const char* target : {"FLAC", "mp3 (Lame)"}) {
      SCOPED_TRACE(target);
      const std::string out = std::string("out-") + (target[0] == 'F' ? "flac.flac" : "mp3.mp3");
      Shell("rm -f " + Quote(scratch.File(out)));
      std::string said;
      ASSERT_EQ(libenc::TransmuteSaying(folder, "-infile=" + std::string(source.File) + " -outfile=" + out + " " +
                                                    Quote(std::string("-convert_to=") + target),
                                        said),
                0)
          << said;
      EXPECT_EQ(Count(said, "Warning"), 1u) << said;
      EXPECT_EQ(Count(said, "2 tag values hold bytes that are not UTF-8"), 1u) << said;
      // ffprobe names the fields as the file spells them: compared without case.
      std::string tags =
          Shell("ffprobe -v error -show_entries format_tags=artist,title -of default=nw=1 " + Quote(scratch.File(out)));
      for (char& c : tags)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_NE(tags.find("tag:artist=bj\xC3\xB6rk\n"), std::string::npos) << tags;
      EXPECT_NE(tags.find("tag:title=\xC3\xA9t\xC3\xA9\n"), std::string::npos) << tags;
    }
  }
}

TEST(TagTextConversionTest, WellFormedValuesGiveNoWarning) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  ASSERT_EQ(Shell("cd " + Quote(folder) +
                  " && sox -n -r 44100 -c 2 -b 16 s.wav synth 0.3 sine 440 && flac -s -f -o s.flac s.wav && "
                  "metaflac --set-tag=ARTIST=Bj\xC3\xB6rk --set-tag=TITLE=\xE2\x82\xAC s.flac 2>&1; echo $?"),
            "0\n");
  std::string said;
  ASSERT_EQ(libenc::TransmuteSaying(folder, "-infile=s.flac -outfile=o.flac -convert_to=FLAC", said), 0) << said;
  EXPECT_EQ(Count(said, "Warning"), 0u) << said;
  EXPECT_EQ(Shell("metaflac --show-tag=ARTIST --show-tag=TITLE " + Quote(scratch.File("o.flac"))),
            "ARTIST=Bj\xC3\xB6rk\nTITLE=\xE2\x82\xAC\n");
}
