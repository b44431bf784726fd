// The source filtering page (audio types, date, the meta-value tabs), the smart playlists
// page and the album chooser over a real engine and a three-album library: what they
// show of stored settings, what they store, that they wait for a busy indexer without
// blocking, and that the next run stores what they chose.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ConfigureViewTest.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/TabView.h"
#include "app/kit/TextField.h"
#include "app/kit/Timer.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBConfigureSyncFilteringView.h"
#include "app/sync_ui/OBConfigureSyncPlaylistsView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBFilterAudioTypes.h"
#include "app/sync_ui/OBFilterDate.h"
#include "app/sync_ui/OBFilterMeta.h"
#include "app/sync_ui/OBMainView.h"
#include "app/sync_ui/KVCDynamicNamingDialogV2.h"
#include "app/sync_ui/OBNamingSheet.h"
#include "app/sync_ui/OBSelectAlbums.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/RunLibraryFilter.h"
#include "sync/SyncDB.h"
#include "sync/clsEncodePool.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "tags/STInternalTag.h"

namespace fs = std::filesystem;
using ob::kit::testing::Driver;

namespace {

using namespace configure_view_testing;

std::string U(XStr text) { return text.GetUTF8(); }

// The bytes of a binary item; none when the item is missing.
std::optional<std::vector<uint8_t>> Bytes(NTag& settings, const wchar_t* name) {
  STInternalTag* item = settings.FindTag(name);
  if (!item) return std::nullopt;
  if (!item->Data.data) return std::vector<uint8_t>{};
  return std::vector<uint8_t>(item->Data.data, item->Data.data + item->Data.used);
}

std::vector<uint8_t> LittleEndian(const std::vector<int64_t>& values) {
  std::vector<uint8_t> bytes;
  for (int64_t v : values)
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  return bytes;
}

int64_t Hash(const wchar_t* text) { return SyncDB::HashString(text); }

// The audio files below the folder, relative to it.
std::set<std::string> AudioFiles(const std::string& root) {
  std::set<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".mp3")
      files.insert(fs::relative(entry.path(), root).string());
  return files;
}

class FilterAndPlaylistPagesTest : public ConfigureViewTest {
 protected:
  // Three albums, one track each: Ann's X, Bo's Y and Cy's Z (each its own album artist).
  void MakeLibrary() {
    const std::string wav = env_.Root() + "/tone.wav";
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(wav) + " synth 0.3 sine 440"), 0);
    const char* albums[][3] = {{"Ann", "X", "Morning"}, {"Bo", "Y", "Noon"}, {"Cy", "Z", "Night"}};
    for (const auto& a : albums) {
      const std::string folder = Library() + "/" + a[0];
      fs::create_directories(folder);
      ASSERT_EQ(Shell("lame --quiet --ta " + Q(a[0]) + " --tl " + Q(a[1]) + " --tt " + Q(a[2]) + " --tv TPE2=" +
                      Q(a[0]) + " " + Q(wav) + " " + Q(folder + "/" + a[2] + ".mp3")),
                0);
    }
  }

  void StartEngine(const Settings& extra = {}) {
    NTag settings = FolderSync(Dest());
    clsASync::SetDefaultSettings(settings);
    settings.SetTag(L"WhenSync", L"1");
    settings.SetTag(L"Copy1To1", L".mp3");
    settings.SetTag(L"Naming", L"[artist]/[title]");
    for (const auto& [name, value] : extra) settings.SetTag(name.c_str(), value.c_str());
    StartEngineWith({&settings});
    ASSERT_TRUE(Driver::waitUntil([&] { return !engine_->Indexer().IsBusy(); }, 60000));
  }

  // Keeps the indexer busy: a pass over the library folder, which ends under the
  // file-list lock, and that lock held until Release.
  void HoldIndexerBusy() {
    held_ = std::unique_lock<std::recursive_mutex>(engine_->Indexer().FileListLock());
    XStrList folders;
    folders.Add(XNativePath::Decode(Library()));
    engine_->Indexer().QueuePaths(folders);
    ASSERT_TRUE(engine_->Indexer().IsBusy());
  }
  void Release() { held_.unlock(); }

  void TearDown() override {
    if (held_.owns_lock()) held_.unlock();
    OBNamingSheet::editor = nullptr;
    ConfigureViewTest::TearDown();
  }

  std::unique_lock<std::recursive_mutex> held_;
};

