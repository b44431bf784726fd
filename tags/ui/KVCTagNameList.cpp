/*
 * Builds the proposed names once, in the constructor, and then serves them to combo boxes by
 * index.
 */
#include "tags/ui/KVCTagNameList.h"

#include "tags/ui/KVGlobalOptions.h"
#include "tags/ui/KVLocalizedText.h"

KVCTagNameList::KVCTagNameList(const char* locale) {
  mTagNames = KVGlobalOptions::standardMetaFields(locale);
  for (const wchar_t* name :
       {L"replaygain_album_gain", L"replaygain_album_peak", L"replaygain_track_gain",
        L"replaygain_track_peak", L"Encoded by", L"Encoder", L"Encoder Settings", L"Source",
        L"Last Played", L"Playcount", L"Length", L"Compilation"})
    mTagNames.emplace_back(name);
  KVLocalizedText::sortStandard(mTagNames, locale);
  // Added after the sort, so it stays last whatever order the locale gives.
  mTagNames.emplace_back(AlbumArtworkName);
}

XStr KVCTagNameList::objectValueForItemAtIndex(int64_t index) const {
  if (index < 0 || index >= numberOfItemsInComboBox()) return XStr();
  return mTagNames[static_cast<size_t>(index)];
}
