#pragma once

#include <cstdint>
#include <string>

#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

class XMemBuffer;

// Replaces a file so that no reader ever sees half of it: the new contents go into a
// temporary sibling of the target, which then takes the target's place in one rename.
// While a rewrite is under way the inherited Path is the temporary file.
class XFileRewrite : public XFile {
public:
    XStr Target;
    bool CommitOnFinish = true;

    XFileRewrite() = default;
    // Finish: a rewrite still pending is committed (or discarded, see CommitOnFinish).
    ~XFileRewrite();

    // Opens a new temporary file beside the target, never one that exists already.
    bool Begin(const wchar_t* target);
    // Begins a rewrite of the file open on fd with a whole copy of its bytes (read from
    // fd, never through its name), its permissions and, where this process may give it,
    // its owner. The target is the path the descriptor's file has now (checked against
    // the descriptor, so a file renamed meanwhile is never replaced; a symbolic link the
    // caller opened resolves to the file it names). An edit of several steps is made on
    // the copy, which then replaces the file in one rename (Commit). False, with no copy
    // left and errno set, when the copy could not be made.
    bool BeginCopy(int fd);
    // Opens the given temporary name, created or truncated.
    bool BeginWithTemp(const wchar_t* target, const wchar_t* tempName);
    // Flushes and closes the temporary file and moves it over the target. On failure the
    // temporary file is removed and the target stays as it was.
    bool Commit();
    // Closes and deletes the temporary file.
    bool Discard();
    // Nothing pending: true. Otherwise Commit (or Discard when CommitOnFinish is false).
    bool Finish();

