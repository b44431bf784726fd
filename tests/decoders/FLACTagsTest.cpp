// FLAC tags written and deleted through the module, read back by Debian's metaflac and
// checked by flac -t.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "decoders/WavPackTestSupport.h"
#include "decoders/clDecoder_FLAC.h"
#include "foundation/settings/XRegistry.h"
#include "tags/CommentNamesItem.h"

using namespace wvtest;

namespace {

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr)
    out += buffer;
  pclose(pipe);
  return out;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.')
        names.emplace_back(e->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The comments the FLAC reader makes of a comment block holding these entries.
NTag ReadComments(const std::vector<std::string>& block) {
  std::vector<const uint8_t*> entries;
  std::vector<uint32_t> lengths;
  for (const std::string& e : block) {
    entries.push_back(reinterpret_cast<const uint8_t*>(e.data()));
    lengths.push_back(static_cast<uint32_t>(e.size()));
  }
  NTag comments;
  NTag pictures;
  clDecoder_FLAC::ReadVorbisComments(entries.data(), lengths.data(), static_cast<uint32_t>(entries.size()), comments,
                                     pictures);
  return comments;
}

class FlacTags : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    ASSERT_TRUE(Shell("mkdir -p " + F("music")));
    settings = std::make_unique<ScopedSettings>(F("XRegistry"));
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth 1 sine 440"));
    ASSERT_TRUE(Shell("convert -size 8x4 xc:blue " + F("a.png")));
    ASSERT_TRUE(Shell("convert -size 4x4 xc:red " + F("b.jpg")));
  }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // Set("IDTags") of a fresh module instance.
  int Write(const std::string& path, const NTag& tags, std::string* errors = nullptr) {
    XMemBuffer blob;
    EXPECT_TRUE(tags.ToRawData(blob));
    const XStr name = XStr::FromUTF8(path.c_str());
    STModuleValue value{};
    value.Text1 = name.p;
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.size);
    const int errorFd = open(F("w-error.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const STNStdReport report(errorFd, errorFd, 0);
    tModuleInstance m = kDecoderModule_FLAC.Create(&report);
    const int result = kDecoderModule_FLAC.Set(m, L"IDTags", &value);
    kDecoderModule_FLAC.Destroy(m);
    close(errorFd);
    if (errors != nullptr)
      *errors = ReadText(F("w-error.txt"));
    return result;
  }
  int Delete(const std::string& path, const wchar_t* names) {
    const XStr name = XStr::FromUTF8(path.c_str());
    tModuleInstance m = kDecoderModule_FLAC.Create(nullptr);
    const int result = kDecoderModule_FLAC.DeleteATag(m, name.p, names);
    kDecoderModule_FLAC.Destroy(m);
    return result;
  }
  std::string Comments(const std::string& path) { return Output("metaflac --export-tags-to=- " + path); }
  int CountBlocks(const std::string& path, const char* type) {
    const std::string out = Output(std::string("metaflac --list --block-type=") + type + " " + path);
    int n = 0;
    for (size_t at = out.find("METADATA block #"); at != std::string::npos; at = out.find("METADATA block #", at + 1))
      ++n;
    return n;
  }
  NTag Tagged() {
    NTag tags;
    tags.AddTag(L"Artist", L"A\rB");
    tags.AddTag(L"Track", L"3/12");
    tags.AddTag(L"Title", L"Tést");
    const Bytes png = ReadBytes(F("a.png"));
    tags.AddTagData((XStr(L"_albumart_1") + NTag::AlbumArtTypeName(3)).p, png.data(), png.size());
    return tags;
  }

  ScratchFolder scratch;
  std::unique_ptr<ScopedSettings> settings;
};

TEST_F(FlacTags, AWriteThatFitsThePaddingStaysInPlace) {
  const std::string file = F("music/t.flac");
  ASSERT_TRUE(Shell("flac -s -f --padding=65536 " + F("s.wav") + " -o " + file));
  const Bytes before = ReadBytes(file);
  ASSERT_EQ(Write(file, Tagged()), 1);
  EXPECT_EQ(Comments(file), "Artist=A\nArtist=B\nTitle=Tést\nTRACKNUMBER=3\nTRACKTOTAL=12\n");
  EXPECT_EQ(ReadBytes(file).size(), before.size());
  EXPECT_EQ(FolderEntries(F("music")), std::vector<std::string>{"t.flac"});
  ASSERT_TRUE(Shell("metaflac --export-picture-to=" + F("out.png") + " " + file));
  EXPECT_TRUE(ReadBytes(F("out.png")) == ReadBytes(F("a.png")));
  EXPECT_TRUE(Shell("flac -t -s " + file));
}

