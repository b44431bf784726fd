// The media-file facade: what it reads of a file through the decoder modules, and the
// records it makes itself.

#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <fstream>

#include "MediaTestModule.h"
#include "fixtures/ScratchFolder.h"
#include "decoders/clDecoder_FLAC.h"
#include "tags/media/KVMediaFileInfo.h"
#include "tags/ui/KVMutableTag.h"

namespace {

// Six bytes are enough here: the tests need an item with binary data, not a picture that decodes.
const KVTag::Bytes kPicture = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};

// A file of that name in the scratch folder with the given modification time.
XStr Touch(const ScratchFolder& scratch, const char* name, time_t modified) {
  const std::string path = scratch.File(name);
  // The temporary stream closes at the end of this statement, before utime runs; a later flush
  // would replace the time set below. The text does not matter, since the test module looks at the
  // file's name alone.
  std::ofstream(path) << "not audio";
  const utimbuf times{modified, modified};
  utime(path.c_str(), &times);
  return XStr::FromUTF8(path.c_str());
}

// The members are built before SetUp runs, and that order matters: constructing Tables resets the
// shared record, which SetUp then fills with the blobs that Open hands out.
class MediaFileInfo : public ::testing::Test {
protected:
  // The four tags differ in kind: plain text, binary data, text under a name with a leading
  // underscore, and an empty value. The lite reader treats them differently.
  void SetUp() override {
    KVMutableTag tags;
    tags.addTag(L"Title", L"Song");
    tags.addTag(L"_albumart_1_Front Album Cover", kPicture);
    tags.addTag(L"_cdtoc", L"1+150+20000");
    tags.addTag(L"Label", L"");
    ASSERT_TRUE(tags.tag()->ToRawData(mediatest::State().tags));
    KVMutableTag props;
    props.addTag(L"Encoder", L"test 1.0");
    ASSERT_TRUE(props.tag()->ToRawData(mediatest::State().props));
  }

  mediatest::Tables tables;
  ScratchFolder scratch;
};

TEST_F(MediaFileInfo, ReadsFormatNameTagsAndPropertiesThroughTheModule) {
  const XStr path = Touch(scratch, "x.APE", 1700000000);
  KVMediaFileInfo::Ptr info = KVMediaFileInfo::readFromFile(path);
  ASSERT_NE(info, nullptr);
  // The extension is compared ignoring case; the second entry of the list matches.
  EXPECT_STREQ(info->formatName().p, L"Monkeys Audio");
  // 28 is 4 + 8 + 16, so a full read asks for more than the tag editor's read-back, which passes 8
  // alone.
  EXPECT_EQ(mediatest::State().openFlags, 28u);
  EXPECT_EQ(mediatest::State().live, 0);  // nothing stays open
  EXPECT_EQ(info->lengthMS(), 5000);
  // The braces make a temporary, so the macro binds its reference to that and not to the
  // structure's field.
  EXPECT_EQ(int64_t{info->AudioInfo()->FileSize}, 12345);
  // The divisor is 1000; dividing by 1024 would give 124.
  EXPECT_EQ(info->bitRate(), 127);  // 127,499 bits per second
  EXPECT_STREQ(info->url().p, path.p);
  EXPECT_EQ(info->lastModified(), KVMediaFileInfo::fileTimeFromUnixSeconds(1700000000));
  EXPECT_FALSE(info->IDTagsReadOnly());
  // The full read keeps the hidden, binary and empty items, so all four from SetUp are counted.
  EXPECT_EQ(info->IDTags()->tagCount(), 4);
  // Lookups ignore case in both tags and properties, and a name that is absent gives an empty
  // optional, not an empty string.
  EXPECT_STREQ(info->getIDTagValueOf(L"title")->p, L"Song");
  EXPECT_STREQ(info->getAudioPropsValueOf(L"ENCODER")->p, L"test 1.0");
  EXPECT_FALSE(info->getIDTagValueOf(L"Genre").has_value());
}

TEST_F(MediaFileInfo, LiteInfoDropsHiddenAndBinaryItems) {
  KVMediaFileInfo::Ptr info = KVMediaFileInfo::readLiteInfoFromFile(Touch(scratch, "y.ape", 0));
  // The picture and "_cdtoc" are gone. "Label" stays although its value is empty, so an empty
  // value is no reason to drop an item.
  ASSERT_EQ(info->IDTags()->tagCount(), 2);
  EXPECT_STREQ(info->IDTags()->tagNameAt(0).p, L"Title");
  EXPECT_STREQ(info->IDTags()->tagNameAt(1).p, L"Label");
}

