#pragma once

#include "foundation/text/XStr.h"

// A temporary file of its own: a new, empty file in the temporary folder, deleted with the
// object. Names carry the process id and a process-wide counter, so the program and its
// converter child processes share one temporary folder without collisions; the file is
// created exclusively, so a name left by an earlier run is never taken over. While the
// object owns a file it made, it holds a shared lock on it: a process whose id looks gone
// (one in another process namespace) still keeps its files from the cleanup.
class XTempFile {
public:
    // The file owned; empty when nothing is owned.
    XStr Path;

    // Owns nothing (see Attach).
    XTempFile() = default;
    // Creates a file at once. Narrow texts are Windows-1252; the extension includes its dot
    // (null: ".tmp").
    XTempFile(const char* prefix, const char* extension);
    ~XTempFile();
    XTempFile(const XTempFile&) = delete;
    XTempFile& operator=(const XTempFile&) = delete;

    // The folder temporary names go to, with a trailing '/': the folder of the temporary
    // folder scope ("XTempFolderScope_Location") when one is open and it is a real folder
    // of this user that others cannot write into, else XPath::GetTempFolder (a scope
    // folder refused is logged). Empty when neither can be had.
    static XStr GetFolder();
    // "<process id>-<counter>"; each call takes the next counter value.
    static XStr UniqueToken();
    // folder + prefix + "XTempFile-" + UniqueToken() + extension (".tmp" when null); empty
    // when there is no temporary folder.
    static XStr MakeName(const char* prefix, const char* extension);

    // Creates the empty file at path for the owner alone (mode 0600), never opening one
    // that exists (errno EEXIST then). Nothing is owned by it.
    static bool CreateNewFile(const XStr& path);

    // Deletes the files a process that is gone left in the temporary folder (its names
    // carry the process id, see MakeName), with whatever was made beside them under the
    // same name: each goes by the test every cleanup applies (XFileRewrite::RemoveLeftover:
    // its owner is gone and no one holds a lock on it). A process killed half way through
    // its work never deletes its own. The first Create of a process calls it.
    static void RemoveLeftovers();

    // Deletes the file owned, then creates a new one. False (owning nothing, errno set) when
    // no name could be created: the folder is missing or not writable, or every one of a
    // bounded number of names was taken.
    bool Create(const char* prefix, const char* extension);
    // Removes the file owned, then lets go of its lock.
    void Delete();
    // Deletes the file owned, then owns path instead (without a lock on it).
    void Attach(const XStr& path);
    // Deletes the file owned, then owns other's file, with its lock; other owns nothing.
    void TakeOver(XTempFile& other);

private:
    // The descriptor that holds the lock on the file Create made; -1 otherwise.
    int LockFd = -1;
};
