// The window that shows log files where no program of the desktop opens them: one file,
// a folder's files newest first, and the end of a file too long to show whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/kit/Label.h"
#include "app/kit/ListView.h"
#include "app/kit/TextView.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/WLLogViewer.h"
#include "fixtures/ScratchFolder.h"

namespace fs = std::filesystem;
using ob::kit::testing::Driver;

namespace {

// The text as the sync logs write it: a byte-order mark, UTF-16LE, CR LF.
std::string Utf16Log(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    if (c == '\n') out += std::string("\r\0\n\0", 4);
    else out += std::string{c, '\0'};
  }
  return out;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(LogViewer, ShowsOneLogWithItsPath) {
  ScratchFolder scratch;
  const std::string path = scratch.File("SyncLog.txt");
  Write(path, Utf16Log("Sync started\nSuccessfully completed\n"));
  auto viewer = WLLogViewer::showFile(path, "Sync Log: Car stick");
  EXPECT_EQ(viewer->window().title(), "Sync Log: Car stick");
  EXPECT_TRUE(viewer->window().isVisible());
  EXPECT_EQ(viewer->shownText(), "Sync started\nSuccessfully completed\n");
  EXPECT_EQ(viewer->shownPath(), path);
  EXPECT_EQ(viewer->pathLabel->text(), path);
  // One file needs no list beside it.
  EXPECT_EQ(viewer->fileList, nullptr);
  ASSERT_TRUE(Driver::pressButton(viewer->window(), "Close"));
  EXPECT_FALSE(viewer->window().isVisible());
  EXPECT_EQ(WLLogViewer::ReadLogText(scratch.File("missing.txt")), "This file cannot be read.");
}

TEST(LogViewer, AFolderListsItsLogsNewestFirst) {
  ScratchFolder scratch;
  const std::string folder = scratch.File("Logs-4242");
  fs::create_directories(folder + "/inner");
  const auto now = fs::file_time_type::clock::now();
  const std::vector<std::pair<std::string, int>> logs = {
      {"DetailedLog-2026-12-13.txt", 3}, {"DetailedLog-2026-12-15.txt", 1}, {"DetailedLog-2026-12-14.txt", 2}};
  for (const auto& [name, daysAgo] : logs) {
    Write(folder + "/" + name, Utf16Log("Log of " + name + "\n"));
    fs::last_write_time(folder + "/" + name, now - std::chrono::hours(24 * daysAgo));
  }
  auto viewer = WLLogViewer::showFolder(folder, "Detailed Logs: Car stick");
  ASSERT_NE(viewer->fileList, nullptr);
  EXPECT_EQ(viewer->fileList->items(), (std::vector<std::string>{"DetailedLog-2026-12-15.txt",
                                                                  "DetailedLog-2026-12-14.txt",
                                                                  "DetailedLog-2026-12-13.txt"}));
  EXPECT_EQ(viewer->shownText(), "Log of DetailedLog-2026-12-15.txt\n");
  // Choosing another in the list shows it.
  viewer->fileList->selectRows({2});
  EXPECT_EQ(viewer->shownIndex(), 2);
  EXPECT_EQ(viewer->shownText(), "Log of DetailedLog-2026-12-13.txt\n");
  EXPECT_EQ(viewer->pathLabel->text(), folder + "/DetailedLog-2026-12-13.txt");
  viewer->close();

  // A folder without logs says so.
  fs::create_directories(scratch.File("Logs-empty"));
  auto empty = WLLogViewer::showFolder(scratch.File("Logs-empty"), "Detailed Logs");
  EXPECT_TRUE(empty->files().empty());
  EXPECT_EQ(empty->shownText(), "There are no log files in this folder yet.");
  empty->close();
  Driver::processEvents();
}

TEST(LogViewer, OfALongLogTheNewestLinesShow) {
  ScratchFolder scratch;
  const std::string path = scratch.File("DetailedLog.txt");
  std::string ascii;
  int lines = 0;
  while (ascii.size() * 2 < WLLogViewer::kMaxShownBytes + 100000) ascii += "Line " + std::to_string(lines++) + "\n";
  Write(path, Utf16Log(ascii));
  const std::string shown = WLLogViewer::ReadLogText(path);
  EXPECT_EQ(shown.rfind("\u2026 (only the end of this long file is shown)\n", 0), 0u);
  // Whole lines from the cut on, and the last one there.
  const std::string last = "Line " + std::to_string(lines - 1) + "\n";
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last);
  EXPECT_EQ(shown.find("Line 0\n"), std::string::npos);
  const size_t firstLine = shown.find('\n') + 1;
  EXPECT_EQ(shown.compare(firstLine, 5, "Line "), 0);
  EXPECT_LT(shown.size(), WLLogViewer::kMaxShownBytes);
}

}  // namespace

namespace {

// A sync's log opens at its latest run: the line that begins it is the top one shown when
// the lines after it fill the view; a shorter last run shows whole at the view's end. A
// log without a run's first line opens at its top.
TEST(LogViewer, ASyncLogOpensAtItsLatestRun) {
  ScratchFolder scratch;
  // Runs of 15 lines each (an empty line, the run's first line, 12 files, the result):
  // run r begins at line 1 + 15 r.
  std::string runs;
  for (int run = 0; run < 40; ++run) {
    runs += "\nSync started on 1/2/2026, 10:" + std::to_string(10 + run) + " to Car stick\n";
    for (int line = 0; line < 12; ++line) runs += "  Storing track " + std::to_string(line) + ".mp3\n";
    runs += "Successfully completed in 1 second\n";
  }
  std::string longLast = runs + "\nSync started on 2/2/2026, 09:00 to Car stick\n";
  for (int line = 0; line < 80; ++line) longLast += "  Storing track " + std::to_string(line) + ".mp3\n";
  struct Case {
    const char* name;
    std::string text;
    int latest;
    bool atTop;  // the lines after the run's first line fill the view
  };
  const std::vector<Case> cases = {
      {"one short run", "\nSync started on 1/2/2026, 10:10 to Car stick\nSuccessfully completed\n", 1, false},
      {"a long last run", longLast, 601, true},
      {"a short last run", runs, 586, false},
      {"a last run of one line", runs + "\nSync started on 2/2/2026, 09:00 to Car stick\n", 601, false},
      {"no run", "Transmuter started\nDone\n", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.File("SyncLog.txt");
    Write(path, Utf16Log(c.text));
    EXPECT_EQ(WLLogViewer::LatestRunLine(WLLogViewer::ReadLogText(path)), c.latest);
    auto viewer = WLLogViewer::showFile(path, "Sync Log: Car stick");
    viewer->window().setFrame({0, 0, 600, 300});
    viewer->showFileAt(0);
    Driver::processEvents();
    const int top = viewer->textView->firstVisibleLine();
    if (c.atTop) {
      EXPECT_EQ(top, std::max(c.latest, 0));
    } else {
      // The view at its end: the run's first line is shown, with what came before it above.
      EXPECT_LE(top, c.latest);
      EXPECT_GT(top, c.latest - 25);
    }
    viewer->window().close();
    Driver::processEvents();
  }
}

}  // namespace
