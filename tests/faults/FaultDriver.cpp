#include "faults/FaultDriver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace faults {

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The preload list of a run: under the sanitizers their runtime must come first in the
// process, so it is named before the fault library (see FaultInject.c).
std::string PreloadList() {
  std::string list;
#ifdef ORBISYNC_ASAN_RUNTIME
  list = ORBISYNC_ASAN_RUNTIME;
  list += ":";
#endif
  list += ORBISYNC_FAULT_LIBRARY;
  return list;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

struct Call {
  std::vector<std::string> Fault;  // ORBISYNC_FAULT_* entries
  double KillAfter = -1;           // seconds; < 0: no kill
};

// The clean state an operation starts from and ends in.
struct Baseline {
  Snapshot Before;                 // after Prepare
  Snapshot After;                  // after a clean run
  long long Calls = 0;
  std::vector<long long> Marks;
  std::string Sequence;            // one letter per call (see FaultInject.c)
  double Seconds = 0;
};

class Runner {
 public:
  explicit Runner(const Operation& op) : Op(op) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orbisync-faults-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (made) {
      Ws.Root = made;
      Ws.Work = Ws.Root + "/work";
      Ws.Home = Ws.Root + "/home";
      fs::create_directories(Ws.Home);
    }
    // Encoders the program starts outlive a killed program for a moment; as their
    // reaper the driver can wait for every one of them before it looks at the files.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~Runner() {
    if (!Ws.Root.empty() && !getenv("ORBISYNC_FAULTS_KEEP")) RemoveTree(Ws.Root);
  }

  bool Valid() const { return !Ws.Root.empty(); }

  void Reset() {
    RemoveTree(Ws.Work);
    fs::create_directories(Ws.Work);
    if (Op.Prepare) Op.Prepare(Ws);
    Prepared = TakeSnapshot(Ws.Work);
  }

  // Whether the work folder is still as Prepare left it.
  bool Untouched() const { return TakeSnapshot(Ws.Work) == Prepared; }

  RunOutcome Run(const Call& call) {
    RunOutcome outcome;
    const std::vector<std::string> args = Op.Command(Ws);
    const std::string out = Ws.HomeFile("stdout.txt");
    const std::string err = Ws.HomeFile("stderr.txt");
    std::vector<std::string> env = {"HOME=" + Ws.Home, "TMPDIR=" + Ws.Work, "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                    "XCLASS_XREGISTRY_LOCATION=" + Ws.HomeFile("XRegistry")};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* value = getenv(name);
      if (value) env.push_back(std::string(name) + "=" + value);
    }
    if (!call.Fault.empty()) {
      env.push_back("LD_PRELOAD=" + PreloadList());
      env.push_back("ORBISYNC_FAULT_DIR=" + Ws.Work);
      env.push_back("ORBISYNC_FAULT_PROGRAM=" + Op.Program);
      env.insert(env.end(), call.Fault.begin(), call.Fault.end());
    }
    env.insert(env.end(), Op.Environment.begin(), Op.Environment.end());
    std::vector<char*> argv;
    std::vector<std::string> argStore = args;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    fflush(nullptr);
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || in < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(in, 0) < 0) _exit(120);
      if (chdir(Ws.Home.c_str()) != 0) _exit(121);
      execve(argv[0], argv.data(), envp.data());
      _exit(122);
    }
    if (pid < 0) return outcome;
    setpgid(pid, pid);
    int status = 0;
    bool done = false;
    bool killSent = false;
    const double deadline = start + Op.TimeLimit;
    while (!done) {
      const pid_t r = waitpid(pid, &status, call.KillAfter >= 0 && !killSent ? WNOHANG : WNOHANG);
      if (r == pid) {
        done = true;
        break;
      }
      const double now = Now();
      if (call.KillAfter >= 0 && !killSent && now - start >= call.KillAfter) {
        kill(pid, SIGKILL);
        killSent = true;
      }
      if (now > deadline) {
        outcome.TimedOut = true;
        kill(-pid, SIGKILL);
      }
      const double wait = call.KillAfter >= 0 && !killSent ? std::min(0.0005, call.KillAfter - (now - start)) : 0.002;
      std::this_thread::sleep_for(std::chrono::duration<double>(std::max(wait, 0.0001)));
    }
    outcome.Seconds = Now() - start;
    if (WIFEXITED(status)) outcome.Exit = WEXITSTATUS(status);
    outcome.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && killSent;
    if (WIFSIGNALED(status) && !outcome.Killed) outcome.Exit = 128 + WTERMSIG(status);
    // Wait for what the program started (an encoder reading its pipe) to finish too.
    const double reapDeadline = Now() + 30;
    for (;;) {
      int childStatus = 0;
      const pid_t r = waitpid(-pid, &childStatus, WNOHANG);
      if (r < 0 && errno == ECHILD) break;
      if (Now() > reapDeadline) {
        kill(-pid, SIGKILL);
      }
      if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.Out = ReadFile(out);
    outcome.Err = ReadFile(err);
    return outcome;
  }

  // Prepares, runs clean, and records what the operation starts from and ends in.
  std::string MakeBaseline(Baseline& base) {
    Reset();
    base.Before = Prepared;
    const std::string counts = Ws.HomeFile("counts.txt");
    fs::remove(counts);
    Call counting;
    counting.Fault = {"ORBISYNC_FAULT_CALL=" + Op.Calls, "ORBISYNC_FAULT_N=0", "ORBISYNC_FAULT_COUNT_FILE=" + counts};
    const RunOutcome outcome = Run(counting);
    if (outcome.Exit != 0)
      return "the clean run failed (exit " + std::to_string(outcome.Exit) + "): " + outcome.Out + outcome.Err;
    if (Op.VerifyClean) {
      const std::string problem = Op.VerifyClean(Ws);
      if (!problem.empty()) return "the clean run's result is wrong: " + problem;
    }
    base.After = TakeSnapshot(Ws.Work);
    std::ifstream lines(counts);
    std::string line;
    std::string unsynced, unsyncedNames;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string program, pid;
      long long total = 0;
      words >> program >> pid >> total;
      if (program != Op.Program) continue;
      base.Calls = std::max(base.Calls, total);
      std::string word;
      while (words >> word) {
        // A file renamed into place before it was synced may be empty after a crash, in
        // place of the whole old one: every writer that publishes by rename syncs first.
        if (word.rfind("unsynced=", 0) == 0 && std::atoll(word.c_str() + 9) > 0) unsynced = word;
        if (word.rfind("unsynced-names=", 0) == 0) unsyncedNames = word.substr(15);
        if (word.rfind("seq=", 0) == 0) base.Sequence = word.substr(4);
        if (word.rfind("marks=", 0) != 0) continue;
        std::stringstream list(word.substr(6));
        std::string number;
        while (std::getline(list, number, ',')) base.Marks.push_back(std::atoll(number.c_str()));
      }
    }
    if (base.Calls == 0) return "the clean run made no counted call (is the preload library working?)";
    if (!unsynced.empty())
      return "the clean run renamed files it had written without syncing them first (" + unsynced + ": " +
             unsyncedNames + ")";
    // A second clean run from the same start must give the same files: the rule compares
    // with them byte for byte, and it times the run for the kills.
    Reset();
    const RunOutcome again = Run(Call{});
    base.Seconds = again.Seconds;
    const Snapshot second = TakeSnapshot(Ws.Work);
    if (again.Exit != 0) return "a second clean run failed: " + again.Out + again.Err;
    for (const auto& [name, bytes] : base.After) {
      if (IsLog(name)) continue;
      auto found = second.find(name);
      if (found == second.end()) return "a second clean run did not make " + name;
      if (!SameNew(name, found->second, bytes)) return "two clean runs made different " + name;
    }
    return "";
  }

  bool SameNew(const std::string& name, const std::string& bytes, const std::string& clean) const {
    return Op.IsNew ? Op.IsNew(name, bytes, clean) : bytes == clean;
  }

  bool IsTarget(const std::string& name) const {
    return std::find(Op.Targets.begin(), Op.Targets.end(), name) != Op.Targets.end();
  }

  bool IsLog(const std::string& name) const {
    return std::find(Op.Logs.begin(), Op.Logs.end(), name) != Op.Logs.end();
  }

  // The rule after one run. With leftoversAllowed (a killed run), files the run left
  // beside the targets are allowed until the next clean run.
  std::string Check(const Baseline& base, const RunOutcome& outcome, bool leftoversAllowed) {
    std::ostringstream problems;
    if (outcome.TimedOut) problems << "the run hung (killed after " << Op.TimeLimit << " s); ";
    const Snapshot now = TakeSnapshot(Ws.Work);
    bool allNew = true;
    for (const auto& name : Op.Targets) {
      auto before = Prepared.find(name);
      auto after = base.After.find(name);
      auto found = now.find(name);
      const bool isOld = before == Prepared.end()
                             ? found == now.end()
                             : found != now.end() && (found->second == before->second ||
                                                      (Op.IsOld && Op.IsOld(name, found->second, before->second)));
      const bool isNew = after == base.After.end() ? found == now.end()
                                                    : found != now.end() && SameNew(name, found->second, after->second);
      if (!isNew) allNew = false;
      if (!isOld && !isNew) {
        problems << name << " is neither its old nor its new self";
        if (found != now.end()) problems << " (" << found->second.size() << " bytes)";
        else problems << " (missing)";
        problems << "; ";
      }
    }
    for (const auto& [name, bytes] : Prepared) {
      if (IsTarget(name) || IsLog(name)) continue;
      auto found = now.find(name);
      if (found == now.end()) problems << name << " was removed; ";
      else if (found->second != bytes) problems << name << " was changed; ";
    }
    for (const auto& [name, bytes] : now) {
      if (IsTarget(name) || IsLog(name) || Prepared.count(name)) continue;
      if (!leftoversAllowed) problems << "the run left " << name << " (" << bytes.size() << " bytes); ";
    }
    if (!outcome.Killed) {
      if (outcome.Exit == 0 && !allNew) problems << "the run reported success without the new files; ";
      if (outcome.Exit != 0 && !outcome.TimedOut) {
        // The program's error lines go to standard error (information lines do not).
        const bool said = Op.ReportsError ? Op.ReportsError(outcome)
                                          : outcome.Err.find_first_not_of(" \t\r\n") != std::string::npos ||
                                                outcome.Out.find("Error") != std::string::npos;
        if (!said) problems << "the run failed (exit " << outcome.Exit << ") without an error line; ";
      }
      if (outcome.Exit > 128 || outcome.Err.find("Sanitizer") != std::string::npos ||
          outcome.Err.find("runtime error") != std::string::npos)
        problems << "the run crashed (exit " << outcome.Exit << "): " << outcome.Err.substr(0, 2000) << "; ";
    }
    return problems.str();
  }

  // After a killed run: the next clean run must succeed, end in the new state and remove
  // whatever the killed one left.
  std::string CheckRecovery(const Baseline& base) {
    const RunOutcome outcome = Run(Call{});
    if (outcome.Exit != 0) return "the next run failed: " + outcome.Out + outcome.Err;
    const Snapshot now = TakeSnapshot(Ws.Work);
    std::ostringstream problems;
    for (const auto& [name, bytes] : base.After) {
      if (IsLog(name)) continue;
      auto found = now.find(name);
      if (found == now.end()) problems << "the next run did not make " << name << "; ";
      else if (!SameNew(name, found->second, bytes)) problems << "the next run made a different " << name << "; ";
    }
    for (const auto& [name, bytes] : now)
      if (!base.After.count(name) && !IsLog(name)) problems << "the next run left " << name << " behind; ";
    return problems.str();
  }

  const Operation& Op;
  Workspace Ws;
  Snapshot Prepared;  // what the last Reset made
};

