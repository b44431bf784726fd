#include "foundation/files/XFileRewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/os/XSys.h"

namespace {
// Concurrent rewrites of one target in one process each need their own temporary name.
constexpr int kMaxTempAttempts = 100;
// XFile writes at most this much per call.
constexpr uint64_t kWriteChunk = 0x40000000u;
// The longest file name, in bytes, of the file systems music lives on (ext4, XFS, Btrfs,
// FAT and exFAT in their own units, NTFS through its driver).
constexpr size_t kNameMax = 255;
// The longest path, in bytes, a system call takes (PATH_MAX less its terminating zero): a
// temporary name beside an output in a deep folder must fit it as the output's name does.
constexpr size_t kPathMax = 4095;
// The one kind of output that comes with a second file: a hybrid WavPack file ("t.wv")
// and its correction file ("t.wvc"), which readers find by that name.
constexpr const char* kCompanionOf = ".wv";
constexpr const char* kCompanionExtension = ".wvc";

// Whether native names the regular file open on fd (not a link to it, nor another file
// that took the name since).
bool NamesOpenFile(const std::string& native, int fd) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(native.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The names this process keeps locked (HoldLock), with the descriptor that holds each lock.
std::mutex gHeldLock;
std::map<std::string, int>& HeldLocks() {
    static std::map<std::string, int> held;
    return held;
}
}  // namespace

void XFileRewrite::PassHeldLock(const XStr& target, int fd) {
    const std::string native = XNativePath::Encode(target.p);
    std::lock_guard<std::mutex> guard(gHeldLock);
    const auto held = HeldLocks().find(native);
    if (held == HeldLocks().end()) return;
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return;
    ::close(held->second);
    held->second = kept;
}

bool XFileRewrite::MoveOntoHeld(const XStr& from, const XStr& to) {
    bool held;
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        held = HeldLocks().count(XNativePath::Encode(to.p)) != 0;
    }
    if (!held) return XPath::MoveFile(from, to);
    // Locked before it takes the name, so that the name is never without a lock of ours
    // (never waited for: a file someone else holds exclusively moves unlocked).
    const int fd = ::open(XNativePath::Encode(from.p).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (rc < 0 && errno == EINTR);
    }
    const bool moved = XPath::MoveFile(from, to);
    const int err = errno;
    if (moved && fd >= 0) PassHeldLock(to, fd);
    if (fd >= 0) ::close(fd);
    errno = err;
    return moved;
}

bool XFileRewrite::HoldLock(const XStr& path, int fd) {
    const int kept = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (kept < 0) return false;
    std::lock_guard<std::mutex> guard(gHeldLock);
    const auto [held, added] = HeldLocks().emplace(XNativePath::Encode(path.p), kept);
    if (!added) {
        ::close(held->second);
        held->second = kept;
    }
    return true;
}

void XFileRewrite::ReleaseLock(const XStr& path) {
    std::lock_guard<std::mutex> guard(gHeldLock);
    const auto held = HeldLocks().find(XNativePath::Encode(path.p));
    if (held == HeldLocks().end()) return;
    ::close(held->second);
    HeldLocks().erase(held);
}

XFileRewrite::~XFileRewrite() { Finish(); }

XStr XFileRewrite::FitName(const wchar_t* path, const wchar_t* suffix, size_t keep) {
    std::wstring whole(path ? path : L"");
    const std::wstring tail(suffix ? suffix : L"");
    const size_t slash = whole.rfind(L'/');
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t tailBytes = XNativePath::Encode(tail.c_str()).size();
    const size_t folderBytes = XNativePath::Encode(whole.substr(0, start).c_str()).size();
    // Whole characters come off the end of the name (a name that is not UTF-8 loses its
    // bytes one at a time), never off the folder nor the first keep characters.
    const auto tooLong = [&]() {
        const size_t nameBytes = XNativePath::Encode(whole.c_str() + start).size();
        return nameBytes + tailBytes > kNameMax || folderBytes + nameBytes + tailBytes > kPathMax;
    };
    while (whole.size() > start + keep && tooLong()) whole.pop_back();
    return XStr((whole + tail).c_str());
}

