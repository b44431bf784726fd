// What the user types in the configure view and its effect sheets is what "Syncs.bin"
// holds after OK, whichever way OK is reached: a mouse click on it (which takes the focus
// from the field first), Tab and then OK, or Return. Every number field of every effect
// sheet, and every field of every page of the view, is typed into; the stored settings are
// read back by a new engine from "Syncs.bin", into a page built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigureViewTest.h"
#include "app/codec_ui/KVCDSPListPane.h"
#include "app/codec_ui/KVCDSPPage.h"
#include "app/codec_ui/KVCDSPPageIndex.h"
#include "app/codec_ui/KVCDSPSettingsDialog.h"
#include "app/codec_ui/KVDSPSpec.h"
#include "app/kit/Menu.h"
#include "app/kit/TextField.h"
#include "app/kit/TextFieldEditing.h"
#include "app/kit/View.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/sync_ui/OBConfigureSyncPage.h"
#include "app/sync_ui/OBConfigureSyncProcessingView.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

using namespace configure_view_testing;

enum class Confirm { MouseOnOK, TabThenOK, Return };

std::string Name(Confirm way) {
  switch (way) {
    case Confirm::MouseOnOK: return "MouseOnOK";
    case Confirm::TabThenOK: return "TabThenOK";
    case Confirm::Return: return "Return";
  }
  return "";
}

// The fields a person can type in, in the order the view holds them.
void CollectFields(kit::View& view, std::vector<kit::TextField*>& out) {
  for (kit::View* child : view.subviews()) {
    if (auto* field = dynamic_cast<kit::TextField*>(child)) {
      if (field->isEditable() && field->isEnabled() && !field->isHidden() &&
          !(field->shouldTakeFocus && !field->shouldTakeFocus()))
        out.push_back(field);
    }
    CollectFields(*child, out);
  }
}

std::vector<kit::TextField*> FieldsOf(kit::View& view) {
  std::vector<kit::TextField*> fields;
  CollectFields(view, fields);
  return fields;
}

// A text the field takes that differs from what it shows: a number next to its value
// within the formatter's range, or the text with a letter more.
std::string NewTextFor(kit::TextField& field) {
  const std::shared_ptr<kit::Formatter>& formatter = field.formatter();
  if (!formatter) return field.text() + "q";
  const double now = field.value().value_or(0);
  for (double step : {1.0, -1.0, 10.0, -10.0, 0.5, -0.5, 100.0, 1000.0}) {
    const std::string text = formatter->stringForValue(now + step);
    double value = 0;
    std::string error;
    if (text != field.text() && formatter->valueForString(text, value, error)) return text;
  }
  return field.text();
}

// Types into every field as a person replaces a value: focus, select all, type (the texts
// given, else a new text for each).
std::vector<std::string> TypeIntoAll(const std::vector<kit::TextField*>& fields,
                                     const std::vector<std::string>& texts = {}) {
  std::vector<std::string> typed;
  for (size_t i = 0; i < fields.size(); ++i) {
    kit::TextField* field = fields[i];
    // The focus moves, and leaves a field, only in the active window: as a person types.
    kit::Window* window = field->window();
    EXPECT_TRUE(window && Driver::waitUntil([&] { return window->isKeyWindow(); }));
    const std::string text = i < texts.size() ? texts[i] : NewTextFor(*field);
    field->focus();
    kit::selectAllText(*field);
    Driver::typeText(*field, text);
    typed.push_back(text);
  }
  return typed;
}

// OK of the window, the way the case says, with the focus in the last field typed into.
void ConfirmBy(Confirm way, kit::Window& window) {
  switch (way) {
    case Confirm::MouseOnOK:
      EXPECT_TRUE(Driver::clickButton(window, "OK"));
      break;
    case Confirm::TabThenOK:
      Driver::pressKey(window, "Tab");
      EXPECT_TRUE(Driver::pressButton(window, "OK"));
      break;
    case Confirm::Return:
      Driver::pressKey(window, "Return");
      break;
  }
  Driver::processEvents();
}

