/*
 * Moves text, images and raw MIME data between the kit's types and Qt's application clipboard.
 * Calls go straight to QGuiApplication::clipboard() and nothing is cached here, so a
 * QGuiApplication must exist first.
 */
#include "app/kit/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

void Pasteboard::setString(const std::string& text) { QGuiApplication::clipboard()->setText(toQt(text)); }

std::optional<std::string> Pasteboard::string() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // No text gives nullopt, which a caller can tell from a text that is empty.
  if (!data || !data->hasText()) return std::nullopt;
  return fromQt(data->text());
}

void Pasteboard::setImage(const Image& image) { QGuiApplication::clipboard()->setImage(qimageOf(image)); }

Image Pasteboard::image() { return imageFromQt(QGuiApplication::clipboard()->image()); }

void Pasteboard::clear() { QGuiApplication::clipboard()->clear(); }

DragData Pasteboard::contents() {
  DragData out;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return out;
  for (const QString& format : data->formats()) {
    const QByteArray bytes = data->data(format);
    // The size is passed along because the bytes may hold zeros, at which a C string would end.
    out.set(fromQt(format), std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
  }
  return out;
}

void Pasteboard::setContents(const DragData& data) {
  auto* mime = new QMimeData();
  for (const auto& [type, bytes] : data.items)
    mime->setData(toQt(type), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // The clipboard takes the data over.
  QGuiApplication::clipboard()->setMimeData(mime);
}

}  // namespace ob::kit
