// Tags of WAV files: reading LIST INFO, bext and "id3 " chunks, carrying the other
// chunks as hidden items, and writing, deleting and removing tag chunks in place; also
// the property keys of the "Wave" decoder module.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "formats/ReaderFixture.h"
#include "formats/WaveTestSupport.h"
#include "formats/riff/clDecoder_Wave.h"
#include "fixtures/ScratchFolder.h"
#include "tags/NTag.h"

using namespace wavetest;

namespace {

// A LIST INFO payload of (identifier, text) pairs, each text NUL-ended and padded even.
RiffBytes& InfoList(RiffBytes& w, const std::vector<std::pair<const char*, std::string>>& items) {
  RiffBytes payload;
  payload.Tag("INFO");
  for (const auto& [id, text] : items) {
    const uint32_t size = static_cast<uint32_t>((text.size() + 2) & ~size_t{1});
    payload.Tag(id).U32(size);
    for (char c : text) payload.Fill(1, static_cast<uint8_t>(c));
    payload.Fill(size - text.size(), 0);
  }
  return w.Tag("LIST").U32(static_cast<uint32_t>(payload.bytes.size())).Raw(payload.bytes);
}

RiffBytes& Bext(RiffBytes& w, const std::string& description, uint16_t version) {
  Bytes payload(602, 0);
  std::copy(description.begin(), description.end(), payload.begin());
  payload[346] = static_cast<uint8_t>(version);
  return w.Tag("bext").U32(602).Raw(payload);
}

Bytes Audio(size_t n) {
  Bytes audio(n);
  for (size_t i = 0; i < n; ++i) audio[i] = static_cast<uint8_t>(i * 13 + 1);
  return audio;
}

class WaveTags : public ReaderFixture {
 protected:
  // The tags and the tag summary ("ID Tag" property) a fresh Open reads.
  NTag ReadTags(const std::string& path, std::string* summary = nullptr) {
    clDecoder_Wave decoder(capture.Report());
    const std::wstring name(path.begin(), path.end());
    STDecoderOpen open{};
    open.FileName = name.c_str();
    open.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;
    NTag tags;
    if (!decoder.Open(&open)) return tags;
    tags.FromRawData(open.Tags, open.TagsSize);
    if (summary) {
      NTag properties;
      properties.FromRawData(open.Properties, open.PropertiesSize);
      *summary = Narrow(properties.GetTag(L"ID Tag"));
    }
    decoder.Close(nullptr);
    return tags;
  }
  bool WriteTags(const std::string& path, const std::vector<std::pair<const wchar_t*, const wchar_t*>>& items,
                 const ReportCapture* report = nullptr) {
    clDecoder_Wave decoder((report ? *report : capture).Report());
    const std::wstring name(path.begin(), path.end());
    XMemBuffer blob = TagBlob(items);
    STModuleValue value{};
    value.Text1 = name.c_str();
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.size);
    return decoder.Set(L"IDTags", &value) != 0;
  }
  bool DeleteTags(const std::string& path, const wchar_t* names) {
    clDecoder_Wave decoder(capture.Report());
    const std::wstring name(path.begin(), path.end());
    return decoder.DeleteATag(name.c_str(), names) != 0;
  }

};

}  // namespace

TEST_F(WaveTags, ReadsListAndBextAndCarriesEveryOtherChunkInOrder) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 8);
  InfoList(w, {{"IART", "The Artist"}, {"INAM", "A Title"}});
  Bext(w, "Desc", 1);
  w.Tag("cue ").U32(4).U32(0);
  w.Tag("LIST").U32(8).Tag("adtl").U32(0x01020304);
  w.Tag("data").U32(10).Raw(Audio(10));
  w.Chunk("JUNK", 20);
  const std::string path = Write("tagged.wav", w.FixRiffSize().bytes);

  std::string summary;
  NTag tags = ReadTags(path, &summary);
  EXPECT_EQ(capture.Errors(), "");
  EXPECT_EQ(summary, "LIST & BEXT v1");
  EXPECT_EQ(Narrow(tags.GetTag(L"Artist")), "The Artist");
  EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "A Title");
  EXPECT_EQ(Narrow(tags.GetTag(L"Description")), "Desc");

  // fmt and data as markers, the others whole; LIST INFO, bext and JUNK not at all.
  const std::vector<std::string> expected = {"fmt ", std::string("cue \0\0\0\0", 8),
                                             std::string("LISTadtl\x04\x03\x02\x01", 12), "data"};
  for (size_t n = 1; n <= expected.size() + 1; ++n) {
    const STInternalTag* item = tags.FindTag((L"_riff_" + std::to_wstring(n)).c_str());
    if (n > expected.size()) {
      EXPECT_EQ(item, nullptr);
      break;
    }
    ASSERT_NE(item, nullptr) << n;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->Data.data), item->Data.size), expected[n - 1]) << n;
  }
}