std::string Describe(const RunOutcome& outcome) {
  std::string text = "exit " + std::to_string(outcome.Exit);
  std::string lines = outcome.Err.empty() ? outcome.Out : outcome.Err;
  if (lines.size() > 400) lines = lines.substr(0, 400) + "...";
  for (char& c : lines)
    if (c == '\n' || c == '\r') c = ' ';
  return text + ", said: " + lines;
}

// The call numbers a run tries: every one, or the first and last call of every stretch
// of calls of one kind (the reads of the source, the writes of the audio, the reads and
// writes of a tag rewrite...), the first and last calls of the run, every rare call and
// the one before it, and an even spread between up to the operation's limit; at most cap
// of them when a cap is given.
std::vector<long long> ChooseNumbers(const Baseline& base, int limit, int cap) {
  std::set<long long> chosen;
  // ORBISYNC_FAULTS_ONLY=N tries that one call number alone (for finding what a reported
  // violation does, with ORBISYNC_FAULTS_KEEP=1 keeping its folders).
  if (const char* only = getenv("ORBISYNC_FAULTS_ONLY")) {
    const long long n = std::atoll(only);
    if (n >= 1 && n <= base.Calls) return {n};
  }
  if (limit <= 0 || base.Calls <= limit || FullRun()) {
    for (long long n = 1; n <= base.Calls; ++n) chosen.insert(n);
    return std::vector<long long>(chosen.begin(), chosen.end());
  }
  for (long long n = 1; n <= std::min<long long>(2, base.Calls); ++n) chosen.insert(n);
  for (long long n = std::max<long long>(1, base.Calls - 1); n <= base.Calls; ++n) chosen.insert(n);
  for (long long mark : base.Marks) {
    if (mark >= 1 && mark <= base.Calls) chosen.insert(mark);
    if (mark > 1) chosen.insert(mark - 1);
  }
  const std::string& seq = base.Sequence;
  for (size_t i = 0; i < seq.size(); ++i) {
    const bool first = i == 0 || seq[i - 1] != seq[i];
    const bool last = i + 1 == seq.size() || seq[i + 1] != seq[i];
    if (first || last) chosen.insert(static_cast<long long>(i) + 1);
  }
  const int spread = limit - static_cast<int>(chosen.size());
  for (int i = 1; i <= spread; ++i) chosen.insert(std::max<long long>(1, base.Calls * i / (spread + 1)));
  std::vector<long long> numbers(chosen.begin(), chosen.end());
  if (cap > 1 && numbers.size() > static_cast<size_t>(cap)) {
    std::vector<long long> kept;
    for (int i = 0; i < cap; ++i) kept.push_back(numbers[(numbers.size() - 1) * static_cast<size_t>(i) / (cap - 1)]);
    numbers = kept;
  }
  return numbers;
}

