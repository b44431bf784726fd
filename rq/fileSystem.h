#pragma once

// The library's thin layer over the POSIX file system. Paths are zero-terminated
// UTF-8 byte strings (any bytes but "/" and zero are passed through as they are);
// most operations have a twin taking a wide path, converted to UTF-8 first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace RQ {

class fileIn;

struct fileInfo {
  bool isDirectory = false;
  uint64_t size = 0;
  uint64_t accessTime = 0;    // file times (see rq/fileTime.h)
  uint64_t writeTime = 0;
  uint64_t creationTime = 0;  // the platform keeps none: the modification time
};

// Raises the library's exception for the calling thread's errno: ENOTEMPTY
// RQ::directory_not_empty, EEXIST RQ::file_already_exists, ENOENT
// RQ::file_not_found, anything else RQ::file_access_error.
[[noreturn]] void throwFileError();

// A local path opened for reading, or an "http://" / "https://" URL (scheme in any
// case) opened as an HTTP file. Tests the calling thread's aborter first.
std::shared_ptr<fileIn> openFileOrURL(const char* path);
// The same with a 20-second network time-out for URLs instead of 10.
std::shared_ptr<fileIn> openFileOrURLLongTimeout(const char* path);
// Whether the text names an HTTP(S) URL in the sense of openFileOrURL.
bool isHttpURL(std::string_view text);

// open(2) with mode 0644 for new files and without close-on-exec; negative on failure,
// nothing raised.
int openRaw(const char* path, int flags);

// Information and tests: a missing path answers false (RQ::fileInfoOf raises
// RQ::file_not_found); any other failure raises through RQ::throwFileError, except in
// RQ::isDirectory, which answers false for a path it cannot examine.
bool getFileInfo(const char* path, fileInfo& info);
bool getFileInfo(const wchar_t* path, fileInfo& info);
fileInfo fileInfoOf(const char* path);
fileInfo fileInfoOf(const wchar_t* path);
bool fileExists(const char* path);
bool fileExists(const wchar_t* path);
bool isFile(const char* path);
bool isFile(const wchar_t* path);
bool isDirectory(const char* path);
bool isDirectory(const wchar_t* path);

void deleteFile(const char* path);
void deleteFile(const wchar_t* path);
// Only an empty folder; a folder with entries raises RQ::directory_not_empty.
void removeDirectory(const char* path);
void removeDirectory(const wchar_t* path);
// Without overwrite an existing target raises RQ::file_already_exists and nothing
// changes; with it the target is replaced.
void renameFile(const char* from, const char* to, bool overwrite);
void renameFile(const wchar_t* from, const wchar_t* to, bool overwrite);
// Creates the folder and every missing parent (mode 0700).
void createDirectoryPath(const char* path);
void createDirectoryPath(const wchar_t* path);
// Leaves a free path alone; otherwise turns "dir/song.mp3" into the first free one
// of "dir/song-1.mp3", "dir/song-2.mp3", ...
void makeUniqueName(std::string& path);
void makeUniqueName(std::wstring& path);

// Index of the last "." after the last "/", or the length when there is none.
size_t extensionPosition(std::string_view text);
size_t extensionPosition(std::wstring_view text);
// Appends "/" unless the text is empty or already ends in one.
void appendSlash(std::string& text);
void appendSlash(std::wstring& text);
// False when the name holds one of "/", "*", "?" or ":".
bool isValidFileName(std::string_view name);
bool isValidFileName(std::wstring_view name);

// $HOME (the password database's entry when it is not set), and its "Desktop" and
// "Documents" folders.
std::string homeFolder();
std::string desktopFolder();
std::string documentsFolder();

}  // namespace RQ
