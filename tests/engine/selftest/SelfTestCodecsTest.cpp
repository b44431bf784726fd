// The codec self test against vectors and manifests served from a loopback server.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/selftest/SelfTestSupport.h"
#include "tags/NTag.h"

using namespace selftesttest;

namespace {

// Tests SelfTest from the bottom up: manifest parsing on plain text, then downloads and the vector
// cache, then whole vector, tag and directory checks. Most server tests put a vector and a
// manifest of the same base name on the loopback server, run one check and compare the message it
// returns, where an empty one means success. MakeWav hands out the sample bytes it wrote, so
// expected digests come from the very audio the decoder has to return. Fetched vectors stay in the
// cache for the rest of a test, so cases that need different content use different names.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A zero or empty argument leaves its line out, so a test can ask for a manifest that lacks a key:
// (4410, 0, "") gives just "numSamples: 4410".
std::string ManifestText(int64_t samples, int64_t ms, const std::string& md5) {
  std::string text;
  if (samples) text += "numSamples: " + std::to_string(samples) + "\n";
  if (ms) text += "lenMS: " + std::to_string(ms) + "\n";
  if (!md5.empty()) text += "md5: " + md5 + "\n";
  return text;
}

// The input text with the values expected from it; 0 and "" stand for a key that was not found.
struct ManifestCase {
  const char* Text;
  int64_t Samples;
  int64_t Ms;
  const char* Md5;
};

}  // namespace

