#pragma once

#include <functional>
#include <vector>

#include "foundation/text/XStr.h"
#include "tags/processing/page/KVCIDTagWordManipulationItem.h"

class KVCIDTagRuleBasedMapping;
class KVCIDTagWordManipulation;
class KVElemValueList;

// The album-art, letter-case, artist, year, track and disc options of the ID Tag
// Processing page, its script command, word replacements and rule text: the values its
// controls show, read from the effect's settings and written back.
class KVCDSPPageIDTagProcessing_Manipulation {
public:
  // Shows a sheet on the page's window and answers the code it ended with.
  using WordSheet = std::function<int(KVCIDTagWordManipulation&)>;
  using RuleSheet = std::function<int(KVCIDTagRuleBasedMapping&)>;

  static constexpr const wchar_t* None = L"(none)";
  static constexpr const wchar_t* Any = L"(any)";
  // Shown when an art element is present with an empty value.
  static constexpr const wchar_t* DefaultArtFile = L"Folder.jpg";

  // The choices of the album-art combo boxes (the user may type any other text) and
  // the items of the capitalisation pop-up, whose index is the effect's letter-case mode.
  static std::vector<XStr> albumArtExportChoices();
  static std::vector<XStr> albumArtImportChoices();
  static std::vector<XStr> albumArtMaxPixelChoices();
  static std::vector<XStr> albumArtMaxFileSizeChoices();
  static std::vector<XStr> capitalizationItems();

  // Every control and list from the settings.
  void fromArgs(const KVElemValueList& args);
  // The elements of the controls and lists, appended in a fixed order.
  void toArgs(KVElemValueList& args) const;

  // Opens the word-replacement editor with a copy of the items; keeps the editor's
  // items when it ends with the code 1.
  void onWordReplacement(const WordSheet& showSheet);
  // Opens the rule editor with the rule text; keeps its text when it ends with 1.
  void onRuleBasedManipulation(const RuleSheet& showSheet);

  // The controls, as the window's outlets show them.
  XStr comboAlbumArtExportTo = None;
  XStr comboAlbumArtImportFrom = None;
  XStr comboAlbumArtMaxPixelSize = Any;
  XStr comboAlbumArtMaxFileSize = Any;
  bool checkAlbumArtForceJPEG = false;
  // The selected item of the pop-up: 0 leaves letter case alone, 1 to 4 pick a mode.
  int comboCapitalization = 0;
  XStr editExternallyScriptTags;
  bool checkMultiArtists1 = false;  // "nomultiart"
  bool checkMultiArtists2 = false;  // "fromcolonart"
  bool checkMultiArtists3 = false;  // "mularttotitle"
  bool checkMultiArtists4 = false;  // "mulartfromtitle"
  bool checkRemoveMonthDay = false;
  bool checkDropTrackCount = false;
  bool checkDropDiscCount = false;
  bool checkPreserveFileTime = false;

  std::vector<KVCIDTagWordManipulationItem> wordReplacements;
  XStr ruleText;
};
