/*
 * Remembers a folder by path and, where possible, by volume, so that it can be found again after
 * the volume moves to another mount point. ForFolder gathers the facts, Encode and Decode carry
 * them through a line-based text, and Resolve turns them back into a current path. Both ForFolder
 * and Resolve read the mount table through LoadTable, whose sources are process-wide settings
 * guarded by a lock. The presence of a UUID decides throughout whether the volume fields mean
 * anything.
 */
#include "sync/LocationBookmark.h"

#include <limits.h>
#include <stdlib.h>

#include <mutex>

#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "platform/MountTable.h"
#include "platform/VolumeIdentity.h"

namespace {

// Decode compares the whole first line with this text, so changing it makes bookmarks already
// stored unreadable.
const char kHeader[] = "orbisync-location 1";
// A mount through the desktop waits this long for udisks.
constexpr int kMountTimeoutMs = 30000;

// Guards both texts below. Sources copies them under one lock, so a reader gets the pair from a
// single UseVolumeSources call.
std::mutex gSourcesLock;
std::string gMountinfo;
std::string gDevRoot;

void Sources(std::string& mountinfo, std::string& devRoot) {
  std::lock_guard<std::mutex> lock(gSourcesLock);
  mountinfo = gMountinfo.empty() ? "/proc/self/mountinfo" : gMountinfo;
  devRoot = gDevRoot.empty() ? "/dev" : gDevRoot;
}

// Loads the table afresh on each call; Resolve depends on this to see a volume it has just
// mounted.
std::optional<platform::MountTable> LoadTable(std::string* error) {
  std::string mountinfo, devRoot;
  Sources(mountinfo, devRoot);
  return platform::MountTable::Load(mountinfo, error);
}

// A raw line feed would end the value early in Decode. Backslashes are doubled so that a real
// backslash followed by "n" is not read back as a line feed.
std::string Escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
      out += value[i] == 'n' ? '\n' : value[i];
    } else {
      out += value[i];
    }
  }
  return out;
}

bool IsFolder(const std::string& path) {
  XStr wide = XNativePath::Decode(path);
  return XPath::IsFolder(wide);
}

}  // namespace

void LocationBookmark::UseVolumeSources(const std::string& mountinfoFile, const std::string& devRoot) {
  std::lock_guard<std::mutex> lock(gSourcesLock);
  gMountinfo = mountinfoFile;
  gDevRoot = devRoot;
}

std::optional<LocationBookmark> LocationBookmark::ForFolder(const XStr& folder) {
  LocationBookmark mark;
  mark.path = folder;
  std::string native = XNativePath::Encode(folder.p);
  char canonical[PATH_MAX];
  // The volume lookup uses the canonical path, free of symbolic links, while mark.path keeps the
  // folder as the caller gave it. This is the one place that returns null; later failures still
  // give a bookmark of the path alone.
  if (!realpath(native.c_str(), canonical) || !IsFolder(canonical)) return std::nullopt;
  std::string error;
  std::optional<platform::MountTable> table = LoadTable(&error);
  if (!table) return mark;
  std::string mountinfo, devRoot;
  Sources(mountinfo, devRoot);
  std::optional<platform::VolumeIdentity> id = platform::VolumeIdentity::ForPath(canonical, *table, devRoot, &error);
  if (!id || id->uuid.empty()) return mark;
  mark.uuid = id->uuid;
  mark.label = id->label;
  mark.innerPath = id->innerPath;
  return mark;
}

std::vector<uint8_t> LocationBookmark::Encode() const {
  std::string text = kHeader;
  text += "\npath=" + Escape(XNativePath::Encode(path.p));
  // The three volume keys are written together or not at all, since Decode discards label and
  // inner path when there is no UUID.
  if (!uuid.empty()) {
    text += "\nuuid=" + Escape(uuid);
    text += "\nlabel=" + Escape(label);
    text += "\ninner=" + Escape(innerPath);
  }
  text += "\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<LocationBookmark> LocationBookmark::Decode(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > kMaxBytes) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  size_t end = text.find('\n');
  // The entire line must match, so a header ending in "12" instead of "1" is refused.
  if (end == std::string::npos || text.compare(0, end, kHeader) != 0) return std::nullopt;
  LocationBookmark mark;
  bool hasPath = false;
  size_t pos = end + 1;
  while (pos < text.size()) {
    end = text.find('\n', pos);
    // A last line without a line feed is still read; pos then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    // Lines without "=" and unknown keys are skipped. Only the first "=" splits, so values may
    // contain more of them, and a repeated key takes its last value.
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = Unescape(line.substr(eq + 1));
    // C path calls stop at a null character, so such a value would name a different folder than
    // its full text.
    if (value.find('\0') != std::string::npos) return std::nullopt;
    if (key == "path") {
      mark.path = XNativePath::Decode(value);
      hasPath = true;
    } else if (key == "uuid") {
      mark.uuid = value;
    } else if (key == "label") {
      mark.label = value;
    } else if (key == "inner") {
      mark.innerPath = value;
    }
  }
  // Without a volume there is no place inside one.
  if (mark.uuid.empty()) {
    mark.label.clear();
    mark.innerPath.clear();
  }
  // A bookmark names an absolute folder; anything else is not ours.
  if (!hasPath || mark.path.IsEmpty() || mark.path.p[0] != L'/') return std::nullopt;
  // A UUID needs an inner path starting with "/", because Resolve looks for the folder by the two
  // together.
  if (!mark.uuid.empty() && (mark.innerPath.empty() || mark.innerPath[0] != '/')) return std::nullopt;
  return mark;
}

std::optional<XStr> LocationBookmark::Resolve(bool mayMount, std::string* error) const {
  std::string native = XNativePath::Encode(path.p);
  if (uuid.empty()) {
    if (IsFolder(native)) return path;
    if (error) *error = "the folder " + native + " does not exist";
    return std::nullopt;
  }
  std::string mountinfo, devRoot;
  Sources(mountinfo, devRoot);
  // The first pass looks at what is mounted now. The second happens only after a successful Mount
  // and searches a newly loaded table.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<platform::MountTable> table = LoadTable(error);
    if (!table) return std::nullopt;
    std::vector<std::string> places = platform::VolumeIdentity::Locate(uuid, innerPath, *table, devRoot);
    // The old place first, when the volume is still mounted there.
    for (const std::string& place : places) {
      // A match returns the stored path itself instead of one decoded from the mount table.
      if (place == native && IsFolder(place)) return path;
    }
    for (const std::string& place : places) {
      if (IsFolder(place)) return XNativePath::Decode(place);
    }
    // Leaving here leads to the "not on any mounted volume" message below.
    if (attempt == 1 || !mayMount) break;
    std::string mountError;
    if (!platform::VolumeIdentity::Mount(uuid, kMountTimeoutMs, &mountError)) {
      if (error) *error = "the volume " + (label.empty() ? uuid : label) + " could not be mounted: " + mountError;
      return std::nullopt;
    }
  }
  if (error) *error = "the folder is not on any mounted volume " + (label.empty() ? uuid : label);
  return std::nullopt;
}
