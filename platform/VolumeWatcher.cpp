#include "platform/VolumeWatcher.h"

#include <pthread.h>

#include <algorithm>

namespace platform {

namespace {

// What makes a mounted volume the same one: where it is and what device backs it.
std::string KeyOf(const VolumeSource::Volume& v) { return v.mountPoint + '\n' + v.source; }

// A safety net for a source that misses a change: the list is compared at least this often.
constexpr int kRescanMs = 30000;

}  // namespace

VolumeWatcher::VolumeWatcher(VolumeSource& source, Handler onAppeared)
    : source_(source), onAppeared_(std::move(onAppeared)) {}

VolumeWatcher::~VolumeWatcher() { Stop(); }

void VolumeWatcher::Rescan() {
  std::vector<VolumeSource::Volume> now = source_.List();
  std::vector<std::string> keys;
  std::vector<const VolumeSource::Volume*> appeared;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const VolumeSource::Volume& v : now) {
      keys.push_back(KeyOf(v));
      if (primed_ && std::find(known_.begin(), known_.end(), keys.back()) == known_.end()) appeared.push_back(&v);
    }
    known_ = std::move(keys);
    primed_ = true;
  }
  for (const VolumeSource::Volume* v : appeared)
    if (onAppeared_) onAppeared_(*v);
}

void VolumeWatcher::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
  }
  Rescan();
  thread_ = std::thread([this] { Run(); });
}

void VolumeWatcher::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  source_.Interrupt();
  thread_.join();
}

void VolumeWatcher::Run() {
  pthread_setname_np(pthread_self(), "Volume Watcher");
  for (;;) {
    source_.WaitForChange(kRescanMs);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) return;
    }
    Rescan();
  }
}

}  // namespace platform