// The errors a call is failed with. A full run tries ENOSPC (kept up from that call on,
// like a full disk), EIO and EINTR on every call. The bounded run tries EIO on every
// chosen call, and the full disk and EINTR only where a stretch of calls of one kind
// begins and on the rare calls: a full disk fails every later write of the stretch as
// well, and EINTR is retried by the same loops all through it.
std::vector<std::string> ErrorsFor(const Baseline& base, long long n, const std::vector<std::string>& errnos) {
  if (FullRun() || n < 1 || static_cast<size_t>(n) > base.Sequence.size()) return errnos;
  const size_t i = static_cast<size_t>(n) - 1;
  const char kind = base.Sequence[i];
  const bool reads = kind == 'r' || kind == 'q';
  const bool begins = i == 0 || base.Sequence[i - 1] != kind ||
                      std::find(base.Marks.begin(), base.Marks.end(), n) != base.Marks.end();
  std::vector<std::string> some;
  for (const std::string& e : errnos) {
    if (e == "ENOSPC" && (reads || !begins)) continue;
    if (e == "EINTR" && !begins) continue;
    some.push_back(e);
  }
  return some;
}

// Makes the runner's clean baseline: false, with the reason among the violations, when
// the operation cannot even run clean.
bool StartBaseline(const Operation& op, Runner& runner, Baseline& base, Findings& findings) {
  if (!runner.Valid()) {
    findings.Violations.push_back("no scratch folder");
    return false;
  }
  const std::string problem = runner.MakeBaseline(base);
  if (!problem.empty()) {
    findings.Violations.push_back(op.Name + ": " + problem);
    return false;
  }
  findings.Calls = base.Calls;
  return true;
}

}  // namespace

