#pragma once
// The naming tokens of an encoder's command-line template: the tokens of the naming
// token table marked for encoder templates ("[artist]", "[title]", "[unique]",
// "[extension]", "[frequency]", "[channels]", "[channels_subone]", "[bits_per_sample]",
// "[bytes_per_sample]", "[date]", "[time]", "[day_of_week]" and "[now_year]"), plus the
// extra tokens the caller names. Each becomes the value of its tag item, made as the
// table says (the empty text when there is none); other bracketed text stays as it is.
// Values go in unchanged otherwise: no file-name cleaning, several values kept.

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class NTag;

XStr ExpandNamingTokens(const XStr& text, NTag& tags, const XStrList& extraTokens);

// The items "date" (YYYY-MM-DD), "time" (HH:MM:SS), "day_of_week" (0 for Sunday) and
// "now_year" of the current local time, made as the naming templates make them.
void AddNamingDateItems(NTag& tags);
