// The album-art steps of the "ID Tag Processing" effect: import beside the source (and
// never from outside its folder), PNG to JPEG, the size limits and the export beside the
// output.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "image/STPictureInfo.h"
#include "tags/processing/TagProcessingTestSupport.h"

using namespace tagfxtest;

namespace {

// The name carries the picture type and its description; the warnings below print them as "picture
// 1 (Front Album Cover)".
constexpr const wchar_t* kFront = L"_albumart_1_Front Album Cover";

// Puts the source three folders deep, so that a path climbing one or two levels still ends inside
// the scratch folder, where a test can place a picture for it to find. The source is a real file
// but holds plain text, as the steps use its path.
class AlbumArt : public ::testing::Test {
protected:
  void SetUp() override {
    // A failed assertion in SetUp keeps GoogleTest from running the test body, so nothing is
    // written when the scratch folder could not be made.
    ASSERT_TRUE(scratch.Valid());
    library = scratch.File("library/Artist/Album");
    std::filesystem::create_directories(library);
    source = library + "/01 Song.flac";
    WriteText(source, "not really audio");
  }
  std::wstring Source() const { return Wide(source); }

  ScratchFolder scratch;
  std::string library;
  std::string source;
};

TEST_F(AlbumArt, ImportTakesThePictureBesideTheSourceAsTheLastFrontCover) {
  const std::vector<uint8_t> cover = MakePicture(40, 30, CXIMAGE_FORMAT_JPG);
  WriteFile(library + "/Folder.jpg", cover);
  NTag tags;
  // Just the first two bytes of a JPEG and zeros. No step in this test decodes the old pictures,
  // so that is enough.
  const uint8_t old[20] = {0xFF, 0xD8};
  tags.AddTagData(L"_albumart_1_Front Album Cover", old, sizeof old);
  tags.AddTagData(L"_albumart_2_Back Cover", old, sizeof old);
  tags.AddTag(L"title", L"T");
  Effect effect;
  // The arguments are the tags, the settings, the source's path and the output's path. An empty
  // output is fine for an import.
  effect.body.ProcessTags(tags, L"-importart=Folder.jpg", XStr(Source().c_str()), XStr());
  // The tags start as front cover, back cover, title. The old front cover is removed and the new
  // one added at the end, so the back cover moves up to index 0 and the count stays at 3.
  ASSERT_EQ(tags.Count(), 3);
  EXPECT_STREQ(tags.GetAt(0)->Name.p, L"_albumart_2_Back Cover");
  EXPECT_STREQ(tags.GetAt(2)->Name.p, kFront);
  // The file's bytes go in unchanged; an import alone does not encode the picture again.
  EXPECT_EQ(DataOf(tags.GetAt(2)), cover);
}

TEST_F(AlbumArt, ImportNamesFromFileNameArtistAndAlbum) {
  const std::vector<uint8_t> cover = MakePicture(20, 20, CXIMAGE_FORMAT_PNG);
  // The name expected from the pattern: [filename] is the source's name without its extension, and
  // the slash in "AC/DC" becomes a dash, so that a tag value cannot add a folder level to the
  // path.
  WriteFile(library + "/01 Song - AC-DC - Back.png", cover);
  NTag tags;
  tags.AddTag(L"artist", L"AC/DC");
  tags.AddTag(L"album", L"Back");
  Effect effect;
  // The quotes keep a pattern with spaces together as one setting.
  effect.body.ProcessTags(tags, L"-importart=\"[filename] - [artist] - [album].png\"", XStr(Source().c_str()), XStr());
  ASSERT_NE(tags.FindTag(kFront), nullptr) << effect.reports.Infos();
  EXPECT_EQ(DataOf(tags.FindTag(kFront)), cover);
}

TEST_F(AlbumArt, ImportPlaceholdersAreCaseSensitive) {
  // The brackets are part of the file's name. "[Artist]" with a capital is no placeholder, so it
  // stays as written and this file is found; if it were replaced, the step would look for
  // "Someone.jpg", which does not exist.
  WriteFile(library + "/[Artist].jpg", MakePicture(8, 8, CXIMAGE_FORMAT_JPG));
  NTag tags;
  tags.AddTag(L"artist", L"Someone");
  Effect effect;
  effect.body.ProcessTags(tags, L"-importart=[Artist].jpg", XStr(Source().c_str()), XStr());
  EXPECT_NE(tags.FindTag(kFront), nullptr);
}

TEST_F(AlbumArt, ImportNeverReadsOutsideTheSourceFolder) {
  // Real pictures lie at the places the climbing paths lead to. Were they missing, an import that
  // failed for lack of a file would look the same as one refused because of its folder.
  const std::vector<uint8_t> secret = MakePicture(8, 8, CXIMAGE_FORMAT_JPG, 99);
  WriteFile(scratch.File("library/secret.jpg"), secret);
  WriteFile(scratch.File("library/Artist/secret.jpg"), secret);
  // The link itself is inside the source's folder but its target is not, so comparing the path's
  // text would not be enough; the place it leads to has to count.
  ASSERT_EQ(symlink(scratch.File("library/secret.jpg").c_str(), (library + "/link.jpg").c_str()), 0);
  struct Case {
    const wchar_t* Artist;
    const wchar_t* Settings;
  };
  // The way out comes from the tag value in the first three cases, from the setting itself in the
  // next two, then from the link, and last from a path with a leading slash.
  const Case cases[] = {
      {L"../../secret", L"-importart=[artist].jpg"},
      {L"../secret", L"-importart=[artist].jpg"},
      {L"..", L"-importart=[artist]/secret.jpg"},
      {L"x", L"-importart=../secret.jpg"},
      {L"x", L"-importart=../../secret.jpg"},
      {L"x", L"-importart=link.jpg"},
      {L"x", L"-importart=/../secret.jpg"},
  };
  for (const Case& c : cases) {
    NTag tags;
    tags.AddTag(L"artist", c.Artist);
    Effect effect;
    effect.body.ProcessTags(tags, c.Settings, XStr(Source().c_str()), XStr());
    EXPECT_EQ(tags.FindTag(kFront), nullptr) << c.Settings << " artist " << XStr(c.Artist).GetUTF8();
  }
  Effect effect;
  NTag tags;
  effect.body.ProcessTags(tags, L"-importart=../secret.jpg", XStr(Source().c_str()), XStr());
  // The refusal is reported too, so a user can tell it from a picture that is simply absent.
  EXPECT_NE(effect.reports.Infos().find("outside the source's folder"), std::string::npos);
}

TEST_F(AlbumArt, ImportTakesOnlyPictures) {
  // The extension promises a JPEG but the content is a script, so the decision has to rest on the
  // bytes.
  WriteText(library + "/Folder.jpg", "#!/bin/sh\necho this is no picture\n");
  WriteText(library + "/Empty.jpg", "");
  // A folder with a picture's name exists as a path but cannot be read as a file.
  std::filesystem::create_directories(library + "/Dir.jpg");
  for (const wchar_t* settings : {L"-importart=Folder.jpg", L"-importart=Empty.jpg", L"-importart=Dir.jpg",
                                  L"-importart=Missing.jpg", L"-importart=(none)"}) {
    NTag tags;
    tags.AddTag(L"title", L"T");
    Effect effect;
    effect.body.ProcessTags(tags, settings, XStr(Source().c_str()), XStr());
    // The title is the one tag before and after, so a count of 1 shows that nothing was added.
    EXPECT_EQ(tags.Count(), 1) << XStr(settings).GetUTF8();
  }
  Effect effect;
  NTag tags;
  effect.body.ProcessTags(tags, L"-importart=Folder.jpg", XStr(Source().c_str()), XStr());
  EXPECT_NE(effect.reports.Infos().find("is not a picture"), std::string::npos);
}

TEST_F(AlbumArt, ImportNeedsTheSourceName) {
  WriteFile(library + "/Folder.jpg", MakePicture(8, 8, CXIMAGE_FORMAT_JPG));
  NTag tags;
  Effect effect;
  // Without a source path there is no folder to look in, so the setting has no effect and raises
  // no failure.
  effect.body.ProcessTags(tags, L"-importart=Folder.jpg", XStr(), XStr());
  EXPECT_EQ(tags.Count(), 0);
}

TEST(AlbumArtSteps, PngBecomesJpegUnderTheSameName) {
  NTag tags;
  const std::vector<uint8_t> png = MakePicture(64, 48, CXIMAGE_FORMAT_PNG);
  // The start of a GIF, which the step must leave alone: "-arttojpg" converts PNG here, and the
  // result is compared byte for byte below.
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x3B, 0, 0, 0, 0};
  tags.AddTagData(kFront, png.data(), png.size());
  tags.AddTagData(L"_albumart_2_Back Cover", gif, sizeof gif);
  Effect effect;
  // Both paths are empty because this step works on pictures already in the tags.
  effect.body.ProcessTags(tags, L"-arttojpg", XStr(), XStr());
  const std::vector<uint8_t> front = DataOf(tags.FindTag(kFront));
  EXPECT_TRUE(IsJpeg(front));
  // Conversion changes the format and keeps the pixel size and the tag's name.
  EXPECT_EQ(SizeOf(front), (std::pair<uint32_t, uint32_t>(64, 48)));
  EXPECT_EQ(DataOf(tags.FindTag(L"_albumart_2_Back Cover")), std::vector<uint8_t>(gif, gif + sizeof gif));
}

