// The tag rewrite of the transcoding pool: album art by mode, size limit and PNG handling,
// artist simplification, folder names as genre or album, and the ID Tag Processing
// effects of the sync's chain.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "image/CxImage.h"
#include "image/STPictureInfo.h"
#include "sync/SyncTestEnv.h"
#include "sync/clsEncodePool.h"
#include "tags/NTag.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Items = std::vector<std::pair<std::wstring, std::wstring>>;

// A picture of that size with a colour gradient, encoded in the given format.
Bytes MakePicture(uint32_t width, uint32_t height, uint32_t format) {
  // The cast comes first so that the whole product is computed in size_t; width * height * 3 in 32
  // bits could wrap for a large picture and leave the array too small.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Rows are packed, three bytes a pixel: in a picture 40 wide, pixel (2, 1) starts at (1 * 40
      // + 2) * 3 = 126.
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      // The ramp divides by width, not width - 1, so it stops short of 255: at width 40 the last
      // column gets 39 * 255 / 40 = 248.
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = 90;
    }
  CxImage image;
  // The rows have no padding, hence width * 3 bytes per line. EXPECT is used here because the
  // ASSERT macros return without a value and do not compile in a function that returns Bytes.
  EXPECT_TRUE(image.CreateFromArray(pixels.data(), width, height, 24, width * 3, true));
  image.SetJpegQuality(80);
  uint8_t* encoded = nullptr;
  int32_t size = 0;
  // Encode allocates the buffer and sets both the pointer and the size; the bytes are copied into
  // the vector before FreeMemory releases them.
  EXPECT_TRUE(image.Encode(encoded, size, format));
  Bytes out(encoded, encoded + size);
  CxImage::FreeMemory(encoded);
  return out;
}

// A missing item and an item without data both give an empty result, so a test can pass the
// outcome of GetAlbumArt straight in and compare "no picture" as empty bytes.
Bytes DataOf(const STInternalTag* item) {
  if (!item || !item->Data.data)
    return {};
  return Bytes(item->Data.data, item->Data.data + item->Data.size);
}

// Copies the buffer, so the result stays valid after a later Free or rewrite of it; a buffer that
// was never filled gives an empty vector.
Bytes BufferBytes(const XMemBuffer& buffer) {
  if (!buffer.data)
    return {};
  return Bytes(buffer.data, buffer.data + buffer.size);
}

// What a re-encoded picture is compared by, since its exact bytes are not known beforehand. The
// defaulted comparison is what EXPECT_EQ needs.
struct PictureShape {
  std::string type;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureShape&) const = default;
};

// GoogleTest picks this operator up to print a failed comparison as, for example, "JPEG 500x400"
// instead of raw object bytes.
std::ostream& operator<<(std::ostream& out, const PictureShape& shape) {
  return out << shape.type << " " << shape.width << "x" << shape.height;
}

PictureShape ShapeOf(const Bytes& bytes) {
  const STPictureInfo info(bytes.data(), bytes.size());
  // TypeName may be null, and building a std::string from a null pointer is undefined, so "none"
  // stands in for it.
  return {info.TypeName ? info.TypeName : "none", info.Width, info.Height};
}

// Album art is numbered from 1. The type and description are output arguments that the call
// requires and this helper drops.
Bytes FirstArt(NTag& tags) {
  XStr type;
  XStr description;
  return DataOf(tags.GetAlbumArt(1, type, description));
}

// Asks for picture 1, 2 and so on until one is missing, so the count ends at the first gap in the
// numbering.
int ArtCount(NTag& tags) {
  int count = 0;
  XStr type;
  XStr description;
  while (tags.GetAlbumArt(count + 1, type, description))
    ++count;
  return count;
}

// Leaves out items that carry binary data, such as pictures. Order, letter case of the names and
// repeated names are kept, so comparing with a list also checks where a rewrite put an item.
Items TextItems(const NTag& tags) {
  Items out;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    if (item->Data.size == 0)
      out.emplace_back(item->Name.p, item->Value.p);
  }
  return out;
}

