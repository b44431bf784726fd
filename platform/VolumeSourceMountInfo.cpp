#include "platform/VolumeSourceMountInfo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/MountTable.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeInfo.h"

namespace platform {

namespace {

// statfs's f_type of procfs: only there does the kernel signal mount changes.
constexpr long kProcMagic = 0x9fa0;
// How often a table that cannot signal is compared with what it was.
constexpr int kContentsPollMs = 250;
// A real mount table holds a few hundred lines; a larger file is not a mount table and
// is not read into memory whole.
constexpr size_t kMaxTableBytes = 16u << 20;

using Clock = std::chrono::steady_clock;

// Whether path lies strictly below root ("/media/kim/STICK" below "/media").
bool Below(const std::string& path, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string LastPart(const std::string& mountPoint) {
  std::string path = mountPoint;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last.empty() ? path : last;
}

// A btrfs or other file system may list an anonymous device number (0:n) although a
// block device backs it; its source then names the device node.
bool SourceDevice(const MountTable::Entry& e, const std::string& devRoot, unsigned* major_, unsigned* minor_) {
  if (e.source.compare(0, devRoot.size() + 1, devRoot + "/") != 0) return false;
  struct stat st;
  if (stat(e.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  *major_ = major(st.st_rdev);
  *minor_ = minor(st.st_rdev);
  return true;
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

VolumeSourceMountInfo::VolumeSourceMountInfo() : VolumeSourceMountInfo(Options()) {}

VolumeSourceMountInfo::VolumeSourceMountInfo(Options options) : options_(std::move(options)) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  tableFd_ = open(options_.mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
  struct statfs fs;
  if (tableFd_ >= 0 && fstatfs(tableFd_, &fs) == 0 && fs.f_type == kProcMagic) {
    pollable_ = true;
  } else {
    if (tableFd_ >= 0) close(tableFd_);
    tableFd_ = -1;
    ReadTableText(&lastText_);
  }
}

VolumeSourceMountInfo::~VolumeSourceMountInfo() {
  if (tableFd_ >= 0) close(tableFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool VolumeSourceMountInfo::IsNetworkTypeName(const std::string& fsType) {
  static const char* const kNetwork[] = {"nfs",  "nfs4", "cifs", "smb3",  "smb2", "smbfs", "afs",
                                         "ceph", "9p",   "coda", "ncpfs", "ncp",  "fuse"};
  for (const char* name : kNetwork)
    if (fsType == name) return true;
  // "fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse"; "fuseblk" serves a local disk.
  return fsType.compare(0, 5, "fuse.") == 0 && fsType.size() > 5;
}

std::vector<VolumeSource::Volume> VolumeSourceMountInfo::Volumes(const MountTable& table, const Options& options) {
  std::vector<Volume> out;
  for (const MountTable::Entry& e : table.Entries()) {
    bool media = false;
    for (const std::string& root : options.mediaRoots) media = media || Below(e.mountPoint, root);
    bool network = IsNetworkTypeName(e.fsType);
    bool diskRemovable = false, diskExternal = false, block = false;
    if (!network) {
      unsigned devMajor = e.devMajor, devMinor = e.devMinor;
      if (devMajor == 0) SourceDevice(e, options.devRoot, &devMajor, &devMinor);
      if (devMajor != 0)
        block = VolumeInfo::ReadBlockDevice(devMajor, devMinor, options.sysRoot, &diskRemovable, &diskExternal);
    }
    if (!media && !network && !block) continue;

    Volume v;
    v.mountPoint = e.mountPoint;
    v.fsType = e.fsType;
    v.source = e.source;
    v.network = network;
    v.readOnly = e.ReadOnly();
    v.removable = !network && (media || diskRemovable || diskExternal);
    v.name = VolumeIdentity::LinkedLabel(e, options.devRoot);
    if (v.name.empty()) v.name = LastPart(e.mountPoint);

    // A mount on top of an earlier one at the same place hides it: the earlier place in
    // the list, the later facts.
    bool replaced = false;
    for (Volume& known : out) {
      if (known.mountPoint == v.mountPoint) {
        known = v;
        replaced = true;
      }
    }
    if (!replaced) out.push_back(std::move(v));
  }
  return out;
}

bool VolumeSourceMountInfo::ReadTableText(std::string* text) {
  text->clear();
  int fd = open(options_.mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[16384];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (text->size() + static_cast<size_t>(n) > kMaxTableBytes) {
      ok = false;
      break;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) text->clear();
  return ok;
}

std::vector<VolumeSource::Volume> VolumeSourceMountInfo::List() {
  std::string text;
  if (!ReadTableText(&text)) return {};
  std::vector<Volume> volumes = Volumes(MountTable::Parse(text), options_);
  if (!options_.querySpace) return volumes;
  for (Volume& v : volumes) {
    // statvfs on a mount whose server has gone away blocks until the server answers,
    // which would stall every caller; network volumes keep their space unknown.
    if (v.network) continue;
    struct statvfs vfs;
    if (statvfs(v.mountPoint.c_str(), &vfs) == 0) {
      v.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
      v.freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
      if (vfs.f_flag & ST_RDONLY) v.readOnly = true;
    }
    // The magic number names what the type text may not: a FUSE or SMB file system
    // mounted under a name of its own.
    struct statfs fs;
    if (statfs(v.mountPoint.c_str(), &fs) == 0 && VolumeInfo::IsNetworkType(fs.f_type, v.fsType)) {
      v.network = true;
      v.removable = false;
    }
  }
  return volumes;
}

bool VolumeSourceMountInfo::Interrupted(int timeoutMs) {
  if (wakeFd_ < 0) {
    if (timeoutMs > 0) usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return false;
  }
  struct pollfd p = {wakeFd_, POLLIN, 0};
  int rc = poll(&p, 1, timeoutMs);
  if (rc > 0 && (p.revents & POLLIN)) {
    uint64_t count;
    while (read(wakeFd_, &count, sizeof count) > 0) {
    }
    return true;
  }
  return false;
}

bool VolumeSourceMountInfo::WaitByContents(int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int step = kContentsPollMs;
    if (timeoutMs >= 0) step = std::min(step, RemainingMs(deadline));
    if (Interrupted(step)) return false;
    std::string text;
    ReadTableText(&text);
    if (text != lastText_) {
      lastText_ = std::move(text);
      return true;
    }
    if (timeoutMs >= 0 && RemainingMs(deadline) == 0) return false;
  }
}

bool VolumeSourceMountInfo::WaitForChange(int timeoutMs) {
  if (!pollable_) return WaitByContents(timeoutMs);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    struct pollfd fds[2] = {{tableFd_, POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
    int rc = poll(fds, wakeFd_ >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : RemainingMs(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    if (wakeFd_ >= 0 && (fds[1].revents & POLLIN)) {
      uint64_t count;
      while (read(wakeFd_, &count, sizeof count) > 0) {
      }
      return false;
    }
    // The kernel reports a changed table as POLLERR | POLLPRI; the poll itself takes note
    // of the change, so the next poll sleeps until the following one.
    if (fds[0].revents & (POLLPRI | POLLERR)) return true;
    if (fds[0].revents & POLLNVAL) return false;
  }
}

void VolumeSourceMountInfo::Interrupt() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

}  // namespace platform
