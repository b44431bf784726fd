// ID3v2 tags exchanged with python3-mutagen and ffmpeg: tags they write read here into the
// same values, tags written here read the same in mutagen, and the ID3v2 files of other
// programs in tests/fixtures/tags/id3 read into the frames mutagen reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "TagTestSupport.h"
#include "fixtures/ScratchFolder.h"
#include "tags/NTag.h"
#include "tags/id3v2/ID3v2Parser.h"
#include "tags/id3v2/TagID3v2.h"

using namespace tagtest;

namespace {

// A tag written by mutagen: argv 1 the file, 2 the version (3 or 4). Every text encoding
// the version has, a front cover, two comments in different languages, user texts.
constexpr char kWriteMutagen[] = R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCOM, TCON, TRCK, TYER, TDRC, APIC, COMM, TXXX, USLT, WOAR
path, version = sys.argv[1], int(sys.argv[2])
t = ID3()
t.add(TIT2(encoding=0, text=["T\u00eftle"]))
t.add(TPE1(encoding=1, text=["\u00c4rtist \u20ac"]))
t.add(TALB(encoding=2 if version == 4 else 1, text=["Alb\u00fcm \u4e2d"]))
t.add(TCOM(encoding=3 if version == 4 else 1, text=["Comp\u00f6ser \U0001F3B5"]))
t.add(TCON(encoding=0, text=["Rock"]))
t.add(TRCK(encoding=0, text=["3/12"]))
if version == 4:
    t.add(TDRC(encoding=0, text=["2004-05-06"]))
else:
    t.add(TYER(encoding=0, text=["2004"]))
t.add(APIC(encoding=1, mime="image/png", type=3, desc="cov\u00e9r", data=b"\x89PNG\r\n\x1a\n1234"))
t.add(COMM(encoding=1, lang="eng", desc="", text=["first comment"]))
t.add(COMM(encoding=3 if version == 4 else 0, lang="deu", desc="zwei", text=["zweiter Kommentar"]))
t.add(TXXX(encoding=1, desc="MyKey", text=["MyValue"]))
t.add(USLT(encoding=0, lang="eng", desc="", text="la la"))
t.add(WOAR(url="http://example.org/a"))
with open(path, "wb") as f:
    f.write(b"\xff\xfb\x90\x00" + bytes(400))
t.save(path, v2_version=version, padding=lambda info: 0)
)";

// Every frame mutagen reads, one line each, sorted: identifier and its texts (or data
// size, URL, description).
constexpr char kDumpMutagen[] = R"(
import sys
from mutagen.id3 import ID3, TextFrame, UrlFrame, TimeStampTextFrame, PairedTextFrame
t = ID3(sys.argv[1], translate=False, load_v1=False)
lines = []
for f in t.values():
    fid = f.FrameID
    if fid == "TXXX":
        lines.append("TXXX:" + f.desc + "=" + "|".join(str(x) for x in f.text))
    elif fid == "COMM":
        lines.append("COMM:" + f.lang + ":" + f.desc + "=" + "|".join(str(x) for x in f.text))
    elif fid == "APIC":
        lines.append("APIC:%d:%s:%s=%d" % (f.type, f.mime, f.desc, len(f.data)))
    elif isinstance(f, TimeStampTextFrame):
        lines.append(fid + "=" + "|".join(str(x).replace(" ", "T") for x in f.text))
    elif isinstance(f, PairedTextFrame):
        lines.append(fid + "=" + "|".join(x for pair in f.people for x in pair))
    elif isinstance(f, TextFrame):
        lines.append(fid + "=" + "|".join(str(x) for x in f.text))
    elif isinstance(f, UrlFrame) and fid != "WXXX":
        lines.append(fid + "=" + f.url)
if len(sys.argv) < 3:
    lines.append("version=2.%d" % t.version[1])
sys.stdout.write("\n".join(sorted(lines)) + "\n")
)";

