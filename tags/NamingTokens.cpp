/*
 * Holds the fixed table of naming tokens and turns an item's value into the text a token stands
 * for. A caller gets an entry from All or Find, reads the value of the item that entry names, and
 * passes that value with the entry's form to Format. Format does not touch a tag collection, so
 * fetching the value is the caller's part. The AddNowItems pair supplies the values behind the
 * four clock tokens, under the item names their table rows read. The table is constant and the
 * functions keep no state between calls.
 */
#include "tags/NamingTokens.h"

#include <time.h>

#include "foundation/text/XStr.h"
#include "tags/NTag.h"

namespace {

using Form = NamingToken::Form;
using Menu = NamingToken::Menu;

// Help and label texts are shown exactly as written, spelling included: users know them.
// The order is the expander's: a token's replacement never forms a token earlier in it.
const NamingToken kTokens[] = {
    // token, item, form, needs the source, in encoder templates, menu, menu title, names the
    // source's place, description label, help text
    {L"[artist]", L"artist", Form::Plain, true, true, Menu::Tags, "Artist", false, L"Artist", L"Artist"},
    {L"[album]", L"album", Form::Plain, true, false, Menu::Tags, "Album Title", false, L"Album", L"Album title"},
    {L"[album artist]", L"album artist", Form::Plain, true, false, Menu::Tags, "Album Artist", false, L"Album Artist",
     L"Album Artist"},
    {L"[composer]", L"composer", Form::Plain, true, false, Menu::Tags, "Composer", false, L"Composer", nullptr},
    {L"[conductor]", L"conductor", Form::Plain, true, false, Menu::Tags, "Conductor", false, L"Conductor", nullptr},
    {L"[title]", L"title", Form::Plain, true, true, Menu::Tags, "Title", false, L"Title", L"Track title"},
    {L"[genre]", L"genre", Form::Plain, true, false, Menu::Tags, "Genre", false, L"Genre", L"Music genre"},
    {L"[year]", L"year", Form::Plain, true, false, Menu::Tags, "Year", false, L"Year", L"Year of recording"},
    {L"[track]", L"track", Form::Track, true, false, Menu::Tags, "Track number", false, L"TrackNum", L"Track number"},
    {L"[track_unpad]", L"track", Form::TrackUnpadded, true, false, Menu::Tags, "Track number (unpadded)", false,
     L"TrackNum Unpaddded", nullptr},
    {L"[track_total]", L"track", Form::TrackTotal, true, false, Menu::Tags, "Total track count", false,
     L"Track Total", L"Total tracks on CD"},
    {L"[track_total_unpad]", L"track", Form::TrackTotalUnpadded, true, false, Menu::Tags,
     "Total track count (unpadded)", false, L"Track Total  Unpaddded", nullptr},
    {L"[disc]", L"disc", Form::Disc, true, false, Menu::Tags, "Disc number", false, L"Disc",
     L"Compilation disc number"},
    {L"[disc_total]", L"disc", Form::DiscTotal, true, false, Menu::Tags, "Disc total", false, L"Disc Total",
     L"Compilation disc total"},
    {L"[band]", L"band", Form::Plain, true, false, Menu::Tags, "Band", false, L"Band", nullptr},
    {L"[rating]", L"rating", Form::Plain, true, false, Menu::None, nullptr, false, L"Rating", nullptr},
    {L"[tempo]", L"tempo", Form::Plain, true, false, Menu::Tags, "Tempo", false, L"Tempo", nullptr},
    {L"[label]", L"label", Form::Plain, true, false, Menu::Tags, "Label", false, L"Label", nullptr},
    {L"[isrc]", L"isrc", Form::Plain, true, false, Menu::Tags, "ISRC", false, L"ISRC", nullptr},
    {L"[upc]", L"upc", Form::Plain, true, false, Menu::Tags, "UPC", false, L"UPC", nullptr},
    {L"[compilation]", L"compilation", Form::Plain, true, false, Menu::Tags, "Compilation", false, L"Compilation",
     nullptr},
    {L"[mood]", L"mood", Form::Plain, true, false, Menu::Tags, "Mood", false, L"Mood", nullptr},
    {L"[style]", L"style", Form::Plain, true, false, Menu::Tags, "Style", false, L"Style", nullptr},
    {L"[copyright]", L"copyright", Form::Plain, true, false, Menu::None, nullptr, false, L"Copyright", nullptr},
    {L"[subtitle]", L"subtitle", Form::Plain, true, false, Menu::None, nullptr, false, L"Subtitle", nullptr},
    {L"[unique]", L"unique", Form::Plain, false, true, Menu::Properties, "Track Unique Number", false, L"Unique",
     L"Unique number (not padded)"},
    {L"[discunique]", L"discunique", Form::Plain, false, false, Menu::Properties, "Disc Unique Number", false,
     L"Disc Unique", nullptr},
    {L"[length]", L"length", Form::Plain, true, false, Menu::Properties, "Length (seconds)", false, L"Length",
     L"Audio length (in miliseconds)"},
    {L"[length_mmss]", L"length_mmss", Form::Plain, true, false, Menu::Properties, "Length (mm:ss)", false,
     L"Length mm:ss", L"Audio length (mm.ss)"},
    {L"[length_hhmmss]", L"length_hhmmss", Form::Plain, true, false, Menu::Properties, "Length (hh:mm:ss)", false,
     L"Length hh:mm:ss", L"Audio length (hh.mm.ss)"},
    {L"[encoder]", L"encoder", Form::Plain, false, false, Menu::Properties, "Encoder", false, L"Encoder",
     L"Audio encoder"},
    {L"[encoder+]", L"encoder+", Form::Plain, false, false, Menu::Properties, "Encoder Extra", false,
     L"Encoder Extra", L"Audio encoder detailed"},
    {L"[extension]", L"extension", Form::Plain, false, true, Menu::Properties, "Encoder Extension", false,
     L"Encoder Extension", L"Audio format extension, ie mp3"},
    {L"[cddb_id]", L"cddb_id", Form::Plain, false, false, Menu::Properties, "CDDB Disc ID", false, L"CDDB ID",
     L"CDDB disc ID"},
    {L"[origdrive]", L"origdrive", Form::Plain, false, false, Menu::None, nullptr, false, L"Source Drive:\\",
     nullptr},
    {L"[origpath]", L"origpath", Form::Plain, false, false, Menu::Properties, "Source Path", true, L"Source Path",
     L"Original Folder Path  ie Folder1/Folder2"},
    {L"[subpath]", L"subpath", Form::Plain, false, false, Menu::None, nullptr, false, L"Sub Path", nullptr},
    {L"[origfilename]", L"origfilename", Form::Plain, false, false, Menu::Properties, "Source Filename", true,
     L"Source Filename", L"Original Filename"},
    {L"[protected]", L"protected", Form::Plain, false, false, Menu::Properties, "Protected", false, L"Protected",
     L"Yes / No if audio is protected"},
    {L"[id_tag]", L"id_tag", Form::Plain, true, false, Menu::Properties, "ID Tag Type", false, L"ID Tag",
     L"ID Tag type, ie ID3v2.2 & ID3v1.1"},
    {L"[audio_quality]", L"audio_quality", Form::Plain, true, false, Menu::Properties, "Audio Quality", false,
     L"Audio Quality", L"Audio quality, ie ID Tag type, ie Perfect (Lossless), or Medium (Lossy)"},
    {L"[gapless]", L"gapless", Form::Plain, true, false, Menu::Properties, "Gapless", false, L"Gapless",
     L"Yes / No if audio is gapless"},
    {L"[date]", L"date", Form::Plain, false, true, Menu::Properties, "Now Date", false, L"Date", L"Current date"},
    {L"[time]", L"time", Form::Plain, false, true, Menu::Properties, "Now Time", false, L"Now Time",
     L"Current time"},
    {L"[day_of_week]", L"day_of_week", Form::Plain, false, true, Menu::Properties, "Now Day of Week", false,
     L"Now Day of Week", L"Current day of week"},
    {L"[now_year]", L"now_year", Form::Plain, false, true, Menu::Properties, "Now Year", false, L"Now Year",
     L"Current year"},
    {L"[frequency]", L"frequency", Form::Plain, true, true, Menu::Properties, "Frequency", false, L"Frequency",
     L"Samples per second, ie 44100"},
    {L"[channels]", L"channels", Form::Plain, true, true, Menu::Properties, "Channels", false, L"Channels",
     L"Channels, ie 2"},
    {L"[channels_subone]", L"channels_subone", Form::Plain, true, true, Menu::Properties, "Channels -1", false,
     L"Channels -1", L"Channels minus 1, ie 1"},
    {L"[bits_per_sample]", L"bits_per_sample", Form::Plain, true, true, Menu::Properties, "Bits Per Sample", false,
     L"Bits Per Sample", L"Bits per sample, ie 16"},
    {L"[bytes_per_sample]", L"bytes_per_sample", Form::Plain, true, true, Menu::Properties, "Bytes Per Sample",
     false, L"Bytes Per Sample", L"Bytes per sample, ie 2"},
    {L"[bitrate]", L"bitrate", Form::Plain, true, false, Menu::Properties, "Bitrate", false, L"Bitrate", nullptr},
    {L"[k_bitrate]", L"k_bitrate", Form::Plain, true, false, Menu::Properties, "Bitrate (Kbps)", false, L"Kbps",
     nullptr},
};
// Adding or removing a row stops the build until this number is changed too, so a row cannot drop
// out unnoticed. It counts rows only: two rows with the same token text would pass, and Find would
// return the first of them.
static_assert(sizeof(kTokens) / sizeof(kTokens[0]) == 53, "53 built-in tokens");

// Only A-Z change, whatever the locale; accented and other letters come back as they are. Find
// applies it to the caller's text alone, which is why the tokens in the table must be written in
// lower case.
wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Cuts blanks at both ends, in place. Only the space character counts, so a tab or a line break
// stays.
void TrimSpaces(std::wstring& s) {
  const size_t a = s.find_first_not_of(L' ');
  // A text that is empty or all blanks has no first character to keep. Past this test
  // find_last_not_of must succeed, so b is at least a and the length below is at least 1.
  if (a == std::wstring::npos) {
    s.clear();
    return;
  }
  const size_t b = s.find_last_not_of(L' ');
  s = s.substr(a, b - a + 1);
}

// The number parts of a "track" or "disc" value: "5/15" (or "5-15") gives "5" and "15".
void NumberParts(const std::wstring& value, std::wstring& before, std::wstring& after) {
  // A slash wins over a hyphen wherever the two stand: "1-2/10" splits into "1-2" and "10". The
  // hyphen is tried only when there is no slash.
  size_t sep = value.find(L'/');
  if (sep == std::wstring::npos) sep = value.find(L'-');
  // Without a separator the whole value is the number and the total is empty: "7" then gives "07"
  // for Form::Track and empty text for Form::TrackTotal.
  if (sep == std::wstring::npos) {
    before = value;
    after.clear();
  } else {
    // The cut is at the first separator only, so "5/15/20" leaves "15/20" as the second part.
    before = value.substr(0, sep);
    after = value.substr(sep + 1);
  }
  // Trimming has to come before any padding, because PadOne goes by length: from "5 / 15" the
  // first part is "5 ", two characters long, and would miss its zero.
  TrimSpaces(before);
  TrimSpaces(after);
}

// Goes by length, not by digits: "5" becomes "05", while "12", "123" and empty text stay as they
// are. A missing total therefore stays empty instead of turning into "0".
std::wstring PadOne(const std::wstring& s) { return s.size() == 1 ? L"0" + s : s; }
// Drops one zero at most: "05" gives "5", "007" gives "07", and "0" alone gives empty text.
std::wstring Unpad(const std::wstring& s) { return (!s.empty() && s[0] == L'0') ? s.substr(1) : s; }

}  // namespace

