/*
 * Holds a path and translates between it and the shorter text shown to users. Outward, the home
 * folder is collapsed, well-known home subfolders lose their "~/", and folders on mounted volumes
 * are described by volume name. Inward, fileURLFromFriendlyName() reverses the home shortening,
 * cleans the components and appends an extension; the volume descriptions have no way back here.
 * XStr positions count from 1 and a search result of 0 means not found, which the cutting code
 * relies on.
 */
#include "sync/KVFileURL.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeInfo.h"

namespace {

// Home subfolders shown without "~/", in the order they are tried.
const wchar_t* const kHomePrefixes[][2] = {
    {L"~/Music/", L"Music/"},         {L"~/Documents/", L"Documents/"}, {L"~/Downloads/", L"Downloads/"},
    {L"~/Desktop/", L"Desktop/"},     {L"~/Movies/", L"Movies/"},       {L"~/Public/", L"Public/"},
    {L"~/Pictures/", L"Pictures/"},
};

bool StartsWith(const XStr& text, const wchar_t* prefix) { return XStr::CompareStatic(text.p, prefix, -1) == 0; }

// Stops at one character so that the root "/" survives; "/a//" becomes "/a".
XStr Stripped(XStr path) {
  while (path.Length() > 1 && path.p[path.Length() - 1] == L'/') path.DeleteChar(XStr::AtEnd);
  return path;
}

// A leading slash becomes a part of its own and empty parts are dropped: "/Volumes//Disk/a" gives
// "/", "Volumes", "Disk" and "a".
std::vector<XStr> Components(const XStr& text) {
  std::vector<XStr> parts;
  std::wstring s(text.p);
  size_t pos = 0;
  if (!s.empty() && s[0] == L'/') {
    parts.emplace_back(L"/");
    pos = 1;
  }
  while (pos < s.size()) {
    size_t slash = s.find(L'/', pos);
    if (slash == std::wstring::npos) slash = s.size();
    if (slash > pos) parts.emplace_back(s.substr(pos, slash - pos).c_str());
    pos = slash + 1;
  }
  return parts;
}

}  // namespace

KVFileURL KVFileURL::FileURL(const XStr& path) {
  KVFileURL url;
  url.path_ = path;
  return url;
}

// The path is kept as given, trailing slashes included; comparison and LastPathComponent() strip
// them when needed.
KVFileURL KVFileURL::FolderURL(const XStr& path) {
  KVFileURL url;
  url.path_ = path;
  url.folder_ = true;
  return url;
}

XStr KVFileURL::LastPathComponent() const { return XPath::GetFileName(Stripped(path_)); }

XStr KVFileURL::PathExtension() const {
  XStr last = LastPathComponent();
  int dot = last.FindCharReverse(L'.');
  // The result includes the dot: in "song.flac" it is at position 5, so Mid(5) gives ".flac".
  // fileURLFromFriendlyName() depends on this, as it adds no dot itself.
  return dot == 0 ? XStr() : last.Mid(dot);
}

// Two URLs without a path are equal, one with and one without are not. The folder flag plays no
// part.
bool KVFileURL::operator==(const KVFileURL& other) const {
  if (IsNone() || other.IsNone()) return IsNone() && other.IsNone();
  return Stripped(path_) == Stripped(other.path_);
}

XStr KVFileURL::friendlyNameExt() const {
  XStr text = path_;
  // The added slash lets the folder itself match its prefix: "~/Music/" becomes "Music/" and, once
  // trimmed, "Music".
  XPath::AddTrailingSlash(text);
  XPath::CollapseHome(text);
  for (const auto& pair : kHomePrefixes) {
    if (StartsWith(text, pair[0])) {
      text = XStr(pair[1]) + text.Mid(static_cast<int>(wcslen(pair[0])) + 1);
      break;
    }
  }
  XPath::RemoveTrailingSlashes(text);
  return text;
}

XStr KVFileURL::friendlyName() const {
  XStr text = friendlyNameExt();
  int dot = text.FindCharReverse(L'.');
  return dot == 0 ? text : text.Left(dot - 1);
}

// Returns the length of the matching root with its final slash, or 0 when the path lies under
// none. Both literal prefixes have 9 characters; for the other roots the decoded text is measured,
// because callers apply the length to an XStr.
int KVFileURL::VolumeRootLength(const XStr& path, bool* network) {
  if (network) *network = false;
  if (StartsWith(path, L"/Volumes/")) return 9;
  if (StartsWith(path, L"/Network/")) {
    if (network) *network = true;
    return 9;
  }
  for (const std::string& root : platform::VolumeInfo::MountRoots()) {
    XStr prefix = XNativePath::Decode(root + "/");
    if (StartsWith(path, prefix.p)) return prefix.Length();
  }
  return 0;
}

XStr KVFileURL::VolumeName() const {
  std::string error;
  std::optional<platform::VolumeIdentity> id =
      platform::VolumeIdentity::ForPath(XNativePath::Encode(path_.p), &error);
  // An empty name, also given for the system root, makes friendlyFolderName() fall back to the
  // folder name in the path.
  if (!id || id->mountPoint == "/" || id->label.empty()) return XStr();
  return XNativePath::Decode(id->label);
}

XStr KVFileURL::friendlyFolderName() const {
  XStr text = friendlyNameExt();
  if (text == L"~") {
    const char* user = getenv("USER");
    return user ? XNativePath::Decode(user) : XStr(L"~");
  }
  bool network = false;
  int rootLength = VolumeRootLength(text, &network);
  if (rootLength == 0) return text;
  XStr volume = VolumeName();
  std::vector<XStr> parts = Components(text);
  // The volume's own folder is the component right behind the root.
  size_t rootParts = Components(text.Left(rootLength)).size();
  if (volume.IsEmpty() && parts.size() > rootParts) volume = parts[rootParts];
  if (parts.size() == rootParts + 1) {
    return XStr::PrintFStatic(L"%s: %s", network ? L"Network" : L"Volume", volume);
  }
  if (parts.size() > rootParts + 1) {
    XStr inside;
    for (size_t i = rootParts + 1; i < parts.size(); ++i) {
      if (!inside.IsEmpty()) inside.AppendChar(L'/');
      inside += parts[i];
    }
    return XStr::PrintFStatic(L"%s on %s", inside, volume);
  }
  return text;
}

KVFileURL KVFileURL::fileURLFromFriendlyName(const XStr& friendly, const XStr& extension) {
  XStr text = friendly;
  XPath::AddTrailingSlash(text);
  for (const auto& pair : kHomePrefixes) {
    if (StartsWith(text, pair[1])) {
      text = XStr(pair[0]) + text.Mid(static_cast<int>(wcslen(pair[1])) + 1);
      break;
    }
  }
  XPath::ExpandTilde(text);
  XPath::RemoveTrailingSlashes(text);
  // The safe-name rules work on the components; the leading "/" stays as it is.
  int leading = 0;
  while (leading < text.Length() && text.p[leading] == L'/') ++leading;
  // For "/Users/x" one slash is counted, so the rest starts at position 2 as "Users/x".
  XStr rest = text.Mid(leading + 1);
  XPath::MakeSafeFileName(rest, false, nullptr, true, false);
  text = text.Left(leading) + rest;
  // Appended after the cleaning, so the extension is not altered by the safe-name rules.
  text += extension;
  return FileURL(text);
}

KVFileURL KVFileURL::fileURLFromFriendlyName(const XStr& friendly, const KVFileURL& takeExtensionFrom) {
  return fileURLFromFriendlyName(friendly, takeExtensionFrom.PathExtension());
}
