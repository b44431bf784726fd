#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/kit/Image.h"

namespace ob::kit {

class Window;

// The desktop around the application: opening addresses and files in the programs the
// user chose, showing files in the file manager, file icons and MIME types (the type
// identifiers of the original desktop).
//
// Tests must not start other programs: setOpenerForTesting takes every open and reveal
// instead.
class Workspace {
 public:
  // The default browser (or the handler of the address's scheme); false when nothing
  // could be started.
  static bool openURL(const std::string& url);
  // openURL; where nothing could be started, a message (a sheet of the window, when one
  // is given) names the address instead, so that the user can open it some other way.
  static bool openURLOrShowAddress(const std::string& url, Window* parent);
  // The default program for the file's type.
  static bool openFile(const std::string& path);
  // Shows the files selected in the file manager (the freedesktop.org file manager
  // interface), else opens the folder of the first one.
  static bool revealInFileManager(const std::vector<std::string>& paths);

  // The icon the desktop shows for the file (by its type), at that size in pixels.
  static Image iconForFile(const std::string& path, int size);
  // "audio/flac"; "application/octet-stream" when unknown.
  static std::string mimeTypeOfFile(const std::string& path);
  // Whether the type is the other or inherits from it ("audio/x-wav" conforms to
  // "audio/x-wav" and to "application/octet-stream"; "text/plain" to nothing audio).
  static bool mimeTypeConformsTo(const std::string& type, const std::string& other);
  // "FLAC audio".
  static std::string mimeTypeDescription(const std::string& type);

  // verb is "openURL", "openFile" or "reveal"; the function answers what the call
  // answers. An empty function restores the desktop.
  using Opener = std::function<bool(const std::string& verb, const std::vector<std::string>& targets)>;
  static void setOpenerForTesting(Opener opener);
};

}  // namespace ob::kit