// Within the padding the blocks are composed as libFLAC composes them in place: the file
// comes out byte for byte as metaflac (the same library writing through the file itself)
// leaves it after the same edit, growing and shrinking the comments.
TEST_F(FlacTags, AWriteWithinThePaddingHasTheBytesOfLibFlacsOwnInPlaceWrite) {
  const std::string file = F("music/t.flac");
  const std::string reference = F("music/r.flac");
  ASSERT_TRUE(Shell("flac -s -f -T title=Old " + F("s.wav") + " -o " + file));
  for (const char* title : {"A title much longer than the old one, still well inside the padding", "S"}) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(Shell("cp " + file + " " + reference));
    NTag tags;
    tags.AddTag(L"Title", XStr::FromUTF8(title).p);
    ASSERT_EQ(Write(file, tags), 1);
    ASSERT_TRUE(Shell(std::string("metaflac --remove-all-tags --set-tag='Title=") + title + "' " + reference));
    EXPECT_TRUE(ReadBytes(file) == ReadBytes(reference)) << Output("cmp -l " + file + " " + reference + " | head");
    EXPECT_EQ(ReadBytes(file).size(), ReadBytes(reference).size());
  }
  EXPECT_EQ(FolderEntries(F("music")), (std::vector<std::string>{"r.flac", "t.flac"}));
  EXPECT_TRUE(Shell("flac -t -s " + file));
}

// What does not fit one page of the old blocks is written into the padding first, behind
// the blocks that stay; one block header, written last, then turns the old comments into
// padding: a process killed at any moment leaves the old tags or the new ones. A change
// that cannot be made that way goes through a copy of the file.
TEST_F(FlacTags, LargeWritesGoIntoThePaddingFirstOrThroughACopy) {
  const std::string file = F("music/t.flac");
  // Comments of several pages: a longer title moves all of them.
  const std::string comment(10000, 'c');
  ASSERT_TRUE(Shell("flac -s -f --padding=1500000 -T title=Old -T comment=" + comment + " " + F("s.wav") + " -o " +
                    file));
  const size_t size = ReadBytes(file).size();
  const auto blocks = [&] {
    return Output("metaflac --list " + file + " | grep -E '^  type: [0-9]+ \\([A-Z_]+\\)$'");
  };
  const std::string before = blocks();
  Bytes picture(1000000, 0x5A);
  picture[0] = 0xFF, picture[1] = 0xD8, picture[2] = 0xFF;
  NTag tags;
  tags.AddTag(L"Title", L"A new and much longer title");
  tags.AddTag(L"Comment", XStr::FromUTF8(comment.c_str()).p);
  tags.AddTagData(L"_albumart_1_Front Album Cover", picture.data(), picture.size());
  ASSERT_EQ(Write(file, tags), 1);
  EXPECT_EQ(ReadBytes(file).size(), size);
  EXPECT_TRUE(Shell("flac -t -s " + file));
  EXPECT_EQ(Comments(file), "Title=A new and much longer title\nComment=" + comment + "\n");
  ASSERT_TRUE(Shell("metaflac --export-picture-to=" + F("out.jpg") + " " + file));
  EXPECT_TRUE(ReadBytes(F("out.jpg")) == picture);
  // The old comments are padding now, in front of the new blocks.
  const std::string front = "  type: 0 (STREAMINFO)\n  type: 3 (SEEKTABLE)\n";
  ASSERT_EQ(before, front + "  type: 4 (VORBIS_COMMENT)\n  type: 1 (PADDING)\n");
  EXPECT_EQ(blocks(), front + "  type: 1 (PADDING)\n  type: 4 (VORBIS_COMMENT)\n  type: 6 (PICTURE)\n"
                              "  type: 1 (PADDING)\n");
  EXPECT_EQ(FolderEntries(F("music")), std::vector<std::string>{"t.flac"});

  // Another title: the padding left cannot take a second copy of the picture, so a copy
  // of the file takes the new blocks and the file's place.
  tags.SetTag(L"Title", L"Newer");
  ASSERT_EQ(Write(file, tags), 1);
  EXPECT_EQ(ReadBytes(file).size(), size);
  EXPECT_TRUE(Shell("flac -t -s " + file));
  EXPECT_EQ(Comments(file), "Title=Newer\nComment=" + comment + "\n");
  EXPECT_EQ(blocks(), front + "  type: 4 (VORBIS_COMMENT)\n  type: 6 (PICTURE)\n  type: 1 (PADDING)\n");
  EXPECT_EQ(FolderEntries(F("music")), std::vector<std::string>{"t.flac"});
}

