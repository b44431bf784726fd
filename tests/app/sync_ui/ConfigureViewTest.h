#pragma once

// What the configure view's tests share: syncs written to "Syncs.bin" before a real
// engine starts, the sync list in the main window, the view opened from the list, runs,
// and a window that goes with each test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../sync/SyncTestEnv.h"
#include "app/kit/TableView.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"
#include "foundation/os/XMainThread.h"
#include "app/shell/VersionCheck.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "tags/NTag.h"

namespace configure_view_testing {

using Settings = std::map<std::wstring, std::wstring>;

inline std::string Get(NTag& settings, const wchar_t* name) { return settings.GetTag(name).GetUTF8(); }
inline std::string Get(NTag&& settings, const wchar_t* name) { return settings.GetTag(name).GetUTF8(); }

// A shell word for the text.
inline std::string Q(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

class ConfigureViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallBuiltinModules();
    clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
    OBMainView::configureSync = &OBConfigureSyncView::showForList;
    // The list's update check goes nowhere.
    VersionCheck::SetServer("https://127.0.0.1:1", "");
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(XWaitForBackgroundWork(60));
    OBMainView::configureSync = nullptr;
    OBMainView::releaseInstance();
  }

  std::string Dest() const { return env_.Root() + "/dest"; }
  std::string Library() const { return env_.Root() + "/library"; }

  // A folder sync to dest from the library folder that runs only when asked.
  NTag FolderSync(const std::string& dest, const wchar_t* id = L"1111", const wchar_t* name = L"Kitchen") const {
    std::filesystem::create_directories(dest);
    std::filesystem::create_directories(Library());
    NTag settings;
    settings.SetTag(L"Type", L"2");
    settings.SetTag(L"uniqueid", id);
    settings.SetTag(L"ShownName", name);
    settings.SetTag(L"WhenSync", L"1");
    settings.SetTag(L"ShareLocation", XNativePath::Decode(dest).p);
    settings.SetTag(L"Removeable_DriveShowName", (L"Local: " + std::wstring(XNativePath::Decode(dest).p)).c_str());
    settings.SetTag(L"LibPaths", XNativePath::Decode(Library()).p);
    return settings;
  }

  // Writes the syncs to "Syncs.bin", starts the engine (its conversions run in the
  // program given) and shows its list in the main window.
  void StartEngineWith(const std::vector<NTag*>& syncs, const std::string& program = ORBISYNC_PROGRAM) {
    std::vector<uint8_t> file;
    for (NTag* settings : syncs) {
      XMemBuffer blob;
      ASSERT_TRUE(settings->ToRawData(blob));
      const uint32_t n = static_cast<uint32_t>(blob.used);
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(n >> (8 * i)));
      file.insert(file.end(), blob.data, blob.data + blob.used);
    }
    std::filesystem::create_directories(env_.Profile(""));
    SyncTestEnv::WriteBytes(env_.Profile("Syncs.bin"), file);
    engine_ = std::make_unique<clsSyncManager>();
    engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(program));
    ASSERT_EQ(engine_->GetSyncCount(), static_cast<int>(syncs.size()));
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    delegate_.showOB();
    list_ = OBMainView::instance();
    list_->mainTable->reloadData();
  }

  // The sync list's edit command on a sync.
  std::shared_ptr<OBConfigureSyncView> OpenSync(int index = 0) {
    list_->editSyncByIndex(index);
    auto view = std::dynamic_pointer_cast<OBConfigureSyncView>(Host().currentPanel());
    EXPECT_TRUE(view);
    return view;
  }
  std::shared_ptr<OBConfigureSyncView> OpenFirst() { return OpenSync(0); }

  KVCPanelHostBase& Host() { return *delegate_.mainHost(); }

  // A copy of what the engine holds for a sync.
  NTag EngineSettings(int index = 0) {
    NTag copy;
    std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
    std::lock_guard<std::recursive_mutex> own(engine_->Syncs[index]->Lock);
    copy.CopyFrom(engine_->Syncs[index]->Settings);
    return copy;
  }

  // Runs the sync "1111" once and waits for the run to end.
  void RunOnce(int timeoutMs = 90000) {
    clsASync& sync = *engine_->Syncs[0];
    const uint32_t ended = sync.RunsEnded;
    ASSERT_TRUE(engine_->RequestSyncByID(L"1111"));
    ASSERT_TRUE(ob::kit::testing::Driver::waitUntil([&] { return sync.RunsEnded > ended && !sync.Running; },
                                                    timeoutMs));
  }

  void TearDown() override {
    using ob::kit::testing::Driver;
    EXPECT_EQ(Driver::unusedAnswers(), 0u);
    Driver::reset();
    // The window goes with the test, so that no list of an earlier test keeps watching
    // the engine of a later one.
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
};

}  // namespace configure_view_testing
