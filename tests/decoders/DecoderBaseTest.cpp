// The helpers every decoder module shares.

#include <gtest/gtest.h>

#include "decoders/DecoderOptionList.h"
#include "decoders/clDecoderBase.h"

namespace {

// GetUTF8 is called on a copy, so a const or temporary XStr can be passed; the returned
// std::string owns its text.
std::string Utf8(const XStr& text) {
  XStr copy(text);
  return copy.GetUTF8();
}

TEST(DecoderBase, ChannelMappingNamesCountsOneToEight) {
  const char* const expected[] = {
      "",
      "Center",
      "Left, Right",
      "Left, Right, Sub-woofer",
      "Left, Right, Back Left, Back Right",
      "Left, Right, Center, Back Left, Back Right",
      "Left, Right, Center, Sub-woofer, Back Left, Back Right",
      "Left, Right, Center, Sub-woofer, Back Left, Back Right, Back Center",
      "Left, Right, Center, Sub-woofer, Back Left, Back Right, Side Left, Side Right",
      "",
  };
  // The loop runs one past the named layouts at both ends: 0 and 9 channels must give an empty
  // text.
  for (int channels = 0; channels < 10; ++channels)
    EXPECT_EQ(Utf8(clDecoderBase::ChannelMappingText(channels)), expected[channels]) << channels;
}

TEST(DecoderBase, NameListReadsEmptyNamesAndAnEmptyListMeansEverything) {
  XStrList list;
  EXPECT_TRUE(clDecoderBase::ReadNameList(nullptr, list));
  // An empty first name ends the list at once, which counts the same as a null list: true, no
  // restriction.
  EXPECT_TRUE(clDecoderBase::ReadNameList(L"\0", list));
  // Names end in a null and an empty name ends the list, here through the literal's own
  // terminator. An empty name inside the list must therefore be spelled [Empty].
  const wchar_t names[] = L"Artist\0[Empty]\0Album\0";
  EXPECT_FALSE(clDecoderBase::ReadNameList(names, list));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(Utf8(list.GetText(0)), "Artist");
  EXPECT_EQ(Utf8(list.GetText(1)), "");
  EXPECT_EQ(Utf8(list.GetText(2)), "Album");
}

TEST(DecoderBase, CollectedErrorsAreKeptOnce) {
  clDecoderBase base(STNStdReport::Silent());
  for (int i = 0; i < 10; ++i)
    base.CollectError(L"Error one");
  base.CollectError(L"Error two");
  // Ten equal texts count once and the empty one is not kept, so two remain.
  base.CollectError(L"");
  EXPECT_EQ(base.CollectedErrors.Count(), 2);
  // Reporting also empties the list.
  base.ReportCollectedErrors(L"head", L"   ");
  EXPECT_EQ(base.CollectedErrors.Count(), 0);
}

TEST(DecoderBase, DecodeBufferHoldsHalfASecondOrTheMinimumInWholeFrames) {
  struct {
    uint16_t Channels;
    uint32_t Rate;
    uint16_t Bits;
    // Half a second or 0x8000 bytes, whichever is larger, cut to whole frames. Six channels of 24
    // bits make 18-byte frames: half a second is 9000 bytes, so the minimum applies, and 32768 /
    // 18 gives 1820 frames, 32760 bytes (0x7FF8).
    uint64_t Bytes;
  } const cases[] = {
      {2, 44100, 16, 88200},    // 500 ms
      {1, 8000, 8, 0x8000},     // 4000 bytes would be less than the minimum
      {6, 1000, 24, 0x7FF8},    // the minimum rounded down to whole 18-byte frames
  };
  for (const auto& c : cases) {
    clDecoderBase base(STNStdReport::Silent());
    base.OutputFormat.SetPCM(c.Channels, c.Rate, c.Bits);
    ASSERT_TRUE(base.CreateDecodeBuffer());
    EXPECT_EQ(base.DecodeBuffer.size, c.Bytes) << c.Channels << " " << c.Rate;
  }
}

TEST(DecoderBase, SetDecodeRangeStoresBothBounds) {
  clDecoderBase base(STNStdReport::Silent());
  STModuleValue v{};
  v.InValue = 10;
  v.OutValue = -1;
  // The key is matched with its case, so a small "decode" is refused.
  EXPECT_FALSE(base.SetDecodeRange(L"Set decode range", &v));
  ASSERT_TRUE(base.SetDecodeRange(L"Set Decode Range", &v));
  EXPECT_EQ(base.RangeStart, 10);
  EXPECT_EQ(base.RangeEnd, -1);
}

TEST(DecoderBase, PreparedTagWriteDropsHiddenItemsButAlbumArt) {
  NTag source;
  source.AddTag(L"_riff_1", L"x");
  source.AddTag(L"_cdtoc", L"1");
  XMemBuffer blob;
  ASSERT_TRUE(source.ToRawData(blob));
  const wchar_t* file = L"/nowhere.wv";
  STModuleValue v{};
  v.Text1 = file;
  v.Data = blob.data;
  v.Choice = static_cast<int32_t>(blob.size);
  NTag tags;
  // Both items are hidden, so nothing is left to write: 1.
  EXPECT_EQ(clDecoderBase::PrepareTagWrite(&v, tags), 1);
  source.AddTag(NTag::MakeAlbumArtName(1, L"_Cover (front)", L"").p, L"");
  source.AddTag(L"Title", L"T");
  ASSERT_TRUE(source.ToRawData(blob));
  // The record only points at the blob, so pointer and size are set again after it is refilled.
  v.Data = blob.data;
  v.Choice = static_cast<int32_t>(blob.size);
  EXPECT_EQ(clDecoderBase::PrepareTagWrite(&v, tags), 2);
  // Of four items the cover and the title stay.
  EXPECT_EQ(tags.Count(), 2);
  v.Text1 = nullptr;
  // Without a file name the result is 0.
  EXPECT_EQ(clDecoderBase::PrepareTagWrite(&v, tags), 0);
}

}  // namespace
