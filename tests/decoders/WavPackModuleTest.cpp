// The "WavPack" module through its record: the property protocol, Open and its flags,
// the properties, decode ranges, the handling of damaged files, the stored WAV header,
// tags, DSD and streams.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "decoders/WavPackTestSupport.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/LoopbackHTTPServer.h"
#include "foundation/text/XFormat.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"

using namespace wvtest;

namespace {

// Drives the WavPack module directly through its record, without the converter program, and checks
// return values, reported texts, properties and decoded bytes. A typical test makes a file with
// MakeFile, wraps the module in a ModuleUnderTest, opens it with these flags, decodes everything
// and compares the PCM with wvunpack's output or a known ramp. Settings and a decode range have to
// be in place before Open, as the tests set them. What the module reports is read back through
// Errors and Infos, which keep failures apart from mere information.
constexpr uint32_t kAllFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                               STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

std::string Utf8(const wchar_t* text) {
  // A null text becomes a visible "(null)", so a comparison with it fails with a readable message
  // instead of dereferencing null.
  return text == nullptr ? std::string("(null)") : std::string(XStr(text).GetUTF8());
}

class WavPackModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    // Made here and not as a plain member because its path needs a valid scratch folder. It is
    // declared after scratch and so is destroyed before it.
    settings = std::make_unique<ScopedSettings>(scratch.File("XRegistry"));
  }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // 2 s of 16-bit stereo 44.1 kHz noise as a -hh WavPack file.
  std::string MakeFile(const std::string& name, const std::string& options = "-hh", const char* seconds = "2") {
    // The name is used for both files: "r" gives r.wav, the source, and r.wv. The default 2
    // seconds are 88200 frames of 4 bytes, 352800 bytes of PCM, and the tests' frame numbers rest
    // on that. With -R, sox produces the same noise on each run.
    const std::string wav = F(name + ".wav");
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // string. After a failure here the path is still returned, and the caller's Open fails as
    // well.
    EXPECT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + wav + " synth " + seconds + " pinknoise"));
    EXPECT_TRUE(Shell("wavpack -q " + options + " " + wav + " -o " + F(name + ".wv")));
    return F(name + ".wv");
  }

  NTag Properties(const STDecoderOpen& request) { return BlobTags(request.Properties, request.PropertiesSize); }

  ScratchFolder scratch;
  std::unique_ptr<ScopedSettings> settings;
};

TEST_F(WavPackModule, GetAnswersItsListsAndNothingBeyondThem) {
  ModuleUnderTest m(scratch);
  STModuleValue v{};
  ASSERT_EQ(m.Get(L"Decodes", v), 1);
  EXPECT_EQ(Utf8(v.Text1), ".wv");
  EXPECT_EQ(Utf8(v.Text2), "WavPack");
  // The record is cleared between calls, so a text left by the previous answer cannot pass for a
  // new one.
  v = {};
  v.Index = 1;
  EXPECT_EQ(m.Get(L"Decodes", v), 0);
  EXPECT_EQ(v.Text1, nullptr);
  const char* const mime[] = {"audio/wavpack", "application/wavpack", "audio/x-wavpack", "application/x-wavpack",
                              "audio/wv",      "application/wv",      "audio/x-wv",      "application/x-wv"};
  // Runs one past the eight types: index 8 must answer 0, which is how a caller walking the list
  // finds its end.
  for (int i = 0; i < 9; ++i) {
    v = {};
    v.Index = i;
    EXPECT_EQ(m.Get(L"StreamingDecodes", v), i < 8 ? 1 : 0);
    if (i < 8) {
      EXPECT_EQ(Utf8(v.Text1), mime[i]);
    }
  }
  v = {};
  ASSERT_EQ(m.Get(L"Decoder Description", v), 1);
  EXPECT_EQ(Utf8(v.Text1), "WavPack Decoder");
  v = {};
  ASSERT_EQ(m.Get(L"Default Property Elements", v), 1);
  EXPECT_EQ(Utf8(v.Text1), "Audio Quality\rEncoder\rEncoder Settings\rContains");
  v = {};
  EXPECT_EQ(m.Get(L"ID Tag Options", v), 0);
  EXPECT_EQ(m.Get(L"CanStreamHTTP", v), 0);
}