std::string ProgramPath() { return std::string(ORBISYNC_BINARY_DIR) + "/app/orbisync"; }

bool FullRun() {
  const char* full = getenv("ORBISYNC_FAULTS_FULL");
  return full && std::strcmp(full, "1") == 0;
}

int KillPoints() { return FullRun() ? 50 : 12; }

Snapshot TakeSnapshot(const std::string& folder) {
  // The named locks every run of the program keeps in its temporary folder
  // ("xmutex-...") stay by design; they are no file of any operation. Only regular files
  // are read: a named event's FIFO that a killed run left would block the reader.
  Snapshot snapshot;
  std::error_code error;
  if (!fs::exists(folder, error)) return snapshot;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const std::string relative = fs::relative(it->path(), folder).string();
    if (it->path().filename().string().rfind("xmutex-", 0) == 0) continue;
    snapshot[relative] = ReadFile(it->path().string());
  }
  return snapshot;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RunTool(const std::vector<std::string>& argv, int* status) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "";
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    std::vector<char*> args;
    std::vector<std::string> store = argv;
    for (auto& a : store) args.push_back(a.data());
    args.push_back(nullptr);
    // The tools run without the sanitizer runtime the test itself may carry in its
    // environment.
    unsetenv("LD_PRELOAD");
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return text;
}

