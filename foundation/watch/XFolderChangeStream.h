#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/containers/XStrList.h"

// The change feed under the folder watchers: watches a set of folders on threads of its
// own and hands coalesced reports to a callback, on those threads.
//
// Local folders are watched through the kernel (inotify, one watch per folder, new
// sub-folders added as they appear, changes gathered for the latency after the first of a
// burst). Folders on network file systems, where the kernel sees only changes made
// through this machine, folders that do not exist (yet) and folders the kernel cannot
// watch (watch limit) are polled instead: their entries' modification times and sizes
// are compared with the previous look, every poll interval.
class XFolderChangeStream {
public:
    struct Changes {
        // Events were lost: anything below the roots may have changed.
        bool everything = false;
        // Folders in which an entry appeared, vanished or changed; also new and vanished
        // folders themselves. Without trailing '/', each once.
        XStrList folders;
    };
    using Callback = std::function<void(const Changes&)>;

    enum class Mode {
        Auto,  // the kernel where it can see the changes, polling elsewhere
        Poll,  // polling only
    };

    static constexpr uint32_t kDefaultPollIntervalMs = 2000;

    XFolderChangeStream();
    // Stop.
    ~XFolderChangeStream();
    XFolderChangeStream(const XFolderChangeStream&) = delete;
    XFolderChangeStream& operator=(const XFolderChangeStream&) = delete;

    // Stops a running stream, then watches the roots (and, when recursive, everything
    // below them). False when there is no root or no thread could be started.
    bool Start(const XStrList& roots, bool recursive, uint32_t latencyMs, Callback callback, Mode mode = Mode::Auto,
               uint32_t pollIntervalMs = kDefaultPollIntervalMs);
    // Ends the threads; once it returns no callback runs any more. Called from the
    // callback itself it only asks them to end: they finish on their own afterwards.
    void Stop();
    bool IsRunning() const;

private:
    struct State;
    std::shared_ptr<State> state;
};
