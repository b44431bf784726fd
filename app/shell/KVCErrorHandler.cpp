/*
 * Turns exceptions and plain error texts into report windows, and exceptions also into files in
 * the program data folder. A caught exception becomes a KVCExceptionReport, whose text() goes
 * first to writeReportFile and then to handleErrorText, which adds the version lines and shows the
 * window. handleUncaughtException stands in front of that path and drops repeats and reports
 * beyond the limit, using the shared list of opened windows. The file counter is the other state
 * that outlives a single report.
 */
#include "app/shell/KVCErrorHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "app/kit/Button.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Label.h"
#include "app/kit/TextView.h"
#include "app/kit/Window.h"
#include "app/kit/Workspace.h"
#include "app/shell/VersionCheck.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/ProductInfo.h"
#include "foundation/text/XNativePath.h"
#include "platform/OSVersion.h"

namespace kit = ob::kit;

namespace {

// Numbers the reports of this process; never reset.
std::atomic<unsigned> gReportCounter{0};

// The report windows opened (each keeps itself alive while it is open).
std::vector<std::weak_ptr<KVCErrorHandler>>& OpenReports() {
  // Weak pointers, so that being listed does not keep a closed window's controller in memory;
  // readers must lock() an entry and expect null.
  static std::vector<std::weak_ptr<KVCErrorHandler>> reports;
  return reports;
}

// The demangler allocates its result with malloc, hence free() rather than delete. When it fails
// it gives null and the mangled name is used as it stands; freeing null does nothing.
std::string Demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && plain ? plain : name;
  std::free(plain);
  return out;
}

std::vector<std::string> CallStack() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  std::vector<std::string> out;
  // backtrace_symbols gives one block holding both the pointers and their texts, so only the array
  // itself is freed, after the strings have been copied.
  char** symbols = backtrace_symbols(frames, count);
  if (!symbols) return out;
  // The first frames are this function and the report's own.
  for (int i = 2; i < count; ++i) out.push_back(symbols[i]);
  std::free(symbols);
  return out;
}

// Writes all of the text; false on any failure.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write() may take only part of the text, so the loop goes on from what is done. An
    // interrupted call is tried again; an answer of 0 counts as failure, which also keeps the loop
    // from spinning. An empty text succeeds without a call.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

KVCExceptionReport KVCExceptionReport::fromException(const std::exception& error) {
  KVCExceptionReport report;
  report.name = Demangled(typeid(error).name());
  report.reason = error.what();
  report.callStackSymbols = CallStack();
  return report;
}

// Call it only while an exception is being handled: a bare throw with none active ends the
// process. Throwing again is how the type is sorted out, since a handler for everything cannot see
// what it caught.
KVCExceptionReport KVCExceptionReport::fromCurrentException() {
  try {
    throw;
  } catch (const std::exception& error) {
    return fromException(error);
  } catch (...) {
    // Something thrown that is not a std::exception has no what(), so the reason stays empty and
    // only the type's name is told.
    KVCExceptionReport report;
    const std::type_info* type = abi::__cxa_current_exception_type();
    report.name = type ? Demangled(type->name()) : "unknown exception";
    report.callStackSymbols = CallStack();
    return report;
  }
}

