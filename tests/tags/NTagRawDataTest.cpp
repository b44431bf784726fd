/*
 * Checks the binary form of a tag, in a 16-bit and a UTF-8 variant: a count, then for each item a
 * record with its own size, the name, the value and the remaining bytes as data. The tests compare
 * written blobs with hand-built ones, read them back, and feed the readers cut, malformed and
 * random input. Sizes found in a blob may claim anything, so the readers have to check them
 * against the given length and keep the items read before the damage. Looking up a single name
 * straight in the blob must agree with reading all of it.
 */
#include "tags/NTag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The writer must fill its buffer to the last byte. With used below size, the comparisons would
// take in bytes that were never written.
Bytes BlobOf(const NTag& tag, bool utf8 = false) {
  XMemBuffer out;
  EXPECT_TRUE(utf8 ? tag.ToRawDataUTF8(out) : tag.ToRawData(out));
  EXPECT_EQ(out.used, out.size);
  return Bytes(out.data, out.data + out.size);
}

// Reads from a heap block of exactly `length` bytes, so that the address sanitizer
// reports any read beyond the blob.
void ReadExact(NTag& tag, const Bytes& blob, size_t length, bool utf8 = false) {
  // An empty blob still gets a block of one byte, but the length passed on stays 0, so even that
  // byte may not be read.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(exact.get(), blob.data(), length);
  if (utf8)
    tag.FromRawDataUTF8(exact.get(), static_cast<int64_t>(length));
  else
    tag.FromRawData(exact.get(), static_cast<int64_t>(length));
}

// Numbers in the blob have their lowest byte first: 14 becomes 0E 00 00 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }

// Units are given as plain numbers, so a test can write lone surrogates and leave out terminators,
// which a string literal would make hard.
void PutUnits(Bytes& b, std::initializer_list<uint16_t> units) {
  for (uint16_t u : units) {
    b.push_back(static_cast<uint8_t>(u));
    b.push_back(static_cast<uint8_t>(u >> 8));
  }
}

std::wstring Text(const XStr& s) { return std::wstring(s.p); }

void ExpectSameItems(const NTag& a, const NTag& b) {
  // The assertion leaves only this helper, not the calling test, but it keeps the loop from asking
  // b for items it does not have.
  ASSERT_EQ(a.Count(), b.Count());
  for (int64_t i = 0; i < a.Count(); ++i) {
    EXPECT_EQ(Text(a.GetAt(i)->Name), Text(b.GetAt(i)->Name)) << i;
    EXPECT_EQ(Text(a.GetAt(i)->Value), Text(b.GetAt(i)->Value)) << i;
    const XMemBuffer& da = a.GetAt(i)->Data;
    EXPECT_TRUE(b.GetAt(i)->Data.IsEqual(da.data, da.size)) << i;
  }
}

// The items cover the shapes a record can take: text only, no name, data with zeros in it, value
// and data together, and no value at all. The round trip, truncation, damage and lookup tests all
// start from this tag.
NTag Sample() {
  NTag tag;
  tag.AddTag(L"Title", L"Caf\u00E9 \u266B");
  tag.AddTag(L"", L"nameless");
  tag.AddTag(L"Artist", L"One\rTwo");
  const uint8_t picture[] = {0x89, 'P', 'N', 'G', 0, 0, 0xFF};
  tag.AddTagData(L"_albumart_1_Front Album Cover", picture, sizeof picture);
  STInternalTag* both = tag.AddTagData(L"Both", "\x00\x01", 2);
  both->Value = L"v";
  tag.AddTag(L"Empty", L"");
  return tag;
}