TEST_F(MediaFileInfo, FailuresGiveNullOrAnEmptyRecord) {
  struct Case {
    const char* name;
    int opens;
  };
  // No module for ".xyz"; Open refusing; Open throwing (caught and logged).
  for (const Case& c : {Case{"x.xyz", 0}, Case{"fail.ape", 1}, Case{"throw.ape", 1}}) {
    // Reset on each pass, and compared straight after readFromFile, before the calls below can
    // open the file again.
    mediatest::State().openCalls = 0;
    const XStr path = Touch(scratch, c.name, 0);
    EXPECT_EQ(KVMediaFileInfo::readFromFile(path), nullptr) << c.name;
    EXPECT_EQ(mediatest::State().openCalls, c.opens) << c.name;
    // Where readFromFile gives null, infoForFile gives a record with empty tags, properties and
    // format name, so its callers need no null check for these failures.
    KVMediaFileInfo::Ptr empty = KVMediaFileInfo::infoForFile(path);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->IDTags()->tagCount(), 0);
    EXPECT_EQ(empty->MediaProps()->tagCount(), 0);
    EXPECT_TRUE(empty->formatName().IsEmpty());
    EXPECT_NE(KVMediaFileInfo::readLiteInfoFromFile(path), nullptr);
    // The instance must be destroyed even when Open threw; a leak on that path would leave the
    // count at 1.
    EXPECT_EQ(mediatest::State().live, 0) << c.name;
  }
}

TEST_F(MediaFileInfo, CopyIsDeepForTagsAndShallowForTheRest) {
  KVMediaFileInfo::Ptr info = KVMediaFileInfo::readFromFile(Touch(scratch, "z.ape", 1000));
  ASSERT_NE(info, nullptr);
  KVMediaFileInfo::Ptr copy = info->copy();
  EXPECT_STREQ(copy->formatName().p, L"Monkeys Audio");
  EXPECT_STREQ(copy->url().p, info->url().p);
  EXPECT_EQ(copy->lengthMS(), 5000);
  EXPECT_EQ(copy->lastModified(), info->lastModified());
  EXPECT_NE(copy->IDTags(), info->IDTags());
  // The original is changed after the copy was made. If both shared one tag object, the copy would
  // now read "Changed".
  info->IDTags()->tag()->SetTag(L"Title", L"Changed");
  EXPECT_STREQ(copy->getIDTagValueOf(L"Title")->p, L"Song");
}

TEST(MediaFileInfoRecords, MadeFromTagsInHand) {
  auto tags = std::make_shared<KVTag>();
  auto props = std::make_shared<KVTag>();
  KVMediaFileInfo::Ptr both = KVMediaFileInfo::infoWithIDTag(tags, props, XStr(L"/a.flac"));
  // The record keeps the shared objects it is given instead of duplicating them, so later changes
  // through these pointers are visible in it. Without properties it holds an empty tag, not null.
  EXPECT_EQ(both->IDTags(), tags);  // the very objects
  EXPECT_EQ(both->MediaProps(), props);
  EXPECT_STREQ(both->url().p, L"/a.flac");
  KVMediaFileInfo::Ptr tagsOnly = KVMediaFileInfo::infoWithIDTag(tags, XStr(L"/b.flac"));
  EXPECT_EQ(tagsOnly->IDTags(), tags);
  EXPECT_EQ(tagsOnly->MediaProps()->tagCount(), 0);
  EXPECT_EQ(KVMediaFileInfo::empty()->lengthMS(), 0);
}

