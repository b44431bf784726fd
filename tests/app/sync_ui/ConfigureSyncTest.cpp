// The sync configure view over a real engine: what its pages show of stored settings,
// what they write, that a change reaches the engine and "Syncs.bin" only when the view is
// left (and then survives a restart), new syncs, removal, and the general page's folder
// list and commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigureViewTest.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/ListView.h"
#include "app/kit/Menu.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/SegmentedControl.h"
#include "app/kit/TableView.h"
#include "app/kit/TextField.h"
#include "app/kit/TextFieldEditing.h"
#include "app/kit/App.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/WLLogViewer.h"
#include "app/sync_ui/OBAddSyncRemovable.h"
#include "app/sync_ui/OBConfigureSyncAdvancedView.h"
#include "app/sync_ui/OBConfigureSyncGeneralView.h"
#include "app/sync_ui/OBConfigureSyncPage.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"
#include "fixtures/FakeVolumeSource.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/SyncPaths.h"
#include "sync/clsEncodePool.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"

namespace fs = std::filesystem;
using ob::kit::testing::Driver;

namespace {

using namespace configure_view_testing;

// The user picks an entry of a pop-up button.
void Pick(ob::kit::PopUpButton& popUp, const std::string& title) {
  ASSERT_TRUE(popUp.selectItemWithTitle(title)) << title;
  ASSERT_TRUE(popUp.onSelect);
  popUp.onSelect(popUp.indexOfSelectedItem());
}

// A short tone (sox picks the format by the extension).
void MakeTone(const std::string& path) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(path) + " synth 0.3 sine 440"), 0);
}

std::vector<std::string> Texts(const XStrList& list) {
  std::vector<std::string> texts;
  for (int64_t i = 0; i < list.Count(); ++i) texts.push_back(XStr(list.GetText(i)).GetUTF8());
  return texts;
}

class ConfigureSyncTest : public ConfigureViewTest {
 protected:
  // One folder sync that runs only on request, plus the given settings.
  void StartEngine(const Settings& extra = {}, bool defaults = false) {
    NTag settings = FolderSync(Dest());
    settings.SetTag(L"ReSync", L"6");
    settings.SetTag(L"Naming", L"[artist]/[title]");
    if (defaults) clsASync::SetDefaultSettings(settings);
    for (const auto& [name, value] : extra) settings.SetTag(name.c_str(), value.c_str());
    StartEngineWith({&settings});
  }
};

TEST_F(ConfigureSyncTest, ChangesReachTheEngineWhenTheViewIsLeftAndSurviveARestart) {
  StartEngine({{L"SyncSupports", L"0"}, {L"AdditionalExt", L".cue"}});
  const std::vector<uint8_t> before = SyncTestEnv::ReadBytes(env_.Profile("Syncs.bin"));
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->isNewSync());
  EXPECT_EQ(Host().mainWindow().title(), "Orbisync Sync Configuration");
  EXPECT_EQ(view->leftPane->items(),
            (std::vector<std::string>{"General & Music Library", "Audio Formats", "Encoding", "Processing", "Naming",
                                      "Source Filtering", "Smart Playlists", "Advanced Sync Options"}));
  EXPECT_EQ(view->leftPane->selectedRows(), std::vector<int>{0});
  // Opening rewrote the capability value before any page read it.
  EXPECT_EQ(Get(*view->settings(), L"SyncSupports"), "57");

  auto* general = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->editDisplayedName->text(), "Kitchen");
  EXPECT_EQ(general->strLocation, "Using Location 'Local: " + Dest() + "'");
  EXPECT_TRUE(general->checkEnabled->checked());
  // A name being typed when the view is left is committed with it.
  general->editDisplayedName->focus();
  general->editDisplayedName->setText("");
  Driver::typeText(*general->editDisplayedName, "Kitchen shelf");

  // Each row shows its own page.
  view->leftPane->selectRows({3});
  EXPECT_EQ(view->activePage(), view->pages()[3].get());
  EXPECT_EQ(view->activePage()->title(), "Processing");
  // The outline never stays without a selected row.
  view->leftPane->deselectAll();
  EXPECT_EQ(view->leftPane->selectedRows(), std::vector<int>{3});

  view->leftPane->selectRows({7});
  auto* advanced = dynamic_cast<OBConfigureSyncAdvancedView*>(view->activePage());
  ASSERT_NE(advanced, nullptr);
  // A folder offers the file-size check, additional files and the free-space limit, not eject.
  EXPECT_TRUE(advanced->supportFileSizes);
  EXPECT_TRUE(advanced->supportAdditionalFiles);
  EXPECT_TRUE(advanced->supportFreeSpace);
  EXPECT_FALSE(advanced->supportEject);
  EXPECT_FALSE(advanced->checkEject->isEnabled());
  EXPECT_EQ(advanced->popResync->titleOfSelectedItem(), "6 hours");
  EXPECT_EQ(advanced->popWhenToSync->indexOfSelectedItem(), 1);
  EXPECT_EQ(advanced->editAdditional->text(), ".cue");
  Pick(*advanced->popWhenToSync, advanced->whenToSyncValues()[0]);
  Pick(*advanced->popResync, "Once a Week");
  advanced->checkBetweenHours->performClick();
  Pick(*advanced->popHourFrom, "13:00");
  Pick(*advanced->popHourTo, "23:00");
  Pick(*advanced->popThrottle, "620 KB/s");
  Pick(*advanced->popWriteUntil, "200MB has been written");
  Pick(*advanced->popArtMode, "Export folder.jpg");
  Pick(*advanced->popMaxArtSize, "500x500 pixels");
  for (ob::kit::Button* check : {advanced->checkRewriteTags, advanced->checkRemoveMultiArtists,
                                 advanced->checkArtistFromAlbumArtist, advanced->checkDeleteDestination,
                                 advanced->checkFileSize})
    check->performClick();

  // Nothing has reached the engine or its file yet.
  Driver::processEvents(300);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env_.Profile("Syncs.bin")), before);
  NTag unchanged = EngineSettings();
  EXPECT_EQ(Get(unchanged, L"ReSync"), "6");
  EXPECT_EQ(Get(unchanged, L"ShownName"), "Kitchen");

  // Escape leaves the view as OK does: the changes are kept, the list comes back.
  Driver::pressKey(Host().mainWindow(), "Escape");
  EXPECT_EQ(Host().currentPanel(), std::static_pointer_cast<KVCPanel>(list_));
  EXPECT_EQ(list_->mainTable->displayedCell("name", 0).text, "Kitchen shelf");
  const std::map<std::wstring, std::string> expected = {
      {L"ShownName", "Kitchen shelf"},
      {L"WhenSync", "0"},
      {L"ReSync", "168"},
      {L"SyncBetweenHours", "1"},
      {L"OnlyBetweenHoursFrom", "1300"},
      {L"OnlyBetweenHoursTo", "2300"},
      {L"ThrottleKBs", "620 KB/s"},
      {L"WriteUntil", "200MB has been written"},
      {L"ArtMode", "3"},
      {L"ArtSize", "500x500 pixels"},
      {L"RewriteTags", "1"},
      {L"RemoveMultiArtists", "1"},
      {L"PopulateArtistFromAlbumArtist", "1"},
      {L"DelMissingFiles", "1"},
      {L"CheckFileSizes", "1"},
      {L"AdditionalExt", ".cue"},
      {L"SyncSupports", "57"},
  };
  NTag now = EngineSettings();
  for (const auto& [name, value] : expected) EXPECT_EQ(Get(now, name.c_str()), value) << XStr(name.c_str()).GetUTF8();
  EXPECT_TRUE(now.GetTag(L"AutoEject").IsEmpty());
  // The file of the syncs (which may hold a server's password) is the user's alone.
  EXPECT_EQ(fs::status(env_.Profile("Syncs.bin")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The file holds them: a new engine reads them back.
  list_->mainTable->setDelegate(nullptr);
  engine_.reset();
  engine_ = std::make_unique<clsSyncManager>();
  engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(ORBISYNC_PROGRAM));
  list_->mainTable->setDelegate(list_.get());
  ASSERT_EQ(engine_->GetSyncCount(), 1);
  NTag reread = EngineSettings();
  for (const auto& [name, value] : expected)
    EXPECT_EQ(Get(reread, name.c_str()), value) << XStr(name.c_str()).GetUTF8();
}