TEST(NTagRawData, Utf16BlobLayout) {
  // A tag without items is still four bytes long, the count 0.
  EXPECT_EQ(BlobOf(NTag()), (Bytes{0, 0, 0, 0}));

  NTag tag;
  tag.AddTag(L"Ab", L"\u00E9");
  tag.AddTagData(L"D", "\x7F\x80", 2);
  Bytes expected;
  Put32(expected, 2);
  // The record size counts its own four bytes: 4, then "Ab" with its zero in 6 and one letter with
  // its zero in 4, so 14.
  Put32(expected, 4 + 6 + 4);
  PutUnits(expected, {'A', 'b', 0, 0xE9, 0});
  // An item with data only still has the zero of its empty value: 4 for the size, 4 for "D", 2 for
  // that zero and 2 data bytes make 12.
  Put32(expected, 4 + 4 + 2 + 2);
  PutUnits(expected, {'D', 0, 0});
  expected.push_back(0x7F);
  expected.push_back(0x80);
  EXPECT_EQ(BlobOf(tag), expected);
  EXPECT_EQ(tag.GetItemRawSize(0), 14u);
  EXPECT_EQ(tag.GetItemRawSize(1), 12u);
  // An index past the last item has size 0 and is no error.
  EXPECT_EQ(tag.GetItemRawSize(2), 0u);

  NTag empty;
  ReadExact(empty, Bytes{0, 0, 0, 0}, 4);
  EXPECT_EQ(empty.Count(), 0);
}

TEST(NTagRawData, Utf8BlobLayout) {
  NTag tag;
  tag.AddTag(L"T", L"\u00E9\U0001F600");
  tag.AddTagData(L"", "\x01", 1);
  Bytes expected;
  Put32(expected, 2);
  // The value takes 2 + 4 bytes and its zero, so 7. With the size field and "T" the record comes
  // to 13.
  Put32(expected, 4 + 2 + 7);
  PutBytes(expected, {'T', 0, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0});
  Put32(expected, 4 + 1 + 1 + 1);
  PutBytes(expected, {0, 0, 1});
  EXPECT_EQ(BlobOf(tag, true), expected);
  EXPECT_EQ(tag.GetItemRawSizeUTF8(0), 13u);
  EXPECT_EQ(tag.GetItemRawSizeUTF8(1), 7u);
}

TEST(NTagRawData, BothFormsRoundTripEveryKindOfItem) {
  const NTag tag = Sample();
  for (bool utf8 : {false, true}) {
    const Bytes blob = BlobOf(tag, utf8);
    NTag back;
    // Reading replaces the contents of the tag, so this item must be gone afterwards.
    back.AddTag(L"stale", L"item");
    ReadExact(back, blob, blob.size(), utf8);
    ExpectSameItems(tag, back);
  }
}

TEST(NTagRawData, CharactersAboveTheBasicPlaneTravelAsSurrogatePairs) {
  NTag tag;
  tag.AddTag(L"Title", L"Smile \U0001F600!");
  tag.AddTag(L"\U00010348\U0010FFFF", L"\U00020000x");

  const Bytes blob = BlobOf(tag);
  Bytes title;
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  PutUnits(title, {'S', 'm', 'i', 'l', 'e', ' ', 0xD83D, 0xDE00, '!', 0});
  EXPECT_NE(std::search(blob.begin(), blob.end(), title.begin(), title.end()), blob.end());
  // U+20000 has zero low bits: as a single unit it would end the value early.
  Bytes second;
  PutUnits(second, {0xD800, 0xDF48, 0xDBFF, 0xDFFF, 0, 0xD840, 0xDC00, 'x', 0});
  EXPECT_NE(std::search(blob.begin(), blob.end(), second.begin(), second.end()), blob.end());
  // The size is counted in units, not characters: the value has 9 units and a zero, where the
  // smiling face takes two, and "Title" has 5 and a zero. That is 4 + 20 + 12 = 36.
  EXPECT_EQ(tag.GetItemRawSize(0), 4u + 2 * 10 + 2 * 6);

  NTag back;
  ReadExact(back, blob, blob.size());
  ExpectSameItems(tag, back);
  EXPECT_STREQ(back.GetTag(L"title").p, L"Smile \U0001F600!");
}

