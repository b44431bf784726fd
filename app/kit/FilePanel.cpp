/*
 * Asks for paths through a Qt file dialog, or takes them from a queue while the test hooks are
 * active. Both ways of showing a panel build the dialog from the panel's fields with the same
 * helper; the modal one returns the paths, the sheet passes them to a handler later. An empty list
 * stands for a cancelled panel throughout.
 */
#include "app/kit/FilePanel.h"

#include <QFileDialog>
#include <QTimer>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

// Records the panel by its title, or by its message if it has no title, then takes the oldest
// queued answer. With an empty queue it reports through the fail hook, if set, and answers like a
// cancelled panel.
std::vector<std::string> QueuedAnswer(const FilePanel& panel) {
  TestHooks& hooks = testHooks();
  hooks.filePanelsShown.push_back(panel.title.empty() ? panel.message : panel.title);
  if (hooks.filePanelAnswers.empty()) {
    if (hooks.fail) hooks.fail("a file panel appeared with no answer queued");
    return {};
  }
  std::vector<std::string> answer = std::move(hooks.filePanelAnswers.front());
  hooks.filePanelAnswers.pop_front();
  return answer;
}

QFileDialog* MakeDialog(const FilePanel& panel, QWidget* parent) {
  auto* dialog = new QFileDialog(parent);
  // The toolkit's own dialog: it works the same on every desktop and without one.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  if (!panel.title.empty()) dialog->setWindowTitle(toQt(panel.title));
  if (!panel.message.empty()) dialog->setLabelText(QFileDialog::LookIn, toQt(panel.message));
  if (!panel.directory.empty()) dialog->setDirectory(toQt(panel.directory));
  if (panel.kind() == FilePanel::Kind::Save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!panel.nameFieldValue.empty()) dialog->selectFile(toQt(panel.nameFieldValue));
    // Only the first type serves as the suffix: with "txt" and "md" allowed, a typed "notes"
    // becomes "notes.txt".
    if (!panel.allowedTypes.empty()) dialog->setDefaultSuffix(toQt(panel.allowedTypes.front()));
  } else if (panel.canChooseDirectories && !panel.canChooseFiles) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setFileMode(panel.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  dialog->setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
  if (!panel.allowedTypes.empty()) {
    QStringList patterns;
    // The patterns form one filter, so "txt" and "md" give "*.txt *.md" and files of both kinds
    // show together.
    for (const std::string& type : panel.allowedTypes) patterns << "*." + toQt(type);
    dialog->setNameFilter(patterns.join(' '));
  }
  return dialog;
}

std::vector<std::string> Chosen(const QFileDialog& dialog) {
  std::vector<std::string> paths;
  for (const QString& path : dialog.selectedFiles()) paths.push_back(fromQt(path));
  return paths;
}

}  // namespace

std::vector<std::string> FilePanel::runModal() {
  if (testHooks().active) return QueuedAnswer(*this);
  std::unique_ptr<QFileDialog> dialog(MakeDialog(*this, nullptr));
  QFileDialog* shown = dialog.get();
  // The lambda holds a raw pointer; the unique_ptr keeps the dialog alive until exec has returned
  // and the paths are read.
  forwardApplicationKeys(shown, [shown] { shown->reject(); });
  if (dialog->exec() != QDialog::Accepted) return {};
  return Chosen(*dialog);
}

void FilePanel::beginSheet(Window& parent, std::function<void(std::vector<std::string> paths)> handler) {
  // Under test, realFilePanels counts the sheets still to be shown as real dialogs; each one uses
  // up a count, and at zero the queue answers again.
  const bool shownForReal = testHooks().active && testHooks().realFilePanels > 0;
  if (shownForReal) --testHooks().realFilePanels;
  if (testHooks().active && !shownForReal) {
    std::vector<std::string> answer = QueuedAnswer(*this);
    // The handler runs from the event loop, after beginSheet has returned, as it would with a real
    // sheet. It and the answer are captured by value because the locals are gone by then.
    QTimer::singleShot(0, [handler, answer] {
      if (handler) guarded([&] { handler(answer); });
    });
    return;
  }
  QFileDialog* dialog = MakeDialog(*this, parent.impl().widget);
  dialog->setWindowModality(Qt::WindowModal);
  // Nobody holds the sheet after this method returns, so it deletes itself on closing; the
  // finished handler reads the selection before that.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, handler](int result) {
    if (handler)
      guarded([&] { handler(result == QDialog::Accepted ? Chosen(*dialog) : std::vector<std::string>()); });
  });
  // A quit typed while it is open cancels it.
  forwardApplicationKeys(dialog, [dialog] { dialog->reject(); });
  dialog->open();
}

}  // namespace ob::kit