TEST_F(ConfigureSyncTest, TheAdvancedPageShowsStoredValuesAndOffersOnlyWhatTheDestinationCan) {
  StartEngine();
  struct Case {
    const char* name;
    Settings stored;
    std::string resync, from, to, throttle, artSize;
    bool freeSpace, additional, fileSizes, eject;
  };
  const Case cases[] = {
      {"a new folder sync", {{L"ReSync", L"6"}, {L"OnlyBetweenHoursFrom", L"0"}, {L"OnlyBetweenHoursTo", L"2300"}},
       "6 hours", "0:00", "23:00", "(no throttle)", "(any)", true, true, true, false},
      {"FTP: additional files only",
       {{L"Type", L"5"}, {L"ReSync", L"1"}, {L"ThrottleKBs", L"(no throttle)"}, {L"ArtSize", L"250"},
        {L"WriteUntil", L"100MB has been written"}, {L"CheckFileSizes", L"1"}, {L"AutoEject", L"1"}},
       "1 hour", "0:00", "0:00", "(no throttle)", "(any)", false, true, false, false},
      {"removable disk", {{L"Type", L"1"}, {L"ReSync", L"720"}, {L"ThrottleKBs", L"620 KB/s"},
                          {L"OnlyBetweenHoursFrom", L"130"}, {L"ArtSize", L"300x300 pixels"}},
       "Once a Month", "1:30", "0:00", "620 KB/s", "300x300 pixels", true, true, true, true},
      {"an interval the list lacks", {{L"ReSync", L"0"}, {L"ThrottleKBs", L"55"}}, "(never)", "0:00", "0:00",
       "55 KB/s", "(any)", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NTag settings = EngineSettings();
    for (const auto& [name, value] : c.stored) settings.SetTag(name.c_str(), value.c_str());
    auto view = OBConfigureSyncView::configureSync(settings);
    (void)view->view();
    view->selectPage(7);
    auto* page = dynamic_cast<OBConfigureSyncAdvancedView*>(view->activePage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->popResync->titleOfSelectedItem(), c.resync);
    EXPECT_EQ(page->popHourFrom->titleOfSelectedItem(), c.from);
    EXPECT_EQ(page->popHourTo->titleOfSelectedItem(), c.to);
    EXPECT_EQ(page->popThrottle->titleOfSelectedItem(), c.throttle);
    EXPECT_EQ(page->popMaxArtSize->titleOfSelectedItem(), c.artSize);
    EXPECT_EQ(page->popWriteUntil->isEnabled(), c.freeSpace);
    EXPECT_EQ(page->editAdditional->isEnabled(), c.additional);
    EXPECT_EQ(page->checkFileSize->isEnabled(), c.fileSizes);
    EXPECT_EQ(page->checkEject->isEnabled(), c.eject);
    if (!c.fileSizes) { EXPECT_FALSE(page->checkFileSize->checked()); }

    // What the user picks is stored as the engine reads it.
    Pick(*page->popResync, "2 hours");
    EXPECT_EQ(Get(*view->settings(), L"ReSync"), "2 hours");
    EXPECT_EQ(XStr2Number::Str_Int64(view->settings()->GetTag(L"ReSync").p), 2);
    Pick(*page->popHourFrom, "13:00");
    EXPECT_EQ(Get(*view->settings(), L"OnlyBetweenHoursFrom"), "1300");
    // An art size the list lacks stays until an art control changes.
    const std::string storedArt = Get(*view->settings(), L"ArtSize");
    Pick(*page->popThrottle, "(no throttle)");
    EXPECT_EQ(Get(*view->settings(), L"ArtSize"), storedArt);
    Pick(*page->popArtMode, "Remove Art");
    EXPECT_EQ(Get(*view->settings(), L"ArtMode"), "2");
    EXPECT_EQ(Get(*view->settings(), L"ArtSize"), c.artSize);
    // What the destination does not offer is never written.
    const std::string writeUntil = Get(*view->settings(), L"WriteUntil");
    page->strWriteUntil = "25MB free space remains";
    page->onWriteUntil();
    page->bCheckFileSize = true;
    page->onCheckSize();
    page->bEject = false;
    page->onEjectRemovable();
    if (!c.freeSpace) { EXPECT_EQ(Get(*view->settings(), L"WriteUntil"), writeUntil); }
    if (!c.fileSizes) { EXPECT_EQ(Get(*view->settings(), L"CheckFileSizes"), Get(settings, L"CheckFileSizes")); }
    if (!c.eject) { EXPECT_EQ(Get(*view->settings(), L"AutoEject"), Get(settings, L"AutoEject")); }
  }
  EXPECT_EQ(OBConfigureSyncAdvancedView::HoursText(0), "0:00");
  EXPECT_EQ(OBConfigureSyncAdvancedView::HoursText(100), "1:00");
  EXPECT_EQ(OBConfigureSyncAdvancedView::HoursText(2300), "23:00");
  EXPECT_EQ(OBConfigureSyncAdvancedView::arrHours().size(), 24u);
}

TEST_F(ConfigureSyncTest, TheFolderListDropsDuplicatesAndNestedFolders) {
  const std::string home = env_.Root();
  struct Case {
    const char* name;
    std::vector<std::string> list;
    bool changed;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"home written out, then with ~", {home + "/Music", "~/Music"}, true, {home + "/Music"}},
      {"a trailing slash", {"/m/Music/", "/m/Music"}, true, {"/m/Music/"}},
      {"inner after outer", {"/m/Music", "/m/Music/Albums"}, true, {"/m/Music"}},
      {"outer after inner", {"/m/Music/Albums", "/x", "/m/Music"}, true, {"/x", "/m/Music"}},
      {"a name that only begins alike", {"/m/Music", "/m/MusicBox"}, false, {"/m/Music", "/m/MusicBox"}},
      {"the root holds everything", {"/m/a", "/", "/n/b/c"}, true, {"/"}},
      {"three deep", {"/a/b/c", "/a/b", "/a"}, true, {"/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XStrList list;
    for (const std::string& path : c.list) list.Add(XStr::FromUTF8(path.c_str()));
    EXPECT_EQ(OBConfigureSyncGeneralView::NormaliseFolders(list), c.changed);
    EXPECT_EQ(Texts(list), c.kept);
  }
  EXPECT_EQ(OBConfigureSyncGeneralView::DisplayForm(XStr::FromUTF8(home.c_str())), "~");
  EXPECT_EQ(OBConfigureSyncGeneralView::DisplayForm(XStr::FromUTF8((home + "/Music").c_str())), "Music");
  EXPECT_EQ(OBConfigureSyncGeneralView::DisplayForm(XStr(L"/srv/music")), "/srv/music");
}

TEST_F(ConfigureSyncTest, TheGeneralPageEditsFoldersNameAndStateAndActsAtOnceOnlyWhereItShould) {
  // The logs lie in the user's data folder, which the tests of this program share: what
  // an earlier test's run of this sync logged is not this test's.
  fs::remove_all(XNativePath::Encode(SyncPaths::LogFolder(L"1111").p));
  StartEngine({{L"ShownName", L"Undefined"}, {L"LibPaths", L""}});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  NTag& s = *view->settings();
  // No folder yet: the Music folder; "Undefined" takes the location's name.
  const std::string music = env_.Root() + "/Music";
  EXPECT_EQ(Get(s, L"LibPaths"), music);
  EXPECT_EQ(page->tableFolders->numberOfRows(), 1);
  // The Music folder is not there: the row says so.
  EXPECT_EQ(page->tableFolders->displayedCell("folder", 0).text, "Music \u2014 folder not found");
  EXPECT_TRUE(page->tableFolders->displayedCell("folder", 0).grayed);
  EXPECT_EQ(Get(s, L"ShownName"), "Local: " + Dest());
  EXPECT_EQ(page->editDisplayedName->text(), "Local: " + Dest());

  // Adding through the open panel; a folder inside a listed one drops out.
  EXPECT_FALSE(page->btnPlusMinus->isSegmentEnabled(1));
  Driver::answerNextFilePanel({Library(), music + "/Albums"});
  page->btnPlusMinus->performClick(0);
  Driver::processEvents();
  EXPECT_EQ(Texts(page->lstLibPaths), (std::vector<std::string>{music, Library()}));
  EXPECT_EQ(Get(s, L"LibPaths"), music + "\r" + Library());
  // A folder that is there has no mark.
  EXPECT_EQ(page->tableFolders->displayedCell("folder", 1).text, "library");
  EXPECT_FALSE(page->tableFolders->displayedCell("folder", 1).grayed);
  // Drops go between rows only; a file URL gives its path, other URLs are skipped.
  EXPECT_FALSE(page->validateDrop({"/srv/a"}, 0, true));
  EXPECT_TRUE(page->validateDrop({"/srv/a"}, 0, false));
  EXPECT_FALSE(page->validateDrop({"https://example.com/a"}, 0, false));
  EXPECT_TRUE(page->acceptDrop({"file:///srv/with%20space", "https://example.com/x", "/srv/b"}, 1));
  EXPECT_EQ(Texts(page->lstLibPaths), (std::vector<std::string>{music, "/srv/with space", "/srv/b", Library()}));
  EXPECT_EQ(page->tableFolders->numberOfRows(), 4);

  // Removing: by the minus segment on the selection, by the Delete key, out of range no.
  page->tableFolders->selectRow(1);
  EXPECT_TRUE(page->btnPlusMinus->isSegmentEnabled(1));
  page->btnPlusMinus->performClick(1);
  EXPECT_EQ(Texts(page->lstLibPaths), (std::vector<std::string>{music, "/srv/b", Library()}));
  EXPECT_FALSE(page->removeFolderByIdx(3));
  EXPECT_FALSE(page->removeFolderByIdx(-1));
  page->tableFolders->selectRow(1);
  EXPECT_TRUE(page->handleDeleteKey(*page->tableFolders));
  EXPECT_EQ(Get(s, L"LibPaths"), music + "\r" + Library());
  EXPECT_EQ(page->tableFolders->numberOfRows(), 2);

  // Opening a folder goes to the desktop; the context menu follows the clicked row.
  Driver::takeDesktopCalls();
  page->tableFolders->selectRow(1);
  EXPECT_TRUE(page->startEditingByEnterKey(*page->tableFolders));
  EXPECT_FALSE(page->showFolderByIdx(5));
  page->tableFolders->rightClickRow(0);
  ob::kit::Menu* rowMenu = page->tableFolders->menu();
  ASSERT_NE(rowMenu, nullptr);
  rowMenu->update();
  rowMenu->itemWithTitle("Show in File Manager")->performAction();
  EXPECT_EQ(Driver::takeDesktopCalls(), (std::vector<std::string>{"openFile " + Library(), "openFile " + music}));

  // Name and state go to the copy; the engine's sync is untouched until the commit.
  page->checkEnabled->performClick();
  EXPECT_EQ(Get(s, L"Disabled"), "1");
  page->checkEnabled->performClick();
  EXPECT_EQ(Get(s, L"Disabled"), "0");
  page->checkEnabled->performClick();
  page->editDisplayedName->setText("Shelf");
  page->editDisplayedName->onCommit();
  EXPECT_EQ(Get(s, L"ShownName"), "Shelf");
  EXPECT_EQ(Get(EngineSettings(), L"ShownName"), "Undefined");

  // The next-run option is stored at once and shows its check mark.
  page->onOptions(*page->btnOptions);
  ob::kit::Menu* options = Driver::lastPoppedUpMenu();
  ASSERT_EQ(options, page->menuOptions.get());
  EXPECT_FALSE(options->itemWithTitle("View Sync Log")->isEnabled());
  EXPECT_TRUE(options->itemWithTitle("Show Detailed Logs")->isEnabled());
  EXPECT_TRUE(options->itemWithTitle("Change Location...")->isEnabled());
  options->itemWithTag(OBConfigureSyncGeneralView::kNextSyncAll)->performAction();
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 8);
  EXPECT_EQ(fs::status(env_.Root() + "/XRegistry").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  options->update();
  EXPECT_TRUE(options->itemWithTag(OBConfigureSyncGeneralView::kNextSyncAll)->checked());
  EXPECT_FALSE(options->itemWithTag(OBConfigureSyncGeneralView::kNextSyncCheck)->checked());

  // The logs: the run log opens once it has something in it.
  const std::string log = XNativePath::Encode(SyncPaths::LogFile(L"1111", false).p);
  std::ofstream(log) << "a run";
  options->update();
  ASSERT_TRUE(options->itemWithTitle("View Sync Log")->isEnabled());
  options->itemWithTitle("View Sync Log")->performAction();
  options->itemWithTitle("Show Detailed Logs")->performAction();
  EXPECT_EQ(Driver::takeDesktopCalls(),
            (std::vector<std::string>{"openFile " + log, "openFile " + fs::path(log).parent_path().string()}));
  EXPECT_TRUE(page->logWindow.expired());
  // Where no program opens them, they show in a window of the application's own.
  Driver::setDesktopAvailable(false);
  options->itemWithTitle("View Sync Log")->performAction();
  auto shown = page->logWindow.lock();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->window().isVisible());
  EXPECT_EQ(shown->window().title(), "Sync Log: Shelf");
  EXPECT_EQ(shown->shownPath(), log);
  EXPECT_EQ(shown->shownText(), "a run");
  shown->close();
  options->itemWithTitle("Show Detailed Logs")->performAction();
  shown = page->logWindow.lock();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->window().title(), "Detailed Logs: Shelf");
  EXPECT_EQ(shown->files(), std::vector<std::string>{log});
  shown->close();
  Driver::setDesktopAvailable(true);
  Driver::takeDesktopCalls();

  // Another folder as the location: the next run checks what is there.
  const std::string other = env_.Root() + "/other";
  fs::create_directories(other);
  Driver::answerNextFilePanel({other});
  options->itemWithTitle("Change Location...")->performAction();
  Driver::processEvents();
  EXPECT_EQ(Get(s, L"ShareLocation"), other);
  EXPECT_EQ(Get(s, L"Removeable_DriveShowName"), "Local: " + other);
  EXPECT_EQ(page->strLocation, "Using Location 'Local: " + other + "'");
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 4);

  // OK commits all of it.
  view->btnOK->performClick();
  NTag now = EngineSettings();
  EXPECT_EQ(Get(now, L"ShownName"), "Shelf");
  EXPECT_EQ(Get(now, L"Disabled"), "1");
  EXPECT_EQ(Get(now, L"LibPaths"), music + "\r" + Library());
  EXPECT_EQ(Get(now, L"ShareLocation"), other);
  EXPECT_EQ(list_->mainTable->displayedCell("name", 0).text, "Shelf");
  EXPECT_TRUE(list_->mainTable->displayedCell("name", 0).grayed);
}

