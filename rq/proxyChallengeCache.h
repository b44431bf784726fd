#pragma once

// The proxies' authentication challenges, kept for the whole process so that later
// requests through the same proxy authenticate at once. Keys name a proxy (its host and
// port); every operation holds the cache's mutex and works on copies.

#include <string>
#include <vector>

namespace RQ {

class proxyChallengeCache {
 public:
  // A copy of the key's list; empty when the key is absent.
  static std::vector<std::string> load(const std::string& key);
  // Inserts or replaces the key's list.
  static void store(const std::string& key, const std::vector<std::string>& challenges);
};

}  // namespace RQ
