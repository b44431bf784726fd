// KVUtil: the home-folder forms of paths shown to and typed by the user.
#include "foundation/text/KVUtil.h"

#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"

XStr KVUtil::MakeHomeRelative(const XStr& path) {
    return XPath::GetHomeRelative(path);
}

XStr KVUtil::ExpandHomePath(const XStr& path) {
    XStr result(path.p);
    if (result.IsEmpty() || (result.p[0] != L'/' && result.p[0] != L'~')) result.Insert(L"~/", 1);
    XPath::ExpandTilde(result);
    return result;
}
