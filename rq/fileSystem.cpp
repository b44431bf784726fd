/*
 * Turns POSIX calls into operations that raise the library's exceptions, and chooses between a
 * local file and an HTTP file when something is opened for reading. A failing call leaves its
 * reason in errno, which is turned into an exception at once, while a missing path is usually
 * reported as a plain false. Wide paths are converted to UTF-8 and handed to the narrow twin, so
 * the rules live in one place. The text helpers are templates shared by both widths. Nothing is
 * kept between calls.
 */
#include "rq/fileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <vector>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/fileHttp.h"
#include "rq/fileInOutImpl_posix.h"
#include "rq/fileTime.h"
#include "rq/folders.h"
#include "rq/wideText.h"

namespace RQ {

namespace {

// The part below a second is cut down to whole 100-nanosecond ticks: 1 second and 250 nanoseconds
// give the file time of second 1 plus 2 ticks.
uint64_t toFileTime(const struct timespec& ts) {
  return unixTimeToFileTime(ts.tv_sec) + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// The returned temporary lives to the end of the calling expression, which keeps its c_str() valid
// while the narrow twin runs.
std::string utf8(const wchar_t* path) { return wideToUTF8(path); }

// The time-out must be set before the open call, so that it is already in place when the request
// goes out. Local files ignore it.
std::shared_ptr<fileIn> openWithTimeout(const char* path, double urlTimeoutSeconds) {
  checkAbort();
  if (isHttpURL(path)) {
    auto file = std::make_shared<fileHttp>();
    file->request.connection.setTimeout(urlTimeoutSeconds);
    file->open(path, "GET");
    return file;
  }
  auto file = std::make_shared<fileInOutImpl_posix>();
  file->openRead(path);
  return file;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (asciiLower(text[i]) != prefix[i]) return false;
  return true;
}

// The number goes before the extension, and a dot in a folder name is not taken for one:
// "dir.d/readme" becomes "dir.d/readme-1". Nothing is created, so the name is known to be free
// only at the moment of the test.
template <typename Text>
void makeUniqueNameOf(Text& path) {
  if (!fileExists(path.c_str())) return;
  const size_t dot = extensionPosition(path);
  const Text base = path.substr(0, dot);
  const Text extension = path.substr(dot);
  for (uint64_t n = 1;; ++n) {
    const std::string number = std::to_string(n);
    Text candidate = base;
    candidate += static_cast<typename Text::value_type>('-');
    // The digits are plain ASCII, so copying them one by one is also right for wide text.
    candidate.append(number.begin(), number.end());
    candidate += extension;
    // A path that cannot be examined raises here and ends the search, instead of counting as free
    // or taken.
    if (!fileExists(candidate.c_str())) {
      path = std::move(candidate);
      return;
    }
  }
}

// In "a.b/c" the dot at 1 lies before the slash at 3, so the result is the length, 5. A leading
// dot counts as well: ".profile" gives 0.
template <typename View>
size_t extensionPositionOf(View text) {
  const size_t dot = text.find_last_of(static_cast<typename View::value_type>('.'));
  if (dot == View::npos) return text.size();
  const size_t slash = text.find_last_of(static_cast<typename View::value_type>('/'));
  if (slash != View::npos && slash > dot) return text.size();
  return dot;
}

template <typename Text>
void appendSlashTo(Text& text) {
  if (!text.empty() && text.back() != '/') text += static_cast<typename Text::value_type>('/');
}

template <typename View>
bool isValidFileNameOf(View name) {
  for (auto c : name)
    if (c == '/' || c == '*' || c == '?' || c == ':') return false;
  return true;
}

std::string inHome(const char* folder) {
  std::string path = homeFolder();
  appendSlash(path);
  return path + folder;
}

}  // namespace

// Reads errno as it stands, so no call that may change it can come between the failure and this
// one.
[[noreturn]] void throwFileError() { throwFileErrorFor(errno); }

bool isHttpURL(std::string_view text) {
  return startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://");
}

std::shared_ptr<fileIn> openFileOrURL(const char* path) { return openWithTimeout(path, 10.0); }

std::shared_ptr<fileIn> openFileOrURLLongTimeout(const char* path) {
  return openWithTimeout(path, 20.0);
}

// The mode matters only when flags ask for creation, and the process's umask takes bits away from
// it.
int openRaw(const char* path, int flags) { return ::open(path, flags, 0644); }

// stat follows symbolic links, so the data describes the target, and a link to nothing counts as
// missing. On false, info keeps its old content.
bool getFileInfo(const char* path, fileInfo& info) {
  struct stat st {};
  if (stat(path, &st) != 0) {
    // A path through a plain file ("file.txt/x") does not exist either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throwFileError();
  }
  info.isDirectory = S_ISDIR(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  info.accessTime = toFileTime(st.st_atim);
  info.writeTime = toFileTime(st.st_mtim);
  info.creationTime = info.writeTime;
  return true;
}

bool getFileInfo(const wchar_t* path, fileInfo& info) { return getFileInfo(utf8(path).c_str(), info); }

fileInfo fileInfoOf(const char* path) {
  fileInfo info;
  if (!getFileInfo(path, info)) throw file_not_found("file not found");
  return info;
}

fileInfo fileInfoOf(const wchar_t* path) { return fileInfoOf(utf8(path).c_str()); }

// True for an entry of any kind, folders included.
bool fileExists(const char* path) {
  fileInfo info;
  return getFileInfo(path, info);
}

bool fileExists(const wchar_t* path) { return fileExists(utf8(path).c_str()); }

bool isFile(const char* path) {
  fileInfo info;
  return getFileInfo(path, info) && !info.isDirectory;
}

bool isFile(const wchar_t* path) { return isFile(utf8(path).c_str()); }

bool isDirectory(const char* path) {
  // Callers use this as a plain question ("is there a folder?"), so an unreadable
  // path answers false instead of raising.
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isDirectory(const wchar_t* path) { return isDirectory(utf8(path).c_str()); }

// Removes the name itself: for a symbolic link the link goes and its target stays.
void deleteFile(const char* path) {
  if (unlink(path) != 0) throwFileError();
}

void deleteFile(const wchar_t* path) { deleteFile(utf8(path).c_str()); }

void removeDirectory(const char* path) {
  if (rmdir(path) != 0) {
    // Linux reports a folder with entries as EEXIST or ENOTEMPTY depending on the file
    // system; both mean the same here.
    if (errno == EEXIST) errno = ENOTEMPTY;
    // With EEXIST left in place this would raise file_already_exists for a folder that merely has
    // entries.
    throwFileError();
  }
}

void removeDirectory(const wchar_t* path) { removeDirectory(utf8(path).c_str()); }

void renameFile(const char* from, const char* to, bool overwrite) {
  if (!overwrite) {
    // Test and rename in one step, so that a file appearing at the target between a
    // test and the rename is never replaced. File systems without the flag fall back
    // to the test.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return;
    // These two codes mean that the flag is not supported. Others are real failures, among them
    // EEXIST for a taken target.
    if (errno != EINVAL && errno != ENOSYS) throwFileError();
    if (fileExists(to)) throw file_already_exists("file already exists");
  }
  // Both names must be on the same file system, since rename does not copy data.
  if (rename(from, to) != 0) throwFileError();
}

void renameFile(const wchar_t* from, const wchar_t* to, bool overwrite) {
  renameFile(utf8(from).c_str(), utf8(to).c_str(), overwrite);
}

// Climbs from the full path towards the root until a folder exists or can be made, then creates
// the ones noted on the way. If "/a/b/" is the first to succeed for "/a/b/c/d", pending holds
// "/a/b/c/" and "/a/b/c/d".
void createDirectoryPath(const char* path) {
  std::string current = path;
  std::list<std::string> pending;
  for (;;) {
    // Reached for an empty path, or when even the first name of a relative path could not be
    // created. An absolute path stops at "/", which exists.
    if (current.empty()) throw std::runtime_error("Folder creation failure");
    try {
      createDirectory(current.c_str(), false);
      break;
    } catch (const file_access_error&) {
      pending.push_front(current);
      current = parentPath(current);
    }
  }
  // push_front has put the outermost folder first, so each parent is there before its child.
  // Passing false accepts a folder that another process made meanwhile.
  for (const std::string& folder : pending) createDirectory(folder.c_str(), false);
}

void createDirectoryPath(const wchar_t* path) { createDirectoryPath(utf8(path).c_str()); }

void makeUniqueName(std::string& path) { makeUniqueNameOf(path); }

void makeUniqueName(std::wstring& path) { makeUniqueNameOf(path); }

size_t extensionPosition(std::string_view text) { return extensionPositionOf(text); }

size_t extensionPosition(std::wstring_view text) { return extensionPositionOf(text); }

void appendSlash(std::string& text) { appendSlashTo(text); }

void appendSlash(std::wstring& text) { appendSlashTo(text); }

bool isValidFileName(std::string_view name) { return isValidFileNameOf(name); }

bool isValidFileName(std::wstring_view name) { return isValidFileNameOf(name); }

std::string homeFolder() {
  if (const char* home = std::getenv("HOME")) return home;
  // Started without an environment (a service): the account's entry knows the folder.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A zero result with found still null means that the user has no entry. pw_dir points into
  // buffer, so it has to be copied into the returned string before buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  throw file_not_found("file not found");
}

std::string desktopFolder() { return inHome("Desktop"); }

std::string documentsFolder() { return inHome("Documents"); }

}  // namespace RQ