TEST_F(WaveTags, AnEmptyId3ChunkIsFoundAndGivesNoTags) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 8).Tag("data").U32(4).Raw(Audio(4));
  w.Tag("id3 ").U32(10).Tag("ID3\x03").Fill(6, 0);
  std::string summary;
  NTag tags = ReadTags(Write("id3.wav", w.FixRiffSize().bytes), &summary);
  EXPECT_EQ(capture.Errors(), "");
  EXPECT_EQ(summary, "ID3");
  EXPECT_EQ(tags.GetTag(L"Artist").IsEmpty(), true);
}

TEST_F(WaveTags, TagsOfAnUntaggedFileGoIntoAListAtTheEnd) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Tag("data").U32(400).Raw(Audio(400));
  const std::string path = Write("plain.wav", w.FixRiffSize().bytes);
  ASSERT_TRUE(WriteTags(path, {{L"Artist", L"Somebody"}, {L"title", L"Hello"}}));
  EXPECT_EQ(capture.Errors(), "");
  EXPECT_EQ(capture.Infos(), "");

  const ParsedWave parsed = ParseWaveFile(path);
  // By default both a LIST and an "id3 " chunk, each appended at the end.
  EXPECT_EQ(parsed.Layout(), "fmt |data|LIST|id3 ");
  EXPECT_EQ(parsed.Data, Audio(400));
  const Bytes file = ReadFileBytes(path);
  EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
  NTag tags = ReadTags(path);
  EXPECT_EQ(Narrow(tags.GetTag(L"Artist")), "Somebody");
  EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "Hello");
  // Other readers find the title in the INFO list as well.
  EXPECT_NE(RunCommand("ffprobe -hide_banner '" + path + "' 2>&1").find("title           : Hello"),
            std::string::npos);
}

TEST_F(WaveTags, BeforeDataAListFillsTheJunkAfterFmtOrIsInsertedWithPadding) {
  ScopedSettings::Tagging(L"WaveLISTPos", 1);
  ScopedSettings::Tagging(L"WaveTagDefault", 1);  // LIST only
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Chunk("JUNK", 28).Tag("data").U32(400).Raw(Audio(400));
  const Bytes original = w.FixRiffSize().bytes;

  const std::string small = Write("small.wav", original);
  ASSERT_TRUE(WriteTags(small, {{L"title", L"Hi"}}));  // LIST of 8 + 4 + 8 + 4 bytes
  EXPECT_EQ(ParseWaveFile(small).Layout(), "fmt |LIST|JUNK|data");
  EXPECT_EQ(ReadFileBytes(small).size(), original.size());
  EXPECT_EQ(ParseWaveFile(small).Data, Audio(400));

  const std::string large = Write("large.wav", original);
  const std::wstring longTitle(100, L'x');
  ASSERT_TRUE(WriteTags(large, {{L"title", longTitle.c_str()}}));
  const ParsedWave parsed = ParseWaveFile(large);
  EXPECT_EQ(parsed.Layout(), "fmt |LIST|JUNK|data");
  const size_t listLength = 8 + 4 + 8 + 102;
  EXPECT_EQ(ReadFileBytes(large).size(), original.size() + listLength + 2048 - 36);
  EXPECT_EQ(parsed.Payloads.at("JUNK").size(), 2040u);
  EXPECT_EQ(parsed.Data, Audio(400));
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(WaveTags, BroadcastFieldsGoIntoABextChunkFirstAndNowhereElse) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 16).Tag("data").U32(100).Raw(Audio(100));
  const std::string path = Write("bwf.wav", w.FixRiffSize().bytes);
  ASSERT_TRUE(WriteTags(path, {{L"Description", L"Session take 3"}, {L"Artist", L"Band"}}));
  const ParsedWave parsed = ParseWaveFile(path);
  EXPECT_EQ(parsed.Layout(), "bext|fmt |data|LIST|id3 ");
  const Bytes& list = parsed.Payloads.at("LIST");
  EXPECT_EQ(std::string(list.begin(), list.end()).find("Session"), std::string::npos);
  const Bytes& id3 = parsed.Payloads.at("id3 ");
  EXPECT_EQ(std::string(id3.begin(), id3.end()).find("S\0e\0s\0s\0"), std::string::npos);
  EXPECT_EQ(parsed.Data, Audio(100));
  std::string summary;
  NTag tags = ReadTags(path, &summary);
  EXPECT_EQ(Narrow(tags.GetTag(L"Description")), "Session take 3");
  EXPECT_EQ(summary, "LIST & ID3 & BEXT v0");
}