// Items are appended in the given order and repeated names stay separate. TextTest relies on that
// when it builds the tags themselves with this helper, two "artist" items included.
NTag Settings(const Items& items) {
  NTag settings;
  for (const auto& [name, value] : items)
    settings.AddTag(name.c_str(), value.c_str());
  return settings;
}

// The source track exists only as a path: no test writes it, and the art files are put beside it
// in the scratch folder. GoogleTest builds a new fixture for each test, so the folder and the art
// buffer start fresh.
class EncodePoolRewrite : public ::testing::Test {
protected:
  // Runs once for each suite, and the parameterised suites below inherit it, so
  // InstallBuiltinModules is called several times in one process.
  static void SetUpTestSuite() { InstallBuiltinModules(); }

  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing is written when
    // there is no usable folder.
    ASSERT_TRUE(scratch.Valid());
    source = XStr::FromUTF8(scratch.File("01 Track.flac").c_str());
  }

  void WriteFile(const std::string& name, const Bytes& bytes) { SyncTestEnv::WriteBytes(scratch.File(name), bytes); }

  // Returns whether the tags count as changed; exported art goes to the fixture's art buffer and
  // does not affect the result. Settings are taken by value so that a temporary from Settings()
  // becomes a named object. The note argument is left at its default, so tests that check it call
  // RewriteTags directly.
  bool Rewrite(NTag& tags, NTag settings, uint32_t folderFlags = 0, const wchar_t* folderName = L"") {
    return clsEncodePool::RewriteTags(tags, settings, source.p, folderFlags, folderName, art);
  }

  SyncTestEnv env;
  ScratchFolder scratch;
  XStr source;
  XMemBuffer art;
};

// --- album art by "ArtMode" ---

enum class Embedded { None, Jpeg, Png };
// Which file name the picture beside the source gets: folder.jpg or cover.jpg.
enum class ArtFile { None, Folder, Cover };

struct ArtModeCase {
  const char* name;
  // Null leaves the setting out altogether, which is a case of its own.
  const wchar_t* mode;
  Embedded embedded;
  ArtFile file;
  // What follows, for the first embedded picture and the art bytes: "none", "embedded"
  // (the picture the tags held), "file" (the art file's bytes) or "jpeg-of-embedded" (a
  // JPEG of the embedded PNG's size).
  const char* tagArt;
  const char* artBytes;
  // Concerns the tags alone: exporting a picture without removing it leaves this false.
  bool changed;
};

