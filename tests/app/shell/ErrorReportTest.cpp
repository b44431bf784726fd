// The error report window, the folder-access probe and its panel, and sleep prevention.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/kit/App.h"
#include "app/kit/Button.h"
#include "app/kit/TextView.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/KVCErrorHandler.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/KVCPreventSleep.h"
#include "app/shell/KVProbePermissionsView.h"
#include "app/shell/WLMessageView.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XMainThread.h"
#include "foundation/settings/XRegistry.h"

namespace kit = ob::kit;
using kit::testing::Driver;

namespace {

// Redirects what the shell classes touch (program data, home, configuration, registry) into a
// scratch folder through environment variables, then reads files and settings back from there. The
// report tests raise exceptions, compare the numbered files with the text in the windows and press
// buttons through Driver, which also answers file panels and records calls to the desktop. The
// permission tests rebuild two folders for every case and follow the stored choice. The sleep test
// replaces the system calls with lambdas that write to a log, and takes them out again before it
// tries a bus that does not answer.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ErrorReportTest : public ::testing::Test {
 protected:
  // scratch_ is declared before appData_, so its path exists when the override is built, and
  // appData_ is destroyed before the folder it names. Keep the two members in that order.
  ErrorReportTest() : appData_("_APPDATA_OVERRIDE", scratch_.Path()) {
    XPath::SetProgramDataFolder(L"Orbisync");
    profile_ = scratch_.File("Orbisync");
  }
  // Builds the name a report is expected to get: in process 4321, n = 2 gives BugEntry-4321-2.txt.
  // The id is that of the test process, because the handler runs inside it.
  std::string ReportPath(unsigned n) const {
    return profile_ + "/BugEntry-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".txt";
  }
  ScratchFolder scratch_;
  ScopedEnv appData_;
  std::string profile_;
};

