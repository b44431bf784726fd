// The "Wave64" decoder module: its answers, audio from files made by sox and ffmpeg
// (through the built program, against sox's own decoding), length and properties,
// damaged files, and the tags it reads and writes in place.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "formats/AiffTestSupport.h"
#include "formats/ReaderFixture.h"
#include "formats/Wave64TestSupport.h"
#include "formats/WaveTestSupport.h"
#include "formats/w64/clDecoder_Wave64.h"
#include "fixtures/ScratchFolder.h"
#include "tags/NTag.h"

using namespace w64test;
using aifftest::FfmpegSamples;
using aifftest::RunTransmuter;
using aifftest::SoxSamples;
using wavetest::Narrow;
using wavetest::ScopedSettings;
using wavetest::Shell;

namespace {

// A file that cannot be opened reads as empty text, so a run that wrote no error file compares
// equal to "".
std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Counts line ends, so a last line without one is not counted.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Gives the same bytes for the same n, so a test can build the expected audio again instead of
// keeping it. The values run 1, 14, 27 and so on; as 13 is odd, they repeat only after 256 bytes,
// and a shift by a few bytes shows.
Bytes Audio(size_t n) {
  Bytes audio(n);
  for (size_t i = 0; i < n; ++i) audio[i] = static_cast<uint8_t>(i * 13 + 1);
  return audio;
}

// Low byte first: 4000, or 0FA0 in hexadecimal, becomes A0 0F 00 00.
Bytes Le32(uint32_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}; }

// Reading goes through Open, which leaves its outcome in opened; WriteTags and DeleteTags instead
// use a module that has no file open and hand it the path. ConvertToWave tests the same decoder
// from outside, through the built program.
class Wave64Decoder : public ReaderFixture {
 protected:
  // Opens path with the given flags (and decode range) in a fresh module.
  std::unique_ptr<clDecoder_Wave64> Open(const std::string& path, uint32_t flags, STDecoderOpen& request,
                                         int64_t rangeStart = 0) {
    auto decoder = std::make_unique<clDecoder_Wave64>(capture.Report());
    // The range has to be set before Open, which works out the length from it. An OutValue of -1
    // leaves the end open: the length test below counts up to the last audio byte.
    if (rangeStart != 0) {
      STModuleValue range{};
      range.InValue = rangeStart;
      range.OutValue = -1;
      decoder->Set(L"Set Decode Range", &range);
    }
    // The request keeps a pointer to the name, so the text lives in the fixture and not in a
    // local. Each byte becomes one wide character, which suits plain ASCII paths.
    name.assign(path.begin(), path.end());
    // Callers may pass a request used before; clearing it keeps old results from passing for new
    // ones.
    request = STDecoderOpen{};
    request.FileName = name.c_str();
    request.Flags = flags;
    // The module is the return value, so success is reported here; callers check it before they
    // use the request.
    opened = decoder->Open(&request) != 0;
    return decoder;
  }
  // Returns an empty list and leaves summary alone when the file does not open; opened tells that
  // case from a file without tags.
  NTag ReadTags(const std::string& path, std::string* summary = nullptr) {
    STDecoderOpen request;
    auto decoder = Open(path, STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps, request);
    NTag tags;
    if (!opened) return tags;
    // The request holds raw pointers to the tags and properties, so both are unpacked before the
    // module is closed.
    tags.FromRawData(request.Tags, request.TagsSize);
    if (summary) {
      NTag properties;
      properties.FromRawData(request.Properties, request.PropertiesSize);
      *summary = Narrow(properties.GetTag(L"ID Tag"));
    }
    decoder->Close(nullptr);
    return tags;
  }
  // The path goes in Text1, the packed tags in Data and their length in Choice. The locals wide
  // and blob own that memory and must outlive the Set call.
  bool WriteTags(const std::string& path, const std::vector<std::pair<const wchar_t*, const wchar_t*>>& items) {
    clDecoder_Wave64 decoder(capture.Report());
    const std::wstring wide(path.begin(), path.end());
    XMemBuffer blob = wavetest::TagBlob(items);
    STModuleValue value{};
    value.Text1 = wide.c_str();
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.size);
    return decoder.Set(L"IDTags", &value) != 0;
  }
  // names is a run of zero-terminated names closed by an empty one. An empty list or a null
  // pointer asks for the whole tag chunk to go.
  bool DeleteTags(const std::string& path, const wchar_t* names) {
    clDecoder_Wave64 decoder(capture.Report());
    const std::wstring wide(path.begin(), path.end());
    return decoder.DeleteATag(wide.c_str(), names) != 0;
  }
  // Converts in to a WAV file out through the program; the exit status, the error
  // file's text in errors.
  int ConvertToWave(const std::string& in, const std::string& out, std::string& errors, bool tags = false) {
    const std::string errorFile = scratch.File("errors.txt");
    // Tests call this in loops with one error file; without the removal, a run that reports
    // nothing would show the lines of the run before it.
    std::filesystem::remove(errorFile);
    const int status = RunTransmuter(scratch.Path(), "'-infile=" + in + "' '-outfile=" + out +
                                                         "' -convert_to=Wave '-errorfile=" + errorFile + "'" +
                                                         (tags ? "" : " -noidtag"));
    errors = ReadText(errorFile);
    return status;
  }

  std::wstring name;
  // Outcome of the latest Open.
  bool opened = false;
};

}  // namespace