// The span views the static table itself, so it and pointers to its entries stay valid while the
// program runs.
std::span<const NamingToken> NamingTokens::All() { return kTokens; }

// Compares the whole text, brackets included, against each row in turn. A null token or one that
// matches no row gives null; the result points into the table and is not the caller's to free.
const NamingToken* NamingTokens::Find(const wchar_t* token) {
  if (!token) return nullptr;
  for (const NamingToken& entry : kTokens) {
    // The scan stops at the first difference or at the end of the table's token. A shorter caller
    // text stops it as well, since its ending zero differs from the character expected there, so
    // nothing is read past that zero.
    size_t i = 0;
    while (entry.token[i] && LowerAscii(token[i]) == entry.token[i]) ++i;
    // Both texts must end at the same place. Testing the entry alone would accept "[track]x" as
    // "[track]".
    if (!entry.token[i] && !token[i]) return &entry;
  }
  return nullptr;
}

// Worked through with "5/15": Track gives "05", TrackUnpadded "5", both total forms "15", Disc "5"
// and DiscTotal "15". With "05/9", TrackTotal gives "09" and Disc keeps "05".
std::wstring NamingTokens::Format(NamingToken::Form form, const std::wstring& value) {
  std::wstring before, after;
  // Plain values must not be split: a slash or hyphen in an artist or a title is part of the text.
  if (form != Form::Plain) NumberParts(value, before, after);
  switch (form) {
    case Form::Plain:
      return value;
    case Form::Track:
      return PadOne(before);
    case Form::TrackUnpadded:
      return Unpad(before);
    case Form::TrackTotal:
      return PadOne(after);
    case Form::TrackTotalUnpadded:
      return Unpad(after);
    case Form::Disc:
      return before;
    case Form::DiscTotal:
      return after;
  }
  // Reached only by a form value outside the enumerators, which is treated like Plain. A new form
  // needs its own case above.
  return value;
}

