#include "platform/FolderWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace platform {

namespace {

// Everything that changes what a folder lists or what its files hold. IN_MODIFY comes
// once per write, but the kernel merges identical events queued back to back, and we
// coalesce the rest.
constexpr uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string Join(const std::string& dir, const char* name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + name;
}

bool SameInode(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string WatchError(const std::string& path, int err) {
  std::string reason;
  if (err == ENOSPC)
    reason = "the inotify watch limit is reached (raise fs.inotify.max_user_watches)";
  else
    reason = std::strerror(err);
  return "Cannot watch " + path + ": " + reason;
}

}  // namespace

class FolderWatcher::Impl {
 public:
  int fd = -1;
  bool recursive = false;
  std::vector<std::string> roots;
  std::unordered_map<int, std::string> pathOfWatch;
  std::map<std::string, int> watchOfPath;  // ordered, so a folder's subtree is one range
  std::vector<std::string> unwatchedAtOpen;

  std::set<std::string> pending;
  std::set<std::string> pendingUnwatched;
  bool pendingEverything = false;

  ~Impl() { Close(); }

  void Close() {
    if (fd >= 0) close(fd);  // closing the instance removes all of its watches
    fd = -1;
    roots.clear();
    pathOfWatch.clear();
    watchOfPath.clear();
    unwatchedAtOpen.clear();
    ClearPending();
  }

  void ClearPending() {
    pending.clear();
    pendingUnwatched.clear();
    pendingEverything = false;
  }

  bool HasPending() const { return pendingEverything || !pending.empty() || !pendingUnwatched.empty(); }

  bool IsRoot(const std::string& path) const {
    for (const std::string& r : roots)
      if (r == path) return true;
    return false;
  }

  enum class Added { New, Known, Alias, Failed };

  Added AddWatch(const std::string& path, bool isRoot, int* err) {
    uint32_t mask = kEventMask | (isRoot ? 0 : IN_DONT_FOLLOW);
    int wd = inotify_add_watch(fd, path.c_str(), mask);
    if (wd < 0) {
      *err = errno;
      return Added::Failed;
    }
    auto known = pathOfWatch.find(wd);
    if (known != pathOfWatch.end()) {
      if (known->second == path) return Added::Known;
      // One watch per inode: the folder is already watched under another name. If that
      // name still leads to it, this is a bind mount or similar alias, and descending
      // again could go round forever; otherwise the folder moved unseen (queue overflow)
      // and the old name is stale.
      if (SameInode(known->second, path)) return Added::Alias;
      watchOfPath.erase(known->second);
    }
    auto previous = watchOfPath.find(path);
    if (previous != watchOfPath.end() && previous->second != wd) pathOfWatch.erase(previous->second);
    pathOfWatch[wd] = path;
    watchOfPath[path] = wd;
    return Added::New;
  }

