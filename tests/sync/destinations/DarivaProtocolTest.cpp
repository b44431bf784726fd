// The dariva2000 app's command channel as bytes: how commands are framed, and how the
// app's replies are read, with their limits and their numbers.
#include <gtest/gtest.h>

#include <string>

#include "rq/exceptions.h"
#include "rq/streamInMemRef.h"
#include "sync/destinations/DarivaProtocol.h"
#include "sync/destinations/clRemotePath.h"

namespace {

using Map = DarivaProtocol::CommandMap;

Map Read(const std::string& bytes) {
  RQ::streamInMemRef in(bytes.data(), bytes.size());
  return DarivaProtocol::ReadReply(in);
}

std::string Bytes(const char* text, size_t n) { return std::string(text, n); }

TEST(DarivaProtocol, CommandsAreZeroEndedPairsInKeyOrder) {
  EXPECT_EQ(DarivaProtocol::Encode({{"path", "/A"}, {"command", "list"}}),
            Bytes("command\0list\0path\0/A\0\0", 22));
  // Empty keys are left out; an empty command is the lone end byte.
  EXPECT_EQ(DarivaProtocol::Encode({{"", "x"}, {"command", "system"}}), Bytes("command\0system\0\0", 16));
  EXPECT_EQ(DarivaProtocol::Encode({}), Bytes("\0", 1));
  // A zero byte inside a text would read back as other pairs.
  EXPECT_THROW(DarivaProtocol::Encode({{"path", Bytes("/A\0command\0delete", 17)}}), RQ::invalid_input);
}

TEST(DarivaProtocol, RepliesAreReadWithinTheirLimits) {
  EXPECT_TRUE(Read(Bytes("\0", 1)).empty());
  EXPECT_EQ(Read(Bytes("a\0one\0a\0two\0\0", 13)), (Map{{"a", "two"}}));
  EXPECT_EQ(Read(Bytes("e\0\0\0", 4)), (Map{{"e", ""}}));
  // The app speaks only when asked: bytes after its answer put the channel out of step.
  EXPECT_THROW(Read(Bytes("a\0b\0\0x", 7)), RQ::invalid_input);
  {
    const std::string two = Bytes("a\0b\0\0c\0d\0\0", 10);
    RQ::streamInMemRef in(two.data(), two.size());
    DarivaProtocol::ReplyReader reader(in);
    EXPECT_EQ(reader.Next(), (Map{{"a", "b"}}));
    EXPECT_EQ(reader.Pending(), 5u);
    EXPECT_EQ(reader.Next(), (Map{{"c", "d"}}));
    EXPECT_EQ(reader.Pending(), 0u);
  }
  // A reply that ends before its final zero byte, or in the middle of a pair.
  for (const std::string& cut : {std::string(), Bytes("a\0one\0", 6), Bytes("a\0on", 4), Bytes("a", 1)})
    EXPECT_THROW(Read(cut), RQ::invalid_input) << cut.size();
  // One text may hold 16 MiB, not a byte more.
  std::string largest = "k";
  largest.push_back('\0');
  largest.append(DarivaProtocol::kMaxString, 'v');
  largest.append(Bytes("\0\0", 2));
  EXPECT_EQ(Read(largest)["k"].size(), DarivaProtocol::kMaxString);
  std::string over = "k";
  over.push_back('\0');
  over.append(DarivaProtocol::kMaxString + 1, 'v');
  over.append(Bytes("\0\0", 2));
  EXPECT_THROW(Read(over), RQ::invalid_input);
  // Nor may a reply hold more pairs than any listing needs (repeated keys count too).
  std::string many;
  for (size_t i = 0; i <= DarivaProtocol::kMaxReplyPairs; ++i) many += Bytes("k\0\0", 3);
  many.push_back('\0');
  EXPECT_THROW(Read(many), RQ::invalid_input);
}

TEST(DarivaProtocol, ErrorsNumbersAndListings) {
  EXPECT_NO_THROW(DarivaProtocol::CheckReply({{"freeSpace", "1"}}));
  EXPECT_THROW(DarivaProtocol::CheckReply({{"error", "Object not found"}}), errorRemoteObjNotFound);
  try {
    DarivaProtocol::CheckReply({{"error", "Disk full"}});
    ADD_FAILURE();
  } catch (const errorRemoteObjNotFound&) {
    ADD_FAILURE();
  } catch (const errorRemote& e) {
    EXPECT_STREQ(e.what(), "Disk full");
  }

  struct Case {
    const char* text;
    int bits;
    uint64_t value;
    int fails;  // 0 none, 1 invalid input, 2 overflow
  };
  for (const Case& c : {Case{"", 32, 0, 0}, Case{"2", 32, 2, 0}, Case{"4294967295", 32, 4294967295u, 0},
                        Case{"4294967296", 32, 0, 2}, Case{"2.0", 32, 0, 1}, Case{"-1", 64, 0, 1},
                        Case{" 7", 64, 0, 1}, Case{"18446744073709551615", 64, UINT64_MAX, 0},
                        Case{"18446744073709551616", 64, 0, 2}}) {
    if (c.fails == 1)
      EXPECT_THROW(DarivaProtocol::ReadNumber(c.text, c.bits), RQ::invalid_input) << c.text;
    else if (c.fails == 2)
      EXPECT_THROW(DarivaProtocol::ReadNumber(c.text, c.bits), RQ::overflow) << c.text;
    else
      EXPECT_EQ(DarivaProtocol::ReadNumber(c.text, c.bits), c.value) << c.text;
  }
  EXPECT_THROW(DarivaProtocol::ReadSigned("9223372036854775808"), RQ::overflow);

  // Entry 2 is missing: the listing ends with entry 1. isFolder "0" is a file, anything
  // else a folder; a name under two numbers keeps the later one's values.
  const DarivaProtocol::Listing one = DarivaProtocol::ParseListing(
      {{"1-name", "a.mp3"}, {"1-isFolder", "0"}, {"1-size", "12"}, {"1-created", "5"}, {"3-name", "b"}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one.at("a.mp3").IsFolder);
  EXPECT_EQ(one.at("a.mp3").Size, 12);
  EXPECT_EQ(one.at("a.mp3").Created, 5);
  const DarivaProtocol::Listing kinds = DarivaProtocol::ParseListing({{"1-name", "x"},
                                                                      {"1-isFolder", "1"},
                                                                      {"2-name", "y"},
                                                                      {"2-isFolder", "true"},
                                                                      {"3-name", "z"},
                                                                      {"3-isFolder", ""},
                                                                      {"4-name", "x"},
                                                                      {"4-isFolder", "0"},
                                                                      {"4-accessed", "9"}});
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_FALSE(kinds.at("x").IsFolder);
  EXPECT_EQ(kinds.at("x").Accessed, 9);
  EXPECT_TRUE(kinds.at("y").IsFolder);
  EXPECT_TRUE(kinds.at("z").IsFolder);
  EXPECT_THROW(DarivaProtocol::ParseListing({{"1-name", "x"}, {"1-size", "12 MB"}}), RQ::invalid_input);
}

TEST(DarivaProtocol, PathsJoinAndSplitAtSlashes) {
  EXPECT_EQ(clRemotePath::Join({"Artist", "Album"}), "/Artist/Album");
  EXPECT_EQ(clRemotePath::Join({"/Artist/", "", "//Album"}), "/Artist/Album");
  EXPECT_EQ(clRemotePath::Join({}), "/");
  EXPECT_EQ(clRemotePath::Join({"A", "B", "c.mp3"}, 2), "/A/B");
  EXPECT_EQ(clRemotePath::Split("//A/B//c.mp3/"), (std::vector<std::string>{"A", "B", "c.mp3"}));
  EXPECT_TRUE(clRemotePath::Split("/").empty());
  EXPECT_TRUE(clRemotePath::Split("").empty());
}

}  // namespace
