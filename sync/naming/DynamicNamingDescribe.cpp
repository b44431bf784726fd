#include <string>

#include "sync/naming/DynamicNaming.h"

namespace {

using WStr = std::wstring;

// The colour markers of the description (see KVStringTools).
const wchar_t kBlue[] = L"_RGB_-RGB-000-000-120";
const wchar_t kGreen[] = L"_RGB_-RGB-000-120-000";
const wchar_t kPlain[] = L"_RGB_-RGB-000-000-000";

struct Label {
  const wchar_t* token;
  const wchar_t* label;
};

const Label kLabels[] = {
    {L"[origdrive]", L"Source Drive:\\"},
    {L"[origpath]", L"Source Path"},
    {L"[subpath]", L"Sub Path"},
    {L"[origfilename]", L"Source Filename"},
    {L"[extension]", L"Encoder Extension"},
    {L"[artist]", L"Artist"},
    {L"[album]", L"Album"},
    {L"[album artist]", L"Album Artist"},
    {L"[composer]", L"Composer"},
    {L"[conductor]", L"Conductor"},
    {L"[title]", L"Title"},
    {L"[genre]", L"Genre"},
    {L"[year]", L"Year"},
    {L"[track]", L"TrackNum"},
    {L"[track_unpad]", L"TrackNum Unpaddded"},
    {L"[track_total]", L"Track Total"},
    {L"[track_total_unpad]", L"Track Total  Unpaddded"},
    {L"[disc]", L"Disc"},
    {L"[disc_total]", L"Disc Total"},
    {L"[band]", L"Band"},
    {L"[rating]", L"Rating"},
    {L"[tempo]", L"Tempo"},
    {L"[label]", L"Label"},
    {L"[isrc]", L"ISRC"},
    {L"[upc]", L"UPC"},
    {L"[compilation]", L"Compilation"},
    {L"[mood]", L"Mood"},
    {L"[style]", L"Style"},
    {L"[copyright]", L"Copyright"},
    {L"[subtitle]", L"Subtitle"},
    {L"[unique]", L"Unique"},
    {L"[discunique]", L"Disc Unique"},
    {L"[length]", L"Length"},
    {L"[length_mmss]", L"Length mm:ss"},
    {L"[length_hhmmss]", L"Length hh:mm:ss"},
    {L"[encoder]", L"Encoder"},
    {L"[encoder+]", L"Encoder Extra"},
    {L"[cddb_id]", L"CDDB ID"},
    {L"[protected]", L"Protected"},
    {L"[id_tag]", L"ID Tag"},
    {L"[audio_quality]", L"Audio Quality"},
    {L"[gapless]", L"Gapless"},
    {L"[date]", L"Date"},
    {L"[time]", L"Now Time"},
    {L"[day_of_week]", L"Now Day of Week"},
    {L"[now_year]", L"Now Year"},
    {L"[frequency]", L"Frequency"},
    {L"[channels]", L"Channels"},
    {L"[channels_subone]", L"Channels -1"},
    {L"[bits_per_sample]", L"Bits Per Sample"},
    {L"[bytes_per_sample]", L"Bytes Per Sample"},
    {L"[bitrate]", L"Bitrate"},
    {L"[k_bitrate]", L"Kbps"},
};

const wchar_t* const kActionNames[] = {
    L"[]",        L"[IFVALUE]", L"[IFEQUALS]", L"[IF!EQUALS]", L"[TAG]",   L"[TAGS]",
    L"[IF]",      L"[UPPER]",   L"[LOWER]",    L"[RIGHT]",     L"[GRAB]",  L"[TRIM]",
    L"[SETLEN]",  L"[IFCOMP]",  L"[IF!COMP]",  L"[IFMULTI]",   L"[IF!MULTI]", L"[TRIMFIRSTFOLDER]",
    L"[TRIMLASTFOLDER]", L"[MAXLENGTH]", L"[FRONTFOLDER]", L"[BACKFOLDER]", L"[REPLACE]", L"[WORD]",
    L"[GROUP]",   L"[SPLIT]",
};

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Replaces every occurrence ignoring ASCII case, searching on behind each replacement.
void ReplaceNoCase(WStr& text, const WStr& find, const WStr& with) {
  WStr lowerFind;
  for (wchar_t c : find) lowerFind += LowerAscii(c);
  WStr lowerText;
  for (wchar_t c : text) lowerText += LowerAscii(c);
  WStr out;
  size_t pos = 0;
  for (;;) {
    size_t hit = lowerText.find(lowerFind, pos);
    if (hit == WStr::npos) break;
    out.append(text, pos, hit - pos);
    out += with;
    pos = hit + find.size();
  }
  out.append(text, pos, WStr::npos);
  text = std::move(out);
}

}  // namespace

XStr DynamicNaming::Describe(const XStr& templateText) {
  WStr text(templateText.p);
  for (const Label& entry : kLabels) {
    ReplaceNoCase(text, entry.token, WStr(kBlue) + entry.label + kPlain);
  }
  for (const wchar_t* action : kActionNames) {
    ReplaceNoCase(text, action, WStr(kGreen) + action + kPlain);
  }
  // The separator of the recent-pattern list never shows.
  ReplaceNoCase(text, L"{_._}", L"");
  return XStr(text.c_str());
}
