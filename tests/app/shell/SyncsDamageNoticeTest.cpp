// The application's start with a damaged "Syncs.bin": the engine keeps the damaged file
// aside, and the application says so once, in an alert over its main window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/App.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/VersionCheck.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XMainThread.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

using ob::kit::testing::Driver;

namespace {

constexpr char kNotice[] = "Orbisync could not read all of its syncs; the damaged settings file was kept as ";

// One record of "Syncs.bin", cut after half its bytes when cut is set.
std::vector<char> SyncRecord(const wchar_t* id, const wchar_t* name, bool cut) {
  NTag settings;
  settings.SetTag(L"uniqueid", id);
  settings.SetTag(L"Type", L"2");
  settings.SetTag(L"ShownName", name);
  settings.SetTag(L"LibPaths", L"");
  XMemBuffer blob;
  EXPECT_TRUE(settings.ToRawData(blob));
  const uint32_t n = static_cast<uint32_t>(blob.used);
  std::vector<char> record = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                              static_cast<char>(n >> 24)};
  record.insert(record.end(), blob.data, blob.data + blob.used);
  if (cut) record.resize(record.size() / 2);
  return record;
}

std::vector<std::string> KeptCopies(const std::string& profile) {
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(profile))
    if (entry.path().filename().string().rfind("Syncs-damaged-", 0) == 0) copies.push_back(entry.path().string());
  return copies;
}

TEST(SyncsDamageNotice, TheApplicationShowsItOnceAtStart) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ScopedEnv appData("_APPDATA_OVERRIDE", scratch.Path());
  ScopedEnv settingsStore("XCLASS_XREGISTRY_LOCATION", scratch.File("XRegistry"));
  XPath::SetProgramDataFolder(L"Orbisync");
  const std::string profile = scratch.File("Orbisync");
  std::vector<char> bytes = SyncRecord(L"71", L"Kitchen stick", false);
  const std::vector<char> cut = SyncRecord(L"72", L"Car stick", true);
  bytes.insert(bytes.end(), cut.begin(), cut.end());
  {
    std::ofstream out(profile + "/Syncs.bin", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  auto engine = std::make_unique<clsSyncManager>();
  // The cut record's uniqueid and Type were read: that sync stays, switched off.
  ASSERT_EQ(engine->GetSyncCount(), 2);
  EXPECT_TRUE(engine->Syncs[0]->IsEnabled());
  EXPECT_FALSE(engine->Syncs[1]->IsEnabled());
  const std::vector<std::string> copies = KeptCopies(profile);
  ASSERT_EQ(copies.size(), 1u);

  // The main window's update check goes nowhere.
  VersionCheck::SetServer("https://127.0.0.1:1", "");
  AppDelegate delegate;
  Driver::answerNextAlert("OK");
  delegate.applicationDidFinishLaunching(*ob::kit::App::shared());
  Driver::processEvents();
  ASSERT_TRUE(delegate.mainHost());
  EXPECT_EQ(Driver::takeAlertsShown(), (std::vector<std::string>{kNotice + copies[0]}));
  EXPECT_EQ(Driver::unusedAnswers(), 0u);

  // Once: the main window shown again, or the notice asked for again, says nothing more.
  delegate.showOB();
  delegate.showSyncsDamageNotice();
  Driver::processEvents();
  EXPECT_TRUE(Driver::takeAlertsShown().empty());

  delegate.applicationWillTerminate(*ob::kit::App::shared());
  engine.reset();
  // The next start reads the file saved from what could be read: no notice.
  engine = std::make_unique<clsSyncManager>();
  AppDelegate next;
  next.applicationDidFinishLaunching(*ob::kit::App::shared());
  Driver::processEvents();
  EXPECT_TRUE(Driver::takeAlertsShown().empty());
  next.applicationWillTerminate(*ob::kit::App::shared());
  engine.reset();
  EXPECT_TRUE(XWaitForBackgroundWork(60));
}

}  // namespace
