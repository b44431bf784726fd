/*
 * Checks a list of name and value pairs that is read from option text such as -a="1" -b, searched
 * by name and written back as text. Parsing tests turn the list into plain pairs with PairsOf and
 * compare order, spelling and duplicates. Lookup tests go through the find calls, where letter
 * case in names is ignored. Writing tests feed the merged text to a new list, so writer and parser
 * are held to each other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/pcm/KVElemValueList.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Copies the list through count() and valueAtIndex() into standard pairs, which gtest can compare
// whole and in order. An index below count() that yields no pair is recorded as a failure and ends
// the loop, since the empty optional must not be dereferenced.
Pairs PairsOf(const KVElemValueList& list) {
    Pairs pairs;
    for (int64_t i = 0; i < list.count(); ++i) {
        std::optional<KVElemValue> pair = list.valueAtIndex(i);
        if (!pair) {
            ADD_FAILURE() << "no pair at " << i;
            break;
        }
        pairs.emplace_back(pair->element.p, pair->value.p);
    }
    return pairs;
}

TEST(KVElemValueListParse, TokensBecomePairs) {
    struct Case {
        const wchar_t* text;
        Pairs pairs;
    };
    // One or two dashes start a name, and its value follows either an equals sign or a blank. In
    // the first row -b meets another option next, so its value is empty. In the second, -a already
    // has its value, so the stray word belongs to nothing and -b is never reached.
    const Case cases[] = {
        {L"-a=\"1\" -b -c=x", {{L"a", L"1"}, {L"b", L""}, {L"c", L"x"}}},
        // A stray word ends the list.
        {L"-a=\"1\" stray -b=\"2\"", {{L"a", L"1"}}},
        {L"-name \"two words\" --flag", {{L"name", L"two words"}, {L"flag", L""}}},
        {L"-x=1 -X=2", {{L"x", L"1"}, {L"X", L"2"}}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PairsOf(KVElemValueList::withString(c.text)), c.pairs)
            << testing::PrintToString(std::wstring(c.text));
    }
    EXPECT_EQ(KVElemValueList(nullptr).count(), 0);
    // An empty list does not pick up the process's own arguments.
    EXPECT_EQ(KVElemValueList().count(), 0);
    // With one pair, index 1 is just past the end; it and a negative index give an empty optional.
    EXPECT_FALSE(KVElemValueList::withString(L"-a").valueAtIndex(1));
    EXPECT_FALSE(KVElemValueList::withString(L"-a").valueAtIndex(-1));
}

TEST(KVElemValueListLookup, TextValuesIgnoreCaseAndFindTheFirst) {
    // The names x and X count as one in a lookup, so the earlier pair wins. -Empty is present with
    // an empty value, which must stay distinct from an absent name: only the latter gives the
    // default.
    KVElemValueList list(L"-Empty -x=\"first\" -X=\"second\"");
    std::optional<XStr> empty = list.findValue(L"empty");
    ASSERT_TRUE(empty);
    EXPECT_STREQ(empty->p, L"");
    EXPECT_STREQ(list.findValue(L"EMPTY", L"default").p, L"");
    EXPECT_STREQ(list.findValue(L"x", L"default").p, L"first");
    EXPECT_FALSE(list.findValue(L"missing"));
    EXPECT_STREQ(list.findValue(L"missing", L"default").p, L"default");
    // A null default comes back as empty text, not as a null pointer.
    EXPECT_STREQ(list.findValue(L"missing", nullptr).p, L"");
    EXPECT_TRUE(list.containsElem(L"eMpTy"));
    EXPECT_FALSE(list.containsElem(L"missing"));
}

TEST(KVElemValueListLookup, NumbersFollowTheTextRules) {
    KVElemValueList list(L"-n=\"42abc\" -letters=\"abc\" -neg=\" -7\" -d=\"2.25\" -i=\"3\" -f=\"3.0\" -s=\"1.5\"");
    // Reading stops at the first character that is not part of the number, so 42abc gives 42.
    EXPECT_EQ(list.findIntValue(L"n", 9), 42);
    // Present but unreadable is 0; the default is only for an absent element.
    EXPECT_EQ(list.findIntValue(L"letters", 9), 0);
    EXPECT_EQ(list.findIntValue(L"neg"), -7);
    EXPECT_EQ(list.findIntValue(L"missing"), 0);
    EXPECT_EQ(list.findIntValue(L"missing", 9), 9);
    EXPECT_DOUBLE_EQ(list.findDoubleValue(L"d"), 2.25);
    EXPECT_DOUBLE_EQ(list.findDoubleValue(L"missing", 0.5), 0.5);

    // The text decides the type held: "3" becomes an int64_t, while "3.0" becomes a double
    // although the value is whole.
    std::optional<KVElemValueList::Number> whole = list.findNumber(L"i");
    ASSERT_TRUE(whole);
    ASSERT_TRUE(std::holds_alternative<int64_t>(*whole));
    EXPECT_EQ(std::get<int64_t>(*whole), 3);
    std::optional<KVElemValueList::Number> fraction = list.findNumber(L"f");
    ASSERT_TRUE(fraction);
    ASSERT_TRUE(std::holds_alternative<double>(*fraction));
    EXPECT_DOUBLE_EQ(std::get<double>(*fraction), 3.0);
    EXPECT_FALSE(list.findNumber(L"missing"));
    EXPECT_EQ(std::get<int64_t>(list.findNumber(L"missing", KVElemValueList::Number(int64_t{5}))), 5);

    // The text holds seconds and the result is milliseconds: 1.5 gives 1500.
    EXPECT_EQ(list.findMSValue(L"s"), 1500);
    EXPECT_EQ(list.findMSValue(L"missing"), 0);
}

TEST(KVElemValueListWrite, TypedValuesAndTheirReadBack) {
    KVElemValueList list;
    // Trailing zeros are not written, so 2.50 becomes 2.5, and 1500 ms is stored as 1.5 seconds.
    // An element added without a value is written as its bare name.
    list.addElemDoubleValue(L"gain", 2.50, 2);
    list.addElemMSValue(L"fade", 1500);
    list.addElemIntValue(L"q", -12);
    list.addElem(L"flag");
    list.addElem(L"name", L"x");
    EXPECT_STREQ(list.mergeToString().p, L"-gain=\"2.5\" -fade=\"1.5\" -q=\"-12\" -flag -name=\"x\"");

    // Every millisecond count comes back as written, although the seconds text is read
    // through binary arithmetic.
    for (int64_t ms : {0, 1, 999, 1001, 1234, 59999, 3600001}) {
        // For example, 1001 ms is written as 1.001 seconds, which a double cannot hold exactly;
        // multiplied by 1000 it may land just below 1001, and cutting off the fraction would then
        // lose a millisecond.
        KVElemValueList msList;
        msList.addElemMSValue(L"t", ms);
        EXPECT_EQ(KVElemValueList(msList.mergeToString().p).findMSValue(L"t"), ms) << ms;
    }
}

TEST(KVElemValueListWrite, BinaryValuesTravelAsBase64) {
    // The zero byte would end a plain text value early, and seven bytes do not fill whole groups
    // of three, so the last Base64 group is a partial one.
    const unsigned char bytes[] = {0x00, 0xFF, 0x10, 0x80, 0x7F, 0x01, 0x02};
    KVElemValueList list;
    list.addElemBinValue(L"blob", bytes, sizeof bytes);
    KVElemValueList back(list.mergeToString().p);
    std::optional<XMemBuffer> decoded = back.findBinValue(L"BLOB");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size, sizeof bytes);
    EXPECT_EQ(std::memcmp(decoded->data, bytes, sizeof bytes), 0);
    EXPECT_FALSE(back.findBinValue(L"missing"));
}

TEST(KVElemValueListWrite, StandardFormReadsBackUnchanged) {
    // Values with blanks, quotes and backslashes (Windows-style paths in outside tools'
    // options) survive writing and parsing again.
    KVElemValueList list;
    list.addElem(L"path", L"C:\\Music\\a b.wav");
    list.addElem(L"quote", L"say \"hi\"");
    // The final backslash stands right before the closing quote, where a parser could take the
    // pair as an escaped quote.
    list.addElem(L"trail", L"end\\");
    list.addElem(L"bare");
    list.addElem(L"eq", L"a=b");
    EXPECT_EQ(PairsOf(KVElemValueList(list.mergeToString().p)), PairsOf(list));
}

TEST(KVElemValueListWrite, AlternateForm) {
    KVElemValueList list(L"-b=\"128000\" -title=\"two words\" -e -p=\"2\"");
    // This form puts a blank between name and value and quotes only values that need it. The empty
    // value of -e still gets its blank, hence the two blanks before -p.
    EXPECT_STREQ(list.mergeToString_alternate().p, L"-b 128000 -title \"two words\" -e  -p 2");
    EXPECT_STREQ(list.ffmerge().p, list.mergeToString_alternate().p);
    EXPECT_STREQ(KVElemValueList().mergeToString_alternate().p, L"");
}

TEST(KVElemValueListWrite, CommandLinesKeepTheirQuotes) {
    const wchar_t* tool = L"-f mp4f -b 256000 \"%infile%\" \"%outfile%\"";
    KVElemValueList list = KVElemValueList::withCLIVal(tool);
    // Each quote is stored as {qt}, so the command line can itself be a quoted value; getCLIVal
    // turns the marks back into quotes.
    EXPECT_STREQ(list.findValue(L"cli_cmd", L"").p, L"-f mp4f -b 256000 {qt}%infile%{qt} {qt}%outfile%{qt}");
    KVElemValueList back(list.mergeToString().p);
    std::optional<XStr> restored = back.getCLIVal();
    ASSERT_TRUE(restored);
    EXPECT_STREQ(restored->p, tool);
    EXPECT_FALSE(KVElemValueList().getCLIVal());
}

TEST(KVElemValueListEdit, DuplicatesClearElemAndAddElems) {
    KVElemValueList list(L"-x=\"1\" -y=\"2\" -x=\"3\"");
    EXPECT_STREQ(list.findValue(L"x", L"").p, L"1");
    // Removes just the first pair whose name matches in any letter case, so x=3 stays.
    list.clearElem(L"X");
    EXPECT_EQ(PairsOf(list), (Pairs{{L"y", L"2"}, {L"x", L"3"}}));
    list.clearElem(L"missing");
    EXPECT_EQ(list.count(), 2);

    // Adding appends and never replaces: y=9 lands behind y=2, which a lookup still finds first.
    KVElemValueList more(L"-y=\"9\" -z");
    list.addElems(more);
    list.addElemsFromString(L"-w=\"0\"");
    EXPECT_EQ(PairsOf(list), (Pairs{{L"y", L"2"}, {L"x", L"3"}, {L"y", L"9"}, {L"z", L""}, {L"w", L"0"}}));
    // Appending a list to itself must stop at the five pairs it had at the start; a loop that
    // followed the growing count would not end.
    list.addElems(list);
    EXPECT_EQ(list.count(), 10);
    EXPECT_EQ(list.lstElementValue()->Count(), 10);
}

TEST(KVElemValueListCompare, IsSubsetOf) {
    KVElemValueList big(L"-a=\"1\" -b=\"Two\" -c");
    struct Case {
        const wchar_t* text;
        bool subset;
    };
    // Each pair is looked up by itself, so a repeated pair still passes against a single match,
    // and an empty list has nothing that could fail.
    const Case cases[] = {
        {L"", true},
        {L"-a=\"1\"", true},
        {L"-A=\"1\" -c", true},
        {L"-b=\"two\"", false},  // values compare case-sensitively
        {L"-d", false},
        {L"-a=\"1\" -a=\"1\"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KVElemValueList(c.text).isSubsetOf(&big), c.subset)
            << testing::PrintToString(std::wstring(c.text));
    }
    // A missing other list gives false even for the empty list, which is a subset of any real one.
    EXPECT_FALSE(KVElemValueList().isSubsetOf(nullptr));
    // Only the first pair of a name counts in the other list.
    KVElemValueList twice(L"-a=\"1\" -a=\"2\"");
    // The lookup for a stops at the value 1, so the later a=2 is not seen.
    EXPECT_FALSE(KVElemValueList(L"-a=\"2\"").isSubsetOf(&twice));
}

}  // namespace
