/*
 * Connects a volume watcher to its receiver: each reported volume goes to the hand-over if one is
 * set, otherwise to the engine, where it counts only when HandleMountedVolume returns true.
 */
#include "sync/destinations/clDeviceMountMonitor.h"

#include <utility>

#include "platform/VolumeSourceMountInfo.h"
#include "sync/destinations/clFileAccessFileSystem.h"

namespace {

platform::VolumeSource* MakeSource(platform::VolumeSource* given) {
  return given ? nullptr : new platform::VolumeSourceMountInfo();
}

}  // namespace

clDeviceMountMonitor::clDeviceMountMonitor(clsSyncManager& engine, platform::VolumeSource* source)
    : clDeviceMountMonitor(engine, HandOver(), source) {}

clDeviceMountMonitor::clDeviceMountMonitor(clsSyncManager& engine, HandOver handOver, platform::VolumeSource* source)
    : engine_(engine),
      ownSource_(MakeSource(source)),
      source_(source ? *source : *ownSource_),
      watcher_(source_,
               [this](const platform::VolumeSource::Volume& volume) {
                 // handOver_ is initialised after watcher_, so this callback must not run until
                 // the constructor has finished.
                 if (handOver_) {
                   handOver_(volume);
                   ++handedOver_;
                 } else if (clFileAccessFileSystem::HandleMountedVolume(engine_, volume)) {
                   ++handedOver_;
                 }
               }),
      handOver_(std::move(handOver)) {}

clDeviceMountMonitor::~clDeviceMountMonitor() {
  // The watcher was given the source and its callback reads handOver_, so it stops before either
  // is destroyed.
  watcher_.Stop();
  delete ownSource_;
}

void clDeviceMountMonitor::Start() { watcher_.Start(); }

void clDeviceMountMonitor::Stop() { watcher_.Stop(); }
