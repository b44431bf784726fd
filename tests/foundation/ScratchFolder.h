#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// A private folder for one test, under $TMPDIR or /tmp, removed with everything in it when
// the test ends. Each one has its own random name, so tests may run in parallel.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orbisync-test-XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made) path_ = made;
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool Valid() const { return !path_.empty(); }
    // The folder's path, without a trailing slash.
    const std::string& Path() const { return path_; }
    // A path inside the folder (bytes, as the kernel takes them).
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
