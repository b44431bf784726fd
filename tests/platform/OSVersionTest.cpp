#include <gtest/gtest.h>

#include <string>

#include "platform/OSVersion.h"

namespace {

using platform::OSVersion;

TEST(OSVersion, DescribesDistributionAndKernel) {
  struct Case {
    std::string osRelease;
    std::string expected;
  };
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"},
      {"NAME='Arch Linux'\n# comment\nVERSION=rolling\n", "Arch Linux rolling, Linux 6.1.0-18-amd64"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\r\n", "Say \"hi\", Linux 6.1.0-18-amd64"},
      {"", "Linux 6.1.0-18-amd64"},
  };
  for (const Case& c : cases) EXPECT_EQ(OSVersion::DescribeFrom(c.osRelease, "Linux", "6.1.0-18-amd64"), c.expected);
  EXPECT_EQ(OSVersion::DescribeFrom("PRETTY_NAME=X\n", "", ""), "X");
}

TEST(OSVersion, DescribesThisMachine) {
  // The kernel part always comes from uname, so the running system's line names Linux.
  EXPECT_NE(OSVersion::Describe().find("Linux"), std::string::npos);
  EXPECT_FALSE(OSVersion::Machine().empty());
}

}  // namespace
