#include "sync/destinations/clDeviceMarker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace {

// Settings that name this computer's secrets, its pairings or its folders. Compared
// without regard to ASCII case, as setting names are.
const wchar_t* const kPrivateNames[] = {
    L"LibPaths",             // the library's folders on this computer
    L"LibPathsWithFiles",    // those of them the last run found files in
    L"dariva2000_ClientID",  // with it the phone app's pairing can be ended by anyone
};
const wchar_t* const kPrivatePrefixes[] = {
    L"Remote_Access",  // the relay's access ids of a remote destination
};
// Any setting whose name holds one of these words is taken for a secret: FTP and proxy
// passwords, the app's client and server secrets, and what later back ends add.
const wchar_t* const kSecretWords[] = {L"password", L"passwd", L"secret", L"token", L"credential"};

std::wstring Lower(const wchar_t* text) {
  std::wstring out;
  for (const wchar_t* c = text; c && *c; ++c) out += (*c >= L'A' && *c <= L'Z') ? static_cast<wchar_t>(*c + 32) : *c;
  return out;
}

bool IsOneOf(const std::wstring& lower, std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* n : names)
    if (lower == n) return true;
  return false;
}

bool StartsWith(const std::wstring& lower, const wchar_t* prefix) { return lower.rfind(prefix, 0) == 0; }

// A sync id as this program makes them: a signed 64-bit decimal. Log folders and file
// lists are named after it, so anything else from a stick is not taken.
bool IsValidSyncId(const XStr& given) {
  XStr id(given);
  const std::string text = id.GetUTF8();
  if (text.empty() || text.size() > 20) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return XStr2Number::Int64_Str(XStr2Number::Str_Int64(id.p)) == id;
}

}  // namespace

XStr clDeviceMarker::PathFor(const wchar_t* volume) {
  XStr path(volume ? volume : L"");
  if (path.Length() == 0 || path.p[path.Length() - 1] != L'/') path += L"/";
  path += kFileName;
  return path;
}

bool clDeviceMarker::IsPrivateSetting(const wchar_t* name) {
  const std::wstring lower = Lower(name);
  for (const wchar_t* n : kPrivateNames)
    if (lower == Lower(n)) return true;
  for (const wchar_t* prefix : kPrivatePrefixes) {
    const std::wstring p = Lower(prefix);
    if (lower.compare(0, p.size(), p) == 0) return true;
  }
  for (const wchar_t* word : kSecretWords)
    if (lower.find(word) != std::wstring::npos) return true;
  return false;
}

void clDeviceMarker::CopyPublicSettings(const NTag& settings, NTag& out) {
  out.CopyFrom(NTag());
  for (int64_t i = 0; i < settings.Count(); ++i) {
    const STInternalTag* item = settings.GetAt(i);
    if (item && !IsPrivateSetting(item->Name.p)) out.AddTagItem(*item);
  }
}

void clDeviceMarker::Parse(const void* bytes, size_t length, NTag& settings) {
  settings.FromRawData(bytes, static_cast<int64_t>(length));
}

