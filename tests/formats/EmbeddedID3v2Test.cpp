// ID3v2 tags inside WAV "id3 " chunks, AIFF "ID3 " chunks and behind the audio of DSF
// files: tags written by mutagen read back through conversions by the built program,
// tags the program writes read back by mutagen, the audio bytes untouched by tag edits,
// chunks cut short by the file or their FORM read only as far as they reach, failed
// edits leaving the file as it was, and pad bytes of odd chunks kept.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "formats/AiffTestSupport.h"
#include "formats/DsdTestSupport.h"
#include "formats/WaveTestSupport.h"
#include "formats/aiff/clDecoder_AIFF.h"
#include "formats/dsd/clDecoder_DSD.h"
#include "formats/riff/clDecoder_Wave.h"
#include "tags/NTag.h"

using namespace wavetest;

namespace {

enum class Kind { Wave, Aiff, Dsf };

const char* MutagenClass(Kind kind) {
  switch (kind) {
    case Kind::Wave: return "mutagen.wave.WAVE";
    case Kind::Aiff: return "mutagen.aiff.AIFF";
    case Kind::Dsf: return "mutagen.dsf.DSF";
  }
  return "";
}

// The audio bytes of a file, found without the system's own code: the "data" payload of
// a WAV, the SSND payload of an AIFF, the data chunk of a DSF.
Bytes AudioOf(Kind kind, const Bytes& file) {
  if (kind == Kind::Wave) return ParseWave(file).Data;
  if (kind == Kind::Aiff) {
    for (size_t at = 12; at + 8 <= file.size();) {
      const uint32_t size = aifftest::ReadBe32(file, at + 4);
      if (FourCC(file, at) == "SSND") return Bytes(file.begin() + at + 8, file.begin() + at + 8 + size);
      at += 8 + size + (size & 1);
    }
    return {};
  }
  const uint64_t fmtSize = ReadLe64(file, 28 + 4);
  const size_t data = 28 + fmtSize;
  const uint64_t dataSize = ReadLe64(file, data + 4);
  return Bytes(file.begin() + data, file.begin() + data + dataSize);
}

class EmbeddedID3v2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    settings = std::make_unique<ScopedSettings>(scratch.File("XRegistry"));
    ASSERT_TRUE(Shell("convert -size 8x8 xc:red '" + File("cover.png") + "'"));
  }
  std::string File(const std::string& name) const { return scratch.File(name); }

  // Runs a Python script with Debian's interpreter (mutagen is a Debian package); its
  // standard output.
  std::string Python(const std::string& script) {
    const std::string path = File("script.py");
    WriteFileBytes(path, Bytes(script.begin(), script.end()));
    int status = 0;
    const std::string out = RunCommand("/usr/bin/python3 '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  // Title, artists "A" and "B", track "3/12" and a front cover, written by mutagen.
  void TagWithMutagen(Kind kind, const std::string& path) {
    Python(std::string("import mutagen.wave, mutagen.aiff, mutagen.dsf\n"
                       "from mutagen.id3 import TIT2, TPE1, TRCK, APIC\n"
                       "f = ") +
           MutagenClass(kind) + "('" + path +
           "')\n"
           "f.add_tags()\n"
           "f.tags.add(TIT2(encoding=3, text='Title'))\n"
           "f.tags.add(TPE1(encoding=3, text=['A', 'B']))\n"
           "f.tags.add(TRCK(encoding=3, text='3/12'))\n"
           "f.tags.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=open('" +
           File("cover.png") + "', 'rb').read()))\n" + "f.save()\n");
  }

  // What mutagen reads from a file's ID3v2 tag: one line per text frame (values joined
  // by "|"), one per picture (type, MIME type, whether the bytes are the cover's).
  std::string MutagenReads(Kind kind, const std::string& path) {
    return Python(std::string("import mutagen.wave, mutagen.aiff, mutagen.dsf\n"
                              "f = ") +
                  MutagenClass(kind) + "('" + path +
                  "')\n"
                  "cover = open('" +
                  File("cover.png") +
                  "', 'rb').read()\n"
                  "for key in sorted(f.tags.keys() if f.tags else []):\n"
                  "    frame = f.tags[key]\n"
                  "    if key.startswith('APIC'):\n"
                  "        print('APIC', int(frame.type), frame.mime, frame.data == cover)\n"
                  "    elif key.startswith('T'):\n"
                  "        print(frame.FrameID, '|'.join(str(t) for t in frame.text))\n");
  }

  NTag ReadWithModule(Kind kind, const std::string& path, std::string* summary = nullptr) {
    const std::wstring name(path.begin(), path.end());
    STDecoderOpen open{};
    open.FileName = name.c_str();
    open.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;
    NTag tags;
    auto take = [&](auto& decoder) {
      if (!decoder.Open(&open)) return;
      tags.FromRawData(open.Tags, open.TagsSize);
      if (summary) {
        NTag properties;
        properties.FromRawData(open.Properties, open.PropertiesSize);
        *summary = Narrow(properties.GetTag(L"ID Tag"));
      }
      decoder.Close(nullptr);
    };
    if (kind == Kind::Wave) {
      clDecoder_Wave decoder(capture.Report());
      take(decoder);
    } else if (kind == Kind::Aiff) {
      clDecoder_AIFF decoder(capture.Report());
      take(decoder);
    } else {
      clDecoder_DSD decoder(capture.Report());
      take(decoder);
    }
    return tags;
  }

  bool WriteWithModule(Kind kind, const std::string& path, const NTag& tags) {
    XMemBuffer blob;
    tags.ToRawData(blob);
    const std::wstring name(path.begin(), path.end());
    STModuleValue value{};
    value.Text1 = name.c_str();
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.used);
    if (kind == Kind::Wave) return clDecoder_Wave(capture.Report()).Set(L"IDTags", &value) != 0;
    if (kind == Kind::Aiff) return clDecoder_AIFF(capture.Report()).Set(L"IDTags", &value) != 0;
    return clDecoder_DSD(capture.Report()).Set(L"IDTags", &value) != 0;
  }

  int DeleteWithModule(Kind kind, const std::string& path, const wchar_t* names) {
    const std::wstring name(path.begin(), path.end());
    if (kind == Kind::Wave) {
      clDecoder_Wave decoder(capture.Report());
      return decoder.DeleteATag(name.c_str(), names);
    }
    if (kind == Kind::Aiff) {
      clDecoder_AIFF decoder(capture.Report());
      return decoder.DeleteATag(name.c_str(), names);
    }
    clDecoder_DSD decoder(capture.Report());
    return decoder.DeleteATag(name.c_str(), names);
  }

  // A short untagged source of the kind.
  std::string MakeSource(Kind kind, const std::string& name) {
    const std::string path = File(name);
    if (kind == Kind::Dsf) {
      using namespace dsdtest;
      WriteFileBytes(path, MakeDsf({Modulate(1000, 0.5, 2822400, 0.25), Modulate(1000, 0.5, 2822400, 0.25, 1.0)}));
    } else {
      EXPECT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 1 sine 1000"));
    }
    return path;
  }

  int Convert(const std::string& in, const std::string& out, const std::string& encoder) {
    return aifftest::RunTransmuter(scratch.Path(), "'-infile=" + in + "' '-outfile=" + out + "' -convert_to=" + encoder);
  }

  ScratchFolder scratch;
  std::unique_ptr<ScopedSettings> settings;
  ReportCapture capture;
};