TEST_F(ErrorReportTest, ExceptionsWriteNumberedReportsAndOpenWindows) {
  // A report left by an earlier process with this id keeps its name: the next is 2.
  std::ofstream(ReportPath(1)) << "earlier";
  // Declared outside the try block so that the first window is still held when the second opens
  // and the two are compared.
  std::shared_ptr<KVCErrorHandler> first;
  try {
    throw std::runtime_error("the index file ends early");
  } catch (const std::exception& error) {
    // Caught by reference to the base class, which keeps the thrown object's own type; the report
    // can therefore name std::runtime_error.
    first = KVCErrorHandler::handleException(error);
  }
  // Filled in by hand, trace included, so that the whole file can be predicted. The trace of the
  // thrown exception varies, and there just the beginning is compared.
  KVCExceptionReport report;
  report.name = "SyncListError";
  report.reason = "no such sync";
  report.userInfo = "{\n    sync = Car;\n}";
  report.callStackSymbols = {"0 orbisync", "1 libc"};
  auto second = KVCErrorHandler::handleException(report);

  EXPECT_EQ(ReadFile(ReportPath(1)), "earlier");
  const std::string file2 = ReadFile(ReportPath(2));
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "starts with".
  EXPECT_EQ(file2.rfind("Exception name: std::runtime_error\nException reason: the index file ends early\nTrace:\n", 0),
            0u)
      << file2;
  EXPECT_EQ(file2.find("App version:"), std::string::npos);
  // Lines of the additional information and of the trace are indented by two more spaces: "sync =
  // Car;" comes in with four and is written with six.
  EXPECT_EQ(ReadFile(ReportPath(3)),
            "Exception name: SyncListError\nException reason: no such sync\nAdditional information:\n  {\n"
            "      sync = Car;\n  }\nTrace:\n  0 orbisync\n  1 libc\n");
  struct stat info {};
  ASSERT_EQ(stat(ReportPath(3).c_str(), &info), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Two windows, each showing its report and the versions.
  ASSERT_NE(first, second);
  EXPECT_TRUE(first->window().isVisible());
  EXPECT_TRUE(second->window().isVisible());
  const std::string shown = second->errorTextView->text();
  EXPECT_EQ(shown.rfind(ReadFile(ReportPath(3)) + "\n\nApp version: ", 0), 0u) << shown;
  EXPECT_NE(shown.find("\nOS version: "), std::string::npos);

  // Saving writes the window's text, version lines included.
  const std::string saved = scratch_.File("saved.txt");
  // The answer has to be queued before the press, since it is the press that opens the file panel.
  Driver::answerNextFilePanel({saved});
  ASSERT_TRUE(Driver::pressButton(second->window(), "Save..."));
  Driver::processEvents();
  EXPECT_EQ(ReadFile(saved), shown);

  ASSERT_TRUE(Driver::pressButton(second->window(), "Technical Support"));
  EXPECT_EQ(Driver::takeDesktopCalls(), std::vector<std::string>{"openURL " + KVCErrorHandler::supportAddress()});
  ASSERT_TRUE(Driver::pressButton(first->window(), "Close"));
  EXPECT_FALSE(first->window().isVisible());
  second->close();
}

TEST_F(ErrorReportTest, ErrorTextOpensAWindowWithoutAFile) {
  auto window = KVCErrorHandler::handleErrorText("The sync list could not be read.");
  // This text has no line break at its end, so one empty line separates it from the version. A
  // report file ends in a line break and gets two.
  EXPECT_EQ(window->content.rfind("The sync list could not be read.\n\nApp version: ", 0), 0u);
  // The fixture is built anew for this test, so a report would have taken number 1 in the fresh
  // folder.
  EXPECT_FALSE(std::filesystem::exists(ReportPath(1)));
  window->close();
}

// Picks the windows by title and leaves out hidden ones, so a closed window that the kit still
// lists does not count. The pointers are not owned; fetch them again after events have run.
std::vector<kit::Window*> ReportWindows() {
  std::vector<kit::Window*> shown;
  for (kit::Window* window : kit::Window::allWindows())
    if (window->isVisible() && window->title() == "Error Report") shown.push_back(window);
  return shown;
}

// What the event loop's work ends in reaches the report window: once per fault while its
// window is open, a few windows at most, and the loop goes on meanwhile.
TEST_F(ErrorReportTest, FaultsOfTheEventLoopOpenTheReportOncePerFault) {
  // The handler is set on the shared App and would outlast this test, so it is removed at the end.
  kit::App::shared()->setUncaughtExceptionHandler(
      [](std::exception_ptr error) { KVCErrorHandler::handleUncaughtException(error); });
  kit::Window window;
  auto* rescan = window.contentView().add<kit::Button>("Rescan");
  // Type and text are the same at each press, which makes two presses one fault: one window and
  // one file.
  rescan->setAction([] { throw std::runtime_error("the index file ends early"); });
  int worked = 0;
  auto* other = window.contentView().add<kit::Button>("Other");
  other->setAction([&] { ++worked; });
  window.makeKeyAndOrderFront();

  ASSERT_TRUE(Driver::pressButton(window, "Rescan"));
  ASSERT_TRUE(Driver::pressButton(window, "Rescan"));
  ASSERT_EQ(ReportWindows().size(), 1u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(profile_)) files.push_back(entry.path().string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFile(files[0]).rfind("Exception name: std::runtime_error\nException reason: the index file ends early\n", 0),
            0u);
  // A second button still works after the exceptions, so they did not end the event loop.
  ASSERT_TRUE(Driver::pressButton(window, "Other"));
  EXPECT_EQ(worked, 1);

  // Five other faults from posted work: no more than three windows at a time.
  for (int i = 0; i < 5; ++i) XPostToMainThread([i] { throw std::logic_error("fault " + std::to_string(i)); });
  // The posted functions run here, not when they are posted. With the first fault's window still
  // open, five more faults compete for the places that kMaxOpenReports leaves.
  Driver::processEvents(20);
  EXPECT_EQ(ReportWindows().size(), static_cast<size_t>(KVCErrorHandler::kMaxOpenReports));
  // Once they are closed, the first fault opens a window again.
  for (kit::Window* shown : ReportWindows()) shown->performClose();
  Driver::processEvents();
  ASSERT_TRUE(ReportWindows().empty());
  ASSERT_TRUE(Driver::pressButton(window, "Rescan"));
  EXPECT_EQ(ReportWindows().size(), 1u);
  for (kit::Window* shown : ReportWindows()) shown->performClose();
  kit::App::shared()->setUncaughtExceptionHandler(nullptr);
  window.close();
  Driver::processEvents();
}

class PermissionsTest : public ::testing::Test {
 protected:
  PermissionsTest()
      : home_("HOME", scratch_.Path()),
        config_("XDG_CONFIG_HOME", scratch_.File("config")),
        registry_("XCLASS_XREGISTRY_LOCATION", scratch_.File("XRegistry")) {
    std::filesystem::create_directories(scratch_.File("Documents"));
    std::filesystem::create_directories(scratch_.File("Desktop"));
  }
  ScratchFolder scratch_;
  ScopedEnv home_;
  ScopedEnv config_;
  ScopedEnv registry_;
};

TEST_F(PermissionsTest, ProbeAsksWhenAFolderYieldsNothing) {
  struct Case {
    const char* name;
    bool documents;  // an entry in the folder
    bool desktop;
    bool documentsReadable;
    // What probeIfNeeded returns: true when at least one of the two folders yields no entry,
    // whether it is empty or cannot be opened.
    bool expected;
  };
  const Case cases[] = {
      {"both listed", true, true, true, false},
      {"empty desktop", true, false, true, true},
      {"empty documents", false, true, true, true},
      {"documents denied, desktop allowed", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are made anew, so no file from the case before decides this one.
    std::filesystem::remove_all(scratch_.File("Documents"));
    std::filesystem::remove_all(scratch_.File("Desktop"));
    std::filesystem::create_directories(scratch_.File("Documents"));
    std::filesystem::create_directories(scratch_.File("Desktop"));
    if (c.documents) std::ofstream(scratch_.File("Documents/a.txt")) << "x";
    if (c.desktop) std::ofstream(scratch_.File("Desktop/b.txt")) << "x";
    // Denied: no folder to open (root reads folders whatever their mode says).
    if (!c.documentsReadable) std::filesystem::remove_all(scratch_.File("Documents"));
    EXPECT_EQ(KVProbePermissionsView::probeIfNeeded(), c.expected);
  }
  // With the prompt switched off, no folder is looked at.
  XRegistry::SetInt(1, L"SuppressPermissionsPrompt");
  // The last case left no Documents folder, which made the probe return true just before; the
  // false here therefore comes from the setting.
  EXPECT_FALSE(KVProbePermissionsView::probeIfNeeded());
}

TEST_F(PermissionsTest, PanelExplainsStoresTheChoiceAndContinues) {
  kit::UserDefaults::standard().setFile("");
  auto host = KVCPanelHostBase::newWindow();
  auto next = std::make_shared<WLMessageView>("Next panel");
  auto panel = std::make_shared<KVProbePermissionsView>();
  panel->panelContinueTo = next;
  host->setCurrentPanel(panel);
  EXPECT_EQ(panel->strMessage.get().rfind("Orbisync requires Files and Folders access permissions", 0), 0u);
  ASSERT_TRUE(Driver::pressButton(host->window(), "View Instructions..."));
  EXPECT_EQ(Driver::takeDesktopCalls(),
            std::vector<std::string>{"openURL " + KVProbePermissionsView::instructionsAddress()});
  // The click stores the choice at once, without waiting for Continue, and a second click writes 0
  // over the 1.
  panel->chkNotAgain->performClick();
  EXPECT_TRUE(panel->notAgain.get());
  EXPECT_EQ(XRegistry::GetInt(L"SuppressPermissionsPrompt"), 1);
  panel->chkNotAgain->performClick();
  EXPECT_EQ(XRegistry::GetInt(L"SuppressPermissionsPrompt"), 0);
  ASSERT_TRUE(Driver::pressButton(host->window(), "Continue"));
  EXPECT_EQ(host->currentPanel(), next);
  host->close();
}

TEST(PreventSleep, HoldsOneLockAndReleasesItOnce) {
  std::vector<std::string> log;
  bool grant = true;
  // Both lambdas capture locals by reference, so they must be taken out before this test returns.
  // The first sets the id even when it refuses: whether a lock is held has to follow from the
  // returned bool, not from the id.
  KVCPreventSleep::setAssertionsForTesting(
      {[&](const std::string& name, uint32_t* id) {
         log.push_back("create " + name);
         *id = 7;
         return grant;
       },
       [&](uint32_t id) { log.push_back("release " + std::to_string(id)); }});
  {
    KVCPreventSleep held;
    EXPECT_TRUE(held.valid());
    // Releases the lock early. Neither the second clear nor the destructor may release it again.
    held.clear();
    EXPECT_FALSE(held.valid());
    held.clear();
  }
  grant = false;
  { KVCPreventSleep refused; EXPECT_FALSE(refused.valid()); }
  { KVCPreventSleep dropped; }
  KVCPreventSleep::setAssertionsForTesting({});
  // The first object accounts for "create" and "release 7"; the two refused ones add a "create"
  // each and no release.
  EXPECT_EQ(log, (std::vector<std::string>{"create Orbisync", "release 7", "create Orbisync", "create Orbisync"}));

  // Without a login manager on the bus: nothing held, nothing to release.
  ScratchFolder scratch;
  // The address names a socket that nobody created, so connecting to the bus fails.
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + scratch.File("no-bus"));
  KVCPreventSleep none;
  EXPECT_FALSE(none.valid());
}

}  // namespace