// Mode 0, or no mode, imports the art file only if no picture is embedded; 1 and the unknown 7 do
// nothing; 2 removes; 3 exports and keeps; 4 exports and removes. When exporting, an embedded
// picture wins over the file: "ModeFourPngAsJpeg" has both and exports the embedded one.
// "ModeFourFileOnly" is unchanged because there was nothing in the tags to remove.
const ArtModeCase kArtModeCases[] = {
    {"ImportFolderJpgWhenNone", L"0", Embedded::None, ArtFile::Folder, "file", "none", true},
    {"ImportCoverJpgWhenNone", L"0", Embedded::None, ArtFile::Cover, "file", "none", true},
    {"NoImportWithoutFile", L"0", Embedded::None, ArtFile::None, "none", "none", false},
    {"EmbeddedArtStopsImport", L"0", Embedded::Jpeg, ArtFile::Folder, "embedded", "none", false},
    {"MissingModeImports", nullptr, Embedded::None, ArtFile::Folder, "file", "none", true},
    {"ModeOneNoImport", L"1", Embedded::None, ArtFile::Folder, "none", "none", false},
    {"ModeTwoRemoves", L"2", Embedded::Jpeg, ArtFile::Folder, "none", "none", true},
    {"ModeTwoWithoutArt", L"2", Embedded::None, ArtFile::Folder, "none", "none", false},
    {"ModeThreeExportsFile", L"3", Embedded::None, ArtFile::Cover, "none", "file", false},
    {"ModeThreeExportsEmbedded", L"3", Embedded::Jpeg, ArtFile::Cover, "embedded", "embedded", false},
    {"ModeThreeEmbeddedPngAsJpeg", L"3", Embedded::Png, ArtFile::None, "embedded", "jpeg-of-embedded", false},
    {"ModeThreeNothing", L"3", Embedded::None, ArtFile::None, "none", "none", false},
    {"ModeFourExportsAndRemoves", L"4", Embedded::Jpeg, ArtFile::None, "none", "embedded", true},
    {"ModeFourPngAsJpeg", L"4", Embedded::Png, ArtFile::Folder, "none", "jpeg-of-embedded", true},
    {"ModeFourFileOnly", L"4", Embedded::None, ArtFile::Folder, "none", "file", false},
    {"OtherModeNothing", L"7", Embedded::None, ArtFile::Folder, "none", "none", false},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time next to the fixture's own base.
class ArtModeTest : public EncodePoolRewrite, public ::testing::WithParamInterface<ArtModeCase> {};

TEST_P(ArtModeTest, ArtAndChange) {
  const ArtModeCase& c = GetParam();
  // The three pictures differ in size and format, so a byte comparison shows which one ended up in
  // the tags or the export.
  const Bytes jpeg = MakePicture(40, 30, CXIMAGE_FORMAT_JPG);
  const Bytes png = MakePicture(64, 48, CXIMAGE_FORMAT_PNG);
  const Bytes fileArt = MakePicture(20, 20, CXIMAGE_FORMAT_JPG);
  if (c.file == ArtFile::Folder)
    WriteFile("folder.jpg", fileArt);
  if (c.file == ArtFile::Cover)
    WriteFile("cover.jpg", fileArt);
  NTag tags;
  tags.AddTag(L"artist", L"Someone");
  Bytes embedded;
  if (c.embedded != Embedded::None) {
    embedded = c.embedded == Embedded::Jpeg ? jpeg : png;
    // The number in the item name is the index GetAlbumArt looks up, here 1.
    tags.AddTagData(L"_albumart_1_Front Album Cover", embedded.data(), embedded.size());
  }
  // Zero means no size limit, so pictures keep their exact bytes and can be compared as such.
  Items settings = {{L"ArtSize", L"0"}};
  if (c.mode)
    settings.emplace_back(L"ArtMode", c.mode);

  const bool changed = Rewrite(tags, Settings(settings));

  EXPECT_EQ(changed, c.changed);
  // Turns a word from the table into a check. Whatever is not one of the first three words is
  // treated as "jpeg-of-embedded".
  auto expect = [&](const std::string& what, const Bytes& got) {
    if (what == "none") {
      EXPECT_TRUE(got.empty());
    } else if (what == "embedded") {
      EXPECT_EQ(got, embedded);
    } else if (what == "file") {
      EXPECT_EQ(got, fileArt);
    } else {
      // Only the shape is checked, as the JPEG's bytes depend on the encoder; 64 x 48 is the size
      // of the embedded PNG. The extra parentheses keep the macro from splitting the braces at
      // their commas.
      EXPECT_EQ(ShapeOf(got), (PictureShape{"JPEG", 64, 48}));
    }
  };
  expect(c.tagArt, FirstArt(tags));
  expect(c.artBytes, BufferBytes(art));
  // An imported file must be stored as the front cover, not merely as some picture with index 1.
  if (std::string(c.tagArt) == "file") {
    EXPECT_NE(tags.FindTag(L"_albumart_1_Front Album Cover"), nullptr);
  }
  EXPECT_EQ(TextItems(tags), (Items{{L"artist", L"Someone"}}));
}

// The case name becomes part of the test name, so it must be unique in the table and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Modes, ArtModeTest, ::testing::ValuesIn(kArtModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncodePoolRewrite, ExportedArtFileIsCoverJpgUnchanged) {
  const Bytes cover = MakePicture(300, 300, CXIMAGE_FORMAT_JPG);
  WriteFile("cover.jpg", cover);
  NTag tags;
  tags.AddTag(L"title", L"One");
  // False although art is exported: the tags were not touched. The count below confirms that the
  // file was not also imported into them.
  EXPECT_FALSE(Rewrite(tags, Settings({{L"ArtMode", L"3"}})));
  EXPECT_EQ(BufferBytes(art), cover);
  EXPECT_EQ(tags.Count(), 1);
}

