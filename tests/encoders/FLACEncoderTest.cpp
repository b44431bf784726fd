// The FLAC encoder: its settings, padding and errors through the module, whole
// conversions through the program checked with the flac tools, the seek-table rebuild
// and the verification of written files.

#include <gtest/gtest.h>

#include <FLAC/metadata.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "LibraryEncoderTestSupport.h"
#include "decoders/FLACFunctions.h"
#include "encoders/clEncoder_FLAC.h"
#include "encoders/clVerify.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/settings/XRegistry.h"

using namespace libenc;

namespace {

struct Block {
  int Type;
  uint32_t Length;
};

// The metadata blocks of a FLAC file in file order.
std::vector<Block> Blocks(const std::string& path) {
  std::vector<Block> blocks;
  FLAC__Metadata_SimpleIterator* it = FLAC__metadata_simple_iterator_new();
  if (FLAC__metadata_simple_iterator_init(it, path.c_str(), true, false)) {
    do
      blocks.push_back({FLAC__metadata_simple_iterator_get_block_type(it),
                        FLAC__metadata_simple_iterator_get_block_length(it)});
    while (FLAC__metadata_simple_iterator_next(it));
  }
  FLAC__metadata_simple_iterator_delete(it);
  return blocks;
}

std::vector<uint32_t> Paddings(const std::string& path) {
  std::vector<uint32_t> lengths;
  for (const Block& b : Blocks(path))
    if (b.Type == FLAC__METADATA_TYPE_PADDING)
      lengths.push_back(b.Length);
  return lengths;
}

struct SeekTable {
  std::vector<FLAC__StreamMetadata_SeekPoint> Points;
  bool Legal = false;
};

SeekTable ReadSeekTable(const std::string& path) {
  SeekTable table;
  FLAC__Metadata_SimpleIterator* it = FLAC__metadata_simple_iterator_new();
  if (FLAC__metadata_simple_iterator_init(it, path.c_str(), true, false)) {
    do {
      if (FLAC__metadata_simple_iterator_get_block_type(it) != FLAC__METADATA_TYPE_SEEKTABLE)
        continue;
      FLAC__StreamMetadata* block = FLAC__metadata_simple_iterator_get_block(it);
      const auto& t = block->data.seek_table;
      table.Points.assign(t.points, t.points + t.num_points);
      table.Legal = FLAC__format_seektable_is_legal(&t);
      FLAC__metadata_object_delete(block);
      break;
    } while (FLAC__metadata_simple_iterator_next(it));
  }
  FLAC__metadata_simple_iterator_delete(it);
  return table;
}

// Offset of the first audio frame: behind the last metadata block.
uint64_t FirstFrameOffset(const std::string& bytes) {
  size_t at = 4;
  for (;;) {
    const bool last = (static_cast<uint8_t>(bytes[at]) & 0x80) != 0;
    const uint32_t length = static_cast<uint8_t>(bytes[at + 1]) << 16 | static_cast<uint8_t>(bytes[at + 2]) << 8 |
                            static_cast<uint8_t>(bytes[at + 3]);
    at += 4 + length;
    if (last)
      return at;
  }
}

class FLACEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    report = std::make_unique<ReportFiles>(scratch);
    XRegistry::SetFileLocation(W(scratch.File("settings.json")).c_str(), true);
  }

  // A FLAC file written by the module from 16-bit PCM, the source announcing lengthMs.
  ConversionRun Encode(const std::string& path, const std::wstring& settings, uint16_t channels, uint32_t rate,
                       const std::vector<uint8_t>& audio, int64_t lengthMs, const XMemBuffer* tags = nullptr) {
    clEncoder_FLAC encoder(report->Report());
    STkVAudioInfo info = PCMInfo(channels, rate, 16);
    info.Lengthmsec = lengthMs;
    return Convert(encoder, W(path), settings, info, audio, tags, 65536);
  }

  ScratchFolder scratch;
  std::unique_ptr<ReportFiles> report;
};