TEST_F(WavPackModule, OptionsTableIsWalkedByIndexAndChoice) {
  ModuleUnderTest m(scratch);
  // Index selects the option and Choice one of its texts, so a caller counts Choice up until 0
  // comes back and then moves to the next Index. {0, 2} is the end of the first option's choices
  // and {2, 0} the end of the table.
  struct {
    int Index, Choice, Result;
    const char *Title, *Key, *Text;
  } const cases[] = {
      {0, 0, 1, "Corrupt WavPack File", "CodecOptions\\WavPackIgnoreErrors", "Stop Decoding on Error"},
      {0, 1, 1, "Corrupt WavPack File", "CodecOptions\\WavPackIgnoreErrors",
       "Continue Decoding (show error as information)"},
      {0, 2, 0, nullptr, nullptr, nullptr},
      {1, 0, 1, "DSD Processing", "CodecOptions\\WavPackDSDProcessing", "Decode to PCM"},
      {1, 1, 1, "DSD Processing", "CodecOptions\\WavPackDSDProcessing", "Embed as DoP"},
      {2, 0, 0, nullptr, nullptr, nullptr},
      {-1, 0, 0, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    STModuleValue v{};
    v.Index = c.Index;
    v.Choice = c.Choice;
    ASSERT_EQ(m.Get(L"Options", v), c.Result) << c.Index << "/" << c.Choice;
    if (c.Result == 1) {
      EXPECT_EQ(Utf8(v.Text1), c.Title);
      EXPECT_EQ(Utf8(v.Text2), c.Key);
      EXPECT_EQ(Utf8(v.Text3), c.Text);
    }
  }
  STModuleValue v{};
  // Property names match exactly: neither a trailing space nor another case is accepted.
  EXPECT_EQ(m.Get(L"Options ", v), 0);
  EXPECT_EQ(m.Get(L"options", v), 0);
}

TEST_F(WavPackModule, ExternalPacketsAreRefusedBeforeTheFileIsOpened) {
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  // The file does not exist, so the expected text also proves the order: had the file been tried
  // first, the error would be the one about opening it.
  EXPECT_EQ(m.Open(F("missing.wv"), STDecoderOpen::ExternalPackets | STDecoderOpen::FillAudioInfo, request), 0);
  EXPECT_EQ(m.Errors(), "Error cannot decode external-packet data.  [Open]\r\n");
}

TEST_F(WavPackModule, MissingFileGivesTheOpenErrorText) {
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  EXPECT_EQ(m.Open(F("missing.wv"), kAllFlags, request), 0);
  // rfind with position 0 can match only at the start, so this is a "starts with" test. The rest
  // of the message is left open.
  EXPECT_EQ(m.Errors().rfind("Error opening file '" + F("missing.wv") + "'", 0), 0u) << m.Errors();
}

TEST_F(WavPackModule, TagsOnlyOpenWithoutTagsLeavesTheBlobFieldsAlone) {
  // A stream has no tags and no stored WAV header: nothing to hand back.
  const std::string file = MakeFile("plain");
  LoopbackHTTPServer server(ReadBytes(file), true);
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(server.URL("plain.wv"), STDecoderOpen::ReadIDTags, request), 1) << m.Errors();
  EXPECT_EQ(request.Tags, nullptr);
  EXPECT_EQ(request.TagsSize, 0u);
  // A local file made by wavpack: only the hidden items of its stored header.
  ModuleUnderTest local(scratch, "l");
  // The same request is used again, with its tag fields still null from the stream, so the tags
  // found below come from this Open.
  ASSERT_EQ(local.Open(file, STDecoderOpen::ReadIDTags, request), 1);
  const NTag tags = BlobTags(request.Tags, request.TagsSize);
  // Without this the loop would pass on an empty list.
  ASSERT_GT(tags.Count(), 0);
  for (int64_t i = 0; i < tags.Count(); ++i)
    EXPECT_EQ(Utf8(tags.GetAt(i)->Name.p).rfind("_riff_", 0), 0u);
}