// A removable sync's "Change Location..." opens the removable-disk panel in its edit mode;
// the volume chosen there becomes the sync's drive and nothing else changes; the panel
// goes back to the configure view.
TEST_F(ConfigureSyncTest, ARemovableSyncMovesToTheVolumeChosenInTheDiskPanel) {
  const std::string old = env_.Root() + "/OLDSTICK";
  const std::string stick = env_.Root() + "/NEWSTICK";
  fs::create_directories(old);
  fs::create_directories(stick);
  StartEngine({{L"Type", L"1"},
               {L"Removeable_Drive", XNativePath::Decode(old).p},
               {L"Removeable_DriveShowName", L"Removable Disk: OLDSTICK"}});
  FakeVolumeSource volumes;
  volumes.Set({FakeVolumeSource::Make(stick, "NEWSTICK")});
  OBAddSyncRemovable::volumeSource = &volumes;
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  page->onOptions(*page->btnOptions);
  ob::kit::Menu* options = Driver::lastPoppedUpMenu();
  ASSERT_NE(options, nullptr);
  ASSERT_TRUE(options->itemWithTitle("Change Location...")->isEnabled());
  options->itemWithTitle("Change Location...")->performAction();
  auto panel = std::dynamic_pointer_cast<OBAddSyncRemovable>(Host().currentPanel());
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->editing());
  EXPECT_EQ(panel->editSelectedURL, old);
  ASSERT_TRUE(Driver::waitUntil([&] { return panel->table->numberOfRows() == 1; }));
  panel->table->selectRow(0);
  ASSERT_TRUE(Driver::pressButton(Host().mainWindow(), "OK"));
  EXPECT_EQ(Host().currentPanel(), std::static_pointer_cast<KVCPanel>(view));
  NTag& s = *view->settings();
  EXPECT_EQ(Get(s, L"Removeable_Drive"), stick);
  EXPECT_EQ(Get(s, L"Removeable_DriveShowName"), "Removable Disk: OLDSTICK");
  EXPECT_FALSE(fs::exists(stick + "/Orbisync"));
  // Still only in the copy until the view is left.
  EXPECT_EQ(Get(EngineSettings(), L"Removeable_Drive"), old);
  view->btnOK->performClick();
  EXPECT_EQ(Get(EngineSettings(), L"Removeable_Drive"), stick);
  OBAddSyncRemovable::volumeSource = nullptr;
}

