#pragma once

#include <map>
#include <string>

namespace platform {

// The user's own folders as a Linux desktop names them: the home folder, the per-user
// data folder of the XDG Base Directory specification (where the program keeps its
// profile, as a Mac program keeps it in ~/Library) and the XDG user directories
// (Documents, Music, Videos, Pictures), which the user may have renamed or moved.
// Environment variables and files are read at each call, so changes show at once.
class UserFolders {
 public:
  // $HOME, else the home folder of the password database; empty when neither is known.
  static std::string Home();

  // $XDG_DATA_HOME when it is an absolute path, else Home() + "/.local/share"; empty
  // without a home folder. No trailing '/'.
  static std::string DataHome();

  // $XDG_CONFIG_HOME when it is an absolute path, else Home() + "/.config".
  static std::string ConfigHome();

  // The user directory named by key ("DOCUMENTS", "MUSIC", "VIDEOS", "PICTURES",
  // "DESKTOP", "DOWNLOAD", ...) in ConfigHome()/user-dirs.dirs, else the usual default:
  // Home() + "/" + the key's customary English folder name ("Documents", "Music",
  // "Videos", "Pictures", ...). Empty without a home folder or for an unknown key with
  // no entry. No trailing '/'.
  static std::string UserDir(const std::string& key);

  // Reads the text of a user-dirs.dirs file: lines XDG_<KEY>_DIR="value", where the value
  // is "$HOME" or starts with "$HOME/" (then home is put in) or is an absolute path, and
  // a backslash takes the next character literally. Comments, malformed lines and
  // relative values are passed over, as xdg-user-dirs does. The map is keyed by <KEY>.
  static std::map<std::string, std::string> ParseUserDirs(const std::string& text, const std::string& home);
};

}  // namespace platform