const char* const kMutagenTags =
    "APIC 3 image/png True\n"
    "TIT2 Title\n"
    "TPE1 A|B\n"
    "TRCK 3/12\n";

struct SourceCase {
  Kind kind;
  const char* name;
};

}  // namespace

TEST_F(EmbeddedID3v2, TagsOfTheSourceReachWaveAndAiffOutputs) {
  for (const SourceCase& source : {SourceCase{Kind::Wave, "t.wav"}, SourceCase{Kind::Aiff, "t.aiff"},
                                   SourceCase{Kind::Dsf, "t.dsf"}}) {
    SCOPED_TRACE(source.name);
    const std::string in = MakeSource(source.kind, source.name);
    TagWithMutagen(source.kind, in);
    ASSERT_EQ(MutagenReads(source.kind, in), kMutagenTags);

    std::string summary;
    NTag read = ReadWithModule(source.kind, in, &summary);
    EXPECT_EQ(Narrow(read.GetTag(L"Title")), "Title");
    EXPECT_EQ(Narrow(read.GetTag(L"Artist")), "A\rB");
    EXPECT_EQ(Narrow(read.GetTag(L"Track")), "3/12");
    XStr typeName, description;
    EXPECT_NE(read.GetAlbumArt(1, typeName, description), nullptr);
    EXPECT_EQ(summary, source.kind == Kind::Wave ? "ID3" : source.kind == Kind::Aiff ? "iTunes ID3" : "ID3v2.4");

    for (const auto& [out, encoder, kind] :
         {std::tuple{std::string("o.wav"), "Wave", Kind::Wave}, std::tuple{std::string("o.aiff"), "AIFF", Kind::Aiff}}) {
      SCOPED_TRACE(out);
      std::filesystem::remove(File(out));
      ASSERT_EQ(Convert(in, File(out), encoder), 0);
      // The output carries the tag as one ID3v2.3 tag; mutagen reads the two artists back
      // as the one text "A/B" of version 2.3.
      EXPECT_EQ(MutagenReads(kind, File(out)),
                "APIC 3 image/png True\n"
                "TIT2 Title\n"
                "TPE1 A/B\n"
                "TRCK 3/12\n");
      NTag again = ReadWithModule(kind, File(out));
      EXPECT_EQ(Narrow(again.GetTag(L"Artist")), "A\rB");
      EXPECT_EQ(Narrow(again.GetTag(L"Track")), "3/12");
    }
  }
}