TEST_F(FLACEncoderTest, LevelsEstimatesAndOptions) {
  tWAVEFORMATEX cd = PCMInfo(2, 44100, 16).WFXEx.Format;
  const int64_t pcm = 176400 * 10;
  const struct {
    const wchar_t* Settings;
    int64_t Bytes;
  } cases[] = {
      {L"", pcm * 311 / 474},
      {L"-compression-level-5", pcm * 311 / 474},
      {L"-compression-level-0", pcm * 348 / 474},
      {L"-compression-level-3 -verify", pcm * 328 / 474},
      {L"-uncompressed", pcm},
      {L"-uncompressed -compression-level-8", pcm * 309 / 474},
      {L"-compression-level-8 -compression-level-1", pcm * 331 / 474},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(XStr(c.Settings).GetUTF8()));
    EXPECT_EQ(clEncoder_FLAC::EstimateSize(c.Settings, 10000, &cd), c.Bytes);
  }

  clEncoder_FLAC encoder(report->Report());
  STModuleValue value{};
  EXPECT_EQ(encoder.Get(L"Extension", &value), 1);
  EXPECT_STREQ(value.Text1, L".flac");
  value = {};
  value.Text1 = L"-compression-level-8";
  value.InValue = 10000;
  value.Data = &cd;
  EXPECT_EQ(encoder.Get(L"GetEstimatedFileSize", &value), 1);
  EXPECT_EQ(value.OutValue, pcm * 309 / 474);
  value = {};
  value.Choice = 7;
  ASSERT_EQ(encoder.Get(L"Options", &value), 1);
  EXPECT_STREQ(value.Text1, L"FLAC IDTag Padding");
  EXPECT_STREQ(value.Text2, L"CodecOptions\\FLACPadding");
  EXPECT_STREQ(value.Text3, L"256 KB");
  value = {};
  value.Choice = 9;
  EXPECT_EQ(encoder.Get(L"Options", &value), 0);
  value = {};
  value.Index = 1;
  EXPECT_EQ(encoder.Get(L"Options", &value), 0);
  EXPECT_EQ(encoder.Get(L"NeedHQAudio", &value), 0);

  // The padding choice in the settings store; values outside the table mean 4 KB.
  const struct {
    int Index;
    uint32_t Bytes;
  } paddings[] = {{0, 4096}, {1, 1024}, {5, 65536}, {8, 524288}, {9, 4096}};
  for (const auto& p : paddings) {
    XRegistry::SetDWORD(p.Index, L"FLACPadding", L"HKCU", L"Software\\Lindqvar\\Kavora\\CodecOptions");
    EXPECT_EQ(clEncoder_FLAC::PaddingSetting(), p.Bytes) << p.Index;
  }
  EXPECT_EQ(clEncoder_FLAC::ExpectedSamples(0, 48000), 48000u * 1200);
  EXPECT_EQ(clEncoder_FLAC::ExpectedSamples(1, 44100), 44u);
  EXPECT_EQ(clEncoder_FLAC::ExpectedSamples(20000, 48000), 960000u);
}

// The last frames and the rewritten STREAMINFO are written when the conversion ends: a
// write that fails only then must fail the conversion, not leave a file that looks whole.
TEST_F(FLACEncoderTest, AFailedFinishFailsTheConversion) {
  ReportFiles files(scratch);
  clEncoder_FLAC encoder(files.Report());
  const std::wstring out = W(scratch.File("end.flac"));
  STkVAudioInfo info = PCMInfo(2, 44100, 16);
  STEncoderBegin begin{};
  begin.InFile = L"-";
  begin.OutFile = out.c_str();
  begin.EncoderSettings = L"";
  begin.AudioInfo = &info;
  ASSERT_EQ(encoder.BeginConversion(&begin), 1);
  // Fewer samples than one frame: libFLAC holds them until the end.
  std::vector<uint8_t> audio = Audio(1024);
  STAudioBlock block{};
  block.Data = audio.data();
  block.DataLen = static_cast<uint32_t>(audio.size());
  block.Info = info;
  block.LastBlock = 1;
  ASSERT_EQ(encoder.EncodeBlock(&block), 1);
  // The output now refuses writes, as a disk that filled up or went away does.
  const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  ASSERT_GE(dup2(readOnly, encoder.Output.Fd), 0);
  close(readOnly);
  uint32_t tagsWanted = 0;
  EXPECT_EQ(encoder.EndConversion(&begin, &tagsWanted), 0);
  EXPECT_FALSE(files.Errors().empty());
}

