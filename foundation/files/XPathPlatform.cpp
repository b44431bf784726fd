// XPath: the services the desktop and the kernel give about volumes, the Trash, file kinds,
// disk space, sounds, other programs and the temporary folder.
#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/settings/AppLog.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSpawnGate.h"
#include "foundation/containers/XStrList.h"
#include "platform/DesktopFiles.h"
#include "platform/SoundPlayer.h"
#include "platform/TempRoot.h"
#include "platform/VolumeInfo.h"

extern char** environ;

namespace {

std::string Native(const XStr& path) {
    return XNativePath::Encode(path.p);
}

// Removes an item the Trash cannot take: a folder with everything in it, else the entry
// itself (a link is removed, not what it points to).
bool DeleteItem(const XStr& path) {
    struct stat st;
    std::string native = Native(path);
    if (lstat(native.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return unlink(native.c_str()) == 0;
    if (!XPath::DeleteFiles(path, true, L"*.*", true)) return false;
    return lstat(native.c_str(), &st) != 0;
}

}  // namespace

bool XPath::IsExternalVolume(const XStr& path) {
    auto volume = platform::VolumeInfo::ForPath(Native(path), nullptr);
    return volume && volume->external;
}

bool XPath::IsNetworkVolume(const XStr& path) {
    auto volume = platform::VolumeInfo::ForPath(Native(path), nullptr);
    return volume && volume->network;
}

bool XPath::IsOnNetworkVolume(const XStr& path) {
    return IsNetworkVolume(path);
}

bool XPath::MoveToTrash(const XStrList& paths) {
    for (int64_t i = 0; i < paths.Count(); ++i) {
        XStr path(paths.GetText(i));
        std::string error;
        switch (platform::DesktopFiles::MoveToTrash(Native(path), &error)) {
            case platform::DesktopFiles::TrashResult::Trashed:
                break;
            case platform::DesktopFiles::TrashResult::NotSupported:
                if (!DeleteItem(path)) return false;
                break;
            case platform::DesktopFiles::TrashResult::Failed:
                AppLog::WriteNotice(
                    ("XPath: could not move '" + Native(path) + "' to the Trash: " + error + "\n").c_str());
                break;
        }
    }
    return true;
}

bool XPath::OpenWithDefaultApp(const XStr& path) {
    return platform::DesktopFiles::OpenWithDefaultApp(Native(path), nullptr);
}

XStr XPath::GetFileTypeDescription(const XStr& path) {
    std::string description = platform::DesktopFiles::ContentTypeDescription(Native(path));
    return XStr::FromUTF8(description.c_str(), description.size());
}

uint64_t XPath::GetDiskSpace(const XStr& path, uint64_t* totalBytes, bool* failed) {
    struct statvfs vfs;
    if (statvfs(Native(path).c_str(), &vfs) != 0) {
        if (totalBytes) *totalBytes = 0;
        if (failed) *failed = true;
        return 0;
    }
    if (totalBytes) *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    if (failed) *failed = false;
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

bool XPath::PlaySound(const XStr& path, bool background) {
    return platform::SoundPlayer::Play(Native(path), background, nullptr);
}

int XPath::RunShellCommand(const XStrList& words) {
    if (words.Count() == 0) {
        errno = EINVAL;
        return -1;
    }
    // Each word is one argument as it stands: no shell, so nothing in a word (a file name
    // with quotes, ';' or '$') can change what runs.
    std::vector<std::string> arguments;
    for (int64_t i = 0; i < words.Count(); ++i) arguments.push_back(XNativePath::Encode(words.GetText(i)));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    // The child gets the standard streams and nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int result;
    {
        XSpawnGate::Spawning spawning;
        result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        errno = result;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XStr XPath::GetTempFolder() {
    std::string error;
    std::string root = platform::TempRoot::Resolve(&error);
    if (root.empty()) {
        AppLog::WriteNotice(("XPath: no safe temporary folder: " + error + "\n").c_str());
        return XStr();
    }
    XStr folder = XNativePath::Decode(root);
    AddTrailingSlash(folder);
    return folder;
}
