/*
 * Keeps a process-wide registry of layout functions by name, and finds and caches images from the
 * resource folder. Layouts are registered first, then looked up and run for an owner by the two
 * build methods. Images are loaded through folder(), which searches once unless setFolder has
 * named the folder. One mutex guards the whole registry and is held only for lookups and updates,
 * not while a layout runs or an image loads.
 */
#include "app/kit/Resources.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "app/kit/ViewController.h"
#include "app/kit/Window.h"
#include "app/kit/WindowController.h"
#include "platform/ProgramPath.h"

namespace ob::kit {

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, Resources::ViewLayout> views;
  std::map<std::string, Resources::WindowLayout> windows;
  std::string folder;
  // True once the search has run or a folder was set, even if the result is empty, so a failed
  // search is not repeated.
  bool folderFound = false;
  std::map<std::string, Image> images;
};

// Registrations run while the program starts, in any order: the registry is made on
// first use and never destroyed.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FindFolder() {
  std::string error;
  const std::string program = platform::ProgramPath::Executable(&error);
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string beside = program.substr(0, slash);
  // For a program at /opt/x/bin/prog this tries /opt/x/bin/resources, then /opt/x/share/orbisync;
  // the first that exists wins.
  for (const std::string& candidate : {beside + "/resources", beside + "/../share/orbisync"})
    if (IsFolder(candidate)) return candidate;
  return {};
}

}  // namespace

bool Resources::registerLayout(const std::string& name, ViewLayout layout) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // A second registration under the same name replaces the first. The result is true either way,
  // so a call can initialize a static variable.
  registry.views[name] = std::move(layout);
  return true;
}

bool Resources::registerWindowLayout(const std::string& name, WindowLayout layout) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.windows[name] = std::move(layout);
  return true;
}

bool Resources::hasLayout(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  return registry.views.count(name) != 0 || registry.windows.count(name) != 0;
}

bool Resources::buildLayout(const std::string& name, ViewController& owner) {
  ViewLayout layout;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.views.find(name);
    if (found == registry.views.end()) return false;
    // Copied so that the lock is released before the layout runs: a layout that asks for an image
    // or builds another layout takes the same mutex, which is not recursive, and would deadlock.
    layout = found->second;
  }
  layout(owner);
  return true;
}

std::unique_ptr<Window> Resources::buildWindowLayout(const std::string& name, WindowController& owner) {
  WindowLayout layout;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.windows.find(name);
    if (found == registry.windows.end()) return nullptr;
    layout = found->second;
  }
  return layout(owner);
}

void Resources::setFolder(const std::string& folder) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.folder = folder;
  registry.folderFound = true;
  // The cached images, and the names remembered as missing, came from the previous folder.
  registry.images.clear();
}

std::string Resources::folder() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  if (!registry.folderFound) {
    registry.folder = FindFolder();
    registry.folderFound = true;
  }
  return registry.folder;
}

Image Resources::image(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return Image();
  // folder() takes the lock itself, so it has to be called before this method does.
  const std::string base = folder();
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.images.find(name);
    if (found != registry.images.end()) return found->second;
  }
  // Read without the lock, so a slow file does not hold up other threads. Two threads may load the
  // same name at once; the later one's result stays in the cache.
  Image loaded = base.empty() ? Image() : Image::fromFile(base + "/images/" + name + ".png");
  std::lock_guard<std::mutex> hold(registry.lock);
  // A missing image is remembered as none too: views ask for the same names again and
  // again.
  registry.images[name] = loaded;
  return loaded;
}

}  // namespace ob::kit
