#pragma once

#include "foundation/text/XStr.h"

// The text forms of the ID Tag Processing page. Values of the effect's settings text
// travel inside double quotes, so a double quote typed by the user is written in an
// escaped form the effect decodes again; multi-line texts (script, word replacements,
// rules) carry their line breaks escaped too.
class KVCIDTagPageText {
public:
  // Every double quote becomes "{qtD}" (additions, mappings and deletions).
  static XStr makeCLISafe(const wchar_t* text);
  // Every "{qtD}" becomes a double quote.
  static XStr importCLISafe(const wchar_t* text);
  // Every "=" of a tag name becomes "-": the effect splits "name=value" at the first "=".
  static XStr tagNameSanity(const wchar_t* name);
  // Every line feed becomes "{_RET_}", then every double quote "{_QUTE_}".
  static XStr escapeString(const wchar_t* text);
  // Every "{_RET_}" becomes a line feed, then every "{_QUTE_}" a double quote.
  static XStr unEscapeString(const wchar_t* text);
};