TEST_F(FlacTags, AWriteBeyondThePaddingGoesThroughANewFileBesideIt) {
  const std::string file = F("music/t.flac");
  ASSERT_TRUE(Shell("flac -s -f --no-padding " + F("s.wav") + " -o " + file));
  // A name the old fixed temporary name would have overwritten stays as it was.
  WriteBytes(F("music/t.flac.tmp"), Bytes{'k', 'e', 'e', 'p', '\n'});
  ASSERT_EQ(Write(file, Tagged()), 1);
  EXPECT_TRUE(Shell("flac -t -s " + file));
  EXPECT_NE(Comments(file).find("Artist=B"), std::string::npos);
  EXPECT_EQ(CountBlocks(file, "PADDING"), 1);
  EXPECT_EQ(FolderEntries(F("music")), (std::vector<std::string>{"t.flac", "t.flac.tmp"}));
  EXPECT_EQ(ReadText(F("music/t.flac.tmp")), "keep\n");
}

// A metadata block's length has 24 bits: a picture whose block would be longer than
// 16777215 bytes (the picture's bytes with its type, MIME type and sizes) is left out with
// a warning, the rest of the tags are written, and the file reads whole.
TEST_F(FlacTags, APictureTooBigForABlockIsLeftOut) {
  // A PICTURE block of a JPEG without description: 32 bytes of fields, "image/jpeg", the data.
  constexpr size_t kLargest = 16777215;
  constexpr size_t kFields = 32 + 10;
  const struct {
    size_t Bytes;
    bool Kept;
  } cases[] = {
      {kLargest - kFields, true},
      {kLargest - kFields + 1, false},
      {kLargest - kFields + 2, false},
      {kLargest + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("a picture of " + std::to_string(c.Bytes) + " bytes");
    const std::string file = F("music/big.flac");
    ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + file));
    Bytes picture(c.Bytes, 0x5A);
    picture[0] = 0xFF, picture[1] = 0xD8, picture[2] = 0xFF;
    NTag tags;
    tags.AddTag(L"Title", L"Big");
    tags.AddTagData(L"_albumart_1_Front Album Cover", picture.data(), picture.size());
    std::string errors;
    ASSERT_EQ(Write(file, tags, &errors), 1) << errors;
    const std::string warning = "a picture of " + std::to_string(c.Bytes) + " bytes is too big for a FLAC file";
    const size_t first = errors.find(warning);
    if (c.Kept) {
      EXPECT_EQ(first, std::string::npos) << errors;
    } else {
      EXPECT_NE(first, std::string::npos) << errors;
      EXPECT_EQ(errors.find(warning, first + 1), std::string::npos) << errors;
    }
    EXPECT_TRUE(Shell("metaflac --list " + file)) << "metaflac cannot read the file";
    EXPECT_EQ(CountBlocks(file, "PICTURE"), c.Kept ? 1 : 0);
    EXPECT_EQ(Comments(file), "Title=Big\n");
    if (c.Kept) {
      ASSERT_TRUE(Shell("metaflac --export-picture-to=" + F("out.jpg") + " " + file));
      EXPECT_TRUE(ReadBytes(F("out.jpg")) == picture);
    }
    EXPECT_TRUE(Shell("flac -t -s " + file));
  }
}

TEST_F(FlacTags, AFailedWriteIsAFailure) {
  const std::string file = F("music/t.flac");
  ASSERT_TRUE(Shell("cp " + F("s.wav") + " " + file));
  const Bytes before = ReadBytes(file);
  std::string errors;
  EXPECT_EQ(Write(file, Tagged(), &errors), 0);
  EXPECT_NE(errors.find("Error writing the FLAC tags."), std::string::npos) << errors;
  EXPECT_TRUE(ReadBytes(file) == before);
}

TEST_F(FlacTags, PresentTagsStayAndRatingsUseTheFileScale) {
  const std::string file = F("music/t.flac");
  ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + file));
  ASSERT_TRUE(Shell("metaflac --set-tag=ALBUM=Old --set-tag=TITLE=Old " + file));
  NTag tags;
  tags.AddTag(L"Title", L"New");
  tags.AddTag(L"rating", L"7");
  tags.AddTag(L"Disc", L"0/2");
  ASSERT_EQ(Write(file, tags), 1);
  const std::string comments = Comments(file);
  EXPECT_NE(comments.find("Title=New"), std::string::npos) << comments;
  EXPECT_NE(comments.find("ALBUM=Old"), std::string::npos) << comments;
  EXPECT_NE(comments.find("rating=3.5"), std::string::npos) << comments;
  EXPECT_NE(comments.find("DISCTOTAL=2"), std::string::npos) << comments;
  EXPECT_EQ(comments.find("DISCNUMBER"), std::string::npos) << comments;
}