// Texts of every length around the few a reader holds before it needs the heap, with a
// character above the basic plane (two units) that ends or straddles that length, read
// back whole in names and values.
TEST(NTagRawData, TextsOfAnyLengthReadBackWhole) {
  // The lengths are taken from the string class, so the cases stay around its limit if that limit
  // changes.
  const size_t held = XStr::InlineChars;
  struct Case {
    size_t Length;  // characters before the last one
    wchar_t Last;
  };
  const Case cases[] = {{0, L'a'},        {1, L'b'},           {held - 3, L'c'},         {held - 2, L'd'},
                        {held - 1, L'e'}, {held, L'f'},        {held + 1, L'g'},         {3 * held + 5, L'h'},
                        {held - 3, L'\U0001F600'}, {held - 2, L'\U0001F600'}, {held - 1, L'\U00010348'},
                        {held, L'\U0010FFFF'}};
  NTag tag;
  std::vector<std::wstring> texts;
  for (const Case& c : cases) {
    std::wstring text;
    // The letters run on in order, so a character lost or doubled where the storage changes shows
    // up in the comparison.
    for (size_t i = 0; i < c.Length; ++i) text += static_cast<wchar_t>(L'A' + i % 26);
    text += c.Last;
    texts.push_back(text);
    // The value is six characters longer than the name, so the two reach the limit in different
    // cases.
    tag.AddTag(text.c_str(), (text + L"|value").c_str());
  }
  const Bytes blob = BlobOf(tag);
  NTag back;
  ReadExact(back, blob, blob.size());
  ASSERT_EQ(back.Count(), static_cast<int64_t>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(back.GetAt(static_cast<int64_t>(i))->Name), texts[i]);
    EXPECT_EQ(Text(back.GetAt(static_cast<int64_t>(i))->Value), texts[i] + L"|value");
  }
}

TEST(NTagRawData, UnpairedSurrogatesAndNonCharactersAreRead16BitsWide) {
  Bytes blob;
  Put32(blob, 1);
  // Three units for the name and four for the value, zeros included, make 4 + 6 + 8 = 18 bytes.
  Put32(blob, 4 + 2 * 3 + 2 * 4);
  // A lone high surrogate before an ordinary unit, a lone low one, and a high
  // surrogate that is the last unit of its string.
  PutUnits(blob, {0xD800, 'a', 0, 0xDC00, 'b', 0xD801, 0});
  NTag tag;
  ReadExact(tag, blob, blob.size());
  ASSERT_EQ(tag.Count(), 1);
  // Half a pair is kept as a single character with its own value. It neither swallows the unit
  // after it nor ends the string.
  EXPECT_EQ(Text(tag.GetAt(0)->Name), (std::wstring{wchar_t(0xD800), L'a'}));
  EXPECT_EQ(Text(tag.GetAt(0)->Value), (std::wstring{wchar_t(0xDC00), L'b', wchar_t(0xD801)}));

  // A code beyond Unicode cannot be written; it must not break the record apart.
  NTag odd;
  // 0x110000 is one above the last Unicode code. It is written as the replacement character
  // U+FFFD.
  const wchar_t value[] = {L'a', static_cast<wchar_t>(0x110000), L'b', 0};
  odd.AddTag(L"N", value);
  odd.AddTag(L"After", L"ok");
  const Bytes oddBlob = BlobOf(odd);
  NTag oddBack;
  ReadExact(oddBack, oddBlob, oddBlob.size());
  // The second item comes back only if the size announced for the first record agrees with the
  // units really written in place of the bad code.
  ASSERT_EQ(oddBack.Count(), 2);
  EXPECT_STREQ(oddBack.GetAt(0)->Value.p, L"a\uFFFDb");
  EXPECT_STREQ(oddBack.GetTag(L"After").p, L"ok");
}

