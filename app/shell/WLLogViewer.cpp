/*
 * Opens a read-only text window on one log file or on a folder of them, with a list at the side
 * for choosing a file. showFile and showFolder fill title_ and files_ before showWindow, because
 * loadWindow builds the window from them and leaves out the list when there is exactly one file.
 * showFileAt then does the loading: it reads the text, shows it and scrolls to the latest run.
 * shown_ holds the index of the file on view, which the list's selection and the copy button go
 * by.
 */
#include "app/shell/WLLogViewer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/ListView.h"
#include "app/kit/Pasteboard.h"
#include "app/kit/TextView.h"
#include "app/kit/Window.h"
#include "sync/SyncLog.h"

namespace kit = ob::kit;

namespace {

// Room for the list of a folder's files beside the text.
constexpr int kListWidth = 220;

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

WLLogViewer::WLLogViewer() = default;

// Answers the zero-based number of the last line that begins with kRunHeader, or -1 when none
// does; headers on the first and fourth lines give 3.
int WLLogViewer::LatestRunLine(const std::string& text) {
  int latest = -1;
  int line = 0;
  for (size_t start = 0; start <= text.size(); ++line) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A carriage return in front of the header would hide it, so leading ones are passed over.
    size_t from = start;
    while (from < end && text[from] == '\r') ++from;
    if (text.compare(from, std::strlen(kRunHeader), kRunHeader) == 0) latest = line;
    start = end + 1;
  }
  return latest;
}

// A failure comes back as a sentence in place of the text, so the caller shows it like any log.
std::string WLLogViewer::ReadLogText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "This file cannot be read.";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return "This file cannot be read.";
  std::string bytes;
  bool cut = false;
  if (static_cast<uint64_t>(size) <= kMaxShownBytes) {
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } else {
    // The mark at the start says how the end is to be read; the end is taken from an
    // even offset, so that a UTF-16 file stays in step.
    char mark[3] = {};
    in.seekg(0);
    in.read(mark, 3);
    const bool utf16 = (static_cast<uint8_t>(mark[0]) == 0xFF && static_cast<uint8_t>(mark[1]) == 0xFE) ||
                       (static_cast<uint8_t>(mark[0]) == 0xFE && static_cast<uint8_t>(mark[1]) == 0xFF);
    std::streamoff start = size - static_cast<std::streamoff>(kMaxShownBytes);
    // Clears the lowest bit: a start of 7 becomes 6, which reads one byte more than the limit but
    // splits no 16-bit unit.
    if (utf16) start &= ~static_cast<std::streamoff>(1);
    // The UTF-16 mark goes in front of the tail, so that the decoder sees the same start as in the
    // whole file; other files get no prefix.
    bytes.assign(mark, utf16 ? 2 : 0);
    const size_t head = bytes.size();
    bytes.resize(head + static_cast<size_t>(size - start));
    in.seekg(start);
    in.read(bytes.data() + head, static_cast<std::streamsize>(bytes.size() - head));
    cut = true;
  }
  // Reaching the end early, as when the file shrank after it was measured, does not count as a
  // failure.
  if (!in && !in.eof()) return "This file cannot be read.";
  std::string text = SyncLog::DecodeText(bytes);
  if (cut) {
    // The first line shown would be cut somewhere in its middle.
    const size_t lineEnd = text.find('\n');
    // A text without a line feed is kept whole, because dropping its cut first line would leave
    // nothing.
    text = "\u2026 (only the end of this long file is shown)\n" +
           (lineEnd == std::string::npos ? text : text.substr(lineEnd + 1));
  }
  return text;
}

std::shared_ptr<WLLogViewer> WLLogViewer::showFile(const std::string& path, const std::string& title) {
  auto viewer = std::make_shared<WLLogViewer>();
  viewer->title_ = title;
  viewer->files_ = {path};
  viewer->showWindow();
  viewer->showFileAt(0);
  return viewer;
}

