// docs/settings.md is the user's list of sync settings: every name the driver's "add"
// accepts has its row there, and every name in its tables is one "add" accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/driver/SyncDriver.h"

namespace {

// The quoted names in the first cell of each table row ("| "A", "B" | ..."); a name with
// a number 0 to 7 written as "x0" … "x7" stands for "x%d".
std::set<std::string> DocumentedNames(const std::string& text) {
  std::set<std::string> names;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| \"", 0) != 0) continue;
    const std::string cell = line.substr(2, line.find(" |", 2) - 2);
    for (size_t open = cell.find('"'); open != std::string::npos; open = cell.find('"', open)) {
      const size_t close = cell.find('"', open + 1);
      if (close == std::string::npos) break;
      std::string name = cell.substr(open + 1, close - open - 1);
      if (!name.empty() && name.back() == '0') name.replace(name.size() - 1, 1, "%d");
      if (!name.empty() && name.back() != '7') names.insert(name);
      open = close + 1;
    }
  }
  return names;
}

TEST(SyncDriverSettingsDoc, EveryKnownSettingIsDocumented) {
  std::ifstream in(std::string(ORBISYNC_SOURCE_DIR) + "/docs/settings.md");
  ASSERT_TRUE(in.good());
  std::ostringstream text;
  text << in.rdbuf();
  const std::set<std::string> documented = DocumentedNames(text.str());
  std::set<std::string> known;
  for (const std::string& name : SyncDriver::KnownSettingNames()) known.insert(name);
  for (const std::string& name : known) EXPECT_TRUE(documented.count(name)) << name << " has no row in docs/settings.md";
  for (const std::string& name : documented) EXPECT_TRUE(known.count(name)) << name << " is documented but not accepted";
  EXPECT_EQ(known.size(), 85u);
}

}  // namespace