TEST_F(WavPackModule, PropertiesDescribeLosslessAndHybridFiles) {
  const std::string lossless = MakeFile("l", "-hh");
  ASSERT_TRUE(Shell("wvtag -q -w Title=T " + lossless));
  const std::string hybrid = MakeFile("h", "-b256 -c");
  struct {
    std::string File;
    bool RemoveCorrection;
    const char *Quality, *Settings;
  } const cases[] = {
      {lossless, false, "Perfect (Lossless)", "Lossless Very High Compression"},
      {hybrid, false, "Perfect (Lossless)", "Lossless Compression"},
      {hybrid, true, "Very High  (Lossy)", "Lossy Compression"},
  };
  for (const auto& c : cases) {
    if (c.RemoveCorrection)
      unlink(F("h.wvc").c_str());
    ModuleUnderTest m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(c.File, kAllFlags, request), 1) << m.Errors();
    NTag p = Properties(request);
    EXPECT_EQ(Utf8(p.GetTag(L"Audio Quality").p), c.Quality) << c.File;
    EXPECT_EQ(Utf8(p.GetTag(L"Encoder Settings").p), c.Settings) << c.File;
    EXPECT_EQ(Utf8(p.GetTag(L"Sample Count").p), "88,200");
    EXPECT_EQ(Utf8(p.GetTag(L"Gapless").p), "Yes");
    EXPECT_EQ(Utf8(p.GetTag(L"Encoder").p).rfind("WavPack v", 0), 0u);
    // 88200 frames of 4 bytes make 352800 bytes of data. The expected size text is built with the
    // program's own formatter, so the test does not fix how sizes are written.
    EXPECT_EQ(Utf8(p.GetTag(L"Riff Chunks").p),
              "'fmt ' 16 bytes,  'data' " + Utf8(XFormat::ByteSize(88200 * 4, false).p));
    // Only the lossless file was tagged with wvtag, so only it has an ID tag to show.
    if (c.File == lossless) {
      EXPECT_EQ(Utf8(p.GetTag(L"ID Tag").p), "APEv2");
      EXPECT_EQ(Utf8(p.GetTag(L"Contains").p), "CRC, ID Tag [APEv2]");
    } else {
      EXPECT_EQ(Utf8(p.GetTag(L"Contains").p), "CRC");
    }
    EXPECT_EQ(request.AudioInfo.Lengthmsec, 2000);
  }
}

TEST_F(WavPackModule, CorrectionFileIsNamedAfterTheFileNotItsFolder) {
  EXPECT_EQ(Utf8(clDecoder_WavPack::CorrectionFileName(L"/m/a.b/t.wv").p), "/m/a.b/t.wvc");
  // The last dot of this path belongs to the folder. Cutting there would give "/m/a.wvc".
  EXPECT_EQ(Utf8(clDecoder_WavPack::CorrectionFileName(L"/m/a.b/t").p), "/m/a.b/t.wvc");
  // A hybrid file without an extension in a dotted folder, and some other correction
  // file where cutting at the folder's dot would look: the file decodes lossy, alone.
  MakeFile("h", "-b256 -c");
  MakeFile("other", "-b256 -c");
  ASSERT_EQ(mkdir(F("x.d").c_str(), 0755), 0);
  ASSERT_EQ(rename(F("h.wv").c_str(), F("x.d/plain").c_str()), 0);
  // Cutting "x.d/plain" at the folder's dot gives "x.wvc", so a correction file is put exactly
  // there. If it were picked up, the quality or the audio below would no longer match the lossy
  // decode.
  ASSERT_EQ(rename(F("other.wvc").c_str(), F("x.wvc").c_str()), 0);
  // The copy has no alone.wvc beside it, so wvunpack's reference is the lossy decode.
  ASSERT_TRUE(Shell("cp " + F("x.d/plain") + " " + F("alone.wv")));
  ASSERT_TRUE(Shell("wvunpack -q -y " + F("alone.wv") + " -o " + F("ref.wav")));
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(F("x.d/plain"), kAllFlags, request), 1);
  EXPECT_NE(Utf8(Properties(request).GetTag(L"Audio Quality").p), "Perfect (Lossless)");
  Bytes pcm;
  EXPECT_TRUE(m.DecodeAll(pcm));
  EXPECT_TRUE(pcm == SplitWav(F("ref.wav")).Data);
}

