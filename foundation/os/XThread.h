#pragma once

#include <pthread.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>

#include "foundation/os/XEvent.h"

class XStr;

// What a started thread shares with its owner; it lives until both have let go.
struct STThreadInstance_t {
  // First member: the entry function receives it. A fresh anonymous pipe per start,
  // never drained, so once set it stays set for the rest of the thread's life.
  XEvent StopEvent;
  // Written by the thread when its entry function has returned.
  std::atomic<bool> Finished{false};
  // The kernel's id of the thread (for per-thread priority), 0 until it runs.
  std::atomic<int> ThreadId{0};
  // A priority step asked for before the thread knew its id; kNoLevel when none.
  static constexpr int kNoLevel = INT_MIN;
  std::atomic<int> PendingLevel{kNoLevel};
  // The thread's start record, handed back once its entry has returned, so that the
  // owner frees it after the join: a first free on the thread would set up a memory
  // arena of its own for it, a good part of what a short-lived thread costs. A
  // detached thread frees its record itself.
  std::atomic<void*> ReturnedRecord{nullptr};
};

// The entry of a thread: returns once stopEvent is set.
using XThreadProc = void (*)(XEvent* stopEvent, void* userData);

// A joinable POSIX thread that owns a stop event. Every long-running worker is one:
// its entry tests or waits on the stop event and returns when it is set; the owner
// stops it with RequestStop or Join.
class XThread {
 public:
  pthread_t Handle{};
  // A thread was started and has not been joined or detached yet.
  bool Running = false;
  std::shared_ptr<STThreadInstance_t> Instance;

  XThread();
  // Constructs, then Start.
  XThread(XThreadProc entry, void* userData);
  XThread(const XThread&) = delete;
  XThread& operator=(const XThread&) = delete;
  // Join: sets the stop event and waits for the thread.
  ~XThread();

  // Stops and joins any previous thread first, so two never run at once. The two
  // integers are accepted for old callers and ignored. False when the thread could
  // not be created; the object then does not count as running.
  bool Start(XThreadProc entry, void* userData, int unused1 = 0, int unused2 = 0);
  // Start with a callable; an exception it throws (or calling an empty one) ends the
  // thread quietly.
  bool StartFunction(std::function<void(XEvent*)> body);

  // When running: sets the stop event and joins. Then drops the shared state.
  void Join();
  // When running: sets the stop event; with wait also joins (the shared state stays).
  void RequestStop(bool wait);
  // True when not running, without shared state, or once the entry has returned.
  bool HasFinished() const;
  void Detach();
  // pthread_join without setting the stop event; the join's error number.
  int JoinRaw();

  // Priority steps 1 (lowest) to 6 (highest) as the thread's nice value; any other
  // step is the lowest. Raising priority above normal needs privileges the program
  // usually lacks: the thread then runs on at its old priority and this answers false.
  bool SetPriority(int level);
  // pthread_setschedparam with exactly these values; its error number.
  int SetSchedParam(int policy, int priority);

  // The stop event of the running (or last) thread; null before the first start.
  XEvent* GetStopEvent() const;

  static pthread_t CurrentThread();
  // Never less than 1.
  static int GetCPUCount();
  // A detached thread running body; exceptions end it quietly. False when body is
  // empty or no thread could be made.
  static bool RunDetached(std::function<void()> body);

  // Names the calling thread: the kernel keeps at most 15 bytes (shortened from the
  // full name), logs use the full name from GetCurrentThreadName.
  static void SetCurrentThreadName(const wchar_t* fullName);
  // The full name given to SetCurrentThreadName, else the kernel's name.
  static XStr GetCurrentThreadName();
};
