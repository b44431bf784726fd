// M4A files whose tags are damaged, oversized or laid out as QuickTime lays them out: the
// audio always opens and converts whole, with a warning for what was skipped; and items
// of several values reach the outputs that hold several values.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "decoders/M4aTestSupport.h"
#include "fixtures/ConverterChild.h"

namespace {

using namespace m4atest;
using wvtest::RunConverter;
using wvtest::Shell;
using wvtest::SplitWav;

constexpr uint32_t kAllFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                               STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

// Edits of a tagged file (movie box behind the media, so no chunk offset moves): the
// first item of a type (in hex) gets a child header that states 3 bytes, or the "meta" box loses
// its version and flags as QuickTime writes it.
const char* const kEdit = R"(
import struct, sys
path, what = sys.argv[1], sys.argv[2]
b = bytearray(open(path, 'rb').read())
def children(start, end):
    at = start
    while at + 8 <= end:
        size, = struct.unpack('>I', b[at:at + 4])
        yield at, size, bytes(b[at + 4:at + 8])
        at += size
def find(start, end, kind):
    return next((at, size) for at, size, t in children(start, end) if t == kind)
moov = find(0, len(b), b'moov')
udta = find(moov[0] + 8, sum(moov), b'udta')
meta = find(udta[0] + 8, sum(udta), b'meta')
if what == 'plain':
    del b[meta[0] + 8:meta[0] + 12]
    for at, size in (meta, udta, moov):
        struct.pack_into('>I', b, at, size - 4)
elif what == 'long':
    # The first item claims more room than the item list has.
    ilst = find(meta[0] + 12, sum(meta), b'ilst')
    struct.pack_into('>I', b, ilst[0] + 8, sum(ilst) - ilst[0] - 8 + 1000)
else:
    ilst = find(meta[0] + 12, sum(meta), b'ilst')
    item = find(ilst[0] + 8, sum(ilst), bytes.fromhex(what))
    struct.pack_into('>I', b, item[0] + 8, 3)
open(path, 'wb').write(b)
)";

class M4aTagDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth 2 sine 440 pinknoise gain -6"));
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + F("s.wav") + " -c:a aac -b:a 128k " + F("clean.m4a")));
  }
  std::string F(const std::string& name) const { return scratch.File(name); }
  // A copy of the clean file with mutagen's tags (python statements on f).
  std::string Tagged(const std::string& name, const std::string& statements) {
    const std::string path = F(name);
    EXPECT_TRUE(Shell("cp " + F("clean.m4a") + " " + path));
    EXPECT_TRUE(Shell("/usr/bin/python3 -c \"from mutagen.mp4 import MP4, MP4Cover; f = MP4('" + path + "'); " +
                      statements + "; f.save()\""));
    return path;
  }

  ScratchFolder scratch;
};