TEST(AlbumArtSteps, LargestSideLimitResizesToJpeg) {
  NTag tags;
  const std::vector<uint8_t> big = MakePicture(1000, 800, CXIMAGE_FORMAT_PNG);
  const std::vector<uint8_t> small = MakePicture(400, 300, CXIMAGE_FORMAT_PNG);
  tags.AddTagData(kFront, big.data(), big.size());
  tags.AddTagData(L"_albumart_2_Back Cover", small.data(), small.size());
  Effect effect;
  // 1000 x 800 is scaled by 500 / 1000 to 500 x 400. The 400 x 300 picture is within the limit, so
  // it keeps its exact bytes and even its PNG format.
  effect.body.ProcessTags(tags, L"-maxart=500", XStr(), XStr());
  const std::vector<uint8_t> front = DataOf(tags.FindTag(kFront));
  EXPECT_TRUE(IsJpeg(front));
  EXPECT_EQ(SizeOf(front), (std::pair<uint32_t, uint32_t>(500, 400)));
  EXPECT_EQ(DataOf(tags.FindTag(L"_albumart_2_Back Cover")), small);
}

// A picture over the side limit on one side only is made smaller all the same: its larger
// side comes to the limit and the other keeps the proportion, at least one pixel.
TEST(AlbumArtSteps, OneSideOverTheLimitIsEnough) {
  const struct {
    uint32_t Width, Height, Type;
  } cases[] = {
      {3000, 10, CXIMAGE_FORMAT_PNG},
      {10, 3000, CXIMAGE_FORMAT_PNG},
      {3000, 10, CXIMAGE_FORMAT_JPG},
      {10, 3000, CXIMAGE_FORMAT_JPG},
      {501, 400, CXIMAGE_FORMAT_PNG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) +
                 (c.Type == CXIMAGE_FORMAT_PNG ? " PNG" : " JPEG"));
    NTag tags;
    const std::vector<uint8_t> picture = MakePicture(c.Width, c.Height, c.Type, 5);
    // Checks the input first, so a fault in making the picture is not mistaken for one in resizing
    // it.
    ASSERT_EQ(SizeOf(picture), (std::pair<uint32_t, uint32_t>(c.Width, c.Height)));
    tags.AddTagData(kFront, picture.data(), picture.size());
    Effect effect;
    effect.body.ProcessTags(tags, L"-maxart=500", XStr(), XStr());
    const std::vector<uint8_t> front = DataOf(tags.FindTag(kFront));
    EXPECT_TRUE(IsJpeg(front));
    const auto [width, height] = SizeOf(front);
    const bool wide = c.Width >= c.Height;
    EXPECT_EQ(wide ? width : height, 500u);
    // The exact length of the other side before rounding: for 3000 x 10 it is 500 * 10 / 3000 =
    // 1.67, and for 501 x 400 it is 399.2.
    const double shorter = 500.0 * (wide ? c.Height : c.Width) / (wide ? c.Width : c.Height);
    // The bounds accept rounding in either direction. For 1.67 they are 1 and 3; the lower one is
    // held at 1 because a picture with a side of zero pixels cannot exist.
    EXPECT_GE(wide ? height : width, std::max(1.0, std::floor(shorter)));
    EXPECT_LE(wide ? height : width, std::ceil(shorter) + 1);
  }
}