TEST_F(EncodePoolRewrite, ExportedPngFileBecomesJpegOfQuality99) {
  const Bytes png = MakePicture(120, 90, CXIMAGE_FORMAT_PNG);
  // The rewrite goes by the content and not the extension; going by the name would pass the PNG on
  // unchanged.
  WriteFile("cover.jpg", png);  // named .jpg, holding a PNG
  NTag tags;
  Rewrite(tags, Settings({{L"ArtMode", L"3"}}));
  const Bytes exported = BufferBytes(art);
  EXPECT_EQ(ShapeOf(exported), (PictureShape{"JPEG", 120, 90}));
  // Quality 99 keeps the gradient within a few levels of the PNG's pixels.
  CxImage original(png.data(), png.size(), CXIMAGE_FORMAT_PNG);
  CxImage jpeg(exported.data(), exported.size(), CXIMAGE_FORMAT_JPG);
  ASSERT_TRUE(original.IsValid() && jpeg.IsValid());
  int worst = 0;
  // Every seventh row and column is enough for a smooth gradient: 13 rows by 18 columns, 234
  // samples, with the largest difference of any channel kept.
  for (int y = 0; y < 90; y += 7)
    for (int x = 0; x < 120; x += 7) {
      const RGBQUAD a = original.GetPixelColor(x, y);
      const RGBQUAD b = jpeg.GetPixelColor(x, y);
      worst = std::max({worst, std::abs(a.rgbRed - b.rgbRed), std::abs(a.rgbGreen - b.rgbGreen),
                        std::abs(a.rgbBlue - b.rgbBlue)});
    }
  EXPECT_LE(worst, 6);
}

// --- "ArtSize" ---

struct ArtSizeCase {
  const char* name;
  // Given as the text of the setting, since reading the number out of it is part of what is
  // tested.
  const wchar_t* artSize;
  uint32_t width;
  uint32_t height;
  uint32_t format;
  PictureShape result;
  bool changed;
};

// The longer side is brought down to the limit and the other follows: 1000 x 800 at 500 gives 800
// * 500 / 1000 = 400. For 1000 x 5 at 100 the short side would be 0.5 and is held at 1. A shrunk
// picture becomes JPEG, while one within the limit, equality included, keeps its format. "300x300
// pixels" counts as 300; text without a number and negative values set no limit.
const ArtSizeCase kArtSizeCases[] = {
    {"LargePngShrunkToJpeg", L"500", 1000, 800, CXIMAGE_FORMAT_PNG, {"JPEG", 500, 400}, true},
    {"SettingTextWithPixels", L"300x300 pixels", 600, 400, CXIMAGE_FORMAT_JPG, {"JPEG", 300, 200}, true},
    {"TallPicture", L"300", 400, 600, CXIMAGE_FORMAT_PNG, {"JPEG", 200, 300}, true},
    {"ThinSideKeepsOnePixel", L"100", 1000, 5, CXIMAGE_FORMAT_PNG, {"JPEG", 100, 1}, true},
    {"SmallPictureUntouched", L"300", 200, 200, CXIMAGE_FORMAT_JPG, {"JPEG", 200, 200}, false},
    {"SmallPngStaysPng", L"500", 200, 100, CXIMAGE_FORMAT_PNG, {"PNG", 200, 100}, false},
    {"ExactlyTheLimit", L"300", 300, 120, CXIMAGE_FORMAT_PNG, {"PNG", 300, 120}, false},
    {"AnySize", L"(any)", 1000, 800, CXIMAGE_FORMAT_PNG, {"PNG", 1000, 800}, false},
    {"NegativeIsNoLimit", L"-5", 100, 80, CXIMAGE_FORMAT_PNG, {"PNG", 100, 80}, false},
};

class ArtSizeTest : public EncodePoolRewrite, public ::testing::WithParamInterface<ArtSizeCase> {};