class FieldCommitTest : public ConfigureViewTest, public ::testing::WithParamInterface<Confirm> {
 protected:
  void StartEngine() {
    NTag settings = FolderSync(Dest());
    clsASync::SetDefaultSettings(settings);
    settings.SetTag(L"DSPSettings", L"");
    StartEngineWith({&settings});
  }

  // A new engine reads "Syncs.bin" as the program does when it starts again.
  void RestartEngine() {
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(nullptr);
    engine_.reset();
    engine_ = std::make_unique<clsSyncManager>();
    engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(ORBISYNC_PROGRAM));
    if (list_ && list_->mainTable) {
      list_->mainTable->setDelegate(list_.get());
      list_->mainTable->reloadData();
    }
  }

  // The stored settings of the first sync, as "Syncs.bin" holds them.
  NTag Stored() {
    const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env_.Profile("Syncs.bin"));
    NTag stored;
    EXPECT_GT(saved.size(), 4u);
    if (saved.size() > 4)
      stored.FromRawData(reinterpret_cast<const char*>(saved.data()) + 4, static_cast<int64_t>(saved.size() - 4));
    return stored;
  }
};

// Every effect of the add menu that has number fields: each field typed into, the sheet
// confirmed the way of the case, the view confirmed the same way. The chain in
// "Syncs.bin" gives each effect's page the numbers typed.
TEST_P(FieldCommitTest, EveryNumberOfEveryEffectSheetIsStored) {
  const Confirm way = GetParam();
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(3);
  auto* processing = dynamic_cast<OBConfigureSyncProcessingView*>(view->activePage());
  ASSERT_NE(processing, nullptr);
  KVCDSPListPane& pane = *processing->dspList();
  kit::Window& window = Host().mainWindow();

  pane.onAdd();
  kit::Menu* menu = Driver::lastPoppedUpMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> effects;
  for (int i = 0; i < menu->count(); ++i) {
    kit::MenuItem* item = menu->itemAt(i);
    if (item && !item->isSeparator() && !item->submenu() && item->isEnabled()) effects.push_back(item->title());
  }
  std::map<std::string, std::vector<std::string>> typed;
  for (const std::string& effect : effects) {
    SCOPED_TRACE(effect);
    pane.onAdd();
    menu = Driver::lastPoppedUpMenu();
    ASSERT_NE(menu, nullptr);
    kit::MenuItem* item = menu->itemWithTitle(effect);
    if (!item || !item->isEnabled()) continue;
    item->performAction();
    if (!pane.openDialog || !pane.openDialog->page()) continue;
    kit::Window* sheet = window.attachedSheet();
    ASSERT_NE(sheet, nullptr);
    std::vector<kit::TextField*> fields = FieldsOf(pane.openDialog->page()->pageView());
    if (fields.empty()) {
      ASSERT_TRUE(Driver::pressButton(*sheet, "Cancel"));
      continue;
    }
    // A first time, to learn what the sheet shows once every field is left: fields may
    // show one value two ways (a level in dB and as a ratio), and the later typed wins.
    const std::vector<std::string> texts = TypeIntoAll(fields);
    Driver::pressKey(*sheet, "Tab");
    std::vector<std::string> shown;
    for (kit::TextField* field : fields) shown.push_back(field->text());
    ASSERT_TRUE(Driver::pressButton(*sheet, "Cancel"));
    Driver::processEvents();
    // Then the same typing, confirmed the way of the case.
    pane.onAdd();
    menu = Driver::lastPoppedUpMenu();
    ASSERT_NE(menu, nullptr);
    menu->itemWithTitle(effect)->performAction();
    ASSERT_TRUE(pane.openDialog && pane.openDialog->page());
    sheet = window.attachedSheet();
    ASSERT_NE(sheet, nullptr);
    fields = FieldsOf(pane.openDialog->page()->pageView());
    TypeIntoAll(fields, texts);
    typed[effect] = shown;
    ConfirmBy(way, *sheet);
    ASSERT_EQ(window.attachedSheet(), nullptr) << "the sheet stayed open";
    EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>());
  }
  // The sheets of Maximum Length, Fade, Compress, Trim Silence, the normalizing and
  // ReplayGain effects and the hidden-track removal all hold numbers.
  EXPECT_GE(typed.size(), 7u);
  ConfirmBy(way, window);
  ASSERT_NE(std::dynamic_pointer_cast<OBMainView>(Host().currentPanel()), nullptr) << "the view stayed open";

  RestartEngine();
  NTag stored = Stored();
  std::map<std::string, std::vector<std::string>> found;
  for (const KVDSPSpec& spec : KVDSPList::stringToDSPs(stored.GetTag(L"DSPSettings").p)) {
    std::unique_ptr<KVCDSPPage> page = KVCDSPPageIndex::createFor(spec.path.p);
    ASSERT_TRUE(page);
    page->setDspArgs(spec.args.p);
    std::vector<std::string> texts;
    for (kit::TextField* field : FieldsOf(page->pageView())) texts.push_back(field->text());
    found[XStr(spec.path).GetUTF8()] = texts;
  }
  // A value shown two ways is stored one way: the other is worked out again, to within
  // its last digit.
  auto same = [](const std::string& a, const std::string& b) {
    if (a == b) return true;
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA);
    const double y = std::strtod(b.c_str(), &endB);
    return endA != a.c_str() && endB != b.c_str() && std::string(endA) == std::string(endB) &&
           std::fabs(x - y) <= 2e-6 * std::max(1.0, std::fabs(x));
  };
  for (const auto& [effect, texts] : typed) {
    ASSERT_EQ(found[effect].size(), texts.size()) << effect;
    for (size_t i = 0; i < texts.size(); ++i)
      EXPECT_PRED2(same, found[effect][i], texts[i]) << effect << ", field " << i;
  }
}

