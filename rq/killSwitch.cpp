#include "rq/killSwitch.h"

#include <memory>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/timerThread.h"

namespace RQ {

namespace {
// Shared by the running call and the watcher on the timer thread, so the flag lives until
// both have let go.
struct ks_t {
  volatile bool kill = false;
};
}  // namespace

void runWithKillSwitch(const std::function<void(const volatile bool* killed)>& body) {
  aborter* current = getCurrentAborter();
  if (current == nullptr) {
    volatile bool never = false;
    body(&never);
    return;
  }
  auto ks = std::make_shared<ks_t>();
  // Released on every way out, which removes the watcher before this function returns.
  onLeavingHandle watcher = callOnCondition(*current, [ks] { ks->kill = true; }, false);
  body(&ks->kill);
  const bool killed = ks->kill;
  watcher.reset();
  if (killed) throw user_abort();
}

}  // namespace RQ