TEST_F(ConfigureSyncTest, ClearingTheIndexAndRemovingTheSyncAskFirst) {
  fs::create_directories(Library());
  MakeTone(Library() + "/a.flac");
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  view->triggerIndexing();
  ASSERT_TRUE(Driver::waitUntil([&] { return !view->isIndexing() && engine_->Indexer().FileCount() > 0; }, 20000));

  Driver::answerNextAlert("No");
  page->onRescanDatabase();
  Driver::processEvents();
  EXPECT_GT(engine_->Indexer().FileCount(), 0u);
  Driver::answerNextAlert("Yes");
  Driver::answerNextAlert("OK");
  page->onRescanDatabase();
  Driver::processEvents();
  EXPECT_EQ(engine_->Indexer().FileCount(), 0u);
  EXPECT_EQ(Driver::takeAlertsShown(),
            (std::vector<std::string>{"Clear internal database (next sync all source files have to be rescanned)?",
                                      "Clear internal database (next sync all source files have to be rescanned)?",
                                      "Database cleared."}));

  // "No" keeps the sync and the view; "Yes" removes it and goes back to the list.
  Driver::answerNextAlert("No");
  page->onRemoveSync();
  Driver::processEvents();
  EXPECT_EQ(Host().currentPanel(), std::static_pointer_cast<KVCPanel>(view));
  std::ofstream(env_.Profile("FileList-1111.fl")) << "list";
  Driver::answerNextAlert("Yes");
  page->onRemoveSync();
  Driver::processEvents();
  EXPECT_EQ(Host().currentPanel(), std::static_pointer_cast<KVCPanel>(list_));
  EXPECT_EQ(engine_->GetSyncCount(), 0);
  EXPECT_EQ(list_->mainTable->numberOfRows(), 0);
  EXPECT_FALSE(fs::exists(env_.Profile("FileList-1111.fl")));
  // A second commit of the same view (a late Escape) changes nothing.
  view->endDialog();
  EXPECT_EQ(engine_->GetSyncCount(), 0);
  list_->mainTable->setDelegate(nullptr);
  engine_.reset();
  clsSyncManager reread;
  EXPECT_EQ(reread.GetSyncCount(), 0);
  list_->mainTable->setDelegate(list_.get());
}

