#include "foundation/XNoIdleSleep.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "foundation/ProductInfo.h"
#include "platform/IdleSleepInhibitor.h"

namespace {

// Said once per process: a machine without logind stays without it, and a sync run
// switches the lock on and off for every batch.
std::atomic<bool> gReported{false};

void ReportOnce(const std::string& detail) {
  if (gReported.exchange(true))
    return;
  std::fprintf(stderr, "Idle-sleep prevention is not available: %s\n", detail.c_str());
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
