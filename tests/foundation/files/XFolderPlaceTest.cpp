/*
 * Checks how XFolderPlace::Of relates one folder to another, and how SameFile tells files apart,
 * on real folders made in a scratch folder. The first test builds a small tree with two links into
 * it and runs a table of path pairs through Of. The second mounts two fresh tmpfs volumes in a
 * mount namespace, where equal inode numbers can meet, and hands its findings back as a text for
 * the test body to judge.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fixtures/MountNamespace.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/files/XFolderPlace.h"
#include "foundation/text/XNativePath.h"

namespace {

// Where one folder lies to another as they are on disk: links and "..", trailing "/",
// folders not made yet (taken as written below the part that is there).
TEST(XFolderPlace, ComparesTheFoldersThemselves) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    const std::string root = scratch.Path();
    // lib3 and LIB catch a comparison by text prefix or without regard to case: "/x/lib3" starts
    // with "/x/lib", yet it is a sibling.
    for (const char* folder : {"/x/lib/Al", "/x/lib3", "/x/LIB", "/x/out"})
        ASSERT_EQ(system(("mkdir -p '" + root + folder + "'").c_str()), 0);
    // x/link stands for lib and up for its parent x, so x/link/Al and up/lib reach lib/Al and lib
    // by other texts.
    ASSERT_EQ(symlink((root + "/x/lib").c_str(), (root + "/x/link").c_str()), 0);
    ASSERT_EQ(symlink((root + "/x").c_str(), (root + "/up").c_str()), 0);
    using Place = XFolderPlace::Place;
    // place says how folder lies as seen from other: kInside means folder is below other, kHolds
    // that it is above. Swapping the two paths turns one into the other.
    struct Case {
        std::string folder;
        std::string other;
        Place place;
    };
    const std::string lib = root + "/x/lib";
    const Case cases[] = {
        {lib, lib, Place::kSame},
        {lib + "/", lib, Place::kSame},
        {lib, lib + "//", Place::kSame},
        {root + "/x/link", lib, Place::kSame},
        {root + "/x/link/", lib, Place::kSame},
        {lib + "/Al/..", lib, Place::kSame},
        {root + "/up/lib", lib, Place::kSame},
        {lib + "/Al", lib, Place::kInside},
        {root + "/x/link/Al", lib, Place::kInside},
        {lib + "/new/deeper", lib, Place::kInside},
        {root + "/x/link/new", lib, Place::kInside},
        {root + "/x", lib, Place::kHolds},
        {root + "/up", lib, Place::kHolds},
        {root + "/x", root + "/x/link/Al", Place::kHolds},
        // Beside it: a longer name, another case, a sibling, a folder not made yet beside it.
        {root + "/x/lib3", lib, Place::kApart},
        {root + "/x/LIB", lib, Place::kApart},
        {root + "/x/out", lib, Place::kApart},
        {root + "/x/new", lib, Place::kApart},
        // Neither there: their texts.
        {root + "/none/a", root + "/none/a/", Place::kSame},
        {root + "/none/a/b", root + "/none/a", Place::kInside},
        {root + "/none/a", root + "/none/a/b", Place::kHolds},
        {root + "/none/a", root + "/none/b", Place::kApart},
        {"", lib, Place::kApart},
        {lib, "", Place::kApart},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XFolderPlace::Of(XNativePath::Decode(c.folder).p, XNativePath::Decode(c.other).p), c.place)
            << c.folder << " to " << c.other;
    // A null path gives kApart, the answer the table expects for an empty one.
    EXPECT_EQ(XFolderPlace::Of(nullptr, L"/x"), Place::kApart);

    // One file by two paths; two files of equal bytes are two.
    ASSERT_EQ(system(("echo a > '" + lib + "/Al/a.mp3'; echo a > '" + lib + "/Al/b.mp3'").c_str()), 0);
    EXPECT_TRUE(XFolderPlace::SameFile(XNativePath::Decode(lib + "/Al/a.mp3").p,
                                  XNativePath::Decode(root + "/x/link/Al/a.mp3").p));
    EXPECT_FALSE(XFolderPlace::SameFile(XNativePath::Decode(lib + "/Al/a.mp3").p, XNativePath::Decode(lib + "/Al/b.mp3").p));
    // c.mp3 was never written: a path with no file behind it gives false.
    EXPECT_FALSE(XFolderPlace::SameFile(XNativePath::Decode(lib + "/Al/a.mp3").p, XNativePath::Decode(lib + "/Al/c.mp3").p));
    EXPECT_FALSE(XFolderPlace::SameFile(nullptr, L"/"));
}

// Two file systems may number their files alike (every fresh RAM disk's root and first
// file have the same inode numbers): a folder is told by its device and its inode.
TEST(XFolderPlace, FoldersOfTwoFileSystemsWithTheSameInodesAreApart) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    const std::string a = scratch.Path() + "/a";
    const std::string b = scratch.Path() + "/b";
    ASSERT_EQ(system(("mkdir -p '" + a + "' '" + b + "'").c_str()), 0);
    // The work answers with a text: "SKIP:" and a reason, "ok", or the problems found. The check
    // after the call looks for that prefix at the very start.
    const std::string report = RunInMountNamespace([&]() -> std::string {
        for (const std::string& point : {a, b})
            if (mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0)
                return std::string("SKIP: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
        std::string problems;
        // Each volume gets the same steps in the same order, x before f, so that the inode numbers
        // handed out can match.
        if (system(("mkdir '" + a + "/x' '" + b + "/x' && echo 1 > '" + a + "/f' && echo 1 > '" + b + "/f'").c_str()) != 0)
            return "files could not be made";
        using Place = XFolderPlace::Place;
        const auto place = [](const std::string& x, const std::string& y) {
            return XFolderPlace::Of(XNativePath::Decode(x).p, XNativePath::Decode(y).p);
        };
        // Compared by inode alone, a and b would be one folder, and a/x would seem to lie inside
        // b, because b's root can carry the number of a's root.
        if (place(a, b) != Place::kApart) problems += "a and b are not apart; ";
        if (place(a + "/x", b) != Place::kApart) problems += "a/x is not apart from b; ";
        if (place(a, b + "/x") != Place::kApart) problems += "a does not stand apart from b/x; ";
        if (place(a + "/x", a) != Place::kInside) problems += "a/x is not inside a; ";
        if (place(a, a + "/") != Place::kSame) problems += "a is not a; ";
        if (XFolderPlace::SameFile(XNativePath::Decode(a + "/f").p, XNativePath::Decode(b + "/f").p))
            problems += "a/f and b/f are taken as one file; ";
        return problems.empty() ? "ok" : problems;
    });
    // A skip is granted only if MaySkipWithoutMounts agrees. Otherwise the "SKIP:" text goes on to
    // the comparison below and fails it, showing the reason.
    if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
    EXPECT_EQ(report, "ok");
}

}  // namespace
