/*
 * Checks how application and user folders are derived from the environment, how the program data
 * folder is created, and how a command is started. The folder tests set environment variables for
 * their own scope and compare the resulting paths as wide strings. Creation and command tests work
 * on real files in a scratch folder and check the disk as well as the return value.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "fixtures/ScratchFolder.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"

namespace {

std::wstring Wide(const std::string& path) {
    return XNativePath::Decode(path.c_str()).p;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(AppDataFolder, OverrideThenXdgDataHomeThenTheDefault) {
    ScopedEnv home("HOME", "/home/kim");
    {
        ScopedEnv override("_APPDATA_OVERRIDE", "/tmp/appdata");
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_STREQ(XPath::GetAppDataFolder().p, L"/tmp/appdata/");
        EXPECT_STREQ(XPath::GetAppDataSubfolder(L"Kavora").p, L"/tmp/appdata/Kavora/");
    }
    {
        ScopedEnv override("_APPDATA_OVERRIDE", nullptr);
        ScopedEnv data("XDG_DATA_HOME", "/srv/data/");
        // The variable already ends in a slash here and none is added; in the block above, a value
        // without one gained it.
        EXPECT_STREQ(XPath::GetAppDataFolder().p, L"/srv/data/");
    }
    {
        // An empty override counts as not set, so the lookup falls through to the default under
        // HOME.
        ScopedEnv override("_APPDATA_OVERRIDE", "");
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        EXPECT_STREQ(XPath::GetAppDataFolder().p, L"/home/kim/.local/share/");
        // Same folder as the line above, but this call returns it without the closing slash, so
        // callers must add their own separator.
        EXPECT_STREQ(XPath::GetSpecialFolder(XPath::kSpecialLibrary).p, L"/home/kim/.local/share");
    }
}

TEST(ProgramDataFolder, IsCreatedPrivateWithItsParents) {
    ScratchFolder scratch;
    // Neither "deep" nor "app data" is created beforehand, so the call has to make every missing
    // parent.
    std::string appData = scratch.File("deep/app data");
    ScopedEnv override("_APPDATA_OVERRIDE", appData);
    ASSERT_TRUE(XPath::SetProgramDataFolder(L"Orbisync"));
    EXPECT_EQ(std::wstring(XPath::GetProgramDataFolder().p), Wide(appData + "/Orbisync/"));
    EXPECT_EQ(std::wstring(XPath::GetProgramDataFile(L"XRegistry").p), Wide(appData + "/Orbisync/XRegistry"));
    struct stat st;
    ASSERT_EQ(stat((appData + "/Orbisync").c_str(), &st), 0);
    // The mask keeps only the permission bits, since st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Already there: fine.
    EXPECT_TRUE(XPath::SetProgramDataFolder(L"Orbisync"));
}

TEST(ProgramDataFolder, ReportsAFolderThatCannotBeMade) {
    ScratchFolder scratch;
    std::ofstream(scratch.File("file")) << "x";
    // A regular file stands where the parent folder should be, so creation must fail. The path is
    // still reported afterwards, which means only the return value tells a caller that the folder
    // is unusable.
    ScopedEnv override("_APPDATA_OVERRIDE", scratch.File("file"));
    EXPECT_FALSE(XPath::SetProgramDataFolder(L"Orbisync"));
    EXPECT_EQ(std::wstring(XPath::GetProgramDataFolder().p), Wide(scratch.File("file/Orbisync/")));
}

TEST(SpecialFolders, KindsFollowTheUserDirectories) {
    ScratchFolder scratch;
    ScopedEnv home("HOME", scratch.Path());
    ScopedEnv config("XDG_CONFIG_HOME", scratch.File("config"));
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ASSERT_EQ(mkdir(scratch.File("config").c_str(), 0700), 0);
    // Only music is configured, so it resolves to Musik, while movies, pictures and documents
    // below get their default names under HOME.
    std::ofstream(scratch.File("config/user-dirs.dirs")) << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";

    EXPECT_EQ(std::wstring(XPath::GetSpecialFolder(XPath::kSpecialHome).p), Wide(scratch.Path()));
    EXPECT_EQ(std::wstring(XPath::GetSpecialFolder(XPath::kSpecialMusic).p), Wide(scratch.File("Musik")));
    EXPECT_EQ(std::wstring(XPath::GetSpecialFolder(XPath::kSpecialMovies).p), Wide(scratch.File("Videos")));
    EXPECT_EQ(std::wstring(XPath::GetSpecialFolder(XPath::kSpecialPictures).p), Wide(scratch.File("Pictures")));
    EXPECT_EQ(std::wstring(XPath::GetSpecialFolder(XPath::kSpecialLibrary).p), Wide(scratch.File(".local/share")));
    EXPECT_EQ(std::wstring(XPath::GetDocumentsFolder().p), Wide(scratch.File("Documents")));
    // 9 is no known kind, so the second argument serves as the fallback, with ~ expanded to HOME;
    // without a fallback the result is empty.
    EXPECT_EQ(std::wstring(XPath::GetSpecialFolder(9, L"~/x").p), Wide(scratch.File("x")));
    EXPECT_STREQ(XPath::GetSpecialFolder(9).p, L"");
    EXPECT_STREQ(XPath::GetSpecialFolder(-1, L"/abs").p, L"/abs");
    XStr temp = XPath::GetSpecialFolder(XPath::kSpecialTemp);
    ASSERT_FALSE(temp.IsEmpty());
    EXPECT_EQ(temp.p[temp.Length() - 1], L'/');
}

TEST(RunCommandAsync, StartsTheProgramWithItsArguments) {
    ScratchFolder scratch;
    std::string target = scratch.File("made by touch");
    // The target name contains spaces; unquoted, it would reach touch as three arguments.
    XStr arguments = XStr::QuoteEscaped(Wide(target).c_str());
    ASSERT_TRUE(XPath::RunCommandAsync(L"/usr/bin/touch", arguments.p, true));
    // Checked without polling, because passing true makes the call wait for the program to end.
    EXPECT_TRUE(Exists(target));

    std::string later = scratch.File("later");
    ASSERT_TRUE(XPath::RunCommandAsync(L"/usr/bin/touch", XStr::QuoteEscaped(Wide(later).c_str()).p, false));
    // With false the call may return before touch has run, so poll up to 200 times 50 ms, about 10
    // seconds, and stop as soon as the file appears.
    for (int i = 0; i < 200 && !Exists(later); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Exists(later));

    EXPECT_FALSE(XPath::RunCommandAsync(Wide(scratch.File("no such program")).c_str(), L"", true));
}

}  // namespace
