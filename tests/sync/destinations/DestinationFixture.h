#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DestinationTestEnv.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "tags/NTag.h"

// A song of the test library: its file below the library folder, the tags the naming
// template reads, the hash the engine knows it by and its size in bytes.
struct Track {
  std::string file;  // below the library folder
  std::string artist, album, title;
  int64_t hash;
  size_t bytes;
};

// Bytes that differ with the seed, so that a file stored under another track's name shows.
inline std::string Pattern(size_t bytes, char seed) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(seed + i * 7 + i / 251);
  return text;
}

// Names in a folder, hidden ones included, sorted.
inline std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the tests of one destination kind share: the environment, a library folder with
// the sources, and the sync's settings with its "uniqueid" and "Type".
class DestinationFixture : public ::testing::Test {
protected:
  DestinationFixture(const wchar_t* uniqueId, const wchar_t* type) {
    library = env.Root() + "/lib";
    std::filesystem::create_directories(library);
    settings.SetTag(L"uniqueid", uniqueId);
    settings.SetTag(L"Type", type);
  }

  // The track's source file below the library folder, its bytes seeded by its hash.
  void MakeSource(const Track& t) {
    DestinationTestEnv::WriteText(library + "/" + t.file, Pattern(t.bytes, static_cast<char>(t.hash)));
  }

  // Opens the destination as the engine does before a run.
  bool OpenDestination(clFileAccessCommon& dest) {
    dest.IsAccessible(settings);
    dest.SetLog(env.Log());
    return dest.Open(settings, env.Log());
  }

  // Stores the track's source as the engine does, named by the template from its tags.
  bool StoreTrack(clFileAccessCommon& dest, const Track& t, const wchar_t* naming, int32_t folder,
                  STCopyFileShared& transfer, int64_t* added, bool* stop) {
    NTag values;
    values.SetTag(L"artist", DestinationTestEnv::W(t.artist).p);
    values.SetTag(L"album", DestinationTestEnv::W(t.album).p);
    values.SetTag(L"title", DestinationTestEnv::W(t.title).p);
    return dest.StoreFile(folder, DestinationTestEnv::W(library + "/" + t.file).p, values, naming, t.hash,
                          1000 + t.hash, transfer, added, stop);
  }
  // A store as the engine ends it: held-back copies completed (a failure there fails it).
  bool StoreAndComplete(clFileAccessCommon& dest, const Track& t, const wchar_t* naming, int32_t folder,
                        STCopyFileShared& transfer, int64_t* added, bool* stop) {
    const bool stored = StoreTrack(dest, t, naming, folder, transfer, added, stop);
    const bool completed = dest.CompleteStores();
    if (!completed && clFileAccessCommon::EndsStoring(dest.LastFailure())) *stop = true;
    return stored && completed;
  }

  DestinationTestEnv env;
  std::string library;
  NTag settings;
};
