/*
 * Shows a list of paths in a table with buttons to save, reveal or copy them, and on OK hands the
 * host back to the panel given as the return target. The layout builder creates the views and
 * wires each button to a method of the dialog. The paths live in files_ and the table mirrors
 * them, filled both when the list is set and when the view has loaded, so either may come first.
 * Row numbers index files_ directly, so the two must keep the same order.
 */
#include "app/shell/WLFileListDialog.h"

#include <fstream>

#include "app/kit/Alert.h"
#include "app/kit/Button.h"
#include "app/kit/FilePanel.h"
#include "app/kit/ListView.h"
#include "app/kit/Pasteboard.h"
#include "app/kit/Resources.h"
#include "app/kit/Workspace.h"
#include "app/shell/KVCPanelHostBase.h"

namespace kit = ob::kit;

namespace {

// The button actions capture the dialog by reference, so they must not run after it is gone.
void BuildLayout(WLFileListDialog& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(12);
  view->setSpacing(8);
  owner.table = static_cast<kit::ListView*>(view->addView(std::make_unique<kit::ListView>(true), 1));
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  row->setSpacing(6);
  auto* save = row->add<kit::Button>("Save List...");
  save->setAction([&owner] { owner.onSaveList(); });
  auto* reveal = row->add<kit::Button>("Show in File Manager");
  reveal->setAction([&owner] { owner.onRevealinFinder(); });
  auto* copy = row->add<kit::Button>("Copy Paths");
  copy->setAction([&owner] { owner.onCopyPath(); });
  row->addStretch();
  auto* ok = row->add<kit::Button>("OK");
  ok->setKeyEquivalent("Return");
  ok->setAction([&owner] { owner.onOK(); });
  view->resize({560, 360});
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<WLFileListDialog>("WLFileListDialog", BuildLayout);

}  // namespace

WLFileListDialog::WLFileListDialog() : ViewController("WLFileListDialog") { (void)registered; }

std::shared_ptr<WLFileListDialog> WLFileListDialog::startWithURLs(const std::vector<std::string>& files,
                                                                  std::shared_ptr<KVCPanelHostBase> host,
                                                                  std::shared_ptr<KVCPanel> returnTo) {
  auto panel = std::make_shared<WLFileListDialog>();
  panel->setArrFileURLs(files);
  panel->panelHost = host;
  panel->panelReturnTo = std::move(returnTo);
  // Done last, so the panel already has its files, host and return target when the host receives
  // it.
  if (host) host->setCurrentPanel(panel);
  return panel;
}

void WLFileListDialog::setArrFileURLs(std::vector<std::string> files) {
  files_ = std::move(files);
  if (table) table->setItems(files_);
}

void WLFileListDialog::viewDidLoad() {
  if (table) table->setItems(files_);
}

void WLFileListDialog::onOK() {
  // The panel may go once the host has switched; the host pointer is kept until then.
  std::shared_ptr<KVCPanelHostBase> host = panelHost;
  if (host) host->setCurrentPanel(panelReturnTo);
}

void WLFileListDialog::onSaveList() {
  // Takes the whole list whatever rows are selected, unlike revealing and copying.
  const std::string text = mergeURLs(files_);
  if (text.empty() || !panelHost) return;
  kit::FilePanel panel(kit::FilePanel::Kind::Save);
  panel.allowedTypes = {"txt"};
  panel.nameFieldValue = "File List.txt";
  std::weak_ptr<KVCPanelHostBase> host = panelHost;
  // The text is copied and the host held weakly, so the handler needs nothing from the dialog and
  // does not keep the host alive while the user chooses.
  panel.beginSheet(panelHost->window(), [text, host](std::vector<std::string> paths) {
    if (paths.empty()) return;
    std::ofstream out(paths.front(), std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a write that fails only then is still caught by the
    // test below.
    out.close();
    if (!out) {
      auto shown = host.lock();
      kit::Alert::showMessage(shown ? &shown->window() : nullptr, "The list could not be saved.",
                              "Writing " + paths.front() + " failed.");
    }
  });
}

void WLFileListDialog::onRevealinFinder() {
  std::vector<std::string> files;
  for (const std::string& file : selectedURLs())
    if (!file.empty()) files.push_back(file);
  if (!files.empty()) kit::Workspace::revealInFileManager(files);
}

void WLFileListDialog::onCopyPath() { kit::Pasteboard::setString(selectedURLsAsText()); }

std::vector<int> WLFileListDialog::selectedIndexes() const {
  std::vector<int> rows = table ? table->selectedRows() : std::vector<int>();
  if (!rows.empty()) return rows;
  // No selection stands for every row: three files give 0, 1, 2.
  for (size_t i = 0; i < files_.size(); ++i) rows.push_back(static_cast<int>(i));
  return rows;
}

std::vector<std::string> WLFileListDialog::selectedURLs() const {
  std::vector<std::string> files;
  // Rows outside files_ are skipped.
  for (int row : selectedIndexes())
    if (row >= 0 && static_cast<size_t>(row) < files_.size()) files.push_back(files_[static_cast<size_t>(row)]);
  return files;
}

std::string WLFileListDialog::selectedURLsAsText() const { return mergeURLs(selectedURLs()); }

std::string WLFileListDialog::mergeURLs(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files) {
    // "/a", "", "/b" gives "/a\n/b"; the separator depends on the text so far, so an empty first
    // path leaves no blank line.
    if (file.empty()) continue;
    if (!text.empty()) text += '\n';
    text += file;
  }
  return text;
}