    // path + suffix, where the file name part of path loses characters at its end (never
    // its first keep characters) until the whole file name fits the file systems' limit of
    // 255 bytes and the whole path the system's limit of 4095 bytes: a temporary name for a
    // name near either limit must not be refused where the name itself is taken. A folder
    // too deep for even the shortest name gives a path the system refuses in its words.
    static XStr FitName(const wchar_t* path, const wchar_t* suffix, size_t keep = 0);
    // target + ".p" + process id + "." + counter + ".rewrite.tmp" (FitName: the end of the
    // target's name may be left out). The counter is the name's mark (NameMark of the
    // target's file name as it ends up and the process id) times 1000 plus n (0..999): a
    // cleanup takes only a file whose name carries its mark (CarriesMark), so a user's file
    // that merely looks like a temporary one is never removed.
    static XStr MakeTempName(const wchar_t* target, int n);
    // The same for another process id (the names of a process that is gone).
    static XStr MakeTempNameOf(const wchar_t* target, int pid, int n);
    // The hidden form for a file that must keep its target's extension (a program that
    // writes it, or reads it back, goes by the extension): beside the target,
    // "." + name + ".p" + process id + "." + counter + ".rewrite.tmp" + the name's
    // extension. The leading dot keeps it out of what music scanners take. For a name near
    // the limit, the end of the name's stem is left out (its extension stays).
    static XStr MakeHiddenTempName(const wchar_t* target, int n);
    static XStr MakeHiddenTempNameOf(const wchar_t* target, int pid, int n);
    // A nine-digit number drawn from text; the mark the program's temporary names carry.
    static uint64_t NameMark(const std::string& text);
    // Whether a file name carries the mark of a temporary file this program made: a name
    // MakeTempName or MakeHiddenTempName gives (or its companion), or a sync's hidden copy
    // (".orbisync-<pid>-<n>-<NameMark of "<pid>-<n>">.part").
    static bool CarriesMark(const char* fileName);
    // The target a path of MakeHiddenTempName's form stands for, in the same folder
    // ("/m/.t.wv.p12.rewrite.tmp.wv" gives "/m/t.wv"); empty for any other path. For a
    // shortened name it is the shortened target.
    static XStr TargetOfHiddenTempName(const wchar_t* path);
    // Makes the temporary file path (which must not exist) and opens it with a shared
    // lock, as a rewrite holds it; false, with nothing open, when the name is taken or a
    // cleanup of the folder removed it before the lock was had.
    static bool OpenTemporary(XFile& file, const XStr& path);
    // Writes count bytes into a new temporary file and moves it over the target.
    static bool WriteFileAtomically(const wchar_t* target, const void* data, uint64_t count);
    // The used bytes of the buffer.
    static bool WriteFileAtomically(const wchar_t* target, const XMemBuffer& buffer);
    // The process id in a name MakeTempName gives ("<name>.p<pid>[.<n>].rewrite.tmp" with
    // <name> not empty; a file name, no folder) or MakeHiddenTempName gives
    // (".<name>.p<pid>[.<n>].rewrite.tmp<ext>", <ext> being <name>'s extension), 0 for any
    // other name.
    static int OwnerOfTempName(const char* fileName);
    // Whether the file name is a temporary name of a rewrite whose process is gone: only
    // such a file is a leftover. Any other name ending in ".rewrite.tmp" may be a user's.
    static bool IsLeftoverTempName(const char* fileName);
    // The one test of what a cleanup may remove: the file fileName (a name in the folder
    // open on folderFd) goes when owner, the process id its name carries, is another
    // process that is gone, the file is a regular file and no one holds a lock on it (a
    // process in another process namespace, or on another machine sharing the folder,
    // may look gone while its rewrite is under way). True when it was removed.
    // Sweeps of folders a user's files lie in take only names that carry the program's
    // mark (CarriesMark) to it.
    static bool RemoveLeftover(int folderFd, const char* fileName, int owner);
    // A hidden temporary of a hybrid WavPack output (".t.wv.p1.rewrite.tmp.wv") comes with
    // its correction file (".t.wv.p1.rewrite.tmp.wvc"), which goes first, and a correction
    // file whose main file already took its target's name ("t.wv") is moved over the
    // target's ("t.wvc"), finishing the commit of a process killed between the two renames.
    //
    // The file that goes with path in a pair of files: "<path without extension>.wvc" for
    // a path ending in ".wv", empty for every other.
    static XStr CompanionName(const wchar_t* path);
    // Before temp replaces target: the companion of temp is synced, and where temp has none
    // but target has, an empty one is made that stands for "none" (the commit then removes
    // target's). False, errno set, when that failed.
    static bool PrepareCompanion(const XStr& temp, const XStr& target);
    // Right after temp took target's name: temp's companion replaces target's (an empty one
    // removes it). True when there was nothing to move.
    static bool CommitCompanion(const XStr& temp, const XStr& target);
    // Deletes temp's companion, before temp itself goes uncommitted.
    static void RemoveCompanion(const XStr& temp);
    // Keeps the file open on fd (a descriptor of it, made here) locked under the name path
    // until ReleaseLock, as a conversion keeps the hidden file it writes: a rewrite that
    // replaces the file under that name (Commit) passes its own lock on before it lets go,
    // so that the name is never without this process's lock while a cleanup may look (one
    // in another process namespace, to which this process looks gone). False when fd could
    // not be kept.
    static bool HoldLock(const XStr& path, int fd);
    // Lets go of the lock HoldLock keeps for path.
    static void ReleaseLock(const XStr& path);
    // After the file open on fd (and locked there) took the name target by a rename: when
    // HoldLock keeps target, the hold moves to that file and the replaced file's lock goes.
    static void PassHeldLock(const XStr& target, int fd);
    // XPath::MoveFile of from onto to, where a to that HoldLock keeps stays locked: from is
    // locked before the rename and its lock passed on (PassHeldLock).
    static bool MoveOntoHeld(const XStr& from, const XStr& to);
    // Deletes the leftovers of killed rewrites in the folder (RemoveLeftover); a file
    // that a rewrite under way still holds open is left alone, and so is every other file.
    static void CleanupStaleTemps(const wchar_t* folder);
    // Deletes the temporary files that earlier rewrites of this one target left behind
    // (a process killed while writing leaves its temporary file), each by RemoveLeftover's
    // test: a live owner's file stays, and so does one a rewrite under way holds locked.
    // Begin calls it, so the next rewrite of a file clears what an interrupted one left.
    static void CleanupStaleTempsOf(const wchar_t* target);

private:
    // The temporary file exists and belongs to this rewrite (also after its descriptor
    // was closed by a commit that then failed).
    bool Pending = false;
    bool DeleteTemp();
};
