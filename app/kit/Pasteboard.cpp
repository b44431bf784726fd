#include "app/kit/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

void Pasteboard::setString(const std::string& text) { QGuiApplication::clipboard()->setText(toQt(text)); }

std::optional<std::string> Pasteboard::string() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return fromQt(data->text());
}

void Pasteboard::setImage(const Image& image) { QGuiApplication::clipboard()->setImage(qimageOf(image)); }

Image Pasteboard::image() { return imageFromQt(QGuiApplication::clipboard()->image()); }

void Pasteboard::clear() { QGuiApplication::clipboard()->clear(); }

}  // namespace ob::kit