// Every field of every page of the view: typed into, the view confirmed the way of the
// case; the view opened again over the settings a new engine read from "Syncs.bin"
// shows what was typed.
TEST_P(FieldCommitTest, EveryFieldOfEveryPageIsStored) {
  const Confirm way = GetParam();
  StartEngine();
  const size_t pages = OBConfigureSyncView::PageClasses().size();
  size_t pagesWithFields = 0;
  for (size_t row = 0; row < pages; ++row) {
    SCOPED_TRACE(OBConfigureSyncView::PageClasses()[row].title);
    std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
    ASSERT_TRUE(view);
    view->selectPage(static_cast<int>(row));
    ASSERT_NE(view->activePage(), nullptr);
    const std::vector<kit::TextField*> fields = FieldsOf(view->activePage()->view());
    const std::vector<std::string> typed = TypeIntoAll(fields);
    if (!fields.empty()) ++pagesWithFields;
    ConfirmBy(way, Host().mainWindow());
    EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>());
    ASSERT_NE(std::dynamic_pointer_cast<OBMainView>(Host().currentPanel()), nullptr) << "the view stayed open";
    view.reset();

    RestartEngine();
    std::shared_ptr<OBConfigureSyncView> again = OpenFirst();
    ASSERT_TRUE(again);
    again->selectPage(static_cast<int>(row));
    std::vector<std::string> shown;
    for (kit::TextField* field : FieldsOf(again->activePage()->view())) shown.push_back(field->text());
    EXPECT_EQ(shown, typed);
    again->dropEdits();
    Host().setCurrentPanel(list_);
    Driver::processEvents();
  }
  // The name, the playlists' counts, the advanced limits at least.
  EXPECT_GE(pagesWithFields, 3u);
}