TEST_F(FLACEncoderTest, RefusedSourcesAndOutputs) {
  const struct {
    uint16_t Channels;
    uint16_t Bits;
    uint16_t Tag;
    const char* Output;
    std::vector<std::string> Errors;
  } cases[] = {
      {9, 16, 1, "a.flac", {"Error input channel count more than FLAC can handle.  [BeginConversion]"}},
      {2, 32, 3, "b.flac", {"Error FLAC accepts only PCM audio source.  [BeginConversion]"}},
      {2, 33, 1, "c.flac", {"Error FLAC limited to maximum 32 bits per sample  [BeginConversion]"}},
      {2, 16, 1, "[memory]", {"Error unable to encode.  [BeginConversion]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    ReportFiles files(scratch);
    clEncoder_FLAC encoder(files.Report());
    const std::string out = c.Output[0] == '[' ? c.Output : scratch.File(c.Output);
    const ConversionRun run = Convert(encoder, W(out), L"", PCMInfo(c.Channels, 44100, c.Bits, c.Tag), Audio(1024));
    EXPECT_EQ(run.Begin, 0);
    EXPECT_EQ(files.Errors(), c.Errors);
    EXPECT_FALSE(FileExists(scratch.File(c.Output)));
  }

  // libFLAC's streamable subset takes 8, 12, 16, 20, 24 and 32 bits; any other width
  // passes the checks here, and libFLAC refuses to start, which takes three lines.
  {
    ReportFiles files(scratch);
    clEncoder_FLAC encoder(files.Report());
    const std::string out = scratch.File("d.flac");
    STkVAudioInfo info = PCMInfo(2, 44100, 32);
    info.WFXEx.Format.wBitsPerSample = 28;
    EXPECT_EQ(Convert(encoder, W(out), L"", info, Audio(1024)).Begin, 0);
    const std::vector<std::string> errors = files.Errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Destination file: " + out + "  [BeginConversion]");
    EXPECT_EQ(errors[1].rfind("WFX: ", 0), 0u);
    EXPECT_EQ(errors[2],
              "Error initializing FLAC encoder (FLAC__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE).  [BeginConversion]");
  }

  // A full disk: the system's reason, not libFLAC's state name.
  {
    ReportFiles files(scratch);
    clEncoder_FLAC encoder(files.Report());
    EXPECT_EQ(Convert(encoder, L"/dev/full", L"", PCMInfo(2, 44100, 16), Audio(1024)).Begin, 0);
    EXPECT_EQ(files.Errors(), std::vector<std::string>{"Unable to write to file '/dev/full', reason: " +
                                                       std::string(XPath::ErrnoText(ENOSPC).GetUTF8()) + "  [BeginConversion]"});
  }
}

TEST_F(FLACEncoderTest, EverySampleWidthRoundTrips) {
  const struct {
    uint16_t Bits;
    const char* Sign;
  } cases[] = {{8, "unsigned"}, {16, "signed"}, {24, "signed"}, {32, "signed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bits);
    const std::string out = scratch.File("w" + std::to_string(c.Bits) + ".flac");
    std::vector<uint8_t> audio = Music16(2, 44100, 30000);
    // Each width gets the bytes of its own samples: the ramp of bytes is valid PCM of any width.
    audio.resize(audio.size() / (c.Bits / 8 * 2) * (c.Bits / 8 * 2));
    clEncoder_FLAC encoder(report->Report());
    STkVAudioInfo info = PCMInfo(2, 44100, c.Bits);
    info.Lengthmsec = 500;
    const ConversionRun run = Convert(encoder, W(out), L"-verify", info, audio, nullptr, 12000);
    EXPECT_EQ(run.Begin, 1);
    EXPECT_EQ(run.End, 1);
    EXPECT_EQ(run.TagsWanted, 1u);
    EXPECT_EQ(run.LastAction, L"FLAC Encoder: Verifying Written File...");
    EXPECT_EQ(report->Infos().back(), "Audio File Passed Verification  [EndConversion]");
    const std::string decoded = Shell("flac -s -d -c --force-raw-format --endian=little --sign=" + std::string(c.Sign) +
                                      " '" + out + "'");
    EXPECT_EQ(decoded.size(), audio.size());
    EXPECT_TRUE(decoded == std::string(audio.begin(), audio.end()));
  }
  EXPECT_TRUE(report->Errors().empty());
}

TEST_F(FLACEncoderTest, MidSideOnlyWhereTheTableSaysSo) {
  // Two equal channels: a stereo decorrelation wins wherever it is allowed. The channel
  // assignment is the high nibble of the fourth byte of a frame header: 1 for two
  // independent channels, 8 to 10 for the side modes; 5 for six independent channels.
  std::vector<uint8_t> stereo = Music16(2, 44100, 20000);
  for (size_t i = 0; i + 4 <= stereo.size(); i += 4) {
    stereo[i + 2] = stereo[i];
    stereo[i + 3] = stereo[i + 1];
  }
  const struct {
    const wchar_t* Settings;
    uint16_t Channels;
    bool SideModes;
  } cases[] = {{L"-compression-level-3", 2, false}, {L"-compression-level-0", 2, false},
               {L"-compression-level-5", 2, true},  {L"-compression-level-1", 2, true},
               {L"-compression-level-8", 6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(XStr(c.Settings).GetUTF8());
    const std::string out = scratch.File("ms.flac");
    const std::vector<uint8_t> audio = c.Channels == 2 ? stereo : Music16(6, 44100, 20000);
    ASSERT_EQ(Encode(out, c.Settings, c.Channels, 44100, audio, 500).End, 1);
    const std::string bytes = ReadFile(out);
    const uint64_t first = FirstFrameOffset(bytes);
    ASSERT_LT(first + 3, bytes.size());
    const int assignment = static_cast<uint8_t>(bytes[first + 3]) >> 4;
    if (c.SideModes)
      EXPECT_GE(assignment, 8);
    else
      EXPECT_EQ(assignment, c.Channels - 1);
  }
}

TEST_F(FLACEncoderTest, PaddingHoldsTheTagsAndSplitsIntoLegalBlocks) {
  XRegistry::SetDWORD(1, L"FLACPadding", L"HKCU", L"Software\\Lindqvar\\Kavora\\CodecOptions");
  const std::vector<uint8_t> audio = Music16(1, 8000, 8000);
  {
    NTag tags;
    tags.AddTag(L"Artist", L"Ünïcode");
    std::vector<uint8_t> art(200 * 1024, 0x55);
    tags.AddTagData(L"Cover Art (Front)", art.data(), art.size());
    XMemBuffer blob;
    tags.ToRawData(blob);
    const uint64_t need = 2048 + (3 + 6 + 9 + 0 + 1) + (3 + 17 + 0 + art.size() + 1);
    EXPECT_EQ(clEncoder_FLAC::PaddingNeed(blob.data, static_cast<uint32_t>(blob.used)), need);
    const std::string out = scratch.File("art.flac");
    EXPECT_EQ(Encode(out, L"", 1, 8000, audio, 1000, &blob).End, 1);
    EXPECT_EQ(Paddings(out), std::vector<uint32_t>{static_cast<uint32_t>(need)});
  }
  {
    NTag tags;
    std::vector<uint8_t> big(20 * 1024 * 1024, 1);
    tags.AddTagData(L"Big", big.data(), big.size());
    XMemBuffer blob;
    tags.ToRawData(blob);
    const std::string out = scratch.File("big.flac");
    EXPECT_EQ(Encode(out, L"", 1, 8000, audio, 1000, &blob).End, 1);
    EXPECT_TRUE(report->Errors().empty());
    const std::vector<uint32_t> paddings = Paddings(out);
    ASSERT_EQ(paddings.size(), 2u);
    // The largest block libFLAC's writer takes, header included in its 2^24 bytes.
    EXPECT_EQ(paddings[0], 16777212u);
    EXPECT_EQ(uint64_t(paddings[0]) + paddings[1], 2048 + 3 + 3 + big.size() + 1);
    EXPECT_EQ(Shell("flac -s -t '" + out + "' 2>&1; echo $?"), "0\n");
  }
}

TEST_F(FLACEncoderTest, SeekTableFollowsTheAnnouncedLengthOrIsRebuilt) {
  const uint32_t rate = 8000;
  const std::vector<uint8_t> audio = Music16(1, rate, rate * 35);
  // Announced as 32 s: the template covers it, nothing is rebuilt.
  const std::string fits = scratch.File("fits.flac");
  EXPECT_EQ(Encode(fits, L"", 1, rate, audio, 32000).End, 1);
  SeekTable table = ReadSeekTable(fits);
  ASSERT_EQ(table.Points.size(), 4u);
  EXPECT_EQ(table.Points[3].sample_number, 30 * rate / 4608 * 4608);

  // Announced as 10 s, 35 s arrive: the table is rebuilt with a point every ten seconds
  // up to the real end, offsets counted from the first frame.
  const std::string longer = scratch.File("longer.flac");
  EXPECT_EQ(Encode(longer, L"", 1, rate, audio, 10000).End, 1);
  EXPECT_TRUE(report->Errors().empty());
  table = ReadSeekTable(longer);
  EXPECT_TRUE(table.Legal);
  ASSERT_EQ(table.Points.size(), 4u);
  const std::string bytes = ReadFile(longer);
  const uint64_t first = FirstFrameOffset(bytes);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& p = table.Points[i];
    EXPECT_EQ(p.sample_number, i * 10 * rate / 4608 * 4608);
    EXPECT_EQ(p.frame_samples, 4608u);
    ASSERT_LT(first + p.stream_offset + 1, bytes.size());
    EXPECT_EQ(static_cast<uint8_t>(bytes[first + p.stream_offset]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[first + p.stream_offset + 1]) & 0xFE, 0xF8);
  }
  EXPECT_EQ(Shell("flac -s -t '" + longer + "' 2>&1; echo $?"), "0\n");

  // No length at all: points for twenty minutes; libFLAC fills those it reaches.
  const std::string unknown = scratch.File("unknown.flac");
  EXPECT_EQ(Encode(unknown, L"", 1, rate, audio, 0).End, 1);
  table = ReadSeekTable(unknown);
  EXPECT_EQ(table.Points.size(), 120u);
  EXPECT_TRUE(table.Legal);
}

class FLACSeekTableRebuild : public FLACEncoderTest {
 protected:
  // A FLAC file of 35 s with a seek table for only 10 s, and padding as asked.
  std::string Make(const std::string& name, const std::string& padding) {
    const std::string wav = scratch.File(name + ".wav");
    const std::string out = scratch.File(name + ".flac");
    EXPECT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 35 sine 440 vol 0.5; flac -s -f -S 10s " +
                    padding + " -o '" + out + "' '" + wav + "' 2>&1; echo $?"),
              "0\n");
    // Keep only the first point, as a seek table written for a shorter estimate would.
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    EXPECT_TRUE(FLAC__metadata_chain_read(chain, out.c_str()));
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    do
      if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_SEEKTABLE)
        FLAC__metadata_object_seektable_resize_points(FLAC__metadata_iterator_get_block(it), 1);
    while (FLAC__metadata_iterator_next(it));
    FLAC__metadata_iterator_delete(it);
    // Without padding use, the room the dropped points leave is not kept as padding.
    EXPECT_TRUE(FLAC__metadata_chain_write(chain, false, false));
    FLAC__metadata_chain_delete(chain);
    return out;
  }

  static std::string Md5(const std::string& path) { return Shell("metaflac --show-md5sum '" + path + "'"); }
};

