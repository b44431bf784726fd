#pragma once

#include "foundation/text/XStr.h"

// Whether a test window opens by itself at application start, decided by trigger files in
// the program data folder named after the window's trigger word T:
//   T.once   - open at the next start, once (the file is deleted);
//   T.force  - open at every start;
//   T.auto   - open once per application version, until a run completes without errors;
//              the version of the last clean run is kept in "T.auto.version-<name>.txt".
// The windows themselves wait for the toolkit layer; this is their decision and their
// record of a completed run.
class KVSelfTestTrigger {
 public:
  // Titles and trigger words of the two test windows.
  static constexpr const wchar_t* kSelfTestTitle = L"Self Test";
  static constexpr const wchar_t* kSelfTestTrigger = L"selftest";
  static constexpr const wchar_t* kBenchmarkTitle = L"Benchmark";
  static constexpr const wchar_t* kBenchmarkTrigger = L"benchmark";

  // The trigger file T + suffix (".once", ".force", ".auto") in the program data folder;
  // empty when there is no program data folder or the word could leave it.
  static XStr TriggerPath(const wchar_t* trigger, const wchar_t* suffix);
  // The version stamp "T.auto.version-<application name>.txt".
  static XStr StampPath(const wchar_t* trigger);

  // Whether the window of this trigger word should open now (a T.once file is used up).
  static bool ShouldShowEx(const wchar_t* trigger);
  // Records a run that completed without errors: the stamp holds the application's
  // version, so an automatic test does not run again until the version changes.
  static bool StampAppVer(const wchar_t* trigger);
};
