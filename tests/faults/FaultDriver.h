#pragma once

// The fault driver: runs one operation of the program (a conversion, a tag write, a save
// of a settings file...) again and again while the preload library (FaultInject.c) makes
// one of its file calls fail, or while the driver kills it part way, and checks after
// every run that each file the operation touches is its old self or its new self, whole,
// and that a failure is reported as one.
//
// Adding an operation is one table entry: a name, how to prepare its folder, its command
// and the files it may change; the driver does the rest:
//
//   faults::Operation op;
//   op.Name = "wav-new";
//   op.Prepare = [](const faults::Workspace& ws) { MakeSource(ws.WorkFile("in.wav")); };
//   op.Command = [](const faults::Workspace& ws) {
//     return std::vector<std::string>{faults::ProgramPath(), "-transmuter", ...}; };
//   op.Targets = {"out.wav"};
//   faults::ExpectFaultRule(op);      // every call N (or a sample), ENOSPC, EIO, EINTR
//   faults::ExpectKillRule(op, faults::KillPoints());   // kills spread over the run
//
// Everything the operation's files live in is the work folder (the only folder whose
// calls fail); standard output and error, the settings store and the counts lie in the
// home folder beside it. Each run compares the targets' old selves with what Prepare made
// in its own work folder, so files that hold their folder's path compare too.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace faults {

// The folders of one operation.
struct Workspace {
  std::string Root;  // removed when the driver ends
  std::string Work;  // the operation's files: the faults hit only this folder
  std::string Home;  // HOME, the settings store, standard output and error, count files

  std::string WorkFile(const std::string& name) const { return Work + "/" + name; }
  std::string HomeFile(const std::string& name) const { return Home + "/" + name; }
};

// What one run left.
struct RunOutcome {
  int Exit = -1;        // the exit status; -1 when it was killed or did not start
  bool Killed = false;  // ended by the driver's SIGKILL
  bool TimedOut = false;
  std::string Out;
  std::string Err;
  double Seconds = 0;
};

// The files of a folder, by path relative to it, with their bytes.
using Snapshot = std::map<std::string, std::string>;

struct Operation {
  std::string Name;
  // Puts the starting state into the (empty) work folder. Called before every run.
  std::function<void(const Workspace&)> Prepare;
  // The command: the program and its arguments.
  std::function<std::vector<std::string>(const Workspace&)> Command;
  // Extra environment entries ("NAME=value") for the run.
  std::vector<std::string> Environment;
  // The file name of the executable whose calls are counted and failed; the programs it
  // starts (encoders) run untouched.
  std::string Program = "orbisync";
  // The calls counted and failed (ORBISYNC_FAULT_CALL): "all", or a comma list such as
  // "read,pread" for an operation whose reads alone are tried one by one.
  std::string Calls = "all";
  // The files of the work folder the operation may replace (relative paths); every other
  // file there must stay as it was.
  std::vector<std::string> Targets;
  // Log files of the work folder (relative paths) that any run may write, rotate or leave:
  // records of what happened rather than state, so the rule does not look at them.
  std::vector<std::string> Logs;
  // Checks the result of a clean run independently (it decodes, has its tags); "" when
  // good, else what is wrong. The result then serves as the "new" state of the targets.
  std::function<std::string(const Workspace&)> VerifyClean;
  // Whether a target's bytes are its new self; by default equal to the clean run's.
  std::function<bool(const std::string& target, const std::string& bytes, const std::string& clean)> IsNew;
  // Whether a target's bytes are its old self; by default equal to what Prepare made. For
  // writes that use the room a file keeps (padding, free space), where a failed write may
  // leave new bytes in that room which no reader sees.
  std::function<bool(const std::string& target, const std::string& bytes, const std::string& prepared)> IsOld;
  // Whether a failed run said why; by default a line on standard error, or one holding
  // "Error" on standard output.
  std::function<bool(const RunOutcome&)> ReportsError;
  // An operation of more calls than this gets a sample of its call numbers in the
  // bounded run: the first and last call of every stretch of calls of one kind, every
  // rename, sync, truncation and allocation and the call before it, and an even spread
  // up to this many; 0: every call. scripts/faults (ORBISYNC_FAULTS_FULL=1) always tries
  // every call with every error.
  int SampleLimit = 0;
  // For operations whose every run takes seconds: the bounded run tries at most this many
  // of the call numbers chosen above, spread evenly over them (the first and last always
  // among them); 0: no cap.
  int SampleCap = 0;
  // Seconds one run may take before it counts as hung.
  int TimeLimit = 120;
  // Whether every faulted run that changed the folder, also one that succeeded, must be
  // followed by a clean run that ends in the new state: for operations whose state files
  // (dates, paths, hashes of paths) differ in bytes from folder to folder, so that their
  // IsNew can only accept them, and the next run shows whether they still load and agree
  // with the rest.
  bool CheckNextRun = false;
};

// The results of the driver, for the report of a test.
struct Findings {
  long long Calls = 0;        // counted calls of a clean run
  int Runs = 0;               // faulted or killed runs
  std::vector<long long> Numbers;  // the call numbers tried
  std::vector<std::string> Violations;
};

// The program built beside the tests.
std::string ProgramPath();

// Runs the operation once for each call number (all of them, or a sample) and each of
// ENOSPC (kept up from that call on, like a full disk), EIO and EINTR (one call each),
// checking the rule after every run; the bounded run tries the full disk and EINTR only
// where a stretch of calls of one kind begins (see FaultDriver.cpp). Several runs go at
// once (ORBISYNC_FAULTS_WORKERS, 3 by default), each in a folder of its own. Returns
// what it found; the Expect form fails the current test with every violation.
Findings RunFaults(const Operation& op, const std::vector<std::string>& errnos = {"ENOSPC", "EIO", "EINTR"});
void ExpectFaultRule(const Operation& op, const std::vector<std::string>& errnos = {"ENOSPC", "EIO", "EINTR"});

// Starts the operation and SIGKILLs it at the given number of moments spread over the
// run time of a clean run, checks that every target is its old or its new self, then runs
// it again: that run must succeed and leave no other file behind.
Findings RunKills(const Operation& op, int points);
void ExpectKillRule(const Operation& op, int points);

// Helpers an operation may use.
Snapshot TakeSnapshot(const std::string& folder);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Runs a tool (sox, ffmpeg...) with its output to a string; the exit status in *status.
std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr);
// Runs a command once with every file call of `program` below `work` counted and none
// failed (`environment` holds extra "NAME=value" entries), and answers the words of the
// process's count line (see FaultInject.c) by name: "rename" -> "1", "unsynced" -> "0",
// "unsynced-names" -> "a,b"... Empty when the process left no line; its standard output
// goes to *output.
std::map<std::string, std::string> CountCalls(const std::vector<std::string>& command, const std::string& work,
                                              const std::string& program, int* status = nullptr,
                                              std::string* output = nullptr,
                                              const std::vector<std::string>& environment = {});
// Whether the test process may run the program with the preload library.
bool FullRun();
// Kills per operation: 50 in the full run; scripts/test takes a dozen, spread over the
// same run time, to keep the suite's time in bounds.
int KillPoints();

}  // namespace faults
