#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/VolumeSource.h"

namespace platform {

// Tells a handler about every volume that appears after the watcher starts: a thread
// sleeps in the source's WaitForChange and, when the mounts changed, compares the new
// list with the one before. A volume counts as new when its mount point was not in the
// list before or now holds another device. Volumes present at the start are not
// reported. The handler runs on the watcher's thread.
class VolumeWatcher {
 public:
  using Handler = std::function<void(const VolumeSource::Volume&)>;

  VolumeWatcher(VolumeSource& source, Handler onAppeared);
  ~VolumeWatcher();
  VolumeWatcher(const VolumeWatcher&) = delete;
  VolumeWatcher& operator=(const VolumeWatcher&) = delete;

  // Takes the current volumes as known and starts the thread; a second call does nothing.
  void Start();
  // Ends the thread (a handler under way finishes first).
  void Stop();

  // One comparison with the source's current list, reporting what is new; the thread
  // calls it after every change. Before Start the first call only learns the volumes.
  void Rescan();

 private:
  void Run();

  VolumeSource& source_;
  Handler onAppeared_;
  std::mutex lock_;  // guards known_ and primed_ (Rescan may be called by a test too)
  std::vector<std::string> known_;
  bool primed_ = false;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace platform
