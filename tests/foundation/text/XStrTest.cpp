/*
 * Checks the wide string class and the file name type that shares its behaviour: storage, copying,
 * searching, editing and narrow conversions. The text lives either in a buffer inside the object
 * or on the heap, with p pointing at whichever is used and NumChars counting the terminating zero.
 * Positions start at 1, and 0 means not found. Bad positions and null texts are mostly ignored, so
 * many tests make a call that must change nothing. A shared helper checks the storage rules after
 * edits, including edits whose source is the string itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files/XFileName.h"
#include "foundation/text/XStr.h"

namespace {

// Relies on p being zero-terminated, which the helper below checks on its own.
std::wstring W(const XStr& s) {
  return std::wstring(s.p);
}

// Every operation must leave these true; the tests check them after each edit.
void ExpectInvariants(const XStr& s) {
  // The first two checks stop the helper at once, because the later ones use NumChars as an index.
  // They leave only this helper, so the calling test goes on.
  ASSERT_GE(s.NumChars, 1);
  ASSERT_GE(s.BufferSize, s.NumChars);
  EXPECT_EQ(s.p[s.NumChars - 1], 0);
  for (int i = 0; i < s.NumChars - 1; ++i)
    ASSERT_NE(s.p[i], 0) << "zero inside the text at index " << i;
  // The two signs of inline storage must agree: p points at Buffer exactly when the size is the
  // inline size.
  EXPECT_EQ(s.p == s.Buffer, s.BufferSize == XStr::InlineChars);
}

TEST(XStr, EmptyTextHasOneCharacterAndInlineStorage) {
  const XStr fromDefault;
  // The cast selects the wide-character constructor among those that could take a null pointer.
  const XStr fromNull(static_cast<const wchar_t*>(nullptr));
  XStr viaSet(L"abc");
  viaSet.Set(nullptr);
  for (const XStr* s : std::initializer_list<const XStr*>{&fromDefault, &fromNull, &viaSet}) {
    EXPECT_EQ(s->NumChars, 1);
    EXPECT_EQ(s->p[0], 0);
    EXPECT_EQ(s->UserData, 0u);
    ExpectInvariants(*s);
  }
  EXPECT_EQ(fromDefault.p, fromDefault.Buffer);
  EXPECT_EQ(fromDefault.BufferSize, 128);
}

TEST(XStr, TextsUpTo127CharactersStayInline) {
  // 127 characters and the zero fill the 128 places exactly; one more character forces the text
  // onto the heap.
  XStr s(std::wstring(127, L'x').c_str());
  EXPECT_EQ(s.p, s.Buffer);
  EXPECT_EQ(s.NumChars, 128);
  s.AppendChar(L'y');
  EXPECT_NE(s.p, s.Buffer);
  EXPECT_EQ(s.NumChars, 129);
  EXPECT_EQ(W(s), std::wstring(127, L'x') + L"y");
  ExpectInvariants(s);
}

TEST(XStr, GrowthKeepsTheFixedSpareRoomAndNeverShrinks) {
  XStr concat(std::wstring(127, L'a').c_str());
  concat += L"b";
  // 127 + 1 characters and the zero need 129 places, and += adds 25 spare. Each operation has its
  // own rule: Append adds a third (130 + 43 = 173), Insert adds 32, and SetLength takes just what
  // it needs.
  EXPECT_EQ(concat.BufferSize, 129 + 25);

  XStr append(std::wstring(127, L'a').c_str());
  append.Append(L"bc");
  EXPECT_EQ(append.BufferSize, 130 + 130 / 3);

  XStr insert(std::wstring(127, L'a').c_str());
  insert.Insert(L"b", 1);
  EXPECT_EQ(insert.BufferSize, 129 + 32);

  XStr padded;
  padded.SetLength(200, L'.', true);
  EXPECT_EQ(padded.BufferSize, 201);
  // A shorter text keeps the larger block, so repeated use of one string doesn't allocate again.
  padded.Set(L"short");
  EXPECT_EQ(padded.BufferSize, 201);
  ExpectInvariants(padded);
}

TEST(XStr, UserDataFollowsCopiesButNotAssignmentsOrNewTexts) {
  XStr a(L"foo");
  a.UserData = 42;
  // The copy constructor is the case that carries the value over. Assignment and edits change only
  // the text and leave the target's own value alone.
  const XStr copy(a);
  EXPECT_EQ(copy.UserData, 42u);

  XStr target(L"bar");
  target.UserData = 7;
  target = a;
  EXPECT_EQ(target.UserData, 7u);
  target = L"baz";
  target += L"!";
  target.Replace(L"z", L"zz");
  EXPECT_EQ(target.UserData, 7u);

  // Strings made from others start at 0, even when the source has a value.
  EXPECT_EQ(a.Mid(1, 2).UserData, 0u);
  EXPECT_EQ(a.Upper().UserData, 0u);
  EXPECT_EQ((a + L"x").UserData, 0u);
  EXPECT_EQ((a + a).UserData, 0u);
}

TEST(XStr, MovingHandsOverTheTextAndLeavesTheSourceEmpty) {
  XStr longText(std::wstring(300, L'q').c_str());
  longText.UserData = 9;
  const wchar_t* heap = longText.p;
  XStr moved(std::move(longText));
  // The same address proves that the heap block was handed over and not copied.
  EXPECT_EQ(moved.p, heap);
  EXPECT_EQ(moved.UserData, 9u);
  // The source must stay a valid empty string, since it can still be used and will be destroyed
  // later.
  EXPECT_EQ(longText.NumChars, 1);
  ExpectInvariants(longText);

  XStr target(L"keep");
  target.UserData = 5;
  target = std::move(moved);
  EXPECT_EQ(W(target), std::wstring(300, L'q'));
  // Move assignment follows the copy rule: the text changes hands, but the target keeps its own
  // value.
  EXPECT_EQ(target.UserData, 5u);
  ExpectInvariants(moved);
  ExpectInvariants(target);

  // The growing vector moves its elements. A short text lies inside the object, so p must be set
  // to the new object's buffer each time, or it would point into released memory.
  std::vector<XStr> list;
  for (int i = 0; i < 50; ++i)
    list.emplace_back(std::to_wstring(i).c_str());
  EXPECT_EQ(W(list[49]), L"49");
}

TEST(XStr, SetWithACountCopiesThatManyCharactersButNeverAZero) {
  XStr s;
  // The count includes the place for the zero, so 4 gives three characters and 1 gives an empty
  // text.
  s.Set(L"abcdef", 4);
  EXPECT_EQ(W(s), L"abc");
  s.Set(L"ab", 10);  // the count reaches past the text: the zero ends it
  EXPECT_EQ(W(s), L"ab");
  EXPECT_EQ(s.NumChars, 3);
  s.Set(L"abc", 1);
  EXPECT_EQ(W(s), L"");
  ExpectInvariants(s);
}

TEST(XStr, AssigningPiecesOfItselfIsSafe) {
  XStr s(std::wstring(200, L'a').c_str());
  // Written straight through p, which is allowed as long as the length stays the same and no zero
  // goes in.
  s.p[150] = L'b';
  // Source and target overlap in one block. The tail from index 150 has 50 characters: the b and
  // 49 times a.
  s.Set(s.p + 150);
  EXPECT_EQ(W(s), L"b" + std::wstring(49, L'a'));

  XStr t(std::wstring(127, L'x').c_str());
  t += t;  // growth reallocates the text being appended
  EXPECT_EQ(W(t), std::wstring(254, L'x'));
  // Four characters remain from index 250, so 254 + 4 and the zero make 259. Inserting the whole
  // text in front then doubles 258 to 516, or 517 with the zero.
  t.Append(t.p + 250);
  EXPECT_EQ(t.NumChars, 259);
  t.Insert(t.p, 1);
  EXPECT_EQ(t.NumChars, 517);
  ExpectInvariants(t);

  XStr self(L"key=value");
  XStr right;
  // The string being split is also the left output, so both parts must be taken before either
  // output is emptied.
  self.SplitAt(L"=", self, right);
  EXPECT_EQ(W(self), L"key");
  EXPECT_EQ(W(right), L"value");
}

TEST(XStr, JoiningThreeWaysGivesTheSameText) {
  XStr a(L"foo");
  a += L"bar";
  XStr b(L"foo");
  b.Append(L"bar");
  const XStr c = XStr(L"foo") + XStr(L"bar");
  const XStr d = L"foo" + XStr(L"bar");
  for (const XStr* s : std::initializer_list<const XStr*>{&a, &b, &c, &d})
    EXPECT_EQ(W(*s), L"foobar");
  // Null texts and a zero character add nothing; a stored zero would break the rule that the text
  // ends at the first one.
  b.Append(nullptr);
  b.Concat(nullptr);
  b.AppendChar(0);
  EXPECT_EQ(W(b), L"foobar");
}

TEST(XStr, CompareFollowsSignedCodePointsAndAsciiFolding) {
  const XStr s(L"foobar");
  EXPECT_EQ(s.Comparei(L"FooBar"), 0);
  EXPECT_NE(s.Compare(L"FooBar"), 0);
  EXPECT_TRUE(s == L"foobar");
  EXPECT_FALSE(s == XStr(L"fooba"));

  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    // Zero compares the whole texts, a positive number only that many characters, and -1 only as
    // many as b has, which makes it a prefix test.
    int numChars;
    bool ignoreCase;
    int expected;
  };
  // The underscore (0x5F) lies between Z (0x5A) and a (0x61), so its order against a letter
  // depends on the case folded to. A null b counts as an empty text.
  const Case cases[] = {
      {L"abc", L"ab", -1, false, 0},  // prefix test
      {L"abc", L"ab", 0, false, 1},
      {L"ab", L"abc", 0, false, -1},
      {L"abc", L"abd", 0, false, -1},
      {L"abd", L"abc", 0, false, 1},
      {L"abd", L"abc", 2, false, 0},
      {L"ABC", L"abc", 0, true, 0},
      {L"_", L"a", 0, true, -1},  // folding goes to lower case: '_' before letters
      {L"_", L"A", 0, false, 1},  // ...and after capitals when case counts
      {L"\u00E9", L"\u00C9", 0, true, 1},  // only ASCII letters fold
      {L"abc", nullptr, 0, false, 1},
      {L"", L"", 0, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XStr::CompareStatic(c.a, c.b, c.numChars, c.ignoreCase), c.expected)
        << "a=" << (c.a ? c.a : L"(null)") << " numChars=" << c.numChars;
  }
  // Characters compare as signed values: one with the top bit set sorts first.
  const wchar_t negative[] = {static_cast<wchar_t>(0x80000000u), 0};
  EXPECT_EQ(XStr::CompareStatic(negative, L"a"), -1);
}

TEST(XStr, EndsWith) {
  const XStr s(L"Track.FLAC");
  EXPECT_TRUE(s.EndsWith(L".FLAC"));
  EXPECT_FALSE(s.EndsWith(L".flac"));
  EXPECT_TRUE(s.EndsWith(L".flac", true));
  EXPECT_TRUE(s.EndsWith(L""));
  // A suffix longer than the text must be refused before any comparison, since its start would lie
  // in front of the text.
  EXPECT_FALSE(s.EndsWith(L"LongerThanTrack.FLAC"));
}

TEST(XStr, UpperAndLowerChangeOnlyAsciiLetters) {
  // The lengths stay the same, because characters outside ASCII are passed through untouched.
  const XStr s(L"a\u00E9\U0001F600z");
  EXPECT_EQ(W(s.Upper()), L"A\u00E9\U0001F600Z");
  EXPECT_EQ(W(XStr(L"ABC_\u00C9").Lower()), L"abc_\u00C9");
}

TEST(XStr, FindAndItsPositions) {
  const XStr s(L"abcdabcd");
  EXPECT_EQ(s.Find(L"cd"), 3);
  // The second argument is the first position tried: from 4, the hit at 3 is skipped and the one
  // at 7 is found.
  EXPECT_EQ(s.Find(L"cd", 4), 7);
  EXPECT_EQ(s.Find(L"CD", 1, true), 3);
  EXPECT_EQ(s.Find(L"CD"), 0);
  EXPECT_EQ(s.Find(L"a", 0), 0);
  // NumChars is the position of the terminating zero, so a search from there finds nothing.
  EXPECT_EQ(s.Find(L"a", s.NumChars), 0);
  EXPECT_EQ(s.Find(L"a", 100000), 0);
  // An empty search text is found right where the search starts.
  EXPECT_EQ(XStr(L"abcd").Find(L"", 3), 3);
  EXPECT_EQ(s.Find(L"abcdabcdx"), 0);

  EXPECT_EQ(XStr(L"aaaa").FindLast(L"aa"), 3);  // overlapping hits count
  EXPECT_EQ(s.FindLast(L"AB", true), 5);
  EXPECT_EQ(s.FindLast(L"x"), 0);

  EXPECT_EQ(s.FindChar(L'd'), 4);
  EXPECT_EQ(s.FindChar(L'd', 5), 8);
  EXPECT_EQ(s.FindCharReverse(L'a'), 5);
  // AtEnd is a marker of its own: it means the last character, while -1 and NumChars are refused
  // as start positions below.
  EXPECT_EQ(s.FindCharReverse(L'a', XStr::AtEnd), 5);
  EXPECT_EQ(s.FindCharReverse(L'a', 4), 1);
  EXPECT_EQ(s.FindCharReverse(L'a', s.NumChars), 0);
  EXPECT_EQ(s.FindCharReverse(L'a', -1), 0);
  EXPECT_EQ(XStr().FindCharReverse(L'a'), 0);
}

TEST(XStr, SplitAtEmptiesBothSidesFirst) {
  XStr left(L"old");
  XStr right(L"old");
  // The split is at the first separator, so a later one stays in the right part. The old contents
  // show that both outputs are replaced.
  XStr(L"name: value: more").SplitAt(L": ", left, right);
  EXPECT_EQ(W(left), L"name");
  EXPECT_EQ(W(right), L"value: more");

  XStr(L"no separator").SplitAt(L"=", left, right);
  EXPECT_EQ(W(left), L"no separator");
  EXPECT_EQ(W(right), L"");

  // The separators are at 2 and 4; starting at 3 skips the first.
  XStr(L"a=b=c").SplitAt(L"=", left, right, 3);
  EXPECT_EQ(W(left), L"a=b");
  EXPECT_EQ(W(right), L"c");
}

TEST(XStr, SubstringsClipToTheText) {
  const XStr abc(L"abc");
  struct Case {
    int from, to;
    const wchar_t* expected;
  };
  // Both ends are inclusive, so 1..1 is one character. An end past the text is clipped, but a
  // start below 1 gives nothing. With the largest int as the end, computing to + 1 would overflow.
  const Case mids[] = {{2, 100, L"bc"}, {1, 1, L"a"},  {0, 2, L""},
                       {4, 5, L""},     {3, 2, L""},   {2, -5, L""},
                       {-12345, 2, L""}, {1, 2147483647, L"abc"}};
  for (const Case& c : mids)
    EXPECT_EQ(W(abc.Mid(c.from, c.to)), c.expected) << c.from << ".." << c.to;
  EXPECT_EQ(W(abc.Mid(2)), L"bc");
  EXPECT_EQ(W(abc.Left(2)), L"ab");
  EXPECT_EQ(W(abc.Left(10)), L"abc");
  EXPECT_EQ(W(abc.Left(-1)), L"");
  EXPECT_EQ(W(abc.Right(2)), L"bc");
  EXPECT_EQ(W(abc.Right(10)), L"abc");
  EXPECT_EQ(W(abc.Right(0)), L"");
  // The lowest int, written this way because its digits alone don't fit an int. Negating it would
  // overflow.
  EXPECT_EQ(W(abc.Right(-2147483647 - 1)), L"");
  EXPECT_EQ(W(XStr().Right(3)), L"");
}

TEST(XStr, InsertAndDeleteCharacters) {
  XStr s(L"ab");
  s.InsertChar(L'x', XStr::AtEnd);
  EXPECT_EQ(W(s), L"abx");
  s.InsertChar(L'y', 1);
  EXPECT_EQ(W(s), L"yabx");
  // The text has four characters and NumChars is 5, so 6 is just outside. The calls with position
  // 0 and with a zero character are ignored as well.
  s.InsertChar(L'z', 6);  // outside 1..NumChars
  s.InsertChar(L'z', 0);
  s.InsertChar(0, 1);
  EXPECT_EQ(W(s), L"yabx");

  s.Insert(L"--", 3);
  EXPECT_EQ(W(s), L"ya--bx");
  // NumChars itself is allowed here: inserting in front of the zero appends.
  s.Insert(L"!", s.NumChars);
  EXPECT_EQ(W(s), L"ya--bx!");
  s.Insert(L"?", s.NumChars + 1);
  s.Insert(L"", 1);
  s.Insert(nullptr, 1);
  EXPECT_EQ(W(s), L"ya--bx!");

  // Returns the character removed, or 0 when nothing was removed.
  EXPECT_EQ(s.DeleteChar(XStr::AtEnd), L'!');
  EXPECT_EQ(s.DeleteChar(1), L'y');
  EXPECT_EQ(s.DeleteChar(0), 0);
  // This position holds the terminating zero, which must not be deleted.
  EXPECT_EQ(s.DeleteChar(s.NumChars), 0);
  EXPECT_EQ(W(s), L"a--bx");

  XStr empty;
  EXPECT_EQ(empty.DeleteChar(XStr::AtEnd), 0);
  ExpectInvariants(empty);
  ExpectInvariants(s);
}

TEST(XStr, DeletingRangesClipsAndIgnoresBadPositions) {
  struct Case {
    const wchar_t* text;
    int from, to;
    const wchar_t* expected;
  };
  // Both ends are inclusive: 2..3 takes b and c out of abcde. An end past the text is clipped,
  // while a start of 0 or past the end changes nothing.
  const Case ranges[] = {
      {L"abc", 2, 100, L"a"}, {L"abc", 1, 3, L""},   {L"abc", 0, 2, L"abc"},
      {L"abc", 4, 5, L"abc"}, {L"abc", 3, 2, L"abc"}, {L"abcde", 2, 3, L"ade"},
  };
  for (const Case& c : ranges) {
    XStr s(c.text);
    s.DeleteRange(c.from, c.to);
    EXPECT_EQ(W(s), c.expected) << c.text << " " << c.from << ".." << c.to;
    ExpectInvariants(s);
  }

  XStr s(L"abcdef");
  s.DeleteLeft(2);
  EXPECT_EQ(W(s), L"cdef");
  s.DeleteRight(1);
  EXPECT_EQ(W(s), L"cde");
  s.DeleteLeft(-1);
  s.DeleteRight(0);
  EXPECT_EQ(W(s), L"cde");
  s.DeleteRight(10);
  EXPECT_EQ(W(s), L"");
  XStr t(L"abc");
  t.DeleteLeft(3);
  EXPECT_EQ(W(t), L"");

  XStr d(L"abcdef");
  // Takes a start and a count, unlike DeleteRange: three characters from position 2 are b, c and
  // d.
  d.Delete(2, 3);
  EXPECT_EQ(W(d), L"aef");
  // Adding this count to the start would overflow an int, so it has to be clipped to what is left.
  d.Delete(2, 2147483647);
  EXPECT_EQ(W(d), L"a");
  d.Delete(5, 1);
  d.Delete(0, 1);
  d.Delete(1, -3);
  EXPECT_EQ(W(d), L"a");
}

TEST(XStr, SetLengthTruncatesAndPadsOnlyWhenAllowed) {
  XStr s(L"abcdef");
  s.SetLength(3);
  EXPECT_EQ(W(s), L"abc");
  // Lengthening needs the third argument; without it only shortening works and this call does
  // nothing.
  s.SetLength(5, L'.');
  EXPECT_EQ(W(s), L"abc");
  s.SetLength(5, L'.', true);
  EXPECT_EQ(W(s), L"abc..");
  s.SetLength(-1);
  // Padding with zeros would put zeros inside the text, so this request is ignored.
  s.SetLength(8, 0, true);
  EXPECT_EQ(W(s), L"abc..");
  s.SetLength(0);
  EXPECT_EQ(W(s), L"");
  ExpectInvariants(s);
}

TEST(XStr, TrimmingTouchesOnlyWhatItNames) {
  XStr s(L"  a b  ");
  s.TrimLeft();
  EXPECT_EQ(W(s), L"a b  ");
  s.TrimRight();
  EXPECT_EQ(W(s), L"a b");
  XStr tab(L"\tx ");
  // Only spaces are trimmed, so the tab stays and also shields what follows it.
  tab.TrimLeft();
  EXPECT_EQ(W(tab), L"\tx ");

  XStr path(L"/music///");
  path.TrimTrailingChar(L'/');
  EXPECT_EQ(W(path), L"/music");
  path.EnsureTrailingChar(L'/');
  // The second call finds the slash already there and must not add another.
  path.EnsureTrailingChar(L'/');
  EXPECT_EQ(W(path), L"/music/");
  XStr empty;
  empty.EnsureTrailingChar(L'/');
  EXPECT_EQ(W(empty), L"/");
  XStr spaces(L"   ");
  spaces.TrimRight();
  EXPECT_EQ(W(spaces), L"");
}

TEST(XStr, ReplaceNeverRescansWhatItInserted) {
  XStr s(L"f00b4r");
  s.Replace(L"f00", L"foo");
  s.Replace(L"b4r", L"bar");
  EXPECT_EQ(W(s), L"foobar");

  XStr a(L"aaa");
  // Rescanning would find the a's just inserted and never finish. Each of the three is replaced
  // once, which gives six.
  a.Replace(L"a", L"aa");
  EXPECT_EQ(W(a), L"aaaaaa");

  XStr c(L"Hello hello HELLO");
  c.Replace(L"hello", L"bye", true);
  EXPECT_EQ(W(c), L"bye bye bye");
  XStr d(L"Hello hello");
  d.Replace(L"hello", L"x");
  EXPECT_EQ(W(d), L"Hello x");

  XStr e(L"aXbXc");
  e.Replace(L"X", L"");
  EXPECT_EQ(W(e), L"abc");
  // An empty or null search text matches nothing, as otherwise it would match at every position.
  e.Replace(L"", L"zz");
  e.Replace(nullptr, L"zz");
  EXPECT_EQ(W(e), L"abc");
  XStr f(L"aaaa");
  // Hits don't overlap here, unlike in FindLast: the search goes on behind each hit, so four a's
  // hold two.
  f.Replace(L"aa", L"b");
  EXPECT_EQ(W(f), L"bb");
}

TEST(XStr, NarrowViewsAndCopies) {
  XStr s(L"A\u00E9\u20AC\U0001F600");
  EXPECT_STREQ(s.GetUTF8(), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Room for the worst case of six bytes per character: NumChars is 5, so 5 * 6 + 12 = 42.
  EXPECT_EQ(s.AnsiC.m_size, static_cast<uint64_t>(s.NumChars) * 6 + 12);
  const char* first = s.GetUTF8();
  EXPECT_EQ(s.GetUTF8(), first);  // same size: the block is reused

  // The narrow views share one block, which is sized again for each kind: 42 bytes, then 5, then
  // 10. Treat a pointer from an earlier view as invalid once another kind is requested.
  EXPECT_STREQ(s.GetAnsi(), "A\xE9\x80_");
  EXPECT_EQ(s.AnsiC.m_size, 5u);

  const char16_t* units = s.GetUTF16();
  EXPECT_EQ(units[0], u'A');
  // 0x1F600 is cut to 0xF600 and not split into a pair, so the view has one unit per character.
  EXPECT_EQ(units[3], 0xF600);  // only the low 16 bits survive
  EXPECT_EQ(units[4], 0);
  EXPECT_EQ(s.AnsiC.m_size, 10u);

  // The copy functions get no size, so the caller must provide NumChars places: four characters
  // and the zero.
  char ansi[5];
  s.CopyAnsiTo(ansi);
  EXPECT_STREQ(ansi, "A\xE9\x80_");
  wchar_t wide[5];
  s.CopyTo(wide);
  EXPECT_EQ(std::wstring(wide), W(s));
}

TEST(XStr, NarrowConstructors) {
  // The flag chooses how the bytes are read: true for UTF-8, false for Windows-1252.
  EXPECT_EQ(W(XStr("caf\xC3\xA9", true)), L"caf\u00E9");
  EXPECT_EQ(W(XStr("caf\xE9", false)), L"caf\u00E9");
  EXPECT_EQ(W(XStr(static_cast<const char*>(nullptr), true)), L"");
  EXPECT_EQ(W(XStr::FromAnsi("\x80\x81")), L"\u20AC_");
  EXPECT_EQ(W(XStr::FromASCII("a\xE9z")), L"a_z");
  EXPECT_EQ(W(XStr::FromASCII("abcdef", 3)), L"abc");

  // Sized forms read exactly the bytes given (no terminating zero needed) and stop at
  // an embedded zero.
  const char bytes[] = {'a', 'b', '\xC3', '\xA9', 'x'};
  EXPECT_EQ(W(XStr::FromUTF8(bytes, 4)), L"ab\u00E9");
  EXPECT_EQ(W(XStr::FromUTF8(bytes, 3)), L"ab");  // cut inside a sequence
  EXPECT_EQ(W(XStr::FromUTF8N("ab\0cd", 5)), L"ab");
  EXPECT_EQ(W(XStr::FromAnsiN("ab\x80xyz", 3)), L"ab\u20AC");
  EXPECT_EQ(W(XStr::FromUTF8N(std::string_view("\xE2\x82\xAC!"))), L"\u20AC!");
  const std::vector<unsigned char> span = {0x41, 0x80};
  EXPECT_EQ(W(XStr::FromAnsiN(span)), L"A\u20AC");

  // The units are taken over one by one and pairs stay as two characters, unlike in
  // XStrConv::ReadUTF16LE.
  EXPECT_EQ(W(XStr::FromUTF16(u"A\u00E9\xD83D\xDE00")), L"A\u00E9\xD83D\xDE00");

  XStr assigned;
  // Assigning a narrow text has no flag and reads Windows-1252, so UTF-8 needs an explicit
  // conversion.
  assigned = "\x80 ansi";
  EXPECT_EQ(W(assigned), L"\u20AC ansi");
}

TEST(XStr, NumbersAndBytesAsText) {
  // A literal 0 is also a null pointer constant; it must select the number and not give an empty
  // text.
  EXPECT_EQ(W(XStr(0)), L"0");
  EXPECT_EQ(W(XStr(-42)), L"-42");
  EXPECT_EQ(W(XStr(-9223372036854775807LL - 1)), L"-9223372036854775808");
  EXPECT_EQ(W(XStr(10000000000L)), L"10000000000");
  const unsigned char bytes[] = {0x00, 0x0A, 0xFF, 0x5c};
  // Each byte gives two capital hex digits, with a leading zero where needed.
  EXPECT_EQ(W(XStr(bytes, 4)), L"000AFF5C");
  EXPECT_EQ(W(XStr(bytes, 0)), L"");
}

TEST(XStr, LongTextsSurviveEveryEdit) {
  // Crosses the inline limit repeatedly so growth, moves and the heap text meet.
  XStr s;
  // Each round adds two characters, every seventh adds a dash and every eleventh removes three, so
  // the text grows overall. Round 0 does all three: "ab" becomes "a-b" and is then emptied, which
  // covers the way back to an empty text too.
  for (int i = 0; i < 1000; ++i) {
    s += L"ab";
    if (i % 7 == 0)
      s.InsertChar(L'-', s.NumChars / 2 + 1);
    if (i % 11 == 0)
      s.DeleteRange(1, 3);
    ExpectInvariants(s);
  }
  s.Replace(L"-", L"");
  EXPECT_EQ(s.Find(L"-"), 0);
  ExpectInvariants(s);
}

TEST(XFileName, HasTheLayoutAndBehaviourOfAString) {
  XFileName name(L"/music/a.flac");
  EXPECT_TRUE(name.EndsWith(L".flac"));
  // The last slash is at position 7, so Left(6) leaves the folder without it.
  XStr folder = name.Left(name.FindCharReverse(L'/') - 1);
  EXPECT_EQ(W(folder), L"/music");
  // Joining gives a plain string, which must be assignable to a file name.
  name = folder + L"/b.wav";
  EXPECT_EQ(W(name), L"/music/b.wav");
  XFileName copy = name;
  copy = L"/x";
  EXPECT_EQ(W(copy), L"/x");
  EXPECT_EQ(W(XFileName("caf\xC3\xA9", true)), L"caf\u00E9");
}

}  // namespace
