#include "rq/proxyChallengeCache.h"

#include <map>
#include <mutex>

namespace RQ {

namespace {

struct cache {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> lists;
};

// Made on first use (thread-safely) and destroyed at exit.
cache& theCache() {
  static cache instance;
  return instance;
}

}  // namespace

std::vector<std::string> proxyChallengeCache::load(const std::string& key) {
  cache& c = theCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  const auto found = c.lists.find(key);
  return found == c.lists.end() ? std::vector<std::string>() : found->second;
}

void proxyChallengeCache::store(const std::string& key, const std::vector<std::string>& challenges) {
  cache& c = theCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.lists[key] = challenges;
}

}  // namespace RQ
