/*
 * Hands addresses, files and folders to the desktop through Qt, and looks up icons and MIME types.
 * Opening and revealing first ask TestOpener(): while a function is set there, it gets a verb and
 * the targets, and its answer is returned without reaching Qt or D-Bus. The icon and MIME lookups
 * do not consult it.
 */
#include "app/kit/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

#include "app/kit/Alert.h"
#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

Workspace::Opener& TestOpener() {
  // Allocated once and not freed, so it stays usable while other statics are destroyed at exit.
  static Workspace::Opener* opener = new Workspace::Opener;
  return *opener;
}

// The freedesktop.org file manager interface: shows the files selected in their folders.
bool ShowItems(const QStringList& uris) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems takes a startup id after the list of URIs; the call must carry both to match its
  // signature.
  call << uris << QString();
  // Blocks the calling thread for up to 5 seconds. A timeout or a missing service comes back as an
  // error message, so the answer is false and the caller falls back to opening a folder.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

bool Workspace::openURL(const std::string& url) {
  if (TestOpener()) return TestOpener()("openURL", {url});
  return QDesktopServices::openUrl(QUrl(toQt(url)));
}

bool Workspace::openURLOrShowAddress(const std::string& url, Window* parent) {
  if (openURL(url)) return true;
  Alert::showMessage(parent, "No web browser could be started to open " + url,
                     "Copy the address into a browser to open the page.");
  return false;
}

bool Workspace::openFile(const std::string& path) {
  if (TestOpener()) return TestOpener()("openFile", {path});
  return QDesktopServices::openUrl(QUrl::fromLocalFile(toQt(path)));
}

bool Workspace::revealInFileManager(const std::vector<std::string>& paths) {
  // Tested ahead of the opener, so an empty list is not reported to it; paths.front() below relies
  // on this too.
  if (paths.empty()) return false;
  if (TestOpener()) return TestOpener()("reveal", paths);
  QStringList uris;
  for (const std::string& path : paths) uris << QUrl::fromLocalFile(toQt(path)).toString();
  if (ShowItems(uris)) return true;
  // No file manager answers the interface: its folder is the next best thing.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(toQt(paths.front())).absolutePath()));
}

Image Workspace::iconForFile(const std::string& path, int size) {
  QFileIconProvider provider;
  const QIcon icon = provider.icon(QFileInfo(toQt(path)));
  return imageFromQt(icon.pixmap(size, size).toImage());
}

std::string Workspace::mimeTypeOfFile(const std::string& path) {
  return fromQt(QMimeDatabase().mimeTypeForFile(toQt(path)).name());
}

bool Workspace::mimeTypeConformsTo(const std::string& type, const std::string& other) {
  const QMimeType mime = QMimeDatabase().mimeTypeForName(toQt(type));
  // A type unknown to the database has no parents to follow, so it conforms just to its own exact
  // name.
  if (!mime.isValid()) return type == other;
  return mime.inherits(toQt(other));
}

std::string Workspace::mimeTypeDescription(const std::string& type) {
  const QMimeType mime = QMimeDatabase().mimeTypeForName(toQt(type));
  return mime.isValid() ? fromQt(mime.comment()) : std::string();
}

void Workspace::setOpenerForTesting(Opener opener) { TestOpener() = std::move(opener); }

}  // namespace ob::kit
