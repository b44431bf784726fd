#pragma once

#include "foundation/XStr.h"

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
};