// The smart playlists' counts: a count typed and the view confirmed is the count stored,
// whichever way; 0 is refused in words and nothing is stored until it is mended.
TEST_P(FieldCommitTest, APlaylistCountOutOfRangeIsRefusedAtOK) {
  const Confirm way = GetParam();
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(6);
  ASSERT_NE(view->activePage(), nullptr);
  std::vector<kit::TextField*> fields = FieldsOf(view->activePage()->view());
  ASSERT_FALSE(fields.empty());
  const std::vector<uint8_t> before = SyncTestEnv::ReadBytes(env_.Profile("Syncs.bin"));
  fields[0]->focus();
  kit::selectAllText(*fields[0]);
  Driver::typeText(*fields[0], "0");
  Driver::answerNextAlert("OK");
  ConfirmBy(way, Host().mainWindow());
  const std::vector<std::string> alerts = Driver::takeAlertsShown();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("\u201c0\u201d"), std::string::npos) << alerts[0];
  EXPECT_EQ(fields[0]->text(), "0");
  EXPECT_EQ(Host().currentPanel(), view);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env_.Profile("Syncs.bin")), before);
  fields[0]->focus();
  kit::selectAllText(*fields[0]);
  Driver::typeText(*fields[0], "3");
  ConfirmBy(way, Host().mainWindow());
  ASSERT_NE(std::dynamic_pointer_cast<OBMainView>(Host().currentPanel()), nullptr);
  RestartEngine();
  std::shared_ptr<OBConfigureSyncView> again = OpenFirst();
  ASSERT_TRUE(again);
  again->selectPage(6);
  fields = FieldsOf(again->activePage()->view());
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[0]->text(), "3");
  again->dropEdits();
}

// A level or a frequency typed beyond an effect field's limits is refused in words at the
// sheet's OK, whichever way OK is reached: the sheet stays open with the typed text, the
// user is told the limits, and nothing near the limit is taken in its place. Once mended,
// what was typed is what "Syncs.bin" holds.
TEST_P(FieldCommitTest, AnEffectLevelOrFrequencyBeyondItsLimitsIsRefusedAtOK) {
  const Confirm way = GetParam();
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(3);
  auto* processing = dynamic_cast<OBConfigureSyncProcessingView*>(view->activePage());
  ASSERT_NE(processing, nullptr);
  KVCDSPListPane& pane = *processing->dspList();
  kit::Window& window = Host().mainWindow();
  struct Case {
    std::string effect;
    std::string beyond;
    std::string limits;
    std::string within;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"Volume Normalize", "6 dB", "Please enter a level from -40 dB to 0 dB.", "-12 dB", "-desiredb={qt}-12{qt}"},
      {"Volume Normalize", "-41", "Please enter a level from -40 dB to 0 dB.", "-40", "-desiredb={qt}-40{qt}"},
      {"Dynamic Range Compression", "3 dB", "Please enter a level from -60 dB to 0 dB.", "-20 dB",
       "-threshold={qt}-20{qt}"},
      {"Lowpass", "1 GHz", "Please enter a frequency from 1 Hz to 192000 Hz.", "8 kHz", "-freq={qt}8000{qt}"},
      {"Lowpass", "0", "Please enter a frequency from 1 Hz to 192000 Hz.", "192000", "-freq={qt}192000{qt}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect + " " + c.beyond);
    pane.onAdd();
    kit::Menu* menu = Driver::lastPoppedUpMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->itemWithTitle(c.effect), nullptr);
    menu->itemWithTitle(c.effect)->performAction();
    ASSERT_TRUE(pane.openDialog && pane.openDialog->page());
    kit::Window* sheet = window.attachedSheet();
    ASSERT_NE(sheet, nullptr);
    const std::vector<kit::TextField*> fields = FieldsOf(pane.openDialog->page()->pageView());
    ASSERT_FALSE(fields.empty());
    kit::TextField& field = *fields[0];
    TypeIntoAll({&field}, {c.beyond});
    Driver::answerNextAlert("OK");
    ConfirmBy(way, *sheet);
    const std::vector<std::string> alerts = Driver::takeAlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "\u201c" + c.beyond + "\u201d can\u2019t be used here.");
    EXPECT_EQ(field.lastError(), c.limits);
    EXPECT_EQ(field.text(), c.beyond);
    ASSERT_EQ(window.attachedSheet(), sheet) << "the sheet closed on a refused level";
    TypeIntoAll({&field}, {c.within});
    ConfirmBy(way, *sheet);
    ASSERT_EQ(window.attachedSheet(), nullptr) << "the sheet stayed open";
    EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>());
  }
  ConfirmBy(way, window);
  ASSERT_NE(std::dynamic_pointer_cast<OBMainView>(Host().currentPanel()), nullptr) << "the view stayed open";
  RestartEngine();
  const std::string chain = Get(Stored(), L"DSPSettings");
  for (const Case& c : cases) EXPECT_NE(chain.find(c.stored), std::string::npos) << c.stored << " in " << chain;
}

