#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/os/XEvent.h"
#include "tags/media/KVMediaFileInfo.h"

// Told on the main thread how many entries just arrived.
class KVFileInfoCacheCallback {
 public:
  virtual ~KVFileInfoCacheCallback() = default;
  virtual void onInfosLoaded(size_t count) = 0;
};

// Forwards to a callback while it lives, so that a view can register itself without the
// cache keeping it alive.
class KVFileInfoCacheCallbackWeakRef : public KVFileInfoCacheCallback {
 public:
  explicit KVFileInfoCacheCallbackWeakRef(std::weak_ptr<KVFileInfoCacheCallback> callback)
      : callback(std::move(callback)) {}
  void onInfosLoaded(size_t count) override {
    if (auto target = callback.lock()) target->onInfosLoaded(count);
  }
  std::weak_ptr<KVFileInfoCacheCallback> callback;
};

// Turns each loaded record into what the cache keeps (on the loader's thread).
class KVFileInfoTransform {
 public:
  virtual ~KVFileInfoTransform() = default;
  virtual std::any transformInfo(const KVMediaFileInfo::Ptr& info) = 0;
};

// Keeps a std::shared_ptr<KVFileInfoColumns> per file.
class KVFileInfoTransform_Columns : public KVFileInfoTransform {
 public:
  std::any transformInfo(const KVMediaFileInfo::Ptr& info) override;
};

// Reads the information of a list of files on a background thread and hands it to the
// main thread in batches, at most about once a second, so that a long list neither
// blocks the window nor floods it with updates. Entry i always belongs to file i. The
// first 500 files load at once; the rest only while a callback is registered (a list
// that nobody looks at costs nothing beyond its first screens). The owner calls
// shutdown() when its list goes away; the loader's thread keeps the cache alive until it
// ends.
//
// Everything but the loader runs on the main thread; batches reach it through
// XPostToMainThread.
class KVFileInfoCache : public std::enable_shared_from_this<KVFileInfoCache> {
 public:
  // Files loaded before anybody has to listen.
  static constexpr size_t kLoadWithoutCallback = 500;
  // Milliseconds between two hand-overs, and of one wait while nobody listens.
  static constexpr int kHandOverMs = 1000;
  static constexpr int kIdleWaitMs = 500;

  // Entries hold a std::shared_ptr<KVFileInfoColumns>.
  static std::shared_ptr<KVFileInfoCache> initColumnInfoForURLs(std::vector<std::string> paths);
  // Entries hold a KVMediaFileInfo::Ptr.
  static std::shared_ptr<KVFileInfoCache> initForURLs(std::vector<std::string> paths);
  // Entries hold what the transform answers (the record itself without one).
  static std::shared_ptr<KVFileInfoCache> initForURLs(std::vector<std::string> paths,
                                                      std::shared_ptr<KVFileInfoTransform> transform);
  ~KVFileInfoCache();
  KVFileInfoCache(const KVFileInfoCache&) = delete;
  KVFileInfoCache& operator=(const KVFileInfoCache&) = delete;

  void addCallback(const std::shared_ptr<KVFileInfoCacheCallback>& callback);
  void removeCallback(const std::shared_ptr<KVFileInfoCacheCallback>& callback);
  // Stops the loader at its next check; batches on their way are dropped.
  void shutdown();

  // Whether the loader's thread still runs (any thread may ask).
  bool isLoading() const { return mLoading.load(); }
  size_t count() const { return mURLs.size(); }
  size_t countLoaded() const { return mContent.size(); }
  const std::vector<std::any>& allInfosLoaded() const { return mContent; }
  // Empty when the index is not below countLoaded().
  std::any infoForIndex(size_t index) const;
  template <class T>
  std::shared_ptr<T> entryAt(size_t index) const {
    const std::any entry = infoForIndex(index);
    const auto* value = std::any_cast<std::shared_ptr<T>>(&entry);
    return value ? *value : nullptr;
  }
  // No range check of its own.
  const std::string& urlForIndex(size_t index) const { return mURLs[index]; }

 private:
  KVFileInfoCache(std::vector<std::string> paths, std::shared_ptr<KVFileInfoTransform> transform);
  void worker();
  void workerPassAt(size_t index, std::vector<std::any>& batch);
  void workerUpdate(std::vector<std::any> batch);
  void updater(std::vector<std::any> batch);

  const std::vector<std::string> mURLs;
  std::vector<std::any> mContent;
  std::set<std::shared_ptr<KVFileInfoCacheCallback>> mCallbacks;
  // Set while a callback is registered, and by shutdown.
  XEvent mShouldWork;
  XEvent mShouldQuit;
  const std::shared_ptr<KVFileInfoTransform> mTransform;
  std::atomic<bool> mLoading{true};
};
