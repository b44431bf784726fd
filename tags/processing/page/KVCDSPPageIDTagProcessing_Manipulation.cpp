/*
 * Translates between the settings elements and the values the page's controls show. fromArgs
 * overwrites every control and list, using a default for each absent element, and toArgs appends
 * the elements again, leaving out most options that are at their default. The two must agree on
 * element names, defaults and escaping, or a setting changes just by being loaded and saved. The
 * word and rule editors work on their own copies, which replace the page's values only when the
 * sheet is confirmed.
 */
#include "tags/processing/page/KVCDSPPageIDTagProcessing_Manipulation.h"

#include "engine/pcm/KVElemValueList.h"
#include "foundation/containers/XStrList.h"
#include "tags/processing/page/KVCIDTagPageText.h"
#include "tags/processing/page/KVCIDTagRuleBasedMapping.h"
#include "tags/processing/page/KVCIDTagWordManipulation.h"

namespace {

// The check boxes that stand for a bare element each, in the order they are written.
struct CheckElement {
  // A pointer to member lets fromArgs and toArgs run through the same table, so a box is read and
  // written under one element name.
  bool KVCDSPPageIDTagProcessing_Manipulation::*box;
  const wchar_t* element;
};
const CheckElement kChecks[] = {
    {&KVCDSPPageIDTagProcessing_Manipulation::checkMultiArtists1, L"nomultiart"},
    {&KVCDSPPageIDTagProcessing_Manipulation::checkMultiArtists2, L"fromcolonart"},
    {&KVCDSPPageIDTagProcessing_Manipulation::checkMultiArtists3, L"mularttotitle"},
    {&KVCDSPPageIDTagProcessing_Manipulation::checkMultiArtists4, L"mulartfromtitle"},
    {&KVCDSPPageIDTagProcessing_Manipulation::checkRemoveMonthDay, L"removemonthdayfromyear"},
    {&KVCDSPPageIDTagProcessing_Manipulation::checkDropTrackCount, L"droptrackcount"},
    {&KVCDSPPageIDTagProcessing_Manipulation::checkDropDiscCount, L"dropdisccount"},
    {&KVCDSPPageIDTagProcessing_Manipulation::checkPreserveFileTime, L"preservefiletime"},
};

// An art file element: absent shows "(none)", present but empty the default file.
XStr ArtFileShown(const KVElemValueList& args, const wchar_t* element) {
  // Absent and empty must be told apart here, which is why the lookup returns an optional instead
  // of taking a default text.
  const std::optional<XStr> value = args.findValue(element);
  if (!value) return XStr(KVCDSPPageIDTagProcessing_Manipulation::None);
  if (value->IsEmpty()) return XStr(KVCDSPPageIDTagProcessing_Manipulation::DefaultArtFile);
  return *value;
}

// A combo box's text goes out in the settings' quotes: its own double quotes become
// single ones.
XStr ComboWritten(const XStr& text) {
  // This is one-way, unlike the escapes in KVCIDTagPageText: a typed My "Best" is written as My
  // 'Best' and is read back with the single quotes.
  XStr out = text;
  out.Replace(L"\"", L"'");
  return out;
}

}  // namespace

std::vector<XStr> KVCDSPPageIDTagProcessing_Manipulation::albumArtExportChoices() {
  return {None, L"Folder.jpg", L"Cover.jpg", L"[artist] - [album].jpg"};
}

std::vector<XStr> KVCDSPPageIDTagProcessing_Manipulation::albumArtImportChoices() {
  return {None, L"Folder.jpg", L"Cover.jpg", L"Front.jpg", L"[artist] - [album].jpg"};
}

std::vector<XStr> KVCDSPPageIDTagProcessing_Manipulation::albumArtMaxPixelChoices() {
  return {Any, L"300", L"500", L"600", L"800", L"1000", L"1400"};
}

std::vector<XStr> KVCDSPPageIDTagProcessing_Manipulation::albumArtMaxFileSizeChoices() {
  return {Any, L"64", L"128", L"256", L"512", L"1024"};
}

std::vector<XStr> KVCDSPPageIDTagProcessing_Manipulation::capitalizationItems() {
  return {L"No change", L"lower case", L"UPPER CASE", L"Title Case",
          L"Title Case (Words Over 3 Letters)"};
}