class SheetCloseButtonTest : public ConfigureViewTest {};

// An effect's sheet closed by its own close button is a Cancel: the new effect's row goes,
// the window has no sheet (nothing shaded, the next sheet opens), and the view's OK stores
// the chain as it was.
TEST_F(SheetCloseButtonTest, AnEffectSheetClosedByItsCloseButtonIsCancelled) {
  NTag settings = FolderSync(Dest());
  settings.SetTag(L"DSPSettings", L"-dspeffect1=\"Fade=-inlengthms={qt}1000{qt}\"");
  StartEngineWith({&settings});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(3);
  auto* processing = dynamic_cast<OBConfigureSyncProcessingView*>(view->activePage());
  ASSERT_NE(processing, nullptr);
  KVCDSPListPane& pane = *processing->dspList();
  kit::Window& window = Host().mainWindow();
  for (bool newEffect : {true, false}) {
    SCOPED_TRACE(newEffect ? "new effect" : "edited effect");
    if (newEffect) {
      pane.onAdd();
      kit::Menu* menu = Driver::lastPoppedUpMenu();
      ASSERT_NE(menu, nullptr);
      ASSERT_NE(menu->itemWithTitle("Maximum Length"), nullptr);
      menu->itemWithTitle("Maximum Length")->performAction();
      EXPECT_EQ(pane.tableDSPs->numberOfRows(), 2);
    } else {
      pane.configureByRow(0);
    }
    ASSERT_TRUE(pane.openDialog);
    kit::Window* sheet = window.attachedSheet();
    ASSERT_NE(sheet, nullptr);
    const std::vector<kit::TextField*> fields = FieldsOf(pane.openDialog->page()->pageView());
    ASSERT_FALSE(fields.empty());
    fields[0]->focus();
    kit::selectAllText(*fields[0]);
    Driver::typeText(*fields[0], "5000");
    sheet->performClose();
    ASSERT_TRUE(Driver::waitUntil([&] { return window.attachedSheet() == nullptr; }));
    Driver::processEvents();
    EXPECT_EQ(pane.tableDSPs->numberOfRows(), 1);
    EXPECT_FALSE(pane.openDialog);
  }
  ASSERT_TRUE(Driver::clickButton(window, "OK"));
  EXPECT_EQ(Get(EngineSettings(), L"DSPSettings"), "-dspeffect1=\"Fade=-inlengthms={qt}1000{qt}\"");
}

INSTANTIATE_TEST_SUITE_P(Ways, FieldCommitTest,
                         ::testing::Values(Confirm::MouseOnOK, Confirm::TabThenOK, Confirm::Return),
                         [](const ::testing::TestParamInfo<Confirm>& info) { return Name(info.param); });

}  // namespace