std::vector<std::string> RowTexts(ob::kit::TableView& table, const std::string& column) {
  std::vector<std::string> texts;
  for (int row = 0; row < table.numberOfRows(); ++row) texts.push_back(table.displayedCell(column, row).text);
  return texts;
}

TEST_F(FilterAndPlaylistPagesTest, UntickingAnArtistStoresItsHashAndTheNextRunLeavesItOut) {
  MakeLibrary();
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(5);
  auto* filtering = dynamic_cast<OBConfigureSyncFilteringView*>(view->activePage());
  ASSERT_NE(filtering, nullptr);
  std::vector<std::string> labels;
  for (int i = 0; i < filtering->tabs->count(); ++i) labels.push_back(filtering->tabs->label(i));
  EXPECT_EQ(labels, (std::vector<std::string>{"Audio Types", "Date", "Artist", "Album", "Composer", "Rating",
                                              "Album Artist", "Genre"}));
  EXPECT_EQ(filtering->tabs->selectedIndex(), 0);

  // The artist tab opened while the indexer works shows the waiting row and polls.
  HoldIndexerBusy();
  auto* artists = dynamic_cast<OBFilterMeta*>(filtering->m_pages[2].get());
  ASSERT_NE(artists, nullptr);
  EXPECT_EQ(artists->idxInFilter(), 0);
  filtering->tabs->selectTab(2);
  EXPECT_FALSE(artists->ready);
  ASSERT_EQ(artists->table->numberOfRows(), 1);
  EXPECT_EQ(artists->table->rowSpec(0).title, OBFilterMeta::kIndexingText);
  ASSERT_TRUE(artists->m_timer);
  EXPECT_TRUE(artists->m_timer->isValid());
  // Toggling and the check handler do nothing while the rows are not there.
  artists->onCheck(0, false);
  artists->toggleRowCheckboxes(*artists->table, {0});
  Driver::processEvents(250);
  EXPECT_FALSE(artists->ready);
  EXPECT_FALSE(view->settings()->FindTag(L"filteredhashes0"));
  Release();
  ASSERT_TRUE(Driver::waitUntil([&] { return artists->ready; }, 30000));
  EXPECT_FALSE(artists->m_timer->isValid());
  EXPECT_EQ(RowTexts(*artists->table, OBFilterMeta::kValueColumn), (std::vector<std::string>{"Ann", "Bo", "Cy"}));

  // Unticking Bo by a click on its check box stores its hash.
  artists->table->clickCell(OBFilterMeta::kCheckColumn, 1);
  EXPECT_FALSE(artists->m_state[1].included);
  EXPECT_EQ(Bytes(*view->settings(), L"filteredhashes0"), LittleEndian({Hash(L"Bo")}));
  // Two values in row order, whatever the order of the clicks; one ticked again.
  artists->onCheck(0, false);
  EXPECT_EQ(Bytes(*view->settings(), L"filteredhashes0"), LittleEndian({Hash(L"Ann"), Hash(L"Bo")}));
  artists->onCheck(0, true);
  EXPECT_EQ(Bytes(*view->settings(), L"filteredhashes0"), LittleEndian({Hash(L"Bo")}));
  EXPECT_TRUE(view->settings()->GetTag(L"filterexcludeall0").IsEmpty());

  view->onOK();
  NTag committed = EngineSettings();
  EXPECT_EQ(Bytes(committed, L"filteredhashes0"), LittleEndian({Hash(L"Bo")}));
  RunOnce();
  EXPECT_EQ(AudioFiles(Dest()), (std::set<std::string>{"Ann/Morning.mp3", "Cy/Night.mp3"}));
}