TEST_F(WaveTags, DeletingANamedTagRewritesTheListAndRemoveAllLeavesOnlyTheAudio) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 16);
  Bext(w, "Desc", 0);
  w.Tag("data").U32(100).Raw(Audio(100));
  InfoList(w, {{"IART", "Someone"}, {"INAM", "Kept"}});
  const std::string path = Write("del.wav", w.FixRiffSize().bytes);

  ASSERT_TRUE(DeleteTags(path, L"Artist\0"));
  NTag tags = ReadTags(path);
  EXPECT_EQ(tags.FindTag(L"Artist"), nullptr);
  EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "Kept");
  EXPECT_EQ(Narrow(tags.GetTag(L"Description")), "Desc");

  ASSERT_TRUE(DeleteTags(path, nullptr));
  const ParsedWave parsed = ParseWaveFile(path);
  EXPECT_EQ(parsed.Layout(), "fmt |data");
  EXPECT_EQ(parsed.Data, Audio(100));
  EXPECT_EQ(capture.Errors(), "");
}

// A tag write changes the frames of the "id3 " chunk it has fields for and keeps every
// other frame; the INFO list joins several values as ID3v2.3 does ("/", ";" for genres),
// while a single-value field keeps its text.
TEST_F(WaveTags, TheId3ChunkKeepsOtherFramesAndInfoJoinsValues) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Tag("data").U32(400).Raw(Audio(400));
  const std::string path = Write("id3.wav", w.FixRiffSize().bytes);
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c 'import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import PRIV, TIT2\n"
                       "w = WAVE(sys.argv[1]); w.add_tags(); w.tags.add(TIT2(encoding=3, text=[\"Old\"]))\n"
                       "w.tags.add(PRIV(owner=\"org.example\", data=b\"kept bytes\")); w.save()' '" +
                       path + "'; echo $?"),
            "0\n");
  ASSERT_TRUE(WriteTags(path, {{L"Title", L"New"}, {L"Artist", L"A\rB"}, {L"Genre", L"Rock\rPop"},
                               {L"Comment", L"one\rtwo"}}));
  EXPECT_EQ(capture.Errors(), "");
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c 'import sys\nfrom mutagen.wave import WAVE\nt = WAVE(sys.argv[1]).tags\n"
                       "print(t[\"TIT2\"].text, t.getall(\"PRIV\")[0].data)' '" + path + "'"),
            "['New'] b'kept bytes'\n");
  // A file of a LIST chunk gets the values there.
  RiffBytes listed;
  listed.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Tag("data").U32(400).Raw(Audio(400));
  InfoList(listed, {{"INAM", "Old"}});
  const std::string listPath = Write("list.wav", listed.FixRiffSize().bytes);
  ASSERT_TRUE(WriteTags(listPath, {{L"Artist", L"A\rB"}, {L"Genre", L"Rock\rPop"}, {L"Comment", L"one\rtwo"}}));
  const ParsedWave parsed = ParseWaveFile(listPath);
  ASSERT_EQ(parsed.Payloads.count("LIST"), 1u) << parsed.Layout();
  const Bytes& list = parsed.Payloads.at("LIST");
  const std::string info(list.begin(), list.end());
  EXPECT_NE(info.find(std::string("IART\x04\0\0\0A/B\0", 12)), std::string::npos);
  EXPECT_NE(info.find(std::string("IGNR\x0A\0\0\0Rock;Pop\0\0", 18)), std::string::npos);
  EXPECT_NE(info.find(std::string("ICMT\x08\0\0\0one\rtwo\0", 16)), std::string::npos);
  // Deleting the title leaves the other frame too.
  ASSERT_TRUE(DeleteTags(path, L"Title\0"));
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c 'import sys\nfrom mutagen.wave import WAVE\nt = WAVE(sys.argv[1]).tags\n"
                       "print(\"TIT2\" in t, t.getall(\"PRIV\")[0].data)' '" + path + "'"),
            "False b'kept bytes'\n");
}

