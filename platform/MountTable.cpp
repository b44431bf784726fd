#include "platform/MountTable.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ') ++end;
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

bool ParseInt(std::string_view text, int* out) {
  if (text.empty() || text.size() > 10) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 0x7fffffffL) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParseDevice(std::string_view text, unsigned* major, unsigned* minor) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  int maj = 0, min = 0;
  if (!ParseInt(text.substr(0, colon), &maj) || !ParseInt(text.substr(colon + 1), &min)) return false;
  *major = static_cast<unsigned>(maj);
  *minor = static_cast<unsigned>(min);
  return true;
}

bool HasOption(const std::string& options, std::string_view wanted) {
  size_t pos = 0;
  while (pos <= options.size()) {
    size_t end = options.find(',', pos);
    if (end == std::string::npos) end = options.size();
    if (std::string_view(options).substr(pos, end - pos) == wanted) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

bool MountTable::Entry::ReadOnly() const {
  return HasOption(mountOptions, "ro") || HasOption(superOptions, "ro");
}

std::string MountTable::Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Only a backslash followed by exactly three octal digits that fit a byte is an
    // escape; anything else is kept as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

MountTable MountTable::Parse(std::string_view text) {
  MountTable table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;

    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::vector<std::string_view> f = SplitFields(line);
    if (f.size() < 7) continue;
    Entry e;
    if (!ParseInt(f[0], &e.mountId) || !ParseInt(f[1], &e.parentId) ||
        !ParseDevice(f[2], &e.devMajor, &e.devMinor))
      continue;
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // The file-system type must follow the separator; source and super options are
    // expected too, but an empty source has been seen from some file systems.
    if (dash + 1 >= f.size()) continue;
    e.root = Unescape(f[3]);
    e.mountPoint = Unescape(f[4]);
    e.mountOptions = std::string(f[5]);
    e.fsType = Unescape(f[dash + 1]);
    if (dash + 2 < f.size()) e.source = Unescape(f[dash + 2]);
    if (dash + 3 < f.size()) e.superOptions = std::string(f[dash + 3]);
    if (e.mountPoint.empty() || e.mountPoint[0] != '/') continue;
    table.entries_.push_back(std::move(e));
  }
  return table;
}

std::optional<MountTable> MountTable::Load(const std::string& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "Cannot read the mount table " + file + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

std::optional<MountTable> MountTable::LoadCurrent(std::string* error) {
  // The calling thread's mounts: a thread may have a mount namespace of its own, and
  // /proc/self shows the main thread's. Kernels before 3.17 have no thread-self.
  std::optional<MountTable> table = Load("/proc/thread-self/mountinfo", nullptr);
  return table ? table : Load("/proc/self/mountinfo", error);
}

const MountTable::Entry* MountTable::FindMountFor(const std::string& canonicalPath) const {
  const Entry* best = nullptr;
  for (const Entry& e : entries_) {
    const std::string& mp = e.mountPoint;
    bool holds;
    if (mp == "/")
      holds = !canonicalPath.empty() && canonicalPath[0] == '/';
    else
      holds = canonicalPath.compare(0, mp.size(), mp) == 0 &&
              (canonicalPath.size() == mp.size() || canonicalPath[mp.size()] == '/');
    // ">=" so that of mounts stacked on one point the later, upper one wins.
    if (holds && (!best || mp.size() >= best->mountPoint.size())) best = &e;
  }
  return best;
}

}  // namespace platform
