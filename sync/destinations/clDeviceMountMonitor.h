#pragma once

#include <atomic>
#include <functional>

#include "platform/VolumeSource.h"
#include "platform/VolumeWatcher.h"

class clsSyncManager;

// Watches for volumes being mounted and hands each removable, writable one to the engine
// (clFileAccessFileSystem::HandleMountedVolume), which starts the syncs whose device
// marker the volume carries. The application creates one after the engine and destroys
// it before the engine; the hand-over runs on the watcher's thread.
class clDeviceMountMonitor {
public:
  // Volumes come from the given source, or from the system's mount table.
  explicit clDeviceMountMonitor(clsSyncManager& engine, platform::VolumeSource* source = nullptr);
  // Each mounted volume goes to the given hand-over (on the watcher's thread) in place of
  // the engine; the application passes it on to its main thread.
  using HandOver = std::function<void(const platform::VolumeSource::Volume&)>;
  clDeviceMountMonitor(clsSyncManager& engine, HandOver handOver, platform::VolumeSource* source = nullptr);
  ~clDeviceMountMonitor();
  clDeviceMountMonitor(const clDeviceMountMonitor&) = delete;
  clDeviceMountMonitor& operator=(const clDeviceMountMonitor&) = delete;

  void Start();
  void Stop();
  // Volumes handed to the engine (or to the hand-over) so far.
  int HandedOver() const { return handedOver_; }

private:
  clsSyncManager& engine_;
  // A source of its own when none is given: its wait is interrupted by Stop, which must
  // not wake anyone else's.
  platform::VolumeSource* ownSource_ = nullptr;
  platform::VolumeSource& source_;
  platform::VolumeWatcher watcher_;
  HandOver handOver_;
  std::atomic<int> handedOver_{0};
};