TEST_P(ArtSizeTest, EmbeddedPictures) {
  const ArtSizeCase& c = GetParam();
  const Bytes picture = MakePicture(c.width, c.height, c.format);
  NTag tags;
  tags.AddTagData(L"_albumart_1_Front Album Cover", picture.data(), picture.size());
  // A second picture of the same size goes the same way.
  tags.AddTagData(L"_albumart_2_Back Cover", picture.data(), picture.size());

  // Mode 1 neither imports, exports nor removes art, so any change comes from the size limit
  // alone.
  EXPECT_EQ(Rewrite(tags, Settings({{L"ArtMode", L"1"}, {L"ArtSize", c.artSize}})), c.changed);

  ASSERT_EQ(ArtCount(tags), 2);
  XStr type;
  XStr description;
  for (int index = 1; index <= 2; ++index) {
    const Bytes after = DataOf(tags.GetAlbumArt(index, type, description));
    EXPECT_EQ(ShapeOf(after), c.result) << index;
    // The same shape would not be enough here: a picture within the limit must not be encoded
    // again, which would cost quality.
    if (!c.changed) {
      EXPECT_EQ(after, picture);
    }
  }
  EXPECT_TRUE(BufferBytes(art).empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ArtSizeTest, ::testing::ValuesIn(kArtSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncodePoolRewrite, ShrunkGreyPictureStaysGreyAndColourGoesTo24Bits) {
  CxImage grey;
  ASSERT_TRUE(grey.Create(400, 200, 8));
  // Makes index i the grey level i; the palette is what marks this 8-bit picture as grey.
  grey.SetGrayPalette();
  // Diagonal stripes that wrap after 255: the last pixel is (399 + 199) & 0xFF = 86.
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 400; ++x)
      grey.SetPixelIndex(x, y, static_cast<uint8_t>((x + y) & 0xFF));
  uint8_t* encoded = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(grey.Encode(encoded, size, CXIMAGE_FORMAT_PNG));
  const Bytes greyPng(encoded, encoded + size);
  CxImage::FreeMemory(encoded);
  const Bytes colourPng = MakePicture(400, 200, CXIMAGE_FORMAT_PNG);

  NTag tags;
  tags.AddTagData(L"_albumart_1_Front Album Cover", greyPng.data(), greyPng.size());
  tags.AddTagData(L"_albumart_2_Back Cover", colourPng.data(), colourPng.size());
  EXPECT_TRUE(Rewrite(tags, Settings({{L"ArtMode", L"1"}, {L"ArtSize", L"100"}})));
  XStr type;
  XStr description;
  const Bytes first = DataOf(tags.GetAlbumArt(1, type, description));
  const Bytes second = DataOf(tags.GetAlbumArt(2, type, description));
  EXPECT_EQ(ShapeOf(first), (PictureShape{"JPEG", 100, 50}));
  EXPECT_EQ(ShapeOf(second), (PictureShape{"JPEG", 100, 50}));
  // A grey JPEG has one 8-bit component and a colour one has three. Both pictures pass through the
  // same rewrite, so this shows that the depth is chosen per picture.
  EXPECT_EQ(STPictureInfo(first.data(), first.size()).BitsPerPixel, 8u);
  EXPECT_EQ(STPictureInfo(second.data(), second.size()).BitsPerPixel, 24u);
}

TEST_F(EncodePoolRewrite, ArtSizeLeavesBytesThatAreNoPicture) {
  // Begins with the first four bytes of the PNG signature, but the rest does not follow it, so a
  // check of the opening bytes alone would take it for a PNG.
  const Bytes junk = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9};
  NTag tags;
  tags.AddTagData(L"_albumart_1_Front Album Cover", junk.data(), junk.size());
  EXPECT_FALSE(Rewrite(tags, Settings({{L"ArtMode", L"1"}, {L"ArtSize", L"10"}})));
  EXPECT_EQ(FirstArt(tags), junk);
}