TEST_F(WaveTags, AFileWhoseSizesWereNeverWrittenIsLeftAlone) {
  // An interrupted recording: every size field still 0, so the scan sees no chunks. Tag
  // writing must refuse it rather than write a LIST over "fmt " and cut off the audio.
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Tag("data").U32(0).Raw(Audio(1000));
  const std::string path = Write("unfinished.wav", w.bytes);
  EXPECT_FALSE(WriteTags(path, {{L"title", L"Hello"}, {L"Description", L"bext text"}}));
  EXPECT_NE(capture.Errors().find("Error the file has no 'fmt ' or 'data' chunk, its tags were not written."),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(path), w.bytes);
}

// Files whose header the writer could not finish: an RF64 file without its ds64 record
// (the 32-bit sizes stand), and the placeholders of a pipe's writer (the audio runs to
// the end of the file). A tag written into them lands behind every audio byte, and the
// file then states sizes that every reader takes as they are.
TEST_F(WaveTags, TagsLandBehindTheAudioOfUnfinishedHeaders) {
  struct Case {
    const char* Name;
    const char* Outer;
    uint32_t RiffSize;  // 0: the real size
    uint32_t DataSize;  // 0: the real size
  } cases[] = {
      {"RF64 without ds64", "RF64", 0, 0},
      {"RF64 without ds64, placeholder sizes", "RF64", 0xFFFFFFFF, 0xFFFFFFFF},
      {"ffmpeg through a pipe", "RIFF", 0xFFFFFFFF, 0xFFFFFFFF},
      {"sox through a pipe", "RIFF", 0x7FFFF024, 0x7FFFF000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes audio = Audio(4000);
    RiffBytes w;
    w.Tag(c.Outer).U32(0).Tag("WAVE").Fmt(2, 44100, 16).Tag("data").U32(c.DataSize ? c.DataSize : 4000).Raw(audio);
    w.FixRiffSize();
    if (c.RiffSize)
      for (int i = 0; i < 4; ++i) w.bytes[4 + i] = static_cast<uint8_t>(c.RiffSize >> (8 * i));
    const std::string path = Write("unfinished.wav", w.bytes);
    ScopedSettings::Tagging(L"WaveTagDefault", 1);  // LIST only

    ReportCapture report;
    ASSERT_TRUE(WriteTags(path, {{L"title", L"Hello"}}, &report));
    EXPECT_EQ(report.Errors(), "");
    const Bytes file = ReadFileBytes(path);
    ASSERT_GE(file.size(), w.bytes.size());
    // Every byte up to the end of the audio is the old one, except the size fields.
    EXPECT_TRUE(std::equal(w.bytes.begin() + 44, w.bytes.end(), file.begin() + 44));
    EXPECT_EQ(ReadLe32(file, 40), 4000u);
    EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
    EXPECT_EQ(RescanLayout(path), "fmt :16|data:4000|LIST:" + std::to_string(ReadLe32(file, 44 + 4000 + 4)));
    NTag tags = ReadTags(path);
    EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "Hello");
  }
}

TEST_F(WaveTags, ATagWriteThatCannotUpdateTheDS64RecordLeavesTheFileAsItWas) {
  // A ds64 record with a size table: its sizes cannot be rewritten without the table,
  // so the edit fails, and the file keeps every byte it had.
  const Bytes audio = Audio(4000);
  RiffBytes w;
  w.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE");
  w.Tag("ds64").U32(40).U64(4 + 48 + 24 + 8 + 4000).U64(4000).U64(1000).U32(1).Tag("JUNK").U64(0);
  w.Fmt(2, 44100, 16).Tag("data").U32(0xFFFFFFFF).Raw(audio);
  const std::string path = Write("table.wav", w.bytes);
  ReportCapture report;
  EXPECT_FALSE(WriteTags(path, {{L"title", L"Hello"}}, &report));
  EXPECT_NE(report.Errors().find("Could not write proper RIFF64 header."), std::string::npos) << report.Errors();
  EXPECT_TRUE(ReadFileBytes(path) == w.bytes);
}