TEST_F(ConfigureSyncTest, NewSyncsGetTheirDefaultsOnceAndAreAddedOnOK) {
  StartEngine();
  const std::string folder = env_.Root() + "/new place";
  fs::create_directories(folder);
  auto view = OBConfigureSyncView::newLocalFolder(folder);
  EXPECT_TRUE(view->isNewSync());
  NTag& s = *view->settings();
  EXPECT_EQ(Get(s, L"Type"), "2");
  EXPECT_EQ(Get(s, L"ShareLocation"), folder);
  EXPECT_EQ(Get(s, L"Removeable_DriveShowName"), "Local: " + folder);
  EXPECT_EQ(Get(s, L"ShownName"), "Undefined");
  EXPECT_FALSE(s.GetTag(L"uniqueid").IsEmpty());
  EXPECT_EQ(Get(s, L"ReSync"), "6");
  EXPECT_EQ(Get(s, L"SyncSupports"), "57");
  EXPECT_EQ(Get(s, L"WriteUntil"), "50MB free space remains");
  Host().setCurrentPanel(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->editDisplayedName->text(), "Local: " + folder);
  Driver::pressButton(Host().mainWindow(), "OK");
  ASSERT_EQ(engine_->GetSyncCount(), 2);
  EXPECT_EQ(list_->mainTable->numberOfRows(), 2);
  EXPECT_EQ(Get(EngineSettings(1), L"ShownName"), "Local: " + folder);

  // A wizard's prepared settings (with an id) are committed as they are, as a new sync.
  NTag prepared;
  prepared.SetTag(L"Type", L"1");
  prepared.SetTag(L"uniqueid", L"777");
  prepared.SetTag(L"ShownName", L"STICK");
  auto fromWizard = OBConfigureSyncView::newSync(prepared);
  EXPECT_TRUE(fromWizard->isNewSync());
  EXPECT_TRUE(fromWizard->settings()->GetTag(L"WriteUntil").IsEmpty());
  Host().setCurrentPanel(fromWizard);
  // A removable disk offers eject; changing the disk waits for the wizard's panel.
  fromWizard->selectPage(7);
  EXPECT_TRUE(dynamic_cast<OBConfigureSyncAdvancedView*>(fromWizard->activePage())->supportEject);
  fromWizard->panelCancel();
  ASSERT_EQ(engine_->GetSyncCount(), 3);
  EXPECT_EQ(Get(EngineSettings(2), L"uniqueid"), "777");
  EXPECT_EQ(Get(EngineSettings(2), L"SyncSupports"), "63");
  EXPECT_TRUE(EngineSettings(2).GetTag(L"WriteUntil").IsEmpty());

  // Prepared settings of a sync that exists (the phone app that paired again with the
  // sync it had unpaired) edit that sync: committed in its place, not added beside it.
  NTag existing;
  existing.CopyFrom(EngineSettings(2));
  existing.SetTag(L"ShownName", L"STICK AGAIN");
  auto again = OBConfigureSyncView::newSync(existing);
  EXPECT_FALSE(again->isNewSync());
  Host().setCurrentPanel(again);
  again->onOK();
  ASSERT_EQ(engine_->GetSyncCount(), 3);
  EXPECT_EQ(Get(EngineSettings(2), L"uniqueid"), "777");
  EXPECT_EQ(Get(EngineSettings(2), L"ShownName"), "STICK AGAIN");

  // Removing a sync that was never added changes nothing.
  auto never = OBConfigureSyncView::newLocalFolder(folder);
  Host().setCurrentPanel(never);
  never->settings()->SetTag(L"DestroySync", L"1");
  never->onOK();
  EXPECT_EQ(engine_->GetSyncCount(), 3);
}

TEST_F(ConfigureSyncTest, DestinationsThisVersionCannotReachSayWhy) {
  StartEngine({{L"Type", L"9"}});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->labelNotice->isHidden());
  EXPECT_NE(page->labelNotice->text().find("The destination of this sync is not available in this version"),
            std::string::npos);
  EXPECT_EQ(Get(*view->settings(), L"SyncSupports"), "0");
  page->menuOptions->update();
  EXPECT_FALSE(page->menuOptions->itemWithTitle("Change Location...")->isEnabled());
  view->onOK();
}

TEST_F(ConfigureSyncTest, DeleteAllFilesOnTheNextSyncEmptiesTheDestination) {
  fs::create_directories(Library() + "/Mara");
  const std::string wav = env_.Root() + "/tone.wav";
  MakeTone(wav);
  ASSERT_EQ(Shell("lame --quiet --tt Beacon --ta Mara " + Q(wav) + " " + Q(Library() + "/Mara/Beacon.mp3")), 0);
  StartEngine({{L"Copy1To1", L".mp3"}, {L"Naming", L"[artist]/[title]"}}, true);
  auto runOnce = [&] {
    clsASync& sync = *engine_->Syncs[0];
    const uint32_t ended = sync.RunsEnded;
    ASSERT_TRUE(engine_->RequestSyncByID(L"1111"));
    ASSERT_TRUE(Driver::waitUntil([&] { return sync.RunsEnded > ended && !sync.Running; }, 60000));
  };
  runOnce();
  ASSERT_TRUE(fs::exists(Dest() + "/Mara/Beacon.mp3"));

  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  page->menuOptions->update();
  Driver::answerNextAlert("Delete on Next Sync");
  page->menuOptions->itemWithTag(OBConfigureSyncGeneralView::kNextSyncRemoveAll)->performAction();
  Driver::processEvents();
  Driver::takeAlertsShown();
  view->onOK();
  runOnce();
  EXPECT_FALSE(fs::exists(Dest() + "/Mara/Beacon.mp3"));
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 0);
  // The summary log the row menu's "View Sync Log" opens says that the file went.
  const std::string log = list_->logFileByIndex(0);
  ASSERT_FALSE(log.empty());
  const std::string summary = WLLogViewer::ReadLogText(log);
  const size_t lastRun = summary.rfind("Sync started on ");
  ASSERT_NE(lastRun, std::string::npos) << summary;
  EXPECT_NE(summary.find(" Removed 1 file from the destination", lastRun), std::string::npos) << summary;
}