TEST(MediaFileInfoRecords, AudioCDTrack) {
  KVMutableTag tags;
  tags.addTag(L"Title", L"Track 1");
  // A CD has 75 frames a second and 2352 bytes of audio in a frame, so 75 frames are 1000 ms and
  // 75 * 2352 = 176,400 bytes. Eight bits a byte make that 1,411,200 bits per second.
  KVMediaFileInfo::Ptr track = KVMediaFileInfo::cddaInfoWithLengthFrames(75, &tags);
  EXPECT_EQ(track->lengthMS(), 1000);
  EXPECT_EQ(int64_t{track->AudioInfo()->FileSize}, 176400);
  EXPECT_EQ(track->bitRate(), 1411);  // 1,411,200 bits per second
  EXPECT_STREQ(track->getIDTagValueOf(L"Title")->p, L"Track 1");
  // The tags are passed by plain pointer and live on this test's stack, so the record must hold
  // its own object.
  EXPECT_NE(track->IDTags().get(), static_cast<KVTag*>(&tags));
  EXPECT_STREQ(track->getAudioPropsValueOf(L"codec")->p, L"CDDA");
  const tWAVEFORMATEXTENSIBLE& format = track->AudioInfo()->WFXEx;
  // The unary plus turns each field into a temporary value, so EXPECT_EQ does not bind a reference
  // to the field itself. The figures depend on one another: 2 channels of 16 bits make a block of
  // 4 bytes, and 44,100 blocks make 176,400 bytes a second.
  EXPECT_EQ(+format.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(+format.Format.nChannels, 2);
  EXPECT_EQ(+format.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(+format.Format.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(+format.Format.nBlockAlign, 4);
  EXPECT_EQ(+format.Format.wBitsPerSample, 16);
  EXPECT_EQ(+format.Format.cbSize, 0);
  EXPECT_EQ(+format.dwChannelMask, 3u);
  const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  // Compared as raw memory, so the byte order of the identifier is checked too.
  EXPECT_EQ(std::memcmp(&format.SubFormat, pcm, 16), 0);

  // Integer milliseconds; no tags given keeps an empty tag.
  KVMediaFileInfo::Ptr odd = KVMediaFileInfo::cddaInfoWithLengthFrames(1, nullptr);
  // 1 * 1000 / 75 is 13.3, cut to 13. Dividing before multiplying would give 0.
  EXPECT_EQ(odd->lengthMS(), 13);
  EXPECT_EQ(int64_t{odd->AudioInfo()->FileSize}, 2352);
  EXPECT_EQ(odd->IDTags()->tagCount(), 0);
}

TEST(MediaFileInfoRecords, FileTimes) {
  EXPECT_EQ(KVMediaFileInfo::fileTime1Second(), 10000000u);
  // File times count 100-nanosecond steps from the year 1601. The Unix epoch lies 11,644,473,600
  // seconds later, which times 10,000,000 is this constant.
  EXPECT_EQ(KVMediaFileInfo::fileTimeFromUnixSeconds(0), 116444736000000000ull);
  const uint64_t before = KVMediaFileInfo::fileTimeFromUnixSeconds(std::time(nullptr));
  const uint64_t now = KVMediaFileInfo::fileTimeNow();
  EXPECT_GE(now, before);
  // The first reading is cut to whole seconds and can lag by almost one second, so the check
  // allows two.
  EXPECT_LE(now - before, 2 * KVMediaFileInfo::fileTime1Second());
}

TEST(MediaFileInfoFLAC, ReadsARealFileThroughTheBuiltInDecoder) {
  // The test module stays first in the table but claims just ".apl" and ".ape", so the file goes
  // to the FLAC decoder. The upper-case extension must match as well.
  mediatest::Tables tables({&kDecoderModule_FLAC});
  ScratchFolder scratch;
  const std::string wav = scratch.File("t.wav"), flac = scratch.File("t.FLAC");
  // Needs sox, flac and metaflac on the machine. The steps are chained with &&, so a failure in
  // one makes the assertion below stop the test.
  const std::string make = "sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth 2 sine 440 && flac -s -f -o '" +
                           flac + "' '" + wav + "' && metaflac --set-tag=TITLE=Tone --set-tag=ARTIST=Gen '" + flac +
                           "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  KVMediaFileInfo::Ptr info = KVMediaFileInfo::readFromFile(XStr::FromUTF8(flac.c_str()));
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->formatName().p, L"FLAC");
  // One millisecond of slack covers rounding of the two-second length.
  EXPECT_NEAR(static_cast<double>(info->lengthMS()), 2000.0, 1.0);
  EXPECT_STREQ(info->getIDTagValueOf(L"Title")->p, L"Tone");
  EXPECT_STREQ(info->getIDTagValueOf(L"artist")->p, L"Gen");
  EXPECT_GT(info->MediaProps()->tagCount(), 0);
  EXPECT_GT(info->lastModified(), KVMediaFileInfo::fileTimeFromUnixSeconds(0));
}

}  // namespace
