#pragma once

#include <vector>

#include "foundation/text/XStr.h"

// The application-wide word lists the views share: the standard tag fields and the
// genre lists.
class KVGlobalOptions {
public:
  // The 38 standard tag field names ("Artist", "Album", "Title", ... "Show Work
  // Movement"), sorted by the localised standard comparison (see KVLocalizedText); a
  // null locale takes the process's own.
  static std::vector<XStr> standardMetaFields(const char* locale = nullptr);
  // The user's genre list ("genres.txt", GenreList::LoadGenres).
  static std::vector<XStr> genres();
  // The built-in genre list in ID3v1 table order.
  static std::vector<XStr> standardGenres();
};
