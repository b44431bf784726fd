// The WavPack encoder: estimates, the stored RIFF header and trailer, hybrid files with
// and without correction files, their names under the engine's temporary name, errors,
// and whole conversions checked with ffmpeg and wvunpack.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "LibraryEncoderTestSupport.h"
#include "encoders/clEncoder_WavPack.h"

using namespace libenc;

namespace {

// The Artist tag and the items share one serialised block, so the builders have to pick the _riff_
// items out from among ordinary tags.
XMemBuffer RiffBlob(const std::vector<std::pair<const wchar_t*, std::string>>& items) {
  NTag tags;
  tags.AddTag(L"Artist", L"Someone");
  for (const auto& [name, bytes] : items)
    tags.AddTagData(name, bytes.data(), bytes.size());
  XMemBuffer blob;
  tags.ToRawData(blob);
  return blob;
}

// Lays out one RIFF chunk: the ID, the payload length as four little-endian bytes, then the
// payload. For "ID3tag" the length bytes are 06 00 00 00. No pad byte follows an odd payload.
std::string Chunk(const std::string& id, const std::string& payload) {
  std::string out = id;
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>(payload.size() >> (8 * i)));
  return out + payload;
}

// scratch is declared before report because report is built over it and must be destroyed first.
class WavPackEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    report = std::make_unique<ReportFiles>(scratch);
  }

  // Each call gets a new encoder but the same report, so one look at Errors() covers several
  // conversions. The last argument of Convert is the block length in bytes: 36000 is a whole
  // number of frames for every format used here, such as 2000 frames of 6 x 3 bytes.
  ConversionRun Encode(const std::string& out, const std::wstring& settings, STkVAudioInfo info,
                       const std::vector<uint8_t>& audio, const XMemBuffer* tags = nullptr) {
    clEncoder_WavPack encoder(report->Report());
    return Convert(encoder, W(out), settings, info, audio, tags, 36000);
  }

  // Standard error is merged in, so a failure of wvunpack shows up as text in the summary. The
  // path stands in single quotes and must not contain one.
  std::string Summary(const std::string& path) { return Shell("wvunpack -ss '" + path + "' 2>&1"); }

  ScratchFolder scratch;
  std::unique_ptr<ReportFiles> report;
};

TEST_F(WavPackEncoderTest, EstimatesAndProperties) {
  tWAVEFORMATEX cd = PCMInfo(2, 44100, 16).WFXEx.Format;
  // Ten seconds of CD audio: 44100 x 2 channels x 2 bytes = 176400 bytes a second, 1764000 in all.
  // The table multiplies before it divides, as integer 311 / 474 alone would be 0; the first row
  // comes to 1157392 bytes.
  const int64_t pcm = 176400 * 10;
  // A bitrate alone sets the size: 10000 ms x 256 x 125 / 1000 = 320000 bytes. A rate above that
  // of the PCM audio is capped, so 9999 counts as 1411 (44100 x 2 x 16 / 1000, rounded down). With
  // -c the estimate is the lossless one again and NeedHQAudio goes back to 0.
  const struct {
    const wchar_t* Settings;
    int64_t Bytes;
    int NeedHQ;
  } cases[] = {
      {L"", pcm * 311 / 474, 0},          {L"-hh", pcm * 311 / 474, 0},         {L"-h", pcm * 303 / 474, 0},
      {L"-f -h", pcm * 319 / 474, 0},     {L"-b=256", 10000LL * 256 * 125 / 1000, 1},
      {L"-b=9999", 10000LL * 1411 * 125 / 1000, 1}, {L"-b=256 -c", pcm * 311 / 474, 0},
  };
  clEncoder_WavPack encoder(report->Report());
  for (const auto& c : cases) {
    SCOPED_TRACE(XStr(c.Settings).GetUTF8());
    EXPECT_EQ(clEncoder_WavPack::EstimateSize(c.Settings, 10000, &cd), c.Bytes);
    // Text1 is an input here and carries the settings; for Extension below it is the output.
    STModuleValue value{};
    value.Text1 = c.Settings;
    EXPECT_EQ(encoder.Get(L"NeedHQAudio", &value), c.NeedHQ);
  }
  STModuleValue value{};
  EXPECT_EQ(encoder.Get(L"Extension", &value), 1);
  EXPECT_STREQ(value.Text1, L".wv");
  EXPECT_EQ(encoder.Get(L"Options", &value), 0);
}

