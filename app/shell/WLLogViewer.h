#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/kit/WindowController.h"

namespace ob::kit {
class Label;
class ListView;
class TextView;
}  // namespace ob::kit

// A window of the application's own that shows log files as text, for a desktop where no
// program is set up to open them: one file, or the files of a folder (newest first) with
// the chosen one's text beside the list. The path of the file shown stays in view, so
// that the user also learns where it lies. Main thread only.
class WLLogViewer : public ob::kit::WindowController {
 public:
  // Of a longer file the end is shown (the newest lines), after a line that says so.
  static constexpr size_t kMaxShownBytes = 4u << 20;

  WLLogViewer();

  // Opens a window showing the file, titled so.
  static std::shared_ptr<WLLogViewer> showFile(const std::string& path, const std::string& title);
  // Opens a window listing the folder's files, newest first, the newest one shown.
  static std::shared_ptr<WLLogViewer> showFolder(const std::string& folder, const std::string& title);

  // The text shown for a file: its logs' text decoded (SyncLog::DecodeText), only the end
  // of a file longer than kMaxShownBytes; a file that cannot be read says so.
  static std::string ReadLogText(const std::string& path);
  // The line each run of a sync begins its logs with.
  static constexpr const char* kRunHeader = "Sync started on ";
  // The number (from 0) of the last line of the text that begins a run; -1 without one.
  static int LatestRunLine(const std::string& text);

  // The files listed (one for showFile) and the one shown.
  const std::vector<std::string>& files() const { return files_; }
  int shownIndex() const { return shown_; }
  void showFileAt(int index);
  // What the window shows now.
  std::string shownText() const;
  std::string shownPath() const;

  // Outlets.
  ob::kit::ListView* fileList = nullptr;
  ob::kit::TextView* textView = nullptr;
  ob::kit::Label* pathLabel = nullptr;

 protected:
  std::unique_ptr<ob::kit::Window> loadWindow() override;

 private:
  std::string title_;
  std::vector<std::string> files_;
  int shown_ = -1;
};
