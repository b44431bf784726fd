#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

class XEvent;
class XStrList;
struct timespec;

// Taking paths apart and putting them together, the home folder, wildcards, and turning
// arbitrary text (tag values, user input) into names the file system accepts.
//
// Paths are wide texts with '/' between components; positions are 1-based, 0 is "not
// found". The operations that take a separator also serve the backslash-separated key
// paths of the settings store when given '\\'.
class XPath {
public:
    static constexpr wchar_t kSlash = L'/';

    // --- splitting and joining (no file-system access) ---
    // From the last '.' to the end when that '.' follows the last '/'; otherwise empty.
    static XStr GetExtension(const XStr& path);
    // The last separator at or before startPos (XStr::AtEnd: from the end); 0 when none.
    static int FindLastSlash(const XStr& path, int startPos = XStr::AtEnd, wchar_t sep = kSlash);
    static XStr GetFileName(const XStr& path, wchar_t sep = kSlash);
    static XStr GetFileNameNoExtension(const XStr& path);
    // The text before the last '.' anywhere in it (folders are not looked at).
    static XStr RemoveExtension(const XStr& path);
    // Up to and including the last separator; the whole text when there is none.
    static XStr GetFolder(const XStr& path, wchar_t sep = kSlash);
    static void AddTrailingSlash(XStr& path, wchar_t sep = kSlash);
    static void RemoveTrailingSlashes(XStr& path, wchar_t sep = kSlash);
    static void Append(XStr& path, const wchar_t* component, wchar_t sep = kSlash);
    static XStr Join(const XStr& base, const wchar_t* name);
    static XStr Combine(const XStr& folder, const wchar_t* component);
    static XStr& AppendText(XStr& path, const wchar_t* text);
    static XStr& AppendStr(XStr& path, const XStr& other);
    static void ReplaceSlashes(XStr& path, wchar_t ch);
    static void Quote(XStr& path);
    // The last component; with remove, the path becomes the folder that holds it. Peeling
    // with remove until the result is empty visits the components from the innermost.
    static XStr GetParentFolder(XStr& path, bool remove);
    // One past the position of the first character that is not '/' (2 for the empty text).
    static int SkipLeadingSlashes(const XStr& path);
    // Removes every '.' that starts the text or follows a '/'.
    static void StripLeadingDots(XStr& path);
    static XStr FromWide(const wchar_t* text);

    // --- home folder and normalisation ---
    static bool ExpandTilde(XStr& path);
    static bool CollapseHome(XStr& path);
    static XStr GetHomeRelative(const XStr& path);
    // Expands "~", then resolves the path through the file system when it exists.
    static void Normalize(XStr& path);

    // --- wildcards and predicates ---
    static bool HasWildcards(const XStr& path);
    // '?' one character, '*' any run; ASCII letters compare without case; whole name.
    static bool MatchWildcard(const wchar_t* name, const wchar_t* pattern);
    // Whether path lies below folder: folder's components are path's first components,
    // compared with case (a path is its bytes), and path has more of them. Trailing '/'
    // on folder change nothing; an empty folder holds nothing, "/" holds every absolute
    // path. So "/Music/A" holds "/Music/A/x.flac" but neither "/Music/AB/x.flac" nor
    // "/music/a/x.flac".
    static bool IsInFolder(const wchar_t* path, const wchar_t* folder);
    static bool IsHidden(const XStr& path);
    // The recycle and index folders that network storage boxes leave in every share.
    static bool IsNASJunkFolder(const XStr& path);
    static bool IsAutoAddToITunesFolder(const XStr& path);

    // --- file names ---
    // table: (from, to) character pairs, zero-terminated; to '*' deletes. Null: '/' to '-'.
    static void MakeSafeFileName(XStr& text, bool limitTotal, const wchar_t* table, bool keepSlashes, bool isPath);
    // Shortens a name until the file system in folder accepts it, keeping a file's extension.
    static bool LimitFileNameLength(XStr& name, bool isFileName, const XStr& folder);
    // The probing loop: name + "_" + suffix must be a name the folder's file system takes.
    // A null folder probes the temporary folder.
    static bool FitNameLength(XStr& name, const wchar_t* suffix, const wchar_t* folder);
    // The bytes a character of a name takes as the kernel gets it (XNativePath::Encode):
    // Linux file systems (ext4, xfs, btrfs, tmpfs) limit a name to 255 of these.
    static int NativeBytes(wchar_t c);
    // How many leading characters of text (length characters) fit within at most maxChars
    // characters, maxUnits UTF-16 units (what FAT, exFAT and NTFS count) and maxBytes
    // native bytes; 0 leaves a measure free. Whole characters only.
    static int FittingChars(const wchar_t* text, int length, int maxChars, int maxUnits, int maxBytes);

    // --- queries by path (symbolic links followed) ---
    // An empty path does not exist; a folder path with a trailing '/' does.
    static bool Exists(const XStr& path, bool* isFolder = nullptr);
    static bool IsFolder(const XStr& path, bool* failed = nullptr);
    static int64_t GetFileSize(const XStr& path, bool* failed = nullptr);
    // File times (100-ns ticks since 1601-01-01 UTC); 0 and failed when missing. The
    // creation time is the birth time where the file system keeps one, else the change time.
    static uint64_t GetCreationTime(const XStr& path, bool* failed = nullptr);
    static uint64_t GetAccessTime(const XStr& path, bool* failed = nullptr);
    static uint64_t GetModifiedTime(const XStr& path, bool* failed = nullptr);