// sox decodes its own 32-bit float Wave64 files to other values than the same payload
// in a WAV file; ffmpeg is the judge of those.
TEST_F(Wave64Decoder, FilesOfSoxAndFfmpegConvertToTheSamplesTheToolsRead) {
  const std::string source = scratch.File("src.wav");
  // Different tones left and right let swapped channels show up as a difference. The -R option
  // makes sox's dither repeatable.
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 24 '" + source + "' synth 0.5 sine 440 sine 660 vol 0.8"));
  const struct {
    const char* Name;
    std::string Command;
    bool SoxJudges;
  } makers[] = {
      {"sox 16-bit", "sox -R IN -b 16 OUT", true},
      {"sox 24-bit", "sox -R IN OUT", true},
      {"sox 32-bit float", "sox -R IN -e floating-point -b 32 OUT", false},
      {"sox 8-bit", "sox -R IN -b 8 OUT", true},
      {"sox mono 32-bit", "sox -R IN -b 32 -c 1 OUT", true},
      {"ffmpeg 16-bit", "ffmpeg -v error -i IN -c:a pcm_s16le -f w64 OUT", true},
      {"ffmpeg 24-bit", "ffmpeg -v error -i IN -c:a pcm_s24le -f w64 OUT", true},
      {"ffmpeg 64-bit float", "ffmpeg -v error -i IN -c:a pcm_f64le -f w64 OUT", false},
  };
  for (const auto& maker : makers) {
    SCOPED_TRACE(maker.Name);
    const std::string in = scratch.File("in.w64");
    const std::string out = scratch.File("out.wav");
    std::string command = maker.Command;
    // Each call replaces the first match, so a command must name IN and OUT once each, in
    // capitals.
    command.replace(command.find("IN"), 2, "'" + source + "'");
    command.replace(command.find("OUT"), 3, "'" + in + "'");
    // Without this, a maker that wrote nothing would leave the previous maker's file to be tested,
    // and ffmpeg asks before it overwrites a file.
    std::filesystem::remove(in);
    ASSERT_TRUE(Shell(command));
    std::string errors;
    EXPECT_EQ(ConvertToWave(in, out, errors), 0) << errors;
    EXPECT_EQ(errors, "");
    if (maker.SoxJudges) {
      // One tool decodes both files, so its own conversion of the samples cancels out and a
      // difference comes from the module.
      EXPECT_EQ(SoxSamples(out), SoxSamples(in));
    }
    EXPECT_EQ(FfmpegSamples(out), FfmpegSamples(in));
  }
}

