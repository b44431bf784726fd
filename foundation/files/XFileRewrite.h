#pragma once

#include <cstdint>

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
    // Opens the given temporary name, created or truncated.
    bool BeginWithTemp(const wchar_t* target, const wchar_t* tempName);
    // Flushes and closes the temporary file and moves it over the target. On failure the
    // temporary file is removed and the target stays as it was.
    bool Commit();
    // Closes and deletes the temporary file.
    bool Discard();
    // Nothing pending: true. Otherwise Commit (or Discard when CommitOnFinish is false).
    bool Finish();

    // target + ".p" + process id + ("." + n when n is not 0) + ".rewrite.tmp".
    static XStr MakeTempName(const wchar_t* target, int n);
    // Writes count bytes into a new temporary file and moves it over the target.
    static bool WriteFileAtomically(const wchar_t* target, const void* data, uint64_t count);
    // The used bytes of the buffer.
    static bool WriteFileAtomically(const wchar_t* target, const XMemBuffer& buffer);
    // Deletes every "*.rewrite.tmp" file in the folder (left by a process that died while
    // writing); one that a rewrite under way still holds open is left alone.
    static void CleanupStaleTemps(const wchar_t* folder);

private:
    // The temporary file exists and belongs to this rewrite (also after its descriptor
    // was closed by a commit that then failed).
    bool Pending = false;
    bool DeleteTemp();
};