TEST(AlbumArtSteps, DefaultLimitsLeavePicturesAlone) {
  NTag tags;
  const std::vector<uint8_t> png = MakePicture(300, 200, CXIMAGE_FORMAT_PNG);
  tags.AddTagData(kFront, png.data(), png.size());
  Effect effect;
  // Zero and text that is no number both mean "no limit", so the picture is not even encoded
  // again.
  effect.body.ProcessTags(tags, L"-maxart=0 -maxartkb=nonsense", XStr(), XStr());
  EXPECT_EQ(DataOf(tags.FindTag(kFront)), png);
}

TEST(AlbumArtSteps, ByteLimitTakesTheHighestQualityThatFits) {
  // Noise compresses badly: a few hundred kilobytes even as JPEG.
  std::vector<uint8_t> pixels(600 * 600 * 3);
  // A fixed seed gives the same noise on each run, so the sizes do not vary between runs. The top
  // byte of the state is used because the low bits of such a generator repeat quickly.
  uint32_t state = 12345;
  for (uint8_t& p : pixels) {
    state = state * 1103515245u + 12345u;
    p = static_cast<uint8_t>(state >> 24);
  }
  CxImage image;
  ASSERT_TRUE(image.CreateFromArray(pixels.data(), 600, 600, 24, 600 * 3, true));
  image.SetJpegQuality(100);
  uint8_t* encoded = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(image.Encode(encoded, size, CXIMAGE_FORMAT_JPG));
  // Encode hands over a buffer of its own, so the bytes are copied out before FreeMemory releases
  // it.
  const std::vector<uint8_t> original(encoded, encoded + size);
  CxImage::FreeMemory(encoded);
  // The picture must be well over the 100 KB limit, or the step would have nothing to do and the
  // test would prove nothing.
  ASSERT_GT(original.size(), 200u * 1024);

  // What the step must choose: the first quality from 98 down whose result fits.
  std::vector<uint8_t> expected;
  // Each quality is tried on the same image decoded from the original, not on the previous
  // attempt, so losses do not add up.
  CxImage decoded(original.data(), original.size(), CXIMAGE_FORMAT_UNKNOWN);
  // Goes 98, 96, 94 and so on down to 6 and stops at the first result that fits, which is the
  // highest quality allowed.
  for (int quality = 98; quality >= 6 && expected.empty(); quality -= 2) {
    decoded.SetJpegQuality(static_cast<uint8_t>(quality));
    uint8_t* out = nullptr;
    int32_t outSize = 0;
    ASSERT_TRUE(decoded.Encode(out, outSize, CXIMAGE_FORMAT_JPG));
    // The limit is inclusive and counts 1024 bytes to the kilobyte: 102,400 bytes still fit.
    if (outSize <= 100 * 1024)
      expected.assign(out, out + outSize);
    CxImage::FreeMemory(out);
  }
  ASSERT_FALSE(expected.empty());

  NTag tags;
  tags.AddTagData(kFront, original.data(), original.size());
  Effect effect;
  effect.body.ProcessTags(tags, L"-maxartkb=100", XStr(), XStr());
  // Equal bytes mean that the step picked the same quality and decoded the original once, as the
  // loop above does.
  EXPECT_EQ(DataOf(tags.FindTag(kFront)), expected);
}

