/*
 * Turns raw folder-change reports into a single call on a weakly held client. Folder paths are
 * kept twice, as the given list that the stream is started on and as a set of normalised keys that
 * reports are matched against. Reports arrive through the stream's callback, pass the folder test
 * and reach the client; a report of lost events skips that test. Setters stop the stream before
 * touching the fields its callback reads.
 */
#include "foundation/watch/KVCFileChangeNotify.h"

#include <cmath>

#include "foundation/watch/XFolderChangeStream.h"
#include "foundation/files/XPath.h"

namespace {

// "/music/" and "/music" name the same folder; reports never carry the slash.
std::wstring FolderKey(const wchar_t* path) {
    XStr key(path ? path : L"");
    if (key.Length() > 1) XPath::RemoveTrailingSlashes(key);
    // A path made of slashes alone may be stripped to nothing; it still means the root, while a
    // null or empty path keeps the empty key.
    if (key.IsEmpty() && path && path[0]) key = L"/";
    return key.p;
}

}  // namespace

KVCFileChangeNotify::KVCFileChangeNotify() = default;

KVCFileChangeNotify::~KVCFileChangeNotify() {
    watcherStop();
}

void KVCFileChangeNotify::setWatchedFolders(const XStrList* folders) {
    watcherStop();
    mWatchedFolders.RemoveAll();
    mWatchedFoldersSet.clear();
    if (folders) {
        mWatchedFolders.Copy(*folders);
        for (int64_t i = 0; i < folders->Count(); ++i) mWatchedFoldersSet.insert(FolderKey(folders->GetText(i)));
    }
    watcherStart();
}

void KVCFileChangeNotify::setWatchedFolder(const wchar_t* folder) {
    if (!folder) {
        setWatchedFolders(nullptr);
        return;
    }
    XStrList one;
    one.Add(folder);
    setWatchedFolders(&one);
}

XStr KVCFileChangeNotify::watchedFolder() const {
    return XStr(mWatchedFolders.GetText(0));
}

void KVCFileChangeNotify::setRecursive(bool recursive) {
    watcherStop();
    mRecursive = recursive;
    watcherStart();
}

void KVCFileChangeNotify::setLatency(double seconds) {
    watcherStop();
    mLatency = seconds;
    watcherStart();
}

void KVCFileChangeNotify::setNotifyClient(std::weak_ptr<KVCFileChangeNotifyClient> client) {
    watcherStop();
    mNotifyClient = std::move(client);
    watcherStart();
}

void KVCFileChangeNotify::watcherStart() {
    if (mWatchedFolders.Count() == 0 || mNotifyClient.expired()) return;
    watcherStop();
    double ms = mLatency * 1000.0;
    // Clamped before the cast, since converting an out-of-range double to an integer is undefined.
    // 0.25 s gives 250 and 7200 s is held at 3600000, but negative, NaN and infinite values give
    // 0.
    uint32_t latencyMs = std::isfinite(ms) && ms > 0 ? (ms < 3600000.0 ? static_cast<uint32_t>(ms) : 3600000u) : 0;
    auto stream = std::make_unique<XFolderChangeStream>();
    bool started = stream->Start(mWatchedFolders, mRecursive, latencyMs, [this](const XFolderChangeStream::Changes& changes) {
        if (changes.everything) {
            // Events were lost; whatever the folders, something may have changed in them.
            if (auto client = mNotifyClient.lock()) client->onFileChangeEventFrom(this);
            return;
        }
        onEventWithFolders(changes.folders);
    });
    // A stream that failed to start is discarded here, so isWatching() stays false.
    if (started) m_stream = std::move(stream);
}

void KVCFileChangeNotify::watcherStop() {
    if (!m_stream) return;
    // Moved out first: stopping from inside a report destroys the stream object while its
    // thread finishes on its own.
    std::unique_ptr<XFolderChangeStream> stream = std::move(m_stream);
    stream->Stop();
}

void KVCFileChangeNotify::shutdown() {
    watcherStop();
}

void KVCFileChangeNotify::dispose() {
    watcherStop();
    // With no client left, later setters still store their values, but watcherStart() returns
    // early until a new client is set.
    mNotifyClient.reset();
}

bool KVCFileChangeNotify::isWatching() const {
    return m_stream != nullptr;
}

void KVCFileChangeNotify::onEventWithFolders(const XStrList& paths) {
    if (!testChangedFolders(paths)) return;
    if (auto client = mNotifyClient.lock()) client->onFileChangeEventFrom(this);
}

bool KVCFileChangeNotify::testChangedFolders(const XStrList& paths) const {
    if (mRecursive) return true;
    for (int64_t i = 0; i < paths.Count(); ++i) {
        std::wstring path = FolderKey(paths.GetText(i));
        if (mWatchedFoldersSet.count(path)) return true;
        // With "/music" watched, "/music/new" counts through its parent, but "/music/a/b" does
        // not, as its parent is "/music/a".
        XStr parent = XPath::GetFolder(XStr(path.c_str()));
        if (parent.Length() > 0 && parent.Compare(path.c_str()) != 0 && mWatchedFoldersSet.count(FolderKey(parent.p)))
            return true;
    }
    return false;
}