TEST(NTagRawData, MalformedRecordsEndTheParseAndKeepEarlierItems) {
  // Each blob starts with a good record of 12 bytes, "A" with the value "a". The record handed in
  // follows as raw bytes with its own size field, and the count can be set apart from what is
  // there.
  auto withSecondRecord = [](std::initializer_list<uint8_t> record, uint32_t count = 2) {
    Bytes blob;
    Put32(blob, count);
    Put32(blob, 4 + 4 + 4);
    PutUnits(blob, {'A', 0, 'a', 0});
    blob.insert(blob.end(), record);
    return blob;
  };
  // Two kinds of damage differ. A size that is below four or runs past the end drops its record. A
  // record that ends right after its name keeps the item with an empty value, but the parse stops
  // there, so "C" is not read. A record of only its size field gives an item without name or
  // value. A count that is too large does no harm, because the bytes run out first.
  const struct {
    const char* what;
    Bytes blob;
    std::vector<std::wstring> names;
    std::vector<std::wstring> values;
  } cases[] = {
      {"record past the end", withSecondRecord({40, 0, 0, 0, 'B', 0, 0, 0}), {L"A"}, {L"a"}},
      {"negative size", withSecondRecord({0xFF, 0xFF, 0xFF, 0xFF, 'B', 0}), {L"A"}, {L"a"}},
      {"size below four", withSecondRecord({3, 0, 0, 0, 'B', 0}), {L"A"}, {L"a"}},
      {"size field cut off", withSecondRecord({8, 0}), {L"A"}, {L"a"}},
      {"ends after the name", withSecondRecord({8, 0, 0, 0, 'B', 0, 0, 0, 8, 0, 0, 0, 'C', 0, 0, 0}, 3),
       {L"A", L"B"}, {L"a", L""}},
      {"empty record", withSecondRecord({4, 0, 0, 0, 6, 0, 0, 0, 'C', 0}, 3), {L"A", L""}, {L"a", L""}},
      {"count stops early", withSecondRecord({8, 0, 0, 0, 'B', 0, 0, 0}, 1), {L"A"}, {L"a"}},
      {"huge count", withSecondRecord({8, 0, 0, 0, 'B', 0, 0, 0}, 0x7FFFFFFF), {L"A", L"B"}, {L"a", L""}},
      {"negative count", withSecondRecord({}, 0x80000000u), {}, {}},
      {"zero count", withSecondRecord({}, 0), {}, {}},
  };
  for (const auto& c : cases) {
    NTag tag;
    ReadExact(tag, c.blob, c.blob.size());
    std::vector<std::wstring> names;
    std::vector<std::wstring> values;
    for (int64_t i = 0; i < tag.Count(); ++i) {
      names.push_back(Text(tag.GetAt(i)->Name));
      values.push_back(Text(tag.GetAt(i)->Value));
    }
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(values, c.values) << c.what;
  }
}

TEST(NTagRawData, OddBytesAfterTheStringsBecomeData) {
  Bytes blob;
  Put32(blob, 1);
  // The record is 9 bytes: the size field, "N" with its zero, and one byte. One byte cannot form a
  // 16-bit unit, so there is no value and the byte is kept as data.
  Put32(blob, 4 + 4 + 1);
  PutUnits(blob, {'N', 0});
  blob.push_back('x');
  NTag tag;
  ReadExact(tag, blob, blob.size());
  ASSERT_EQ(tag.Count(), 1);
  EXPECT_STREQ(tag.GetAt(0)->Name.p, L"N");
  EXPECT_STREQ(tag.GetAt(0)->Value.p, L"");
  EXPECT_TRUE(tag.GetAt(0)->Data.IsEqual("x", 1));
}