std::string Lines(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The same dump from this side's parser.
std::string DumpParsed(const std::string& path, bool withVersion = true) {
  const Bytes bytes = ReadBytes(path);
  id3parser::tag t;
  id3parser::acceptAll callback;
  try {
    t.parseMemory(bytes.data(), bytes.size(), callback);
  } catch (const std::exception&) {
  }
  std::vector<std::string> lines;
  for (const id3parser::frame& f : t.frames) {
    const std::string id = id3parser::identifierText(f.identifier);
    try {
      auto strings = [&f](size_t from) {
        std::string joined;
        const size_t count = f.stringCount();
        for (size_t i = from; i < count; ++i) joined += (i > from ? "|" : "") + f.getString(i);
        return joined;
      };
      if (id == "TXXX") {
        lines.push_back("TXXX:" + f.getString(0) + "=" + strings(1));
      } else if (id == "COMM") {
        lines.push_back("COMM:" + std::string(f.data.begin() + 1, f.data.begin() + 4) + ":" + f.getString(0) + "=" +
                        strings(1));
      } else if (id == "APIC") {
        const auto layout = f.pictureInfo();
        lines.push_back("APIC:" + std::to_string(layout.type) + ":" + f.pictureMime() + ":" + f.pictureDescription() +
                        "=" + std::to_string(layout.dataLength));
      } else if (id[0] == 'T') {
        // mutagen drops text frames without text.
        if (!strings(0).empty()) lines.push_back(id + "=" + strings(0));
      } else if (id[0] == 'W' && id != "WXXX") {
        lines.push_back(id + "=" + f.getUrl());
      }
    } catch (const id3parser::parseError&) {
    }
  }
  if (withVersion) lines.push_back("version=2." + std::to_string(t.version ? t.version : t.headerVersion));
  return Lines(lines);
}

class TagID3v2MutagenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto [ok, out] = RunPython("import mutagen", {});
    ASSERT_TRUE(ok) << "python3-mutagen is needed: " << out;
  }
  ScratchFolder scratch_;
};

const char* const kExpected23 =
    "TagVersion=ID3v2.3|Album=Alb\xc3\xbcm \xe4\xb8\xad|Artist=\xc3\x84rtist \xe2\x82\xac|Comment=first comment|"
    "Comment zwei=zweiter Kommentar|Composer=Comp\xc3\xb6ser \xf0\x9f\x8e\xb5|Genre=Rock|Lyrics=la la|MyKey=MyValue|"
    "Official artist/performer webpage=http://example.org/a|Title=T\xc3\xaftle|Track=3/12|Year=2004|"
    "_albumart_1_Front Album Cover<subdesc>cov\xc3\xa9r=#12";

}  // namespace

TEST_F(TagID3v2MutagenTest, TagsWrittenByMutagenReadTheSame) {
  for (const int version : {3, 4}) {
    const std::string path = scratch_.File("m" + std::to_string(version) + ".mp3");
    const auto [ok, out] = RunPython(kWriteMutagen, {path, std::to_string(version)});
    ASSERT_TRUE(ok) << out;
    TagID3v2 tag(Wide(path).p, false, 0);
    NTag tags;
    ASSERT_TRUE(tag.ReadTags(tags, true));
    std::string expected = kExpected23;
    if (version == 4) {
      expected.replace(expected.find("ID3v2.3"), 7, "ID3v2.4");
      expected.replace(expected.find("Year=2004"), 9, "Year=2004-05-06");
    }
    EXPECT_EQ(Dump(tags), expected) << version;
    // The frames themselves read as mutagen reads them.
    const auto [dumped, theirs] = RunPython(kDumpMutagen, {path});
    ASSERT_TRUE(dumped) << theirs;
    EXPECT_EQ(DumpParsed(path), theirs);
  }
}

