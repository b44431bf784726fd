/*
 * Takes and drops the idle-sleep lock behind each KVCPreventSleep object. The constructor asks the
 * testing functions, when set, or else logind through an IdleSleepInhibitor, and keeps the id it
 * gets back; clear() returns that id to be let go. Inhibitors live in gHeld under their ids, and
 * gLock guards all the state the objects share.
 */
#include "app/shell/KVCPreventSleep.h"

#include <map>
#include <memory>
#include <mutex>

#include "foundation/settings/AppLog.h"
#include "foundation/settings/ProductInfo.h"
#include "platform/IdleSleepInhibitor.h"

namespace {

std::mutex gLock;
KVCPreventSleep::Assertions gTesting;
// The login manager's locks, by id: dropping an inhibitor ends its lock.
std::map<uint32_t, std::unique_ptr<platform::IdleSleepInhibitor>> gHeld;
uint32_t gNextID = 1;
// Said once per process: a machine without logind stays without it.
bool gReported = false;

bool CreateWithLogind(const std::string& name, uint32_t* id) {
  auto inhibitor = std::make_unique<platform::IdleSleepInhibitor>();
  std::string detail;
  // Acquire runs before gLock is taken, so a slow answer does not hold up other threads; only the
  // bookkeeping below needs the mutex.
  const auto result = inhibitor->Acquire(name, "Converting files", &detail);
  std::lock_guard<std::mutex> hold(gLock);
  if (result != platform::IdleSleepInhibitor::Result::Held) {
    if (!gReported) {
      gReported = true;
      const std::string line = "Idle-sleep prevention is not available: " +
                               (detail.empty() ? std::string("no answer from logind") : detail) + "\n";
      AppLog::WriteNotice(line.c_str());
    }
    return false;
  }
  *id = gNextID++;
  gHeld[*id] = std::move(inhibitor);
  return true;
}

void ReleaseWithLogind(uint32_t id) {
  // Declared outside the inner block so that the inhibitor is destroyed, and its lock ended, after
  // gLock has been released.
  std::unique_ptr<platform::IdleSleepInhibitor> gone;
  {
    std::lock_guard<std::mutex> hold(gLock);
    auto it = gHeld.find(id);
    if (it == gHeld.end()) return;
    gone = std::move(it->second);
    gHeld.erase(it);
  }
}

// Returns a copy, so the callers run the functions without holding gLock.
KVCPreventSleep::Assertions Current() {
  std::lock_guard<std::mutex> hold(gLock);
  return gTesting;
}

}  // namespace

void KVCPreventSleep::setAssertionsForTesting(Assertions assertions) {
  std::lock_guard<std::mutex> hold(gLock);
  gTesting = std::move(assertions);
}

KVCPreventSleep::KVCPreventSleep() {
  const Assertions testing = Current();
  uint32_t id = 0;
  const bool held = testing.create ? testing.create(ProductInfo::Name(), &id) : CreateWithLogind(ProductInfo::Name(), &id);
  if (held) {
    mAssertionID = id;
    mValid = true;
  }
}

void KVCPreventSleep::clear() {
  if (!mValid) return;
  // Cleared before the release, so the destructor's clear() after an explicit one returns at once.
  mValid = false;
  const Assertions testing = Current();
  if (testing.release)
    testing.release(mAssertionID);
  else
    ReleaseWithLogind(mAssertionID);
}