TEST_F(WaveTags, ATagWriteDoesNotCutOffMoreThanItCouldPutBack) {
  // 100 MB behind the RIFF area (sparse): a tag edit that would cut them off fails and
  // leaves the file whole.
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Tag("data").U32(400).Raw(Audio(400));
  w.FixRiffSize();
  const std::string path = Write("trailing.wav", w.bytes);
  const uint64_t length = w.bytes.size() + (100ull << 20);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(length)), 0);
  ReportCapture report;
  EXPECT_FALSE(WriteTags(path, {{L"title", L"Hello"}}, &report));
  EXPECT_NE(report.Errors().find("Error the edit would cut more bytes off the end of the file than it can restore."),
            std::string::npos)
      << report.Errors();
  EXPECT_EQ(std::filesystem::file_size(path), length);
  Bytes head = ReadFileBytes(path);
  head.resize(w.bytes.size());
  EXPECT_TRUE(head == w.bytes);
}

// A tag write changes the bext chunk and then the LIST chunk. When a later step fails
// (the file may not grow: a full disk), the earlier ones are undone too and the file
// keeps every byte it had; a failed step also stops the steps behind it.
TEST_F(WaveTags, ATagWriteThatFailsHalfWayLeavesTheFileAsItWas) {
  const std::wstring longTitle(3000, L'x');
  struct Case {
    const char* Name;
    bool OldBext;       // a bext chunk first, rewritten in place
    int ListAtEnd;      // 0 none, else a LIST INFO at the end...
    uint32_t JunkSize;  // ...followed by a JUNK of this size (0: none)
    const wchar_t* Title;
    uint64_t Growth;  // how much the file may grow
    const char* Error;
  } cases[] = {
      {"new bext inserted, then the last LIST cannot grow", false, 1, 0, longTitle.c_str(), 610,
       "Error writing to file, disk full?"},
      {"bext rewritten in place, then a new LIST cannot be appended", true, 0, 0, L"Title", 0,
       "Error writing to file, disk full?"},
      {"the bext cannot be inserted, the LIST would fit its JUNK", false, 1, 2000, L"Title", 0,
       "Error moving the file contents, disk full?  [ShiftForEdit]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RiffBytes w;
    w.Tag("RIFF").U32(0).Tag("WAVE");
    if (c.OldBext) Bext(w, "Old description", 1);
    w.Fmt(1, 8000, 8).Tag("data").U32(400).Raw(Audio(400));
    if (c.ListAtEnd) InfoList(w, {{"IART", "Old artist"}});
    if (c.JunkSize) w.Chunk("JUNK", c.JunkSize);
    w.FixRiffSize();
    const std::string path = Write("halfway.wav", w.bytes);

    ReportCapture report;
    {
      GrowthRefused refused(w.bytes.size() + c.Growth);
      ASSERT_TRUE(refused.ok);
      EXPECT_FALSE(WriteTags(path, {{L"Description", L"New description"}, {L"title", c.Title}}, &report));
    }
    EXPECT_NE(report.Errors().find(c.Error), std::string::npos) << report.Errors();
    // The edit was made on a copy, which was thrown away.
    EXPECT_NE(report.Errors().find("Error the tags were not written, the file was left as it was."),
              std::string::npos);
    EXPECT_TRUE(ReadFileBytes(path) == w.bytes);
    NTag tags = ReadTags(path);
    EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "");
    EXPECT_EQ(Narrow(tags.GetTag(L"Description")), c.OldBext ? "Old description" : "");
  }
}

