#include "platform/SoundPlayer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

pid_t WaitFor(pid_t pid, int* status) {
  pid_t r;
  do r = waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string SoundPlayer::FindPlayer(const std::string& searchPath) {
  static const char* const kPlayers[] = {"pw-play", "paplay", "aplay"};
  for (const char* player : kPlayers) {
    size_t pos = 0;
    while (pos <= searchPath.size()) {
      size_t end = searchPath.find(':', pos);
      if (end == std::string::npos) end = searchPath.size();
      std::string dir = searchPath.substr(pos, end - pos);
      pos = end + 1;
      // An empty or relative entry would mean the current folder, which is whatever
      // the user happened to open; only absolute folders are searched.
      if (dir.empty() || dir[0] != '/') continue;
      std::string candidate = dir + "/" + player;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return {};
}

bool SoundPlayer::Play(const std::string& soundFile, bool background, std::string* error) {
  const char* path = getenv("PATH");
  std::string player = FindPlayer(path ? path : "/usr/local/bin:/usr/bin:/bin");
  if (player.empty()) {
    if (error) *error = "No sound player (pw-play, paplay or aplay) is installed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // "--" ends the options, so a file whose name begins with '-' is still a file.
  std::string name = player.substr(player.rfind('/') + 1);
  char* argv[] = {name.data(), const_cast<char*>("--"), const_cast<char*>(soundFile.c_str()), nullptr};
  pid_t pid = -1;
  int r = posix_spawn(&pid, player.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    if (error) *error = "Cannot start " + player + ": " + std::strerror(r);
    return false;
  }
  if (background) {
    std::thread([pid] {
      int status = 0;
      WaitFor(pid, &status);
    }).detach();
    return true;
  }
  int status = 0;
  if (WaitFor(pid, &status) != pid) {
    if (error) *error = std::string("Lost track of the sound player: ") + std::strerror(errno);
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (error) *error = player + " could not play " + soundFile;
  return false;
}

}  // namespace platform
