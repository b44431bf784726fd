// Covers of types that not every output can name (HEIC, JPEG XL, an AVIF with an
// impossible size, bytes of no type known here): outputs that carry a MIME type name the
// picture's own type, no output copies a size the header probe did not take, and an
// output that has no name for a type (M4A "covr", an APE picture's stand-in file name
// for unknown bytes) leaves the picture out with a warning line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "LibraryEncoderTestSupport.h"
#include "fixtures/ScratchFolder.h"

namespace {

using libenc::Shell;

// Writes the four pictures: argv 1 the folder.
constexpr char kMakePictures[] = R"(
import sys, struct, os
def box(kind, body):
    return struct.pack('>I', len(body) + 8) + kind + body
def iso(brands, width, height, depths):
    ftyp = box(b'ftyp', brands[0] + b'\0\0\0\0' + b''.join(brands[1:]))
    pixi = box(b'pixi', b'\0\0\0\0' + bytes([len(depths)]) + bytes(depths))
    ispe = box(b'ispe', b'\0\0\0\0' + struct.pack('>II', width, height))
    meta = box(b'meta', b'\0\0\0\0' + box(b'iprp', box(b'ipco', pixi + ispe)))
    return ftyp + meta + box(b'mdat', bytes(range(256)) * 4)
folder = sys.argv[1]
pictures = {
    'heic': iso([b'heic', b'mif1', b'heic'], 300, 200, [8, 8, 8]),
    'jxl': b'\xff\x0a\xf8\x1f' + bytes(range(256)) * 4,
    'avif': iso([b'avif', b'mif1'], 0xFFFFFFFF, 0xFFFFFFFF, [255] * 255),
    'bin': b'\x12\x34\x56\x78' + bytes(range(256)) * 4,
}
for name, data in pictures.items():
    open(os.path.join(folder, 'cover.' + name), 'wb').write(data)
)";

// Every picture of a file as mutagen reads it, one line each (see EncoderPicturesTest).
constexpr char kPictures[] = R"(
import sys, base64
import mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
kind = sys.argv[2]
out = []
if kind == "id3":
    for key, frame in f.tags.items():
        if key.startswith("APIC"):
            out.append("%s %d" % (frame.mime, len(frame.data)))
elif kind == "flac":
    for p in f.pictures:
        out.append("%s %dx%dx%d %d" % (p.mime, p.width, p.height, p.depth, len(p.data)))
elif kind == "mp4":
    for c in (f.tags or {}).get("covr", []):
        out.append("covr %d" % c.imageformat)
elif kind == "ape":
    for key, value in (f.tags or {}).items():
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

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

struct Cover {
  const char* Name;  // the file's extension
  const char* SourceMime;
  const char* Id3;   // what an ID3v2 picture says ("<mime> <bytes>")
  const char* Flac;  // what a FLAC picture record says ("<mime> <w>x<h>x<depth>")
  const char* Ape;   // the APE stand-in name; nullptr: left out
};

struct Output {
  const char* Encoder;
  const char* Extension;
  const char* Kind;
};

}  // namespace

TEST(PictureTypesTest, EachOutputNamesWhatItCanAndLeavesOutWhatItCannot) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  ASSERT_EQ(Shell("/usr/bin/python3 -c 'import mutagen' 2>&1; echo $?"), "0\n") << "python3-mutagen is needed";
  std::ofstream(scratch.File("make.py")) << kMakePictures;
  ASSERT_EQ(Shell("cd " + Quote(folder) + " && /usr/bin/python3 make.py . && "
                  "sox -n -r 44100 -c 2 -b 16 src.flac synth 0.3 sine 440 2>&1; echo $?"),
            "0\n");
  const Cover covers[] = {
      {"heic", "image/heic", "image/heic", "image/heic 300x200x24", "C:\\Pretend.heic"},
      {"jxl", "image/jxl", "image/jxl", "image/jxl 0x0x0", "C:\\Pretend.jxl"},
      {"avif", "image/avif", "image/avif", "image/avif 0x0x0", "C:\\Pretend.avif"},
      {"bin", "image/x-unknown", "application/octet-stream", " 0x0x0", nullptr},
  };
  const Output outputs[] = {
      {"mp3 (Lame)", "mp3", "id3"},
      {"FLAC", "flac", "flac"},
      {"WavPack", "wv", "ape"},
      {"Apple Lossless", "m4a", "mp4"},
  };
  for (const Cover& cover : covers) {
    SCOPED_TRACE(cover.Name);
    const std::string picture = std::string("cover.") + cover.Name;
    const std::string size = Shell("stat -c %s " + Quote(scratch.File(picture)) + " | tr -d '\\n'");
    const std::string source = std::string("in-") + cover.Name + ".flac";
    // The source says what its picture is and a size of its own.
    ASSERT_EQ(Shell("cd " + Quote(folder) + " && cp src.flac " + source + " && metaflac --import-picture-from='3|" +
                    cover.SourceMime + "||64x48x24|" + picture + "' " + source + " 2>&1; echo $?"),
              "0\n");
    for (const Output& output : outputs) {
      SCOPED_TRACE(output.Encoder);
      const std::string out = std::string("out-") + cover.Name + "." + output.Extension;
      std::string said;
      ASSERT_EQ(libenc::TransmuteSaying(folder, "-infile=" + source + " -outfile=" + out + " " +
                                                    Quote(std::string("-convert_to=") + output.Encoder),
                                        said),
                0)
          << said;
      const std::string kind = output.Kind;
      const std::string read = Shell("/usr/bin/python3 -c " + Quote(kPictures) + " " + Quote(scratch.File(out)) + " " +
                                     kind + " 2>&1");
      std::string expected;
      bool leftOut = false;
      if (kind == "id3") {
        expected = std::string(cover.Id3) + " " + size + "\n";
      } else if (kind == "flac") {
        expected = std::string(cover.Flac) + " " + size + "\n";
      } else if (kind == "ape") {
        leftOut = cover.Ape == nullptr;
        expected = leftOut ? "" : std::string(cover.Ape) + " " + size + "\n";
      } else {
        leftOut = true;  // "covr" names JPEG, PNG and BMP only
      }
      EXPECT_EQ(read, expected);
      EXPECT_EQ(Count(said, "was left out"), leftOut ? 1u : 0u) << said;
      EXPECT_EQ(Count(said, "Warning"), leftOut ? 1u : 0u) << said;
    }
  }
}