TEST_F(FLACSeekTableRebuild, InPlaceWithinPaddingOrThroughAFileBeside) {
  // Padding absorbs the larger table: the file is rewritten in place, same inode and size.
  const std::string padded = Make("padded", "-P 4096");
  struct stat before {};
  ASSERT_EQ(stat(padded.c_str(), &before), 0);
  clEncoder_FLAC::UpdateSeekTable(W(padded).c_str());
  struct stat after {};
  ASSERT_EQ(stat(padded.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(ReadSeekTable(padded).Points.size(), 4u);

  // No padding: the file is written anew beside the original and renamed over it; the
  // temporary folder is not involved at all (here it does not even exist).
  const std::string bare = Make("bare", "--no-padding");
  const std::string md5 = Md5(bare);
  const char* oldTmp = getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", scratch.File("no-such-folder").c_str(), 1);
  EXPECT_NO_THROW(clEncoder_FLAC::UpdateSeekTable(W(bare).c_str()));
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  const SeekTable table = ReadSeekTable(bare);
  EXPECT_EQ(table.Points.size(), 4u);
  EXPECT_TRUE(table.Legal);
  EXPECT_EQ(Md5(bare), md5);
  EXPECT_EQ(Shell("flac -s -t '" + bare + "' 2>&1; echo $?"), "0\n");
  EXPECT_EQ(Shell("ls '" + scratch.Path() + "' | grep -c tmp"), "0\n");
}

TEST_F(FLACSeekTableRebuild, AFailedRewriteKeepsTheOriginal) {
  const std::string bare = Make("bare", "--no-padding");
  const std::string original = ReadFile(bare);
  // The new file beside the original cannot grow past the original's size: the write
  // fails half-way, in a child so that the limit stays there.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(original.size() - 100), static_cast<rlim_t>(original.size() - 100)};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      clEncoder_FLAC::UpdateSeekTable(W(bare).c_str());
      _exit(0);
    } catch (const std::exception& e) {
      _exit(std::string(e.what()) == "Could not update file" ? 3 : 4);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(ReadFile(bare) == original);
  EXPECT_EQ(Shell("ls '" + scratch.Path() + "' | grep -c tmp"), "0\n");
}

TEST_F(FLACSeekTableRebuild, SeveralTablesBecomeOneAndBadFilesStayUntouched) {
  const std::string padded = Make("two", "-P 8192");
  FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
  ASSERT_TRUE(FLAC__metadata_chain_read(chain, padded.c_str()));
  FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
  FLAC__metadata_iterator_init(it, chain);
  while (FLAC__metadata_iterator_next(it)) {
  }
  FLAC__StreamMetadata* extra = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  FLAC__metadata_object_seektable_template_append_point(extra, 0);
  ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(it, extra));
  FLAC__metadata_iterator_delete(it);
  ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
  FLAC__metadata_chain_delete(chain);

  clEncoder_FLAC::UpdateSeekTable(W(padded).c_str());
  const std::vector<Block> blocks = Blocks(padded);
  int tables = 0;
  for (const Block& b : blocks)
    tables += b.Type == FLAC__METADATA_TYPE_SEEKTABLE;
  EXPECT_EQ(tables, 1);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].Type, FLAC__METADATA_TYPE_SEEKTABLE);

  const struct {
    std::string Name;
    std::string Message;
  } failures[] = {{"missing", "Could not open file"},
                  {"stream", "Missing FLAC stream info"},
                  {"damaged", "Error analyzing FLAC file"},
                  {"comment", "Could not read existing metadata"}};
  // A Vorbis comment whose entry claims more bytes than its block holds: libFLAC would
  // write it back shorter than its header says and misplace the audio behind it.
  WriteFile(scratch.File("comment.flac"),
            ReadFile(std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/fuzz/flac_seektable-comment-shorter-than-its-block.bin"));
  // Total samples 0: flac writing to a pipe cannot go back to fill it in.
  ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 -t raw - synth 2 sine 300 | flac -s --force-raw-format --endian=little "
                  "--sign=signed --channels=1 --bps=16 --sample-rate=8000 -o - - > '" +
                  scratch.File("stream.flac") + "'; echo $?"),
            "0\n");
  std::string damaged = ReadFile(Make("damaged", "-P 4096"));
  damaged[damaged.size() / 2] ^= 0x5A;
  WriteFile(scratch.File("damaged.flac"), damaged);
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Name);
    const std::string path = scratch.File(f.Name + ".flac");
    const std::string before = ReadFile(path);
    try {
      clEncoder_FLAC::UpdateSeekTable(W(path).c_str());
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), f.Message);
    }
    EXPECT_TRUE(ReadFile(path) == before);
  }
}