// Quitting with the album chooser open keeps what the configure view had confirmed (the
// chosen-albums selection switched on) and none of the albums ticked in the chooser
// without its OK, as every sheet of the view does.
TEST_F(FilterAndPlaylistPagesTest, QuittingWithTheChooserOpenKeepsNoUnconfirmedPick) {
  MakeLibrary();
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(6);
  auto* page = dynamic_cast<OBConfigureSyncPlaylistsView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  page->checks[5]->performClick();
  page->btnChooseAlbums->performClick();
  auto chooser = std::dynamic_pointer_cast<OBSelectAlbums>(Host().currentPanel());
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(Driver::waitUntil([&] { return chooser->ready; }, 30000));
  chooser->table->clickCell(OBSelectAlbums::kCheckColumn, 1);
  ASSERT_TRUE(chooser->m_state[1].checked);
  delegate_.applicationWillTerminate(*ob::kit::App::shared());
  Driver::processEvents();
  NTag committed = EngineSettings();
  EXPECT_EQ(Get(committed, L"SPLChosenAlbums"), "1");
  EXPECT_FALSE(committed.FindTag(L"AlbumHashChoosen"));
}

TEST_F(FilterAndPlaylistPagesTest, ChosenAlbumsComeFromTheChooserAndTheNextRunStoresOnlyThem) {
  MakeLibrary();
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(6);
  auto* page = dynamic_cast<OBConfigureSyncPlaylistsView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  NTag& s = *view->settings();
  // A sync that never opened the page: the main selection on, nothing else.
  EXPECT_TRUE(page->checks[0]->checked());
  for (int row = 1; row < OBConfigureSyncPlaylistsView::kRows; ++row) EXPECT_FALSE(page->checks[row]->checked());

  page->checks[0]->performClick();
  EXPECT_EQ(Get(s, L"SPLNoSyncMain"), "1");
  page->checks[5]->performClick();
  EXPECT_EQ(Get(s, L"SPLChosenAlbums"), "1");
  // Switched on, the selection has its folder template even if the chooser never opens.
  EXPECT_EQ(Get(s, L"SPLChosenAlbumFolder"), OBSelectAlbums::kDefaultFolder);

  // The chooser opened while the indexer works waits, then lists the albums.
  HoldIndexerBusy();
  page->btnChooseAlbums->performClick();
  auto chooser = std::dynamic_pointer_cast<OBSelectAlbums>(Host().currentPanel());
  ASSERT_TRUE(chooser);
  EXPECT_EQ(Host().mainWindow().title(), "Orbisync: Choose albums");
  EXPECT_FALSE(chooser->ready);
  ASSERT_EQ(chooser->table->numberOfRows(), 1);
  EXPECT_EQ(chooser->table->rowSpec(0).title, OBFilterMeta::kIndexingText);
  ASSERT_TRUE(chooser->m_timer);
  Driver::processEvents(250);
  EXPECT_FALSE(chooser->ready);
  Release();
  ASSERT_TRUE(Driver::waitUntil([&] { return chooser->ready; }, 30000));
  EXPECT_EQ(RowTexts(*chooser->table, OBSelectAlbums::kAlbumColumn),
            (std::vector<std::string>{"Ann - X", "Bo - Y", "Cy - Z"}));
  EXPECT_FALSE(chooser->labelNaming->text().empty());

  // Escape after ticking stores nothing.
  chooser->table->clickCell(OBSelectAlbums::kCheckColumn, 0);
  EXPECT_TRUE(chooser->m_state[0].checked);
  Driver::pressKey(Host().mainWindow(), "Escape");
  EXPECT_EQ(Host().currentPanel(), std::static_pointer_cast<KVCPanel>(view));
  EXPECT_FALSE(s.FindTag(L"AlbumHashChoosen"));

  // Ticking Bo's album and OK stores its key: 8 bytes.
  page->btnChooseAlbums->performClick();
  chooser = std::dynamic_pointer_cast<OBSelectAlbums>(Host().currentPanel());
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(Driver::waitUntil([&] { return chooser->ready; }, 30000));
  EXPECT_FALSE(chooser->m_state[0].checked);
  chooser->table->clickCell(OBSelectAlbums::kCheckColumn, 1);
  chooser->btnOK->performClick();
  EXPECT_EQ(Host().currentPanel(), std::static_pointer_cast<KVCPanel>(view));
  const int64_t key = static_cast<int64_t>(static_cast<uint64_t>(Hash(L"Bo - Y")) + static_cast<uint64_t>(Hash(L"Bo")));
  EXPECT_EQ(Bytes(s, L"AlbumHashChoosen"), LittleEndian({key}));
  EXPECT_EQ(Get(s, L"SPLChosenAlbumFolder"), OBSelectAlbums::kDefaultFolder);
  // Opened again, the chooser shows the stored choice.
  page->btnChooseAlbums->performClick();
  chooser = std::dynamic_pointer_cast<OBSelectAlbums>(Host().currentPanel());
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(Driver::waitUntil([&] { return chooser->ready; }, 30000));
  EXPECT_EQ(chooser->m_state[1].checked, true);
  EXPECT_EQ(chooser->m_state[0].checked, false);
  // The space key flips the selected rows.
  chooser->table->selectRows({0, 2});
  chooser->toggleRowCheckboxes(*chooser->table, chooser->table->selectedRows());
  EXPECT_TRUE(chooser->m_state[0].checked);
  EXPECT_TRUE(chooser->m_state[2].checked);
  chooser->cancelOperation();

  view->onOK();
  RunOnce();
  const std::set<std::string> stored = AudioFiles(Dest());
  ASSERT_EQ(stored.size(), 1u);
  // Under the selection's folder template: its folder, then the album's.
  EXPECT_NE(stored.begin()->find("Albums/Bo - Y/"), std::string::npos) << *stored.begin();
  EXPECT_NE(stored.begin()->find("Noon.mp3"), std::string::npos) << *stored.begin();
}