TEST_F(EmbeddedID3v2, TagsWrittenByTheProgramReadBackInMutagenWithTheAudioUnchanged) {
  for (const SourceCase& target : {SourceCase{Kind::Wave, "w.wav"}, SourceCase{Kind::Aiff, "a.aiff"},
                                   SourceCase{Kind::Dsf, "d.dsf"}}) {
    SCOPED_TRACE(target.name);
    const std::string path = MakeSource(target.kind, target.name);
    // A tag of mutagen's first (with its padding and, in chunks, an odd size), then ours
    // over it: fields not named stay, named ones change.
    TagWithMutagen(target.kind, path);
    const Bytes audio = AudioOf(target.kind, ReadFileBytes(path));
    ASSERT_FALSE(audio.empty());

    NTag tags;
    tags.AddTag(L"Title", L"Neuer Titel \u00e9\u4e2d");
    tags.AddTag(L"Album", L"Album");
    tags.AddTag(L"Year", L"2004-05-06");
    ASSERT_TRUE(WriteWithModule(target.kind, path, tags)) << capture.Errors();
    EXPECT_EQ(capture.Errors(), "");
    const Bytes after = ReadFileBytes(path);
    EXPECT_EQ(AudioOf(target.kind, after), audio);
    // Every tag is written over the one the file has, keeping its version 2.4 and every
    // frame the write does not change.
    const std::string artists = "TPE1 A|B";
    EXPECT_EQ(MutagenReads(target.kind, path),
              "APIC 3 image/png True\n"
              "TALB Album\n"
              "TDRC 2004\n"
              "TIT2 Neuer Titel \u00e9\u4e2d\n" +
                  artists +
                  "\n"
                  "TRCK 3/12\n");
    if (target.kind == Kind::Dsf) {
      // The header states the file's size and where the tag begins.
      EXPECT_EQ(ReadLe64(after, 12), after.size());
      const uint64_t offset = ReadLe64(after, 20);
      ASSERT_LT(offset, after.size());
      EXPECT_EQ(FourCC(after, offset).substr(0, 3), "ID3");
    } else if (target.kind == Kind::Wave) {
      const ParsedWave w = ParseWave(after);
      ASSERT_TRUE(w.Ok) << w.Error;
      EXPECT_EQ(ReadLe32(after, 4), after.size() - 8);
      EXPECT_EQ(w.Payloads.at("id3 ").size() % 2, 0u);
    } else {
      EXPECT_EQ(aifftest::ReadBe32(after, 4), after.size() - 8);
    }

    // Deleting one field leaves the others; deleting the whole tag leaves the audio.
    ASSERT_EQ(DeleteWithModule(target.kind, path, L"Album\0"), 1) << capture.Errors();
    EXPECT_EQ(MutagenReads(target.kind, path).find("TALB"), std::string::npos);
    EXPECT_NE(MutagenReads(target.kind, path).find(artists), std::string::npos);
    ASSERT_EQ(DeleteWithModule(target.kind, path, nullptr), 1) << capture.Errors();
    const Bytes bare = ReadFileBytes(path);
    EXPECT_EQ(AudioOf(target.kind, bare), audio);
    EXPECT_EQ(ReadWithModule(target.kind, path).GetTag(L"Title").IsEmpty(), true);
    EXPECT_EQ(capture.Errors(), "");
  }
}

