/*
 * Loads file records on a background thread and publishes them on the main thread. The worker
 * collects entries in a batch of its own, workerUpdate posts it, and updater appends it to
 * mContent and tells the callbacks. Because only updater adds to mContent, it needs no lock; the
 * two events and mLoading are what the threads share. Files are read and batches posted in list
 * order, which keeps entry i paired with file i.
 */
#include "app/shell/KVFileInfoCache.h"

#include <chrono>

#include "app/shell/KVFileInfoColumns.h"
#include "foundation/os/XMainThread.h"

std::any KVFileInfoTransform_Columns::transformInfo(const KVMediaFileInfo::Ptr& info) {
  return std::make_shared<KVFileInfoColumns>(*info);
}

std::shared_ptr<KVFileInfoCache> KVFileInfoCache::initColumnInfoForURLs(std::vector<std::string> paths) {
  return initForURLs(std::move(paths), std::make_shared<KVFileInfoTransform_Columns>());
}

std::shared_ptr<KVFileInfoCache> KVFileInfoCache::initForURLs(std::vector<std::string> paths) {
  return initForURLs(std::move(paths), nullptr);
}

std::shared_ptr<KVFileInfoCache> KVFileInfoCache::initForURLs(std::vector<std::string> paths,
                                                              std::shared_ptr<KVFileInfoTransform> transform) {
  std::shared_ptr<KVFileInfoCache> cache(new KVFileInfoCache(std::move(paths), std::move(transform)));
  // The thread holds the cache until the worker returns.
  XRunInBackground([cache] {
    cache->worker();
    // Cleared once the last batch is posted, not once it has arrived, so countLoaded() may still
    // grow after isLoading() turns false.
    cache->mLoading = false;
  });
  return cache;
}

KVFileInfoCache::KVFileInfoCache(std::vector<std::string> paths, std::shared_ptr<KVFileInfoTransform> transform)
    : mURLs(std::move(paths)), mTransform(std::move(transform)) {
  // Room for every file up front, so appending batches never moves entries already loaded.
  mContent.reserve(mURLs.size());
}

KVFileInfoCache::~KVFileInfoCache() = default;

void KVFileInfoCache::addCallback(const std::shared_ptr<KVFileInfoCacheCallback>& callback) {
  if (!callback) return;
  // The first callback wakes a worker that is waiting beyond the first 500 files.
  if (mCallbacks.empty()) mShouldWork.Set();
  mCallbacks.insert(callback);
}

void KVFileInfoCache::removeCallback(const std::shared_ptr<KVFileInfoCacheCallback>& callback) {
  // Callbacks are matched by pointer, so the same object that was added must be passed, not a new
  // wrapper around the same target.
  mCallbacks.erase(callback);
  if (mCallbacks.empty()) mShouldWork.Drain();
}

void KVFileInfoCache::shutdown() { mShouldQuit.Set(); }

std::any KVFileInfoCache::infoForIndex(size_t index) const {
  return index < mContent.size() ? mContent[index] : std::any();
}

void KVFileInfoCache::worker() {
  using Clock = std::chrono::steady_clock;
  auto lastHandOver = Clock::now();
  std::vector<std::any> batch;
  size_t i = 0;
  for (;;) {
    if (i >= mURLs.size()) {
      // The remainder goes out at once, without waiting for the second to pass.
      if (!batch.empty()) workerUpdate(std::move(batch));
      return;
    }
    if (i < kLoadWithoutCallback) {
      if (mShouldQuit.IsSet()) return;
      workerPassAt(i++, batch);
    } else {
      // 1: quit (also when both are set), 2: work, 0: time-out.
      const int which = mShouldQuit.WaitEither(mShouldWork, kIdleWaitMs);
      if (which == 1) return;
      if (which == 2) workerPassAt(i++, batch);
    }
    const auto now = Clock::now();
    // This is checked after a timed-out wait too, so entries read before a pause still get out. If
    // the first 500 take 300 ms and nobody listens, the waits end at about 800 and 1300 ms, and
    // the second one hands them over.
    if (now - lastHandOver >= std::chrono::milliseconds(kHandOverMs)) {
      lastHandOver = now;
      if (!batch.empty()) {
        workerUpdate(std::move(batch));
        batch = {};
      }
    }
  }
}

void KVFileInfoCache::workerPassAt(size_t index, std::vector<std::any>& batch) {
  KVMediaFileInfo::Ptr info = KVMediaFileInfo::infoForFile(XStr::FromUTF8(mURLs[index].c_str()));
  if (mTransform)
    batch.push_back(mTransform->transformInfo(info));
  else
    batch.push_back(info);
}

void KVFileInfoCache::workerUpdate(std::vector<std::any> batch) {
  // The posted task owns the cache, so it survives until the batch is delivered even if the worker
  // has ended.
  auto self = shared_from_this();
  auto shared = std::make_shared<std::vector<std::any>>(std::move(batch));
  XPostToMainThread([self, shared] { self->updater(std::move(*shared)); });
}

void KVFileInfoCache::updater(std::vector<std::any> batch) {
  // Checked again here because shutdown() may come after the batch was posted.
  if (mShouldQuit.IsSet()) return;
  const size_t count = batch.size();
  for (auto& entry : batch) mContent.push_back(std::move(entry));
  // A callback may remove itself while it is told.
  const auto callbacks = mCallbacks;
  for (const auto& callback : callbacks) callback->onInfosLoaded(count);
}