// A PNG whose header declares sides of the given size (the rest of it an 8 x 8 picture).
Bytes PngClaiming(uint32_t side) {
  Bytes png = MakePicture(8, 8, CXIMAGE_FORMAT_PNG);
  // The loop below writes up to byte 23, so the file must reach at least that far.
  EXPECT_GT(png.size(), 24u);
  // In a PNG the width is at byte 16 and the height at byte 20, after the 8-byte signature and the
  // chunk's length and type. Both are big-endian: 100000 is 0x000186A0 and is written as 00 01 86
  // A0.
  for (int i : {16, 20})
    for (int b = 0; b < 4; ++b)
      png[static_cast<size_t>(i + b)] = static_cast<uint8_t>(side >> (24 - 8 * b));
  return png;
}

TEST_F(EncodePoolRewrite, HostilePngHeaderIsNotDecoded) {
  // A PNG header declaring 100000 x 100000 pixels: refused before any pixel memory is taken,
  // and the picture is left out of the export.
  const Bytes png = PngClaiming(100000);
  NTag tags;
  tags.AddTagData(L"_albumart_1_Front Album Cover", png.data(), png.size());
  XStr note;
  // Mode 4 together with a size limit sends the picture through both shrinking and exporting, the
  // two steps that would want its pixels.
  NTag settings = Settings({{L"ArtMode", L"4"}, {L"ArtSize", L"300"}});
  EXPECT_TRUE(clsEncodePool::RewriteTags(tags, settings, source.p, 0, L"", art, &note));
  EXPECT_TRUE(BufferBytes(art).empty());
  // Mode 4 removes the picture from the tags even though it could not be exported, which is also
  // why the rewrite reports a change.
  EXPECT_EQ(ArtCount(tags), 0);
  EXPECT_EQ(note, XStr::PrintFStatic(L"    Album art of %s left out: its picture cannot be decoded", source));
}

// A picture to export that does not decode is left out, with a note; one that decodes goes,
// a PNG as JPEG, and nothing is noted.
TEST_F(EncodePoolRewrite, ExportedArtThatDoesNotDecodeIsLeftOutWithANote) {
  const Bytes jpeg = MakePicture(40, 30, CXIMAGE_FORMAT_JPG);
  // The first third of a valid JPEG: it starts correctly but its image data ends early.
  Bytes cutJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 3));
  struct Case {
    const char* name;
    Bytes bytes;
    bool embedded;  // else the art file beside the source
    bool kept;
    // An art file that is no picture at all is not taken as art in the first place.
    bool noted;
  };
  // The same unusable header is tried embedded and as a file, since art can come from either.
  // Plain text in folder.jpg gives neither art nor a note, and the PNG stored as folder.jpg is
  // exported as JPEG.
  const Case cases[] = {
      {"png claiming 65535 x 65535", PngClaiming(65535), true, false, true},
      {"png claiming 65535 x 65535 as folder.jpg", PngClaiming(65535), false, false, true},
      {"png claiming 0 x 0", PngClaiming(0), true, false, true},
      {"jpeg cut short", cutJpeg, true, false, true},
      {"text as folder.jpg", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, false, false, false},
      {"jpeg", jpeg, true, true, false},
      {"png", MakePicture(64, 48, CXIMAGE_FORMAT_PNG), false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture. A folder.jpg left by an earlier case could supply art to a
    // later one, and old bytes in the buffer could pass for a new export. Removing a file that
    // does not exist is no error.
    std::filesystem::remove(scratch.File("folder.jpg"));
    art.Free();
    NTag tags;
    if (c.embedded)
      tags.AddTagData(L"_albumart_1_Front Album Cover", c.bytes.data(), c.bytes.size());
    else
      WriteFile("folder.jpg", c.bytes);
    XStr note;
    NTag settings = Settings({{L"ArtMode", L"3"}});
    clsEncodePool::RewriteTags(tags, settings, source.p, 0, L"", art, &note);
    if (c.kept) {
      EXPECT_TRUE(note.IsEmpty());
      ASSERT_FALSE(BufferBytes(art).empty());
      EXPECT_EQ(ShapeOf(BufferBytes(art)).type, "JPEG");
    } else {
      EXPECT_TRUE(BufferBytes(art).empty());
      // Find is compared with 0 for "not found", so the note must hold the message exactly when
      // the case expects one.
      EXPECT_EQ(note.Find(L"left out: its picture cannot be decoded") != 0, c.noted) << note.GetUTF8();
    }
  }
}