  // Watches top and, when recursive, every folder below it. Returns false only when
  // top itself cannot be watched (with its errno in *err).
  bool AddTree(const std::string& top, bool topIsRoot, std::vector<std::string>* added,
               std::vector<std::string>* failed, int* err) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      int addErr = 0;
      Added result = AddWatch(dir, first && topIsRoot, &addErr);
      bool wasFirst = first;
      first = false;
      if (result == Added::Failed) {
        if (wasFirst) {
          *err = addErr;
          return false;
        }
        // A folder that vanished between listing and watching is no loss.
        if (addErr != ENOENT && addErr != ENOTDIR && failed) failed->push_back(dir);
        continue;
      }
      if (result == Added::Alias) continue;
      if (added) added->push_back(dir);
      if (!recursive) continue;
      DIR* d = opendir(dir.c_str());
      if (!d) continue;
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool isDir = e->d_type == DT_DIR;
        std::string child = Join(dir, e->d_name);
        if (e->d_type == DT_UNKNOWN) {
          struct stat st;
          isDir = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) stack.push_back(std::move(child));
      }
      closedir(d);
    }
    return true;
  }

  void RemoveTree(const std::string& top) {
    auto it = watchOfPath.lower_bound(top);
    while (it != watchOfPath.end() &&
           (it->first == top || (it->first.size() > top.size() && it->first.compare(0, top.size(), top) == 0 &&
                                 it->first[top.size()] == '/'))) {
      // The kernel answers with IN_IGNORED for this watch later; by then it is unknown
      // here and passed over.
      inotify_rm_watch(fd, it->second);
      pathOfWatch.erase(it->second);
      it = watchOfPath.erase(it);
    }
  }

  void AddNewFolder(const std::string& path) {
    std::vector<std::string> added, failed;
    int err = 0;
    if (!AddTree(path, false, &added, &failed, &err)) {
      if (err != ENOENT && err != ENOTDIR) failed.push_back(path);
    }
    // Whatever was written into these folders before their watch existed went unseen.
    pending.insert(added.begin(), added.end());
    pending.insert(failed.begin(), failed.end());
    pendingUnwatched.insert(failed.begin(), failed.end());
  }

  void Rescan() {
    for (const std::string& root : roots) {
      std::vector<std::string> failed;
      int err = 0;
      AddTree(root, true, nullptr, &failed, &err);
      pendingUnwatched.insert(failed.begin(), failed.end());
    }
  }

  void Handle(const inotify_event* ev) {
    if (ev->mask & IN_Q_OVERFLOW) {
      pendingEverything = true;
      return;
    }
    auto it = pathOfWatch.find(ev->wd);
    if (it == pathOfWatch.end()) return;
    const std::string dir = it->second;

    if (ev->mask & IN_IGNORED) {
      auto byPath = watchOfPath.find(dir);
      if (byPath != watchOfPath.end() && byPath->second == ev->wd) watchOfPath.erase(byPath);
      pathOfWatch.erase(it);
      if (IsRoot(dir)) pending.insert(dir);
      return;
    }
    if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      pending.insert(dir);
      // A moved root keeps its watch on the folder's new place, where its old name
      // would be wrong; stop watching it. Sub-folders are handled through their parent.
      if ((ev->mask & IN_MOVE_SELF) && IsRoot(dir)) RemoveTree(dir);
      return;
    }
    pending.insert(dir);
    if (ev->len == 0 || ev->name[0] == '\0' || !recursive || !(ev->mask & IN_ISDIR)) return;
    std::string entry = Join(dir, ev->name);
    if (ev->mask & IN_MOVED_FROM) RemoveTree(entry);
    if (ev->mask & (IN_CREATE | IN_MOVED_TO)) AddNewFolder(entry);
  }

  // Reads every queued event. False on a read error other than "nothing more".
  bool Drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      if (n == 0) return true;
      bool overflow = false;
      for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
        if (ev->mask & IN_Q_OVERFLOW) overflow = true;
        Handle(ev);
        pos += sizeof(inotify_event) + ev->len;
      }
      // Folders made while events were being dropped have no watch yet.
      if (overflow && recursive) Rescan();
    }
  }
};

FolderWatcher::FolderWatcher() : impl_(std::make_unique<Impl>()) {}
FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::Close() { impl_->Close(); }

const std::vector<std::string>& FolderWatcher::UnwatchedAtOpen() const { return impl_->unwatchedAtOpen; }

bool FolderWatcher::Open(const std::vector<std::string>& roots, bool recursive, std::string* error) {
  Impl& w = *impl_;
  w.Close();
  if (roots.empty()) {
    if (error) *error = "No folder to watch";
    return false;
  }
  w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w.fd < 0) {
    int err = errno;
    if (error)
      *error = std::string("Cannot start folder watching: ") +
               (err == EMFILE ? "the inotify instance limit is reached (raise fs.inotify.max_user_instances)"
                              : std::strerror(err));
    return false;
  }
  w.recursive = recursive;
  for (std::string root : roots) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty()) {
      if (error) *error = "Cannot watch an empty path";
      w.Close();
      return false;
    }
    w.roots.push_back(root);
  }
  for (const std::string& root : std::vector<std::string>(w.roots)) {
    int err = 0;
    if (!w.AddTree(root, true, nullptr, &w.unwatchedAtOpen, &err)) {
      std::string message = WatchError(root, err);
      w.Close();
      if (error) *error = message;
      return false;
    }
  }
  return true;
}

bool FolderWatcher::Run(int stopFd, const Callback& callback, std::chrono::milliseconds latency) {
  using Clock = std::chrono::steady_clock;
  Impl& w = *impl_;
  if (w.fd < 0) return false;
  w.ClearPending();
  Clock::time_point deadline{};
  for (;;) {
    int timeout = -1;
    if (w.HasPending()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Round up so that a wake-up never comes a little early and spins.
      timeout = left <= 0 ? 0 : static_cast<int>(left) + 1;
    }
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {w.fd, POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // POLLHUP counts too: a closed write end can never set the event again.
    if (stopFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return true;
    if (fds[1].revents & (POLLERR | POLLNVAL)) return false;
    if (fds[1].revents & POLLIN) {
      bool hadPending = w.HasPending();
      if (!w.Drain()) return false;
      if (!hadPending && w.HasPending()) deadline = Clock::now() + latency;
    }
    if (w.HasPending() && Clock::now() >= deadline) {
      FolderChanges changes;
      changes.everything = w.pendingEverything;
      changes.folders.assign(w.pending.begin(), w.pending.end());
      changes.unwatched.assign(w.pendingUnwatched.begin(), w.pendingUnwatched.end());
      w.ClearPending();
      if (callback) callback(changes);
    }
  }
}

}  // namespace platform
