#pragma once

#include <memory>
#include <set>
#include <string>

#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

class KVCFileChangeNotify;
class XFolderChangeStream;

// Receives the reports of a KVCFileChangeNotify.
class KVCFileChangeNotifyClient {
public:
    virtual ~KVCFileChangeNotifyClient() = default;
    // Something changed in the notifier's folders. Called on the notifier's watch thread,
    // one report at a time; the client may change or stop the notifier from here, as long
    // as its owner does not call the notifier at the same time.
    virtual void onFileChangeEventFrom(KVCFileChangeNotify* notifier) = 0;
};

// Watches a set of folders and tells a client when something changed in them: with
// recursive set anywhere below them, otherwise only the folders' own entries. Changes of
// a burst are gathered for the latency (one second unless set) and reported once.
//
// The watch runs while there are folders and a client; every setter stops it and starts
// it again with the new values. The client is held weakly: once it is gone, no watch
// starts any more.
class KVCFileChangeNotify {
public:
    KVCFileChangeNotify();
    ~KVCFileChangeNotify();
    KVCFileChangeNotify(const KVCFileChangeNotify&) = delete;
    KVCFileChangeNotify& operator=(const KVCFileChangeNotify&) = delete;

    // A copy of the list; null clears it.
    void setWatchedFolders(const XStrList* folders);
    // A list of that one folder; null clears it.
    void setWatchedFolder(const wchar_t* folder);
    // The first folder, or the empty text.
    XStr watchedFolder() const;
    const XStrList& watchedFolders() const { return mWatchedFolders; }

    void setRecursive(bool recursive);
    bool recursive() const { return mRecursive; }
    void setLatency(double seconds);
    double latency() const { return mLatency; }
    void setNotifyClient(std::weak_ptr<KVCFileChangeNotifyClient> client);
    std::weak_ptr<KVCFileChangeNotifyClient> notifyClient() const { return mNotifyClient; }

    // Starts watching, unless there is no folder or no client.
    void watcherStart();
    void watcherStop();
    void shutdown();
    // Stops and forgets the client.
    void dispose();
    // Whether a watch is running.
    bool isWatching() const;

    // One report: the folders in which something changed. The client hears of it when
    // testChangedFolders agrees.
    void onEventWithFolders(const XStrList& paths);
    // Recursive: any report counts. Otherwise a path counts when it is one of the watched
    // folders, or lies directly inside one (a sub-folder that came or went). Trailing
    // '/' do not matter.
    bool testChangedFolders(const XStrList& paths) const;

private:
    XStrList mWatchedFolders;
    std::set<std::wstring> mWatchedFoldersSet;
    std::weak_ptr<KVCFileChangeNotifyClient> mNotifyClient;
    double mLatency = 1.0;
    bool mRecursive = false;
    std::unique_ptr<XFolderChangeStream> m_stream;
};
