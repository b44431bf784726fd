// The tables and sheets of the ID Tag Processing page: rows, cells, adding, editing and
// removing entries, the deletion cell views and the two editor sheets.

#include <gtest/gtest.h>

#include "tags/processing/page/KVCDSPPageIDTagProcessing.h"
#include "tags/processing/page/KVCIDTagRuleBasedMapping.h"
#include "tags/processing/page/KVCIDTagWordManipulation.h"

namespace {

using Table = KVCDSPPageIDTagProcessing::Table;
using Cell = KVCDSPPageIDTagProcessing::Cell;

TEST(IDTagPageTables, AdditionsAndMappingsTables) {
  KVCDSPPageIDTagProcessing page;
  EXPECT_EQ(page.requiredHeight, 600);
  // A table shows one row more than it has entries, the last being the add button, so an empty
  // table has one row. The Other table has none.
  EXPECT_EQ(page.numberOfRowsInTableView(Table::Additions), 1);
  EXPECT_EQ(page.numberOfRowsInTableView(Table::Other), 0);
  EXPECT_EQ(page.dataCellForTableColumn(Table::Additions, L"name", 0), Cell::AddNewButton);
  EXPECT_FALSE(page.shouldSelectRow(Table::Additions, 0));

  // The add button appends an entry with its defaults.
  page.setObjectValue(Table::Additions, nullptr, nullptr, 0);
  page.setObjectValue(Table::Map, nullptr, nullptr, 0);
  // Asserted rather than expected, since the checks below read row 0.
  ASSERT_EQ(page.additions.size(), 1u);
  EXPECT_STREQ(page.objectValueForTableColumn(Table::Additions, L"name", 0)->p, L"Artist");
  EXPECT_STREQ(page.objectValueForTableColumn(Table::Additions, L"value", 0)->p, L"[type tag value]");
  EXPECT_STREQ(page.objectValueForTableColumn(Table::Map, L"nameFrom", 0)->p, L"[name mapping from]");
  EXPECT_STREQ(page.objectValueForTableColumn(Table::Map, L"nameTo", 0)->p, L"[name mapping to]");
  EXPECT_FALSE(page.objectValueForTableColumn(Table::Additions, L"remove", 0).has_value());
  EXPECT_FALSE(page.objectValueForTableColumn(Table::Additions, L"name", 1).has_value());  // the add row
  EXPECT_FALSE(page.objectValueForTableColumn(Table::Other, L"name", 0).has_value());
  EXPECT_EQ(page.numberOfRowsInTableView(Table::Additions), 2);
  EXPECT_EQ(page.dataCellForTableColumn(Table::Additions, L"name", 0), Cell::ColumnCell);
  EXPECT_EQ(page.dataCellForTableColumn(Table::Additions, L"name", 1), Cell::AddNewButton);
  EXPECT_TRUE(page.shouldSelectRow(Table::Additions, 0));
  EXPECT_TRUE(page.shouldTrackCell(Table::Additions, L"name", 1));

  // Nothing placeholder-only is written.
  EXPECT_EQ(std::wstring(page.dspArgs().p).find(L"add0"), std::wstring::npos);
  EXPECT_EQ(std::wstring(page.dspArgs().p).find(L"map0"), std::wstring::npos);

  // Replacing the value placeholder is what gets the addition written; a mapping needs both of its
  // sides replaced.
  page.setObjectValue(Table::Additions, L"Rock", L"value", 0);
  page.setObjectValue(Table::Additions, L"Genre", L"name", 0);
  page.setObjectValue(Table::Map, L"TPE2", L"nameFrom", 0);
  page.setObjectValue(Table::Map, L"Album Artist", L"nameTo", 0);
  // rfind with position 0 checks that the text starts with these elements; the art options that
  // follow are left open.
  EXPECT_EQ(std::wstring(page.dspArgs().p).rfind(L"-add0=\"Genre=Rock\" -map0=\"TPE2=Album Artist\" ", 0), 0u);

  // Row 1 is the add row now, so this appends a second entry. Removing row 0 must then leave the
  // new one, recognised by its placeholder value; a row past the end is ignored.
  page.setObjectValue(Table::Additions, nullptr, nullptr, 1);
  page.setObjectValue(Table::Additions, L"x", L"remove", 0);
  ASSERT_EQ(page.additions.size(), 1u);
  EXPECT_STREQ(page.additions[0].value.p, L"[type tag value]");
  page.setObjectValue(Table::Additions, L"x", L"remove", 5);  // no such row
  EXPECT_EQ(page.additions.size(), 1u);
}

TEST(IDTagPageTables, DeletionCellViews) {
  KVCDSPPageIDTagProcessing page;
  // A reference into the page, so changes made through it show up in page.dspArgs() below.
  KVCDSPPageIDTagProcessing_Deletions& deletions = page.deletions;
  page.setDspArgs(L"-delall0 -delsingle0=\"Comment\" -delexcept0=\"Title\"");
  // Loading settings does not register the cell nibs; they are found registered once views have
  // been asked for.
  EXPECT_FALSE(deletions.cellNibsRegistered());
  // Three rules and the footer. The footer is row 3 and the one row that cannot be selected.
  EXPECT_EQ(deletions.numberOfRowsInTableView(), 4);
  EXPECT_TRUE(deletions.shouldSelectRow(2));
  EXPECT_FALSE(deletions.shouldSelectRow(3));

  EXPECT_EQ(deletions.viewForTableColumn(L"Other", 0), nullptr);
  struct Expect {
    const wchar_t* identifier;
    bool combo;
    const wchar_t* shown;
  };
  const Expect expected[] = {{L"Remove All", false, nullptr},
                             {L"Remove Single", true, L"Comment"},
                             {L"Remove Except", true, L"Title"},
                             {L"Footer", false, nullptr}};
  for (int row = 0; row < 4; ++row) {
    std::unique_ptr<KVCIDTagDeletionView> view = deletions.viewForTableColumn(L"Tag Deletions", row);
    ASSERT_NE(view, nullptr) << row;
    EXPECT_STREQ(view->identifier().p, expected[row].identifier);
    EXPECT_EQ(view->hasCombo(), expected[row].combo);
    // Remove All and the footer have no combo box, hence no text to compare.
    if (expected[row].shown) {
      EXPECT_STREQ(view->combo()->p, expected[row].shown);
    }
  }
  EXPECT_TRUE(deletions.cellNibsRegistered());
  // Row 4 lies past the footer, so there is no view for it.
  EXPECT_EQ(deletions.viewForTableColumn(L"Tag Deletions", 4), nullptr);

  // The combo box and the remove button report to the model.
  std::unique_ptr<KVCIDTagDeletionView> single = deletions.viewForTableColumn(L"Tag Deletions", 1);
  // The choice goes straight into the rule behind the view, with no separate step to apply it.
  single->comboAction(L"Lyrics");
  EXPECT_STREQ(deletions.rules()[1]->fieldName.p, L"Lyrics");
  std::unique_ptr<KVCIDTagDeletionView> all = deletions.viewForTableColumn(L"Tag Deletions", 0);
  all->removeButton();
  // Removing Remove All moves the Remove Single rule from index 1 to index 0. The view outlives
  // its rule, so later actions on it must find nothing to change.
  ASSERT_EQ(deletions.rules().size(), 2u);
  EXPECT_EQ(deletions.rules()[0]->deletionType, TagDeletion::RemoveSingle);
  all->removeButton();  // its rule is gone: nothing more happens
  all->comboAction(L"x");
  EXPECT_EQ(deletions.rules().size(), 2u);
  // The numbering starts at 0 for each kind, and the edited field name is the one written.
  EXPECT_EQ(std::wstring(page.dspArgs().p).rfind(L"-delsingle0=\"Lyrics\" -delexcept0=\"Title\" ", 0), 0u);

  // A rule of a type no cell kind shows gets no view.
  deletions.deletionsAddRemoveSingle();
  // The new rule is third, after the two that are left, so it belongs to row 2. The type is set by
  // hand because the add methods do not produce such a value.
  deletions.rules().back()->deletionType = 7;
  EXPECT_EQ(deletions.viewForTableColumn(L"Tag Deletions", 2), nullptr);
  EXPECT_EQ(TagDeletion::deleteAll().deletionType, TagDeletion::RemoveAll);
  EXPECT_TRUE(TagDeletion::deleteAll().isValid());
}

// The function passed in plays the part of the user in the open sheet, and its return value
// decides the outcome: with the result of onOK() the edits reach the page, with 0 they do not.
TEST(IDTagPageTables, WordReplacementSheet) {
  KVCDSPPageIDTagProcessing page;
  page.setDspArgs(L"-charreplacement=\"a{_RET_}b\"");
  KVCDSPPageIDTagProcessing_Manipulation& m = page.manipulation;

  // Cancelled: the edits are dropped.
  m.onWordReplacement([](KVCIDTagWordManipulation& editor) {
    // The text a{_RET_}b is one pair, so the sheet opens with a single entry and row 1 is its add
    // row.
    EXPECT_EQ(editor.items().size(), 1u);
    editor.setObjectValue(nullptr, nullptr, 1);
    return 0;
  });
  EXPECT_EQ(m.wordReplacements.size(), 1u);

  m.onWordReplacement([](KVCIDTagWordManipulation& editor) {
    EXPECT_EQ(editor.numberOfRowsInTableView(), 2);
    EXPECT_TRUE(editor.isAddNewRow(1));
    EXPECT_FALSE(editor.shouldSelectRow(1));
    editor.setObjectValue(nullptr, nullptr, 1);
    EXPECT_STREQ(editor.objectValueForTableColumn(L"toReplace", 1)->p, L"[type here]");
    EXPECT_STREQ(editor.objectValueForTableColumn(L"replaceWith", 1)->p, L"[type here]");
    editor.setObjectValue(L"feat.", L"toReplace", 1);
    editor.setObjectValue(L"ft.", L"replaceWith", 1);
    // Removing row 0 drops the original a and b pair, so the feat. entry moves up and is the
    // single one left for the page.
    editor.setObjectValue(nullptr, L"remove", 0);
    EXPECT_FALSE(editor.objectValueForTableColumn(L"remove", 0).has_value());
    // There is no end code as long as onOK() has not been called.
    EXPECT_FALSE(editor.endCode().has_value());
    return editor.onOK();
  });
  ASSERT_EQ(m.wordReplacements.size(), 1u);
  EXPECT_STREQ(m.wordReplacements[0].toReplace.p, L"feat.");
  EXPECT_NE(std::wstring(page.dspArgs().p).find(L"-charreplacement=\"feat.{_RET_}ft.\""), std::wstring::npos);
}

TEST(IDTagPageTables, RuleSheet) {
  KVCDSPPageIDTagProcessing page;
  page.setDspArgs(L"-rulemap=\"old\"");
  page.manipulation.onRuleBasedManipulation([](KVCIDTagRuleBasedMapping& editor) {
    EXPECT_STREQ(editor.content().p, L"old");
    editor.setContent(L"discarded");
    // Any edit made before this return must be lost: 2 is not what onOK() gives, so the page keeps
    // "old".
    return 2;
  });
  EXPECT_STREQ(page.manipulation.ruleText.p, L"old");
  page.manipulation.onRuleBasedManipulation([](KVCIDTagRuleBasedMapping& editor) {
    editor.setContent(L"new\nrule");
    return editor.onOK();
  });
  EXPECT_STREQ(page.manipulation.ruleText.p, L"new\nrule");
  // The line break in the rule is written as {_RET_}, which keeps the settings text on one line.
  EXPECT_NE(std::wstring(page.dspArgs().p).find(L"-rulemap=\"new{_RET_}rule\""), std::wstring::npos);
}

TEST(IDTagPageTables, ChoiceLists) {
  EXPECT_EQ(KVCDSPPageIDTagProcessing_Manipulation::capitalizationItems().size(), 5u);
  // The first choices are the same words the page writes for an art option when nothing was
  // chosen.
  EXPECT_STREQ(KVCDSPPageIDTagProcessing_Manipulation::albumArtExportChoices().front().p, L"(none)");
  EXPECT_STREQ(KVCDSPPageIDTagProcessing_Manipulation::albumArtMaxPixelChoices().front().p, L"(any)");
  KVCDSPPageIDTagProcessing page;
  // The artwork entry has to be the last one in the list, hence the index of count minus one.
  EXPECT_STREQ(page.tagNameList.objectValueForItemAtIndex(page.tagNameList.numberOfItemsInComboBox() - 1).p,
               L"[Album Artwork]");
}

}  // namespace
