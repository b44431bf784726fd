#include "rq/commandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using texts = std::vector<std::string>;

TEST(RQCommandLine, SplitsAtBlanksOutsideQuotes) {
  const struct {
    const char* line;
    texts pieces;
  } cases[] = {
      {"lame  -b 320", {"lame", "-b", "320"}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"x \"\" y", {"x", "y"}},
      {"a\\ b", {"a b"}},
      {"back\\\\slash", {"back\\slash"}},
      {"end\\", {"end"}},
      {"   ", {}},
      {"", {}},
      {"pre\"fix mid\"post", {"prefix midpost"}},
  };
  for (const auto& c : cases) EXPECT_EQ(RQ::splitCommandLine(c.line), c.pieces) << c.line;
}

TEST(RQCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"song01.mp3", "song01.mp3"},
      {"/a/b+c-d_e.f", "/a/b+c-d_e.f"},
      {"", ""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Music", "\"C:\\\\Music\""},
  };
  for (const auto& c : cases) EXPECT_EQ(RQ::quoteArgument(c.text), c.quoted) << c.text;
}

TEST(RQCommandLine, QuotedArgumentsReadBackAsWritten) {
  // A backslash used to come back lost: "a\b" quoted was read back as "ab".
  const texts arguments = {"a\\b",  "trailing\\",      "\\\"both\\\"", "x y\\z",
                           "plain", "Grüße \"quoted\"", "tab\there"};
  std::string line;
  for (const auto& a : arguments) line += RQ::quoteArgument(a) + " ";
  EXPECT_EQ(RQ::splitCommandLine(line), arguments);
}

TEST(RQCommandLine, ParsesOptionsAndPositionals) {
  {
    const char* argv[] = {"prog", "-o", "out", "in", "-v"};
    RQ::commandLine cl;
    cl.parse(5, argv);
    EXPECT_EQ(cl.programName, "prog");
    EXPECT_EQ(cl.options, (std::map<std::string, std::string>{{"o", "out"}}));
    EXPECT_EQ(cl.positional, texts{"in"});
  }
  {
    const char* argv[] = {"prog", "-x", "-y", "-", "-x", "again"};
    RQ::commandLine cl;
    cl.parse(6, argv);
    EXPECT_EQ(cl.options, (std::map<std::string, std::string>{{"x", "again"}}));
    EXPECT_EQ(cl.positional, texts{"-"});
  }
  {
    RQ::commandLine cl;
    cl.programName = "old";
    cl.positional = {"old"};
    cl.parse(0, nullptr);
    EXPECT_EQ(cl.programName, "");
    EXPECT_TRUE(cl.positional.empty());
  }
}

}  // namespace