bool clDeviceMarker::Read(const wchar_t* volume, NTag& settings) {
  settings.CopyFrom(NTag());
  const std::string path = XNativePath::Encode(PathFor(volume).p);
  // O_NOFOLLOW: a link named like the marker is not followed; O_NONBLOCK: a FIFO of that
  // name does not hang the search.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxSize) {
    ::close(fd);
    return false;
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  unsigned char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // The file may grow while it is read; the limit holds all the same.
    if (bytes.size() + static_cast<size_t>(n) > kMaxSize) {
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  if (!ok) return false;
  Parse(bytes.data(), bytes.size(), settings);
  return true;
}

bool clDeviceMarker::Write(const wchar_t* volume, const NTag& settings) {
  NTag shared;
  CopyPublicSettings(settings, shared);
  XMemBuffer blob;
  if (!shared.ToRawData(blob)) return false;

  const XStr target = PathFor(volume);
  XFileRewrite rewrite;
  rewrite.CommitOnFinish = false;
  // The new file is created exclusively under a name of its own and then renamed over the
  // marker: a link in the marker's place is replaced, never written through.
  if (!rewrite.Begin(target.p)) return false;
  // Only this user may read the settings. FAT and exFAT sticks give every file the mode
  // their mount options say and refuse a change they cannot store (EPERM unless mounted
  // "quiet"); there the marker keeps the mount's mode rather than not being written. FAT
  // through FUSE (fusefat) has no mode change at all (ENOSYS).
  if (::fchmod(rewrite.Fd, 0600) != 0 && errno != EPERM && errno != ENOTSUP && errno != ENOSYS) {
    rewrite.Discard();
    return false;
  }
  uint64_t done = 0;
  while (done < blob.used) {
    const uint64_t piece = blob.used - done > (1u << 30) ? (1u << 30) : blob.used - done;
    int32_t written = 0;
    if (!rewrite.Write(blob.data + done, static_cast<uint32_t>(piece), XFile::kFromCurrent, &written) ||
        static_cast<uint64_t>(written) != piece) {
      rewrite.Discard();
      return false;
    }
    done += piece;
  }
  return rewrite.Commit();
}

bool clDeviceMarker::IsImportedSetting(const wchar_t* name, const wchar_t* value) {
  if (NeedsImportConfirmation(name, value)) return false;
  const std::wstring lower = Lower(name);
  // Naming of the files on the disk.
  if (StartsWith(lower, L"naming") || IsOneOf(lower, {L"alphaorganize"})) return true;
  // Formats: which encoders, their settings, what is copied as it is, the limits.
  if (IsOneOf(lower, {L"lossyenc", L"losslessenc", L"lossyencsettings", L"losslessencsettings", L"copy1to1",
                      L"additionalext", L"bitdepth", L"frequency", L"channel", L"artmode", L"artsize"}))
    return true;
  // Filters of the library.
  if (IsOneOf(lower, {L"extexcluded", L"datefilter", L"albumhashchoosen"})) return true;
  return StartsWith(lower, L"filteredhashes") || StartsWith(lower, L"filterexcludeall");
}

bool clDeviceMarker::NeedsImportConfirmation(const wchar_t* name, const wchar_t* value) {
  const std::wstring lower = Lower(name);
  // An encoder text that names an outside program's command line runs that program.
  if (IsOneOf(lower, {L"lossyencsettings", L"losslessencsettings"}))
    return Lower(value).find(L"cli_cmd") != std::wstring::npos;
  return IsOneOf(lower, {L"dspsettings", L"whensync", L"resync", L"syncbetweenhours", L"onlybetweenhoursfrom",
                         L"onlybetweenhoursto"});
}

bool clDeviceMarker::Import(const NTag& marker, NTag& settings, bool confirmed) {
  NTag source(marker);
  const XStr id = source.GetTag(L"uniqueid");
  if (!IsValidSyncId(id)) return false;
  settings.SetTag(L"uniqueid", id.p);
  // Of items that share a name the first counts, as every lookup of a setting takes the
  // first: a later one (a default stored after the user's value) is passed over.
  for (int64_t i = 0; i < source.Count(); ++i) {
    const STInternalTag* item = source.GetAt(i);
    if (!item || source.FindTag(item->Name.p) != item) continue;
    if (IsPrivateSetting(item->Name.p)) continue;
    const bool take = IsImportedSetting(item->Name.p, item->Value.p) ||
                      (confirmed && NeedsImportConfirmation(item->Name.p, item->Value.p));
    if (!take) continue;
    if (item->Data.used > 0) {
      // Hash lists (chosen albums, filtered values) are binary items.
      settings.DeleteTag(item->Name.p);
      settings.AddTagItem(*item);
    } else {
      settings.SetTag(item->Name.p, item->Value.p);
    }
  }
  return true;
}
