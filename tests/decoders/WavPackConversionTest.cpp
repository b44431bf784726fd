// Whole conversions of WavPack files through the built program, checked against what
// Debian's wvunpack makes of the same files.

#include <gtest/gtest.h>

#include <cstdio>

#include "decoders/WavPackTestSupport.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/riff/clDecoder_Wave.h"

using namespace wvtest;

namespace {

class WavPackConversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // Converts in to o.wav and compares the audio (and the format) with wvunpack's.
  void ExpectSameAsWvunpack(const std::string& in, const std::string& wvunpackOptions = "-y") {
    // The -y in the default options lets wvunpack overwrite an existing ref.wav without asking. A
    // caller that passes its own options replaces the default, so it has to repeat -y if it wants
    // it.
    ASSERT_TRUE(Shell("wvunpack -q " + wvunpackOptions + " " + in + " -o " + F("ref.wav")));
    const RunResult run = RunConverter(scratch.Path(), in, F("o.wav"));
    EXPECT_EQ(run.Exit, 0) << run.Errors;
    // Exit code 0 is not enough: a conversion that succeeds but still writes something to the
    // error output fails here.
    EXPECT_EQ(run.Errors, "");
    const WavParts ours = SplitWav(F("o.wav"));
    const WavParts reference = SplitWav(F("ref.wav"));
    ASSERT_TRUE(ours.Valid);
    ASSERT_TRUE(reference.Valid);
    EXPECT_EQ(ours.Fmt, reference.Fmt);
    // The sizes are compared on their own so that a failure shows both lengths. The content check
    // after it only says that the bytes differ.
    EXPECT_EQ(ours.Data.size(), reference.Data.size());
    EXPECT_TRUE(ours.Data == reference.Data);
  }

  ScratchFolder scratch;
};

// The tags of a WAV file as this program's own WAV reader sees them.
NTag WavTags(const std::string& path) {
  // A failed Open is not reported from here. It gives an empty NTag, so the caller sees it as
  // missing tag values.
  clDecoder_Wave wave(STNStdReport::Silent());
  const XStr name = XStr::FromUTF8(path.c_str());
  STDecoderOpen request{};
  request.FileName = name.p;
  request.Flags = STDecoderOpen::ReadIDTags;
  NTag tags;
  // The raw tags are turned into an NTag before Close, while the decoder that filled the request
  // is still open.
  if (wave.Open(&request) && request.Tags != nullptr)
    tags.FromRawData(request.Tags, request.TagsSize);
  wave.Close(nullptr);
  return tags;
}

TEST_F(WavPackConversion, TaggedFileGivesWvunpacksAudioAndItsTags) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 2 sine 440 sine 660"));
  ASSERT_TRUE(Shell("wavpack -q -hh " + F("src.wav") + " -o " + F("t.wv")));
  // The title holds a non-ASCII letter, so the comparison below also covers the text's way from
  // the APEv2 tag through the WAV file and back to UTF-8.
  ASSERT_TRUE(Shell("wvtag -q -w \"Title=Tést\" -w \"Artist=A\" " + F("t.wv")));
  ExpectSameAsWvunpack(F("t.wv"), "");
  NTag tags = WavTags(F("o.wav"));
  EXPECT_EQ(std::string(tags.GetTag(L"Title").GetUTF8()), "Tést");
  EXPECT_EQ(std::string(tags.GetTag(L"Artist").GetUTF8()), "A");
}

// APEv2 pictures keep their type, "other" included, and their description (the file
// name tools store in front of the picture) on the way to a FLAC file.
TEST_F(WavPackConversion, PicturesKeepTheirTypesAndDescriptionsInAFlacOutput) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 1 sine 440"));
  ASSERT_TRUE(Shell("wavpack -q " + F("src.wav") + " -o " + F("p.wv")));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i color=red:s=16x16 -frames:v 1 " + F("inlay.png")));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i color=blue:s=16x16 -frames:v 1 " + F("back.jpg")));
  // The command changes into the scratch folder first because the @ values name the picture files
  // relative to the current folder. The item name gives the expected picture type, (Other) for 0
  // and (Back) for 4.
  ASSERT_TRUE(Shell("cd " + scratch.Path() + " && wvtag -q -w Title=T --write-binary-tag \"Cover Art (Other)=@inlay.png\" "
                    "--write-binary-tag \"Cover Art (Back)=@back.jpg\" p.wv"));
  ConverterChild child;
  // FLAC output needs its own arguments, so the child is started directly. The error file is named
  // in order to show its text if the exit code is not 0.
  child.Args = {"-infile=" + F("p.wv"), "-outfile=" + F("p.flac"), "-convert_to=FLAC", "-errorfile=" + F("e.txt")};
  ASSERT_EQ(child.Run(scratch.Path()), 0) << ReadText(F("e.txt"));
  std::string listing;
  // metaflac also prints the block's own type as "type: 6 (PICTURE)", which the second grep drops.
  // Sorting makes the listing independent of the order in which the pictures were stored. If the
  // pipe cannot be opened the listing stays empty and the comparison fails.
  if (FILE* pipe = popen(("metaflac --list --block-type=PICTURE " + F("p.flac") +
                          " | grep -E '^  (type|description):' | grep -v PICTURE | sort").c_str(),
                         "r")) {
    char buffer[256];
    // A line longer than the buffer arrives in pieces, which appending joins again.
    while (fgets(buffer, sizeof buffer, pipe))
      listing += buffer;
    pclose(pipe);
  }
  EXPECT_EQ(listing,
            // wvtag stores the item's name with the file's extension as the description.
            "  description: Cover Art (Back).jpg\n"
            "  description: Cover Art (Other).png\n"
            "  type: 0 (Other)\n"
            "  type: 4 (Cover (back))\n");
}