TEST_F(WavPackModule, DecodeRangeDeliversExactlyItsFrames) {
  const std::string file = MakeFile("r");
  ASSERT_TRUE(Shell("wvunpack -q -y " + file + " -o " + F("ref.wav")));
  const Bytes all = SplitWav(F("ref.wav")).Data;
  ModuleUnderTest m(scratch);
  STModuleValue range{};
  range.InValue = 44100;
  // The end is frame 66150. Together with the start at 44100 this leaves 22050 frames, which are
  // 500 ms or 88200 bytes.
  range.OutValue = 88200 - 22050;
  ASSERT_EQ(m.Set(L"Set Decode Range", range), 1);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(file, kAllFlags, request), 1);
  EXPECT_EQ(request.AudioInfo.Lengthmsec, 500);
  Bytes pcm;
  std::vector<int64_t> positions;
  ASSERT_TRUE(m.DecodeAll(pcm, &positions));
  ASSERT_FALSE(positions.empty());
  // Positions count from the start of the range and not from the start of the file.
  EXPECT_EQ(positions.front(), 0);
  // The size is asserted first because std::equal takes its length from pcm alone: a longer result
  // would make it read past the end of the reference.
  ASSERT_EQ(pcm.size(), 22050u * 4);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), all.begin() + 44100 * 4));
  // After the end: an empty last block, and success.
  STAudioBlock block{};
  EXPECT_EQ(m.Record.DecodeBlock(m.Instance, &block, 0.0), 1);
  EXPECT_EQ(block.LastBlock, 1u);
  EXPECT_EQ(block.DataLen, 0u);
}

TEST_F(WavPackModule, SetPositionMovesTheNextBlock) {
  const std::string file = MakeFile("p");
  ASSERT_TRUE(Shell("wvunpack -q -y " + file + " -o " + F("ref.wav")));
  const Bytes all = SplitWav(F("ref.wav")).Data;
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(file, kAllFlags, request), 1);
  ASSERT_EQ(m.Record.SetPosition(m.Instance, 66150), 1);
  Bytes pcm;
  std::vector<int64_t> positions;
  ASSERT_TRUE(m.DecodeAll(pcm, &positions));
  // Positions are in milliseconds: frame 66150 at 44100 Hz is 1500 ms. From there 22050 of the
  // 88200 frames are left. With no range set, the count starts at the beginning of the file.
  EXPECT_EQ(positions.front(), 1500);
  ASSERT_EQ(pcm.size(), 22050u * 4);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), all.begin() + 66150 * 4));
}

// A file cut inside a block is no damaged file: the blocks before the cut decode under
// either setting, and the cut is told once, as a warning.
TEST_F(WavPackModule, ACutFileDecodesUpToTheCutAndSaysSoOnce) {
  const std::string good = MakeFile("g", "-hh", "6");
  Bytes b = ReadBytes(good);
  // Keeping a third of a 6 second file leaves whole blocks in front of the cut, so there is audio
  // to deliver.
  b.resize(b.size() / 3);
  WriteBytes(F("cut.wv"), b);
  for (const uint32_t ignore : {0u, 1u}) {
    // The setting is written before the module is made and the file opened, so that it applies to
    // this pass.
    ScopedSettings::Codec(L"WavPackIgnoreErrors", ignore);
    ModuleUnderTest m(scratch, "cut" + std::to_string(ignore));
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(F("cut.wv"), kAllFlags, request), 1);
    Bytes pcm;
    EXPECT_TRUE(m.DecodeAll(pcm));
    EXPECT_GT(pcm.size(), 0u);
    EXPECT_EQ(m.Close(), 1);
    // The reports are read after Close, so whatever decoding or closing adds is included.
    EXPECT_EQ(m.Errors(), "");
    const std::string infos = m.Infos();
    EXPECT_EQ(infos.find("can't read all"), std::string::npos) << infos;
    size_t count = 0;
    // Counts the occurrences by searching on from one character past the last hit. More than one
    // would mean that the cut was reported again on a later read or on closing.
    for (size_t at = infos.find("the file is cut short."); at != std::string::npos;
         at = infos.find("the file is cut short.", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << infos;
  }
}

TEST_F(WavPackModule, CRCErrorsAreAnErrorUnlessErrorsAreIgnored) {
  const std::string good = MakeFile("c");
  Bytes b = ReadBytes(good);
  for (size_t i = b.size() / 2; i < b.size() / 2 + 8; ++i)
    b[i] ^= 0xA5;
  WriteBytes(F("bad.wv"), b);
  for (const uint32_t ignore : {0u, 1u}) {
    ScopedSettings::Codec(L"WavPackIgnoreErrors", ignore);
    ModuleUnderTest m(scratch, "crc" + std::to_string(ignore));
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(F("bad.wv"), kAllFlags, request), 1);
    Bytes pcm;
    // The result is not checked here; this test is about where the message goes.
    m.DecodeAll(pcm);
    m.Close();
    const std::string expected = " CRC errors detected, audio file corrupted.\r\n";
    // The same text must appear in one report and be absent from the other: with the setting at 0
    // it is an error, at 1 information.
    EXPECT_NE((ignore ? m.Infos() : m.Errors()).find(expected), std::string::npos);
    EXPECT_EQ((ignore ? m.Errors() : m.Infos()).find(expected), std::string::npos);
  }
}