TEST_F(Wave64Decoder, DamagedFilesFailWithOneErrorLineAndNeverHang) {
  // A Wave64 file opens with 40 bytes, and every chunk has a 24-byte header that its size field
  // counts. Here "fmt " covers bytes 40 to 80 and the header of the audio chunk 80 to 104, so the
  // cut at 30 falls in the file header and the cut at 90 in a chunk header.
  const Bytes whole = W64Builder().Fmt(2, 8000, 16).Chunk("data", Audio(4000)).Build();
  // A third argument to Chunk overrides the size written: 24 + 400000 claims far more than the
  // 4000 bytes present, and 0 is less than the 24 bytes of the header itself.
  const struct {
    const char* Name;
    Bytes File;
    // Part of the expected line, found by search, so the text around it may differ.
    const char* Error;
  } cases[] = {
      {"cut inside the audio", Bytes(whole.begin(), whole.end() - 1000), "Error Chunk is out of file."},
      {"cut inside the header", Bytes(whole.begin(), whole.begin() + 30), "Error: File too small for RIFF."},
      {"cut inside a chunk header", Bytes(whole.begin(), whole.begin() + 90), "File error reading chunk."},
      {"audio size past the file size",
       W64Builder().Fmt(2, 8000, 16).Chunk("data", Audio(4000), 24 + 400000).Build(), "Error Chunk is out of file."},
      {"size of 0", W64Builder().Fmt(2, 8000, 16).Chunk("levl", Bytes(8), 0).Chunk("data", Audio(4000)).Build(),
       "Error chunk size is smaller than its header"},
      {"file size field of 0", W64Builder().Fmt(2, 8000, 16).Chunk("data", Audio(4000)).Build(0),
       "Error cannot find 'fmt ' chunk."},
      {"no data chunk", W64Builder().Fmt(2, 8000, 16).Build(), "Error cannot find 'data' chunk."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string in = Write("bad.w64", c.File);
    std::string errors;
    EXPECT_EQ(ConvertToWave(in, scratch.File("out.wav"), errors), 1);
    // One line exactly: a later stage that reports the same failure again breaks the test.
    EXPECT_EQ(Lines(errors), 1) << errors;
    EXPECT_NE(errors.find(c.Error), std::string::npos) << errors;
  }
}

TEST_F(Wave64Decoder, AnswersItsKeys) {
  clDecoder_Wave64 decoder(capture.Report());
  STModuleValue v{};
  EXPECT_EQ(decoder.Get(L"Decodes", &v), 1);
  EXPECT_EQ(XStr(v.Text1).GetUTF8(), std::string(".w64"));
  EXPECT_EQ(XStr(v.Text2).GetUTF8(), std::string("Wave64"));
  // Cleared between questions so that an earlier answer cannot pass for the next one. Index 1 is
  // refused because there is a single format; that is how a caller finds the end of the list.
  v = STModuleValue{};
  v.Index = 1;
  EXPECT_EQ(decoder.Get(L"Decodes", &v), 0);
  v = STModuleValue{};
  EXPECT_EQ(decoder.Get(L"StreamingDecodes", &v), 0);
  EXPECT_EQ(decoder.Get(L"Decoder Description", &v), 1);
  EXPECT_EQ(XStr(v.Text1).GetUTF8(), std::string("Wave64 Decoder"));
  v = STModuleValue{};
  // Index picks the option and Choice one of its values: Text1 is the label, Text2 the settings
  // key and Text3 the text of the choice. A choice that does not exist answers 0, as with 5 below.
  v.Index = 5;
  EXPECT_EQ(decoder.Get(L"ID Tag Options", &v), 1);
  EXPECT_EQ(XStr(v.Text1).GetUTF8(), std::string("LIST Padding Size"));
  EXPECT_EQ(XStr(v.Text2).GetUTF8(), std::string("Tagging\\Wave64LISTPaddingSize"));
  EXPECT_EQ(XStr(v.Text3).GetUTF8(), std::string("2 KB"));
  v.Choice = 5;
  EXPECT_EQ(decoder.Get(L"ID Tag Options", &v), 0);
  v = STModuleValue{};
  v.Index = 3;
  v.Choice = 1;
  EXPECT_EQ(decoder.Get(L"ID Tag Options", &v), 1);
  EXPECT_EQ(XStr(v.Text3).GetUTF8(), std::string("TRCK"));
  STDecoderOpen external{};
  // Packets handed in from outside are refused, with a line in the error report.
  external.Flags = STDecoderOpen::ExternalPackets;
  EXPECT_EQ(decoder.Open(&external), 0);
  EXPECT_NE(capture.Errors().find("Error cannot decode external-packet data."), std::string::npos);
}

// A "fact" count gives the length of the whole file whatever the format; a decode range
// that does not start at 0 takes it from the audio bytes.
TEST_F(Wave64Decoder, LengthComesFromFactForPCMTooAndPropertiesDescribeTheFile) {
  // The two sources of the length disagree on purpose: "fact" says 4000 samples, while 1600 bytes
  // of 16-bit mono are 800.
  const std::string path =
      Write("fact.w64", W64Builder().Fmt(1, 8000, 16).Chunk("fact", Le32(4000)).Chunk("levl", Bytes(3, 9))
                            .Chunk("data", Audio(1600)).Build());
  const uint32_t flags = STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps | STDecoderOpen::ReadIDTags;
  STDecoderOpen request;
  auto decoder = Open(path, flags, request);
  ASSERT_TRUE(opened) << capture.Errors();
  // 4000 samples at 8000 a second are 500 ms; the audio bytes would have given 100 ms.
  EXPECT_EQ(request.AudioInfo.Lengthmsec, 500);
  NTag properties;
  properties.FromRawData(request.Properties, request.PropertiesSize);
  EXPECT_EQ(Narrow(properties.GetTag(L"Sample Count")), "4,000");
  EXPECT_EQ(Narrow(properties.GetTag(L"Wave Header")), "Wave Format PCM");
  EXPECT_EQ(Narrow(properties.GetTag(L"Gapless")), "Yes");
  EXPECT_NE(Narrow(properties.GetTag(L"Riff Chunks")).find("'fmt ' "), std::string::npos);
  EXPECT_NE(Narrow(properties.GetTag(L"Riff Chunks")).find(",  'fact' "), std::string::npos);
  EXPECT_EQ(properties.FindTag(L"Contains"), nullptr);
  decoder->Close(nullptr);

  // The range starts at sample 100, which is 200 bytes in. The remaining 1400 bytes last 87.5 ms,
  // and the fraction is cut off.
  decoder = Open(path, flags, request, 100);
  ASSERT_TRUE(opened);
  EXPECT_EQ(request.AudioInfo.Lengthmsec, 87) << "(1600 - 200) bytes at 16000 bytes a second";
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(Wave64Decoder, ReadsTheTagChunkAndCarriesTheOtherChunks) {
  NTag written;
  written.AddTag(L"artist", L"The Artist");
  written.AddTag(L"title", L"A Title");
  XMemBuffer payload;
  ASSERT_TRUE(clWave64Handler::TagsToLIST(payload, written, capture.Report(), false, false));
  // The tag chunk stands behind the audio, so the reader has to walk past the data chunk to find
  // it.
  const std::string path = Write(
      "tagged.w64", W64Builder().Fmt(1, 8000, 16).Chunk("levl", Bytes{1, 2, 3}).Chunk("junk", Bytes(16))
                        .Chunk("data", Audio(10)).Chunk(SummaryGuid(), Bytes(payload.data, payload.data + payload.used))
                        .Build());
  std::string summary;
  NTag tags = ReadTags(path, &summary);
  EXPECT_EQ(capture.Errors(), "");
  EXPECT_EQ(summary, "SUMMARYLIST");
  EXPECT_EQ(Narrow(tags.GetTag(L"Artist")), "The Artist");
  EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "A Title");
  // Each carried item is the four-character name followed by the payload. "fmt " and "data" come
  // as bare names that mark their place in the order, and the junk and tag chunks are left out.
  const std::vector<std::string> expected = {"fmt ", std::string("levl\x01\x02\x03", 7), "data"};
  // Counts from 1, as the item names do, and goes one step past the list to check that no further
  // item exists.
  for (size_t n = 1; n <= expected.size() + 1; ++n) {
    const STInternalTag* item = tags.FindTag((L"_riff_" + std::to_wstring(n)).c_str());
    if (n > expected.size()) {
      EXPECT_EQ(item, nullptr);
      break;
    }
    ASSERT_NE(item, nullptr) << n;
    EXPECT_EQ(std::string(item->Data.data, item->Data.data + item->Data.used), expected[n - 1]);
  }
}

// Tags written into a file of sox's: read back by the module, kept by a conversion to
// WAV, and placed as the settings say.
TEST_F(Wave64Decoder, WritesTagsInPlaceAndReadsThemBack) {
  const std::string made = scratch.File("made.w64");
  ASSERT_TRUE(Shell("sox -R -n -r 8000 -c 1 -b 16 '" + made + "' synth 0.1 sine 300"));
  // Kept whole, because the last steps must bring the file back to exactly these bytes.
  const Bytes original = ReadFileBytes(made);
  const Bytes audio = Find(ParseW64(original), "data")->Payload;

  // Defaults: the tag chunk goes behind the audio, with no padding.
  ASSERT_TRUE(WriteTags(made, {{L"artist", L"Ärtist"}, {L"title", L"Song"}, {L"track", L"3"}, {L"genre", L"Jazz"}}));
  auto chunks = ParseW64(ReadFileBytes(made));
  EXPECT_EQ(chunks.back().Name, "SUMMARYLIST");
  EXPECT_EQ(Find(chunks, "junk"), nullptr);
  EXPECT_EQ(Find(chunks, "data")->Payload, audio);
  NTag tags = ReadTags(made);
  EXPECT_EQ(Narrow(tags.GetTag(L"Artist")), "Ärtist");
  EXPECT_EQ(Narrow(tags.GetTag(L"Track")), "3");

  // A second write replaces the fields it names and keeps the others.
  ASSERT_TRUE(WriteTags(made, {{L"title", L"Other Song"}}));
  NTag second = ReadTags(made);
  EXPECT_EQ(Narrow(second.GetTag(L"Title")), "Other Song");
  EXPECT_EQ(Narrow(second.GetTag(L"Artist")), "Ärtist");

  // The program reads them and carries them into a WAV file.
  std::string errors;
  ASSERT_EQ(ConvertToWave(made, scratch.File("tagged.wav"), errors, true), 0) << errors;
  // ffprobe reads the result independently, so an error shared by this program's reader and writer
  // cannot hide.
  const std::string probed =
      RunCommand("ffprobe -v error -show_entries format_tags '" + scratch.File("tagged.wav") + "'");
  EXPECT_NE(probed.find("genre=Jazz"), std::string::npos) << probed;
  EXPECT_NE(probed.find("title=Other Song"), std::string::npos) << probed;

  // Deleting one field keeps the rest; deleting every field leaves an empty chunk.
  ASSERT_TRUE(DeleteTags(made, L"Artist\0"));
  NTag third = ReadTags(made);
  EXPECT_EQ(third.FindTag(L"Artist"), nullptr);
  EXPECT_EQ(Narrow(third.GetTag(L"Title")), "Other Song");
  // These are the three fields still left. The literal's own terminator supplies the empty name
  // that closes the list.
  ASSERT_TRUE(DeleteTags(made, L"Title\0Track\0Genre\0"));
  chunks = ParseW64(ReadFileBytes(made));
  ASSERT_NE(Find(chunks, "SUMMARYLIST"), nullptr);
  // Size counts the payload alone: the chunk is still there, reduced to its header.
  EXPECT_EQ(Find(chunks, "SUMMARYLIST")->Size, 0u);
  // Removing the whole chunk, the last one, shortens the file back to what sox wrote.
  ASSERT_TRUE(DeleteTags(made, L""));
  // Comparing the whole file also covers the size field in its header, which must shrink again.
  EXPECT_EQ(ReadFileBytes(made), original);
  ASSERT_TRUE(DeleteTags(made, nullptr)) << "removing tags that are not there";
  EXPECT_EQ(ReadFileBytes(made), original);
  // Values that are all empty write nothing.
  ASSERT_TRUE(WriteTags(made, {{L"title", L""}}));
  // No empty tag chunk is added either.
  EXPECT_EQ(ReadFileBytes(made), original);
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(Wave64Decoder, TagSettingsPlaceTheChunkInFrontOfTheAudio) {
  const Bytes file = W64Builder().Fmt(1, 8000, 16).Chunk("junk", Bytes(1000)).Chunk("data", Audio(64)).Build();
  // Position 1 puts the chunk in front of the audio and 0 behind it. A Default of 2 means that a
  // file without a tag chunk gets none.
  const struct {
    const char* Name;
    uint32_t Position, Padding, Default;
    const char* Layout;
  } cases[] = {
      {"into the junk chunk", 1, 0, 0, "fmt :16|SUMMARYLIST:30|junk:944|data:64"},
      {"behind the audio", 0, 0, 0, "fmt :16|junk:1000|data:64|SUMMARYLIST:30"},
      {"no new tag chunk", 1, 0, 2, "fmt :16|junk:1000|data:64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The settings outlast a single case, so each case sets all three.
    ScopedSettings::Tagging(L"Wave64LISTPos", c.Position);
    ScopedSettings::Tagging(L"Wave64LISTPadding", c.Padding);
    ScopedSettings::Tagging(L"Wave64TagDefault", c.Default);
    const std::string path = Write("placed.w64", file);
    // Succeeds in the last case too, although nothing is written there.
    ASSERT_TRUE(WriteTags(path, {{L"album", L"An Album"}}));
    const auto chunks = ParseW64(ReadFileBytes(path));
    // In the first case the new chunk takes 24 + 30 = 54 bytes, rounded up to 56 for the 8-byte
    // alignment. The junk payload gives up just that, 1000 - 56 = 944, so the audio does not move.
    EXPECT_EQ(Layout(chunks), c.Layout);
    EXPECT_EQ(Find(chunks, "data")->Payload, Audio(64));
  }
  // The album item follows its setting.
  ScopedSettings::Tagging(L"Wave64TagDefault", 0);
  // The default is back at 0 because the last case left it at 2, which would keep the chunk from
  // being made. With this setting at 1 the album is stored under ISRC.
  ScopedSettings::Tagging(L"Wave64LISTAlbum", 1);
  const std::string path = Write("isrc.w64", file);
  ASSERT_TRUE(WriteTags(path, {{L"album", L"An Album"}}));
  const Bytes tagged = ReadFileBytes(path);
  EXPECT_NE(std::string(tagged.begin(), tagged.end()).find("ISRC"), std::string::npos);
  // The reader follows the same setting, so the ISRC item comes back as the album.
  EXPECT_EQ(Narrow(ReadTags(path).GetTag(L"Album")), "An Album");
}

// With two tag chunks the first one's values are the ones read: a write replaces that
// one, so that what it wrote is what reads back.
TEST_F(Wave64Decoder, WriteGoesToTheTagChunkWhoseValuesAreRead) {
  NTag first;
  first.AddTag(L"title", L"First");
  NTag second;
  second.AddTag(L"title", L"Second");
  // A field the first chunk lacks, to show that the second chunk is read as well.
  second.AddTag(L"artist", L"Only Here");
  XMemBuffer one;
  XMemBuffer two;
  ASSERT_TRUE(clWave64Handler::TagsToLIST(one, first, capture.Report(), false, false));
  ASSERT_TRUE(clWave64Handler::TagsToLIST(two, second, capture.Report(), false, false));
  const std::string path =
      Write("two.w64", W64Builder().Fmt(1, 8000, 16).Chunk(SummaryGuid(), Bytes(one.data, one.data + one.used))
                           .Chunk("data", Audio(32)).Chunk(SummaryGuid(), Bytes(two.data, two.data + two.used))
                           .Build());
  ASSERT_TRUE(WriteTags(path, {{L"title", L"New"}}));
  NTag tags = ReadTags(path);
  // Had the write gone to the second chunk, "First" would still be the title read.
  EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "New");
  EXPECT_EQ(Narrow(tags.GetTag(L"Artist")), "Only Here");
  EXPECT_EQ(capture.Errors(), "");
}