TEST_F(M4aTagDamage, DamagedTagsSkipWithAWarningAndTheAudioConvertsWhole) {
  const std::string python = F("edit.py");
  wvtest::WriteBytes(python, Bytes(kEdit, kEdit + std::strlen(kEdit)));
  const std::string tags = "f['\\xa9nam'] = ['Song']; f['\\xa9ART'] = ['Someone']";
  const std::string big = Tagged("big.m4a", tags + "; f['covr'] = [MP4Cover(b'\\xff\\xd8\\xff' + bytes(17000000))]");
  const std::string item = Tagged("item.m4a", tags);
  ASSERT_TRUE(Shell("/usr/bin/python3 " + python + " " + item + " a9415254"));  // the artist item
  const std::string plain = Tagged("plain.m4a", tags);
  ASSERT_TRUE(Shell("/usr/bin/python3 " + python + " " + plain + " plain"));

  const auto reference = RunConverter(scratch.Path(), F("clean.m4a"), F("clean.wav"));
  ASSERT_EQ(reference.Exit, 0) << reference.Errors;
  const auto audio = SplitWav(F("clean.wav"));
  ASSERT_TRUE(audio.Valid);
  const struct {
    std::string Path;
    const char* Warning;  // nullptr: none
    const wchar_t* Artist;
  } cases[] = {
      // The picture is no damage: it is read whole with the tags.
      {big, "Warning: cover art atom too big (17000003 bytes): the picture is kept with the tags", L"Someone"},
      {item, "Warning: the file's tags are damaged, some were skipped (damaged item skipped: invalid box/atom header",
       L""},
      {plain, nullptr, L"Someone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    M4AModule m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(c.Path, kAllFlags, request), 1);
    EXPECT_EQ(m.Errors(), "");
    if (c.Warning != nullptr)
      EXPECT_NE(m.Infos().find(c.Warning), std::string::npos) << m.Infos();
    else
      EXPECT_EQ(m.Infos().find("Warning"), std::string::npos) << m.Infos();
    const NTag read = wvtest::BlobTags(request.Tags, request.TagsSize);
    NTag copy;
    copy.CopyFrom(read);
    EXPECT_EQ(std::wstring(L"Song"), copy.GetTag(L"Title").p);
    EXPECT_EQ(std::wstring(c.Artist), copy.GetTag(L"Artist").p);
    if (c.Path == big) {
      XStr type;
      XStr description;
      const STInternalTag* art = copy.GetAlbumArt(1, type, description);
      ASSERT_NE(art, nullptr);
      EXPECT_EQ(art->Data.size, 17000003u);
      EXPECT_EQ(m.Infos().find("damaged"), std::string::npos) << m.Infos();
    }
    Bytes pcm;
    EXPECT_TRUE(m.DecodeAll(pcm));
    EXPECT_EQ(pcm.size(), audio.Data.size());

    const auto run = RunConverter(scratch.Path(), c.Path, F("out.wav"));
    ASSERT_EQ(run.Exit, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    const auto wav = SplitWav(F("out.wav"));
    EXPECT_TRUE(wav.Data == audio.Data);
  }
}

// Two artists and two genres in one item each (several data atoms, as mutagen and iTunes
// write them) come out as two values in outputs that hold several values.
TEST_F(M4aTagDamage, ItemsOfSeveralValuesReachEveryOutput) {
  static const char kVorbisComments[] =
      "/usr/bin/python3 -c 'import sys, mutagen; t = mutagen.File(sys.argv[1]).tags; "
      "print(\"\\n\".join(\"ARTIST=\" + v for v in t[\"artist\"]) + \"\\n\" + "
      "\"\\n\".join(\"GENRE=\" + v for v in t[\"genre\"]))'";
  const std::string source =
      Tagged("multi.m4a", "f['\\xa9ART'] = ['First', 'Second']; f['\\xa9gen'] = ['Rock', 'Pop']");
  const struct {
    const char* Module;
    const char* Name;
    const char* Listing;  // a command printing the output's artist and genre values
  } outputs[] = {
      {"FLAC", "o.flac", kVorbisComments},
      {"Ogg Vorbis", "o.ogg", kVorbisComments},
      {"WavPack", "o.wv",
       "/usr/bin/python3 -c 'import sys, mutagen.apev2 as a; t = a.APEv2(sys.argv[1]); "
       "print(\"\\n\".join(\"ARTIST=\" + v for v in t[\"Artist\"]) + \"\\n\" + "
       "\"\\n\".join(\"GENRE=\" + v for v in t[\"Genre\"]))'"},
  };
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.Module);
    ConverterChild child;
    child.Args = {"-infile=" + source, "-outfile=" + F(o.Name), std::string("-convert_to=") + o.Module,
                  "-errorfile=" + F("e.txt")};
    ASSERT_EQ(child.Run(scratch.Path()), 0) << wvtest::ReadText(F("e.txt"));
    EXPECT_EQ(Output(std::string(o.Listing) + " " + F(o.Name)),
              "ARTIST=First\nARTIST=Second\nGENRE=Rock\nGENRE=Pop\n");
  }
}

// A picture above what a FLAC metadata block holds (16 MiB) is left out of a FLAC output
// with one warning naming its size; the title and the audio are written. Every output
// that can hold it gets it whole.
TEST_F(M4aTagDamage, APictureTooBigForAnOutputIsLeftOutOfThatOutputOnly) {
  const std::string source =
      Tagged("bigcover.m4a", "f['\\xa9nam'] = ['Song']; f['covr'] = [MP4Cover(b'\\xff\\xd8\\xff' + bytes(17000000))]");
  // The title and the sizes of the pictures of a file, as mutagen reads them.
  static const char kListing[] = R"(import base64, sys, mutagen, mutagen.flac
f = mutagen.File(sys.argv[1])
t = f.tags
sizes = [len(p.data) for p in getattr(f, "pictures", [])]
for key, value in (t.items() if hasattr(t, "items") else []):
    if key.startswith("APIC"):
        sizes.append(len(value.data))
    elif key.lower().startswith("cover art"):
        sizes.append(len(value.value) - len(value.value.split(b"\0", 1)[0]) - 1)
    elif key.lower() == "metadata_block_picture":
        sizes += [len(mutagen.flac.Picture(base64.b64decode(v)).data) for v in value]
title = t.get("TIT2") or t.get("title") or t.get("Title")
print(str(title[0] if isinstance(title, list) else title), sorted(sizes))
)";
  const std::string script = F("pictures.py");
  wvtest::WriteBytes(script, Bytes(kListing, kListing + std::strlen(kListing)));
  const struct {
    const char* Module;
    const char* Name;
    const char* Pictures;  // the picture sizes the output holds
  } outputs[] = {
      {"FLAC", "c.flac", "[]"},
      {"mp3 (Lame)", "c.mp3", "[17000003]"},
      {"Ogg Vorbis", "c.ogg", "[17000003]"},
      {"Opus", "c.opus", "[17000003]"},
      {"WavPack", "c.wv", "[17000003]"},
  };
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.Module);
    ConverterChild child;
    child.Args = {"-infile=" + source, "-outfile=" + F(o.Name), std::string("-convert_to=") + o.Module,
                  "-errorfile=" + F("e.txt")};
    child.OutFile = F("out.txt");
    ASSERT_EQ(child.Run(scratch.Path()), 0) << wvtest::ReadText(F("e.txt"));
    EXPECT_EQ(wvtest::ReadText(F("e.txt")), "");
    EXPECT_EQ(Output("/usr/bin/python3 " + script + " " + F(o.Name)), std::string("Song ") + o.Pictures + "\n");
    const std::string printed = wvtest::ReadText(F("out.txt"));
    const std::string warning = "a picture of 17000003 bytes is too big for a FLAC file";
    const size_t first = printed.find(warning);
    if (std::string(o.Module) == "FLAC") {
      EXPECT_NE(first, std::string::npos) << printed;
      EXPECT_EQ(printed.find(warning, first + 1), std::string::npos) << printed;
    } else {
      EXPECT_EQ(first, std::string::npos) << printed;
    }
  }
}