TEST_F(WavPackEncoderTest, HeaderAndTrailerFromTheSourceChunks) {
  clWaveFormat stereo(2, 44100, 16);
  const std::string fmt(reinterpret_cast<const char*>(stereo.Get()), 16);
  // The explicit length of 16 keeps the zero bytes, at which a plain string literal would be cut
  // off.
  const std::string list = Chunk("LIST", std::string("INFOINAM\x04\0\0\0abc\0", 16));
  {
    // The names ignore case, as _RIFF_2 shows. The data item divides the list: what comes before
    // it goes into the header, what follows into the trailer. The fmt item is filled with x, so
    // the header can only match if its format comes from the stereo argument.
    const XMemBuffer blob = RiffBlob({{L"_riff_1", "fmt " + std::string(16, 'x')},
                                      {L"_RIFF_2", list},
                                      {L"_riff_3", "data"},
                                      {L"_riff_4", "id3 " + std::string("ID3tag")}});
    std::vector<uint8_t> header, trailer;
    clEncoder_WavPack::BuildHeader(blob.data, static_cast<uint32_t>(blob.used), stereo, header);
    clEncoder_WavPack::BuildTrailer(blob.data, static_cast<uint32_t>(blob.used), trailer);
    // The carried LIST item holds the ID and the payload, its length comes anew.
    EXPECT_EQ(std::string(header.begin(), header.end()),
              std::string("RIFF\x26\0\0\0WAVE", 12) + Chunk("fmt ", fmt) +
                  Chunk("LIST", list.substr(4)) + std::string("data\0\0\0\0", 8));
    EXPECT_EQ(std::string(trailer.begin(), trailer.end()), Chunk("id3 ", "ID3tag"));
  }
  {
    std::vector<uint8_t> header, trailer;
    clEncoder_WavPack::BuildHeader(nullptr, 0, stereo, header);
    EXPECT_EQ(std::string(header.begin(), header.end()),
              std::string("RIFF\x26\0\0\0WAVE", 12) + Chunk("fmt ", fmt) + std::string("data\0\0\0\0", 8));
    // A gap in the numbers ends the walk; a bare 4-byte ID is passed over.
    const XMemBuffer gap = RiffBlob({{L"_riff_1", "junk"}, {L"_riff_3", "data"}, {L"_riff_4", "id3 xx"}});
    // _riff_2 is missing, so the walk ends before it reaches data at _riff_3, and the id3 item
    // after that never gets into the trailer.
    clEncoder_WavPack::BuildTrailer(gap.data, static_cast<uint32_t>(gap.used), trailer);
    EXPECT_TRUE(trailer.empty());
    // header still holds the 44 bytes of the call above; 44 again means that the builder replaces
    // the contents and doesn't append.
    clEncoder_WavPack::BuildHeader(gap.data, static_cast<uint32_t>(gap.used), stereo, header);
    EXPECT_EQ(header.size(), 12u + 24 + 8);
  }
  {
    clWaveFormat wide(6, 48000, 24);
    ASSERT_TRUE(wide.MakeExtensible());
    std::vector<uint8_t> header;
    clEncoder_WavPack::BuildHeader(nullptr, 0, wide, header);
    ASSERT_EQ(header.size(), 12u + 8 + 40 + 8);
    // Offset 16 is the low byte of the fmt length, after 12 bytes of RIFF header and the 4-byte
    // ID. The extensible format takes 40 bytes in place of 16.
    EXPECT_EQ(header[16], 40);
  }
}