std::map<std::string, std::string> CountCalls(const std::vector<std::string>& command, const std::string& work,
                                              const std::string& program, int* status, std::string* output,
                                              const std::vector<std::string>& environment) {
  // The count file lies outside the work folder, so that its own write is never counted.
  std::error_code error;
  std::string folderTemplate = (fs::temp_directory_path(error) / "orbisync-counts-XXXXXX").string();
  const char* folder = mkdtemp(folderTemplate.data());
  std::map<std::string, std::string> found;
  if (!folder) return found;
  const std::string counts = std::string(folder) + "/counts.txt";
  std::vector<std::string> argv = {"env",
                                   "LD_PRELOAD=" + PreloadList(),
                                   "ORBISYNC_FAULT_CALL=all",
                                   "ORBISYNC_FAULT_N=0",
                                   "ORBISYNC_FAULT_DIR=" + work,
                                   "ORBISYNC_FAULT_PROGRAM=" + program,
                                   "ORBISYNC_FAULT_COUNT_FILE=" + counts};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), command.begin(), command.end());
  const std::string said = RunTool(argv, status);
  if (output) *output = said;
  std::istringstream words(ReadFile(counts));
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) found[word.substr(0, eq)] = word.substr(eq + 1);
  }
  RemoveTree(folder);
  return found;
}