// Emptying the destination on the next run is armed only after a question that names
// the destination and has No as its default; the option chosen again is cleared, also
// the others.
TEST_F(ConfigureSyncTest, DeletingAllFilesOnTheNextSyncAsksFirstAndASecondClickClearsIt) {
  StartEngine();
  clsSyncManager::SetNextSyncOption(L"1111", 0);
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  ob::kit::Menu& options = *page->menuOptions;
  options.update();
  ob::kit::MenuItem* removeAll = options.itemWithTag(OBConfigureSyncGeneralView::kNextSyncRemoveAll);
  ASSERT_NE(removeAll, nullptr);

  // Escape and Return both answer No: nothing is armed.
  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    Driver::answerNextAlertWithKey(key);
    removeAll->performAction();
    Driver::processEvents();
    EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 0);
  }
  const std::vector<std::string> asked = Driver::takeAlertsShown();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "Delete all files from \u201cKitchen\u201d at Local: " + Dest() + " on the next sync?");

  // Confirmed: armed, and shown checked.
  Driver::answerNextAlert("Delete on Next Sync");
  removeAll->performAction();
  Driver::processEvents();
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), OBConfigureSyncGeneralView::kNextSyncRemoveAll);
  options.update();
  EXPECT_TRUE(removeAll->checked());
  EXPECT_EQ(Driver::takeAlertsShown().size(), 1u);
  // A second click takes it back, without a question.
  removeAll->performAction();
  Driver::processEvents();
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 0);
  options.update();
  EXPECT_FALSE(removeAll->checked());
  EXPECT_TRUE(Driver::takeAlertsShown().empty());

  // The other options: set at once, cleared by a second click.
  ob::kit::MenuItem* again = options.itemWithTag(OBConfigureSyncGeneralView::kNextSyncAll);
  again->performAction();
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), OBConfigureSyncGeneralView::kNextSyncAll);
  again->performAction();
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 0);
  EXPECT_TRUE(Driver::takeAlertsShown().empty());
  view->onOK();
}

// The delete question names the destination once when the sync is still called by it
// (the default name), and name and destination when the name is the user's own.
TEST_F(ConfigureSyncTest, TheDeleteQuestionNamesTheDestinationOnce) {
  const std::string where = "Local: " + Dest();
  StartEngine({{L"ShownName", XNativePath::Decode(where).p}});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  struct Case {
    std::string name;
    std::string named;
  };
  const std::vector<Case> cases = {
      {where, "\u201c" + where + "\u201d"},
      {"Kitchen", "\u201cKitchen\u201d at " + where},
      // A name that only begins like the destination is the user's own.
      {where + " 2", "\u201c" + where + " 2\u201d at " + where},
      {"Undefined", where},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page->editDisplayedName->setText(c.name);
    page->editDisplayedName->onCommit();
    page->menuOptions->update();
    Driver::answerNextAlert("No");
    page->menuOptions->itemWithTag(OBConfigureSyncGeneralView::kNextSyncRemoveAll)->performAction();
    Driver::processEvents();
    const std::vector<std::string> asked = Driver::takeAlertsShown();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Delete all files from " + c.named + " on the next sync?");
    EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 0);
  }
  view->onOK();
}

// An FTP sync is named by its host, never by a login written into it.
TEST_F(ConfigureSyncTest, TheDeleteQuestionNeverShowsALoginInTheFtpHost) {
  StartEngine({{L"Type", L"5"},
               {L"ShownName", L"Undefined"},
               {L"ShareLocation", L""},
               {L"Removeable_DriveShowName", L""},
               {L"FTP_Host", L"u:secret@nas.local"},
               {L"FTP_Path", L"/music"}});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  page->menuOptions->update();
  Driver::answerNextAlert("No");
  page->menuOptions->itemWithTag(OBConfigureSyncGeneralView::kNextSyncRemoveAll)->performAction();
  Driver::processEvents();
  const std::vector<std::string> asked = Driver::takeAlertsShown();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Delete all files from ftp://nas.local/music on the next sync?");
  EXPECT_EQ(asked[0].find("secret"), std::string::npos) << asked[0];
  EXPECT_EQ(asked[0].find("u:"), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("nas.local"), std::string::npos) << asked[0];
  view->onOK();
}

// Quitting (the application's way out, after Ctrl+Q) with the view open keeps its edits,
// the name still being typed included, as OK does; the engine saves them on the way out.
TEST_F(ConfigureSyncTest, QuittingWithTheViewOpenKeepsItsEditsAsOKDoes) {
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* general = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(general, nullptr);
  general->editDisplayedName->focus();
  general->editDisplayedName->setText("");
  Driver::typeText(*general->editDisplayedName, "Hall");
  EXPECT_EQ(Get(EngineSettings(), L"ShownName"), "Kitchen");
  delegate_.applicationWillTerminate(*ob::kit::App::shared());
  Driver::processEvents();
  EXPECT_EQ(Get(EngineSettings(), L"ShownName"), "Hall");
  EXPECT_EQ(engine_->GetSyncCount(), 1);
  // What the engine writes when the program ends holds it.
  engine_->SaveOnDestroy = true;
  list_->mainTable->setDelegate(nullptr);
  engine_.reset();
  list_->mainTable->setDelegate(list_.get());
  const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env_.Profile("Syncs.bin"));
  ASSERT_GT(saved.size(), 4u);
  NTag after;
  after.FromRawData(reinterpret_cast<const char*>(saved.data()) + 4, static_cast<int64_t>(saved.size() - 4));
  EXPECT_EQ(Get(after, L"ShownName"), "Hall");
}

// Closing the window by its close button keeps the edits too.
TEST_F(ConfigureSyncTest, ClosingTheWindowWithTheViewOpenKeepsItsEdits) {
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* general = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(general, nullptr);
  general->editDisplayedName->setText("Porch");
  general->editDisplayedName->onCommit();
  Host().window().performClose();
  Driver::processEvents();
  EXPECT_EQ(Get(EngineSettings(), L"ShownName"), "Porch");
}

