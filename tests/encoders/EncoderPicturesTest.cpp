// A cover that is neither JPEG nor PNG (WebP, AVIF) through every encoder that converts on
// this system: each output says what the picture is, as ffprobe and python3-mutagen read
// it. ID3v2, FLAC, Ogg and Opus pictures carry the picture's own MIME type (and, in the
// FLAC picture record, its size and depth); an APE picture's stand-in file name carries
// its type; an M4A "covr" item, which can say JPEG, PNG and BMP only, holds a WebP
// converted to PNG and leaves an AVIF out with a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "LibraryEncoderTestSupport.h"
#include "fixtures/ScratchFolder.h"

namespace {

using libenc::Shell;

// Every picture of a file as mutagen reads it, one line each: for ID3v2 (MP3, and the
// ID3 chunks of AIFF and WAV) the MIME type and the data size; for FLAC, Ogg Vorbis and
// Opus the MIME type, width x height x depth and the data size; for M4A "covr" and the
// data type; for APE the stand-in file name and the data size.
constexpr char kPictures[] = R"(
import sys, base64
import mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
kind = sys.argv[2]
out = []
def record(p):
    out.append("%s %dx%dx%d %d" % (p.mime, p.width, p.height, p.depth, len(p.data)))
if kind == "id3":
    for key, frame in f.tags.items():
        if key.startswith("APIC"):
            out.append("%s %d" % (frame.mime, len(frame.data)))
elif kind == "flac":
    for p in f.pictures:
        record(p)
elif kind == "ogg":
    for b in f.tags.get("metadata_block_picture", []):
        record(Picture(base64.b64decode(b)))
elif kind == "mp4":
    for c in f.tags.get("covr", []):
        out.append("covr %d" % c.imageformat)
elif kind == "ape":
    for key, value in f.tags.items():
        if key.lower().startswith("cover art"):
            name, data = bytes(value.value).split(b"\0", 1)
            out.append("%s %d" % (name.decode(), len(data)))
sys.stdout.write("".join(line + "\n" for line in out))
)";

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Cover {
  const char* Name;
  const char* Mime;
  const char* Codec;  // ffmpeg's name of the picture's codec
  const char* Make;   // the ffmpeg command's output options; {out} is the file
};

struct Output {
  const char* Encoder;
  const char* Extension;
  const char* Kind;  // what the mutagen script reads
};

}  // namespace

