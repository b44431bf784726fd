#include "platform/ThreadControl.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EndsWithWord(std::string_view s, std::string_view word) {
  if (s.size() <= word.size() || !IsSpace(s[s.size() - word.size() - 1])) return false;
  std::string_view tail = s.substr(s.size() - word.size());
  for (size_t i = 0; i < word.size(); ++i) {
    char a = tail[i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Cuts to at most max bytes, backing off so that no UTF-8 sequence is split.
std::string_view CutUtf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string ThreadControl::KernelName(std::string_view fullName) {
  std::string_view s = Trim(fullName);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = Trim(s.substr(1, s.size() - 2));
  if (EndsWithWord(s, "thread")) s = Trim(s.substr(0, s.size() - 6));
  while (s.size() > kMaxKernelNameBytes) {
    size_t space = s.find_first_of(" \t");
    if (space == std::string_view::npos) break;
    s = Trim(s.substr(space));
  }
  s = Trim(CutUtf8(s, kMaxKernelNameBytes));
  if (s.empty()) s = Trim(CutUtf8(Trim(fullName), kMaxKernelNameBytes));
  return std::string(s);
}

bool ThreadControl::SetCurrentThreadName(std::string_view fullName) { return SetThreadName(pthread_self(), fullName); }

bool ThreadControl::SetThreadName(pthread_t thread, std::string_view fullName) {
  std::string name = KernelName(fullName);
  return pthread_setname_np(thread, name.c_str()) == 0;
}

std::string ThreadControl::CurrentThreadName() {
  char name[kMaxKernelNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

int ThreadControl::CurrentThreadId() { return static_cast<int>(gettid()); }

int ThreadControl::NiceForLevel(int level) {
  // The steps are fractions of the range from lowest to highest priority, the middle
  // step (50) being the normal one. Nice runs the other way, from 19 (lowest) through
  // 0 (normal) to -20 (highest), so each half of the range is scaled on its own.
  static const int kPercent[] = {10, 25, 50, 75, 90, 100};
  int percent = level >= 1 && level <= 6 ? kPercent[level - 1] : 0;
  if (percent <= 50) return 19 - (19 * percent) / 50;
  return -(20 * (percent - 50)) / 50;
}

ThreadControl::PriorityResult ThreadControl::SetPriorityLevel(int threadId, int level) {
  if (threadId <= 0) return PriorityResult::Failed;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), NiceForLevel(level)) == 0) return PriorityResult::Applied;
  return errno == EACCES || errno == EPERM ? PriorityResult::NotPermitted : PriorityResult::Failed;
}

}  // namespace platform
