#pragma once
// The naming tokens of an encoder's command-line template: "[artist]", "[title]",
// "[unique]", "[extension]", "[frequency]", "[channels]", "[channels_subone]",
// "[bits_per_sample]", "[bytes_per_sample]", "[date]", "[time]", "[day_of_week]" and
// "[now_year]", plus the extra tokens the caller names. Each becomes the value of the
// tag item of that name (the empty text when there is none); other bracketed text stays
// as it is. Values go in unchanged: no file-name cleaning.

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class NTag;

XStr ExpandNamingTokens(const XStr& text, NTag& tags, const XStrList& extraTokens);

// The items "date" (YYYY-MM-DD), "time" (HH:MM:SS), "day_of_week" and "now_year" of
// the current local time.
void AddNamingDateItems(NTag& tags);