// "Change Location..." refuses the library folder itself (also written with a trailing
// "/" or reached through a link): the one answer opens the chooser again and the location
// stays. A folder inside the library, or one holding it, is said first; "Choose Another
// Folder" opens the chooser again, "Use This Folder" takes it.
TEST_F(ConfigureSyncTest, ChangeLocationRefusesTheLibraryAndWarnsOfAFolderInIt) {
  StartEngine();
  const std::string link = env_.Root() + "/library-link";
  fs::create_directories(Library() + "/copies");
  fs::create_directory_symlink(Library(), link);
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  ob::kit::Menu* options = page->menuOptions.get();
  ASSERT_NE(options, nullptr);
  NTag& s = *view->settings();
  for (const std::string& chosen : {Library(), Library() + "/", link}) {
    SCOPED_TRACE(chosen);
    Driver::answerNextFilePanel({chosen});
    Driver::answerNextAlert("Choose Another Folder");
    Driver::answerNextFilePanel({});
    options->itemWithTitle("Change Location...")->performAction();
    ASSERT_TRUE(Driver::waitUntil([] { return Driver::unusedAnswers() == 0; }));
    Driver::processEvents();
    const std::vector<std::string> alerts = Driver::takeAlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Choose a folder outside the library"), std::string::npos) << alerts[0];
    EXPECT_EQ(Get(s, L"ShareLocation"), Dest());
  }
  for (const std::string& chosen : {Library() + "/copies", env_.Root()}) {
    SCOPED_TRACE(chosen);
    const std::string before = Get(s, L"ShareLocation");
    Driver::answerNextFilePanel({chosen});
    Driver::answerNextAlert("Choose Another Folder");
    Driver::answerNextFilePanel({});
    options->itemWithTitle("Change Location...")->performAction();
    ASSERT_TRUE(Driver::waitUntil([] { return Driver::unusedAnswers() == 0; }));
    Driver::processEvents();
    EXPECT_EQ(Driver::takeAlertsShown().size(), 1u);
    EXPECT_EQ(Get(s, L"ShareLocation"), before);
    Driver::answerNextFilePanel({chosen});
    Driver::answerNextAlert("Use This Folder");
    options->itemWithTitle("Change Location...")->performAction();
    ASSERT_TRUE(Driver::waitUntil([] { return Driver::unusedAnswers() == 0; }));
    Driver::processEvents();
    const std::vector<std::string> alerts = Driver::takeAlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find(chosen == env_.Root() ? "holds the library folder" : "lies inside the library folder"),
              std::string::npos)
        << alerts[0];
    EXPECT_EQ(Get(s, L"ShareLocation"), chosen);
  }
}

// The library's "+" refuses the destination folder (and a link to it) as a library
// folder and warns of one that holds it or lies inside it, as the wizard does.
TEST_F(ConfigureSyncTest, AddingTheDestinationAsALibraryFolderIsRefused) {
  StartEngine();
  const std::string link = env_.Root() + "/dest-link";
  fs::create_directories(Dest() + "/inner");
  fs::create_directory_symlink(Dest(), link);
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  NTag& s = *view->settings();
  for (const std::string& chosen : {Dest(), link}) {
    SCOPED_TRACE(chosen);
    Driver::answerNextFilePanel({chosen});
    Driver::answerNextAlert("Choose Another Folder");
    Driver::answerNextFilePanel({});
    page->btnPlusMinus->performClick(0);
    ASSERT_TRUE(Driver::waitUntil([] { return Driver::unusedAnswers() == 0; }));
    Driver::processEvents();
    const std::vector<std::string> alerts = Driver::takeAlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("is the library folder"), std::string::npos) << alerts[0];
    EXPECT_EQ(Get(s, L"LibPaths"), Library());
  }
  // A drop of the destination is refused the same way.
  Driver::answerNextAlert("Choose Another Folder");
  Driver::answerNextFilePanel({});
  EXPECT_TRUE(page->acceptDrop({Dest()}, 0));
  ASSERT_TRUE(Driver::waitUntil([] { return Driver::unusedAnswers() == 0; }));
  Driver::processEvents();
  EXPECT_EQ(Driver::takeAlertsShown().size(), 1u);
  EXPECT_EQ(Get(s, L"LibPaths"), Library());
  // A folder inside the destination: asked, then added.
  Driver::answerNextFilePanel({Dest() + "/inner"});
  Driver::answerNextAlert("Use This Folder");
  page->btnPlusMinus->performClick(0);
  ASSERT_TRUE(Driver::waitUntil([] { return Driver::unusedAnswers() == 0; }));
  Driver::processEvents();
  const std::vector<std::string> alerts = Driver::takeAlertsShown();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("holds the library folder"), std::string::npos) << alerts[0];
  EXPECT_EQ(Get(s, L"LibPaths"), Library() + "\r" + Dest() + "/inner");
}

enum class LeaveBy { OK, Quit };

class EngineValuesTest : public ConfigureSyncTest, public ::testing::WithParamInterface<LeaveBy> {};

// What the engine sets on the sync while the view is open (the phone's unpair mark, the
// file system a run learnt, anything else) outlives the view's OK and a quit, which
// write back only what the user changed; "Syncs.bin" holds both.
TEST_P(EngineValuesTest, WhatTheEngineSetWhileTheViewWasOpenSurvives) {
  const LeaveBy leave = GetParam();
  {
    StartEngine({{L"Marker", L"old"}});
    std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
    ASSERT_TRUE(view);
    auto* general = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
    ASSERT_NE(general, nullptr);
    general->editDisplayedName->focus();
    ob::kit::selectAllText(*general->editDisplayedName);
    Driver::typeText(*general->editDisplayedName, "Hall");
    // A setting the user removes goes, one the engine changes meanwhile stays changed.
    view->settings()->DeleteTag(L"Naming");
    ASSERT_TRUE(engine_->SetSyncSetting(L"1111", clsASync::kUnpairRequested, L"1"));
    ASSERT_TRUE(engine_->SetSyncSetting(L"1111", L"ShareLocationMount", L"tmpfs 0:77"));
    ASSERT_TRUE(engine_->SetSyncSetting(L"1111", L"Marker", L"new"));
    // A run while the view is open: what it stores stays too.
    RunOnce();
    NTag afterRun = EngineSettings();
    if (leave == LeaveBy::OK) {
      ASSERT_TRUE(Driver::clickButton(Host().mainWindow(), "OK"));
    } else {
      delegate_.applicationWillTerminate(*ob::kit::App::shared());
    }
    Driver::processEvents();
    NTag engine = EngineSettings();
    EXPECT_EQ(Get(engine, L"ShownName"), "Hall");
    EXPECT_EQ(Get(engine, L"Naming"), "");
    EXPECT_EQ(Get(engine, clsASync::kUnpairRequested), "1");
    // What the run learnt of the folder's file system (it replaced the value set before).
    const std::string mount = Get(afterRun, L"ShareLocationMount");
    EXPECT_FALSE(mount.empty());
    EXPECT_EQ(Get(engine, L"ShareLocationMount"), mount);
    EXPECT_EQ(Get(engine, L"Marker"), "new");
    // Every other setting is as the engine had it after the run.
    for (int64_t i = 0; i < afterRun.Count(); ++i) {
      const std::wstring name = afterRun.GetAt(i)->Name.p;
      if (name == L"ShownName" || name == L"Naming") continue;
      EXPECT_EQ(Get(engine, name.c_str()), XStr(afterRun.GetAt(i)->Value).GetUTF8()) << XStr(name.c_str()).GetUTF8();
    }
    const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env_.Profile("Syncs.bin"));
    ASSERT_GT(saved.size(), 4u);
    NTag stored;
    stored.FromRawData(reinterpret_cast<const char*>(saved.data()) + 4, static_cast<int64_t>(saved.size() - 4));
    EXPECT_EQ(Get(stored, L"ShownName"), "Hall");
    EXPECT_EQ(Get(stored, clsASync::kUnpairRequested), "1");
    EXPECT_EQ(Get(stored, L"ShareLocationMount"), mount);
    EXPECT_EQ(Get(stored, L"Marker"), "new");
  }
}