struct STKind {
  const char* Name;
  const char* SoxFormat;
  const char* WavPackOptions;
};

// The fixture comes from WavPackConversion, which is no parameterised class itself, so the
// parameter is added through WithParamInterface.
class WavPackKinds : public WavPackConversion, public ::testing::WithParamInterface<STKind> {};

TEST_P(WavPackKinds, DecodeAsWvunpackDoes) {
  const STKind& kind = GetParam();
  // There are six tones because the widest kind has six channels. With a different frequency in
  // each of them, swapped channels change the data; the narrower kinds use just the first tones.
  ASSERT_TRUE(Shell(std::string("sox -R -n ") + kind.SoxFormat + " " + F("src.wav") +
                    " synth 1 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 gain -3"));
  ASSERT_TRUE(Shell(std::string("wavpack -q ") + kind.WavPackOptions + " " + F("src.wav") + " -o " + F("k.wv")));
  ExpectSameAsWvunpack(F("k.wv"));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WavPackKinds,
    ::testing::Values(STKind{"Stereo16", "-r 44100 -c 2 -b 16", "-hh"}, STKind{"Mono24", "-r 48000 -c 1 -b 24", ""},
                      STKind{"Surround51", "-r 44100 -c 6 -b 16", "-h"},
                      STKind{"Float32", "-r 44100 -c 2 -b 32 -e floating-point", ""},
                      STKind{"Mono8", "-r 22050 -c 1 -b 8 -e unsigned-integer", "-f"},
                      STKind{"Stereo32", "-r 96000 -c 2 -b 32 -e signed-integer", ""}),
    [](const ::testing::TestParamInfo<STKind>& info) { return std::string(info.param.Name); });

TEST_F(WavPackConversion, HybridFileWithItsCorrectionFileIsLossless) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 2 pinknoise"));
  ASSERT_TRUE(Shell("wavpack -q -b256 -c " + F("src.wav") + " -o " + F("h.wv")));
  // Without this check a wavpack run that wrote no correction file would show up only as a
  // puzzling difference in the audio.
  ASSERT_TRUE(Exists(F("h.wvc")));
  ExpectSameAsWvunpack(F("h.wv"));
  // wvunpack's agreement would also hold if both decoded lossy. Equality with the source shows
  // that the correction data was really applied.
  EXPECT_TRUE(SplitWav(F("o.wav")).Data == SplitWav(F("src.wav")).Data);
}

TEST_F(WavPackConversion, HybridFileWithoutItsCorrectionFileDecodesLossy) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 2 pinknoise"));
  ASSERT_TRUE(Shell("wavpack -q -b256 -c " + F("src.wav") + " -o " + F("h.wv")));
  // The file must be removed before the conversion, as the decoder looks for it beside the .wv
  // file.
  ASSERT_EQ(unlink(F("h.wvc").c_str()), 0);
  ExpectSameAsWvunpack(F("h.wv"));
  // The counterpart of the lossless check: the output agrees with wvunpack but must differ from
  // the source, or the correction data was not needed and the test shows nothing.
  EXPECT_FALSE(SplitWav(F("o.wav")).Data == SplitWav(F("src.wav")).Data);
}

TEST_F(WavPackConversion, DSDDecodesToPCMAsWvunpackDoes) {
  ASSERT_TRUE(Shell(std::string("cp ") + ORBISYNC_SOURCE_DIR + "/tests/fixtures/wavpack/dsf128.dsf " + F("d.dsf")));
  ASSERT_TRUE(Shell("wavpack -q " + F("d.dsf") + " -o " + F("d.wv")));
  // Without --wav, wvunpack would restore the original DSF format, and there would be no PCM WAV
  // file to compare with.
  ExpectSameAsWvunpack(F("d.wv"), "-y --wav");
}