    // --- changing the file system ---
    // Creates the folder and every missing parent. Removable media are mounted, never made:
    // a folder directly below a mount root (/media/<user>, /run/media/<user>, /mnt) must
    // already be there and readable.
    static bool CreateFolder(const XStr& path, unsigned mode = 0777);
    // Data, mode, owner where permitted, times and extended attributes. A target that is a
    // symbolic link is replaced, never written through; a failed copy leaves no target.
    static bool CopyFile(const XStr& from, const XStr& to, bool failIfExists);
    // rename; across volumes a copy, then the source is deleted only when the copy succeeded.
    static bool MoveFile(const XStr& from, const XStr& to);
    static bool MoveFileNoReplace(const XStr& from, const XStr& to);
    static bool MoveFileEx(const XStr& from, const XStr& to, bool replace);
    // MoveFileEx, retried every 10 ms while the target exists or refuses access (another
    // process may still hold it or have just made it). False at once for any other error;
    // after timeoutMs with errno ETIMEDOUT; when abortEvent is set, with errno ECANCELED.
    static bool MoveFileRetry(const XStr& from, const XStr& to, bool replace, uint32_t timeoutMs,
                              const XEvent* abortEvent = nullptr);
    static bool DeleteFile(const XStr& path);
    static bool RemoveFolder(const XStr& path);
    // The tree walkers below never follow a symbolic link inside the tree: a link is
    // deleted, copied or moved as the link itself. A folder met again inside its own walk
    // (a bind mount, a target inside the source) stops the walk with false (ELOOP).
    // pattern null: every entry. Folder paths shorter than 3 characters are refused.
    static bool DeleteFiles(const XStr& folder, bool removeFolder, const wchar_t* pattern, bool recurse);
    static bool CopyFolder(const XStr& from, const XStr& to);
    static bool MoveFolder(const XStr& from, const XStr& to);
    // times[0] access, times[1] modification.
    static bool GetTimes(const XStr& path, struct timespec times[2]);
    static bool SetTimes(const XStr& path, const struct timespec times[2]);
    // Gives `to` the access and modification times of `from`.
    static bool CopyTimes(const XStr& from, const XStr& to);
    // Starts the program named by the first word (looked up on PATH) with the words as its
    // arguments, no shell in between, and waits for it. Its exit code; -1 when it could not
    // be started or ended through a signal.
    static int RunShellCommand(const XStrList& words);

    // --- volumes and the desktop ---
    // False when the facts cannot be read.
    static bool IsExternalVolume(const XStr& path);
    static bool IsNetworkVolume(const XStr& path);
    static bool IsOnNetworkVolume(const XStr& path);
    // To the Trash, in order. An item on a volume without a Trash is deleted instead, and a
    // failure there ends the walk with false; other Trash failures leave the item and go on.
    static bool MoveToTrash(const XStrList& paths);
    static bool OpenWithDefaultApp(const XStr& path);
    // "WAV audio"; empty when the kind is unknown.
    static XStr GetFileTypeDescription(const XStr& path);
    // Free bytes for an unprivileged user; both 0 and failed when statvfs fails.
    static uint64_t GetDiskSpace(const XStr& path, uint64_t* totalBytes = nullptr, bool* failed = nullptr);
    // Plays through the desktop's sound player; false when none could be started (with
    // background false: also when it did not finish well).
    static bool PlaySound(const XStr& path, bool background);
    // $TMPDIR, else a private per-user folder under /tmp; with a trailing '/'. Empty when
    // no safe temporary folder can be had.
    static XStr GetTempFolder();

    // --- application folders ---
    // "_APPDATA_OVERRIDE" when set, else the user's data folder ($XDG_DATA_HOME, by default
    // ~/.local/share: the Linux counterpart of ~/Library); always with a trailing '/'.
    static XStr GetAppDataFolder();
    // GetAppDataFolder with name appended, with a trailing '/'; nothing is created.
    static XStr GetAppDataSubfolder(const wchar_t* name);
    // Makes GetAppDataSubfolder(name) the program data folder of this process, creating it
    // (and its parents) with mode 0700 when missing. True when the folder exists afterwards.
    static bool SetProgramDataFolder(const wchar_t* name);
    // The program data folder with a trailing '/'; empty until SetProgramDataFolder.
    static XStr GetProgramDataFolder();
    static XStr GetProgramDataFile(const wchar_t* name);
    // Kinds of GetSpecialFolder.
    static constexpr int kSpecialTemp = 0;
    static constexpr int kSpecialHome = 1;
    static constexpr int kSpecialMusic = 2;
    static constexpr int kSpecialMovies = 3;
    static constexpr int kSpecialPictures = 4;
    static constexpr int kSpecialLibrary = 5;
    // 0 the temporary folder (with '/'), 1 the home folder, 2 Music, 3 Videos, 4 Pictures
    // (the XDG user directories), 5 the user's data folder. Any other kind gives fallback
    // (or the empty text when null); a leading '~' is expanded.
    static XStr GetSpecialFolder(int kind, const wchar_t* fallback = nullptr);
    // The user's documents folder (XDG user directory), without a trailing '/'.
    static XStr GetDocumentsFolder();
    // Starts program (a full path) with the words of arguments, its standard streams on
    // /dev/null; with wait, waits for it to end. True when it started.
    static bool RunCommandAsync(const wchar_t* program, const wchar_t* arguments, bool wait);

    // --- error texts ---
    // strerror, one space, then "(errno:N)".
    static XStr ErrnoText(int error);
    static XStr ErrnoText();
    static XStr OpenErrorText(const wchar_t* name);
};