TEST_F(FLACEncoderTest, VerificationFailsOnDamage) {
  const std::string good = scratch.File("good.flac");
  ASSERT_EQ(Encode(good, L"", 2, 44100, Music16(2, 44100, 44100 * 2), 2000).End, 1);
  const std::string bytes = ReadFile(good);
  std::string flipped = bytes;
  flipped[bytes.size() * 2 / 3] ^= 0x10;
  std::string garbage = bytes;
  // Bytes that are no frame before the first frame only cost a search for the sync.
  garbage.insert(FirstFrameOffset(bytes), std::string(37, '\x11'));
  const struct {
    const char* Name;
    std::string Bytes;
    bool Passes;
  } cases[] = {
      {"good", bytes, true},
      {"truncated", bytes.substr(0, bytes.size() - 100), false},
      {"flipped", flipped, false},
      {"garbage", garbage, true},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = scratch.File(std::string("v-") + c.Name + ".flac");
    WriteFile(path, c.Bytes);
    clVerify verify;
    EXPECT_EQ(verify.Verify(W(path).c_str()), c.Passes);
  }
  clVerify missing;
  EXPECT_FALSE(missing.Verify(W(scratch.File("none.flac")).c_str()));
}

TEST_F(FLACEncoderTest, ConversionMatchesTheFlacTools) {
  const std::string folder = scratch.Path();
  ASSERT_TRUE(MakeToneWav(scratch.File("src.wav"), 6, 48000, "pcm_s24le", 20));
  ASSERT_EQ(Shell("cd '" + folder + "' && convert -size 64x48 gradient:red-blue cover.png && flac -s -f '--picture=3||||cover.png' "
                  "-T ARTIST='A & B' -T TITLE='Tones' -o src.flac src.wav 2>/dev/null; echo $?"),
            "0\n");
  for (const char* source : {"src.wav", "src.flac"}) {
    SCOPED_TRACE(source);
    unlink(scratch.File("e.txt").c_str());
    EXPECT_EQ(Transmute(folder, std::string("-infile=") + source +
                                    " -outfile=o.flac -convert_to=FLAC -errorfile=e.txt -compression-level-8 -verify"),
              0);
    EXPECT_EQ(ReadFile(scratch.File("e.txt")), "");
    const std::string out = scratch.File("o.flac");
    const std::string reference = Decoded(scratch.File("src.wav"), "s24le");
    EXPECT_EQ(reference.size(), 20u * 48000 * 6 * 3);
    EXPECT_TRUE(Decoded(out, "s24le") == reference);
    EXPECT_EQ(Shell("flac -s -t '" + out + "' 2>&1; echo $?"), "0\n");
    EXPECT_EQ(Shell("metaflac --show-md5sum '" + out + "'"), Shell("metaflac --show-md5sum '" + scratch.File("src.flac") + "'"));
    const SeekTable table = ReadSeekTable(out);
    EXPECT_TRUE(table.Legal);
    EXPECT_EQ(table.Points.size(), 2u);
  }
  const std::string out = scratch.File("o.flac");
  EXPECT_EQ(Shell("metaflac --show-tag=ARTIST --show-tag=TITLE '" + out + "'"), "ARTIST=A & B\nTITLE=Tones\n");
  EXPECT_EQ(Shell("cd '" + folder + "' && metaflac --export-picture-to=back.png o.flac && cmp back.png cover.png; echo $?"),
            "0\n");
}

}  // namespace
