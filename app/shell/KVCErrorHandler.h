#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/KVCRetainedWindowController.h"

namespace ob::kit {
class TextView;
}

// What an error report says of a caught exception: its name (the exception's type),
// its reason (what() of a C++ exception), optional further information, and the call
// stack where it was reported.
struct KVCExceptionReport {
  std::string name;
  std::string reason;
  std::string userInfo;  // empty: none
  std::vector<std::string> callStackSymbols;

  // From a caught C++ exception: its type name, what(), and the stack of the caller
  // (a C++ exception carries none of its own).
  static KVCExceptionReport fromException(const std::exception& error);
  static KVCExceptionReport fromCurrentException();
  // The report text: name, reason, the further information line by line, the trace.
  std::string text() const;
};

// The error report window: shows a report (or any error text) with the application's and
// the system's versions, saves it as a text file, and opens the maker's support page.
// Each report of an exception is also written to "BugEntry-<pid>-<n>.txt" in the profile
// folder (mode 0600, numbered from 1 within a run, never replacing a file). Code that
// catches an exception hands it over; the application's event loop hands over what its
// work ends in (handleUncaughtException). Main thread only.
class KVCErrorHandler : public KVCRetainedWindowController {
 public:
  KVCErrorHandler();

  // Writes the report file, then handleErrorText with the report. Answers the window's
  // controller.
  static std::shared_ptr<KVCErrorHandler> handleException(const KVCExceptionReport& report);
  static std::shared_ptr<KVCErrorHandler> handleException(const std::exception& error);
  // Appends the version lines and opens a new window showing the text.
  static std::shared_ptr<KVCErrorHandler> handleErrorText(const std::string& text);
  // What the event loop's work ended in (ob::kit::App::setUncaughtExceptionHandler): a
  // line on the standard error, and the report as handleException makes it. The same
  // fault over and over (a timer's work, a cell drawn again) opens one window: while a
  // window shows a report of that name and reason, no other is written or opened, and no
  // more than kMaxOpenReports windows are open at once. Answers the window opened, if any.
  static std::shared_ptr<KVCErrorHandler> handleUncaughtException(std::exception_ptr error);
  static constexpr int kMaxOpenReports = 3;

  // The name the next report file would get, and writing it (false when it failed,
  // which the window ignores). The file name of the last report written is kept.
  static bool writeReportFile(const std::string& report, std::string* writtenPath = nullptr);
  // The support page the "Technical Support" button opens.
  static std::string supportAddress();
  // "\n\nApp version: ...\nOS version: ...".
  static std::string versionLines();

  std::string content;
  ob::kit::TextView* errorTextView = nullptr;  // outlet
  // The report's name and reason (empty for a plain error text).
  std::string reportKey;

  // Save panel "Save bug report" as a sheet; writes content as UTF-8.
  void onSave();
  void onTechSupport();
  void onClose();

 protected:
  std::unique_ptr<ob::kit::Window> loadWindow() override;
  void windowDidLoad() override;
};