namespace {
// A file name without the dots in front of it: a target's plain and hidden temporary
// names carry one mark.
std::string MarkBody(const std::string& fileName) {
    size_t start = 0;
    while (start < fileName.size() && fileName[start] == '.') ++start;
    return fileName.substr(start);
}

// The mark of a rewrite's name: of the target's file name and the owner's process id.
uint64_t RewriteMark(const std::string& fileName, uint64_t pid) {
    return XFileRewrite::NameMark(MarkBody(fileName) + "/" + std::to_string(pid));
}

// ".p<pid>.<counter>.rewrite.tmp"; counters of a name have twelve digits.
XStr TempSuffix(int pid, uint64_t counter) {
    XStr suffix(L".p");
    suffix += XStr2Number::Int_Str(pid);
    suffix += L".";
    suffix += XStr(static_cast<long long>(counter));
    suffix += L".rewrite.tmp";
    return suffix;
}

// The counter of target's (fitted) name: its mark times 1000 plus n.
uint64_t TempCounter(const XStr& fittedTarget, int pid, int n) {
    const std::string native = XNativePath::Encode(fittedTarget.p);
    const size_t slash = native.rfind('/');
    const std::string leaf = slash == std::string::npos ? native : native.substr(slash + 1);
    return RewriteMark(leaf, static_cast<uint64_t>(pid)) * 1000u + static_cast<uint64_t>(n % 1000);
}
constexpr uint64_t kStandInCounter = 100000000000ull;
}  // namespace

uint64_t XFileRewrite::NameMark(const std::string& text) {
    // FNV-1a over the bytes behind a fixed key, then mixed: a number no name a user gives
    // a file comes to by chance.
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : std::string("orbisync temporary\n") + text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return 100000000u + h % 900000000u;
}

XStr XFileRewrite::MakeTempName(const wchar_t* target, int n) {
    return MakeTempNameOf(target, XSys::GetProcessId(), n);
}

XStr XFileRewrite::MakeTempNameOf(const wchar_t* target, int pid, int n) {
    // The name is fitted with a suffix of the same length first; the mark is drawn from the
    // name as it ends up.
    const XStr standIn = TempSuffix(pid, kStandInCounter);
    const XStr fitted = FitName(target, standIn.p);
    XStr name = fitted.Left(fitted.Length() - standIn.Length());
    const XStr suffix = TempSuffix(pid, TempCounter(name, pid, n));
    name += suffix;
    return name;
}

XStr XFileRewrite::MakeHiddenTempName(const wchar_t* target, int n) {
    return MakeHiddenTempNameOf(target, XSys::GetProcessId(), n);
}

XStr XFileRewrite::MakeHiddenTempNameOf(const wchar_t* target, int pid, int n) {
    const std::wstring path(target ? target : L"");
    // The dot goes in front of the file name, after the last slash (a bare name has none).
    const size_t slash = path.rfind(L'/');
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    const XStr extension = XPath::GetExtension(XStr(path.c_str()));
    const std::wstring name = path.substr(start);
    const std::wstring stem = name.substr(0, name.size() - std::wcslen(extension.p));
    // A name near the file system's limit leaves room for the suffix by losing the end of
    // its stem; the extension stays in front of the owner's mark, where the cleanup looks
    // for it.
    XStr suffix = TempSuffix(pid, kStandInCounter);
    suffix += extension;
    // A companion's name (CompanionName) is one byte longer; it must fit as well.
    const bool companion = !CompanionName(path.c_str()).IsEmpty();
    const XStr tail = extension + suffix + (companion ? L"c" : L"");
    // The dot stays: a name that loses it is no hidden temporary name.
    const XStr fitted = FitName((path.substr(0, start) + L"." + stem).c_str(), tail.p, 1);
    // The name as it ends up ("/m/.t" + ".wv"), and the mark drawn from it.
    XStr hidden = fitted.Left(fitted.Length() - tail.Length());
    hidden += extension;
    hidden += TempSuffix(pid, TempCounter(hidden, pid, n));
    hidden += extension;
    return hidden;
}