TEST(NTagRawData, Utf8StringsMustEndInsideTheirRecord) {
  // The record under test stands between two good ones. Whether "C" is read shows if the parse
  // went on or stopped.
  auto blobWith = [](std::initializer_list<uint8_t> record) {
    Bytes blob;
    Put32(blob, 3);
    Put32(blob, 4 + 2 + 2);
    PutBytes(blob, {'A', 0, 'a', 0});
    // The size fits the bytes given, so it is the missing zero that ends the parse and not a bad
    // size. Looking for the zero beyond the record would find one in the next size field.
    Put32(blob, static_cast<uint32_t>(4 + record.size()));
    blob.insert(blob.end(), record);
    Put32(blob, 4 + 2 + 2);
    PutBytes(blob, {'C', 0, 'c', 0});
    return blob;
  };
  const struct {
    const char* what;
    Bytes blob;
    std::vector<std::wstring> names;
  } cases[] = {
      {"unterminated name", blobWith({'B', 'B'}), {L"A"}},
      {"name only", blobWith({'B', 0}), {L"A", L"B"}},
      {"unterminated value", blobWith({'B', 0, 'b'}), {L"A", L"B"}},
      {"whole record", blobWith({'B', 0, 'b', 0, 9}), {L"A", L"B", L"C"}},
  };
  for (const auto& c : cases) {
    NTag tag;
    ReadExact(tag, c.blob, c.blob.size(), true);
    std::vector<std::wstring> names;
    for (int64_t i = 0; i < tag.Count(); ++i) names.push_back(Text(tag.GetAt(i)->Name));
    EXPECT_EQ(names, c.names) << c.what;
    if (tag.Count() > 1) {
      // "C" is reached only when the middle record is whole, so three items mean that the value
      // "b" was read. With two items the value had no end and stays empty.
      EXPECT_STREQ(tag.GetAt(1)->Value.p, tag.Count() == 3 ? L"b" : L"") << c.what;
    }
  }
}

// Every prefix of a good blob gives exactly the records that lie whole inside it, and
// the reader never touches a byte past the prefix.
TEST(NTagRawData, TruncatedBlobsReadOnlyWhatIsThere) {
  const NTag tag = Sample();
  for (bool utf8 : {false, true}) {
    const Bytes blob = BlobOf(tag, utf8);
    std::vector<size_t> recordEnds;
    // The records start behind the four bytes of the count.
    size_t end = 4;
    for (int64_t i = 0; i < tag.Count(); ++i) {
      end += utf8 ? tag.GetItemRawSizeUTF8(i) : tag.GetItemRawSize(i);
      recordEnds.push_back(end);
    }
    // The sizes reported for the single items must add up to the blob that was written.
    ASSERT_EQ(recordEnds.back(), blob.size());
    // The loop runs from the empty prefix to the whole blob, both included.
    for (size_t length = 0; length <= blob.size(); ++length) {
      NTag back;
      ReadExact(back, blob, length, utf8);
      // A record counts as whole only when its end lies within the prefix. A cut anywhere inside
      // it drops the item altogether, even if its name is complete, because its size then runs
      // past the end.
      int64_t whole = 0;
      while (whole < tag.Count() && recordEnds[whole] <= length) ++whole;
      ASSERT_EQ(back.Count(), whole) << "length " << length << (utf8 ? " utf8" : "");
      for (int64_t i = 0; i < whole; ++i)
        EXPECT_EQ(Text(back.GetAt(i)->Name), Text(tag.GetAt(i)->Name));
    }
  }
}