TEST(AlbumArtSteps, HostileDeclaredSizesAreNotDecoded) {
  // A PNG header declaring 100000 x 100000 pixels, then the start of its data.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 2, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 10, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0, 0, 0, 0, 0};
  const STPictureInfo info(png.data(), png.size());
  // The size is read from the header alone: 00 01 86 A0 is 100,000. At three bytes a pixel the
  // decoded picture would take about 30 GB, so the decision to skip it must come before decoding.
  ASSERT_EQ(info.Width, 100000u);
  NTag tags;
  tags.AddTagData(kFront, png.data(), png.size());
  tags.AddTagData(L"_albumart_2_Back Cover", png.data(), png.size());
  Effect effect;
  effect.body.ProcessTags(tags, L"-maxart=10 -maxartkb=1 -arttojpg", XStr(), XStr());
  // The file itself is a few dozen bytes, but its declared side is far above 10, so the resizing
  // step does consider it and has to leave it unchanged.
  EXPECT_EQ(DataOf(tags.FindTag(kFront)), png);
  XMemBuffer buffer;
  buffer.Set(png.data(), png.size());
  // Called directly as well: a refusal returns false and leaves the caller's buffer as it was, so
  // a caller may go on using it.
  EXPECT_FALSE(clDSP_IDTagProcessing::RecompressAlbumArt(buffer, CXIMAGE_FORMAT_PNG, CXIMAGE_FORMAT_JPG));
  EXPECT_TRUE(buffer.IsEqual(png.data(), png.size()));
}

