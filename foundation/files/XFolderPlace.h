#pragma once

#include "foundation/text/XStr.h"

// Where a folder lies to another, by the folders themselves (device and inode) rather than
// their texts, so that a link, a "..", a trailing "/" or a bind mount is seen through: a
// sync whose destination is its library, inside it or holding it is told so whatever path
// names it. XPath::IsInFolder is the rule for texts (paths in the index and the logs).
class XFolderPlace {
public:
    enum class Place { kApart, kSame, kInside, kHolds };

    // Where folder lies to other: the same folder, inside it, holding it, or apart. The
    // part of a path that is not there yet is taken as written below the part that is; a
    // path of which no part can be examined is compared by its text (XPath::IsInFolder).
    // Empty or null paths are apart.
    static Place Of(const wchar_t* folder, const wchar_t* other);
    // Whether two paths reach one file (device and inode, links followed); false when
    // either is not there.
    static bool SameFile(const wchar_t* first, const wchar_t* second);
};
