/*
 * Creates single folders and cuts paths back to their parent, the two steps from which a whole
 * folder path can be built.
 */
#include "rq/folders.h"

#include <errno.h>
#include <sys/stat.h>

#include "rq/exceptions.h"
#include "rq/wideText.h"

namespace RQ {

namespace {

template <typename Text, typename View>
Text parentOf(View path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? Text() : Text(1, '/');
  // Starting at the last character of the name skips trailing slashes: "/a/b/" has end 4, finds
  // the slash at 2 and gives "/a/".
  const size_t slash = path.find_last_of('/', end - 1);
  if (slash == View::npos) return Text();
  return Text(path.substr(0, slash + 1));
}

}  // namespace

void createDirectory(const char* path, bool failIfExists) {
  if (mkdir(path, 0700) == 0) return;
  // Saved because the stat call below may overwrite errno.
  const int error = errno;
  if (error == EEXIST && !failIfExists) {
    struct stat st {};
    // stat follows links, so a link to a folder passes as one.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return;
  }
  throwFileErrorFor(error);
}

void createDirectory(const wchar_t* path, bool failIfExists) {
  createDirectory(wideToUTF8(path).c_str(), failIfExists);
}

std::string parentPath(std::string_view path) { return parentOf<std::string>(path); }

std::wstring parentPath(std::wstring_view path) { return parentOf<std::wstring>(path); }

}  // namespace RQ