// A byte limit below what the lowest JPEG quality gives leaves the picture as it was, and
// says so in one line; a limit that is met says nothing.
TEST(AlbumArtSteps, AByteLimitThatCannotBeMetKeepsThePictureWithOneWarning) {
  // Noise: even at the lowest quality far more than a kilobyte.
  std::vector<uint8_t> pixels(800 * 800 * 3);
  uint32_t state = 777;
  for (uint8_t& p : pixels) {
    state = state * 1103515245u + 12345u;
    p = static_cast<uint8_t>(state >> 24);
  }
  CxImage image;
  ASSERT_TRUE(image.CreateFromArray(pixels.data(), 800, 800, 24, 800 * 3, true));
  image.SetJpegQuality(90);
  uint8_t* encoded = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(image.Encode(encoded, size, CXIMAGE_FORMAT_JPG));
  const std::vector<uint8_t> original(encoded, encoded + size);
  CxImage::FreeMemory(encoded);
  // The original has to exceed both limits used below, 1 KB and 150 KB, so that the step has work
  // to do in each run.
  ASSERT_GT(original.size(), 200u * 1024);

  NTag tags;
  tags.AddTagData(kFront, original.data(), original.size());
  Effect effect;
  effect.body.ProcessTags(tags, L"-maxartkb=1", XStr(), XStr());
  // No half-measure is kept: when even the smallest attempt is too big, the original bytes stay,
  // not the worst-looking version.
  EXPECT_EQ(DataOf(tags.FindTag(kFront)), original);
  const std::string infos = effect.reports.Infos();
  // The size named in the warning is that of the original picture, not of the last attempt.
  const std::string line = "Warning: picture 1 (Front Album Cover) of " + std::to_string(original.size()) +
                           " bytes cannot be made as small as the limit of 1 KB (maxartkb)";
  EXPECT_NE(infos.find(line), std::string::npos) << infos;
  // Searches again from just behind the first "Warning"; finding none shows that the step warned
  // once, not once for each quality tried.
  EXPECT_EQ(infos.find("Warning", infos.find("Warning") + 1), std::string::npos) << infos;

  NTag met;
  met.AddTagData(kFront, original.data(), original.size());
  // A fresh effect has an empty report, so the warning of the first run cannot be mistaken for one
  // from this run.
  Effect quiet;
  quiet.body.ProcessTags(met, L"-maxartkb=150", XStr(), XStr());
  EXPECT_LE(DataOf(met.FindTag(kFront)).size(), 150u * 1024);
  EXPECT_EQ(quiet.reports.Infos().find("Warning"), std::string::npos) << quiet.reports.Infos();
}

