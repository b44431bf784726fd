/*
 * Turns FEAT replies into feature flags and keeps them in one process-wide map keyed by server.
 * Look-ups and changes take the same mutex and copy the flags, so callers never hold a reference
 * into the map; parsing touches no shared state.
 */
#include "rq/ftpFeatureCache.h"

#include <map>
#include <mutex>

namespace RQ {

namespace {

std::mutex& cacheMutex() {
  // Created on first use, so it is ready even for a caller that runs during static initialisation.
  static std::mutex m;
  return m;
}

std::map<std::string, ftpServerFeatures>& cache() {
  static std::map<std::string, ftpServerFeatures> entries;
  return entries;
}

bool featureMatches(const std::string& line, const char* keyword) {
  const std::string key(keyword);
  if (line.compare(0, key.size(), key) != 0) return false;
  // "MLST size*;" matches MLST, while "UTF8X" does not match UTF8.
  return line.size() == key.size() || line[key.size()] == ' ';
}

}  // namespace

bool ftpFeatureCache::lookup(const std::string& serverKey, ftpServerFeatures& features) {
  std::lock_guard<std::mutex> lock(cacheMutex());
  auto found = cache().find(serverKey);
  if (found == cache().end()) return false;
  features = found->second;
  return true;
}

void ftpFeatureCache::store(const std::string& serverKey, const ftpServerFeatures& features) {
  std::lock_guard<std::mutex> lock(cacheMutex());
  cache()[serverKey] = features;
}

void ftpFeatureCache::setUtf8Implicit(const std::string& serverKey) {
  std::lock_guard<std::mutex> lock(cacheMutex());
  // An unknown server gets a new entry here with the other flags false, and lookup then reports it
  // as known.
  cache()[serverKey].utf8Implicit = true;
}

ftpServerFeatures ftpFeatureCache::parseFeatureList(const std::vector<std::string>& lines) {
  ftpServerFeatures features;
  for (const std::string& line : lines) {
    if (featureMatches(line, "UTF8"))
      features.utf8 = true;
    else if (featureMatches(line, "MLST") || featureMatches(line, "MLSD"))
      features.mlst = true;
    else if (featureMatches(line, "PROT"))
      features.prot = true;
    else if (featureMatches(line, "PBSZ"))
      features.pbsz = true;
  }
  return features;
}

}  // namespace RQ