TEST_F(EmbeddedID3v2, TagsForAnUntaggedFileAreWrittenAsANewTag) {
  for (const SourceCase& target : {SourceCase{Kind::Wave, "w.wav"}, SourceCase{Kind::Aiff, "a.aiff"},
                                   SourceCase{Kind::Dsf, "d.dsf"}}) {
    SCOPED_TRACE(target.name);
    const std::string path = MakeSource(target.kind, target.name);
    const Bytes before = ReadFileBytes(path);
    // Items an ID3v2 tag has no frame for make no tag at all.
    NTag nothing;
    nothing.AddTagData(L"_crc", "x", 1);
    ASSERT_TRUE(WriteWithModule(target.kind, path, nothing));
    EXPECT_EQ(ReadFileBytes(path), before);

    NTag tags;
    tags.AddTag(L"Artist", L"Somebody");
    ASSERT_TRUE(WriteWithModule(target.kind, path, tags)) << capture.Errors();
    EXPECT_EQ(MutagenReads(target.kind, path), "TPE1 Somebody\n");
    EXPECT_EQ(AudioOf(target.kind, ReadFileBytes(path)), AudioOf(target.kind, before));
  }
}

TEST_F(EmbeddedID3v2, AChunkCutShortIsReadOnlyAsFarAsItReaches) {
  // A tag whose title comes first and whose cover is cut off by the end of the file.
  const std::string wav = MakeSource(Kind::Wave, "cut.wav");
  TagWithMutagen(Kind::Wave, wav);
  Bytes file = ReadFileBytes(wav);
  const ParsedWave w = ParseWave(file);
  ASSERT_TRUE(w.Ok);
  // mutagen writes the frames in the order TIT2, TPE1, TRCK, APIC: keep the first ones.
  const size_t tagAt = file.size() - w.Payloads.at("id3 ").size() - (w.Payloads.at("id3 ").size() & 1);
  file.resize(tagAt + 10 + 60);
  WriteFileBytes(wav, file);
  NTag tags = ReadWithModule(Kind::Wave, wav);
  EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "Title");
  XStr typeName, description;
  EXPECT_EQ(tags.GetAlbumArt(1, typeName, description), nullptr);

  // An AIFF whose FORM ends inside the tag: the bytes behind the FORM hold a whole
  // artist frame, which must not be taken for part of the tag.
  aifftest::AiffBytes a;
  Bytes frames;
  auto frame = [&frames](const std::string& id, const std::string& text) {
    const uint32_t size = static_cast<uint32_t>(text.size() + 1);
    frames.insert(frames.end(), id.begin(), id.end());
    for (int i = 3; i >= 0; --i) frames.push_back(static_cast<uint8_t>(size >> (8 * i)));
    frames.push_back(0);
    frames.push_back(0);
    frames.push_back(0);
    frames.insert(frames.end(), text.begin(), text.end());
  };
  frame("TIT2", "Inside");
  const size_t inside = frames.size();
  frame("TPE1", "Outside");
  Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, static_cast<uint8_t>(frames.size())};
  tag.insert(tag.end(), frames.begin(), frames.end());
  a.Tag("FORM").U32(0).Tag("AIFF").Comm(1, 2, 16, 8000).Ssnd({0, 1, 0, 2}).Tag("ID3 ").U32(
      static_cast<uint32_t>(tag.size()));
  a.Raw(tag);
  Bytes aiff = a.FixFormSize().bytes;
  // The FORM takes only the header and the first frame of the tag.
  const uint32_t formSize = static_cast<uint32_t>(aiff.size() - 8 - (frames.size() - inside));
  for (int i = 0; i < 4; ++i) aiff[4 + i] = static_cast<uint8_t>(formSize >> (24 - 8 * i));
  const std::string aiffPath = File("form.aiff");
  WriteFileBytes(aiffPath, aiff);
  NTag fromAiff = ReadWithModule(Kind::Aiff, aiffPath);
  EXPECT_EQ(Narrow(fromAiff.GetTag(L"Title")), "Inside");
  EXPECT_TRUE(fromAiff.GetTag(L"Artist").IsEmpty());

  // A tag that states more than its chunk is damage, and skipped.
  Bytes liar = aiff;
  for (int i = 0; i < 4; ++i) liar[4 + i] = static_cast<uint8_t>((aiff.size() - 8) >> (24 - 8 * i));
  const size_t chunkAt = aiff.size() - tag.size() - 8;
  liar[chunkAt + 7] = static_cast<uint8_t>(liar[chunkAt + 7] - 20);
  liar.resize(liar.size() - 20);
  for (int i = 0; i < 4; ++i) liar[4 + i] = static_cast<uint8_t>((liar.size() - 8) >> (24 - 8 * i));
  WriteFileBytes(aiffPath, liar);
  EXPECT_TRUE(ReadWithModule(Kind::Aiff, aiffPath).GetTag(L"Title").IsEmpty());
}