// Damaged blobs: random bytes overwritten in a good blob, and pure noise. The test is
// that nothing reads outside the blob (the sanitizers watch) and that every item read
// comes from a record that fits.
TEST(NTagRawData, DamagedBlobsNeverReadPastTheEnd) {
  // The seed is fixed, so a failing round fails again in the next run.
  std::mt19937 random(20240611);
  const NTag tag = Sample();
  for (bool utf8 : {false, true}) {
    const Bytes good = BlobOf(tag, utf8);
    for (int round = 0; round < 2000; ++round) {
      Bytes blob = good;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f) blob[random() % blob.size()] = static_cast<uint8_t>(random());
      // The remainder is always below the present size, so the blob only gets shorter, down to
      // nothing at times.
      if (round % 3 == 0) blob.resize(random() % blob.size());
      if (round % 5 == 0) {
        // Every fifth round throws the sample away for 4 to 67 random bytes, enough for at least a
        // count.
        blob.resize(4 + random() % 64);
        for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(random());
      }
      NTag back;
      ReadExact(back, blob, blob.size(), utf8);
      // An item costs at least the four bytes of its size field, whatever the count claims.
      EXPECT_LE(back.Count(), static_cast<int64_t>(blob.size() / 4));
      // The count and every record's size field come before the data.
      uint64_t total = back.Count() ? 4 + 4 * back.Count() : 0;
      for (int64_t i = 0; i < back.Count(); ++i) total += back.GetAt(i)->Data.size;
      // If data ran past its record or were handed out twice, the sum could exceed the blob. Names
      // and values are left out, which makes the sum a lower bound.
      EXPECT_LE(total, blob.size());
    }
  }

  NTag none;
  // A null pointer with a length and a negative length with a good pointer both read as nothing.
  none.FromRawData(nullptr, 100);
  none.FromRawDataUTF8("\x01\x00\x00\x00\x08\x00\x00\x00", -1);
  EXPECT_EQ(none.Count(), 0);
}

// FindInRawData gives what GetTag gives after FromRawData of the same blob: whole,
// truncated at every length, malformed and damaged blobs alike (read from exact heap
// blocks, so that the sanitizers see any read past the end).
TEST(NTagRawData, FindingOneNameInTheBlobGivesWhatTheItemsGive) {
  std::vector<Bytes> blobs;
  const Bytes good = BlobOf(Sample());
  // Cutting at every length makes the lookup meet records that end inside the size, the name or
  // the value.
  for (size_t length = 0; length <= good.size(); ++length) blobs.emplace_back(good.begin(), good.begin() + length);
  // The names "A" and "a" differ only in case. The lookup ignores case and takes the first match,
  // so the answer is "1" and not "2".
  Bytes twice;
  Put32(twice, 3);
  Put32(twice, 4 + 4 + 4);
  PutUnits(twice, {'A', 0, '1', 0});
  Put32(twice, 4 + 4 + 4);
  PutUnits(twice, {'a', 0, '2', 0});
  // The size of 8 covers "B" and its zero only. The unit written after that lies behind the
  // record, so the item has no value.
  Put32(twice, 4 + 4);
  PutUnits(twice, {'B', 0, 0});
  blobs.push_back(twice);
  std::mt19937 random(20261218);
  for (int round = 0; round < 500; ++round) {
    Bytes blob = good;
    for (int f = 0; f < 3; ++f) blob[random() % blob.size()] = static_cast<uint8_t>(random());
    blobs.push_back(blob);
  }
  // The list has a name in other capitals, the empty name, items without a value and one that is
  // missing. "A" and "B" are there for the hand-built blob.
  const wchar_t* const names[] = {L"Title", L"tITLE", L"", L"Artist", L"Both", L"Empty", L"Missing", L"A", L"B"};
  for (size_t b = 0; b < blobs.size(); ++b) {
    const Bytes& blob = blobs[b];
    std::unique_ptr<uint8_t[]> exact(new uint8_t[blob.empty() ? 1 : blob.size()]);
    if (!blob.empty()) std::memcpy(exact.get(), blob.data(), blob.size());
    NTag items;
    // The items are read once for each blob and serve as the yardstick for all the names, so the
    // two ways are held to the same result on damaged input as well.
    items.FromRawData(exact.get(), static_cast<int64_t>(blob.size()));
    for (const wchar_t* name : names)
      EXPECT_EQ(Text(NTag::FindInRawData(exact.get(), static_cast<int64_t>(blob.size()), name)),
                Text(items.GetTag(name)))
          << "blob " << b;
  }
  EXPECT_EQ(Text(NTag::FindInRawData(twice.data(), static_cast<int64_t>(twice.size()), L"A")), L"1");
  EXPECT_EQ(Text(NTag::FindInRawData(nullptr, 100, L"A")), L"");
}

}  // namespace
