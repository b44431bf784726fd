#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/Image.h"

namespace ob::kit {

class ViewController;
class Window;
class WindowController;

// The program's resources: the layouts of windows, panels, pages and cells, built in
// code and found by name (by convention the class's name), and the images, loaded by
// name from the program's resource folder.
//
// The resource folder is, in this order: the one set with setFolder(); "resources" beside
// the executable (a build tree); "../share/orbisync" beside it (an installed program).
// Images are PNG files in its "images" folder: image("AppIcon") reads
// "images/AppIcon.png".
class Resources {
 public:
  using ViewLayout = std::function<void(ViewController& owner)>;
  using WindowLayout = std::function<std::unique_ptr<Window>(WindowController& owner)>;

  // Registers the layout a ViewController of that name builds (see ViewController.h). A
  // later registration of the same name replaces the earlier one. Answers true, so that
  // a file can register at its start-up: `const bool registered = registerLayout(...)`.
  static bool registerLayout(const std::string& name, ViewLayout layout);
  template <class T>
  static bool registerLayout(const std::string& name, std::function<void(T& owner)> layout) {
    return registerLayout(name, ViewLayout([layout](ViewController& owner) { layout(dynamic_cast<T&>(owner)); }));
  }
  static bool registerWindowLayout(const std::string& name, WindowLayout layout);
  static bool hasLayout(const std::string& name);
  // Builds the named layout for the owner; false when none is registered.
  static bool buildLayout(const std::string& name, ViewController& owner);
  static std::unique_ptr<Window> buildWindowLayout(const std::string& name, WindowController& owner);

  static void setFolder(const std::string& folder);
  static std::string folder();
  // The named image, read once and kept; none when missing.
  static Image image(const std::string& name);
};

}  // namespace ob::kit
