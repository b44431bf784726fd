#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ob::kit {

// The application's own preferences that are not settings of the engine: window frames
// ("autosave-size-%@"), the wizard's last choice ("newSync.type"), column layouts. Kept
// in one JSON object in a file of the profile folder ("UserDefaults.json", mode 0600),
// rewritten whole (through a temporary file) on every change, read when the location is
// set. A file that cannot be read as a JSON object counts as empty and is replaced on
// the next change.
class UserDefaults {
 public:
  static UserDefaults& standard();

  // Where the values live; reads them. An empty path keeps them in memory only.
  void setFile(const std::string& path);
  const std::string& file() const { return path_; }

  std::optional<std::string> string(const std::string& key) const;
  void setString(const std::string& key, const std::string& value);
  std::optional<int64_t> integer(const std::string& key) const;
  void setInteger(const std::string& key, int64_t value);
  std::optional<double> number(const std::string& key) const;
  void setNumber(const std::string& key, double value);
  std::optional<bool> boolean(const std::string& key) const;
  void setBoolean(const std::string& key, bool value);
  std::optional<std::vector<std::string>> stringList(const std::string& key) const;
  void setStringList(const std::string& key, const std::vector<std::string>& value);
  bool contains(const std::string& key) const;
  void remove(const std::string& key);
  // Forgets every value (the file is rewritten empty).
  void clear();
  // Whether the last write reached the file.
  bool lastWriteSucceeded() const { return writeOk_; }

  UserDefaults();
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

 private:
  struct Store;
  void write();
  std::string path_;
  Store* store_;
  bool writeOk_ = true;
};

}  // namespace ob::kit