// A stored WAV header that disagrees with the audio must not shape the output: the
// format, and every buffer, follow what the library decodes.
TEST_F(WavPackModule, StoredHeaderThatDisagreesWithTheAudioIsNotUsed) {
  Bytes header;
  PutId(header, "RIFF");
  PutLE32(header, 0);
  PutId(header, "WAVE");
  // The header claims 6 channels of 32 bits at 96000 Hz, 24 bytes a frame, while the audio is 2
  // channels of 16 bits at 44100 Hz, 4 bytes a frame. Buffers sized by the header would be six
  // times too large.
  PutFmt(header, 6, 96000, 32);
  PutId(header, "data");
  PutLE32(header, 3000 * 24);
  ASSERT_TRUE(WriteWavPackWithHeader(F("liar.wv"), header, 3000));
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(F("liar.wv"), kAllFlags, request), 1);
  const tWAVEFORMATEX& format = request.AudioInfo.WFXEx.Format;
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(format.nBlockAlign, 4);
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm));
  EXPECT_TRUE(pcm == RampPCM(3000));
}

TEST_F(WavPackModule, StoredHeaderThatAgreesGivesItsLayout) {
  Bytes header;
  PutId(header, "RIFF");
  PutLE32(header, 0);
  PutId(header, "WAVE");
  // An extensible record for the same 2 x 16 bits at 44.1 kHz, with its channel mask.
  PutId(header, "fmt ");
  // 40 bytes: the 16 of a plain format record, 2 for the size of the extension and the 22 of the
  // extension itself.
  PutLE32(header, 40);
  PutLE16(header, 0xFFFE);
  PutLE16(header, 2);
  PutLE32(header, 44100);
  PutLE32(header, 44100 * 4);
  PutLE16(header, 4);
  PutLE16(header, 16);
  PutLE16(header, 22);
  PutLE16(header, 16);
  // Mask 3 sets the two lowest bits, front left and front right, matching the two channels. The
  // mask is what a plain format record could not have carried, so finding it below shows that the
  // stored header was used.
  PutLE32(header, 3);
  const uint8_t pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  header.insert(header.end(), pcmGuid, pcmGuid + 16);
  PutId(header, "data");
  PutLE32(header, 1000 * 4);
  ASSERT_TRUE(WriteWavPackWithHeader(F("ext.wv"), header, 1000));
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(F("ext.wv"), kAllFlags, request), 1);
  EXPECT_EQ(request.AudioInfo.WFXEx.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(request.AudioInfo.WFXEx.dwChannelMask, 3u);
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm));
  EXPECT_TRUE(pcm == RampPCM(1000));
}

TEST_F(WavPackModule, StoredChunksBecomeHiddenItemsAndAnOverlongOneStopsTheWalk) {
  Bytes header;
  PutId(header, "RIFF");
  PutLE32(header, 0);
  PutId(header, "WAVE");
  PutFmt(header, 2, 44100, 16);
  PutId(header, "junk");
  PutLE32(header, 3);
  // The chunk is 3 bytes long, and RIFF pads odd chunks to an even length. The walk has to step
  // over the extra zero, or it would not find the LIST chunk at its right place.
  header.insert(header.end(), {'a', 'b', 'c', 0});
  PutId(header, "LIST");
  // Claims 1000 bytes although just 4 follow, so the chunk reaches beyond the stored header.
  PutLE32(header, 1000);
  header.insert(header.end(), {'I', 'N', 'F', 'O'});
  ASSERT_TRUE(WriteWavPackWithHeader(F("chunks.wv"), header, 1000));
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(F("chunks.wv"), kAllFlags, request), 1);
  NTag tags = BlobTags(request.Tags, request.TagsSize);
  const STInternalTag* fmt = tags.FindTag(L"_riff_1");
  ASSERT_NE(fmt, nullptr);
  // For the format chunk the item holds the four letters of its id and nothing of its content.
  // Other chunks, such as junk below, carry their content right behind the id, without the size
  // field or the pad byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fmt->Data.data), fmt->Data.size), "fmt ");
  const STInternalTag* junk = tags.FindTag(L"_riff_2");
  ASSERT_NE(junk, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(junk->Data.data), junk->Data.size), std::string("junkabc"));
  EXPECT_EQ(tags.FindTag(L"_riff_3"), nullptr);
  EXPECT_EQ(m.Infos(), "Riff Chunk is out of file.  [Open]\r\n");
  // The overlong chunk gives no hidden item, but the property still lists it with the size it
  // claims.
  EXPECT_EQ(Utf8(Properties(request).GetTag(L"Riff Chunks").p),
            "'fmt ' 16 bytes,  'junk' 3 bytes,  'LIST' 1000 bytes");
}