TEST_F(EmbeddedID3v2, AWriteThatFailsLeavesTheFileAsItWas) {
  NTag big;
  big.AddTag(L"Title", L"Grown");
  XMemBuffer picture;
  ASSERT_TRUE(picture.Alloc(64 * 1024, false, true));
  picture.used = picture.size;
  big.AddTagBuffer(L"_albumart_1_Front Album Cover", picture);
  for (const SourceCase& target : {SourceCase{Kind::Wave, "w.wav"}, SourceCase{Kind::Aiff, "a.aiff"},
                                   SourceCase{Kind::Dsf, "d.dsf"}}) {
    SCOPED_TRACE(target.name);
    const std::string path = MakeSource(target.kind, target.name);
    TagWithMutagen(target.kind, path);
    if (target.kind == Kind::Aiff) {
      // The tag chunk in front of the audio: the edit has to move the audio.
      aifftest::AiffBytes a;
      const Bytes tagged = ReadFileBytes(path);
      Bytes id3;
      Bytes rest;
      for (size_t at = 12; at + 8 <= tagged.size();) {
        const uint32_t size = aifftest::ReadBe32(tagged, at + 4);
        const size_t full = 8 + size + (size & 1);
        Bytes& into = FourCC(tagged, at) == "ID3 " ? id3 : rest;
        into.insert(into.end(), tagged.begin() + at, tagged.begin() + at + full);
        at += full;
      }
      a.Tag("FORM").U32(0).Tag("AIFF").Raw(id3).Raw(rest);
      WriteFileBytes(path, a.FixFormSize().bytes);
    }
    const Bytes before = ReadFileBytes(path);
    {
      GrowthRefused refused(before.size() + 100);
      ASSERT_TRUE(refused.ok);
      EXPECT_FALSE(WriteWithModule(target.kind, path, big));
    }
    EXPECT_NE(capture.Errors(), "");
    EXPECT_EQ(ReadFileBytes(path), before);
    // Nothing is left beside the file.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
      files += entry.path().string().find(".rewrite.tmp") != std::string::npos;
    EXPECT_EQ(files, 0);
  }
}

