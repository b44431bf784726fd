#pragma once

#include <string>

namespace platform {

// The folder under which the program keeps its temporary files, named events and lock
// files. /tmp is shared by every user, so a fixed name there could be planted by
// another user beforehand (a symbolic link pointing at our files, or a folder they can
// read); the private folder is therefore checked before it is trusted.
class TempRoot {
 public:
  // The private folder <base>/orbisync-<uid>, created when missing, where base is $TMPDIR
  // when it names an absolute folder we can write to, else /tmp. No trailing '/'. Empty
  // with a reason when the private folder exists but is not safe to use.
  static std::string Resolve(std::string* error);

  // base + "/orbisync-" + uid.
  static std::string PrivateFolderPath(const std::string& base, unsigned uid);

  // Creates folder with mode 0700 when it does not exist, then checks it: a real
  // folder, not a symbolic link; owned by uid; mode exactly 0700. A folder it has just
  // created gets mode 0700 whatever the umask. False with a reason when a check fails;
  // the folder is then left as it was found.
  static bool EnsurePrivateFolder(const std::string& folder, unsigned uid, std::string* error);
};

}  // namespace platform