TEST(SelfTestManifest, ParsesKeysLinesAndBlanks) {
  // In the third row the text splits at CR LF only, into "numSamples: 7" and "lenMS: 9\nmd5: q".
  // The second piece belongs to lenMS, whose number ends at the line feed, so 9 is read and no
  // digest is found. In the second row the blanks around keys and values go, while the one inside
  // "x y" stays.
  const ManifestCase cases[] = {
      {"numSamples: 44100\nlenMS: 1000\nmd5: 00AAbb\n", 44100, 1000, "00AAbb"},
      {"  numSamples:12\r\n lenMS : 5\r\nmd5:  x y \r\n", 12, 5, "x y"},
      {"numSamples: 7\r\nlenMS: 9\nmd5: q\r\n", 7, 9, ""},  // with a CR LF anywhere, a lone LF does not end a line
      {"NumSamples: 5\nLENMS: 3\nMD5: z\n", 0, 0, ""},  // keys are case-sensitive
      {"no colon here\nnumSamples: 3\nunknown: 1\n", 3, 0, ""},
      {"md5: a:b\n", 0, 0, "a:b"},  // split at the first ':'
      {"numSamples: 5\r\nmd5:\tABC\n", 5, 0, "ABC"},  // a stray LF or a tab is no part of the digest
      {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    const SelfTest::Manifest m = SelfTest::ParseManifest(c.Text, std::strlen(c.Text));
    EXPECT_EQ(m.numSamples, c.Samples) << c.Text;
    EXPECT_EQ(m.lenMS, c.Ms) << c.Text;
    EXPECT_EQ(Narrow(m.md5), c.Md5) << c.Text;
  }
}

TEST(SelfTestManifest, ReadsOnlyTheFirst1023Bytes) {
  std::string text(1000, ' ');
  // The blanks, the line feed and the lenMS line take 1010 bytes and "numSamples: " another 12, so
  // the cut falls behind the first digit. The number is then read from what is left, as 1, and not
  // rejected.
  text += "\nlenMS: 4\nnumSamples: 123456\n";  // byte 1023 is the "1"
  const SelfTest::Manifest m = SelfTest::ParseManifest(text.data(), text.size());
  EXPECT_EQ(m.lenMS, 4);
  EXPECT_EQ(m.numSamples, 1);
}

// A fuzzer finding: with CR LF line ends, a digest in front of a lone LF kept the LF.
TEST(SelfTestManifest, FindingDigestKeepsNoLineFeed) {
  const std::vector<uint8_t> input = ReadBytes(std::string(ORBISYNC_SOURCE_DIR) +
                                               "/tests/fixtures/fuzz/selftest_manifest-digest-keeps-line-feed-of-mixed-line-ends.bin");
  // ReadBytes returns an empty vector for a file it cannot open. Stopping here keeps the pointer
  // and the size below valid, since the text handed to the parser starts at the second byte.
  ASSERT_GT(input.size(), 1u);
  const SelfTest::Manifest m = SelfTest::ParseManifest(input.data() + 1, input.size() - 1);
  EXPECT_EQ(m.numSamples, 45);
  EXPECT_EQ(Narrow(m.md5), "MS: 10000\nmd5: 0123456789ABCDEF0123456789abcdef");
}

TEST_F(SelfTestFixture, DownloadCopiesEveryByte) {
  std::vector<uint8_t> body(5000);
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so misplaced
  // bytes show up where a constant fill would hide them.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  server.Put("whole.bin", body);
  const std::string target = scratch.File("whole.bin");
  // The temporary strings live until the call returns, so passing their raw pointers is valid
  // here; a pointer kept for a later statement would dangle.
  EXPECT_TRUE(SelfTest::Download(Wide(server.Base() + "whole.bin").p, Wide(target).p));
  EXPECT_EQ(ReadBytes(target), body);
  EXPECT_FALSE(SelfTest::Download(Wide(server.Base() + "missing.bin").p, Wide(scratch.File("m")).p));
}

// A body that ends before its stated length is a failed download, and neither the
// partial file nor a cached vector is left behind.
TEST_F(SelfTestFixture, CutOffDownloadFailsAndLeavesNoFile) {
  VectorServer::File file;
  file.Body.assign(3000, 0x55);
  // The server announces 6000 bytes but sends 3000, so the missing half can only be noticed by
  // comparing with the stated length.
  file.StatedLength = 6000;
  server.Put("cut.wav", file);
  const std::string target = scratch.File("cut.wav");
  EXPECT_FALSE(SelfTest::Download(Wide(server.Base() + "cut.wav").p, Wide(target).p));
  EXPECT_FALSE(std::filesystem::exists(target));

  // A partial file under the final name would be worse than a failure: the next fetch would take
  // it from the cache as a complete vector.
  EXPECT_TRUE(SelfTest::FetchTestVector(L"cut.wav").IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(CachePath("cut.wav")));
  EXPECT_FALSE(std::filesystem::exists(CachePath("cut.wav.temp")));
  // There is no cut.txt on the server, and the manifest's failure is what gets reported, ahead of
  // the broken vector.
  EXPECT_EQ(Narrow(SelfTest::RunVectorTest(L"cut.wav")), "Could not read manifest");
}

TEST_F(SelfTestFixture, FetchCachesAndFallsBackToBin) {
  server.Put("plain.wav", std::string("plain"));
  // Only the ".bin" name exists on the server, yet the cached copy must carry the name that was
  // asked for.
  server.Put("other.wav.bin", std::string("fallback"));
  const XStr plain = SelfTest::FetchTestVector(L"plain.wav");
  EXPECT_EQ(Narrow(plain), CachePath("plain.wav"));
  const XStr other = SelfTest::FetchTestVector(L"other.wav");
  EXPECT_EQ(Narrow(other), CachePath("other.wav"));
  EXPECT_EQ(ReadBytes(CachePath("other.wav")), std::vector<uint8_t>({'f', 'a', 'l', 'l', 'b', 'a', 'c', 'k'}));
  // A cached vector is taken as it is, without asking the server again.
  const size_t asked = server.Requests().size();
  EXPECT_EQ(Narrow(SelfTest::FetchTestVector(L"plain.wav")), CachePath("plain.wav"));
  EXPECT_EQ(server.Requests().size(), asked);
  // Names that would leave the cache folder are refused without a request.
  EXPECT_TRUE(SelfTest::FetchTestVector(L"../escape.wav").IsEmpty());
  EXPECT_TRUE(SelfTest::FetchTestVector(L"..").IsEmpty());
  EXPECT_EQ(server.Requests().size(), asked);
}

TEST_F(SelfTestFixture, WithoutServerSettingNothingIsFetched) {
  // SetUp has already set the loopback address, so it must be cleared to reach the state without a
  // server.
  SelfTest::SetTestVectorServer(L"");
  EXPECT_TRUE(SelfTest::GetTestVectorServer().IsEmpty());
  EXPECT_TRUE(SelfTest::FetchTestVector(L"tone.wav").IsEmpty());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SelfTestFixture, VectorTestPassesAMatchAndFailsADifferentDigest) {
  std::vector<uint8_t> pcm;
  // 22050 frames at 44100 per second last 500 ms, the length given in the manifest.
  server.Put("tone.wav", MakeWav(22050, 44100, 2, &pcm));
  std::string md5 = MD5Hex(pcm);
  // std::tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& ch : md5) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));  // case is ignored
  server.Put("tone.txt", ManifestText(22050, 500, md5));
  EXPECT_EQ(Narrow(SelfTest::RunVectorTest(L"tone.wav")), "");

  std::vector<uint8_t> otherPcm;
  server.Put("wrong.wav", MakeWav(22050, 44100, 2, &otherPcm));
  // The WAV has been built and stored by now, so the flipped bit changes only the digest in the
  // manifest. The tone is made with the same arguments as the first one, which is why the digest
  // actually found is that of pcm.
  otherPcm[100] ^= 1;
  server.Put("wrong.txt", ManifestText(22050, 500, MD5Hex(otherPcm)));
  EXPECT_EQ(Narrow(SelfTest::RunVectorTest(L"wrong.wav")),
            "Decoded data mismatch: expected MD5 of " + MD5Hex(otherPcm) + ", got " + MD5Hex(pcm));
}

TEST_F(SelfTestFixture, LengthChecks) {
  std::vector<uint8_t> pcm;
  const std::vector<uint8_t> wav = MakeWav(4410, 44100, 1, &pcm);  // 100 ms
  // Each file holds 100 ms, so an expected 200 ms is off by exactly the allowed 100 and passes,
  // while 201 ms is off by 101 and fails.
  struct Case {
    const char* Name;
    int64_t Samples;
    int64_t Ms;
    const char* Expected;
  } cases[] = {
      {"a", 4410, 0, ""},
      {"b", 4411, 0, "Decoded length mismatch: expected 4411 samples, got 4410"},
      {"c", 0, 200, ""},  // within 100 ms
      {"d", 0, 201, "Decoded length mismatch: expected 201 ms, got 100"},
      {"e", 4410, 999, ""},  // the frame count decides when it is given
  };
  for (const auto& c : cases) {
    server.Put(std::string(c.Name) + ".wav", wav);
    server.Put(std::string(c.Name) + ".txt", ManifestText(c.Samples, c.Ms, ""));
    EXPECT_EQ(Narrow(SelfTest::RunVectorTest(Wide(std::string(c.Name) + ".wav").p)), c.Expected) << c.Name;
  }
  // A manifest without a positive length is no manifest.
  server.Put("f.wav", wav);
  // With both lengths zero the text holds nothing but a correct digest, which is not enough to be
  // accepted.
  server.Put("f.txt", ManifestText(0, 0, MD5Hex(pcm)));
  EXPECT_EQ(Narrow(SelfTest::RunVectorTest(L"f.wav")), "Could not read manifest");
  // The reverse case: the manifest is fine but g.wav is not on the server.
  server.Put("g.txt", ManifestText(10, 0, ""));
  EXPECT_EQ(Narrow(SelfTest::RunVectorTest(L"g.wav")), "Could not download remote file");
}

// Formats without a decoder in this build fail with the lookup's message, never pass; a
// vector whose decoder exists but cannot read it fails with the open's message.
TEST_F(SelfTestFixture, VectorsWithoutADecoderFail) {
  for (const char* name : {"fear.mp3", "fear-aac.m4a", "fear.flac", "fear.tta"}) {
    server.Put(name, std::string("not audio this build can read"));
    server.Put(Narrow(XPath::RemoveExtension(Wide(name))) + ".txt", ManifestText(100, 0, ""));
    // For the ".tta" name no decoder is found, so the file is never opened. The other three names
    // do find one, which then fails on the text content.
    const std::string expected = std::string(name) != "fear.tta"
                                     ? "Could not open file for decoding: '" + CachePath(name) + "'"
                                     : "Codec not found for '" + CachePath(name) + "'";
    EXPECT_EQ(Narrow(SelfTest::RunVectorTest(Wide(name).p)), expected) << name;
  }
}

TEST_F(SelfTestFixture, DecodeFileMeasuresLocalFilesAndURLs) {
  std::vector<uint8_t> pcm;
  server.Put("remote.wav", MakeWav(48000, 48000, 2, &pcm));
  // The measured values come back in the same type that holds the expected ones, so both can be
  // compared field by field.
  SelfTest::Manifest result;
  EXPECT_EQ(Narrow(SelfTest::DecodeFile(Wide(server.Base() + "remote.wav").p, result)), "");
  EXPECT_EQ(result.numSamples, 48000);
  EXPECT_EQ(result.lenMS, 1000);
  EXPECT_EQ(Narrow(result.md5), MD5Hex(pcm));

  const std::string url = server.Base() + "absent.wav";
  EXPECT_EQ(Narrow(SelfTest::DecodeFile(Wide(url).p, result)), "Could not download remote file: " + url);

  const std::string garbage = scratch.File("garbage.wav");
  std::ofstream(garbage) << "this is no RIFF file at all, just text";
  EXPECT_EQ(Narrow(SelfTest::DecodeFile(Wide(garbage).p, result)), "Could not open file for decoding: '" + garbage + "'");
  // The folder does not exist either, but the message is about the codec: the lookup by name fails
  // before the missing file matters.
  EXPECT_EQ(Narrow(SelfTest::DecodeFile(L"/nowhere/x.qqq", result)), "Codec not found for '/nowhere/x.qqq'");
}

TEST_F(SelfTestFixture, TagRoundTripKeepsTextTagsAndAudio) {
  std::vector<uint8_t> pcm;
  const std::vector<uint8_t> wav = MakeWav(8000, 8000, 1, &pcm);
  const std::string vector = scratch.File("vector.wav");
  std::ofstream(vector, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());
  SelfTest::Manifest manifest;
  manifest.numSamples = 8000;
  manifest.md5 = Wide(MD5Hex(pcm));
  NTag sets[2];
  sets[0].AddTag(L"artist", L"test artist 1");
  sets[0].AddTag(L"title", L"test title 1");
  sets[1].AddTag(L"artist", L"test artist 2");
  // The sets are applied in this order to one copy of the vector. The copy is left in place
  // afterwards, so the test can open it and find the artist of the second set.
  const NTag* list[2] = {&sets[0], &sets[1]};
  EXPECT_EQ(Narrow(SelfTest::CompareTags(Wide(vector).p, list, 2, manifest, Wide(scratch.File("copy.wav")).p)), "");
  NTag back;
  EXPECT_EQ(Narrow(SelfTest::OpenDecoder(Wide(scratch.File("copy.wav")).p, back)), "");
  EXPECT_EQ(Narrow(back.GetTag(L"artist")), "test artist 2");

  // The decoded audio must still match: a manifest that disagrees is reported.
  manifest.numSamples = 8001;
  EXPECT_EQ(Narrow(SelfTest::CompareTags(Wide(vector).p, list, 2, manifest, Wide(scratch.File("copy2.wav")).p)),
            "Decoded length mismatch: expected 8001 samples, got 8000");
  // The manifest still disagrees at this point, but a vector that cannot be copied is reported
  // first.
  EXPECT_EQ(Narrow(SelfTest::CompareTags(Wide(scratch.File("none.wav")).p, list, 2, manifest,
                                         Wide(scratch.File("copy3.wav")).p)),
            "Could not copy test vector to temp");
  EXPECT_EQ(Narrow(SelfTest::WriteTags(Wide(scratch.File("x.qqq")).p, sets[0])), "No matching decoder found");
  // Unlike ".qqq" above, ".wav" has a decoder, so the failure comes from opening the missing file.
  EXPECT_EQ(Narrow(SelfTest::OpenDecoder(Wide(scratch.File("missing.wav")).p, back)), "kVDecoder.Open failed");
}

TEST_F(SelfTestFixture, CodecTestsNeedManifestVectorAndPictures) {
  // Each step supplies what the one before lacked, which pins the order of the checks: manifest,
  // then vector, then pictures.
  EXPECT_EQ(Narrow(SelfTest::RunCodecTests(L"nothing.wav")), "Could not load manifest");
  server.Put("lonely.txt", ManifestText(10, 0, ""));
  EXPECT_EQ(Narrow(SelfTest::RunCodecTests(L"lonely.wav")), "Could not acquire test vector");
  server.Put("tone.wav", MakeWav(800, 8000, 1));
  server.Put("tone.txt", ManifestText(800, 0, ""));
  EXPECT_EQ(Narrow(SelfTest::RunCodecTests(L"tone.wav")), "Could not acquire picture files");
}

TEST(SelfTestNames, FileExtensionUpper) {
  EXPECT_EQ(Narrow(SelfTest::FileExtensionUpper(L"/a/b/fear-aac.m4a")), ".M4A");
  // The dot belongs to a folder name and must not be taken for the start of an extension.
  EXPECT_EQ(Narrow(SelfTest::FileExtensionUpper(L"/a.b/noext")), "");
}

TEST_F(SelfTestFixture, RadioDirectoryCheck) {
  // The header has 38 characters. Cutting it to 37 drops the closing ">", and the added " <a/>"
  // brings the body to 42 bytes, long enough to get past the length check and fail on the header
  // itself. The single-quoted header is equivalent XML but fails too, as the text is compared
  // literally. The same 42 bytes are too few against a stated 500 or the assumed 128.
  const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  struct Case {
    const char* Type;
    std::string Body;
    int64_t Stated;
    const char* Expected;
  } cases[] = {
      {"text/xml", header + "<stations/>", -1, ""},
      {"text/html", header, -1, "Got content type of \"text/html\", expected \"text/xml\""},
      {"text/xml", "<?xml?>", -1, "Returned content too short"},
      {"text/xml", header.substr(0, 37) + " <a/>", -1, "Expected XML header not found"},
      {"text/xml", "<?xml version='1.0' encoding='UTF-8'?><a/>", -1, "Expected XML header not found"},
      {"text/xml", header + "<a/>", 500, "Premature EOF"},
      {"text/xml", header + "<a/>", -2, "Premature EOF"},  // no length: 128 bytes are expected
  };
  for (const auto& c : cases) {
    VectorServer::File file;
    file.Body.assign(c.Body.begin(), c.Body.end());
    file.ContentType = c.Type;
    file.StatedLength = c.Stated;
    // The check is given only the server's base address and asks for this name itself. Each case
    // replaces the answer under it, so nothing may be kept from the previous case.
    server.Put("Browse.ashx", file);
    EXPECT_EQ(Narrow(SelfTest::CheckRadioDirectory(Wide(server.Base()).p)), c.Expected) << c.Body;
  }
  EXPECT_EQ(Narrow(SelfTest::CheckRadioDirectory(L"")), "Could not fetch content");
}