TEST_F(WavPackModule, TagWriteMergesIntoTheAPETag) {
  const std::string file = MakeFile("t");
  ASSERT_TRUE(Shell("wvtag -q -w Artist=Old -w Album=Kept " + file));
  NTag write;
  write.AddTag(L"Artist", L"New");
  write.AddTag(L"_riff_1", L"hidden");
  XMemBuffer blob;
  ASSERT_TRUE(write.ToRawData(blob));
  const XStr name = XStr::FromUTF8(file.c_str());
  {
    // The scope ends the writing module before another one opens the file to read the result.
    ModuleUnderTest m(scratch);
    STModuleValue v{};
    // For a tag write, Text1 names the file, Data points to the raw tags and Choice holds their
    // size in bytes. Both name and blob have to stay alive until the call returns.
    v.Text1 = name.p;
    v.Data = blob.data;
    v.Choice = static_cast<int32_t>(blob.size);
    EXPECT_EQ(m.Set(L"IDTags", v), 1) << m.Errors();
  }
  ModuleUnderTest m(scratch, "r");
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(file, STDecoderOpen::ReadIDTags, request), 1);
  NTag tags = BlobTags(request.Tags, request.TagsSize);
  EXPECT_EQ(Utf8(tags.GetTag(L"Artist").p), "New");
  EXPECT_EQ(Utf8(tags.GetTag(L"Album").p), "Kept");
  EXPECT_EQ(tags.FindTag(L"hidden"), nullptr);
  // And the audio is still what it was.
  ASSERT_TRUE(Shell("wvunpack -q -y " + file + " -o " + F("after.wav")));
  // The file was made lossless, so the audio can be compared with the source WAV directly.
  EXPECT_TRUE(SplitWav(F("after.wav")).Data == SplitWav(F("t.wav")).Data);
}

TEST_F(WavPackModule, TagWriteOfHiddenItemsOnlyLeavesTheFileAlone) {
  const std::string file = MakeFile("h");
  const Bytes before = ReadBytes(file);
  NTag write;
  write.AddTag(L"_cdtoc", L"1+2+3");
  XMemBuffer blob;
  ASSERT_TRUE(write.ToRawData(blob));
  const XStr name = XStr::FromUTF8(file.c_str());
  ModuleUnderTest m(scratch);
  STModuleValue v{};
  v.Text1 = name.p;
  v.Data = blob.data;
  v.Choice = static_cast<int32_t>(blob.size);
  // Having nothing to write counts as success, and the file must stay the same byte for byte.
  EXPECT_EQ(m.Set(L"IDTags", v), 1);
  EXPECT_TRUE(ReadBytes(file) == before);
  STModuleValue none{};
  // A record without a file name and without data is refused.
  EXPECT_EQ(m.Set(L"IDTags", none), 0);
}

