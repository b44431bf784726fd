// The ID Tag Processing settings page reading any settings text and writing it back.
//
// Input: the settings text, UTF-8 (bytes that are no UTF-8 become U+FFFD). Reading and
// writing never fail; the written text, read again, gives the same text, the same
// controls and rows once more, and exactly the valid rows of the first reading.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "tags/processing/page/KVCDSPPageIDTagProcessing.h"

namespace {

bool SameRows(const KVCDSPPageIDTagProcessing& a, const KVCDSPPageIDTagProcessing& b) {
  if (a.additions.size() != b.additions.size() || a.mappings.size() != b.mappings.size() ||
      a.deletions.rules().size() != b.deletions.rules().size())
    return false;
  for (size_t i = 0; i < a.additions.size(); ++i)
    if (!(a.additions[i].name == b.additions[i].name) || !(a.additions[i].value == b.additions[i].value)) return false;
  for (size_t i = 0; i < a.mappings.size(); ++i)
    if (!(a.mappings[i].nameFrom == b.mappings[i].nameFrom) || !(a.mappings[i].nameTo == b.mappings[i].nameTo))
      return false;
  for (size_t i = 0; i < a.deletions.rules().size(); ++i)
    if (a.deletions.rules()[i]->deletionType != b.deletions.rules()[i]->deletionType ||
        !(a.deletions.rules()[i]->fieldName == b.deletions.rules()[i]->fieldName))
      return false;
  const auto& m = a.manipulation;
  const auto& n = b.manipulation;
  if (m.wordReplacements.size() != n.wordReplacements.size()) return false;
  for (size_t i = 0; i < m.wordReplacements.size(); ++i)
    if (!(m.wordReplacements[i].toReplace == n.wordReplacements[i].toReplace) ||
        !(m.wordReplacements[i].replaceWith == n.wordReplacements[i].replaceWith))
      return false;
  return m.comboAlbumArtExportTo == n.comboAlbumArtExportTo && m.comboAlbumArtImportFrom == n.comboAlbumArtImportFrom &&
         m.comboAlbumArtMaxPixelSize == n.comboAlbumArtMaxPixelSize &&
         m.comboAlbumArtMaxFileSize == n.comboAlbumArtMaxFileSize &&
         m.checkAlbumArtForceJPEG == n.checkAlbumArtForceJPEG && m.comboCapitalization == n.comboCapitalization &&
         m.editExternallyScriptTags == n.editExternallyScriptTags && m.checkMultiArtists1 == n.checkMultiArtists1 &&
         m.checkMultiArtists2 == n.checkMultiArtists2 && m.checkMultiArtists3 == n.checkMultiArtists3 &&
         m.checkMultiArtists4 == n.checkMultiArtists4 && m.checkRemoveMonthDay == n.checkRemoveMonthDay &&
         m.checkDropTrackCount == n.checkDropTrackCount && m.checkDropDiscCount == n.checkDropDiscCount &&
         m.checkPreserveFileTime == n.checkPreserveFileTime && m.ruleText == n.ruleText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const XStr text = XStr::FromUTF8N(reinterpret_cast<const char*>(data), size);

  // The tag-name list sorts with ICU on every page; one page each is enough for the run.
  static KVCDSPPageIDTagProcessing first;
  static KVCDSPPageIDTagProcessing second;
  static KVCDSPPageIDTagProcessing third;
  first.setDspArgs(text.p);
  const XStr written = first.dspArgs();
  second.setDspArgs(written.p);
  const XStr again = second.dspArgs();
  FUZZ_CHECK(written == again);
  third.setDspArgs(again.p);
  FUZZ_CHECK(SameRows(second, third));

  // Every valid row of the first read is written, and only those; names lose their "="
  // on the way, so only the counts compare.
  size_t additions = 0, mappings = 0, deletions = 0;
  for (const TagAddition& addition : first.additions) additions += addition.isValid();
  for (const TagMapping& mapping : first.mappings) mappings += mapping.isValid();
  for (const auto& rule : first.deletions.rules()) deletions += rule->isValid();
  FUZZ_CHECK(second.additions.size() == additions);
  FUZZ_CHECK(second.mappings.size() == mappings);
  FUZZ_CHECK(second.deletions.rules().size() == deletions);
  FUZZ_CHECK(second.manipulation.wordReplacements.size() == first.manipulation.wordReplacements.size());
  return 0;
}
