/*
 * Checks the command-line tokeniser and the name/value list built on it, in both directions: text
 * to tokens to pairs, and pairs back to text. Small helpers turn the project's lists into standard
 * containers, so tables of cases can be compared whole. The round-trip tests rely on quoting and
 * parsing being exact inverses. The last tests take arguments from an argument vector and from the
 * running process instead of from a literal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/os/XListElementValue.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/XSys.h"

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

Pairs PairsOf(const XListElementValue& list) {
    Pairs pairs;
    XStr name;
    XStr value;
    // GetAt returns false past the last pair, which ends the loop without asking for the count.
    for (int64_t i = 0; list.GetAt(i, name, value); ++i) pairs.emplace_back(name.p, value.p);
    return pairs;
}

std::vector<std::wstring> Items(const XStrList& list) {
    std::vector<std::wstring> items;
    for (int64_t i = 0; i < list.Count(); ++i) items.push_back(list.GetText(i));
    return items;
}

std::vector<std::wstring> Tokens(const wchar_t* text) {
    XStrList list;
    list.SplitCommandLine(text);
    return Items(list);
}

TEST(CommandLineTokens, QuotesGroupAndBackslashesEscape) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> tokens;
    };
    // Quotes group text without ending a token: ab"c d"e f gives "abc de" and "f". An empty pair
    // of quotes still makes an empty token, while runs of spaces make none. A backslash takes the
    // next character literally, and one at the very end is dropped. A tab does not separate
    // tokens.
    const Case cases[] = {
        {L"a  b ", {L"a", L"b"}},
        {L"\"\"", {L""}},
        {L"\"\" x", {L"", L"x"}},
        {L"a\\ b", {L"a b"}},
        {L"a\\", {L"a"}},
        {L"\\\"q\\\"", {L"\"q\""}},
        {L"ab\"c d\"e f", {L"abc de", L"f"}},
        {L"back\\\\slash", {L"back\\slash"}},
        {L"tab\there", {L"tab\there"}},
        {L"-in=\"/My Music/a.flac\" -v", {L"-in=/My Music/a.flac", L"-v"}},
        {L"", {}},
        {L"   ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tokens(c.text), c.tokens) << testing::PrintToString(std::wstring(c.text));
    }

    // SplitCommandLine appends; the Set forms start afresh.
    XStrList list{L"kept"};
    list.SplitCommandLine(L"x y");
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"kept", L"x", L"y"}));
    list.SetFromCommandLine(L"z");
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"z"}));
    // The program path is taken whole as the first item although it contains a space. Only the
    // second argument is tokenised.
    list.SetCommandLine(L"/opt/My Apps/lame", L"-V 2 \"in put.wav\"");
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"/opt/My Apps/lame", L"-V", L"2", L"in put.wav"}));
}

TEST(CommandLineTokens, JoinQuotedReadsBackToTheSameItems) {
    // Items that break naive joining: an empty one, spaces, quotes, trailing backslashes and a
    // backslash before a quote. Others, such as $(x), must come through unchanged.
    const std::vector<std::wstring> items = {
        L"/usr/bin/opusenc", L"--bitrate", L"128", L"", L"two words", L"say \"hi\"",
        L"C:\\Music\\", L"\\\"", L"caf\u00E9", L"-", L"a=b", L"$(x)",
    };
    XStrList list;
    for (const std::wstring& item : items) list.Add(item.c_str());
    XStr joined = list.JoinQuoted();
    EXPECT_EQ(Tokens(joined.p), items);
    // Plain words stay bare.
    EXPECT_EQ(std::wstring(joined.p).rfind(L"/usr/bin/opusenc --bitrate 128 \"\" \"two words\"", 0), 0u);
}

TEST(CommandLineTokens, QuoteEscapedDoublesBackslashes) {
    EXPECT_EQ(std::wstring(XStr::QuoteEscaped(L"a\\b\"c").p), L"\"a\\\\b\\\"c\"");
    EXPECT_EQ(std::wstring(XStr::QuoteEscaped(L"").p), L"\"\"");
    EXPECT_EQ(Tokens(XStr::QuoteEscaped(L"a\\b\"c d").p), (std::vector<std::wstring>{L"a\\b\"c d"}));
}

TEST(XListElementValue, PairsNamesWithValues) {
    struct Case {
        const wchar_t* text;
        Pairs pairs;
    };
    // A token without any '-' is taken as the value of a bare option before it, but ends the parse
    // after an option that already has one: "-in=a b" stops at b, and -out is never reached. A
    // token with a dash starts a new option, so "-gain -5" gives two names. Only the first '='
    // separates name from value, and up to two leading dashes are removed.
    const Case cases[] = {
        {L"-in=a -out \"c d\" -v", {{L"in", L"a"}, {L"out", L"c d"}, {L"v", L""}}},
        {L"-in=a b -out \"c d\" -v", {{L"in", L"a"}}},
        {L"--force", {{L"force", L""}}},
        {L"-x=1=2", {{L"x", L"1=2"}}},
        {L"-gain -5", {{L"gain", L""}, {L"5", L""}}},
        {L"-a= -b \"\"", {{L"a", L""}, {L"b", L""}}},
        {L"-x -x=2", {{L"x", L""}, {L"x", L"2"}}},
        {L"opt-name=v", {{L"name", L"v"}}},  // the name starts behind the first '-' anywhere
        {L"---x", {{L"-x", L""}}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        XListElementValue list(c.text, 1);
        EXPECT_EQ(PairsOf(list), c.pairs) << testing::PrintToString(std::wstring(c.text));
    }
    // Positions count from 1. In "-a=1 -b=2" the sixth character is the dash of -b, so the first
    // option is passed over.
    XListElementValue fromThird(L"-a=1 -b=2", 6);
    EXPECT_EQ(PairsOf(fromThird), (Pairs{{L"b", L"2"}}));
    // A start of 0 reads from the beginning, as 1 does.
    XListElementValue fromZero(L"-a=1", 0);
    EXPECT_EQ(PairsOf(fromZero), (Pairs{{L"a", L"1"}}));
}

TEST(XListElementValue, WholeCommandLinesSkipAQuotedProgramPath) {
    XListElementValue quoted(L"\"/Applications/Orbi sync/orbisync\" -transmuter -kvcmd=/tmp/c.cmd");
    EXPECT_EQ(PairsOf(quoted), (Pairs{{L"transmuter", L""}, {L"kvcmd", L"/tmp/c.cmd"}}));
    // An unquoted program path without any '-' ends the parse at once.
    XListElementValue bare(L"/usr/bin/orbisync -transmuter");
    EXPECT_EQ(bare.Count(), 0);
    // With no closing quote there is no program path to skip, so the text is parsed as options.
    XListElementValue unclosed(L"\"-a=1");
    EXPECT_EQ(PairsOf(unclosed), (Pairs{{L"a", L"1"}}));
}

TEST(XListElementValue, WritingAndParsingGiveTheSamePairs) {
    XListElementValue list;
    // Names and values sit in two parallel lists, so both are emptied together to keep their
    // indices matched.
    list.Element.RemoveAll();
    list.Value.RemoveAll();
    list.Add(L"in", L"x.wav");
    list.Add(L"v", L"");
    // A value is quoted even when it has no need of it, and an empty value is written as the bare
    // name.
    EXPECT_EQ(std::wstring(list.ToCommandLine().p), L"-in=\"x.wav\" -v");

    // Each pair holds something the parser could misread: a dash or '=' inside a value, a value
    // that looks like an option, a trailing backslash. The text {qt} has no meaning at this level
    // and must come back as it is.
    const Pairs pairs = {
        {L"infile", L"/Music/AC\\DC/Back in Black.flac"},
        {L"title", L"say \"hi\""},
        {L"cli_cmd", L"lame \\\"{qt}\\"},
        {L"flag", L""},
        {L"eq", L"a=b -c"},
        {L"unicode", L"Bj\u00F6rk \u266B"},
        {L"dash", L"-5"},
    };
    XListElementValue written(L"", 1);
    for (const auto& [name, value] : pairs) written.Add(name.c_str(), value.c_str());
    XStr line = written.ToCommandLine();
    XListElementValue read(line.p, 1);
    EXPECT_EQ(PairsOf(read), pairs) << std::wstring(line.p);
}

TEST(XListElementValue, NamesAreWrittenSoThatTheyReadBackTheSame) {
    // Names with spaces, quotes, backslashes or leading dashes: each written line reads
    // back to the same pairs, and a plain name is still written bare.
    const Pairs pairs = {
        {L"a b", L"1"},       {L"say \"hi\"", L"2"}, {L"AC\\DC", L"3"}, {L"-x", L"4"},
        {L"--y", L""},        {L"-", L"5"},          {L"two  spaces", L""}, {L"plain", L"6"},
    };
    XListElementValue written(L"", 1);
    for (const auto& [name, value] : pairs) written.Add(name.c_str(), value.c_str());
    const XStr line = written.ToCommandLine();
    EXPECT_EQ(PairsOf(XListElementValue(line.p, 1)), pairs) << std::wstring(line.p);

    struct Case {
        const wchar_t* name;
        const wchar_t* text;
    };
    // A leading dash in a name gets one more dash. With the option's own dash in front, -x is
    // written as ---x, and the parser removes two and returns -x. In "- y" the extra dash stays
    // outside the quotes.
    const Case cases[] = {
        {L"b", L"b"},
        {L"a b", L"\"a b\""},
        {L"q\"", L"\"q\\\"\""},
        {L"-x", L"--x"},
        {L"- y", L"-\"- y\""},
    };
    for (const Case& c : cases) EXPECT_EQ(std::wstring(XStr::QuoteOptionName(c.name).p), c.text) << c.name;
}

TEST(XListElementValue, LookupsCopiesAndEdits) {
    XListElementValue list(L"", 1);
    list.Add(L"Quality", L"high", 7);
    list.Add(L"quality", L"low");
    list.Add(L"out", L"o.mp3");
    // The number passed to Add is stored with both the name and the value.
    EXPECT_EQ(list.Element.GetValue(0), 7u);
    EXPECT_EQ(list.Value.GetValue(0), 7u);

    XStr value;
    // An exact-case lookup passes over "Quality" and finds "low". Ignoring case, the first match
    // wins and gives "high".
    EXPECT_TRUE(list.GetValue(L"quality", value, false));
    EXPECT_EQ(std::wstring(value.p), L"low");
    EXPECT_TRUE(list.GetValue(L"QUALITY", value, true));
    EXPECT_EQ(std::wstring(value.p), L"high");
    // A failed lookup empties the output, so the value from the previous call can't be mistaken
    // for a result.
    EXPECT_FALSE(list.GetValue(L"missing", value, true));
    EXPECT_EQ(std::wstring(value.p), L"");
    EXPECT_EQ(list.IndexOf(L"out"), 2);
    EXPECT_EQ(list.IndexOf(L"OUT"), -1);
    EXPECT_TRUE(list.Exists(L"OUT", true));

    XStr name(L"x");
    value = L"y";
    // Both outputs are cleared for an index out of range. The index 3 below equals the count and
    // is refused as well.
    EXPECT_FALSE(list.GetAt(-1, name, value));
    EXPECT_EQ(std::wstring(name.p), L"");
    EXPECT_EQ(std::wstring(value.p), L"");
    EXPECT_FALSE(list.GetAt(3, name, value));

    XListElementValue copy(list);
    // Deleting from the original must leave the copy with its three pairs and its stored number.
    list.Delete(0);
    EXPECT_EQ(PairsOf(list), (Pairs{{L"quality", L"low"}, {L"out", L"o.mp3"}}));
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.Value.GetValue(0), 7u);
    copy.Copy(list);
    EXPECT_EQ(PairsOf(copy), PairsOf(list));
    // It starts with a pair of its own to show that assignment replaces the contents and doesn't
    // append.
    XListElementValue assigned(L"-z", 1);
    assigned = copy;
    EXPECT_EQ(PairsOf(assigned), PairsOf(list));
}

TEST(XListElementValue, ArgumentVectorsAreTakenWhole) {
    // Each element is already one argument, so spaces and quotes in it are plain data. -out takes
    // its value from the next element. "stop" follows an option that has its value, so it ends the
    // parse and -never is not read.
    const char* argv[] = {"/usr/bin/orbisync", "-transmuter", "-in=/My Music/a\"b.wav", "-out", "/tmp/caf\xE9.wav",
                          "stop", "-never=1"};
    XListElementValue list(7, argv, 1);
    ASSERT_EQ(list.Count(), 3);
    XStr value;
    EXPECT_TRUE(list.GetValue(L"in", value));
    EXPECT_EQ(std::wstring(value.p), L"/My Music/a\"b.wav");
    // A path argument that is not UTF-8 keeps every byte.
    EXPECT_TRUE(list.GetValue(L"out", value));
    // The lone byte E9 is not valid UTF-8. Encoding the stored text must give back that same byte,
    // or the path would name another file.
    EXPECT_EQ(XNativePath::Encode(value.p), "/tmp/caf\xE9.wav");
    EXPECT_FALSE(list.Exists(L"never"));
}

// The process's own arguments, read independently of XSys.
std::vector<std::wstring> OwnArguments() {
    std::vector<std::wstring> arguments;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    // An empty result is caught by the assertion in the test that calls this.
    if (fd < 0) return arguments;
    std::string bytes;
    char chunk[1024];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    close(fd);
    size_t start = 0;
    // Each argument ends with a NUL, so the next begins one byte after it. An empty argument is
    // kept as an empty string, not skipped.
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        arguments.push_back(XNativePath::Decode(bytes.substr(start, end - start)).p);
        start = end + 1;
    }
    return arguments;
}

TEST(XSysArguments, TheProcessCommandLineSplitsBackIntoItsArguments) {
    std::vector<std::wstring> own = OwnArguments();
    ASSERT_FALSE(own.empty());
    // The arguments come back as a single line of text, so it must be quoted well enough to split
    // into exactly the original items.
    EXPECT_EQ(Tokens(XSys::GetArguments().p), own);
    XStr tail = XSys::GetCommandLineTail();
    // The tail is compared only when the program path has no space or quote and so can stand
    // unquoted at the start of the line.
    if (own[0].find(L' ') == std::wstring::npos && own[0].find(L'"') == std::wstring::npos) {
        EXPECT_EQ(Tokens(tail.p), std::vector<std::wstring>(own.begin() + 1, own.end()));
    }
    EXPECT_NE(tail.p[0], L' ');
}

}  // namespace
