// What the naming editor offers to insert: the menus' sizes and order, the entries that
// need the source's own place, and that every element it inserts is one the expander
// knows (an unknown token would stay in the file names as it was typed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/naming/DynamicNaming.h"
#include "sync/naming/DynamicNamingCatalogue.h"
#include "tags/NTag.h"

namespace {

using Entry = DynamicNamingCatalogue::Entry;

std::vector<std::string> Titles(const std::vector<Entry>& entries) {
  std::vector<std::string> titles;
  for (const Entry& entry : entries) titles.push_back(entry.title);
  return titles;
}

TEST(DynamicNamingCatalogueTest, MenusHoldTheirEntriesInOrderAndDropSameFolderOnesWhenAsked) {
  struct Case {
    const char* name;
    std::vector<Entry> (*list)(bool);
    size_t withSameFolder, without;
  };
  const Case cases[] = {
      {"tags", &DynamicNamingCatalogue::TagElements, 24, 24},
      {"properties", &DynamicNamingCatalogue::PropertyElements, 26, 24},
      {"programmable", &DynamicNamingCatalogue::ProgrammableElements, 25, 20},
      {"examples", &DynamicNamingCatalogue::Examples, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.list(true).size(), c.withSameFolder);
    EXPECT_EQ(c.list(false).size(), c.without);
  }
  const std::vector<Entry> tags = DynamicNamingCatalogue::TagElements(true);
  EXPECT_EQ(tags.front(), (Entry{"Album Artist", "[album artist]"}));
  EXPECT_EQ(tags[tags.size() - 2], (Entry{"User defined tag", "[tag]tagname[]"}));
  EXPECT_EQ(tags.back(), (Entry{"User defined tags", "[tags]tagname,delimiter[]"}));
  // Sorted by code point before the two appended forms: "UPC" before "Year".
  std::vector<std::string> sorted = Titles(tags);
  sorted.resize(tags.size() - 2);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  for (auto list : {&DynamicNamingCatalogue::PropertyElements, &DynamicNamingCatalogue::ProgrammableElements}) {
    const std::vector<std::string> titles = Titles(list(true));
    EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
  }

  // The programmable entries keep their words together with no-break spaces; "Source
  // Date" alone has plain ones.
  const std::vector<Entry> actions = DynamicNamingCatalogue::ProgrammableElements(true);
  EXPECT_EQ(actions.front(), (Entry{"Compilation", "[IFCOMP]included\u00A0if\u00A0compilation[]"}));
  bool sawSourceDate = false;
  for (const Entry& entry : actions) {
    if (entry.title == "Source Date") {
      sawSourceDate = true;
      EXPECT_EQ(entry.text, "[source_date]yyyymmdd hh.xx.ss.ms[]");
      continue;
    }
    EXPECT_EQ(entry.title.find(' '), std::string::npos) << entry.title;
    EXPECT_EQ(entry.text.find(' '), std::string::npos) << entry.text;
  }
  EXPECT_TRUE(sawSourceDate);
  EXPECT_EQ(DynamicNamingCatalogue::Examples(true).front(),
            (Entry{"Preserve Source Path and Filename", "[origpath]/[origfilename]"}));
}

TEST(DynamicNamingCatalogueTest, EveryInsertedElementIsOneTheExpanderKnows) {
  // Each element alone, over a collection holding an item of its name: it expands to
  // a value, never to its own text.
  std::vector<Entry> elements = DynamicNamingCatalogue::TagElements(true);
  elements.resize(elements.size() - 2);
  for (const Entry& entry : DynamicNamingCatalogue::PropertyElements(true)) elements.push_back(entry);
  for (const Entry& entry : elements) {
    SCOPED_TRACE(entry.text);
    const std::string name = entry.text.substr(1, entry.text.size() - 2);
    NTag tags;
    tags.AddTag(XStr::FromUTF8(name.c_str()).p, L"7");
    // The track forms pad or count what "track" and "disc" hold.
    tags.AddTag(L"track", L"7/9");
    tags.AddTag(L"disc", L"7/9");
    const std::string expanded = DynamicNaming::Expand(XStr::FromUTF8(entry.text.c_str()), tags, nullptr, true).GetUTF8();
    EXPECT_EQ(expanded.find('['), std::string::npos) << expanded;
    // (The totals count from "track" and "disc", the compilation flag reads as "1".)
    EXPECT_FALSE(expanded.empty());
  }
  // The user's own tag forms.
  NTag mood;
  mood.AddTag(L"MOODS", L"calm\rbright");
  EXPECT_EQ(std::string(DynamicNaming::Expand(XStr(L"[tag]MOODS[]"), mood, nullptr, true).GetUTF8()), "calm");
  const std::string both = DynamicNaming::Expand(XStr(L"[tags]MOODS,+[]"), mood, nullptr, true).GetUTF8();
  EXPECT_NE(both.find("calm"), std::string::npos) << both;
  EXPECT_NE(both.find("bright"), std::string::npos) << both;
}

}  // namespace