TEST_F(WavPackEncoderTest, LosslessFilesOfEveryKind) {
  const struct {
    uint16_t Channels;
    uint16_t Bits;
    // 1 is integer PCM, 3 is IEEE float.
    uint16_t Tag;
    const char* Format;
    const char* Mask;
  } cases[] = {
      {1, 8, 1, "u8", "mono"},          {2, 16, 1, "s16le", "stereo"}, {6, 24, 1, "s24le", "5.1"},
      {2, 32, 1, "s32le", "stereo"},    {2, 32, 3, "f32le", "stereo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    const std::string out = scratch.File(std::string("k-") + c.Format + ".wv");
    // The bytes of 16-bit music are handed over for every integer width. Read as another width
    // they are no longer music, but a lossless file must give them back bit for bit all the same.
    std::vector<uint8_t> audio = Music16(c.Channels, 44100, 24000);
    if (c.Tag == 3)
      for (size_t i = 0; i + 4 <= audio.size(); i += 4) {
        // Arbitrary bytes could form NaNs or huge values as floats, so each group of four becomes
        // one float made from its first 16-bit sample: bytes 00 40 are 16384, which gives 0.5.
        const float v = static_cast<int16_t>(audio[i] | audio[i + 1] << 8) / 32768.0f;
        std::memcpy(&audio[i], &v, 4);
      }
    const XMemBuffer tags = RiffBlob({{L"_riff_1", "fmt " + std::string(16, 'x')}, {L"_riff_2", "data"}, {L"_riff_3", "id3 abc"}});
    const ConversionRun run = Encode(out, L"-verify -h", PCMInfo(c.Channels, 44100, c.Bits, c.Tag), audio, &tags);
    EXPECT_EQ(run.End, 1);
    EXPECT_EQ(run.LastAction, L"WavPack Encoder: Verifying Written File...");
    EXPECT_EQ(report->Infos().back(), "Audio File Passed Verification  [EndConversion]");
    const std::string decoded = Decoded(out, c.Format);
    EXPECT_TRUE(decoded == std::string(audio.begin(), audio.end()));
    const std::string summary = Summary(out);
    EXPECT_NE(summary.find("original md5:"), std::string::npos);
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 '" + out + "'"),
              std::string(c.Mask) + "\n");
    // The exit status is printed last and standard error is merged in, so a lone 0 means that
    // wvunpack verified the file and had nothing to say.
    EXPECT_EQ(Shell("wvunpack -q -v '" + out + "' 2>&1; echo $?"), "0\n");
  }
  EXPECT_TRUE(report->Errors().empty());
}

TEST_F(WavPackEncoderTest, HybridFilesAndTheirCorrectionFiles) {
  const std::vector<uint8_t> audio = Music16(2, 44100, 44100 * 2);
  const STkVAudioInfo info = PCMInfo(2, 44100, 16);
  const std::string wv = scratch.File("h.wv");
  const std::string wvc = scratch.File("h.wvc");
  EXPECT_EQ(Encode(wv, L"-b=256 -c -verify", info, audio).End, 1);
  EXPECT_TRUE(FileExists(wvc));
  // wvunpack reads the correction file beside the file and restores every sample.
  const std::string restored = Shell("wvunpack -q -r -o - '" + wv + "'");
  EXPECT_TRUE(restored == std::string(audio.begin(), audio.end()));
  // Lossy alone: an old correction file would be read with the new file, so it goes.
  EXPECT_EQ(Encode(wv, L"-b=256", info, audio).End, 1);
  EXPECT_FALSE(FileExists(wvc));
  // The lossy file must differ from the source, or the exact restore above would say nothing about
  // the correction file.
  EXPECT_FALSE(Decoded(wv, "s16le") == std::string(audio.begin(), audio.end()));

  // Under the engine's temporary name the correction file follows the final name.
  const std::string temp = scratch.File("song.wv.tmp.wv");
  // The stale file has three bytes, so a size above 3 afterwards proves that it was written over
  // under the final name.
  WriteFile(scratch.File("song.wvc"), "old");
  EXPECT_EQ(Encode(temp, L"-b=256 -c", info, audio).End, 1);
  EXPECT_FALSE(FileExists(scratch.File("song.wv.tmp.wvc")));
  EXPECT_GT(ReadFile(scratch.File("song.wvc")).size(), 3u);
  EXPECT_EQ(Encode(temp, L"-b=256", info, audio).End, 1);
  EXPECT_FALSE(FileExists(scratch.File("song.wvc")));
  EXPECT_TRUE(report->Errors().empty());
  // Under the hidden temporary name beside the output, which carries a process id, the
  // correction file stays beside the file written: the engine renames the two into place
  // together, and the old pair is left alone until then.
  const std::string hidden = scratch.File(".tune.wv.p4321.rewrite.tmp.wv");
  WriteFile(scratch.File("tune.wvc"), "old");
  EXPECT_EQ(Encode(hidden, L"-b=256 -c", info, audio).End, 1);
  EXPECT_GT(ReadFile(scratch.File(".tune.wv.p4321.rewrite.tmp.wvc")).size(), 3u);
  EXPECT_EQ(ReadFile(scratch.File("tune.wvc")), "old");
  const std::string restoredHidden = Shell("wvunpack -q -r -o - '" + hidden + "'");
  EXPECT_TRUE(restoredHidden == std::string(audio.begin(), audio.end()));
  EXPECT_EQ(Encode(hidden, L"-b=256", info, audio).End, 1);
  EXPECT_FALSE(FileExists(scratch.File(".tune.wv.p4321.rewrite.tmp.wvc")));
  EXPECT_EQ(ReadFile(scratch.File("tune.wvc")), "old");
  EXPECT_TRUE(report->Errors().empty());

  // A failed conversion leaves no correction file.
  clEncoder_WavPack encoder(report->Report());
  // Both calls are made directly so that Failed can be set between them. begin only holds
  // pointers, so out and copy must live until EndConversion returns.
  STEncoderBegin begin{};
  STkVAudioInfo copy = info;
  const std::wstring out = W(scratch.File("failed.wv"));
  begin.OutFile = out.c_str();
  begin.EncoderSettings = L"-b=256 -c";
  begin.AudioInfo = &copy;
  ASSERT_EQ(encoder.BeginConversion(&begin), 1);
  // The correction file is there as soon as the conversion begins, so its absence at the end shows
  // that it was removed.
  EXPECT_TRUE(FileExists(scratch.File("failed.wvc")));
  begin.Failed = 1;
  uint32_t tags = 0;
  encoder.EndConversion(&begin, &tags);
  EXPECT_FALSE(FileExists(scratch.File("failed.wvc")));
}