TEST_F(EmbeddedID3v2, OddChunksKeepTheirPadBytes) {
  // WAV: an odd chunk behind an odd "id3 " chunk of mutagen's; AIFF: the same behind the
  // "ID3 " chunk. The tag grows and moves them.
  for (const SourceCase& target : {SourceCase{Kind::Wave, "w.wav"}, SourceCase{Kind::Aiff, "a.aiff"}}) {
    SCOPED_TRACE(target.name);
    const std::string path = MakeSource(target.kind, target.name);
    TagWithMutagen(target.kind, path);
    Bytes file = ReadFileBytes(path);
    const Bytes odd = {'a', 'p', 'p', 'l', 'e', 's'};
    Bytes chunk = {'A', 'P', 'P', 'L', 0, 0, 0, 0};
    Bytes payload = odd;
    payload.push_back('!');  // seven bytes: odd
    if (target.kind == Kind::Wave)
      chunk[4] = 7;
    else
      chunk[7] = 7;
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    chunk.push_back(0xEE);  // a pad byte that is not zero must stay what it is
    file.insert(file.end(), chunk.begin(), chunk.end());
    const uint32_t outer = static_cast<uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i)
      file[4 + i] = static_cast<uint8_t>(target.kind == Kind::Wave ? outer >> (8 * i) : outer >> (24 - 8 * i));
    WriteFileBytes(path, file);

    NTag tags;
    tags.AddTag(L"Comment", std::wstring(3001, L'c').c_str());
    ASSERT_TRUE(WriteWithModule(target.kind, path, tags)) << capture.Errors();
    const Bytes after = ReadFileBytes(path);
    ASSERT_GE(after.size(), chunk.size());
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), after.end() - chunk.size()));
    // Every chunk lies where the sizes before it say.
    size_t at = 12;
    std::string layout;
    while (at + 8 <= after.size()) {
      const uint32_t size = target.kind == Kind::Wave ? ReadLe32(after, at + 4) : aifftest::ReadBe32(after, at + 4);
      layout += FourCC(after, at) + ";";
      at += 8 + size + (size & 1);
    }
    EXPECT_EQ(at, after.size()) << layout;
    EXPECT_NE(MutagenReads(target.kind, path).find("TIT2 Title\n"), std::string::npos);
  }
}

