#include "foundation/os/XNoIdleSleep.h"

#include <atomic>
#include <string>

#include "foundation/settings/AppLog.h"
#include "foundation/settings/ProductInfo.h"
#include "platform/IdleSleepInhibitor.h"

namespace {

// Said once per process: a machine without logind stays without it, and a sync run
// switches the lock on and off for every batch.
std::atomic<bool> gReported{false};

void ReportOnce(const std::string& detail) {
  if (gReported.exchange(true))
    return;
  const std::string line = "Idle-sleep prevention is not available: " + detail + "\n";
  AppLog::WriteNotice(line.c_str());
}

}  // namespace

XNoIdleSleep::XNoIdleSleep() : Inhibitor(std::make_unique<platform::IdleSleepInhibitor>()) {}

XNoIdleSleep::~XNoIdleSleep() { SetActive(false); }

void XNoIdleSleep::SetActive(bool on) {
  if (on == Active)
    return;
  if (!on) {
    Inhibitor->Release();
    Active = false;
    return;
  }
  std::string detail;
  const auto result = Inhibitor->Acquire(ProductInfo::Name(), "Converting and copying files", &detail);
  if (result == platform::IdleSleepInhibitor::Result::Held) {
    Active = true;
    return;
  }
  ReportOnce(detail.empty() ? std::string("no answer from logind") : detail);
}
