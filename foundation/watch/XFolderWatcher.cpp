#include "foundation/watch/XFolderWatcher.h"

#include <mutex>

#include "foundation/watch/XFolderChangeStream.h"
#include "foundation/containers/XStrList.h"

namespace {

// The latency of the change stream: a copy of a whole album raises the flag once.
constexpr uint32_t kLatencyMs = 1000;

}  // namespace

struct XFolderWatcher::Worker {
    // The flag outlives a stream thread that is still finishing, so it is shared.
    struct Flag {
        std::mutex lock;
        bool changed = false;
    };
    std::shared_ptr<Flag> flag = std::make_shared<Flag>();
    XFolderChangeStream stream;
};

XFolderWatcher::XFolderWatcher() = default;

XFolderWatcher::~XFolderWatcher() {
    Stop();
}

void XFolderWatcher::Start(const wchar_t* path, bool initiallyChanged) {
    Stop();
    Path = path ? path : L"";
    worker = std::make_unique<Worker>();
    worker->flag->changed = initiallyChanged;
    std::shared_ptr<Worker::Flag> flag = worker->flag;
    XStrList roots;
    roots.Add(Path);
    worker->stream.Start(roots, true, kLatencyMs, [flag](const XFolderChangeStream::Changes&) {
        std::lock_guard<std::mutex> hold(flag->lock);
        flag->changed = true;
    });
}

void XFolderWatcher::Stop() {
    if (worker) {
        worker->stream.Stop();
        worker.reset();
    }
    Path = L"";
}

bool XFolderWatcher::HasChanged() {
    if (!worker) return false;
    std::lock_guard<std::mutex> hold(worker->flag->lock);
    bool changed = worker->flag->changed;
    worker->flag->changed = false;
    return changed;
}