// --- artists, folders and the rewrite flag ---

struct TextCase {
  const char* name;
  Items settings;
  Items tags;
  uint32_t folderFlags;
  // Compared in order and with letter case, so it also fixes whether an item was changed in place
  // or removed and added at the end.
  Items expected;
  bool changed;
};

// Populating drops every artist item, whatever its case, and appends one "Artist". Removing
// multiples cuts a value at its first \r, but only in the first item of a name: the second
// "artist" keeps "H\rI", and "performer" is not covered. Populating runs first, so "X\rY" is
// copied and then cut to "X" in both. Folder flag 1 sets the genre and 2 the album; with 3 the
// genre alone is set.
const TextCase kTextCases[] = {
    {"NothingAsked", {}, {{L"artist", L"A"}}, 0, {{L"artist", L"A"}}, false},
    {"RewriteTagsOn", {{L"RewriteTags", L"1"}}, {{L"artist", L"A"}}, 0, {{L"artist", L"A"}}, true},
    {"RewriteTagsOff", {{L"RewriteTags", L"0"}}, {{L"artist", L"A"}}, 0, {{L"artist", L"A"}}, false},
    {"RewriteTagsNoNumber", {{L"RewriteTags", L"yes"}}, {{L"artist", L"A"}}, 0, {{L"artist", L"A"}}, false},
    {"PopulateArtist",
     {{L"PopulateArtistFromAlbumArtist", L"1"}},
     {{L"artist", L"A"}, {L"Album Artist", L"Band"}, {L"ARTIST", L"B"}},
     0,
     {{L"Album Artist", L"Band"}, {L"Artist", L"Band"}},
     true},
    {"PopulateArtistWithoutAlbumArtist",
     {{L"PopulateArtistFromAlbumArtist", L"1"}},
     {{L"artist", L"A"}, {L"Album Artist", L""}},
     0,
     {{L"artist", L"A"}, {L"Album Artist", L""}},
     false},
    {"PopulateArtistOff",
     {{L"PopulateArtistFromAlbumArtist", L"0"}},
     {{L"artist", L"A"}, {L"Album Artist", L"Band"}},
     0,
     {{L"artist", L"A"}, {L"Album Artist", L"Band"}},
     false},
    {"RemoveMultiArtists",
     {{L"RemoveMultiArtists", L"1"}},
     {{L"artist", L"A\rB"},
      {L"album artist", L"C\rD\rE"},
      {L"Composer", L"F\rG"},
      {L"genre", L"Rock\rPop"},
      {L"style", L"S\rT"},
      {L"artist", L"H\rI"},
      {L"performer", L"J\rK"}},
     0,
     {{L"artist", L"A"},
      {L"album artist", L"C"},
      {L"Composer", L"F"},
      {L"genre", L"Rock"},
      {L"style", L"S"},
      {L"artist", L"H\rI"},
      {L"performer", L"J\rK"}},
     true},
    {"RemoveMultiArtistsSingleValueStillChanged",
     {{L"RemoveMultiArtists", L"1"}},
     {{L"artist", L"A"}},
     0,
     {{L"artist", L"A"}},
     true},
    {"PopulateThenRemoveMulti",
     {{L"PopulateArtistFromAlbumArtist", L"1"}, {L"RemoveMultiArtists", L"1"}},
     {{L"artist", L"A"}, {L"Album Artist", L"X\rY"}},
     0,
     {{L"Album Artist", L"X"}, {L"Artist", L"X"}},
     true},
    {"FolderFlagGenre", {}, {{L"genre", L"Jazz"}}, 1, {{L"genre", L"Best of"}}, true},
    {"FolderFlagAlbum", {}, {{L"genre", L"Jazz"}}, 2, {{L"genre", L"Jazz"}, {L"Album", L"Best of"}}, true},
    {"FolderFlagsBothGenreOnly", {}, {{L"Album", L"A"}}, 3, {{L"Album", L"A"}, {L"Genre", L"Best of"}}, true},
    {"FolderFlagOther", {}, {{L"Album", L"A"}}, 4, {{L"Album", L"A"}}, false},
};

