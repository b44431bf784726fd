#include "foundation/files/XPath.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "foundation/text/XNativePath.h"
#include "platform/TempRoot.h"

namespace {

// Cut lengths of single components: most file systems stop at 255, and a few characters
// stay free for the suffixes ("-prev", ".tmp") that later code adds to a name.
constexpr int kComponentLimit = 250;
constexpr int kComponentCut = 249;
// MakeSafeFileName keeps whole paths below this many characters.
constexpr int kTotalLimit = 1024;
// A file's base name keeps at least this much before the folders give way.
constexpr int kKeepBaseName = 61;

wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
}

bool HomeFolder(XStr& home) {
    const char* value = getenv("HOME");
    if (!value) return false;
    home = XNativePath::Decode(value);
    return true;
}

bool IsExistingFolder(const XStr& path) {
    struct stat st;
    return stat(XNativePath::Encode(path.p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

XStr TemporaryFolder() {
    std::string error;
    std::string folder = platform::TempRoot::Resolve(&error);
    // Only name lengths are probed there, and /tmp lies on the same file system as the
    // private folder below it.
    if (folder.empty()) folder = "/tmp";
    return XNativePath::Decode(folder);
}

}  // namespace

// --- splitting and joining ---

XStr XPath::GetExtension(const XStr& path) {
    int dot = path.FindCharReverse(L'.');
    if (dot == 0 || dot < FindLastSlash(path)) return XStr();
    return path.Mid(dot);
}

int XPath::FindLastSlash(const XStr& path, int startPos, wchar_t sep) {
    return path.FindCharReverse(sep, startPos);
}

XStr XPath::GetFileName(const XStr& path, wchar_t sep) {
    int slash = FindLastSlash(path, XStr::AtEnd, sep);
    if (slash == 0) return path;
    return path.Mid(slash + 1);
}

XStr XPath::GetFileNameNoExtension(const XStr& path) {
    return RemoveExtension(GetFileName(path));
}

XStr XPath::RemoveExtension(const XStr& path) {
    int dot = path.FindCharReverse(L'.');
    if (dot == 0) return path;
    return path.Left(dot - 1);
}

XStr XPath::GetFolder(const XStr& path, wchar_t sep) {
    int slash = FindLastSlash(path, XStr::AtEnd, sep);
    if (slash == 0) return path;
    return path.Left(slash);
}

void XPath::AddTrailingSlash(XStr& path, wchar_t sep) {
    path.EnsureTrailingChar(sep);
}

void XPath::RemoveTrailingSlashes(XStr& path, wchar_t sep) {
    path.TrimTrailingChar(sep);
}

void XPath::Append(XStr& path, const wchar_t* component, wchar_t sep) {
    if (!component) component = L"";
    while (*component == sep) ++component;
    path.EnsureTrailingChar(sep);
    path.Append(component);
}

XStr XPath::Join(const XStr& base, const wchar_t* name) {
    XStr result(base.p);
    Append(result, name);
    return result;
}

XStr XPath::Combine(const XStr& folder, const wchar_t* component) {
    XStr result(folder.p);
    if (component) Append(result, component);
    return result;
}

XStr& XPath::AppendText(XStr& path, const wchar_t* text) {
    path.Append(text);
    return path;
}

XStr& XPath::AppendStr(XStr& path, const XStr& other) {
    path.Append(other.p);
    return path;
}

void XPath::ReplaceSlashes(XStr& path, wchar_t ch) {
    for (int i = 0; i < path.Length(); ++i) {
        if (path.p[i] == kSlash) path.p[i] = ch;
    }
}

void XPath::Quote(XStr& path) {
    path.InsertChar(L'"', 1);
    path.AppendChar(L'"');
}

XStr XPath::GetParentFolder(XStr& path, bool remove) {
    int length = path.Length();
    if (length == 0) return XStr();
    int first = 0;
    while (first < length && path.p[first] == kSlash) ++first;
    if (first >= length - 1) return XStr();

    wchar_t last = path.p[length - 1];
    path.TrimTrailingChar(kSlash);

    int slash = FindLastSlash(path);
    XStr result;
    if (slash != 0) {
        result = path.Mid(slash + 1);
        if (remove) {
            path.SetLength(slash);
            return result;
        }
    } else if (remove) {
        return result;
    }
    // Only asking: the path keeps the trailing slash that marked it as a folder.
    if (last == kSlash) path.AppendChar(kSlash);
    return result;
}

int XPath::SkipLeadingSlashes(const XStr& path) {
    int i = 0;
    while (path.p[i] == kSlash) ++i;
    return i + 2;
}

void XPath::StripLeadingDots(XStr& path) {
    std::wstring out;
    bool atStart = true;
    for (int i = 0; i < path.Length(); ++i) {
        wchar_t c = path.p[i];
        if (c == L'.' && atStart) continue;
        atStart = (c == kSlash);
        out += c;
    }
    path = out.c_str();
}

XStr XPath::FromWide(const wchar_t* text) {
    return XStr(text);
}

// --- home folder and normalisation ---

bool XPath::ExpandTilde(XStr& path) {
    XStr home;
    if (!HomeFolder(home)) return false;
    if (path == L"~") {
        path = home;
        return true;
    }
    if (path.Length() >= 2 && path.p[0] == L'~' && path.p[1] == kSlash) {
        XStr result = home;
        result.AppendChar(kSlash);
        result.Append(path.p + 2);
        path = result;
        return true;
    }
    return false;
}

bool XPath::CollapseHome(XStr& path) {
    XStr home;
    if (!HomeFolder(home) || home.IsEmpty()) return false;
    if (path == home) {
        path = L"~";
        return true;
    }
    int n = home.Length();
    if (path.Length() > n && XStr::CompareStatic(path.p, home.p, n) == 0 && path.p[n] == kSlash) {
        XStr result(L"~/");
        result.Append(path.p + n + 1);
        path = result;
        return true;
    }
    return false;
}

XStr XPath::GetHomeRelative(const XStr& path) {
    XStr result(path.p);
    if (CollapseHome(result) && result.Length() > 2) result.DeleteLeft(2);
    return result;
}

void XPath::Normalize(XStr& path) {
    ExpandTilde(path);
    if (path.FindChar(kSlash) == 0) path.Insert(L"./", 1);
    char* resolved = realpath(XNativePath::Encode(path.p).c_str(), nullptr);
    if (resolved) {
        path = XNativePath::Decode(resolved);
        free(resolved);
    }
}

// --- wildcards and predicates ---

bool XPath::HasWildcards(const XStr& path) {
    return path.FindChar(L'*') != 0 || path.FindChar(L'?') != 0;
}

bool XPath::MatchWildcard(const wchar_t* name, const wchar_t* pattern) {
    if (!name) name = L"";
    if (!pattern) pattern = L"";
    // Greedy walk with one back-track point: the last '*' seen absorbs one more character
    // each time the rest fails, which is linear enough for file names.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern && FoldAscii(*pattern) == FoldAscii(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == 0;
}

bool XPath::IsInFolder(const wchar_t* path, const wchar_t* folder) {
    if (!path || !folder || !*folder) return false;
    size_t length = wcslen(folder);
    while (length > 0 && folder[length - 1] == kSlash) --length;
    // The folder's own components, then a separator, then at least one character more.
    if (wcsncmp(path, folder, length) != 0 || path[length] != kSlash) return false;
    const wchar_t* rest = path + length;
    while (*rest == kSlash) ++rest;
    return *rest != 0;
}

bool XPath::IsHidden(const XStr& path) {
    XStr name = GetFileName(path);
    return !name.IsEmpty() && name.p[0] == L'.';
}

bool XPath::IsNASJunkFolder(const XStr& path) {
    static const wchar_t* const kJunk[] = {
        L"@Recycle", L"#recycle", L"$RECYCLE.BIN", L"@tmp", L"@eaDir", L"@Recently-Snapshot", L"_gsdata_",
    };
    XStr name = GetFileName(path);
    for (const wchar_t* junk : kJunk) {
        if (name.Comparei(junk) == 0) return true;
    }
    return false;
}

bool XPath::IsAutoAddToITunesFolder(const XStr& path) {
    return path.Find(L"/Automatically Add to iTunes.localized/") != 0;
}

// --- file names ---

namespace {

wchar_t Printable(wchar_t c) {
    return c < 31 ? L'_' : c;
}

// Position of the extension dot: the last '.' when it follows the last '/'; 0 otherwise.
int ExtensionDot(const XStr& text) {
    int dot = text.FindCharReverse(L'.');
    return dot > text.FindCharReverse(L'/') ? dot : 0;
}

void MapCharacters(XStr& text, const wchar_t* table, bool keepSlashes, bool isPath) {
    static const wchar_t kDefaultTable[] = L"/-";
    if (!table) table = kDefaultTable;
    int pos = isPath ? XPath::SkipLeadingSlashes(text) : 1;
    int dot = ExtensionDot(text);
    while (pos <= text.Length()) {
        wchar_t c = text.p[pos - 1];
        if (c == L'/' && keepSlashes) {
            ++pos;
            continue;
        }
        const wchar_t* to = nullptr;
        for (const wchar_t* pair = table; pair[0] && pair[1]; pair += 2) {
            if (pair[0] == c) {
                to = &pair[1];
                break;
            }
        }
        if (!to) {
            text.p[pos - 1] = Printable(c);
        } else if (pos == dot) {
            // The extension dot is what makes the file play; no table may take it.
        } else if (*to == L'*') {
            text.DeleteChar(pos);
            dot = text.FindCharReverse(L'.');
            continue;
        } else {
            text.p[pos - 1] = Printable(*to);
        }
        ++pos;
    }
}

void CutComponent(XStr& component, bool isFileName) {
    if (component.Length() < kComponentLimit) return;
    if (!isFileName) {
        component.SetLength(kComponentCut);
        return;
    }
    XStr extension = XPath::GetExtension(component);
    if (extension.Length() >= kComponentCut) {
        // Nothing of a real extension is that long ("....long title" from a tag): keeping it
        // whole would leave a name the file system refuses, so it is cut like any text.
        component.SetLength(kComponentCut);
        return;
    }
    XStr base = extension.IsEmpty() ? component : XPath::RemoveExtension(component);
    if (extension == L".") extension = L"";
    int keep = kComponentCut - extension.Length();
    if (keep < 1) keep = 1;
    base.SetLength(keep);
    component = base + extension;
}

void StripLeadingDotsAndSpaces(XStr& component) {
    int n = 0;
    while (component.p[n] == L'.' || component.p[n] == L' ') ++n;
    if (n) component.DeleteLeft(n);
    if (component.IsEmpty()) component = L"_";
}

void LimitTotalLength(XStr& text) {
    while (text.Length() >= kTotalLimit) {
        int lastSlash = text.FindCharReverse(L'/');
        if (lastSlash == 0) return;
        int nameDot = text.FindCharReverse(L'.');
        // Without an extension the name counts as ending one character before its end, so
        // the last character survives the shortening.
        int baseEnd = nameDot > lastSlash ? nameDot : text.Length();
        int baseLength = baseEnd - lastSlash - 1;
        int victim = baseLength < kKeepBaseName ? lastSlash - 1 : baseEnd - 1;
        if (victim < 1 || victim > text.Length()) return;
        text.DeleteChar(victim);
    }
}

void CollapseSlashes(XStr& text, int start) {
    int first = 0;
    while (text.p[first] == L'/') ++first;
    std::wstring out(text.p, first);
    for (int i = first; i < text.Length(); ++i) {
        if (text.p[i] == L'/' && !out.empty() && out.back() == L'/' && i > first) continue;
        out += text.p[i];
    }
    text = out.c_str();
    if (text.Length() > start && text.p[text.Length() - 1] == L'/') text.DeleteChar(XStr::AtEnd);
}

}  // namespace

void XPath::MakeSafeFileName(XStr& text, bool limitTotal, const wchar_t* table, bool keepSlashes, bool isPath) {
    if (text.IsEmpty()) return;
    int start = isPath ? SkipLeadingSlashes(text) : 1;

    MapCharacters(text, table, keepSlashes, isPath);

    std::vector<XStr> components;
    XStr rest(text.p);
    for (;;) {
        XStr component = GetParentFolder(rest, true);
        if (component.IsEmpty()) break;
        components.insert(components.begin(), component);
    }
    XStr result;
    if (isPath) {
        result = rest;
        AddTrailingSlash(result);
    } else if (!rest.IsEmpty()) {
        components.insert(components.begin(), rest);
    }
    for (size_t i = 0; i < components.size(); ++i) {
        XStr& component = components[i];
        bool isFileName = (i + 1 == components.size());
        if (isPath) LimitFileNameLength(component, isFileName, result);
        CutComponent(component, isFileName);
        StripLeadingDotsAndSpaces(component);
        result += component;
        if (!isFileName) result.AppendChar(L'/');
    }
    text = result;

    if (limitTotal) LimitTotalLength(text);
    CollapseSlashes(text, start);
}

bool XPath::LimitFileNameLength(XStr& name, bool isFileName, const XStr& folder) {
    XStr base;
    XStr extension;
    if (isFileName) {
        base = GetFileNameNoExtension(name);
        extension = GetExtension(name);
        if (extension == L".") extension = L"";
    } else {
        base = name;
    }
    if (!FitNameLength(base, extension.p, folder.p)) return false;
    name = base + extension;
    return true;
}

int XPath::NativeBytes(wchar_t c) {
    const wchar_t one[2] = {c, 0};
    return static_cast<int>(XNativePath::Encode(one).size());
}

int XPath::FittingChars(const wchar_t* text, int length, int maxChars, int maxUnits, int maxBytes) {
    int chars = 0;
    int units = 0;
    int bytes = 0;
    while (text && chars < length) {
        const wchar_t c = text[chars];
        const int u = static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
        const int b = maxBytes > 0 ? NativeBytes(c) : 0;
        if ((maxChars > 0 && chars + 1 > maxChars) || (maxUnits > 0 && units + u > maxUnits) ||
            (maxBytes > 0 && bytes + b > maxBytes))
            break;
        ++chars;
        units += u;
        bytes += b;
    }
    return chars;
}

bool XPath::FitNameLength(XStr& name, const wchar_t* suffix, const wchar_t* folder) {
    // The limit belongs to the file system that will hold the name. A folder that does not
    // exist yet cannot answer (the lookup stops at the missing folder), so the nearest
    // existing folder above it is asked instead.
    XStr probeFolder = (folder && *folder) ? XStr(folder) : TemporaryFolder();
    while (!IsExistingFolder(probeFolder)) {
        XStr parent(probeFolder.p);
        RemoveTrailingSlashes(parent);
        if (parent.IsEmpty() || FindLastSlash(parent) == 0) {
            probeFolder = TemporaryFolder();
            break;
        }
        probeFolder = GetFolder(parent);
    }

    XStr candidate(name.p);
    for (;;) {
        XStr probe = Join(probeFolder, candidate.p);
        probe.AppendChar(L'_');
        probe.Append(suffix);
        // lstat rather than open: it answers ENAMETOOLONG the same way, never blocks on a
        // FIFO that happens to carry the probe's name, and touches no file.
        struct stat st;
        errno = 0;
        if (lstat(XNativePath::Encode(probe.p).c_str(), &st) == 0 || errno != ENAMETOOLONG) {
            name = candidate;
            return true;
        }
        if (candidate.Length() <= 1) return false;
        candidate.DeleteChar(XStr::AtEnd);
    }
}
