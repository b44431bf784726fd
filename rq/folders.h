#pragma once

#include <string>
#include <string_view>

namespace RQ {

// Creates one folder with mode 0700. An existing folder is no error unless
// failIfExists is set; an existing entry that is not a folder always is. Failures
// raise through RQ::throwFileError (a missing parent gives RQ::file_not_found).
void createDirectory(const char* path, bool failIfExists);
void createDirectory(const wchar_t* path, bool failIfExists);

// The path up to and including the "/" before its last name, trailing "/" ignored:
// "/a/b/c" and "/a/b/c/" give "/a/b/", "c" gives "", "/" and "/a" give "/".
std::string parentPath(std::string_view path);
std::wstring parentPath(std::wstring_view path);

}  // namespace RQ