TEST_F(WavPackModule, DeleteATagRemovesFieldsOrTheWholeAPETagButNotID3v1) {
  const std::string file = MakeFile("d");
  ASSERT_TRUE(Shell("wvtag -q -w Artist=A -w Album=B " + file));
  {
    // The ID3v1 tag is written in its own scope, so that its writer is gone before the module
    // changes the file.
    NTag v1;
    v1.AddTag(L"Title", L"One");
    TagID3v1 id3(XStr::FromUTF8(file.c_str()).p, true);
    ASSERT_TRUE(id3.WriteTags(v1, false));
  }
  const XStr name = XStr::FromUTF8(file.c_str());
  ModuleUnderTest m(scratch);
  // The names form a list that ends with an empty string. The written \0 ends "Artist", and the
  // one the compiler adds to the literal ends the list.
  const wchar_t names[] = L"Artist\0";
  EXPECT_EQ(m.Record.DeleteATag(m.Instance, name.p, names), 1);
  NTag ape;
  TagAPEv2(name.p, false).ReadTags(ape, false);
  EXPECT_EQ(ape.FindTag(L"Artist"), nullptr);
  EXPECT_EQ(Utf8(ape.GetTag(L"Album").p), "B");
  // Null in place of the list removes the whole APEv2 tag, Album included.
  EXPECT_EQ(m.Record.DeleteATag(m.Instance, name.p, nullptr), 1);
  EXPECT_FALSE(TagAPEv2(name.p, false).HasTag());
  EXPECT_TRUE(TagID3v1(name.p, false).HasTag());
  EXPECT_EQ(m.Record.DeleteATag(m.Instance, XStr::FromUTF8(F("none.wv").c_str()).p, nullptr), 0);
  // The failed call must not have created the file either.
  EXPECT_FALSE(Exists(F("none.wv")));
}

TEST_F(WavPackModule, DSDAsDoPPacksTheLibrarysBytesWithAlternatingMarkers) {
  ASSERT_TRUE(Shell(std::string("cp ") + ORBISYNC_SOURCE_DIR + "/tests/fixtures/wavpack/dsf128.dsf " + F("d.dsf")));
  ASSERT_TRUE(Shell("wavpack -q " + F("d.dsf") + " -o " + F("d.wv")));
  // The DSD bytes as the library gives them.
  Bytes dsd;
  {
    char error[128] = {};
    WavpackContext* c = WavpackOpenFileInput(F("d.wv").c_str(), error, OPEN_DSD_NATIVE, 0);
    ASSERT_NE(c, nullptr) << error;
    std::vector<int32_t> values(4096 * 2);
    // The library returns frames, and 0 at the end. Each value carries one DSD byte in an int32_t,
    // and the channels alternate, so n frames give n * 2 bytes.
    for (uint32_t n; (n = WavpackUnpackSamples(c, values.data(), 4096)) > 0;)
      for (uint32_t i = 0; i < n * 2; ++i)
        dsd.push_back(static_cast<uint8_t>(values[i]));
    WavpackCloseFile(c);
  }
  ModuleUnderTest m(scratch);
  STModuleValue none{};
  // The answer is 0 although the request takes effect, as the DoP format below shows. A caller
  // cannot use the result to tell whether it was accepted.
  EXPECT_EQ(m.Set(L"ForceDOP", none), 0);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(F("d.wv"), kAllFlags, request), 1) << m.Errors();
  const tWAVEFORMATEX& format = request.AudioInfo.WFXEx.Format;
  // A DoP frame carries 16 DSD bits per channel, so DSD at 5644800 bits per second needs 5644800 /
  // 16 = 352800 frames per second.
  EXPECT_EQ(format.nSamplesPerSec, 352800u);
  EXPECT_EQ(format.wBitsPerSample, 24);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(Utf8(Properties(request).GetTag(L"DSD Passthrough").p), "Yes");
  EXPECT_NE(Utf8(Properties(request).GetTag(L"Encoder Settings").p).find(" [DSD]"), std::string::npos);
  size_t frame = 0;
  // The limit keeps a decoder that never sets LastBlock from hanging the test. The frame count at
  // the end then fails.
  for (int blocks = 0; blocks < 1000; ++blocks) {
    STAudioBlock block{};
    ASSERT_EQ(m.Record.DecodeBlock(m.Instance, &block, 0.0), 1);
    const auto* p = static_cast<const uint8_t*>(block.Data);
    ASSERT_EQ(block.DataLen % 6, 0u);
    for (uint32_t f = 0; f < block.DataLen / 6; ++f, ++frame) {
      // The marker is counted from the start of the block, so each block has to begin with 0x05.
      const uint8_t marker = f % 2 == 0 ? 0x05 : 0xFA;
      for (int c = 0; c < 2; ++c) {
        // A sample is 3 bytes, lowest first: the marker on top, below it the earlier DSD byte and
        // lowest the later one. For frame 5, channel 1 these are dsd[21] and dsd[23].
        const uint8_t* s = p + f * 6 + c * 3;
        ASSERT_EQ(s[2], marker) << "frame " << frame;
        // Asserted before the later byte is read, so surplus frames stop the test instead of
        // reading past the end of the reference.
        ASSERT_LT((2 * frame + 1) * 2 + c, dsd.size());
        EXPECT_EQ(s[1], dsd[(2 * frame) * 2 + c]);
        EXPECT_EQ(s[0], dsd[(2 * frame + 1) * 2 + c]);
      }
    }
    if (block.LastBlock)
      break;
  }
  // A frame uses up 4 DSD bytes, two for each of the two channels.
  EXPECT_EQ(frame, dsd.size() / 4);
}