TEST_F(EmbeddedID3v2, BytesBehindTheFormAreLeftOutOfAnEditedAiff) {
  const std::string path = MakeSource(Kind::Aiff, "junk.aiff");
  Bytes file = ReadFileBytes(path);
  const Bytes audio = AudioOf(Kind::Aiff, file);
  file.insert(file.end(), {'j', 'u', 'n', 'k', '!'});
  WriteFileBytes(path, file);

  NTag tags;
  tags.AddTag(L"Title", L"Behind");
  ASSERT_TRUE(WriteWithModule(Kind::Aiff, path, tags)) << capture.Errors();
  Bytes after = ReadFileBytes(path);
  EXPECT_EQ(aifftest::ReadBe32(after, 4) + 8u, after.size());
  EXPECT_EQ(AudioOf(Kind::Aiff, after), audio);
  EXPECT_EQ(MutagenReads(Kind::Aiff, path), "TIT2 Behind\n");

  // The same when the tag goes and when it changes in front of the junk.
  file.insert(file.end(), {'m', 'o', 'r', 'e'});
  after.insert(after.end(), {'m', 'o', 'r', 'e'});
  WriteFileBytes(path, after);
  tags.AddTag(L"Album", std::wstring(500, L'a').c_str());
  ASSERT_TRUE(WriteWithModule(Kind::Aiff, path, tags)) << capture.Errors();
  after = ReadFileBytes(path);
  EXPECT_EQ(aifftest::ReadBe32(after, 4) + 8u, after.size());
  after.insert(after.end(), {'m', 'o', 'r', 'e'});
  WriteFileBytes(path, after);
  ASSERT_EQ(DeleteWithModule(Kind::Aiff, path, nullptr), 1) << capture.Errors();
  after = ReadFileBytes(path);
  EXPECT_EQ(aifftest::ReadBe32(after, 4) + 8u, after.size());
  EXPECT_EQ(AudioOf(Kind::Aiff, after), audio);
  EXPECT_EQ(capture.Errors(), "");
}

// A fuzz finding: an "ID3 " chunk that runs past its FORM, removed; the edit left the
// bytes behind the FORM in place, so the file no longer ended where its FORM said.
TEST_F(EmbeddedID3v2, RemovingAChunkPastTheFormEndsTheFileWithTheForm) {
  Bytes input = ReadFileBytes(std::string(ORBISYNC_SOURCE_DIR) +
                              "/tests/fixtures/fuzz/aiff_chunk_edit-id3-removal-keeps-bytes-behind-the-form.bin");
  ASSERT_GT(input.size(), 12u);
  input.pop_back();  // the fuzz target's control byte: remove the whole tag
  const std::string path = File("past-form.aiff");
  WriteFileBytes(path, input);
  const Bytes audio = AudioOf(Kind::Aiff, input);
  ASSERT_EQ(DeleteWithModule(Kind::Aiff, path, nullptr), 1) << capture.Errors();
  const Bytes after = ReadFileBytes(path);
  EXPECT_EQ(aifftest::ReadBe32(after, 4) + 8u, after.size());
  EXPECT_EQ(AudioOf(Kind::Aiff, after), audio);
  EXPECT_EQ(RunCommand("grep -c 'ID3 ' '" + path + "'"), "0\n");
}

// A fuzz finding: the last chunk states more than its FORM holds (the scan clamps it);
// with the "ID3 " chunk in front of it removed, its header kept the old size and reached
// past the new end of the FORM.
TEST_F(EmbeddedID3v2, RemovingAChunkRewritesTheClampedLastHeader) {
  Bytes input = ReadFileBytes(std::string(ORBISYNC_SOURCE_DIR) +
                              "/tests/fixtures/fuzz/aiff_chunk_edit-id3-removal-leaves-last-chunk-reaching-past-the-form.bin");
  ASSERT_GT(input.size(), 12u);
  input.pop_back();  // the fuzz target's control byte: remove the whole tag
  const std::string path = File("clamped.aiff");
  WriteFileBytes(path, input);
  ASSERT_EQ(DeleteWithModule(Kind::Aiff, path, nullptr), 1) << capture.Errors();
  const Bytes after = ReadFileBytes(path);
  ASSERT_EQ(aifftest::ReadBe32(after, 4) + 8u, after.size());
  // Every chunk, the last one too, ends inside the FORM.
  std::string layout;
  size_t at = 12;
  while (at + 8 <= after.size()) {
    const uint32_t size = aifftest::ReadBe32(after, at + 4);
    layout += FourCC(after, at) + ":" + std::to_string(size) + ";";
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(at, after.size()) << layout;
  EXPECT_EQ(layout, "COMM:18;SSND:328;APPL:1;");
}
