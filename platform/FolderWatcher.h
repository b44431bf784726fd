#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One coalesced report of a folder watcher.
struct FolderChanges {
  // The kernel dropped events (its queue overflowed): anything below the roots may have
  // changed, and folders cannot be named.
  bool everything = false;
  // Folders in which an entry was created, deleted, renamed, written or had its
  // attributes changed; also new folders themselves (their contents may predate their
  // watch) and watched folders that went away. Sorted, each once, no trailing '/'.
  std::vector<std::string> folders;
  // New folders that could not be watched (usually the per-user inotify watch limit,
  // fs.inotify.max_user_watches): changes inside them go unseen, so poll them.
  std::vector<std::string> unwatched;
};

// Watches folders for changes with inotify, on the thread that calls Run. Changes are
// gathered for a latency (one second by default) after the first one of a burst and
// then reported together, so a copy of a thousand files gives one call, not thousands.
// inotify sees only changes made through this kernel: check
// VolumeInfo::IsNetworkFileSystem first and poll network folders instead.
// Open, Run and Close may be called from different threads (Open by the owner, Run on
// the watcher thread), but never at the same time: Close after Run has returned.
class FolderWatcher {
 public:
  using Callback = std::function<void(const FolderChanges&)>;

  FolderWatcher();
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Starts watching the roots and, when recursive, every folder below them (symbolic
  // links are not followed below a root, so a link cannot lead the watch elsewhere or
  // round in a loop). Folders created later are added as they appear. False with a
  // reason when inotify is unavailable or a root cannot be watched; a failure on a
  // folder below a root is reported, the rest still watched.
  bool Open(const std::vector<std::string>& roots, bool recursive, std::string* error);

  // Delivers changes to callback until stopFd (the read end of a self-pipe, -1 for none)
  // becomes readable or hangs up, then returns at once, dropping changes not yet
  // reported. False when reading the inotify queue fails. Call after a successful Open.
  bool Run(int stopFd, const Callback& callback,
           std::chrono::milliseconds latency = std::chrono::milliseconds(1000));

  // Removes every watch; Open may be called again afterwards.
  void Close();

  // Folders that Open could not watch below the roots.
  const std::vector<std::string>& UnwatchedAtOpen() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