// A cover of 17 MB is not copied over and over on its way from the M4A file to an output:
// the peak memory of a conversion stays within four copies of it above the same
// conversion's without it. (The child's allocator hands large blocks back as soon as
// they are freed, so that the peak counts the copies alive at one time.)
TEST_F(M4aTagDamage, ABigCoverIsHeldOnlyAFewTimesOnItsWayToAnOutput) {
  constexpr long kCoverBytes = 17000003;
  // What the allocator and the encoders' buffers may add besides.
  constexpr long kSlack = 16 << 20;
  const std::string plain = Tagged("plain.m4a", "f['\\xa9nam'] = ['Song']");
  const std::string covered =
      Tagged("covered.m4a", "f['\\xa9nam'] = ['Song']; f['covr'] = [MP4Cover(b'\\xff\\xd8\\xff' + bytes(17000000))]");
  const struct {
    const char* Module;
    const char* Name;
  } outputs[] = {{"FLAC", "c.flac"}, {"Ogg Vorbis", "c.ogg"}, {"Opus", "c.opus"}, {"mp3 (Lame)", "c.mp3"}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.Module);
    long peak[2] = {0, 0};
    for (int withCover = 0; withCover < 2; ++withCover) {
      ConverterChild child;
      child.Args = {"-infile=" + (withCover != 0 ? covered : plain), "-outfile=" + F(o.Name),
                    std::string("-convert_to=") + o.Module, "-errorfile=" + F("e.txt")};
      child.Env = {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"};
      struct rusage usage {};
      ASSERT_EQ(child.Run(scratch.Path(), &usage), 0) << wvtest::ReadText(F("e.txt"));
      peak[withCover] = usage.ru_maxrss * 1024;
    }
    EXPECT_LE(peak[1] - peak[0], 4 * kCoverBytes + kSlack) << "without the cover " << peak[0] / 1048576 << " MB, with it "
                                                   << peak[1] / 1048576 << " MB";
  }
}

// An item whose size runs past the item list is read up to its last whole atom; the
// items behind it are still read, with a warning.
TEST_F(M4aTagDamage, AnItemRunningPastTheListKeepsTheItemsAfterIt) {
  const std::string python = F("edit.py");
  wvtest::WriteBytes(python, Bytes(kEdit, kEdit + std::strlen(kEdit)));
  const std::string path = Tagged("long.m4a", "f['\\xa9nam'] = ['Song']; f['\\xa9gen'] = ['Jazz']; "
                                              "f['trkn'] = [(3, 9)]; f['\\xa9day'] = ['1999']; f['\\xa9ART'] = ['Someone']");
  ASSERT_TRUE(Shell("/usr/bin/python3 " + python + " " + path + " long"));
  M4AModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(path, kAllFlags, request), 1);
  EXPECT_NE(m.Infos().find("Warning: an item of the file's tags claims more room than the item list has"),
            std::string::npos)
      << m.Infos();
  NTag copy;
  copy.CopyFrom(wvtest::BlobTags(request.Tags, request.TagsSize));
  // Whichever item comes first, every item is read.
  EXPECT_EQ(std::wstring(L"Song"), copy.GetTag(L"Title").p);
  EXPECT_EQ(std::wstring(L"Jazz"), copy.GetTag(L"Genre").p);
  EXPECT_EQ(std::wstring(L"3/9"), copy.GetTag(L"Track").p);
  EXPECT_EQ(std::wstring(L"1999"), copy.GetTag(L"Year").p);
  EXPECT_EQ(std::wstring(L"Someone"), copy.GetTag(L"Artist").p);
}

}  // namespace