void KVCDSPPageIDTagProcessing_Manipulation::fromArgs(const KVElemValueList& args) {
  comboAlbumArtExportTo = ArtFileShown(args, L"exportart");
  comboAlbumArtImportFrom = ArtFileShown(args, L"importart");
  comboAlbumArtMaxPixelSize = args.findValue(L"maxart", Any);
  comboAlbumArtMaxFileSize = args.findValue(L"maxartkb", Any);
  checkAlbumArtForceJPEG = args.containsElem(L"arttojpg");

  // The pop-up has no item for any other number: it then shows the first, no change,
  // rather than nothing selected (which would be written back as a mode of its own).
  const int64_t mode = args.findIntValue(L"case", 0);
  // The five items allow modes 0 to 4; a stored 5 or -1 becomes 0. The range is checked as 64-bit
  // before the cast, so a large number cannot wrap into a valid mode.
  const int64_t items = static_cast<int64_t>(capitalizationItems().size());
  comboCapitalization = (mode >= 0 && mode < items) ? static_cast<int>(mode) : 0;

  editExternallyScriptTags = KVCIDTagPageText::unEscapeString(args.findValue(L"scripttags", L"").p);
  for (const CheckElement& check : kChecks) this->*check.box = args.containsElem(check.element);

  // Cleared before parsing, so an absent or unpaired element leaves an empty list rather than the
  // items of the previous settings.
  wordReplacements.clear();
  const XStr pairs = KVCIDTagPageText::unEscapeString(args.findValue(L"charreplacement", L"").p);
  if (!pairs.IsEmpty()) {
    XStrList pieces;
    // The text is unescaped before the split, since the separators are stored as {_RET_}. Pieces
    // a, b, c, d give the pairs a to b and c to d; three pieces give no pairs.
    pieces.Split(pairs.p, L"\n");
    // Find and replacement texts alternate; an odd count cannot be paired and shows
    // nothing rather than a shifted list.
    if (pieces.Count() % 2 == 0) {
      for (int64_t i = 0; i + 1 < pieces.Count(); i += 2) {
        KVCIDTagWordManipulationItem item;
        item.toReplace = pieces.GetText(i);
        item.replaceWith = pieces.GetText(i + 1);
        wordReplacements.push_back(item);
      }
    }
  }
  ruleText = KVCIDTagPageText::unEscapeString(args.findValue(L"rulemap", L"").p);
}

// The four combo texts are written even when they hold "(none)" or "(any)". The remaining elements
// appear only when set, and fromArgs takes their absence as off, 0 or empty.
void KVCDSPPageIDTagProcessing_Manipulation::toArgs(KVElemValueList& args) const {
  args.addElem(L"exportart", ComboWritten(comboAlbumArtExportTo).p);
  args.addElem(L"importart", ComboWritten(comboAlbumArtImportFrom).p);
  args.addElem(L"maxart", ComboWritten(comboAlbumArtMaxPixelSize).p);
  args.addElem(L"maxartkb", ComboWritten(comboAlbumArtMaxFileSize).p);
  if (checkAlbumArtForceJPEG) args.addElem(L"arttojpg");
  if (!editExternallyScriptTags.IsEmpty())
    args.addElem(L"scripttags", KVCIDTagPageText::escapeString(editExternallyScriptTags.p).p);
  // Mode 0 can be left out because fromArgs falls back to 0 when the element is absent.
  if (comboCapitalization != 0) args.addElemIntValue(L"case", comboCapitalization);
  for (const CheckElement& check : kChecks)
    if (this->*check.box) args.addElem(check.element);
  if (!wordReplacements.empty()) {
    XStr joined;
    for (size_t i = 0; i < wordReplacements.size(); ++i) {
      // The line feed goes between items, not after the last one, so the piece count stays even
      // for the split in fromArgs. The pairs a to b and c to d are stored as
      // a{_RET_}b{_RET_}c{_RET_}d.
      if (i) joined += L"\n";
      joined += wordReplacements[i].toReplace;
      joined += L"\n";
      joined += wordReplacements[i].replaceWith;
    }
    if (!joined.IsEmpty()) args.addElem(L"charreplacement", KVCIDTagPageText::escapeString(joined.p).p);
  }
  if (!ruleText.IsEmpty()) args.addElem(L"rulemap", KVCIDTagPageText::escapeString(ruleText.p).p);
}

void KVCDSPPageIDTagProcessing_Manipulation::onWordReplacement(const WordSheet& showSheet) {
  if (!showSheet) return;
  KVCIDTagWordManipulation editor;
  editor.setItems(wordReplacements);
  // The editor is a local object, so showSheet must not return until the sheet has ended, and must
  // not keep the reference. With another end code the edits are dropped with the editor.
  if (showSheet(editor) == KVCIDTagWordManipulation::ReturnOK) wordReplacements = editor.items();
}

void KVCDSPPageIDTagProcessing_Manipulation::onRuleBasedManipulation(const RuleSheet& showSheet) {
  if (!showSheet) return;
  KVCIDTagRuleBasedMapping editor;
  editor.setContent(ruleText.p);
  // As with the word sheet, the text is taken over only on ReturnOK, so cancelling leaves ruleText
  // as it was.
  if (showSheet(editor) == KVCIDTagRuleBasedMapping::ReturnOK) ruleText = editor.content();
}