TEST_F(WavPackEncoderTest, Refusals) {
  // The cases fail on -c without a bitrate, on a rate one above 176400 and on 32-bit float
  // samples. The last two need DSD Passthrough switched on, whose value ignores case.
  const struct {
    const wchar_t* Settings;
    STkVAudioInfo Info;
    const char* Properties;
    std::string Error;
  } cases[] = {
      {L"-c", PCMInfo(2, 44100, 16), nullptr, "-c Correction file specified, but no bitrate supplied!"},
      {L"", PCMInfo(2, 176401, 24), "yes", "Invalid DSD sample rate"},
      {L"", PCMInfo(2, 176400, 32, 3), "YES", "Invalid DSD audio format parameters"},
  };
  for (const auto& c : cases) {
    ReportFiles files(scratch);
    clEncoder_WavPack encoder(files.Report());
    STEncoderBegin begin{};
    STkVAudioInfo info = c.Info;
    const std::wstring out = W(scratch.File("r.wv"));
    begin.OutFile = out.c_str();
    begin.EncoderSettings = c.Settings;
    begin.AudioInfo = &info;
    // props is declared outside the if because begin.Properties points into it until
    // BeginConversion has run.
    XMemBuffer props;
    if (c.Properties) {
      NTag p;
      p.AddTag(L"DSD Passthrough", XStr::FromUTF8(c.Properties).p);
      p.ToRawData(props);
      begin.Properties = props.data;
      begin.PropertiesSize = static_cast<uint32_t>(props.used);
    }
    EXPECT_EQ(encoder.BeginConversion(&begin), 0);
    EXPECT_EQ(files.Errors(), std::vector<std::string>{c.Error + "  [BeginConversion]"});
  }
  ReportFiles files(scratch);
  clEncoder_WavPack encoder(files.Report());
  EXPECT_EQ(Convert(encoder, L"[memory]", L"", PCMInfo(2, 44100, 16), Audio(64)).Begin, 0);
  clEncoder_WavPack shortBlock(files.Report());
  // Three bytes are less than one 4-byte stereo frame, so the block holds no samples.
  const ConversionRun run = Convert(shortBlock, W(scratch.File("s.wv")), L"", PCMInfo(2, 44100, 16), Audio(3));
  EXPECT_EQ(run.Blocks, 0);
  EXPECT_EQ(files.Errors(), (std::vector<std::string>{"Error unable to encode.  [BeginConversion]",
                                                      "Error no samples.  [EncodeBlock]"}));

  // DSD passed through as PCM: the rate doubles, eight bits, no MD5.
  clEncoder_WavPack dsd(report->Report());
  NTag p;
  p.AddTag(L"DSD Passthrough", L"yes");
  XMemBuffer props;
  p.ToRawData(props);
  STEncoderBegin begin{};
  // Each 24-bit sample carries two DSD bytes and a marker byte, so 176400 samples a second in a
  // channel are 352800 DSD bytes.
  STkVAudioInfo info = PCMInfo(2, 176400, 24);
  const std::wstring out = W(scratch.File("dsd.wv"));
  begin.OutFile = out.c_str();
  begin.EncoderSettings = L"";
  begin.AudioInfo = &info;
  begin.Properties = props.data;
  begin.PropertiesSize = static_cast<uint32_t>(props.used);
  ASSERT_EQ(dsd.BeginConversion(&begin), 1);
  std::vector<uint8_t> marked(6 * 17640);
  // Samples are little-endian, so the third byte of each is the high one and holds the marker
  // 0x05. The other two hold the DSD bits, here values from 0x69 to 0x6F.
  for (size_t i = 0; i < marked.size(); ++i)
    marked[i] = i % 3 == 2 ? 0x05 : static_cast<uint8_t>(0x69 + i % 7);
  STAudioBlock block{};
  block.Data = marked.data();
  block.DataLen = static_cast<uint32_t>(marked.size());
  block.LastBlock = 1;
  EXPECT_EQ(dsd.EncodeBlock(&block), 1);
  uint32_t tags = 0;
  EXPECT_EQ(dsd.EndConversion(&begin, &tags), 1);
  const std::string summary = Summary(scratch.File("dsd.wv"));
  // Eight DSD bits to a byte: 352800 bytes a second are 2822400 Hz of 1-bit audio.
  EXPECT_NE(summary.find("1-bit DSD at 2822400 Hz"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("original md5:"), std::string::npos);
}

TEST_F(WavPackEncoderTest, AFullDiskFailsTheConversionWhicheverCallSeesIt) {
  // Blocks are packed on a thread of their own, a call behind: a write the disk refuses
  // fails the block after it, or, when the audio came in one block, the end.
  const std::string message = "Error writing to file '/dev/full', disk full?";
  // 20 seconds in blocks of 36000 bytes make 98 blocks, so many calls follow the first refused
  // write.
  const std::vector<uint8_t> audio = Audio(20 * 176400);
  {
    // /dev/full opens normally and refuses the writes, so the conversion begins without an error.
    clEncoder_WavPack encoder(report->Report());
    const ConversionRun run = Convert(encoder, L"/dev/full", L"-hh", PCMInfo(2, 44100, 16), audio, nullptr, 36000);
    EXPECT_EQ(run.Begin, 1);
    EXPECT_EQ(run.Blocks, 0);
    const std::vector<std::string> errors = report->Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), message + "  [EncodeBlock]");
  }
  ReportFiles files(scratch);
  clEncoder_WavPack encoder(files.Report());
  // With all the audio in one block there is no later EncodeBlock to report the refused write, so
  // EndConversion has to.
  const ConversionRun run = Convert(encoder, L"/dev/full", L"-hh", PCMInfo(2, 44100, 16), audio, nullptr, audio.size());
  EXPECT_EQ(run.Begin, 1);
  EXPECT_EQ(run.Blocks, 1);
  EXPECT_EQ(run.End, 0);
  const std::vector<std::string> errors = files.Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), message + "  [EndConversion]");
}

TEST_F(WavPackEncoderTest, ConversionThroughTheProgram) {
  const std::string folder = scratch.Path();
  ASSERT_TRUE(MakeToneWav(scratch.File("src.wav"), 6, 48000, "pcm_s24le", 20, "-metadata artist=Someone"));
  EXPECT_EQ(Transmute(folder, "-infile=src.wav -outfile=o.wv -convert_to=WavPack -errorfile=e.txt -hh -verify"), 0);
  EXPECT_EQ(ReadFile(scratch.File("e.txt")), "");
  const std::string out = scratch.File("o.wv");
  EXPECT_TRUE(Decoded(out, "s24le") == Decoded(scratch.File("src.wav"), "s24le"));
  EXPECT_EQ(Shell("wvunpack -q -vm '" + out + "' 2>&1 | grep -c 'md5:'"), "2\n");
  EXPECT_EQ(Shell("wvunpack -q -vm '" + out + "' 2>&1; echo $?").back(), '\n');
  // The artist set in the source WAV must arrive as a tag in the WavPack file.
  EXPECT_NE(Summary(out).find("Artist:            Someone"), std::string::npos);
}

}  // namespace
