#pragma once

#include <vector>

#include "foundation/text/XStr.h"

// Process-wide facts the user interface asks for: the internet switch, the standard tag
// fields, the genre lists, paths in the profile folder and the processor count. Class
// queries only; the one state kept is the cached genre list of standardGenres.
class KVGlobalOptions {
public:
  // False when the setting "NoInternetForKV" (under the settings store's default key, so
  // valid once the engine exists; missing counts as 0) is nonzero.
  static bool allowInterentAccess();
  // The 38 standard tag field names ("Artist", "Album", "Title", ... "Show Work
  // Movement"), sorted by the localised standard comparison (see KVLocalizedText); a
  // null locale takes the process's own.
  static std::vector<XStr> standardMetaFields(const char* locale = nullptr);
  // The built-in genre list (the ID3v1 list 0 to 125 with its common extension) in
  // number order.
  static std::vector<XStr> hardcodedGenres();
  // The user's genre list, read now ("genres.txt" in the profile, GenreList::LoadGenres).
  static std::vector<XStr> standardGenresImpl();
  // standardGenresImpl of the first call, kept for the life of the process.
  static std::vector<XStr> standardGenres();
  // The profile folder joined with the name, with exactly one "/" between them.
  static XStr pathInProfile(const wchar_t* name);
  // The hardware threads the system reports (at least 1).
  static int numCPUs();
  static int numThreads() { return numCPUs(); }
};