// A picture over a limit that cannot be decoded stays as it is, with one warning line
// naming it; a decodable one beside it is still made smaller, without a word.
TEST(AlbumArtSteps, UndecodablePicturesOverALimitStayWithOneWarningEach) {
  // Large enough that the 4000 bytes kept below still exceed the 1 KB limit; a smaller picture
  // would not reach the step in the byte-limit case.
  const std::vector<uint8_t> jpeg = MakePicture(800, 600, CXIMAGE_FORMAT_JPG, 7);
  // A JPEG cut after its header: the size is known, the picture is not there.
  const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + 4000);
  // A PNG header declaring 20000 x 20000 pixels, more than the decoder takes.
  const std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 2, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 10, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0, 0, 0, 0, 0};
  // A decodable neighbour, placed after the bad picture, shows that one failure does not end the
  // work on the rest.
  const std::vector<uint8_t> good = MakePicture(900, 900, CXIMAGE_FORMAT_PNG, 3);
  const struct {
    const char* What;
    const wchar_t* Settings;
    std::vector<uint8_t> Picture;
  } cases[] = {
      {"cut JPEG over the side limit", L"-maxart=100", cut},
      {"cut JPEG over the byte limit", L"-maxartkb=1", cut},
      {"PNG too large to decode", L"-maxart=100", huge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    NTag tags;
    tags.AddTagData(kFront, c.Picture.data(), c.Picture.size());
    tags.AddTagData(L"_albumart_2_Back Album Cover", good.data(), good.size());
    Effect effect;
    // The side limit is added to each case so that the neighbour is resized in the byte-limit case
    // too. There the cut picture breaks both limits and must still give one warning.
    effect.body.ProcessTags(tags, (std::wstring(c.Settings) + L" -maxart=100").c_str(), XStr(), XStr());
    EXPECT_EQ(DataOf(tags.FindTag(kFront)), c.Picture);
    const std::vector<uint8_t> back = DataOf(tags.FindTag(L"_albumart_2_Back Album Cover"));
    EXPECT_TRUE(IsJpeg(back));
    // 900 x 900 under a limit of 100 becomes 100 x 100, and the PNG turns into a JPEG.
    EXPECT_EQ(SizeOf(back), (std::pair<uint32_t, uint32_t>(100, 100)));
    const std::string infos = effect.reports.Infos();
    const std::string line = "Warning: picture 1 (Front Album Cover) of " +
                             std::to_string(c.Picture.size()) + " bytes could not be decoded";
    EXPECT_NE(infos.find(line), std::string::npos) << infos;
    EXPECT_EQ(infos.find("Warning", infos.find("Warning") + 1), std::string::npos) << infos;
  }
}

// Starts with a scratch folder that holds "out" and nothing else, so a file written to the wrong
// place can be found by listing it.
class AlbumArtExport : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    std::filesystem::create_directories(scratch.File("out"));
  }
  // The output file is not created; its path is needed for the folder and for [filename]. Each
  // call uses a new effect, so successive exports share nothing but the tags.
  void Export(NTag& tags, const wchar_t* settings) {
    Effect effect;
    effect.body.ProcessTags(tags, settings, XStr(), XStr(Wide(scratch.File("out/01 Song.m4a")).c_str()));
  }
  ScratchFolder scratch;
};