TEST_F(FilterAndPlaylistPagesTest, SmartSelectionsStoreTheirShownDefaultsWhenSwitchedOn) {
  StartEngine({{L"SPLRndAlbumCount", L"25"}, {L"SPLNewTrackFolder", L"Fresh/[title]"}, {L"SPLRndTrackOpt", L"2"},
               {L"SPLNewAlbumsSource", L"7"}});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(6);
  auto* page = dynamic_cast<OBConfigureSyncPlaylistsView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  NTag& s = *view->settings();
  // What the page shows of missing and stored keys.
  EXPECT_EQ(page->numberFields[1]->text(), "10");
  EXPECT_EQ(page->numberFields[2]->text(), "100");
  EXPECT_EQ(page->numberFields[3]->text(), "25");
  EXPECT_EQ(page->numberFields[4]->text(), "100");
  EXPECT_EQ(page->sourcePickers[1]->indexOfSelectedItem(), 1);
  EXPECT_EQ(page->optionPickers[4]->indexOfSelectedItem(), 2);
  EXPECT_EQ(U(page->folders[2]), "Fresh/[title]");
  EXPECT_EQ(U(page->folders[4]), U(XStr(OBConfigureSyncPlaylistsView::Selections()[3].defaultFolder)));

  // Switched on, each counted selection stores the count and template it shows, unless
  // the key holds one; switched off again, they stay.
  for (int row = 1; row <= 4; ++row) page->checks[row]->performClick();
  const std::map<std::wstring, std::string> expected = {
      {L"SPLNewAlbums", "1"},         {L"SPLNewTracks", "1"},        {L"SPLRndAlbums", "1"},
      {L"SPLRndTracks", "1"},         {L"SPLNewAlbumCount", "10"},   {L"SPLNewTrackCount", "100"},
      {L"SPLRndAlbumCount", "25"},    {L"SPLRndTrackCount", "100"},  {L"SPLNewTrackFolder", "Fresh/[title]"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(Get(s, key.c_str()), value) << XStr(key.c_str()).GetUTF8();
  for (int row : {1, 3, 4}) {
    const auto& sel = OBConfigureSyncPlaylistsView::Selections()[row - 1];
    EXPECT_EQ(s.GetTag(sel.folderKey), XStr(sel.defaultFolder));
  }
  page->checks[1]->performClick();
  EXPECT_EQ(Get(s, L"SPLNewAlbums"), "0");
  EXPECT_EQ(Get(s, L"SPLNewAlbumCount"), "10");
  // The run reads them as the page showed them.
  view->onOK();
  NTag committed = EngineSettings();
  EXPECT_EQ(XStr2Number::Str_Int64(committed.GetTag(L"SPLNewTrackCount").p), 100);
  EXPECT_EQ(XStr2Number::Str_Int64(committed.GetTag(L"SPLRndTrackCount").p), 100);

  // The controls of each row write the row's keys.
  view = OpenFirst();
  view->selectPage(6);
  page = dynamic_cast<OBConfigureSyncPlaylistsView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  NTag& t = *view->settings();
  page->numberFields[2]->setText("");
  Driver::typeText(*page->numberFields[2], "42");
  ASSERT_TRUE(page->numberFields[2]->commitEditing());
  EXPECT_EQ(Get(t, L"SPLNewTrackCount"), "42");
  page->sourcePickers[3]->selectItemAtIndex(1);
  page->sourcePickers[3]->onSelect(1);
  EXPECT_EQ(Get(t, L"SPLRndAlbumsSource"), "1");
  page->sourcePickers[4]->selectItemAtIndex(1);
  page->sourcePickers[4]->onSelect(1);
  EXPECT_EQ(Get(t, L"SPLRndTracksSource"), "1");
  page->optionPickers[1]->onSelect(1);
  EXPECT_EQ(Get(t, L"SPLNewAlbumOpt"), "1");
  page->checks[0]->performClick();
  EXPECT_EQ(Get(t, L"SPLNoSyncMain"), "1");
  page->checks[0]->performClick();
  EXPECT_EQ(Get(t, L"SPLNoSyncMain"), "0");

  // The folder buttons edit their own key through the naming editor; cancel changes nothing.
  std::vector<std::string> asked;
  bool answerOK = true;
  OBNamingSheet::editor = [&](ob::kit::Window&, const XStr& pattern, OBNamingSheet::Done done) {
    XStr shown = pattern;
    asked.push_back(shown.GetUTF8());
    if (answerOK) done(XStr(L"Edited/[album]/[title]"));
  };
  page->btnWriteTo[2]->performClick();
  EXPECT_EQ(asked, std::vector<std::string>{"Fresh/[title]"});
  EXPECT_EQ(Get(t, L"SPLNewTrackFolder"), "Edited/[album]/[title]");
  EXPECT_EQ(U(page->folders[2]), "Edited/[album]/[title]");
  answerOK = false;
  const std::string before = Get(t, L"SPLRndTrackFolder");
  page->btnWriteTo[4]->performClick();
  EXPECT_EQ(asked.back(), before);
  EXPECT_EQ(Get(t, L"SPLRndTrackFolder"), before);
  // The program's own editor: a sheet over the window; OK stores what was edited there.
  OBNamingSheet::editor = nullptr;
  page->btnWriteTo[1]->performClick();
  Driver::processEvents();
  ob::kit::Window* sheet = Host().mainWindow().attachedSheet();
  ASSERT_NE(sheet, nullptr);
  auto* naming = dynamic_cast<KVCDynamicNamingDialogV2*>(sheet->delegate());
  ASSERT_NE(naming, nullptr);
  naming->setCurPattern("Newest/[album]");
  ASSERT_TRUE(Driver::pressButtonInSheet(Host().mainWindow(), "OK"));
  Driver::processEvents();
  EXPECT_EQ(U(page->folders[1]), "Newest/[album]");
  view->onOK();
}

TEST_F(FilterAndPlaylistPagesTest, AudioTypeAndDateTabsStoreWhatTheRunReads) {
  StartEngine({{L"extexcluded", L".nosuch"}});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(5);
  auto* filtering = dynamic_cast<OBConfigureSyncFilteringView*>(view->activePage());
  ASSERT_NE(filtering, nullptr);
  auto* types = dynamic_cast<OBFilterAudioTypes*>(filtering->m_pages[0].get());
  ASSERT_NE(types, nullptr);
  NTag& s = *view->settings();
  ASSERT_EQ(types->m_state.size(), engine_->Extensions.size());
  // Rows in code-point order of "description   (.ext)", every one included.
  for (size_t i = 0; i + 1 < types->m_state.size(); ++i)
    EXPECT_LE(XStr::CompareStatic(types->m_state[i].text.p, types->m_state[i + 1].text.p), 0);
  for (const auto& row : types->m_state) EXPECT_TRUE(row.included);

  // Include-all where everything is included writes nothing (the stale entry stays).
  types->onIncludeAll();
  EXPECT_EQ(Get(s, L"extexcluded"), ".nosuch");
  // Two unticked, the later row first: stored in row order.
  ASSERT_GE(types->m_state.size(), 4u);
  types->table->clickCell(OBFilterAudioTypes::kCheckColumn, 3);
  types->table->clickCell(OBFilterAudioTypes::kCheckColumn, 1);
  const std::string one = XStr(types->m_state[1].extension).GetUTF8();
  const std::string three = XStr(types->m_state[3].extension).GetUTF8();
  EXPECT_EQ(Get(s, L"extexcluded"), one + "\r" + three);
  // Keyboard toggling of an empty selection rewrites the same state.
  s.SetTag(L"extexcluded", L"");
  types->toggleRowCheckboxes(*types->table, {});
  EXPECT_EQ(Get(s, L"extexcluded"), one + "\r" + three);
  types->onExcludeAll();
  EXPECT_EQ(XStrList(s.GetTag(L"extexcluded").p, L"\r").Count(), static_cast<int64_t>(types->m_state.size()));
  types->onIncludeAll();
  EXPECT_EQ(Get(s, L"extexcluded"), "");

  // The date tab: what stored values show, and that the mode survives every period.
  auto* date = dynamic_cast<OBFilterDate*>(filtering->m_pages[1].get());
  ASSERT_NE(date, nullptr);
  struct Case {
    const wchar_t* stored;
    int mode;
    std::string period;
  };
  const Case cases[] = {
      {L"", 0, "[date not checked, all files included]"},
      {L"2,30", 0, "30 Days (1 month)"},
      {L"3,7", 1, "7 Days (1 week)"},
      {L"1,7 Days (1 week)", 1, "7 Days (1 week)"},
      {L"1,45", 1, "[date not checked, all files included]"},
      {L"0,[date not checked, all files included]", 0, "[date not checked, all files included]"},
      {L"1,0", 1, "[date not checked, all files included]"},
      {L"junk", 0, "[date not checked, all files included]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XStr(c.stored).GetUTF8());
    NTag settings = EngineSettings();
    settings.SetTag(L"DateFilter", c.stored);
    auto other = OBConfigureSyncView::configureSync(settings);
    (void)other->view();
    other->selectPage(5);
    auto* tab = dynamic_cast<OBFilterDate*>(
        dynamic_cast<OBConfigureSyncFilteringView*>(other->activePage())->m_pages[1].get());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->picker1->indexOfSelectedItem(), c.mode);
    EXPECT_EQ(tab->picker2->titleOfSelectedItem(), c.period);
    EXPECT_EQ(Get(*other->settings(), L"DateFilter"), XStr(c.stored).GetUTF8());
  }
  ASSERT_EQ(date->picker2->count(), 16);
  date->picker1->selectItemAtIndex(1);
  date->picker1->onSelect(1);
  EXPECT_EQ(Get(s, L"DateFilter"), "1,0");
  date->picker2->selectItemWithTitle("7 Days (1 week)");
  date->picker2->onSelect(date->picker2->indexOfSelectedItem());
  EXPECT_EQ(Get(s, L"DateFilter"), "1,7");
  int mode = -1, days = -1;
  clsSyncManager::ParseDateFilter(s.GetTag(L"DateFilter").p, mode, days);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(days, 7);
  // The first period with the second mode keeps the mode: no filter, and the page shows
  // the mode again when it opens.
  date->picker2->selectItemAtIndex(0);
  date->picker2->onSelect(0);
  EXPECT_EQ(Get(s, L"DateFilter"), "1,0");
  clsSyncManager::ParseDateFilter(s.GetTag(L"DateFilter").p, mode, days);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(days, 0);
  RunLibraryFilter filter;
  filter.Load(s, engine_->MetaFields);
  EXPECT_FALSE(filter.DateExcluded(0));
  view->onOK();
}

TEST_F(FilterAndPlaylistPagesTest, MetaTabsModesAndStoredLists) {
  MakeLibrary();
  // A stored list of 20 bytes: two entries, the last 4 bytes ignored; mode 1 on Album.
  std::vector<uint8_t> twenty = LittleEndian({Hash(L"Bo"), Hash(L"Cy")});
  twenty.insert(twenty.end(), {1, 2, 3, 4});
  StartEngine({{L"filterexcludeall1", L"1"}});
  {
    std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
    std::lock_guard<std::recursive_mutex> own(engine_->Syncs[0]->Lock);
    engine_->Syncs[0]->Settings.AddTagData(L"filteredhashes0", twenty.data(), twenty.size());
    const std::vector<uint8_t> album = LittleEndian({Hash(L"Ann - X")});
    engine_->Syncs[0]->Settings.AddTagData(L"filteredhashes1", album.data(), album.size());
  }
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->selectPage(5);
  auto* filtering = dynamic_cast<OBConfigureSyncFilteringView*>(view->activePage());
  ASSERT_NE(filtering, nullptr);
  NTag& s = *view->settings();
  auto* artists = dynamic_cast<OBFilterMeta*>(filtering->m_pages[2].get());
  auto* albums = dynamic_cast<OBFilterMeta*>(filtering->m_pages[3].get());
  ASSERT_TRUE(artists && albums);
  EXPECT_EQ(albums->title(), "Album");
  filtering->tabs->selectTab(2);
  filtering->tabs->selectTab(3);
  ASSERT_TRUE(Driver::waitUntil([&] { return artists->ready && albums->ready; }, 30000));
  std::vector<bool> included;
  for (const auto& row : artists->m_state) included.push_back(row.included);
  EXPECT_EQ(included, (std::vector<bool>{true, false, false}));
  // Mode 1: only the listed value is ticked.
  EXPECT_TRUE(albums->bIsExcludedAll);
  EXPECT_EQ(RowTexts(*albums->table, OBFilterMeta::kValueColumn),
            (std::vector<std::string>{"Ann - X", "Bo - Y", "Cy - Z"}));
  included.clear();
  for (const auto& row : albums->m_state) included.push_back(row.included);
  EXPECT_EQ(included, (std::vector<bool>{true, false, false}));
  // In mode 1 the ticked values are the list.
  albums->onCheck(2, true);
  EXPECT_EQ(Bytes(s, L"filteredhashes1"), LittleEndian({Hash(L"Ann - X"), Hash(L"Cy - Z")}));

  // Exclude-all: mode 1 and an empty list; include-all: mode 0 and an empty list.
  artists->onExcludeAll();
  EXPECT_EQ(Get(s, L"filterexcludeall0"), "1");
  EXPECT_EQ(Bytes(s, L"filteredhashes0"), std::vector<uint8_t>{});
  for (const auto& row : artists->m_state) EXPECT_FALSE(row.included);
  artists->onIncludeAll();
  EXPECT_EQ(Get(s, L"filterexcludeall0"), "0");
  EXPECT_EQ(Bytes(s, L"filteredhashes0"), std::vector<uint8_t>{});
  for (const auto& row : artists->m_state) EXPECT_TRUE(row.included);
  // Keyboard toggling of two rows writes the list once, with both.
  artists->table->selectRows({0, 2});
  artists->toggleRowCheckboxes(*artists->table, artists->table->selectedRows());
  EXPECT_EQ(Bytes(s, L"filteredhashes0"), LittleEndian({Hash(L"Ann"), Hash(L"Cy")}));
  view->onOK();
}

// The pages list the values of the sync's own library: the files below its folders by
// whole components and with case, as the run selects them.
TEST(FilterMetaLibraryFolders, APathLiesUnderAFolderByWholeComponentsWithCase) {
  const XStrList folders(L"/x/lib\r/Music/A/", L"\r");
  EXPECT_TRUE(OBFilterMeta::IsUnderLibraryFolder(L"/x/lib/a.flac", folders));
  EXPECT_TRUE(OBFilterMeta::IsUnderLibraryFolder(L"/Music/A/x.flac", folders));
  EXPECT_FALSE(OBFilterMeta::IsUnderLibraryFolder(L"/x/lib3/a.flac", folders));
  EXPECT_FALSE(OBFilterMeta::IsUnderLibraryFolder(L"/x/LIB/a.flac", folders));
  EXPECT_FALSE(OBFilterMeta::IsUnderLibraryFolder(L"/Music/AB/x.flac", folders));
  EXPECT_FALSE(OBFilterMeta::IsUnderLibraryFolder(L"/music/a/x.flac", folders));
  EXPECT_FALSE(OBFilterMeta::IsUnderLibraryFolder(L"/elsewhere/x.flac", XStrList(L"\r", L"\r")));
}

}  // namespace