// A file cut short inside its last chunk (a copy that stopped early) states more bytes
// in that chunk's header than the file holds. A chunk written behind the end of the file
// would lie inside that stated extent, where every reader takes it for more of that chunk
// (the tags become audio), so such a file is not edited in place at all: the write fails
// with an error line and the file keeps every byte. A last chunk that lacks only the pad
// byte of its odd size is whole, and is edited.
TEST_F(WaveTags, AFileCutShortInsideItsLastChunkIsNotEdited) {
  const Bytes audio = Audio(320);
  // A whole file, then cut to keep only so many bytes of its last chunk's payload.
  const auto cut = [](RiffBytes& w, size_t lastPayloadStart, size_t kept) {
    w.FixRiffSize();
    w.bytes.resize(lastPayloadStart + kept);
    return w.bytes;
  };
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 16).Chunk("JUNK", 64).Chunk("PAD ", 30);
  w.Tag("data").U32(320).Raw(audio);
  const Bytes audioCut = cut(w, w.bytes.size() - 320, 101);

  w = RiffBytes();
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 16);
  InfoList(w, {{"IART", "Old artist"}});
  w.Tag("data").U32(320).Raw(audio);
  const Bytes listThenAudioCut = cut(w, w.bytes.size() - 320, 100);

  w = RiffBytes();
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 16).Tag("data").U32(320).Raw(audio).Chunk("cue ", 40, 7);
  const Bytes cueCut = cut(w, w.bytes.size() - 40, 10);

  w = RiffBytes();
  w.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE");
  w.Tag("ds64").U32(28).U64(4 + 36 + 24 + 8 + 320).U64(320).U64(160).U32(0);
  w.Fmt(1, 8000, 16).Tag("data").U32(0xFFFFFFFF).Raw(audio);
  const Bytes rf64AudioCut = cut(w, w.bytes.size() - 320, 200);

  w = RiffBytes();
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 8).Tag("data").U32(101).Raw(Audio(101));
  const Bytes onlyPadByteMissing = w.FixRiffSize().bytes;

  enum Edit { kTitle, kTitleBeforeData, kDescription, kRemoveAll };
  struct Case {
    const char* Name;
    const Bytes& File;
    Edit What;
    const char* CutChunk;  // nullptr: the file is whole and the edit is made
  } cases[] = {
      {"audio cut short, a LIST appended", audioCut, kTitle, "data"},
      {"audio cut short, a LIST carved out of the JUNK in front", audioCut, kTitleBeforeData, "data"},
      {"audio cut short, a bext inserted first", audioCut, kDescription, "data"},
      {"audio cut short, its LIST removed", listThenAudioCut, kRemoveAll, "data"},
      {"audio cut short, its LIST rewritten", listThenAudioCut, kTitle, "data"},
      {"a cue chunk cut short behind the audio, a LIST appended", cueCut, kTitle, "cue "},
      {"RF64 audio cut short, a LIST appended", rf64AudioCut, kTitle, "data"},
      {"only the pad byte missing, a LIST appended", onlyPadByteMissing, kTitle, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write("cut.wav", c.File);
    ScopedSettings::Tagging(L"WaveLISTPos", c.What == kTitleBeforeData ? 1 : 0);
    ReportCapture report;
    bool written = false;
    if (c.What == kRemoveAll) {
      clDecoder_Wave decoder(report.Report());
      const std::wstring name(path.begin(), path.end());
      written = decoder.DeleteATag(name.c_str(), nullptr) != 0;
    } else if (c.What == kDescription) {
      written = WriteTags(path, {{L"Description", L"Take 2"}}, &report);
    } else {
      written = WriteTags(path, {{L"title", L"Hello"}}, &report);
    }
    if (c.CutChunk) {
      EXPECT_FALSE(written);
      const std::string error = std::string("Error the file is cut short inside its '") + c.CutChunk +
                                "' chunk, it is not edited in place.";
      EXPECT_NE(report.Errors().find(error), std::string::npos) << report.Errors();
      EXPECT_TRUE(ReadFileBytes(path) == c.File);
    } else {
      EXPECT_TRUE(written);
      EXPECT_EQ(report.Errors(), "");
      const ParsedWave parsed = ParseWaveFile(path);
      // By default both a LIST and an "id3 " chunk, each appended at the end.
  EXPECT_EQ(parsed.Layout(), "fmt |data|LIST|id3 ");
      EXPECT_EQ(parsed.Data, Audio(101));
      EXPECT_EQ(Narrow(ReadTags(path).GetTag(L"Title")), "Hello");
    }
  }
}