INSTANTIATE_TEST_SUITE_P(Leave, EngineValuesTest, ::testing::Values(LeaveBy::OK, LeaveBy::Quit),
                         [](const ::testing::TestParamInfo<LeaveBy>& info) {
                           return std::string(info.param == LeaveBy::OK ? "ByOK" : "ByQuit");
                         });

// What a run learnt of the old location while the view was open goes when the user
// chooses another location: it names the old one.
TEST_F(ConfigureSyncTest, ANewLocationDropsWhatWasLearntOfTheOldOneMeanwhile) {
  StartEngine();
  const std::string other = env_.Root() + "/other";
  fs::create_directories(other);
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(engine_->SetSyncSetting(L"1111", L"ShareLocationMount", L"tmpfs 0:77"));
  Driver::answerNextFilePanel({other});
  page->menuOptions->itemWithTitle("Change Location...")->performAction();
  Driver::processEvents();
  view->btnOK->performClick();
  NTag engine = EngineSettings();
  EXPECT_EQ(Get(engine, L"ShareLocation"), other);
  EXPECT_EQ(engine.FindTag(L"ShareLocationMount"), nullptr);
}

// The settings a change of the user replaces go over what the engine holds for the same
// setting: the user's is the later word.
TEST_F(ConfigureSyncTest, TheUsersChangeOfASettingTheEngineAlsoSetWins) {
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  view->settings()->SetTag(L"ShownName", L"Porch");
  ASSERT_TRUE(engine_->SetSyncSetting(L"1111", L"ShownName", L"Engine"));
  view->btnOK->performClick();
  EXPECT_EQ(Get(EngineSettings(), L"ShownName"), "Porch");
}

// A folder sync set up without a shown name (as the command-line driver adds one) names
// its folder on the General page.
TEST_F(ConfigureSyncTest, AFolderSyncWithoutAShownNameNamesItsFolder) {
  NTag settings = FolderSync(Dest());
  settings.DeleteTag(L"Removeable_DriveShowName");
  StartEngineWith({&settings});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* general = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->strLocation, "Using Location 'Local: " + Dest() + "'");
  EXPECT_FALSE(general->labelLocation->isHidden());
  view->btnOK->performClick();
  // Showing it wrote nothing.
  EXPECT_EQ(Get(EngineSettings(), L"Removeable_DriveShowName"), "");
}

// The view of a sync the phone app unpaired shows the sync off and says why; its own
// switch is left as it was.
TEST_F(ConfigureSyncTest, AnUnpairedPhoneSyncsViewSaysSo) {
  NTag phone;
  phone.SetTag(L"Type", L"3");
  phone.SetTag(L"uniqueid", L"1111");
  phone.SetTag(L"ShownName", L"Anna's phone");
  phone.SetTag(L"WhenSync", L"1");
  phone.SetTag(L"LibPaths", XNativePath::Decode(Library()).p);
  phone.SetTag(clsASync::kUnpairRequested, L"1");
  std::filesystem::create_directories(Library());
  StartEngineWith({&phone});
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  auto* general = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
  ASSERT_NE(general, nullptr);
  EXPECT_FALSE(general->checkEnabled->checked());
  EXPECT_FALSE(general->checkEnabled->isEnabled());
  EXPECT_FALSE(general->labelNotice->isHidden());
  EXPECT_NE(general->labelNotice->text().find("unpaired"), std::string::npos) << general->labelNotice->text();
  view->btnOK->performClick();
  NTag engine = EngineSettings();
  EXPECT_EQ(Get(engine, L"Disabled"), "");
  EXPECT_EQ(Get(engine, clsASync::kUnpairRequested), "1");
}

// A change of the formats, encoders or effects of an existing sync says that it applies to
// the files stored from now on, and offers to store every file again at the next run.
TEST_F(ConfigureSyncTest, AChangeOfFormatsOrEffectsOffersToSyncEveryFileAgain) {
  StartEngine();
  std::shared_ptr<OBConfigureSyncView> view = OpenFirst();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->labelStoredLater->isHidden());
  EXPECT_TRUE(view->btnSyncAgain->isHidden());
  for (const wchar_t* name : {L"DSPSettings", L"LossyEnc", L"Copy1To1"}) {
    SCOPED_TRACE(XStr(name).GetUTF8());
    const XStr before = view->settings()->GetTag(name);
    view->settings()->SetTag(name, L"changed");
    view->updateStoredLaterNotice();
    EXPECT_FALSE(view->labelStoredLater->isHidden());
    EXPECT_NE(view->labelStoredLater->text().find("from now on"), std::string::npos);
    EXPECT_FALSE(view->btnSyncAgain->isHidden());
    // Set back as it was: nothing to say.
    view->settings()->SetTag(name, before.p);
    view->updateStoredLaterNotice();
    EXPECT_TRUE(view->labelStoredLater->isHidden());
    EXPECT_TRUE(view->btnSyncAgain->isHidden());
  }
  view->settings()->SetTag(L"DSPSettings", L"-dspeffect1=\"Resample=-frequency={qt}44100{qt}\"");
  view->selectPage(3);
  EXPECT_FALSE(view->btnSyncAgain->isHidden());
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 0);
  ASSERT_TRUE(Driver::pressButton(Host().mainWindow(), "Sync Every File Again"));
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"1111"), 8);
  EXPECT_TRUE(view->btnSyncAgain->isHidden());
  EXPECT_NE(view->labelStoredLater->text().find("stores every file again"), std::string::npos);
  view->btnOK->performClick();
}

}  // namespace