Findings RunFaults(const Operation& op, const std::vector<std::string>& errnos) {
  Findings findings;
  Runner runner(op);
  Baseline base;
  if (!StartBaseline(op, runner, base, findings)) return findings;
  findings.Numbers = ChooseNumbers(base, op.SampleLimit, op.SampleCap);
  struct Job {
    long long N;
    std::string Error;
  };
  std::vector<Job> jobs;
  for (long long n : findings.Numbers)
    for (const std::string& error : ErrorsFor(base, n, errnos)) jobs.push_back({n, error});

  // Most of a faulted run's time is waiting (the tag writer pauses between its attempts
  // at a file it cannot write), so several runs go at once, each in a folder of its own.
  const char* workersText = getenv("ORBISYNC_FAULTS_WORKERS");
  const int workers = std::clamp(workersText ? std::atoi(workersText) : 3, 1, 16);
  std::atomic<size_t> next{0};
  std::mutex lock;
  auto work = [&](Runner& runner) {
    for (;;) {
      const size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const Job& job = jobs[index];
      runner.Reset();
      Call call;
      call.Fault = {"ORBISYNC_FAULT_CALL=" + op.Calls, "ORBISYNC_FAULT_N=" + std::to_string(job.N),
                    "ORBISYNC_FAULT_ERRNO=" + job.Error,
                    std::string("ORBISYNC_FAULT_PERSIST=") + (job.Error == "ENOSPC" ? "1" : "0")};
      const RunOutcome outcome = runner.Run(call);
      std::string broken = runner.Check(base, outcome, false);
      if (broken.empty() && (outcome.Exit != 0 || op.CheckNextRun) && !runner.Untouched()) {
        // A failed run that left the new output must be followed by a clean run that
        // succeeds over it; one that left the folder as it started needs no such run.
        broken = runner.CheckRecovery(base);
      }
      std::lock_guard<std::mutex> hold(lock);
      ++findings.Runs;
      if (getenv("ORBISYNC_FAULTS_VERBOSE"))
        std::printf("%s: call %lld (%c) with %s: exit %d in %.2f s\n", op.Name.c_str(), job.N,
                    static_cast<size_t>(job.N) <= base.Sequence.size() ? base.Sequence[static_cast<size_t>(job.N) - 1]
                                                                        : '?',
                    job.Error.c_str(), outcome.Exit, outcome.Seconds);
      if (!broken.empty())
        findings.Violations.push_back(op.Name + ", call " + std::to_string(job.N) + " of " +
                                      std::to_string(base.Calls) + " failing with " + job.Error + ": " + broken +
                                      " [" + Describe(outcome) + "]");
    }
  };
  std::vector<std::unique_ptr<Runner>> runners;
  runners.push_back(std::make_unique<Runner>(op));
  for (int i = 1; i < workers; ++i) runners.push_back(std::make_unique<Runner>(op));
  std::vector<std::thread> threads;
  for (auto& r : runners)
    if (r->Valid()) threads.emplace_back(work, std::ref(*r));
  for (auto& t : threads) t.join();
  std::sort(findings.Violations.begin(), findings.Violations.end());
  return findings;
}

Findings RunKills(const Operation& op, int points) {
  Findings findings;
  Runner runner(op);
  Baseline base;
  if (!StartBaseline(op, runner, base, findings)) return findings;
  // The moments: spread over the clean run's time, the last one just before its end.
  for (int i = 0; i < points; ++i) {
    const double at = base.Seconds * (i + 0.5) / points;
    runner.Reset();
    Call call;
    call.KillAfter = at;
    const RunOutcome outcome = runner.Run(call);
    ++findings.Runs;
    std::string broken = runner.Check(base, outcome, true);
    // A kill that left the folder exactly as it started (one during the program's start)
    // makes the next run the clean run already checked; any other state gets its own.
    if (broken.empty() && !runner.Untouched()) broken = runner.CheckRecovery(base);
    if (!broken.empty()) {
      char when[64];
      snprintf(when, sizeof when, "%.3f s of %.3f s", at, base.Seconds);
      findings.Violations.push_back(op.Name + ", killed at " + when + (outcome.Killed ? "" : " (it ended first)") +
                                    ": " + broken);
    }
  }
  return findings;
}

void ExpectFaultRule(const Operation& op, const std::vector<std::string>& errnos) {
  const Findings findings = RunFaults(op, errnos);
  ::testing::Test::RecordProperty("calls", static_cast<int>(findings.Calls));
  ::testing::Test::RecordProperty("runs", findings.Runs);
  std::printf("%s: %lld calls, %zu call numbers tried, %d runs, %zu violations\n", op.Name.c_str(), findings.Calls,
              findings.Numbers.size(), findings.Runs, findings.Violations.size());
  EXPECT_GT(findings.Runs, 0) << op.Name;
  for (const auto& violation : findings.Violations) ADD_FAILURE() << violation;
}

void ExpectKillRule(const Operation& op, int points) {
  const Findings findings = RunKills(op, points);
  std::printf("%s: %d kills, %zu violations\n", op.Name.c_str(), findings.Runs, findings.Violations.size());
  EXPECT_EQ(findings.Runs, points) << op.Name;
  for (const auto& violation : findings.Violations) ADD_FAILURE() << violation;
}

}  // namespace faults