// Only the first ds64 chunk of an RF64 file holds the file's sizes. A ds64 chunk in a
// plain RIFF file, or a second one in an RF64 file, is an unknown chunk like any other: a
// tag write in front of it keeps it byte for byte, and its sizes neither end the chunk
// table nor the audio.
TEST_F(WaveTags, AStrayDS64ChunkIsKeptAndItsSizesAreNotTaken) {
  const Bytes audio = Audio(400);
  // Sizes that would end the chunk table at once and the audio after 40 bytes.
  RiffBytes stray;
  stray.Tag("ds64").U32(28).U64(0).U64(40).U64(20).U32(0);

  RiffBytes plain;
  plain.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 16).Raw(stray.bytes);
  InfoList(plain, {{"IART", "Old artist"}});
  plain.Tag("data").U32(400).Raw(audio);
  plain.FixRiffSize();

  RiffBytes rf64;
  rf64.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE");
  const size_t recordAt = rf64.bytes.size();
  rf64.Tag("ds64").U32(28).U64(4 + 36 + 24 + 36 + 8 + 400).U64(400).U64(200).U32(0);
  rf64.Fmt(1, 8000, 16).Raw(stray.bytes).Tag("data").U32(0xFFFFFFFF).Raw(audio);

  struct Case {
    const char* Name;
    const Bytes& File;
    bool RF64;
  } cases[] = {{"plain RIFF", plain.bytes, false}, {"second ds64 of an RF64 file", rf64.bytes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write("stray.wav", c.File);
    ReportCapture report;
    const bool written = WriteTags(path, {{L"Description", L"Take 2"}, {L"title", L"Hello"}}, &report);
    EXPECT_TRUE(written);
    EXPECT_EQ(report.Errors(), "");
    if (!written) continue;
    const Bytes file = ReadFileBytes(path);
    const ParsedWave parsed = ParseWaveFile(path);
    EXPECT_EQ(parsed.RF64, c.RF64);
    EXPECT_EQ(parsed.Data, audio);
    EXPECT_NE(std::search(file.begin(), file.end(), stray.bytes.begin(), stray.bytes.end()), file.end())
        << "the stray ds64 chunk changed";
    if (c.RF64) {
      // The record itself holds the new sizes.
      const size_t at = static_cast<size_t>(
          std::search(file.begin(), file.end(), rf64.bytes.begin() + recordAt, rf64.bytes.begin() + recordAt + 4) -
          file.begin());
      ASSERT_LT(at + 36, file.size());
      EXPECT_EQ(ReadLe64(file, at + 8), file.size() - 8);
      EXPECT_EQ(ReadLe64(file, at + 16), 400u);
    } else {
      EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
    }
    NTag tags = ReadTags(path);
    EXPECT_EQ(Narrow(tags.GetTag(L"Description")), "Take 2");
    EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "Hello");
    EXPECT_EQ(capture.Errors(), "");
  }
}