TEST_F(FlacTags, DeletingTheSecondPictureAndEverything) {
  const std::string file = F("music/t.flac");
  ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + file));
  ASSERT_TRUE(Shell("metaflac --set-tag=ARTIST=A --import-picture-from=" + F("a.png") +
                    " --import-picture-from='4||||" + F("b.jpg") + "' " + file));
  ASSERT_EQ(CountBlocks(file, "PICTURE"), 2);
  const XStr second = XStr(L"_albumart_2") + NTag::AlbumArtTypeName(4);
  std::vector<wchar_t> names(second.p, second.p + second.Length() + 1);
  names.push_back(0);
  ASSERT_EQ(Delete(file, names.data()), 1);
  ASSERT_EQ(CountBlocks(file, "PICTURE"), 1);
  ASSERT_TRUE(Shell("metaflac --export-picture-to=" + F("left.png") + " " + file));
  EXPECT_TRUE(ReadBytes(F("left.png")) == ReadBytes(F("a.png")));
  EXPECT_EQ(Comments(file), "ARTIST=A\n");
  ASSERT_EQ(Delete(file, nullptr), 1);
  EXPECT_EQ(CountBlocks(file, "PICTURE"), 0);
  EXPECT_EQ(Comments(file), "");
  EXPECT_TRUE(Shell("flac -t -s " + file));
}

TEST_F(FlacTags, CommentsReadUnderTheFlacMapping) {
  struct {
    std::vector<std::string> Entries;
    const wchar_t* Item;
    const char* Value;
  } kCases[] = {
      {{"ALBUMARTIST=A", "ALBUMARTIST=a", "ALBUMARTIST=B"}, L"Album Artist", "A\rB"},
      {{"TRACKTOTAL=12"}, L"Track", "/12"},
      {{"DATE=2001", "rating=3.5"}, L"rating", "7"},
      {{"Ensemble=E"}, L"Album Artist", "E"},
      {{"CRC=1A2B"}, L"_crc", "1A2B"},
      {{"DISCNUMBER=1", "DISCTOTAL=2", "noequals"}, L"Disc", "1/2"},
  };
  for (const auto& c : kCases) {
    NTag comments = ReadComments(c.Entries);
    EXPECT_EQ(std::string(comments.GetTag(c.Item).GetUTF8()), c.Value) << c.Entries[0];
  }
}

// The FLAC reader notes the file's own names of the fields its mapping renames, and the
// writer gives them back; a note the reader would not give (a name no comment can carry,
// or one read as another item) leaves the writer's own names.
TEST_F(FlacTags, RenamedFieldsKeepTheFileSpelling) {
  struct {
    std::vector<std::string> Entries;
    const char* Note;
  } kRead[] = {
      {{"date=2001", "tracknumber=3"}, "Year=date\nTrack=tracknumber"},
      {{"DATE=2001", "albumartist=A"}, "Year=DATE\nAlbum Artist=albumartist"},
      {{"Date=2001", "TRACKNUMBER=3", "ALBUMARTIST=A"}, ""},
  };
  for (const auto& c : kRead) {
    NTag comments = ReadComments(c.Entries);
    EXPECT_EQ(std::string(comments.GetTag(CommentNamesItem::kName).GetUTF8()), c.Note) << c.Entries[0];
  }

  struct {
    const wchar_t* Note;
    const char* Written;  // metaflac's export
  } kWrite[] = {
      {L"Year=date\nTrack=tracknumber", "date=2001\ntracknumber=3\n"},
      {L"Year=DATE", "DATE=2001\nTRACKNUMBER=3\n"},
      {L"Year=da=te\nTrack=tr\u00e4cknumber", "Date=2001\nTRACKNUMBER=3\n"},
      {L"Year=tracknumber\nTrack=DATE", "Date=2001\nTRACKNUMBER=3\n"},
  };
  for (const auto& c : kWrite) {
    SCOPED_TRACE(XStr(c.Note).GetUTF8());
    const std::string file = F("music/n.flac");
    ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + file));
    NTag tags;
    tags.AddTag(L"Year", L"2001");
    tags.AddTag(L"Track", L"3");
    tags.AddTag(CommentNamesItem::kName, c.Note);
    ASSERT_EQ(Write(file, tags), 1);
    EXPECT_EQ(Comments(file), c.Written);
  }
}

}  // namespace
