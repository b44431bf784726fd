#include "foundation/watch/XFolderChangeStream.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/os/XEvent.h"
#include "foundation/files/XFindFile.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XThread.h"
#include "platform/FolderWatcher.h"
#include "platform/VolumeInfo.h"

namespace {

std::string Native(const XStr& path) {
    return XNativePath::Encode(path.p);
}

XStr WithoutTrailingSlash(const XStr& path) {
    XStr result(path.p);
    if (result.Length() > 1) XPath::RemoveTrailingSlashes(result);
    if (result.IsEmpty() && path.Length() > 0) result = L"/";
    return result;
}

// What polling remembers of one entry. Folders are remembered only as being there: their
// own time changes with every entry added or removed, which is reported through that
// entry already.
struct Stamp {
    bool folder = false;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    int64_t size = 0;
    bool operator==(const Stamp&) const = default;
};

using Snapshot = std::map<std::wstring, Stamp>;

Stamp StampOf(const struct stat& st) {
    Stamp stamp;
    stamp.folder = S_ISDIR(st.st_mode);
    if (!stamp.folder) {
        stamp.seconds = st.st_mtim.tv_sec;
        stamp.nanoseconds = st.st_mtim.tv_nsec;
        stamp.size = st.st_size;
    }
    return stamp;
}

// The root and what lies below it (only its own entries when not recursive). Links below
// the root are looked at, never followed, so a link cannot lead the walk round in a loop;
// the root itself is followed, as the kernel watch follows it: a library reached through
// a link (a share mounted elsewhere) is watched, not the link.
void TakeSnapshot(const XStr& root, bool recursive, Snapshot& snapshot) {
    struct stat st;
    if (stat(Native(root).c_str(), &st) != 0) return;
    snapshot[root.p] = StampOf(st);
    if (!S_ISDIR(st.st_mode)) return;
    std::vector<XStr> folders{root};
    std::set<std::pair<dev_t, ino_t>> seen{{st.st_dev, st.st_ino}};
    while (!folders.empty()) {
        XStr folder = folders.back();
        folders.pop_back();
        XFindFile find(L"*", folder.p);
        find.SetNoFollow(true);
        while (find.FindNext()) {
            snapshot[find.CurrentPath.p] = StampOf(find.Stat);
            // A bind mount can show a folder inside itself.
            if (recursive && find.IsFolder() && seen.insert({find.Stat.st_dev, find.Stat.st_ino}).second)
                folders.push_back(find.CurrentPath);
        }
    }
}

XStr ParentOf(const std::wstring& path) {
    return WithoutTrailingSlash(XPath::GetFolder(XStr(path.c_str())));
}

void Compare(const Snapshot& before, const Snapshot& after, const std::set<std::wstring>& roots,
             std::set<std::wstring>& changed) {
    auto note = [&](const std::wstring& path, const Stamp* was, const Stamp* now) {
        if (roots.count(path)) {
            changed.insert(path);
            return;
        }
        changed.insert(ParentOf(path).p);
        // A folder that came or went is itself a changed folder.
        if ((was && was->folder) != (now && now->folder)) changed.insert(path);
    };
    auto a = before.begin();
    auto b = after.begin();
    while (a != before.end() || b != after.end()) {
        if (b == after.end() || (a != before.end() && a->first < b->first)) {
            note(a->first, &a->second, nullptr);
            ++a;
        } else if (a == before.end() || b->first < a->first) {
            note(b->first, nullptr, &b->second);
            ++b;
        } else {
            if (!(a->second == b->second)) note(a->first, &a->second, &b->second);
            ++a;
            ++b;
        }
    }
}

}  // namespace

struct XFolderChangeStream::State {
    Callback callback;
    bool recursive = false;
    uint32_t latencyMs = 1000;
    uint32_t pollIntervalMs = kDefaultPollIntervalMs;

    // Serialises the callback between the two threads, and guards what follows.
    std::recursive_mutex lock;
    bool stopping = false;
    std::vector<XStr> pollRoots;

    std::unique_ptr<platform::FolderWatcher> watcher;
    XThread kernelThread;
    XThread pollThread;

