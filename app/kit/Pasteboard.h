#pragma once

#include <optional>
#include <string>

#include "app/kit/DragData.h"
#include "app/kit/Image.h"

namespace ob::kit {

// The system clipboard.
class Pasteboard {
 public:
  // Replaces the contents with the text.
  static void setString(const std::string& text);
  static std::optional<std::string> string();
  static void setImage(const Image& image);
  static Image image();
  static void clear();
  // Everything on the clipboard, by MIME type ("text/uri-list", "image/png", ...), and
  // replacing it with such data. Pasting and dropping hand the same kind of data on.
  static DragData contents();
  static void setContents(const DragData& data);
};

}  // namespace ob::kit