TEST_F(WavPackModule, DSDFollowsTheSettingUnlessForced) {
  ASSERT_TRUE(Shell(std::string("cp ") + ORBISYNC_SOURCE_DIR + "/tests/fixtures/wavpack/dsf128.dsf " + F("d.dsf")));
  ASSERT_TRUE(Shell("wavpack -q " + F("d.dsf") + " -o " + F("d.wv")));
  // 1 is the "Embed as DoP" choice of the options table. The first module follows it without any
  // further call, while the second overrides it before Open.
  ScopedSettings::Codec(L"WavPackDSDProcessing", 1);
  {
    ModuleUnderTest m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(F("d.wv"), kAllFlags, request), 1);
    EXPECT_EQ(Utf8(Properties(request).GetTag(L"DSD Passthrough").p), "Yes");
  }
  ModuleUnderTest m(scratch, "pcm");
  STModuleValue none{};
  m.Set(L"ForceNoneDOP", none);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(F("d.wv"), kAllFlags, request), 1);
  EXPECT_EQ(Utf8(Properties(request).GetTag(L"DSD Passthrough").p), "No");
  // As PCM there is one sample for each DSD byte, so the rate is 5644800 / 8 = 705600, twice that
  // of DoP.
  EXPECT_EQ(request.AudioInfo.WFXEx.Format.nSamplesPerSec, 705600u);
}

TEST_F(WavPackModule, StreamDecodesLikeTheFileWithoutTagsOrCorrection) {
  const std::string file = MakeFile("s", "-hh");
  ASSERT_TRUE(Shell("wvtag -q -w Title=T " + file));
  LoopbackHTTPServer server(ReadBytes(file), true);
  ModuleUnderTest local(scratch, "local");
  STDecoderOpen localRequest{};
  // The local decode is the reference, so the test needs no wvunpack. The file is lossless and has
  // no correction file, which a stream could not reach.
  ASSERT_EQ(local.Open(file, kAllFlags, localRequest), 1);
  Bytes expected;
  ASSERT_TRUE(local.DecodeAll(expected));
  ModuleUnderTest m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(server.URL("s.wv"), kAllFlags, request), 1) << m.Errors();
  // The tag is in the bytes the server sends, but a stream is opened without reading it.
  EXPECT_EQ(request.Tags, nullptr);
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm)) << m.Errors();
  EXPECT_TRUE(pcm == expected);
  EXPECT_EQ(m.Errors(), "");
}

TEST_F(WavPackModule, VerifierAcceptsGoodFilesOnly) {
  const std::string good = MakeFile("v");
  EXPECT_TRUE(WavPackVerifyFile(XStr::FromUTF8(good.c_str()).p));
  Bytes b = ReadBytes(good);
  // Flips 8 bytes in the middle, well behind the first block header, so the verifier has to decode
  // the audio to notice.
  for (size_t i = b.size() / 2; i < b.size() / 2 + 8; ++i)
    b[i] ^= 0xA5;
  WriteBytes(F("bad.wv"), b);
  EXPECT_FALSE(WavPackVerifyFile(XStr::FromUTF8(F("bad.wv").c_str()).p));
  EXPECT_FALSE(WavPackVerifyFile(XStr::FromUTF8(F("missing.wv").c_str()).p));
  // DSD files do not open without a DSD flag, and so fail the check.
  ASSERT_TRUE(Shell(std::string("cp ") + ORBISYNC_SOURCE_DIR + "/tests/fixtures/wavpack/dsf128.dsf " + F("d.dsf")));
  ASSERT_TRUE(Shell("wavpack -q " + F("d.dsf") + " -o " + F("d.wv")));
  EXPECT_FALSE(WavPackVerifyFile(XStr::FromUTF8(F("d.wv").c_str()).p));
}

}  // namespace