TEST_F(TagID3v2MutagenTest, TagsWrittenHereReadTheSameInMutagen) {
  struct Case {
    const char* option;
    const char* version;
  } cases[] = {{nullptr, "2.3"}, {"ID3v2WriteV24", "2.4"}};
  const Bytes png = Concat({{0x89}, Text("PNG\r\n\x1a\n"), Bytes(20, 7)});
  for (const Case& c : cases) {
    for (const char* encoding : {"", "ID3v2EncodeUni", "ID3v2EncodeUTF8"}) {
      const std::string path = scratch_.File("w.mp3");
      WriteBytes(path, Concat({{0xFF, 0xFB, 0x90, 0x00}, Bytes(300, 0)}));
      TagID3v2 tag(Wide(path).p, true, 0);
      if (c.option) tag.SetOption(Wide(c.option).p);
      tag.SetOption(Wide(encoding).p);
      tag.MaxPadding = 100;
      NTag tags;
      tags.AddTag(L"Title", L"T\xe9st");
      tags.AddTag(L"Artist", L"A\rB");
      tags.AddTag(L"Album", L"Alb\x4e2d");
      tags.AddTag(L"Comment", L"first");
      tags.AddTag(L"Comment zwei", L"second");
      tags.AddTag(L"Genre", L"Rock");
      tags.AddTag(L"Track", L"3/12");
      tags.AddTag(L"Year", L"2004");
      tags.AddTag(L"MyKey", L"MyValue");
      tags.AddTagData(L"_albumart_1_Front Album Cover", png.data(), png.size());
      ASSERT_TRUE(tag.WriteTags(tags, false));
      const auto [ok, out] = RunPython(kDumpMutagen, {path});
      ASSERT_TRUE(ok) << out;
      const bool v24 = std::string(c.version) == "2.4";
      std::string expected = std::string("APIC:3:image/png:=28\n") + "COMM:eng:=first\n" + "COMM:eng:zwei=second\n" +
                             "TALB=Alb" + (std::string(encoding).empty() ? "?" : "\xe4\xb8\xad") + "\n" +
                             "TCON=Rock\n" + (v24 ? "TDRC=2004\n" : "") + "TIT2=T\xc3\xa9st\n" +
                             (v24 ? "TPE1=A|B\n" : "TPE1=A/B\n") + "TRCK=3/12\n" + "TXXX:MyKey=MyValue\n" +
                             (v24 ? "" : "TYER=2004\n") + "version=" + c.version + "\n";
      EXPECT_EQ(out, expected) << c.version << " " << encoding;
      EXPECT_EQ(DumpParsed(path), out);
      // Written again unchanged, the tag reads the same; in UTF-16 or UTF-8 every frame
      // passes the strict test and keeps every byte (a Windows-1252 text above ASCII is
      // written anew, behind the frames that stay).
      const Bytes first = ReadBytes(path);
      NTag same;
      ASSERT_TRUE(tag.ReadTags(same, false));
      ASSERT_TRUE(tag.WriteTags(same, false));
      NTag again;
      ASSERT_TRUE(tag.ReadTags(again, false));
      EXPECT_EQ(Dump(again), Dump(same));
      if (std::string(encoding) != "") {
        EXPECT_EQ(ReadBytes(path), first) << c.version << " " << encoding;
      }
    }
  }
}

TEST_F(TagID3v2MutagenTest, FfmpegSlashListsInAnAiffID3Chunk) {
  // ffmpeg writes a version 2.3 tag into the "ID3 " chunk of an AIFF file; the chunk's
  // data is read the way the chunk readers hand it over: by offset, with even alignment.
  const std::string aiff = scratch_.File("t.aiff");
  for (const auto& [artist, expected] : {std::pair<std::string, std::string>{"A/B", "A\rB"}, {"AC/DC", "AC/DC"}}) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "sine=frequency=440:sample_rate=8000:duration=0.05 -write_id3v2 1 -id3v2_version 3 "
                                "-metadata artist='" + artist + "' -metadata title=T -metadata date=2004 '" + aiff + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes file = ReadBytes(aiff);
    int64_t offset = -1;
    for (size_t at = 12; at + 8 <= file.size();) {
      const uint32_t size = (uint32_t(file[at + 4]) << 24) | (file[at + 5] << 16) | (file[at + 6] << 8) | file[at + 7];
      if (std::memcmp(&file[at], "ID3 ", 4) == 0) {
        offset = static_cast<int64_t>(at + 8);
        break;
      }
      at += 8 + size + (size & 1);
    }
    ASSERT_GE(offset, 0) << "ffmpeg wrote no ID3 chunk";
    TagID3v2 tag(Wide(aiff).p, false, offset);
    tag.SizeAlignment = 2;
    NTag tags;
    ASSERT_TRUE(tag.ReadTags(tags, false));
    EXPECT_EQ(Narrow(tags.GetTag(L"Artist")), expected);
    EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "T");
    EXPECT_EQ(Narrow(tags.GetTag(L"Year")), "2004");
  }
}

