#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

// Small helpers for tests that build folder trees in a scratch folder and check them
// afterwards byte for byte. Paths here are kernel bytes, independent of the code under test.
namespace tree {

inline bool Write(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

inline std::string Read(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every entry below root, by relative path: "d" for a folder, "l:" + target for a link,
// "f:" + contents for a file. Links are not followed.
inline std::map<std::string, std::string> List(const std::string& root, const std::string& prefix = "") {
    std::map<std::string, std::string> out;
    DIR* dir = opendir(root.c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = root + "/" + name;
        std::string key = prefix + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            out[key] = "l:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[key] = "d";
            for (auto& [k, v] : List(path, key + "/")) out[k] = v;
        } else {
            out[key] = "f:" + Read(path);
        }
    }
    closedir(dir);
    return out;
}

// Runs body in a child process that, when the tests run as root, has given up root, so
// that permission checks bite as they do for a normal user. The result is the body's
// return value (0 when every check held); 200 and up when the child could not be set up.
// Whatever the body needs must be reachable for user and group 65534 ("nobody").
inline int RunUnprivileged(const std::function<int()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return 250;
    if (pid == 0) {
        if (geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(251);
        }
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 252;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 253;
}

// Makes a folder the unprivileged child of RunUnprivileged may use as its own.
inline bool MakeUnprivilegedFolder(const std::string& parent, const std::string& path) {
    // The scratch folder itself stays private; passing through it is enough.
    if (chmod(parent.c_str(), 0711) != 0) return false;
    if (mkdir(path.c_str(), 0755) != 0) return false;
    if (geteuid() == 0 && chown(path.c_str(), 65534, 65534) != 0) return false;
    return true;
}

}  // namespace tree