struct STBroken {
  const char* Name;
  // Makes the broken file from a good one at good.
  void (*Make)(const std::string& good, const std::string& out);
  // Searched for as a part of the error output, so a count or other text may stand before it. The
  // \r\n belongs to the expected text.
  const char* ErrorLine;
};

const STBroken kBroken[] = {
    {"DamagedBlock",
     [](const std::string& good, const std::string& out) {
       Bytes b = ReadBytes(good);
       // XOR with a value other than zero changes each of the 16 bytes for certain, whatever the
       // encoder wrote there. The start of the file stays intact, so it still opens and the damage
       // shows only while decoding.
       for (size_t i = b.size() / 2; i < b.size() / 2 + 16; ++i)
         b[i] ^= 0x5A;
       WriteBytes(out, b);
     },
     "CRC errors detected, audio file corrupted.\r\n"},
    {"NotWavPack",
     [](const std::string& good, const std::string& out) {
       // One repeated byte holds neither a WavPack block header nor a RIFF one, so opening must
       // fail.
       Bytes b(4096, 0x11);
       WriteBytes(out, b);
     },
     "not compatible with this version of WavPack file!  [Open]\r\n"},
    {"VersionThree",
     [](const std::string&, const std::string& out) {
       // WavPack 3 wrote a WAV header (RIFF, fmt, data) and then its own "wvpk" header,
       // whose version field follows the chunk size.
       const Bytes head = {'R', 'I', 'F', 'F', 0x28, 0x10, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                           1,   0,   2,   0,   0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a',
                           0x10, 0xB1, 2, 0, 'w', 'v', 'p', 'k', 32, 0, 0, 0, 3, 0, 16, 0};
       Bytes b = head;
       b.resize(4096, 0);
       WriteBytes(out, b);
     },
     "Error the file is WavPack of an old version (3 or earlier), which the decoder does not read.  [Open]\r\n"},
};

class WavPackBroken : public WavPackConversion, public ::testing::WithParamInterface<STBroken> {};

TEST_P(WavPackBroken, FailsWithItsErrorLineAndLeavesNoOutput) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 4 pinknoise"));
  ASSERT_TRUE(Shell("wavpack -q -hh " + F("src.wav") + " -o " + F("good.wv")));
  GetParam().Make(F("good.wv"), F("bad.wv"));
  const RunResult run = RunConverter(scratch.Path(), F("bad.wv"), F("o.wav"));
  EXPECT_EQ(run.Exit, 1);
  EXPECT_NE(run.Errors.find(GetParam().ErrorLine), std::string::npos) << run.Errors;
  // This matters most for DamagedBlock: the audio before the damage is intact, yet no partial
  // output may remain.
  EXPECT_FALSE(Exists(F("o.wav")));
}

INSTANTIATE_TEST_SUITE_P(Inputs, WavPackBroken, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<STBroken>& info) { return std::string(info.param.Name); });

// The public sample files: each decodes as wvunpack decodes it, or fails with the
// library's reason as wvunpack does.
struct STSample {
  const char* File;
  const char* ErrorLine;  // null: decodes
};

class WavPackSamples : public WavPackConversion, public ::testing::WithParamInterface<STSample> {};

TEST_P(WavPackSamples, DecodeAsWvunpackDoesOrFail) {
  // The samples are read in place from the source tree; just the outputs go to the scratch folder.
  const std::string source = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/wavpack/" + GetParam().File;
  ASSERT_TRUE(Exists(source));
  if (GetParam().ErrorLine == nullptr) {
    ExpectSameAsWvunpack(source);
    return;
  }
  const RunResult run = RunConverter(scratch.Path(), source, F("o.wav"));
  EXPECT_EQ(run.Exit, 1);
  EXPECT_NE(run.Errors.find(GetParam().ErrorLine), std::string::npos) << run.Errors;
  // An old WavPack file starts with a WAV header: it is not called a WAV file.
  EXPECT_EQ(run.Errors.find("not WavPack data"), std::string::npos) << run.Errors;
  EXPECT_FALSE(Exists(F("o.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WavPackSamples,
    ::testing::Values(STSample{"click.wv", nullptr}, STSample{"four_channels.wv", nullptr},
                      STSample{"no_length.wv", nullptr}, STSample{"seek-mono.wv", nullptr},
                      STSample{"tagged_hybrid.wv", nullptr},
                      STSample{"legacy/v2.wv",
                               "Error the file is WavPack of an old version (3 or earlier), which the decoder does "
                               "not read.  [Open]\r\n"},
                      STSample{"malformed/infloop.wv", "can't read all of WavPack file!  [Open]\r\n"}),
    [](const ::testing::TestParamInfo<STSample>& info) {
      // googletest accepts only letters, digits and underscores in a test name, so "legacy/v2.wv"
      // becomes "legacy_v2_wv". Names must also stay unique after this: two files that differ only
      // in punctuation would collide.
      std::string name = info.param.File;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
          c = '_';
      return name;
    });

}  // namespace