std::string KVCExceptionReport::text() const {
  std::string out = "Exception name: " + name + "\n";
  out += "Exception reason: " + reason + "\n";
  if (!userInfo.empty()) {
    out += "Additional information:\n";
    size_t start = 0;
    for (;;) {
      // Each line gets its own indent: "a\nb" becomes "  a" and "  b". The last piece has no
      // newline after it, so npos both takes the rest of the text and ends the loop.
      const size_t end = userInfo.find('\n', start);
      out += "  " + userInfo.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  out += "Trace:\n";
  for (const auto& symbol : callStackSymbols) out += "  " + symbol + "\n";
  return out;
}

KVCErrorHandler::KVCErrorHandler() : KVCRetainedWindowController("KVCErrorHandler") {}

bool KVCErrorHandler::writeReportFile(const std::string& report, std::string* writtenPath) {
  XStr folder = XPath::GetProgramDataFolder();
  if (folder.IsEmpty()) return false;
  std::string base = XNativePath::Encode(folder.p);
  if (base.back() != '/') base += '/';
  const unsigned pid = static_cast<unsigned>(::getpid());
  // A name already taken (a report of an earlier process that had this id) is passed
  // over; O_EXCL makes taking the name and creating the file one step, and never follows
  // a link planted under the name. Bounded, so that a folder that refuses every name
  // cannot hold the window back.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // The number is used up even when the name turns out to be taken, so each attempt tries a new
    // one: if BugEntry-4321-1.txt exists, the next try is BugEntry-4321-2.txt. Errors other than
    // EEXIST would meet the next name too and end the search.
    const unsigned number = ++gReportCounter;
    const std::string path = base + "BugEntry-" + std::to_string(pid) + "-" + std::to_string(number) + ".txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool ok = WriteAll(fd, report);
    ::close(fd);
    // The path is handed out only when the whole text was written; on failure the caller's string
    // is left as it was.
    if (ok && writtenPath) *writtenPath = path;
    return ok;
  }
  return false;
}

std::string KVCErrorHandler::versionLines() {
  return std::string("\n\nApp version: ") + ProductInfo::Version() + "\nOS version: " + platform::OSVersion::Describe();
}

std::string KVCErrorHandler::supportAddress() { return VersionCheck::ServerBase() + "/support"; }

std::shared_ptr<KVCErrorHandler> KVCErrorHandler::handleException(const KVCExceptionReport& report) {
  const std::string text = report.text();
  // The answer is ignored on purpose: a folder that cannot be written to must not keep the window
  // from opening.
  writeReportFile(text);
  return handleErrorText(text);
}

std::shared_ptr<KVCErrorHandler> KVCErrorHandler::handleException(const std::exception& error) {
  return handleException(KVCExceptionReport::fromException(error));
}

std::shared_ptr<KVCErrorHandler> KVCErrorHandler::handleUncaughtException(std::exception_ptr error) {
  KVCExceptionReport report;
  // Rethrowing makes the stored exception the current one, which fromCurrentException needs. The
  // pointer must not be null, as std::rethrow_exception does not allow that.
  try {
    std::rethrow_exception(error);
  } catch (...) {
    report = KVCExceptionReport::fromCurrentException();
  }
  std::fprintf(stderr, "%s: an error inside the application: %s%s%s\n", ProductInfo::Name(), report.name.c_str(),
               report.reason.empty() ? "" : ": ", report.reason.c_str());
  // This line is reached for repeats too, so the standard error has already told of each fault,
  // even one that gets no window or file.
  const std::string key = report.name + "\n" + report.reason;
  int open = 0;
  for (const auto& shown : OpenReports()) {
    const auto controller = shown.lock();
    // Closed windows neither block a repeat nor count towards the limit. With three visible, a new
    // fault ends here before any file is written.
    if (!controller || !controller->isWindowLoaded() || !controller->window().isVisible()) continue;
    if (controller->reportKey == key) return nullptr;
    ++open;
  }
  if (open >= kMaxOpenReports) return nullptr;
  std::shared_ptr<KVCErrorHandler> controller = handleException(report);
  // Only reports made here get a key. Those of handleException and handleErrorText keep an empty
  // one, which never equals a key with its newline, yet their visible windows count towards the
  // limit.
  controller->reportKey = key;
  return controller;
}

std::shared_ptr<KVCErrorHandler> KVCErrorHandler::handleErrorText(const std::string& text) {
  auto controller = std::make_shared<KVCErrorHandler>();
  // The content must be complete before the window loads, because windowDidLoad copies it into the
  // text view and nothing here refreshes it later.
  controller->content = text + versionLines();
  controller->showWindow();
  auto& reports = OpenReports();
  // Entries of destroyed controllers are swept out at each new report, so the list does not grow
  // over a long run.
  reports.erase(std::remove_if(reports.begin(), reports.end(), [](const auto& shown) { return shown.expired(); }),
                reports.end());
  reports.push_back(controller);
  return controller;
}

std::unique_ptr<kit::Window> KVCErrorHandler::loadWindow() {
  auto window = std::make_unique<kit::Window>();
  window->setTitle("Error Report");
  window->setShowsTitleInTitleBar(true);
  // This local name hides the member content, the report text, which is not used until
  // windowDidLoad.
  kit::View& content = window->contentView();
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(12);
  view->setSpacing(8);
  auto* intro = view->add<kit::Label>(
      "Something went wrong inside Orbisync. The report below says where; saving it and sending it "
      "to technical support helps to mend it.");
  intro->setWraps(true);
  // The window's view tree owns the text view; errorTextView only borrows it. The weight of 1 is
  // given to this view alone among the rows.
  errorTextView = static_cast<kit::TextView*>(view->addView(std::make_unique<kit::TextView>(), 1));
  errorTextView->setEditable(false);
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  row->setSpacing(6);
  row->add<kit::Button>("Save...")->setAction([this] { onSave(); });
  row->add<kit::Button>("Technical Support")->setAction([this] { onTechSupport(); });
  row->addStretch();
  auto* close = row->add<kit::Button>("Close");
  close->setKeyEquivalent("Return");
  close->setAction([this] { onClose(); });
  content.addView(std::move(view), 1);
  window->setFrame({120, 120, 640, 440});
  return window;
}

void KVCErrorHandler::windowDidLoad() {
  if (!errorTextView) return;
  errorTextView->setMonospaced(true);
  errorTextView->setText(content);
}

void KVCErrorHandler::onSave() {
  kit::FilePanel panel(kit::FilePanel::Kind::Save);
  panel.title = "Save bug report";
  panel.allowedTypes = {"txt"};
  panel.nameFieldValue = "Orbisync bug report.txt";
  // The callback takes its own copy of the text and not this, so it still works if the controller
  // is gone by the time the user has chosen a file.
  const std::string text = content;
  panel.beginSheet(window(), [text](std::vector<std::string> paths) {
    if (paths.empty()) return;
    // Written in place; a failure is passed over, as the window has nothing to add.
    const int fd = ::open(paths.front().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    WriteAll(fd, text);
    ::close(fd);
  });
}

void KVCErrorHandler::onTechSupport() { kit::Workspace::openURLOrShowAddress(supportAddress(), &window()); }

void KVCErrorHandler::onClose() { close(); }