class TextTest : public EncodePoolRewrite, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextTest, Items) {
  const TextCase& c = GetParam();
  NTag tags = Settings(c.tags);
  Items settings = c.settings;
  // Without this the mode would be missing, which means import; mode 1 keeps art out of these
  // cases.
  settings.emplace_back(L"ArtMode", L"1");
  // The folder name is passed in every case, so the cases with flags 0 and 4 also show that it is
  // ignored unless a flag asks for it.
  EXPECT_EQ(Rewrite(tags, Settings(settings), c.folderFlags, L"Best of"), c.changed);
  EXPECT_EQ(TextItems(tags), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Text, TextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- ID Tag Processing in the sync's chain ---

struct ChainCase {
  const char* name;
  // The chain as one text of numbered effects, each with its arguments after the name; {qt} stands
  // for a quotation mark inside the quoted part.
  const wchar_t* dspSettings;
  Items expected;
  bool changed;
};

// In the ordered case effect 2 turns "song" into "SONG" before effect 3 adds "rock", which stays
// lower case; the reverse order would give "ROCK". Numbering is followed from 1, so a chain that
// starts at 2 does nothing. An ID Tag Processing effect without arguments still counts as a
// change.
const ChainCase kChainCases[] = {
    {"AddsAGenre", L"-dspeffect1=\"ID Tag Processing=-add0={qt}genre=Rock{qt}\"",
     {{L"title", L"song"}, {L"genre", L"Rock"}}, true},
    {"NameIgnoresCaseButLoadsByName", L"-dspeffect1=\"id tag processing=-add0={qt}genre=Rock{qt}\"",
     {{L"title", L"song"}}, false},
    {"InChainOrderAmongOtherEffects",
     L"-dspeffect1=\"Volume Normalize=\" -dspeffect2=\"ID Tag Processing=-case={qt}2{qt}\" "
     L"-dspeffect3=\"ID Tag Processing=-add0={qt}genre=rock{qt}\"",
     {{L"title", L"SONG"}, {L"genre", L"rock"}}, true},
    {"UnchangedTagsStillCount", L"-dspeffect1=\"ID Tag Processing=\"", {{L"title", L"song"}}, true},
    {"WalkStopsAtGap", L"-dspeffect2=\"ID Tag Processing=-add0={qt}genre=Rock{qt}\"", {{L"title", L"song"}},
     false},
    {"UnknownEffectSkipped", L"-dspeffect1=\"No Such Effect=x\"", {{L"title", L"song"}}, false},
    {"NoChain", L"", {{L"title", L"song"}}, false},
};

class ChainTest : public EncodePoolRewrite, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainTest, TagEffects) {
  const ChainCase& c = GetParam();
  NTag tags;
  tags.AddTag(L"title", L"song");
  // With mode 1 and no other setting that touches tags, the returned value reflects the chain
  // alone.
  EXPECT_EQ(Rewrite(tags, Settings({{L"ArtMode", L"1"}, {L"DSPSettings", c.dspSettings}})), c.changed);
  EXPECT_EQ(TextItems(tags), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Chain, ChainTest, ::testing::ValuesIn(kChainCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncodePoolRewrite, TagEffectRunsBeforeTheArtImport) {
  // The artist the effect adds names the art file the import then finds.
  WriteFile("Band.jpg", MakePicture(16, 16, CXIMAGE_FORMAT_JPG));
  NTag tags;
  // No artist is set at the start: had the import run first, nothing would have led it to Band.jpg
  // and the tags would hold no picture.
  tags.AddTag(L"title", L"song");
  EXPECT_TRUE(Rewrite(tags, Settings({{L"ArtMode", L"0"},
                                      {L"DSPSettings", L"-dspeffect1=\"ID Tag Processing=-add0={qt}artist=Band{qt}\""}})));
  EXPECT_EQ(ShapeOf(FirstArt(tags)), (PictureShape{"JPEG", 16, 16}));
}

}  // namespace
