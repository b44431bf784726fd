/*
 * Ties a folder to the file system that holds it, so that it can be found again under another
 * mount point, and asks the desktop to mount a volume by UUID. ForPath finds the mount of a
 * canonical path and turns the path into one inside the file system; Locate does the reverse for
 * mount-table entries with the wanted UUID. Both get UUIDs from IdentifyEntry, which reads udev's
 * links first and may probe the device for what they leave empty. Mount stands apart: it checks
 * for a session bus, loads GIO and then runs a private main loop.
 */
#include "platform/VolumeIdentity.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/MountTable.h"
#include "platform/GioFunctions.h"

namespace platform {

namespace {

std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::string();
  return buffer;
}

// udev writes unsafe bytes of labels as "\xNN" in the link names.
std::string UnescapeUdev(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // "MY\x20DISK" gives "MY DISK": the two digits are read as hexadecimal, and i moves on 3 here
    // and 1 in the loop. The digits are checked first because std::stoi throws on text that is no
    // number. A backslash without this form is kept.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

// Whether the link target in a by-uuid or by-label folder is the device of a mount:
// the same block device number, or, where the target is no device node, the same path
// as the mount's source.
bool LinkIsDevice(const std::string& link, const MountTable::Entry& entry) {
  struct stat st;
  // stat follows the link, so st describes the device itself. Numbers are compared rather than
  // paths because one device may have several names, such as /dev/dm-0 and one in /dev/mapper.
  if (stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    return major(st.st_rdev) == entry.devMajor && minor(st.st_rdev) == entry.devMinor;
  }
  std::string target = Canonical(link);
  // A source such as "tmpfs" or "server:/export" is no absolute path, and realpath would look for
  // it in the working directory.
  if (target.empty() || entry.source.empty() || entry.source[0] != '/') return false;
  std::string source = Canonical(entry.source);
  return !source.empty() && source == target;
}

// The name of the first link in folder whose target is the mount's device.
std::string LinkNameFor(const std::string& folder, const MountTable::Entry& entry) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::string();
  std::string found;
  while (dirent* item = readdir(dir)) {
    if (item->d_name[0] == '.') continue;
    if (LinkIsDevice(folder + "/" + item->d_name, entry)) {
      found = UnescapeUdev(item->d_name);
      break;
    }
  }
  closedir(dir);
  return found;
}

// libblkid's view of a block device: its UUID and label, read from the superblock of
// that one device (the cache-based calls may probe every device of the system).
void ProbeDevice(const std::string& device, std::string* uuid, std::string* label) {
  struct stat st;
  if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (!probe) return;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
  // A result of 0 means one clear answer. With nothing found, conflicting signatures or a read
  // error the result is another value, and both strings stay as they were.
  if (blkid_do_safeprobe(probe) == 0) {
    const char* value = nullptr;
    // What the udev links gave is not overwritten. The value belongs to the probe, so it is copied
    // before blkid_free_probe.
    if (uuid->empty() && blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value) *uuid = value;
    value = nullptr;
    if (label->empty() && blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value) *label = value;
  }
  blkid_free_probe(probe);
}

void IdentifyEntry(const MountTable::Entry& entry, const std::string& devRoot, std::string* uuid,
                   std::string* label) {
  *uuid = LinkNameFor(devRoot + "/disk/by-uuid", entry);
  *label = LinkNameFor(devRoot + "/disk/by-label", entry);
  // Mounts such as tmpfs or NFS have major number 0 and are not probed. A volume without a label
  // has no by-label link, so it is probed even when its UUID is already known.
  if ((uuid->empty() || label->empty()) && devRoot == "/dev" && entry.devMajor != 0) {
    ProbeDevice(entry.source, uuid, label);
  }
}

// "/a" + "/b" without doubled or missing slashes; "/" + "" is "/".
std::string JoinPath(const std::string& base, const std::string& tail) {
  std::string out = base;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  size_t start = 0;
  while (start < tail.size() && tail[start] == '/') ++start;
  if (start == tail.size()) return out.empty() ? "/" : out;
  if (out != "/") out += '/';
  return out + tail.substr(start);
}

bool HasSessionBus() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string VolumeIdentity::LinkedLabel(const MountTable::Entry& entry, const std::string& devRoot) {
  return LinkNameFor(devRoot + "/disk/by-label", entry);
}

std::optional<VolumeIdentity> VolumeIdentity::ForPath(const std::string& path, std::string* error) {
  std::string canonical = Canonical(path);
  if (canonical.empty()) {
    if (error) *error = "the folder " + path + " does not exist";
    return std::nullopt;
  }
  std::optional<MountTable> table = MountTable::LoadCurrent(error);
  if (!table) return std::nullopt;
  return ForPath(canonical, *table, "/dev", error);
}

std::optional<VolumeIdentity> VolumeIdentity::ForPath(const std::string& canonicalPath, const MountTable& table,
                                                      const std::string& devRoot, std::string* error) {
  const MountTable::Entry* entry = table.FindMountFor(canonicalPath);
  if (!entry) {
    if (error) *error = "no mounted volume holds " + canonicalPath;
    return std::nullopt;
  }
  VolumeIdentity id;
  id.mountPoint = entry->mountPoint;
  std::string below = entry->mountPoint == "/" ? canonicalPath : canonicalPath.substr(entry->mountPoint.size());
  // For "/home/kim/Music" on a mount at "/home" whose root is "/@home", below is "/kim/Music" and
  // innerPath "/@home/kim/Music". The root counts because a bind mount or subvolume shows only
  // part of its file system.
  id.innerPath = JoinPath(entry->root.empty() ? "/" : entry->root, below);
  IdentifyEntry(*entry, devRoot, &id.uuid, &id.label);
  return id;
}

std::vector<std::string> VolumeIdentity::Locate(const std::string& uuid, const std::string& innerPath) {
  std::string error;
  std::optional<MountTable> table = MountTable::LoadCurrent(&error);
  if (!table) return {};
  return Locate(uuid, innerPath, *table, "/dev");
}

std::vector<std::string> VolumeIdentity::Locate(const std::string& uuid, const std::string& innerPath,
                                                const MountTable& table, const std::string& devRoot) {
  std::vector<std::string> found;
  // Entries without a UUID are identified by an empty string, so an empty uuid would match them.
  if (uuid.empty()) return found;
  for (const MountTable::Entry& entry : table.Entries()) {
    std::string root = entry.root.empty() ? "/" : entry.root;
    // The slash test compares whole names: root "/data" holds "/data/x" but not "/database/x". It
    // comes before IdentifyEntry so that entries out of the question cost no folder scan or probe.
    bool below = root == "/" || innerPath == root ||
                 (innerPath.compare(0, root.size(), root) == 0 && innerPath.size() > root.size() &&
                  innerPath[root.size()] == '/');
    if (!below) continue;
    std::string entryUuid, entryLabel;
    IdentifyEntry(entry, devRoot, &entryUuid, &entryLabel);
    if (entryUuid != uuid) continue;
    // With root "/data" mounted at "/srv", "/data/x" loses its first 5 characters and becomes
    // "/srv/x".
    found.push_back(JoinPath(entry.mountPoint, root == "/" ? innerPath : innerPath.substr(root.size())));
  }
  return found;
}

bool VolumeIdentity::Mount(const std::string& uuid, int timeoutMs, std::string* error) {
  if (!HasSessionBus()) {
    if (error) *error = "not available";
    return false;
  }
  std::string why;
  if (!GioFunctions::Load(&why)) {
    if (error) *error = why;
    return false;
  }
  GMainContext* context = g_main_context_new();
  // A GIO operation delivers its callback to the context that is thread-default when it starts.
  // Pushing a private one before g_volume_mount lets this thread run the callback itself, without
  // the application's main loop.
  g_main_context_push_thread_default(context);
  GVolumeMonitor* monitor = g_volume_monitor_get();
  GVolume* target = nullptr;
  GList* volumes = g_volume_monitor_get_volumes(monitor);
  for (GList* item = volumes; item; item = item->next) {
    GVolume* volume = G_VOLUME(item->data);
    char* id = g_volume_get_identifier(volume, G_VOLUME_IDENTIFIER_KIND_UUID);
    // The extra reference keeps the volume alive when the list gives up its own below; the first
    // match wins.
    if (!target && id && uuid == id) target = G_VOLUME(g_object_ref(volume));
    g_free(id);
  }
  g_list_free_full(volumes, g_object_unref);

  struct State {
    bool done = false;
    bool ok = false;
    std::string message;
  } state;
  GCancellable* cancel = g_cancellable_new();
  if (target) {
    g_volume_mount(
        target, G_MOUNT_MOUNT_NONE, nullptr, cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<State*>(data);
          GError* failure = nullptr;
          s->ok = g_volume_mount_finish(G_VOLUME(source), result, &failure);
          if (failure) {
            s->message = failure->message;
            g_error_free(failure);
          }
          s->done = true;
        },
        &state);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!state.done && std::chrono::steady_clock::now() < deadline) {
      // Iterates without blocking and sleeps 10 ms when idle, because a blocking iteration could
      // wait for an event past the deadline.
      if (!g_main_context_iteration(context, FALSE)) g_usleep(10000);
    }
    g_object_unref(target);
  }
  g_object_unref(monitor);
  // A mount still running holds a pointer to state: cancel it and let it finish first.
  if (target && !state.done) {
    g_cancellable_cancel(cancel);
    while (!state.done) g_main_context_iteration(context, TRUE);
    // A mount that succeeded in spite of the cancel still counts as a success; otherwise the
    // cancellation message gives way to one that names the time-out.
    if (!state.ok) state.message = "the volume did not mount in time";
  }
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (!target) {
    if (error) *error = "no volume with the UUID " + uuid + " is attached";
    return false;
  }
  if (!state.ok && error) *error = state.message.empty() ? "the volume could not be mounted" : state.message;
  return state.ok;
}

}  // namespace platform