TEST_F(TagID3v2MutagenTest, FilesOfOtherProgramsReadAsMutagenReadsThem) {
  const std::string folder = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/tags/id3v2/";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    // The version is left out: mutagen calls a 2.4 tag with 2.3 frame sizes 2.4.
    const auto [ok, theirs] = RunPython(kDumpMutagen, {path, "noversion"});
    // A file mutagen refuses whole is read here as far as it is sound.
    if (ok) {
      EXPECT_EQ(DumpParsed(path, false), theirs) << path;
    }
    TagID3v2 tag(Wide(path).p, false, 0);
    NTag tags;
    EXPECT_TRUE(tag.ReadTags(tags, true));
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

namespace {

// A command's standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace

// Several values of a text field follow one rule: ID3v2.4 holds them as separate strings of
// the frame; ID3v2.3 joins the people frames' values with "/" and holds every other text
// frame's values as separate strings. Title and album, which the collection keeps as one
// value with carriage returns between the values, follow the same rule as the artists. Each
// reads back here as written, mutagen reads the same values, and ffprobe (which shows the
// first string of a frame) sees a clean first value where it used to see carriage returns.
TEST_F(TagID3v2MutagenTest, SeveralValuesFollowOneRuleAndReadBackTheSame) {
  struct Field {
    const wchar_t* Name;
    const wchar_t* Value;
    const char* Frame;
    const char* Mutagen23;  // the frame's strings as mutagen lists them, "|" between them
    const char* Mutagen24;
    const char* Probe;      // ffprobe's key; nullptr: not looked at
    const char* First;
  };
  const Field fields[] = {
      {L"Title", L"T1\rT2", "TIT2", "T1|T2", "T1|T2", "title", "T1"},
      {L"Album", L"Al1\rAl2\rAl3", "TALB", "Al1|Al2|Al3", "Al1|Al2|Al3", "album", "Al1"},
      {L"Artist", L"A1\rA2", "TPE1", "A1/A2", "A1|A2", "artist", "A1"},
      {L"Album Artist", L"B1\rB2", "TPE2", "B1/B2", "B1|B2", "album_artist", "B1"},
      {L"Composer", L"C1\rC2", "TCOM", "C1/C2", "C1|C2", "composer", "C1"},
      // A field the collection splits itself, written to a frame of one value in most files.
      {L"ISRC", L"I1\rI2", "TSRC", "I1|I2", "I1|I2", nullptr, nullptr},
      // One value: one string, the equal case of the rule.
      {L"Subtitle", L"Only", "TIT3", "Only", "Only", nullptr, nullptr},
      // A carriage return and line feed is a line break inside one value.
      {L"Encoded by", L"Line 1\r\nLine 2", "TENC", "Line 1\r\nLine 2", "Line 1\r\nLine 2", nullptr, nullptr},
  };
  const std::string audio = scratch_.File("audio.mp3");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.2 -c:a libmp3lame -id3v2_version 0 '" +
                         audio + "'")
                            .c_str()),
            0);
  for (const bool v24 : {false, true}) {
    SCOPED_TRACE(v24 ? "ID3v2.4" : "ID3v2.3");
    const std::string path = scratch_.File(v24 ? "v24.mp3" : "v23.mp3");
    WriteBytes(path, ReadBytes(audio));
    {
      TagID3v2 tag(Wide(path).p, true, 0);
      if (v24) tag.SetOption(L"ID3v2WriteV24");
      tag.SetOption(L"ID3v2EncodeUTF8");
      NTag tags;
      for (const Field& f : fields) tags.AddTag(f.Name, f.Value);
      ASSERT_TRUE(tag.WriteTags(tags, false));
    }
    TagID3v2 tag(Wide(path).p, false, 0);
    NTag read;
    ASSERT_TRUE(tag.ReadTags(read, false));
    const auto [ok, theirs] = RunPython(kDumpMutagen, {path});
    ASSERT_TRUE(ok) << theirs;
    const std::string probed = Output("ffprobe -v error -show_entries format_tags -of json '" + path + "'");
    for (const Field& f : fields) {
      SCOPED_TRACE(f.Frame);
      EXPECT_EQ(read.GetTag(f.Name), XStr(f.Value));
      const std::string line = std::string(f.Frame) + "=" + (v24 ? f.Mutagen24 : f.Mutagen23) + "\n";
      EXPECT_NE(theirs.find(line), std::string::npos) << theirs;
      if (f.Probe == nullptr) continue;
      // ffprobe 5.1 shows a frame's first string; a later version may list them all.
      const std::string key = std::string("\"") + f.Probe + "\": \"";
      const size_t at = probed.find(key);
      ASSERT_NE(at, std::string::npos) << probed;
      const std::string shown = probed.substr(at + key.size(), probed.find('"', at + key.size()) - at - key.size());
      const bool slash = !v24 && std::string(v24 ? f.Mutagen24 : f.Mutagen23).find('/') != std::string::npos;
      if (slash)
        EXPECT_EQ(shown, v24 ? f.Mutagen24 : f.Mutagen23);
      else
        EXPECT_TRUE(shown == f.First || shown.rfind(std::string(f.First) + ";", 0) == 0) << shown;
    }
  }
}