// Appends without looking for items already there. As NTag lookups take the first match, a second
// call on the same collection leaves the earlier moment in force; remove the four items first to
// renew them.
void NamingTokens::AddNowItems(NTag& tags, std::time_t moment) {
  struct tm local = {};
  // The moment is broken down once and all four items are made from the result, so they agree even
  // around midnight. localtime_r fills this local struct, where localtime would use a buffer
  // shared between callers.
  localtime_r(&moment, &local);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 stand for January 2024, written
  // "2024-01".
  const unsigned year = static_cast<unsigned>(local.tm_year + 1900);
  // The formatted text is a temporary that lives until the end of the statement, long enough for
  // AddTag, whose new item holds its own copy.
  tags.AddTag(L"date", XStr::PrintFStatic(L"%04u-%02u-%02u", year, static_cast<unsigned>(local.tm_mon + 1),
                                          static_cast<unsigned>(local.tm_mday))
                           .p);
  tags.AddTag(L"time", XStr::PrintFStatic(L"%02u:%02u:%02u", static_cast<unsigned>(local.tm_hour),
                                          static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec))
                           .p);
  // tm_wday already counts from 0 for Sunday, so unlike the month it needs no shift.
  tags.AddTag(L"day_of_week", XStr::PrintFStatic(L"%d", local.tm_wday).p);
  tags.AddTag(L"now_year", XStr::PrintFStatic(L"%u", year).p);
}

// Reads the clock once and hands that single value on, so the date and the time cannot come from
// different readings.
void NamingTokens::AddNowItems(NTag& tags) { AddNowItems(tags, std::time(nullptr)); }
