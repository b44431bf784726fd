/*
 * Works out where a user's folders lie from environment variables, the password database and the
 * user-dirs.dirs file. Home is the base: DataHome and ConfigHome fall back to a folder below it,
 * and UserDir needs it before anything else. UserDir then reads the file in ConfigHome, lets
 * ParseUserDirs turn its text into a map, and turns to a table of default names for a key the map
 * lacks. An empty string means that no folder is known.
 */
#include "platform/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

// A relative value is treated like an unset one, as the XDG Base Directory specification asks, so
// callers take their default under the home folder.
std::string AbsoluteEnv(const char* name) {
  const char* value = getenv(name);
  if (!value || value[0] != '/') return std::string();
  return value;
}

std::string DefaultFolderName(const std::string& key) {
  static const std::map<std::string, std::string> kNames = {
      {"DESKTOP", "Desktop"},   {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
      {"MUSIC", "Music"},       {"PICTURES", "Pictures"},   {"PUBLICSHARE", "Public"},
      {"TEMPLATES", "Templates"}, {"VIDEOS", "Videos"},
  };
  auto it = kNames.find(key);
  return it == kNames.end() ? std::string() : it->second;
}

void TrimBlanks(std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  size_t last = text.find_last_not_of(" \t\r");
  text = text.substr(first, last - first + 1);
}

// The value part of a line: a double-quoted text (backslash escapes the next character)
// or, unquoted, the rest of the line. False when a quoted value is not closed.
bool UnquoteValue(const std::string& raw, std::string* value) {
  value->clear();
  if (raw.empty() || raw[0] != '"') {
    *value = raw;
    return true;
  }
  for (size_t i = 1; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      *value += raw[++i];
    } else if (c == '"') {
      // The rest of the line after the closing quote, such as a trailing comment, is ignored.
      return true;
    } else {
      *value += c;
    }
  }
  return false;
}

}  // namespace

std::string UserFolders::Home() {
  const char* home = getenv("HOME");
  if (home && home[0]) return home;
  // Services started without a login environment have no $HOME.
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // The strings that found points to lie in buffer, so pw_dir must be copied into the returned
  // string before buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

std::string UserFolders::DataHome() {
  std::string dir = AbsoluteEnv("XDG_DATA_HOME");
  if (!dir.empty()) return dir;
  std::string home = Home();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string UserFolders::ConfigHome() {
  std::string dir = AbsoluteEnv("XDG_CONFIG_HOME");
  if (!dir.empty()) return dir;
  std::string home = Home();
  return home.empty() ? std::string() : home + "/.config";
}

std::map<std::string, std::string> UserFolders::ParseUserDirs(const std::string& text, const std::string& home) {
  std::map<std::string, std::string> dirs;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    TrimBlanks(line);
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    TrimBlanks(name);
    const std::string prefix = "XDG_";
    const std::string suffix = "_DIR";
    // A name of 8 characters or fewer has no room for a key: "XDG__DIR" is just prefix and suffix.
    // "XDG_MUSIC_DIR" has 13, so the key is the 5 characters from position 4, "MUSIC".
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string key = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::string raw = line.substr(equals + 1);
    TrimBlanks(raw);
    std::string value;
    if (!UnquoteValue(raw, &value)) continue;
    if (value == "$HOME") {
      value = home;
    } else if (value.compare(0, 6, "$HOME/") == 0) {
      // Position 5 keeps the slash: "$HOME/Music" with the home "/home/kim" becomes
      // "/home/kim/Music".
      value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    // A plain "$HOME" with an empty home is the one case that can still be empty here.
    if (value.empty()) continue;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // A later line for the same key replaces an earlier one.
    dirs[key] = value;
  }
  return dirs;
}

std::string UserFolders::UserDir(const std::string& key) {
  std::string home = Home();
  if (home.empty()) return std::string();
  std::string config = ConfigHome();
  if (!config.empty()) {
    std::ifstream file(config + "/user-dirs.dirs");
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      std::map<std::string, std::string> dirs = ParseUserDirs(text.str(), home);
      auto it = dirs.find(key);
      if (it != dirs.end()) return it->second;
    }
  }
  std::string name = DefaultFolderName(key);
  return name.empty() ? std::string() : home + "/" + name;
}

}  // namespace platform
