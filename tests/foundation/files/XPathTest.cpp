/*
 * Checks the path helpers against fixed expectations: cutting, joining, home folder and wildcard
 * rules, names made fit for a file system, and paths found from the running program. Many tests
 * run a local table of cases, each row giving an input and the exact text or number expected, with
 * SCOPED_TRACE or a message naming the row that fails. Text goes through Wide before it is
 * compared. Tests that depend on HOME set it through ScopedHome for their own duration. Those that
 * need real files, links or the file system's own name limit work in a ScratchFolder, which must
 * be valid before its path is used.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/text/KVUtil.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XSys.h"

namespace {

// Gives the comparisons a std::wstring, which compares by content and which the test library can
// print. It reads up to the first null character, so text.p must point to a terminated string.
std::wstring Wide(const XStr& text) {
    return std::wstring(text.p);
}

// Sets HOME for one test and puts the old value back.
class ScopedHome {
public:
    // A null value takes HOME away for the test, which is a different state from an empty HOME.
    // The environment belongs to the whole process, so the object has to outlive each call that
    // reads HOME.
    explicit ScopedHome(const char* value) {
        const char* old = getenv("HOME");
        had_ = old != nullptr;
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        if (had_) old_ = old;
        if (value) setenv("HOME", value, 1);
        else unsetenv("HOME");
    }
    // Restores by had_ and not by whether old_ is empty: a HOME that was set to empty text comes
    // back empty, and one that was absent is removed again.
    ~ScopedHome() {
        if (had_) setenv("HOME", old_.c_str(), 1);
        else unsetenv("HOME");
    }

private:
    bool had_ = false;
    std::string old_;
};

// Pins how one path is cut in five ways. An extension is looked for in the last component alone,
// so the dot in "/a.b/c" gives none, and of "a.tar.gz" just ".gz" counts. A name such as
// ".profile" is all extension and leaves an empty base name.
TEST(XPath, SplitsPathsIntoFolderNameAndExtension) {
    struct Case {
        const wchar_t* path;
        const wchar_t* extension;
        const wchar_t* fileName;
        const wchar_t* noExtension;
        const wchar_t* withoutExtension;
        // The folder keeps its closing slash, so folder and file name put together give the path
        // again. Text with no slash at all comes back whole, as the "name" row shows.
        const wchar_t* folder;
    };
    const Case cases[] = {
        {L"/music/a/song.flac", L".flac", L"song.flac", L"song", L"/music/a/song", L"/music/a/"},
        {L"/a.b/c", L"", L"c", L"c", L"/a", L"/a.b/"},
        {L"/x/", L"", L"", L"", L"/x/", L"/x/"},
        {L"name", L"", L"name", L"name", L"name", L"name"},
        {L"/home/.profile", L".profile", L".profile", L"", L"/home/", L"/home/"},
        {L"a.tar.gz", L".gz", L"a.tar.gz", L"a.tar", L"a.tar", L"a.tar.gz"},
        {L"", L"", L"", L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        XStr path(c.path);
        EXPECT_EQ(Wide(XPath::GetExtension(path)), c.extension);
        EXPECT_EQ(Wide(XPath::GetFileName(path)), c.fileName);
        EXPECT_EQ(Wide(XPath::GetFileNameNoExtension(path)), c.noExtension);
        EXPECT_EQ(Wide(XPath::RemoveExtension(path)), c.withoutExtension);
        EXPECT_EQ(Wide(XPath::GetFolder(path)), c.folder);
    }
    // The result is the position just after the slash, not the slash itself: in "/a/b/c" the last
    // slash is at 4, so 5 comes back. That leaves 0 free to mean that there is no slash, since a
    // slash at position 0 would give 1.
    EXPECT_EQ(XPath::FindLastSlash(XStr(L"/a/b/c")), 5);
    // The second argument bounds the search from above and is itself left out: with 4, the slash
    // at 4 is passed over and the one at 2 is found, which gives 3.
    EXPECT_EQ(XPath::FindLastSlash(XStr(L"/a/b/c"), 4), 3);
    EXPECT_EQ(XPath::FindLastSlash(XStr(L"abc")), 0);
}

// Slashes on both sides of the joint shrink to one, and an empty base still gets its slash, so ""
// and "b" make the absolute path "/b".
TEST(XPath, JoinsPathsWithExactlyOneSlash) {
    struct Case {
        const wchar_t* base;
        const wchar_t* component;
        const wchar_t* joined;
    };
    const Case cases[] = {
        {L"foo", L"bar", L"foo/bar"},
        {L"/a/", L"//b", L"/a/b"},
        {L"", L"b", L"/b"},
        {L"/", L"x.wav", L"/x.wav"},
        {L"/a", L"", L"/a/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.joined)));
        XStr path(c.base);
        // Append changes its argument, so the two calls below that return a new path start again
        // from c.base and not from the path already joined.
        XPath::Append(path, c.component);
        EXPECT_EQ(Wide(path), c.joined);
        EXPECT_EQ(Wide(XPath::Join(XStr(c.base), c.component)), c.joined);
        EXPECT_EQ(Wide(XPath::Combine(XStr(c.base), c.component)), c.joined);
    }
    // A null component leaves the base as it is, while an empty one in the table above still adds
    // the slash and makes "/a/".
    EXPECT_EQ(Wide(XPath::Combine(XStr(L"/a"), nullptr)), L"/a");

    XStr path(L"/music");
    XPath::AddTrailingSlash(path);
    // The second call must change nothing: a slash is added just when the text does not end in
    // one.
    XPath::AddTrailingSlash(path);
    EXPECT_EQ(Wide(path), L"/music/");
    XStr empty;
    XPath::AddTrailingSlash(empty);
    EXPECT_EQ(Wide(empty), L"/");
    XStr slashes(L"/a///");
    XPath::RemoveTrailingSlashes(slashes);
    EXPECT_EQ(Wide(slashes), L"/a");
    // The root is not spared: its single slash goes too, leaving empty text. A caller that strips
    // slashes has to be ready for that.
    XStr root(L"/");
    XPath::RemoveTrailingSlashes(root);
    EXPECT_EQ(Wide(root), L"");

    XStr settings(L"Sync");
    // Both calls change settings itself as well as returning the result, which is why the second
    // one starts from "Sync.lock".
    EXPECT_EQ(Wide(XPath::AppendText(settings, L".lock")), L"Sync.lock");
    EXPECT_EQ(Wide(XPath::AppendStr(settings, XStr(L"-prev"))), L"Sync.lock-prev");
    XStr spaced(L"/a b/c");
    XPath::Quote(spaced);
    EXPECT_EQ(Wide(spaced), L"\"/a b/c\"");
    // Works on the text with its quotes already in place: the two slashes become colons, and the
    // quotes and the space stay.
    XPath::ReplaceSlashes(spaced, L':');
    EXPECT_EQ(Wide(spaced), L"\":a b:c\"");
}

// The separator is a parameter, so the same functions serve keys written with backslashes. Each
// call has to pass it, because without it they look for "/".
TEST(XPath, BackslashKeyPathsBehaveLikeSlashPaths) {
    XStr key(L"Software\\Orbisync\\Syncs");
    EXPECT_EQ(Wide(XPath::GetFileName(key, L'\\')), L"Syncs");
    EXPECT_EQ(Wide(XPath::GetFolder(key, L'\\')), L"Software\\Orbisync\\");
    // The backslashes stand at 8 and 17, and the result is again one past the last of them.
    EXPECT_EQ(XPath::FindLastSlash(key, XStr::AtEnd, L'\\'), 18);
    XPath::Append(key, L"\\\\1", L'\\');
    EXPECT_EQ(Wide(key), L"Software\\Orbisync\\Syncs\\1");
    XPath::AddTrailingSlash(key, L'\\');
    EXPECT_EQ(Wide(key), L"Software\\Orbisync\\Syncs\\1\\");
    XPath::RemoveTrailingSlashes(key, L'\\');
    EXPECT_EQ(Wide(key), L"Software\\Orbisync\\Syncs\\1");
}

// GetParentFolder returns the last component of the folder part and, when its second argument is
// true, also shortens the path it was given.
TEST(XPath, ParentFolderPeelsOneComponentAtATime) {
    XStr path(L"/a/b/c");
    std::vector<std::wstring> peeled;
    for (;;) {
        XStr component = XPath::GetParentFolder(path, true);
        // The empty result ends the loop. The path goes from "/a/b/c" down to "/", and at the root
        // there is no component left to return.
        if (component.IsEmpty()) break;
        peeled.push_back(component.p);
    }
    EXPECT_EQ(peeled, (std::vector<std::wstring>{L"c", L"b", L"a"}));
    EXPECT_EQ(Wide(path), L"/");

    XStr relative(L"music/album/");
    EXPECT_EQ(Wide(XPath::GetParentFolder(relative, true)), L"album");
    EXPECT_EQ(Wide(relative), L"music/");
    // An empty result does not mean that the path was left alone: this call returns nothing, yet
    // it turns "music/" into "music".
    EXPECT_EQ(Wide(XPath::GetParentFolder(relative, true)), L"");
    EXPECT_EQ(Wide(relative), L"music");

    // With false the path must come back untouched, closing slash included. The slash makes no
    // difference to the component returned, as the bare "/a/b" below shows.
    XStr kept(L"/a/b/");
    EXPECT_EQ(Wide(XPath::GetParentFolder(kept, false)), L"b");
    EXPECT_EQ(Wide(kept), L"/a/b/");
    XStr bare(L"/a/b");
    EXPECT_EQ(Wide(XPath::GetParentFolder(bare, false)), L"b");
    EXPECT_EQ(Wide(bare), L"/a/b");
    XStr single(L"solo/");
    EXPECT_EQ(Wide(XPath::GetParentFolder(single, false)), L"");
    EXPECT_EQ(Wide(single), L"solo/");
    XStr shortOne(L"//x");
    EXPECT_EQ(Wide(XPath::GetParentFolder(shortOne, true)), L"");
    EXPECT_EQ(Wide(shortOne), L"//x");
}

TEST(XPath, LeadingSlashesAndDots) {
    // The three expected numbers are each two more than the count of leading slashes: none gives
    // 2, and two give 4.
    EXPECT_EQ(XPath::SkipLeadingSlashes(XStr(L"")), 2);
    EXPECT_EQ(XPath::SkipLeadingSlashes(XStr(L"abc")), 2);
    EXPECT_EQ(XPath::SkipLeadingSlashes(XStr(L"//abc")), 4);
    // Dots go from the start of each component, however many there are, while those inside a name
    // stay, as the next case shows.
    XStr dots(L"..a/.b/..c");
    XPath::StripLeadingDots(dots);
    EXPECT_EQ(Wide(dots), L"a/b/c");
    XStr inner(L"a.b/c..d");
    XPath::StripLeadingDots(inner);
    EXPECT_EQ(Wide(inner), L"a.b/c..d");
    EXPECT_EQ(Wide(XPath::FromWide(L"/w")), L"/w");
}

// HOME is fixed here so that the expected paths do not depend on who runs the tests. A tilde
// counts just at the start of the text and when it stands alone or before a slash, so "~bob/x" and
// "a~/b" are refused and left unchanged.
TEST(XPath, HomeFolderExpandsAndCollapses) {
    ScopedHome home("/home/user");
    struct Case {
        const wchar_t* path;
        bool expands;
        const wchar_t* expanded;
    };
    const Case expand[] = {
        {L"~", true, L"/home/user"},
        {L"~/Music", true, L"/home/user/Music"},
        {L"~bob/x", false, L"~bob/x"},
        {L"/abs", false, L"/abs"},
        {L"a~/b", false, L"a~/b"},
    };
    for (const Case& c : expand) {
        XStr path(c.path);
        EXPECT_EQ(XPath::ExpandTilde(path), c.expands) << Wide(XStr(c.path));
        EXPECT_EQ(Wide(path), c.expanded);
    }

    XStr inside(L"/home/user/Music/a.flac");
    EXPECT_TRUE(XPath::CollapseHome(inside));
    EXPECT_EQ(Wide(inside), L"~/Music/a.flac");
    XStr itself(L"/home/user");
    EXPECT_TRUE(XPath::CollapseHome(itself));
    EXPECT_EQ(Wide(itself), L"~");
    // "/home/username" begins with the text of "/home/user" but is another folder. The match has
    // to end at a component boundary, or this path would collapse to a wrong one.
    XStr sibling(L"/home/username/x");
    EXPECT_FALSE(XPath::CollapseHome(sibling));
    EXPECT_EQ(Wide(sibling), L"/home/username/x");

    EXPECT_EQ(Wide(XPath::GetHomeRelative(XStr(L"/home/user/Music"))), L"Music");
    // The home folder itself becomes "~" because cutting the prefix would leave empty text.
    EXPECT_EQ(Wide(XPath::GetHomeRelative(XStr(L"/home/user"))), L"~");
    EXPECT_EQ(Wide(XPath::GetHomeRelative(XStr(L"/other"))), L"/other");
    EXPECT_EQ(Wide(KVUtil::MakeHomeRelative(XStr(L"/home/user/Music"))), L"Music");
    // Unlike ExpandTilde, this takes plain relative text as lying under the home folder, so it
    // undoes MakeHomeRelative: "/home/user/Music" becomes "Music" and then the full path again.
    // Absolute paths pass through.
    EXPECT_EQ(Wide(KVUtil::ExpandHomePath(XStr(L"Music"))), L"/home/user/Music");
    EXPECT_EQ(Wide(KVUtil::ExpandHomePath(XStr(L"~/Music"))), L"/home/user/Music");
    EXPECT_EQ(Wide(KVUtil::ExpandHomePath(XStr(L"/abs"))), L"/abs");
}

// With HOME unset, both directions report false and leave the text alone. No other source for the
// home folder may step in.
TEST(XPath, WithoutHomeNothingExpands) {
    ScopedHome home(nullptr);
    XStr path(L"~/x");
    EXPECT_FALSE(XPath::ExpandTilde(path));
    EXPECT_EQ(Wide(path), L"~/x");
    XStr other(L"/home/user");
    EXPECT_FALSE(XPath::CollapseHome(other));
}

TEST(XPath, NormalizeResolvesExistingPathsOnly) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    ASSERT_EQ(mkdir(scratch.File("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real", scratch.File("link").c_str()), 0);
    // The scratch folder's own path may lead through links, so the expected result is built from
    // its resolved form. Comparing with scratch.Path() would fail on such a machine.
    char* resolvedRoot = realpath(scratch.Path().c_str(), nullptr);
    ASSERT_NE(resolvedRoot, nullptr);
    std::string root = resolvedRoot;
    free(resolvedRoot);

    // Takes the link, goes back up, takes it again and ends in a dot: all of this has to resolve
    // to the one real folder.
    XStr path = XNativePath::Decode(scratch.Path() + "/link/../link/.");
    XPath::Normalize(path);
    EXPECT_EQ(XNativePath::Encode(path.p), root + "/real");

    XStr missing = XNativePath::Decode(scratch.Path() + "/none/x");
    XStr before(missing.p);
    XPath::Normalize(missing);
    // A path that cannot be resolved stays as it was and is not emptied, so a caller can go on
    // using it.
    EXPECT_EQ(Wide(missing), Wide(before));
}

// The pattern has to cover the whole name. "?" stands for exactly one character, so "a?" refuses
// "a", and "*.*" needs a real dot, so it refuses "README". In "mississippi" the pattern "*sip*"
// first meets "sis", so the matcher must go back and let the star take more.
TEST(XPath, WildcardsMatchWholeNamesIgnoringAsciiCase) {
    struct Case {
        const wchar_t* name;
        const wchar_t* pattern;
        bool matches;
    };
    const Case cases[] = {
        {L"Song.MP3", L"*.mp3", true},
        {L"a", L"a?", false},
        {L"README", L"*.*", false},
        {L"ab", L"a?", true},
        {L"track01.flac", L"track??.*", true},
        {L"track1.flac", L"track??.*", false},
        {L"aXbXc", L"*b*c", true},
        {L"abc", L"*", true},
        {L"", L"*", true},
        {L"", L"?", false},
        {L"\u00C9t\u00E9", L"\u00E9*", false},  // only ASCII letters fold
        {L"mississippi", L"*sip*", true},
        {L"abc", L"abcd", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XPath::MatchWildcard(c.name, c.pattern), c.matches)
            << testing::PrintToString(std::wstring(c.name)) << " ~ " << testing::PrintToString(std::wstring(c.pattern));
    }
    EXPECT_TRUE(XPath::HasWildcards(XStr(L"a*")));
    EXPECT_TRUE(XPath::HasWildcards(XStr(L"a?")));
    EXPECT_FALSE(XPath::HasWildcards(XStr(L"a")));
}

TEST(XPath, Predicates) {
    EXPECT_TRUE(XPath::IsHidden(XStr(L"/a/.hidden")));
    // Just the text after the last slash is judged. A closing slash leaves it empty, and a hidden
    // folder further up does not make the file hidden.
    EXPECT_FALSE(XPath::IsHidden(XStr(L"/a/.hidden/")));
    EXPECT_FALSE(XPath::IsHidden(XStr(L"/.a/b")));
    // The last component is compared as a whole and without regard to case, so "@eaDir2" is an
    // ordinary folder.
    EXPECT_TRUE(XPath::IsNASJunkFolder(XStr(L"/share/@EADIR")));
    EXPECT_TRUE(XPath::IsNASJunkFolder(XStr(L"#Recycle")));
    EXPECT_TRUE(XPath::IsNASJunkFolder(XStr(L"/v/$recycle.bin")));
    EXPECT_FALSE(XPath::IsNASJunkFolder(XStr(L"/share/@eaDir2")));
    // Here the folder is found above the file, and case does count, unlike in the junk folder
    // check.
    EXPECT_TRUE(XPath::IsAutoAddToITunesFolder(XStr(L"/Music/Automatically Add to iTunes.localized/a.mp3")));
    EXPECT_FALSE(XPath::IsAutoAddToITunesFolder(XStr(L"/Music/automatically add to itunes.localized/a.mp3")));
}

TEST(XPath, APathLiesInAFolderByWholeComponentsWithCase) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        bool inside;
    };
    const Case cases[] = {
        {L"/Music/A/x.flac", L"/Music/A", true},
        {L"/Music/A/sub/x.flac", L"/Music/A", true},
        // A trailing "/" on the folder changes nothing.
        {L"/Music/A/x.flac", L"/Music/A/", true},
        {L"/Music/A/x.flac", L"/Music/A//", true},
        {L"/Music/AB/x.flac", L"/Music/A/", false},
        // A folder is a whole component, not a prefix of text.
        {L"/Music/AB/x.flac", L"/Music/A", false},
        {L"/x/lib3/a.flac", L"/x/lib", false},
        // Case counts: these are other folders.
        {L"/music/a/x.flac", L"/Music/A", false},
        {L"/Music/A/x.flac", L"/MUSIC/A", false},
        // The folder itself is not inside it.
        {L"/Music/A", L"/Music/A", false},
        {L"/Music/A/", L"/Music/A", false},
        {L"/Music", L"/Music/A", false},
        {L"/Music/x.flac", L"/Music/A", false},
        // "/" holds every absolute path; the empty text holds nothing.
        {L"/x.flac", L"/", true},
        {L"relative/x.flac", L"/", false},
        {L"/x.flac", L"", false},
        // Bytes that are no UTF-8 compare as they are.
        {L"/M\xDCFF/x.flac", L"/M\xDCFF", true},
        {L"/M\xDCFE/x.flac", L"/M\xDCFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XPath::IsInFolder(c.path, c.folder), c.inside)
            << XNativePath::Encode(c.path) << " in " << XNativePath::Encode(c.folder);
    // A null on either side is answered with false and must not be read.
    EXPECT_FALSE(XPath::IsInFolder(nullptr, L"/M"));
    EXPECT_FALSE(XPath::IsInFolder(L"/M/x", nullptr));
}

TEST(XPath, SafeFileNamesFromArbitraryText) {
    struct Case {
        const wchar_t* text;
        // The table is read in pairs, a character and its replacement, where a replacement of "*"
        // removes the character. So ":*?_" drops colons and turns question marks into underscores.
        // The pairs apply before control codes are replaced: 0x7F becomes 0x01 by the table and
        // then "_".
        const wchar_t* table;
        // When true, slashes separate components, each is cleaned for itself and empty ones
        // vanish, so "a//b/" gives "a/b". When false, a slash is one more unwanted character and
        // becomes "-" unless the table names another replacement.
        bool keepSlashes;
        const wchar_t* safe;
    };
    const Case cases[] = {
        {L"Tab\there/There", nullptr, false, L"Tab_here-There"},
        {L". hidden", nullptr, false, L"hidden"},
        {L"...", nullptr, false, L"_"},
        {L"a:b:c.mp3", L":*", false, L"abc.mp3"},
        {L"a.b.mp3", L"._", false, L"a_b.mp3"},
        {L"AC/DC", L"/_", false, L"AC_DC"},
        {L"x\x1Ey\x1F", nullptr, false, L"x_y\x1F"},  // codes below 31 only
        {L"x\x1E\x7Fy", L"\x7F\x01", false, L"x__y"},
        {L"Artist/.Album/ Track.flac", nullptr, true, L"Artist/Album/Track.flac"},
        {L"a//b/", nullptr, true, L"a/b"},
        {L"Bach: Suite? No. 1", L":*?_", false, L"Bach Suite_ No. 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        XStr text(c.text);
        // The second argument turns on the limit for the whole path and the last one the fitting
        // to the real file system. Both are off here, so that the rows show the replacement rules
        // alone.
        XPath::MakeSafeFileName(text, false, c.table, c.keepSlashes, false);
        EXPECT_EQ(Wide(text), c.safe);
    }
}

TEST(XPath, SafeFileNamesCutLongComponents) {
    XStr name(std::wstring(300, L'n').c_str());
    name.Append(L".flac");
    XPath::MakeSafeFileName(name, false, nullptr, false, false);
    // A component is cut to 249 characters, and the extension survives by being counted in: 244 +
    // 5.
    EXPECT_EQ(Wide(name), std::wstring(244, L'n') + L".flac");

    XStr folders((std::wstring(260, L'f') + L"/" + std::wstring(10, L's') + L".").c_str());
    XPath::MakeSafeFileName(folders, false, nullptr, true, false);
    EXPECT_EQ(Wide(folders), std::wstring(249, L'f') + L"/" + std::wstring(10, L's') + L".");

    XStr dotOnly((std::wstring(255, L'd') + L".").c_str());
    XPath::MakeSafeFileName(dotOnly, false, nullptr, false, false);
    // A lone dot at the end is no extension worth keeping, so the cut takes it along with the
    // surplus letters.
    EXPECT_EQ(Wide(dotOnly), std::wstring(249, L'd'));

    // A title that starts with a dot is "all extension"; it must still come out short
    // enough for the file system.
    XStr dotted((L"." + std::wstring(300, L't')).c_str());
    XPath::MakeSafeFileName(dotted, false, nullptr, false, false);
    // The cut comes before the leading dot is dropped: 249 characters with the dot leave 248
    // letters.
    EXPECT_EQ(Wide(dotted), std::wstring(248, L't'));
    XStr longTail((L"a." + std::wstring(300, L't')).c_str());
    XPath::MakeSafeFileName(longTail, false, nullptr, false, false);
    // An extension too long to keep is cut like plain text: "a." and 247 letters are 249 again.
    EXPECT_EQ(Wide(longTail), L"a." + std::wstring(247, L't'));
}

TEST(XPath, SafePathsKeepTheirTotalLengthBelowTheLimit) {
    // Six folders of 200 characters and a long file name: 1,310 characters in all.
    std::wstring text;
    for (int i = 0; i < 6; ++i) text += std::wstring(200, static_cast<wchar_t>(L'a' + i)) + L"/";
    text += std::wstring(100, L'z') + L".mp3";
    XStr path(text.c_str());
    XPath::MakeSafeFileName(path, true, nullptr, true, false);
    EXPECT_LE(path.Length(), 1023);
    EXPECT_TRUE(path.EndsWith(L".mp3"));
    // The base name is shortened while it is long, down to 60 characters...
    XStr name = XPath::GetFileNameNoExtension(path);
    EXPECT_GE(name.Length(), 60);
    EXPECT_LT(name.Length(), 100);

    // ...and once it is short, the innermost folder gives way instead.
    std::wstring shortName;
    for (int i = 0; i < 6; ++i) shortName += std::wstring(200, static_cast<wchar_t>(L'a' + i)) + L"/";
    shortName += L"song.mp3";
    XStr second(shortName.c_str());
    XPath::MakeSafeFileName(second, true, nullptr, true, false);
    // The input has 6 * 201 + 8 = 1,214 characters, so 191 must go, and "song.mp3" is too short to
    // give them. The exact 1,023 shows that no more is cut than needed.
    EXPECT_EQ(second.Length(), 1023);
    EXPECT_TRUE(second.EndsWith(L"/song.mp3"));
    EXPECT_LT(XPath::GetFileName(XPath::GetFolder(second)).Length(), 200);
}

TEST(XPath, SafePathsShortenNamesTheFileSystemRefuses) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    // 200 three-byte characters are 600 bytes: far beyond the 255 bytes a Linux file name
    // may have, although the character count is below the component cut.
    XStr path = XNativePath::Decode(scratch.Path());
    // This folder does not exist yet and is made only after the call, so the fitting has to work
    // for a path whose folder is still to be created.
    path.Append(L"/new folder/");
    path.Append(std::wstring(200, L'\u266B').c_str());
    path.Append(L".flac");
    XPath::MakeSafeFileName(path, true, nullptr, true, true);

    XStr name = XPath::GetFileName(path);
    EXPECT_FALSE(name.EndsWith(L"_.flac")) << "the probe's suffix is not part of the name";
    EXPECT_TRUE(name.EndsWith(L".flac"));
    std::string bytes = XNativePath::Encode(name.p);
    EXPECT_LE(bytes.size(), 255u);
    // The lower bound guards against cutting far more than the limit asks for.
    EXPECT_GT(bytes.size(), 200u);
    EXPECT_EQ(XNativePath::Encode(XPath::GetFolder(path).p), scratch.Path() + "/new folder/");

    // The name really can be created.
    ASSERT_EQ(mkdir(scratch.File("new folder").c_str(), 0700), 0);
    // The kernel has the last word here: it refuses to create a file whose name is over its limit.
    FILE* created = fopen(XNativePath::Encode(path.p).c_str(), "w");
    EXPECT_NE(created, nullptr);
    if (created) fclose(created);
}

TEST(XPath, FitNameLengthGivesUpAtOneCharacter) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    XStr folder = XNativePath::Decode(scratch.Path());
    XStr fits(L"short");
    // The suffix counts towards the length but is not added: the caller gets back the bare name
    // and appends the suffix itself.
    EXPECT_TRUE(XPath::FitNameLength(fits, L".mp3", folder.p));
    EXPECT_EQ(Wide(fits), L"short");

    // A suffix that alone is too long can never fit: the name comes back as it was.
    std::wstring suffix(300, L's');
    XStr hopeless(L"abc");
    EXPECT_FALSE(XPath::FitNameLength(hopeless, suffix.c_str(), folder.p));
    EXPECT_EQ(Wide(hopeless), L"abc");

    XStr longName(std::wstring(300, L'x').c_str());
    EXPECT_TRUE(XPath::LimitFileNameLength(longName, false, folder));
    EXPECT_EQ(longName.Length(), 254);  // 254 + "_" = 255 bytes

    // With true the extension is set aside and put back after the cut: 249 letters, the "_" of the
    // probe and ".flac" make 255 bytes, although the "_" is not in the result.
    XStr file((std::wstring(300, L'y') + L".flac").c_str());
    EXPECT_TRUE(XPath::LimitFileNameLength(file, true, folder));
    EXPECT_EQ(Wide(file), std::wstring(249, L'y') + L".flac");
}

// The program's file name is written into these expectations, so renaming the test executable
// means changing them too.
TEST(XSysPaths, ExecutablePathAndFolder) {
    XStr exe = XSys::GetExecutablePath();
    ASSERT_FALSE(exe.IsEmpty());
    EXPECT_EQ(exe.p[0], L'/');
    EXPECT_TRUE(exe.EndsWith(L"/foundation_files_tests"));
    XStr folder = XSys::GetExecutableFolder();
    // The folder comes with its closing slash, so a name can be appended directly.
    EXPECT_EQ(Wide(folder) + L"foundation_files_tests", Wide(exe));

    // A missing resource resolves beside the executable.
    EXPECT_EQ(Wide(XSys::GetResourcePath(L"no-such-resource.txt")), Wide(folder) + L"no-such-resource.txt");
    // One that is there is found there.
    XStr found = XSys::GetResourcePath(L"foundation_files_tests");
    EXPECT_EQ(Wide(found), Wide(exe));
}

}  // namespace

// A name's length in the measures file systems limit it by: characters, UTF-16 units
// (FAT, exFAT, NTFS) and the bytes the kernel gets (ext4, xfs, btrfs, tmpfs); only whole
// characters fit.
TEST(XPath, FittingCharsCountsCharactersUnitsAndBytes) {
    struct Case {
        std::wstring Text;
        // Upper limits in the three measures, where 0 means no limit in that measure. Those given
        // apply together and the tightest decides: "a", a note and "b" are 4 units and 6 bytes,
        // within 8 and 8, but the limit of 2 characters stops first.
        int Chars, Units, Bytes;
        int Fit;
    };
    const wchar_t escaped = static_cast<wchar_t>(XNativePath::kEscapeFirst + 0x7F);  // the byte 0xFF
    const std::vector<Case> cases = {
        {L"abcdef", 0, 0, 0, 6},
        {L"abcdef", 4, 0, 0, 4},
        {L"\u00D6\u00D6\u00D6", 0, 0, 5, 2},              // two bytes each: the third would split
        {L"\u65E5\u65E5\u65E5", 0, 0, 8, 2},              // three bytes each
        {L"\u65E5\u65E5\u65E5", 0, 3, 0, 3},              // one unit each
        {L"\U0001F3B5\U0001F3B5", 0, 3, 0, 1},            // two units each
        {L"\U0001F3B5\U0001F3B5", 0, 0, 7, 1},            // four bytes each
        {L"a\U0001F3B5b", 2, 8, 8, 2},                    // the first limit reached stops
        {std::wstring(3, escaped), 0, 0, 2, 2},           // an undecodable byte is one byte again
    };
    for (const Case& c : cases)
        EXPECT_EQ(XPath::FittingChars(c.Text.c_str(), static_cast<int>(c.Text.size()), c.Chars, c.Units, c.Bytes),
                  c.Fit)
            << c.Chars << " " << c.Units << " " << c.Bytes;
    EXPECT_EQ(XPath::NativeBytes(L'a'), 1);
    EXPECT_EQ(XPath::NativeBytes(L'\u00D6'), 2);
    EXPECT_EQ(XPath::NativeBytes(L'\u65E5'), 3);
    EXPECT_EQ(XPath::NativeBytes(L'\U0001F3B5'), 4);
    // The escaped character counts as the single byte it stands for and not as an ordinary
    // character of its code, or names holding such bytes would be cut too early.
    EXPECT_EQ(XPath::NativeBytes(escaped), 1);
}