TEST_F(AlbumArtExport, WritesTheWantedKindBesideTheOutput) {
  NTag tags;
  const std::vector<uint8_t> png = MakePicture(30, 20, CXIMAGE_FORMAT_PNG);
  tags.AddTagData(kFront, png.data(), png.size());
  // The extension in the setting chooses the format of the file, so a PNG in the tags is converted
  // for "Folder.jpg".
  Export(tags, L"-exportart=Folder.jpg");
  const std::vector<uint8_t> written = ReadFile(scratch.File("out/Folder.jpg"));
  EXPECT_TRUE(IsJpeg(written));
  EXPECT_EQ(SizeOf(written), (std::pair<uint32_t, uint32_t>(30, 20)));
  EXPECT_EQ(DataOf(tags.FindTag(kFront)), png);  // the tags keep their picture

  NTag jpegTags;
  const std::vector<uint8_t> jpeg = MakePicture(30, 20, CXIMAGE_FORMAT_JPG);
  jpegTags.AddTagData(kFront, jpeg.data(), jpeg.size());
  // The other direction, with the extension in capitals: its case does not matter for the format
  // and is kept in the file's name.
  Export(jpegTags, L"-exportart=Cover.PNG");
  EXPECT_TRUE(IsPng(ReadFile(scratch.File("out/Cover.PNG"))));
  Export(jpegTags, L"-exportart=Same.jpg");
  // When the picture already has the wanted format its bytes are written as they are, without the
  // loss of another encoding.
  EXPECT_EQ(ReadFile(scratch.File("out/Same.jpg")), jpeg);
}

TEST_F(AlbumArtExport, NamesFromTagsAndOutputFile) {
  NTag tags;
  const std::vector<uint8_t> jpeg = MakePicture(10, 10, CXIMAGE_FORMAT_JPG);
  tags.AddTagData(kFront, jpeg.data(), jpeg.size());
  Export(tags, L"-exportart=[artist].jpg");
  EXPECT_TRUE(std::filesystem::exists(scratch.File("out/Unknown Artist.jpg")));
  Export(tags, L"-exportart=\"[filename] cover.jpg\"");
  // Here [filename] comes from the output's path, "01 Song.m4a", without its extension.
  EXPECT_TRUE(std::filesystem::exists(scratch.File("out/01 Song cover.jpg")));
  tags.AddTag(L"artist", L"../../Evil");
  // Both the setting and the tag value try to climb. The scratch folder is the parent of "out", so
  // a file that went one level up would be listed beside it below.
  Export(tags, L"-exportart=\"../[artist].jpg\"");
  // Nothing lands outside the output's folder.
  for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
    EXPECT_TRUE(entry.path().filename() == "out") << entry.path();
}

TEST_F(AlbumArtExport, SmallOrForeignPicturesAreNotExported) {
  NTag tags;
  // Begins like a JPEG but has just 16 bytes, too few to be exported.
  const uint8_t tiny[16] = {0xFF, 0xD8, 0xFF};
  tags.AddTagData(kFront, tiny, sizeof tiny);
  Export(tags, L"-exportart=Folder.jpg");
  NTag gifTags;
  // Twice as long, so its format and not its size is what rules it out.
  const uint8_t gif[32] = {'G', 'I', 'F', '8', '9', 'a'};
  gifTags.AddTagData(kFront, gif, sizeof gif);
  Export(gifTags, L"-exportart=Folder.jpg");
  NTag none;
  Export(none, L"-exportart=Folder.jpg");
  // One check serves the three exports, since they name the same file: had one of them written it,
  // it would still be there.
  EXPECT_FALSE(std::filesystem::exists(scratch.File("out/Folder.jpg")));
}

}  // namespace