    void Deliver(const Changes& changes) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (!stopping && callback) callback(changes);
    }

    // Called with the lock held.
    bool StartPolling(const std::shared_ptr<State>& self) {
        if (pollThread.Running) return true;
        return pollThread.StartFunction([self](XEvent* stop) { self->PollLoop(stop); });
    }

    void AddPollRoots(const std::vector<XStr>& roots, const std::shared_ptr<State>& self) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (stopping) return;
        for (const XStr& root : roots) {
            bool known = false;
            for (const XStr& r : pollRoots) known = known || r == root;
            if (!known) pollRoots.push_back(root);
        }
        StartPolling(self);
    }

    // Only the polling thread touches these once it runs; Start fills in the first look
    // before, so that a change made right after Start returns is not taken as the start.
    std::map<std::wstring, Snapshot> snapshots;

    void PollLoop(XEvent* stop) {
        while (!stop->Wait(static_cast<int>(pollIntervalMs))) {
            std::vector<XStr> roots;
            {
                std::lock_guard<std::recursive_mutex> hold(lock);
                roots = pollRoots;
            }
            std::set<std::wstring> changed;
            for (const XStr& root : roots) {
                Snapshot now;
                TakeSnapshot(root, recursive, now);
                auto known = snapshots.find(root.p);
                // A folder handed over later was reported as changed when it was handed
                // over; its first look is only the base for the next.
                if (known != snapshots.end()) Compare(known->second, now, {root.p}, changed);
                snapshots[root.p] = std::move(now);
            }
            if (changed.empty()) continue;
            Changes changes;
            for (const std::wstring& folder : changed) changes.folders.Add(folder.c_str());
            Deliver(changes);
        }
    }

    void KernelLoop(XEvent* stop, const std::shared_ptr<State>& self) {
        watcher->Run(
            stop->fd[0],
            [&](const platform::FolderChanges& raw) {
                Changes changes;
                changes.everything = raw.everything;
                for (const std::string& folder : raw.folders) changes.folders.Add(XNativePath::Decode(folder.c_str()));
                std::vector<XStr> unwatched;
                for (const std::string& folder : raw.unwatched) unwatched.push_back(XNativePath::Decode(folder.c_str()));
                if (!unwatched.empty()) AddPollRoots(unwatched, self);
                Deliver(changes);
            },
            std::chrono::milliseconds(latencyMs));
    }
};

XFolderChangeStream::XFolderChangeStream() = default;

XFolderChangeStream::~XFolderChangeStream() {
    Stop();
}

bool XFolderChangeStream::Start(const XStrList& roots, bool recursive, uint32_t latencyMs, Callback callback,
                                Mode mode, uint32_t pollIntervalMs) {
    Stop();
    if (roots.Count() == 0) return false;
    auto fresh = std::make_shared<State>();
    fresh->callback = std::move(callback);
    fresh->recursive = recursive;
    fresh->latencyMs = latencyMs;
    fresh->pollIntervalMs = pollIntervalMs == 0 ? kDefaultPollIntervalMs : pollIntervalMs;

    std::vector<XStr> kernelRoots;
    std::vector<XStr> pollRoots;
    for (int64_t i = 0; i < roots.Count(); ++i) {
        XStr root = WithoutTrailingSlash(XStr(roots.GetText(i)));
        if (root.IsEmpty()) continue;
        std::string native = Native(root);
        struct stat st;
        bool local = mode == Mode::Auto && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                     !platform::VolumeInfo::IsNetworkFileSystem(native);
        (local ? kernelRoots : pollRoots).push_back(root);
    }
    if (kernelRoots.empty() && pollRoots.empty()) return false;

    if (!kernelRoots.empty()) {
        std::vector<std::string> native;
        for (const XStr& root : kernelRoots) native.push_back(Native(root));
        fresh->watcher = std::make_unique<platform::FolderWatcher>();
        std::string error;
        if (fresh->watcher->Open(native, recursive, &error)) {
            for (const std::string& folder : fresh->watcher->UnwatchedAtOpen())
                pollRoots.push_back(XNativePath::Decode(folder.c_str()));
        } else {
            // No inotify to be had (instance limit, a root that vanished just now): the
            // folders are still watched, by looking.
            fresh->watcher.reset();
            pollRoots.insert(pollRoots.end(), kernelRoots.begin(), kernelRoots.end());
        }
    }

    for (const XStr& root : pollRoots) TakeSnapshot(root, recursive, fresh->snapshots[root.p]);

    bool ok = true;
    {
        std::lock_guard<std::recursive_mutex> hold(fresh->lock);
        fresh->pollRoots = pollRoots;
        if (fresh->watcher) {
            std::shared_ptr<State> self = fresh;
            ok = fresh->kernelThread.StartFunction([self](XEvent* stop) { self->KernelLoop(stop, self); });
        }
        if (ok && !pollRoots.empty()) ok = fresh->StartPolling(fresh);
    }
    state = fresh;
    if (!ok) Stop();
    return ok;
}

void XFolderChangeStream::Stop() {
    std::shared_ptr<State> old = std::move(state);
    state.reset();
    if (!old) return;
    bool onStreamThread = false;
    {
        std::lock_guard<std::recursive_mutex> hold(old->lock);
        old->stopping = true;
        pthread_t self = pthread_self();
        for (XThread* thread : {&old->kernelThread, &old->pollThread}) {
            if (!thread->Running) continue;
            if (pthread_equal(thread->Handle, self)) onStreamThread = true;
            thread->RequestStop(false);
        }
        if (onStreamThread) {
            // Asked from inside a report: a thread cannot wait for itself, and the other
            // one may be waiting for the lock this thread holds. Both end on their own
            // once the report returns; each holds the state until then.
            old->kernelThread.Detach();
            old->pollThread.Detach();
        }
    }
    if (onStreamThread) return;
    old->kernelThread.Join();
    old->pollThread.Join();
}

bool XFolderChangeStream::IsRunning() const {
    return state != nullptr;
}
