#include "foundation/os/XThread.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "foundation/text/XStr.h"
#include "platform/ThreadControl.h"

namespace {

// Handed to the new thread, which frees it.
struct StartRecord {
  XThreadProc entry;
  void* userData;
  std::shared_ptr<STThreadInstance_t> instance;
};

thread_local std::string tFullName;

void ApplyLevel(int threadId, int level) {
  platform::ThreadControl::SetPriorityLevel(threadId, level);
}

void* Trampoline(void* argument) {
  StartRecord* record = static_cast<StartRecord*>(argument);
  STThreadInstance_t& instance = *record->instance;
  instance.ThreadId.store(platform::ThreadControl::CurrentThreadId());
  // The owner may have asked for a priority before the id was known; whichever side
  // sees the other's store applies it (applying it twice does no harm).
  const int pending = instance.PendingLevel.load();
  if (pending != STThreadInstance_t::kNoLevel)
    ApplyLevel(instance.ThreadId.load(), pending);
  try {
    record->entry(&instance.StopEvent, record->userData);
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds by exception; it must go on.
    instance.ThreadId.store(0);
    instance.Finished.store(true);
    delete record;
    throw;
  } catch (...) {
    // A failing worker ends its own thread only.
  }
  // The id may soon belong to another thread: priority changes must not reach it.
  instance.ThreadId.store(0);
  instance.Finished.store(true);
  // Nothing here touches the record or the shared state after handing it back.
  void* none = nullptr;
  if (!instance.ReturnedRecord.compare_exchange_strong(none, record))
    delete record;
  return nullptr;
}

// Marks the shared state of a detached thread: it frees its own record.
char detachedMark;

// After a join, or at a detach: frees the record the thread handed back, if any.
void ReleaseReturnedRecord(STThreadInstance_t& instance, bool detaching) {
  void* record = instance.ReturnedRecord.exchange(detaching ? &detachedMark : nullptr);
  if (record != nullptr && record != &detachedMark)
    delete static_cast<StartRecord*>(record);
}

void CallFunction(XEvent* stopEvent, void* userData) {
  std::unique_ptr<std::function<void(XEvent*)>> body(static_cast<std::function<void(XEvent*)>*>(userData));
  try {
    (*body)(stopEvent);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

void* RunDetachedBody(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  try {
    (*body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

XThread::XThread() = default;

XThread::XThread(XThreadProc entry, void* userData) { Start(entry, userData); }

XThread::~XThread() { Join(); }

bool XThread::Start(XThreadProc entry, void* userData, int, int) {
  Join();
  if (entry == nullptr) {
    errno = EINVAL;
    return false;
  }
  auto instance = std::make_shared<STThreadInstance_t>();
  if (instance->StopEvent.fd[0] < 0)
    return false;  // no pipe: a thread without a stop event could never be stopped
  Instance = instance;
  auto* record = new StartRecord{entry, userData, instance};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  const int error = pthread_create(&Handle, &attributes, Trampoline, record);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete record;
    Instance.reset();
    errno = error;
    return false;
  }
  Running = true;
  return true;
}

bool XThread::StartFunction(std::function<void(XEvent*)> body) {
  auto* copy = new std::function<void(XEvent*)>(std::move(body));
  if (Start(CallFunction, copy))
    return true;
  delete copy;
  return false;
}

void XThread::Join() {
  if (Running) {
    Instance->StopEvent.Set();
    pthread_join(Handle, nullptr);
    ReleaseReturnedRecord(*Instance, false);
    Running = false;
  }
  Instance.reset();
}

void XThread::RequestStop(bool wait) {
  if (!Running)
    return;
  Instance->StopEvent.Set();
  if (wait) {
    pthread_join(Handle, nullptr);
    ReleaseReturnedRecord(*Instance, false);
    Running = false;
  }
}

bool XThread::HasFinished() const {
  if (!Running || !Instance)
    return true;
  return Instance->Finished.load();
}

void XThread::Detach() {
  if (!Running)
    return;
  pthread_detach(Handle);
  ReleaseReturnedRecord(*Instance, true);
  Running = false;
}

int XThread::JoinRaw() {
  if (!Running)
    return ESRCH;
  const int error = pthread_join(Handle, nullptr);
  if (error == 0)
    ReleaseReturnedRecord(*Instance, false);
  Running = false;
  return error;
}

bool XThread::SetPriority(int level) {
  if (!Running || !Instance)
    return false;
  Instance->PendingLevel.store(level);
  const int threadId = Instance->ThreadId.load();
  if (threadId == 0)
    return true;  // the thread applies it as it starts
  return platform::ThreadControl::SetPriorityLevel(threadId, level) ==
         platform::ThreadControl::PriorityResult::Applied;
}

int XThread::SetSchedParam(int policy, int priority) {
  if (!Running)
    return ESRCH;
  sched_param parameters{};
  parameters.sched_priority = priority;
  return pthread_setschedparam(Handle, policy, &parameters);
}

XEvent* XThread::GetStopEvent() const { return Instance ? &Instance->StopEvent : nullptr; }

pthread_t XThread::CurrentThread() { return pthread_self(); }

int XThread::GetCPUCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count <= 0 ? 1 : static_cast<int>(count);
}

bool XThread::RunDetached(std::function<void()> body) {
  if (!body)
    return false;
  auto* copy = new std::function<void()>(std::move(body));
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const int error = pthread_create(&thread, &attributes, RunDetachedBody, copy);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete copy;
    errno = error;
    return false;
  }
  return true;
}

void XThread::SetCurrentThreadName(const wchar_t* fullName) {
  XStr name(fullName != nullptr ? fullName : L"");
  tFullName = name.GetUTF8();
  platform::ThreadControl::SetCurrentThreadName(tFullName);
}

XStr XThread::GetCurrentThreadName() {
  if (!tFullName.empty())
    return XStr::FromUTF8(tFullName.c_str());
  return XStr::FromUTF8(platform::ThreadControl::CurrentThreadName().c_str());
}
