// A FLAC or Ogg FLAC file whose picture block is damaged (its stated lengths overrun the
// block; flac -t passes such a file, since the audio is whole) converts its audio,
// leaving the damaged metadata out with one warning line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "LibraryEncoderTestSupport.h"
#include "fixtures/ScratchFolder.h"

namespace {

using libenc::Shell;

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

struct Damage {
  const char* What;
  // Hex of the bytes as written and as damaged: the picture record's type 3 and MIME
  // length 9 ("image/png"), then its description length 0 and width 1.
  const char* Old;
  const char* New;
};

}  // namespace

TEST(DamagedPictureBlockTest, TheAudioConvertsAndThePictureIsLeftOutWithAWarning) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  std::ofstream(scratch.File("edit.py")) << libenc::kByteEditScript;
  // A PNG signature and enough bytes to be a picture; the record states its size.
  ASSERT_EQ(Shell("cd " + Quote(folder) +
                  " && sox -n -r 44100 -c 2 -b 16 s.wav synth 0.5 sine 440 && "
                  "printf '\\211PNG\\r\\n\\032\\n0123456789abcdef0123456789abcdef' > cover.png 2>&1; echo $?"),
            "0\n");
  const std::string pcm = Shell("ffmpeg -v error -i " + Quote(scratch.File("s.wav")) + " -f s16le - | md5sum");
  const Damage damages[] = {
      {"a MIME type of 0xFFFFFFF0 bytes", "0000000300000009696d616765", "00000003fffffff0696d616765"},
      {"a MIME type longer than the block", "0000000300000009696d616765", "0000000300001000696d616765"},
      {"a description longer than the block", "706e670000000000000001", "706e6700ffff0000000001"},
  };
  for (const bool ogg : {false, true}) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(damage.What) + (ogg ? " in Ogg FLAC" : " in FLAC"));
      const std::string source = ogg ? "p.oga" : "p.flac";
      ASSERT_EQ(Shell("cd " + Quote(folder) + " && flac -s -f " + (ogg ? "--ogg " : "") +
                      "-T TITLE=Kept --picture='3|image/png||1x1x24|cover.png' -o " + source +
                      " s.wav && /usr/bin/python3 edit.py " + source + " " + damage.Old + " " + damage.New +
                      " && flac -s -t " + source + " 2>&1; echo $?"),
                "0\n");
      for (const char* target : {"FLAC", "Wave"}) {
        SCOPED_TRACE(target);
        const std::string out = std::string("out.") + (target[0] == 'F' ? "flac" : "wav");
        Shell("rm -f " + Quote(scratch.File(out)));
        std::string said;
        ASSERT_EQ(libenc::TransmuteSaying(folder, "-infile=" + source + " -outfile=" + out + " -convert_to=" + target,
                                          said),
                  0)
            << said;
        EXPECT_EQ(Count(said, "Warning"), 1u) << said;
        EXPECT_EQ(Count(said, "Warning: a metadata block of the file is damaged"), 1u) << said;
        EXPECT_EQ(Shell("ffmpeg -v error -i " + Quote(scratch.File(out)) + " -f s16le - | md5sum"), pcm);
        if (target[0] == 'F') {
          // The picture is gone; the comments in front of it stay.
          EXPECT_EQ(Shell("metaflac --list --block-type=PICTURE " + Quote(scratch.File(out))), "");
          EXPECT_EQ(Shell("metaflac --show-tag=TITLE " + Quote(scratch.File(out))), "TITLE=Kept\n");
        }
      }
    }
  }
}