TEST(EncoderPicturesTest, WebPAndAvifCoversSayWhatTheyAreInEveryOutput) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  ASSERT_EQ(Shell("/usr/bin/python3 -c 'import mutagen' 2>&1; echo $?"), "0\n") << "python3-mutagen is needed";
  const Cover covers[] = {
      {"webp", "image/webp", "webp", "-c:v libwebp"},
      {"avif", "image/avif", "av1", "-c:v libaom-av1 -still-picture 1 -cpu-used 8 -f avif"},
  };
  const Output outputs[] = {
      {"mp3 (Lame)", "mp3", "id3"},         {"AIFF", "aiff", "id3"},
      {"Wave", "wav", "id3"},               {"FLAC", "flac", "flac"},
      {"Ogg Vorbis", "ogg", "ogg"},         {"Opus", "opus", "ogg"},
      {"WavPack", "wv", "ape"},             {"Apple Lossless", "m4a", "mp4"},
      {"m4a FDK (AAC)", "m4a", "mp4"},      {"Apple AAC", "m4a", "mp4"},
  };
  ASSERT_EQ(Shell("cd " + Quote(folder) + " && sox -n -r 44100 -c 2 -b 16 src.flac synth 0.5 sine 440 2>&1; echo $?"),
            "0\n");
  for (const Cover& cover : covers) {
    SCOPED_TRACE(cover.Name);
    const std::string picture = std::string("cover.") + cover.Name;
    ASSERT_EQ(Shell("cd " + Quote(folder) + " && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=1 " +
                    "-frames:v 1 " + cover.Make + " " + picture + " 2>&1; echo $?"),
              "0\n");
    const std::string bytes = ReadAll(scratch.File(picture));
    ASSERT_FALSE(bytes.empty());
    const std::string size = std::to_string(bytes.size());
    const std::string source = std::string("in-") + cover.Name + ".flac";
    // The source says what its picture is, as metaflac writes it.
    ASSERT_EQ(Shell("cd " + Quote(folder) + " && cp src.flac " + source + " && metaflac --import-picture-from='3|" +
                    cover.Mime + "||64x48x24|" + picture + "' " + source + " 2>&1; echo $?"),
              "0\n");
    for (const Output& output : outputs) {
      SCOPED_TRACE(output.Encoder);
      const std::string out = std::string("out-") + cover.Name + "-" + std::to_string(&output - outputs) + "." +
                              output.Extension;
      const std::string home = folder + "/home";
      const std::string said =
          Shell("cd " + Quote(folder) + " && mkdir -p home && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=" +
                Quote(home) + " TMPDIR=" + Quote(home) + " XCLASS_XREGISTRY_LOCATION=" + Quote(home + "/settings.json") +
                " '" ORBISYNC_PROGRAM_PATH "' -transmuter -infile=" + source + " -outfile=" + out + " " +
                Quote("-convert_to=" + std::string(output.Encoder)) + " 2>&1; echo exit=$?");
      ASSERT_NE(said.find("exit=0"), std::string::npos) << said;
      const std::string kind = output.Kind;
      const bool m4a = kind == "mp4";
      const bool avif = std::string(cover.Name) == "avif";

      // What mutagen reads: the picture's bytes unchanged with their own type, or in an
      // M4A a PNG (type 14) for the WebP and nothing for the AVIF.
      const std::string read = Shell("/usr/bin/python3 -c " + Quote(kPictures) + " " + Quote(scratch.File(out)) + " " +
                                     kind + " 2>&1");
      std::string expected;
      if (kind == "id3")
        expected = std::string(cover.Mime) + " " + size + "\n";
      else if (kind == "flac" || kind == "ogg")
        expected = std::string(cover.Mime) + " 64x48x24 " + size + "\n";
      else if (kind == "ape")
        expected = std::string("C:\\Pretend.") + cover.Name + " " + size + "\n";
      else
        expected = avif ? "" : "covr 14\n";
      EXPECT_EQ(read, expected);
      const std::string warning =
          std::string("Warning: an AVIF picture was left out: M4A files hold JPEG, PNG and BMP pictures only.");
      EXPECT_EQ(said.find(warning) != std::string::npos, m4a && avif) << said;

      // What ffprobe makes of it: a picture stream of the right codec and size, or, for a
      // type its version does not take in that container, the right type named as one it
      // does not know; never a JPEG, never a damaged stream.
      const std::string probed =
          Shell("cd " + Quote(folder) + " && ffprobe -v warning -show_entries stream=codec_name,codec_type,width,height:" +
                "stream_tags -of compact=p=0 " + out + " 2>&1; echo exit=$?");
      EXPECT_NE(probed.find("exit=0"), std::string::npos) << probed;
      EXPECT_EQ(probed.find("mjpeg"), std::string::npos) << probed;
      EXPECT_EQ(probed.find("image/jpeg"), std::string::npos) << probed;
      EXPECT_EQ(probed.find("Invalid"), std::string::npos) << probed;
      const std::string stream = std::string("codec_name=") + cover.Codec + "|codec_type=video|width=64|height=48";
      const std::string unknown = std::string("Unknown attached picture mimetype: ") + cover.Mime;
      if (m4a) {
        EXPECT_EQ(probed.find("codec_name=png|codec_type=video|width=64|height=48") != std::string::npos, !avif)
            << probed;
        EXPECT_EQ(probed.find("codec_type=video") != std::string::npos, !avif) << probed;
      } else if (kind == "ape" && avif) {
        // ffprobe knows an APE picture's type by its file name's extension, and AVIF by
        // none: an attachment under its name.
        EXPECT_NE(probed.find("codec_name=unknown|codec_type=attachment"), std::string::npos) << probed;
        EXPECT_NE(probed.find("=C:\\\\Pretend.avif"), std::string::npos) << probed;
      } else {
        EXPECT_TRUE(probed.find(stream) != std::string::npos || probed.find(unknown) != std::string::npos) << probed;
      }
    }
  }
}