// An RF64 file keeps its ds64 record as the first chunk (readers such as ffmpeg look for
// it right behind "WAVE"): a new bext chunk goes in behind the record, not in front.
TEST_F(WaveTags, ABextChunkGoesBehindTheDS64RecordOfAnRF64File) {
  const std::string path = scratch.File("rf64.wav");
  ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=0.1:sample_rate=8000 "
                    "-c:a pcm_s16le -rf64 always -y '" + path + "'"))
      << "ffmpeg could not make an RF64 file";
  const ParsedWave before = ParseWaveFile(path);
  ASSERT_TRUE(before.RF64);
  ASSERT_EQ(before.ChunkIds.front(), "ds64");

  ASSERT_TRUE(WriteTags(path, {{L"Description", L"Take 2"}, {L"title", L"Hello"}}));
  EXPECT_EQ(capture.Errors(), "");
  const ParsedWave after = ParseWaveFile(path);
  EXPECT_TRUE(after.RF64);
  ASSERT_GE(after.ChunkIds.size(), 2u);
  EXPECT_EQ(after.ChunkIds[0], "ds64");
  EXPECT_EQ(after.ChunkIds[1], "bext");
  EXPECT_EQ(after.Data, before.Data);
  NTag tags = ReadTags(path);
  EXPECT_EQ(Narrow(tags.GetTag(L"Description")), "Take 2");
  // ffprobe reads the edited file, its audio and its title.
  const std::string probe = RunCommand("ffprobe -v error -show_entries stream=duration:format_tags=title -of "
                                       "default=noprint_wrappers=1 '" + path + "' 2>&1");
  EXPECT_NE(probe.find("duration=0.100000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("TAG:title=Hello"), std::string::npos) << probe;
}

TEST_F(WaveTags, TagCreationSettingsChooseTheChunks) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 16).Tag("data").U32(100).Raw(Audio(100));
  const Bytes plain = w.FixRiffSize().bytes;

  ScopedSettings::Tagging(L"WaveTagDefault", 2);  // (none)
  const std::string none = Write("none.wav", plain);
  ASSERT_TRUE(WriteTags(none, {{L"title", L"x"}}));
  EXPECT_EQ(ReadFileBytes(none), plain);
  EXPECT_EQ(capture.Errors(), "");

  ScopedSettings::Tagging(L"WaveTagDefault", 1);  // LIST only
  const std::string listOnly = Write("listonly.wav", plain);
  ASSERT_TRUE(WriteTags(listOnly, {{L"title", L"x"}}));
  EXPECT_EQ(ParseWaveFile(listOnly).Layout(), "fmt |data|LIST");

  ScopedSettings::Tagging(L"WaveTagDefault", 3);  // ID3 only
  const std::string id3Only = Write("id3only.wav", plain);
  ASSERT_TRUE(WriteTags(id3Only, {{L"title", L"x"}}));
  EXPECT_EQ(capture.Errors(), "");
  const ParsedWave parsed = ParseWaveFile(id3Only);
  EXPECT_EQ(parsed.Layout(), "fmt |data|id3 ");
  EXPECT_EQ(parsed.Data, Audio(100));
  EXPECT_EQ(Narrow(ReadTags(id3Only).GetTag(L"Title")), "x");

  // A file that has an "id3 " chunk keeps getting its tags there, whatever the setting.
  ScopedSettings::Tagging(L"WaveTagDefault", 0);
  RiffBytes withId3;
  withId3.Raw(plain).Tag("id3 ").U32(10).Tag("ID3\x03").Fill(6, 0).FixRiffSize();
  const std::string hasId3 = Write("hasid3.wav", withId3.bytes);
  ASSERT_TRUE(WriteTags(hasId3, {{L"title", L"y"}}));
  EXPECT_EQ(capture.Errors(), "");
  EXPECT_EQ(ParseWaveFile(hasId3).Layout(), "fmt |data|id3 ");
  EXPECT_EQ(Narrow(ReadTags(hasId3).GetTag(L"Title")), "y");
}

TEST_F(WaveTags, TheDecoderModuleAnswersItsPropertyKeys) {
  clDecoder_Wave decoder(capture.Report());
  STModuleValue v{};
  v.Index = 1;
  ASSERT_TRUE(decoder.Get(L"Decodes", &v));
  EXPECT_EQ(std::wstring(v.Text1), L".bwf");
  EXPECT_EQ(std::wstring(v.Text2), L"Broadcast Wave Format");
  v = {};
  v.Index = 2;
  EXPECT_FALSE(decoder.Get(L"Decodes", &v));
  v = {};
  v.Index = 7;
  ASSERT_TRUE(decoder.Get(L"StreamingDecodes", &v));
  EXPECT_EQ(std::wstring(v.Text1), L"application/x-wave");
  v.Index = 8;
  EXPECT_FALSE(decoder.Get(L"StreamingDecodes", &v));
  v = {};
  v.Index = 4;
  v.Choice = 2;
  ASSERT_TRUE(decoder.Get(L"ID Tag Options", &v));
  EXPECT_EQ(std::wstring(v.Text1), L"LIST Padding Type");
  EXPECT_EQ(std::wstring(v.Text2), L"Tagging\\WaveLISTPadding");
  EXPECT_EQ(std::wstring(v.Text3), L"(none)");
  v.Choice = 3;
  EXPECT_FALSE(decoder.Get(L"ID Tag Options", &v));
  v = {};
  EXPECT_FALSE(decoder.Get(L"decodes", &v));  // keys are case-sensitive

  v = {};
  v.Choice = 1;
  EXPECT_FALSE(decoder.Set(L"TPE2OptionOverride", &v));
  EXPECT_EQ(decoder.FileReader.Overrides.TPE2Mode, STID3v2Overrides::Override);
  v.Choice = 0;
  EXPECT_FALSE(decoder.Set(L"TIT1OptionOverride", &v));
  EXPECT_EQ(decoder.FileReader.Overrides.TIT1Mode, STID3v2Overrides::Default);
}