std::shared_ptr<WLLogViewer> WLLogViewer::showFolder(const std::string& folder, const std::string& title) {
  auto viewer = std::make_shared<WLLogViewer>();
  viewer->title_ = title;
  std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
  std::error_code error;
  // With the error code passed in, a folder that cannot be opened gives an empty range and so ends
  // in the message for a folder without logs.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code entryError;
    if (!entry.is_regular_file(entryError)) continue;
    found.emplace_back(entry.last_write_time(entryError), entry.path().string());
  }
  // Newest first; files of one moment by name.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (const auto& [time, path] : found) viewer->files_.push_back(path);
  viewer->showWindow();
  // The names keep the order of files_, so a row number in the list is also an index into files_.
  std::vector<std::string> names;
  for (const std::string& path : viewer->files_) names.push_back(FileName(path));
  if (viewer->fileList) viewer->fileList->setItems(names);
  if (!viewer->files_.empty()) {
    viewer->showFileAt(0);
  } else {
    viewer->pathLabel->setText(folder);
    viewer->textView->setText("There are no log files in this folder yet.");
  }
  return viewer;
}

void WLLogViewer::showFileAt(int index) {
  if (index < 0 || static_cast<size_t>(index) >= files_.size() || !textView) return;
  // Set before the list is touched: if selecting the row below calls onSelectionChanged, that
  // finds the row equal to shown_ and does not load the file a second time.
  shown_ = index;
  pathLabel->setText(files_[static_cast<size_t>(index)]);
  const std::string text = ReadLogText(files_[static_cast<size_t>(index)]);
  textView->setText(text);
  // A sync's log grows by a run at its end: it opens at the latest run.
  const int latest = LatestRunLine(text);
  if (latest >= 0) textView->scrollToLine(latest);
  if (fileList && (fileList->selectedRows().empty() || fileList->selectedRows().front() != index))
    fileList->selectRows({index});
}

std::string WLLogViewer::shownText() const { return textView ? textView->text() : std::string(); }

std::string WLLogViewer::shownPath() const {
  return shown_ >= 0 && static_cast<size_t>(shown_) < files_.size() ? files_[static_cast<size_t>(shown_)]
                                                                     : std::string();
}

// The widget pointers set here are borrowed; the views belong to the returned window.
std::unique_ptr<kit::Window> WLLogViewer::loadWindow() {
  auto window = std::make_unique<kit::Window>();
  window->setTitle(title_);
  window->setShowsTitleInTitleBar(true);
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(12);
  view->setSpacing(8);
  auto* where = view->add<kit::View>(kit::Layout::Horizontal);
  where->add<kit::Label>("File:")->setBold(true);
  pathLabel = where->add<kit::Label>();
  pathLabel->setSelectable(true);
  pathLabel->setExpands(true, false);
  auto* copy = where->add<kit::Button>("Copy Path");
  copy->setAction([this] {
    if (!shownPath().empty()) kit::Pasteboard::setString(shownPath());
  });
  auto body = std::make_unique<kit::View>(kit::Layout::Horizontal);
  body->setSpacing(8);
  // A folder's files in a list beside the text; one file needs none.
  if (files_.size() != 1) {
    fileList = static_cast<kit::ListView*>(body->addView(std::make_unique<kit::ListView>(false)));
    fileList->setFixedWidth(kListWidth);
    fileList->onSelectionChanged = [this] {
      const std::vector<int> rows = fileList->selectedRows();
      if (!rows.empty() && rows.front() != shown_) showFileAt(rows.front());
    };
  }
  textView = static_cast<kit::TextView*>(body->addView(std::make_unique<kit::TextView>(), 1));
  textView->setEditable(false);
  textView->setMonospaced(true);
  view->addView(std::move(body), 1);
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  row->addStretch();
  auto* close = row->add<kit::Button>("Close");
  close->setKeyEquivalent("Return");
  // "this->" is needed because the local button hides the method of the same name.
  close->setAction([this] { this->close(); });
  window->contentView().addView(std::move(view), 1);
  const kit::Rect screen = window->screenFrame();
  // One file gets a width of 760, a folder 980 to fit the list. On a screen 1920 wide starting at
  // 0, the 980 wide window is centred at x = 470.
  const int width = std::min(screen.width, files_.size() == 1 ? 760 : 760 + kListWidth);
  const int height = std::min(screen.height, 520);
  window->setFrame({screen.x + (screen.width - width) / 2, screen.y + (screen.height - height) / 2, width, height});
  return window;
}
