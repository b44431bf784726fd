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

#include "../../sync/SyncTestEnv.h"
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
#include "app/sync_ui/OBNamingSheet.h"
#include "app/sync_ui/OBSelectAlbums.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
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

using Settings = std::map<std::wstring, std::wstring>;

std::string Get(NTag& settings, const wchar_t* name) { return settings.GetTag(name).GetUTF8(); }

std::string Q(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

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

class FilterAndPlaylistPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallBuiltinModules();
    clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
    OBMainView::configureSync = &OBConfigureSyncView::showForList;
  }
  static void TearDownTestSuite() {
    OBMainView::configureSync = nullptr;
    OBMainView::releaseInstance();
  }

  std::string Dest() const { return env_.Root() + "/dest"; }
  std::string Library() const { return env_.Root() + "/library"; }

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
    fs::create_directories(Dest());
    fs::create_directories(Library());
    NTag settings;
    settings.SetTag(L"Type", L"2");
    settings.SetTag(L"uniqueid", L"1111");
    settings.SetTag(L"ShownName", L"Kitchen");
    settings.SetTag(L"ShareLocation", XNativePath::Decode(Dest()).p);
    settings.SetTag(L"Removeable_DriveShowName", (L"Local: " + std::wstring(XNativePath::Decode(Dest()).p)).c_str());
    settings.SetTag(L"LibPaths", XNativePath::Decode(Library()).p);
    clsASync::SetDefaultSettings(settings);
    settings.SetTag(L"WhenSync", L"1");
    settings.SetTag(L"Copy1To1", L".mp3");
    settings.SetTag(L"Naming", L"[artist]/[title]");
    settings.SetTag(L"LibPaths", XNativePath::Decode(Library()).p);
    for (const auto& [name, value] : extra) settings.SetTag(name.c_str(), value.c_str());
    XMemBuffer blob;
    ASSERT_TRUE(settings.ToRawData(blob));
    std::vector<uint8_t> file;
    const uint32_t n = static_cast<uint32_t>(blob.used);
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(n >> (8 * i)));
    file.insert(file.end(), blob.data, blob.data + blob.used);
    fs::create_directories(env_.Profile(""));
    SyncTestEnv::WriteBytes(env_.Profile("Syncs.bin"), file);
    engine_ = std::make_unique<clsSyncManager>();
    engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(ORBISYNC_PROGRAM));
    ASSERT_EQ(engine_->GetSyncCount(), 1);
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    delegate_.showOB();
    list_ = OBMainView::instance();
    list_->mainTable->reloadData();
    ASSERT_TRUE(Driver::waitUntil([&] { return !engine_->Indexer().IsBusy(); }, 60000));
  }

  std::shared_ptr<OBConfigureSyncView> OpenFirst() {
    list_->editSyncByIndex(0);
    auto view = std::dynamic_pointer_cast<OBConfigureSyncView>(Host().currentPanel());
    EXPECT_TRUE(view);
    return view;
  }

  KVCPanelHostBase& Host() { return *delegate_.mainHost(); }

  NTag EngineSettings() {
    NTag copy;
    std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
    std::lock_guard<std::recursive_mutex> own(engine_->Syncs[0]->Lock);
    copy.CopyFrom(engine_->Syncs[0]->Settings);
    return copy;
  }

  void RunOnce() {
    clsASync& sync = *engine_->Syncs[0];
    const uint32_t ended = sync.RunsEnded;
    ASSERT_TRUE(engine_->RequestSyncByID(L"1111"));
    ASSERT_TRUE(Driver::waitUntil([&] { return sync.RunsEnded > ended && !sync.Running; }, 60000));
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
    EXPECT_EQ(Driver::unusedAnswers(), 0u);
    Driver::reset();
    if (delegate_.mainHost()) delegate_.mainHost()->setCurrentPanel(nullptr);
    Driver::processEvents();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(nullptr);
    engine_.reset();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(list_.get());
  }

  SyncTestEnv env_;
  ScopedEnv home_{"HOME", env_.Root()};
  std::unique_ptr<clsSyncManager> engine_;
  AppDelegate delegate_;
  std::shared_ptr<OBMainView> list_;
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

}  // namespace