bool XFileRewrite::CarriesMark(const char* fileName) {
    const std::string name = fileName ? fileName : "";
    // A sync's hidden copy: ".orbisync-<pid>-<n>-<mark>.part".
    static const std::string kCopyPrefix = ".orbisync-";
    static const std::string kCopySuffix = ".part";
    if (name.size() > kCopyPrefix.size() + kCopySuffix.size() && name.compare(0, kCopyPrefix.size(), kCopyPrefix) == 0 &&
        name.compare(name.size() - kCopySuffix.size(), kCopySuffix.size(), kCopySuffix) == 0) {
        const std::string inner = name.substr(kCopyPrefix.size(), name.size() - kCopyPrefix.size() - kCopySuffix.size());
        const size_t dash = inner.rfind('-');
        if (dash == std::string::npos || dash == 0) return false;
        const std::string mark = inner.substr(dash + 1);
        if (mark.size() != 9 || mark.find_first_not_of("0123456789") != std::string::npos) return false;
        return std::to_string(NameMark(inner.substr(0, dash))) == mark;
    }
    // The plain form within: "<target>.p<pid>.<counter>.rewrite.tmp"; a hidden name (and
    // its companion) has a dot in front and an extension behind.
    static const std::string kSuffix = ".rewrite.tmp";
    const size_t at = name.rfind(kSuffix);
    if (at == std::string::npos) return false;
    std::string plain = name.substr(0, at + kSuffix.size());
    if (plain.size() != name.size()) {
        if (name[0] != '.') return false;
        plain.erase(0, 1);
    }
    const int owner = OwnerOfTempName(plain.c_str());
    if (owner == 0) return false;
    plain.erase(plain.size() - kSuffix.size());
    const size_t dot = plain.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string counter = plain.substr(dot + 1);
    if (counter.size() != 12 || counter.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string owned = plain.substr(0, dot);
    const std::string ownerText = ".p" + std::to_string(owner);
    if (owned.size() <= ownerText.size() ||
        owned.compare(owned.size() - ownerText.size(), ownerText.size(), ownerText) != 0)
        return false;
    const std::string target = owned.substr(0, owned.size() - ownerText.size());
    return std::stoull(counter) / 1000u == RewriteMark(target, static_cast<uint64_t>(owner));
}

bool XFileRewrite::Begin(const wchar_t* target) {
    if (Pending) Discard();
    Target = target ? target : L"";
    CleanupStaleTempsOf(Target.p);
    for (int n = 0; n < kMaxTempAttempts; ++n) {
        if (!OpenTemporary(*this, MakeTempName(Target.p, n))) continue;
        Pending = true;
        return true;
    }
    return false;
}

bool XFileRewrite::OpenTemporary(XFile& file, const XStr& path) {
    if (!file.Open(path.p, kRead | kWrite, kCreateNew, false, true)) return false;
    // A cleanup beside us may have taken the name between its making and our lock.
    if (NamesOpenFile(XNativePath::Encode(path.p), file.Fd)) return true;
    file.Close();
    return false;
}

bool XFileRewrite::BeginWithTemp(const wchar_t* target, const wchar_t* tempName) {
    if (Pending) Discard();
    Target = target ? target : L"";
    if (!Open(tempName, kRead | kWrite, kCreateAlways, false, true)) return false;
    Pending = true;
    return true;
}

bool XFileRewrite::DeleteTemp() {
    Pending = false;
    return XPath::DeleteFile(Path);
}

bool XFileRewrite::Commit() {
    if (!Pending) {
        errno = EBADF;
        return false;
    }
    // The data must be on the disk before the rename makes it the target: otherwise a
    // crash soon after could leave an empty file where the old contents were.
    bool ok = true;
    if (Fd >= 0) {
        int rc;
        do {
            rc = ::fdatasync(Fd);
        } while (rc < 0 && errno == EINTR);
        ok = rc == 0;
    }
    int err = errno;
    // Renamed while it is still open and locked: a cleanup of the folder takes an
    // unlocked temporary file for a killed rewrite's leftover.
    if (ok) {
        ok = XPath::MoveFile(XStr(Path), Target);
        err = errno;
    }
    // A name held locked stays locked: the new file's lock is passed on before ours goes.
    if (ok && Fd >= 0) PassHeldLock(Target, Fd);
    Close();
    if (ok) {
        Pending = false;
        return true;
    }
    DeleteTemp();
    errno = err;
    return false;
}

bool XFileRewrite::Discard() {
    if (!Pending) return true;
    Close();
    const int err = errno;
    const bool deleted = DeleteTemp();
    if (deleted) errno = err;
    return deleted;
}

bool XFileRewrite::Finish() {
    if (!Pending) return true;
    if (!CommitOnFinish) return Discard();
    return Commit();
}

bool XFileRewrite::WriteFileAtomically(const wchar_t* target, const void* data, uint64_t count) {
    XFileRewrite rewrite;
    if (!rewrite.Begin(target)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const uint32_t chunk = static_cast<uint32_t>(count > kWriteChunk ? kWriteChunk : count);
        if (!bytes || !rewrite.Write(bytes, chunk, kFromCurrent)) {
            const int err = bytes ? errno : EINVAL;
            rewrite.Discard();
            errno = err;
            return false;
        }
        bytes += chunk;
        count -= chunk;
    }
    return rewrite.Finish();
}

bool XFileRewrite::WriteFileAtomically(const wchar_t* target, const XMemBuffer& buffer) {
    return WriteFileAtomically(target, buffer.data, buffer.used);
}

XStr XFileRewrite::TargetOfHiddenTempName(const wchar_t* path) {
    const std::wstring whole(path ? path : L"");
    const size_t slash = whole.rfind(L'/');
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    const XStr fileName(whole.substr(start).c_str());
    const std::string narrow = XNativePath::Encode(fileName.p);
    if (narrow.empty() || narrow[0] != '.' || OwnerOfTempName(narrow.c_str()) == 0) return XStr();
    // ".<target>.p<pid>[.<n>].rewrite.tmp<ext>": the owner's ".p" is the last one before
    // the suffix, as the counter holds digits only.
    static const std::wstring kSuffix = L".rewrite.tmp";
    const std::wstring name = whole.substr(start);
    const size_t suffix = name.rfind(kSuffix);
    const size_t owner = suffix == std::wstring::npos ? std::wstring::npos : name.rfind(L".p", suffix);
    if (owner == std::wstring::npos || owner <= 1) return XStr();
    return XStr((whole.substr(0, start) + name.substr(1, owner - 1)).c_str());
}

int XFileRewrite::OwnerOfTempName(const char* fileName) {
    static const std::string kSuffix = ".rewrite.tmp";
    const std::string name = fileName ? fileName : "";
    if (name.size() <= kSuffix.size()) return 0;
    if (name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        // The hidden form: "." + a name MakeTempName gives + the extension of its target,
        // which the target's own name must end in (so a user's ".a.p1.rewrite.tmp.keep"
        // is no temporary of ours).
        const size_t dot = name.rfind('.');
        if (name[0] != '.' || dot == std::string::npos || dot + 1 >= name.size() || dot <= kSuffix.size())
            return 0;
        std::string extension = name.substr(dot);
        const std::string inner = name.substr(1, dot - 1);
        // A companion (a correction file) is named for its main file's temporary name,
        // with its own extension: it counts by the main file's.
        if (strcasecmp(extension.c_str(), kCompanionExtension) == 0) {
            const size_t mark = inner.rfind(".p", inner.size() - kSuffix.size());
            const size_t main = mark == std::string::npos ? std::string::npos : inner.rfind('.', mark - 1);
            if (main == std::string::npos || mark == 0) return 0;
            extension = inner.substr(main, mark - main);
            if (strcasecmp(extension.c_str(), kCompanionOf) != 0) return 0;
        }
        if (inner.size() <= kSuffix.size() ||
            inner.compare(inner.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            return 0;
        const size_t owner = inner.rfind(".p", inner.size() - kSuffix.size());
        const size_t base = inner.find(extension + ".p");
        if (owner == std::string::npos || base == std::string::npos || base == 0 ||
            base + extension.size() > owner)
            return 0;
        return OwnerOfTempName(inner.c_str());
    }
    size_t end = name.size() - kSuffix.size();
    const auto digitsBefore = [&](size_t at) {
        while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
        return at;
    };
    size_t start = digitsBefore(end);
    if (start == end) return 0;
    // "<pid>.<n>": the digits found last are the counter.
    if (start >= 1 && name[start - 1] == '.') {
        const size_t pidEnd = start - 1;
        const size_t pidStart = digitsBefore(pidEnd);
        if (pidStart < pidEnd && pidStart >= 2 && name[pidStart - 1] == 'p' && name[pidStart - 2] == '.') {
            start = pidStart;
            end = pidEnd;
        }
    }
    // ".p<pid>" after a name of at least one byte.
    if (start < 3 || name[start - 1] != 'p' || name[start - 2] != '.' || end - start > 10) return 0;
    const uint64_t pid = std::stoull(name.substr(start, end - start));
    return pid == 0 || pid > 0x7fffffff ? 0 : static_cast<int>(pid);
}

bool XFileRewrite::IsLeftoverTempName(const char* fileName) {
    const int owner = OwnerOfTempName(fileName);
    // This process's own rewrites are under way; a process of another user that still
    // runs answers EPERM and keeps its file.
    if (owner == 0 || owner == static_cast<int>(::getpid()) || !CarriesMark(fileName)) return false;
    return ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
}

namespace {
// Runs act on the file fileName of the folder while holding an exclusive lock on it, when
// it is a regular file that no one else holds a lock on; false when it was not run.
template <typename Act>
bool WithLeftoverLock(int folderFd, const char* fileName, Act act) {
    const int fd = ::openat(folderFd, fileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    bool done = false;
    // Only the regular file that was opened and locked counts; a file system without flock
    // support has no rewrite to tell apart.
    if (!(rc < 0 && errno == EWOULDBLOCK)) {
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && ::fstatat(folderFd, fileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            done = act(opened);
    }
    ::close(fd);
    return done;
}

bool HasExtension(const std::string& name, const char* extension) {
    const size_t length = std::strlen(extension);
    return name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

// name without its extension, with another.
std::string WithExtension(const std::string& name, const std::string& extension) {
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

bool IsRegularIn(int folderFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The target of main, the hidden temporary name a process owner gave a pair's main file in
// the folder open on folderFd, among the folder's files: named gives the target as the
// name holds it, which a name near a limit holds shortened, and then the file the name was
// made for is the one whose hidden name main is. Empty when no file of the folder is
// (ambiguous set when more than one is).
std::string TargetOfPair(int folderFd, const std::string& main, const std::string& named, int owner, bool& ambiguous) {
    ambiguous = false;
    const size_t suffix = main.rfind(".rewrite.tmp");
    const size_t counterDot = suffix == std::string::npos ? std::string::npos : main.rfind('.', suffix - 1);
    const size_t dot = named.rfind('.');
    if (counterDot == std::string::npos || dot == std::string::npos || dot == 0) return std::string();
    std::vector<std::string> found;
    if (IsRegularIn(folderFd, named)) found.push_back(named);
    // n is the counter's last three digits; a name without one was never shortened.
    const std::string counter = main.substr(counterDot + 1, suffix - counterDot - 1);
    if (counter.empty() || counter.find_first_not_of("0123456789") != std::string::npos)
        return found.empty() ? std::string() : found.front();
    int n = 0;
    for (size_t at = counter.size() > 3 ? counter.size() - 3 : 0; at < counter.size(); ++at)
        n = n * 10 + (counter[at] - '0');
    // The hidden name is fitted to the folder's path too: the folder as the system names it.
    XStr folder = XFile::GetLinkTarget((XStr(L"/proc/self/fd/") + XStr(folderFd)).p);
    if (!folder.IsEmpty() && folder.p[0] != L'/') folder = XStr();
    if (!folder.IsEmpty()) XPath::AddTrailingSlash(folder);
    const auto madeFor = [&](const std::string& candidate) {
        const XStr path = folder + XNativePath::Decode(candidate.c_str());
        const XStr hidden = XFileRewrite::MakeHiddenTempNameOf(path.p, owner, n);
        const std::string made = XNativePath::Encode(hidden.p);
        const size_t slash = made.rfind('/');
        return (slash == std::string::npos ? made : made.substr(slash + 1)) == main;
    };
    // A shortened name: the files whose stem begins with the one it holds, of its extension.
    const std::string stem = named.substr(0, dot);
    const std::string extension = named.substr(dot);
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        return found.size() == 1 ? found.front() : std::string();
    }
    // The copy of the descriptor shares its position, which a listing of the folder may
    // have left at the end.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= named.size() || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        if (IsRegularIn(folderFd, name) && madeFor(name)) found.push_back(name);
    }
    ::closedir(dir);
    if (found.size() == 1) return found.front();
    ambiguous = found.size() > 1;
    return std::string();
}
}  // namespace

bool XFileRewrite::RemoveLeftover(int folderFd, const char* fileName, int owner) {
    // This process's own files are under way; a process of another user that still runs
    // answers EPERM and keeps its file.
    if (!fileName || !*fileName || std::strchr(fileName, '/') || owner <= 0 || owner == static_cast<int>(::getpid()))
        return false;
    if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) return false;
    const std::string name(fileName);
    const bool hidden = name[0] == '.';
    if (hidden && HasExtension(name, kCompanionExtension)) {
        // A companion whose main file is still there was never committed and goes. One
        // whose main file took the target's name was committed with it by a process killed
        // before it could move the companion too: it finishes that move (an empty one
        // stands for "no correction file"), so that the pair matches again.
        const size_t suffix = name.rfind(".rewrite.tmp");
        const size_t mark = suffix == std::string::npos ? std::string::npos : name.rfind(".p", suffix);
        const std::string target = mark != std::string::npos && mark > 1 ? name.substr(1, mark - 1) : std::string();
        const size_t dot = target.rfind('.');
        const std::string main =
            dot == std::string::npos ? std::string() : name.substr(0, suffix + std::strlen(".rewrite.tmp")) + target.substr(dot);
        if (!main.empty() && IsRegularIn(folderFd, main)) {
            // Its main file's lock decides for both: the writer holds that one, not the
            // companion's, and may run in another process namespace, where its id looks gone.
            return WithLeftoverLock(folderFd, main.c_str(), [&](const struct stat&) {
                if (::unlinkat(folderFd, fileName, 0) != 0 && errno != ENOENT) return false;
                return ::unlinkat(folderFd, main.c_str(), 0) == 0;
            });
        }
        bool ambiguous = false;
        const std::string committed =
            main.empty() ? std::string() : TargetOfPair(folderFd, main, target, owner, ambiguous);
        // Two files of the folder stand for the shortened name: which one the correction
        // file belongs to cannot be told, and it is left for the user.
        if (ambiguous) return false;
        if (!committed.empty()) {
            const std::string companion = WithExtension(committed, kCompanionExtension);
            // The writer keeps its lock on the main file after that took the target's name,
            // until the correction file has followed: while the target is held, the writer
            // (one whose id only looks gone) may still be finishing the move itself.
            return WithLeftoverLock(folderFd, committed.c_str(), [&](const struct stat&) {
                return WithLeftoverLock(folderFd, fileName, [&](const struct stat& st) {
                    if (st.st_size > 0) return ::renameat(folderFd, fileName, folderFd, companion.c_str()) == 0;
                    if (::unlinkat(folderFd, companion.c_str(), 0) != 0 && errno != ENOENT) return false;
                    return ::unlinkat(folderFd, fileName, 0) == 0;
                });
            });
        }
    } else if (hidden && HasExtension(name, kCompanionOf)) {
        // The companion goes first: alone, it would stand for a committed pair. Both go
        // under the main file's lock, which a writer holds while it writes the two.
        const std::string companion = WithExtension(name, kCompanionExtension);
        return WithLeftoverLock(folderFd, fileName, [&](const struct stat&) {
            if (IsRegularIn(folderFd, companion) && ::unlinkat(folderFd, companion.c_str(), 0) != 0 && errno != ENOENT)
                return false;
            return ::unlinkat(folderFd, fileName, 0) == 0;
        });
    }
    // The lock still decides: a rewrite in another process namespace may look gone. The
    // file is removed while this lock is held, so that a rewrite which has just made the
    // file (and not yet locked it) finds it locked and takes another name, or finds its
    // name gone once it has the lock: the two never both go on with the same file.
    return WithLeftoverLock(folderFd, fileName,
                            [&](const struct stat&) { return ::unlinkat(folderFd, fileName, 0) == 0; });
}

XStr XFileRewrite::CompanionName(const wchar_t* path) {
    const XStr whole(path ? path : L"");
    if (XPath::GetExtension(whole).Comparei(XStr(kCompanionOf, false).p) != 0) return XStr();
    return XPath::RemoveExtension(whole) + XStr(kCompanionExtension, false);
}

bool XFileRewrite::PrepareCompanion(const XStr& temp, const XStr& target) {
    const XStr companionTemp = CompanionName(temp.p);
    const XStr companion = CompanionName(target.p);
    if (companionTemp.IsEmpty() || companion.IsEmpty()) return true;
    const std::string native = XNativePath::Encode(companionTemp.p);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int openError = errno;
    // A target name at the file system's limit leaves no room for its companion's.
    if (fd >= 0 && (XNativePath::Encode(XPath::GetFileName(companion).p).size() > kNameMax ||
                    XNativePath::Encode(companion.p).size() > kPathMax)) {
        ::close(fd);
        errno = ENAMETOOLONG;
        return false;
    }
    // What stands under the companion's name now: only a file is ever replaced or removed
    // (a folder of that name is not a correction file, and the rename could not replace it
    // once the main file had taken its name).
    struct stat old {};
    const bool hasOld = ::lstat(XNativePath::Encode(companion.p).c_str(), &old) == 0;
    const bool oldIsFile = hasOld && !S_ISDIR(old.st_mode);
    if (fd < 0) {
        if (openError != ENOENT) {
            errno = openError;
            return false;
        }
        if (!oldIsFile) return true;
        // "None": the target's old correction file goes with the commit.
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
    } else if (hasOld && !oldIsFile) {
        ::close(fd);
        errno = EISDIR;
        return false;
    } else if (hasOld && S_ISREG(old.st_mode)) {
        // The new correction file keeps what the old one was to others, as the main file
        // does: its owner and group where this process may give them, then its mode (a
        // change of owner clears the set-id bits).
        struct stat now {};
        if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
    }
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    errno = err;
    return rc == 0;
}

bool XFileRewrite::CommitCompanion(const XStr& temp, const XStr& target) {
    const XStr companionTemp = CompanionName(temp.p);
    const XStr companion = CompanionName(target.p);
    if (companionTemp.IsEmpty() || companion.IsEmpty()) return true;
    bool missing = false;
    const int64_t size = XPath::GetFileSize(companionTemp, &missing);
    if (missing || !XPath::Exists(companionTemp)) return true;
    if (size > 0) return XPath::MoveFile(companionTemp, companion);
    if (XPath::Exists(companion) && !XPath::DeleteFile(companion)) return false;
    return XPath::DeleteFile(companionTemp);
}

void XFileRewrite::RemoveCompanion(const XStr& temp) {
    const XStr companionTemp = CompanionName(temp.p);
    if (!companionTemp.IsEmpty() && XPath::Exists(companionTemp)) XPath::DeleteFile(companionTemp);
}

void XFileRewrite::CleanupStaleTemps(const wchar_t* folder) {
    if (!folder || !*folder) return;
    // Listed by their bytes: a leftover whose name is not UTF-8 goes too.
    const int folderFd = ::open(XNativePath::Encode(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        ::close(folderFd);
        return;
    }
    std::vector<std::pair<std::string, int>> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        // Only names this program gives its temporary files: a user's file that looks like
        // one (".notes.txt.p999997.rewrite.tmp.txt") stays.
        const int owner = OwnerOfTempName(entry->d_name);
        if (owner != 0 && CarriesMark(entry->d_name)) candidates.emplace_back(entry->d_name, owner);
    }
    ::closedir(dir);
    for (const auto& [name, owner] : candidates) RemoveLeftover(folderFd, name.c_str(), owner);
    ::close(folderFd);
}

namespace {
// Whether name is "<base>.p<digits>[.<digits>].rewrite.tmp", a temporary name MakeTempName
// gives the target named base, or a temporary name of such a temporary file (an edit made
// on a copy may itself rewrite the copy).
bool IsTempNameOf(const std::string& name, const std::string& base) {
    static const std::string kSuffix = ".rewrite.tmp";
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return false;
    size_t at = base.size();
    const auto digits = [&]() {
        const size_t start = at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
        return at > start;
    };
    for (;;) {
        if (name.compare(at, 2, ".p") != 0) return false;
        at += 2;
        if (!digits()) return false;
        if (at < name.size() && name[at] == '.' && at + 1 < name.size() && name[at + 1] >= '0' &&
            name[at + 1] <= '9') {
            ++at;
            digits();
        }
        if (name.compare(at, kSuffix.size(), kSuffix) != 0) return false;
        at += kSuffix.size();
        if (at == name.size()) return true;
    }
}

// The path the descriptor's file has now, checked against the descriptor.
bool PathOfDescriptor(int fd, const struct stat& open, XStr& path) {
    const XStr link = XFile::GetLinkTarget((XStr(L"/proc/self/fd/") + XStr(fd)).p);
    if (link.IsEmpty() || link.p[0] != L'/') return false;
    struct stat named;
    if (::stat(XNativePath::Encode(link.p).c_str(), &named) != 0) return false;
    if (named.st_dev != open.st_dev || named.st_ino != open.st_ino || !S_ISREG(named.st_mode)) return false;
    path = link;
    return true;
}

bool CopyAll(int from, int to, uint64_t count) {
    constexpr size_t kPiece = 1 << 20;
    std::vector<unsigned char> piece(static_cast<size_t>(count < kPiece ? (count ? count : 1) : kPiece));
    uint64_t offset = 0;
    while (offset < count) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count - offset, piece.size()));
        ssize_t got;
        do {
            got = ::pread(from, piece.data(), want, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the file became shorter while it was copied
            return false;
        }
        size_t done = 0;
        while (done < static_cast<size_t>(got)) {
            const ssize_t put = ::pwrite(to, piece.data() + done, static_cast<size_t>(got) - done,
                                         static_cast<off_t>(offset + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = EIO;
                return false;
            }
            done += static_cast<size_t>(put);
        }
        offset += static_cast<uint64_t>(got);
    }
    return true;
}
}  // namespace

void XFileRewrite::CleanupStaleTempsOf(const wchar_t* target) {
    if (!target || !*target) return;
    const std::string native = XNativePath::Encode(target);
    const size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
    if (base.empty()) return;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        ::close(folderFd);
        return;
    }
    std::vector<std::pair<std::string, int>> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (IsTempNameOf(name, base) && CarriesMark(name.c_str())) stale.emplace_back(name, OwnerOfTempName(name.c_str()));
    }
    ::closedir(dir);
    // By the test every cleanup applies: a live owner's file stays though no lock is held on
    // it (a file system without locks), and a locked one stays though its owner looks gone.
    for (const auto& [name, owner] : stale) RemoveLeftover(folderFd, name.c_str(), owner);
    ::close(folderFd);
}

bool XFileRewrite::BeginCopy(int fd) {
    struct stat open;
    if (fd < 0 || ::fstat(fd, &open) != 0) return false;
    XStr path;
    if (!S_ISREG(open.st_mode) || !PathOfDescriptor(fd, open, path)) {
        errno = EINVAL;
        return false;
    }
    if (!Begin(path.p)) return false;
    bool ok = ::fchmod(Fd, open.st_mode & 07777) == 0;
    if (ok && (open.st_uid != ::geteuid() || open.st_gid != ::getegid()))
        ok = ::fchown(Fd, open.st_uid, open.st_gid) == 0 || ::geteuid() != 0;
    ok = ok && CopyAll(fd, Fd, static_cast<uint64_t>(open.st_size));
    if (!ok) {
        const int err = errno;
        Discard();
        errno = err;
        return false;
    }
    return true;
}
