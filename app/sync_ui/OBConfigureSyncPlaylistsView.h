#pragma once

#include <array>
#include <string>

#include "app/sync_ui/OBConfigureSyncPage.h"
#include "foundation/text/XStr.h"

class NTag;
namespace ob::kit {
class Button;
class Label;
class PopUpButton;
class TextField;
}  // namespace ob::kit

// The "Smart Playlists" page: whether the sync's main selection of library files is
// stored, and four counted smart selections (new albums, new tracks, random albums,
// random tracks) plus the chosen albums, each in a folder of its own on the destination.
// Every change goes into the settings copy at once. A selection switched on also stores
// the count and folder template the page shows for it while they are missing, since a
// run reads a missing count as 0 and a missing template as an empty name.
class OBConfigureSyncPlaylistsView : public OBConfigureSyncPage {
 public:
  static constexpr char kTitle[] = "Smart Playlists";
  // Rows: 0 the main selection, 1 to 4 the counted selections, 5 the chosen albums.
  static constexpr int kRows = 6;

  // The settings of one counted selection (rows 1 to 4).
  struct Selection {
    const char* title;
    const char* unit;  // "albums" or "tracks"
    const wchar_t* flagKey;
    const wchar_t* countKey;
    int defaultCount;
    const wchar_t* sourceKey;
    const wchar_t* optionKey;
    const wchar_t* folderKey;
    const wchar_t* defaultFolder;
  };
  static const std::array<Selection, 4>& Selections();
  // The entries of the source and tag-option choices (their indices are stored).
  static const std::array<const char*, 2>& SourceTitles();
  static const std::array<const char*, 3>& OptionTitles();

  OBConfigureSyncPlaylistsView();

  // The values the controls show, by row.
  std::array<bool, kRows> toggles{};
  std::array<int, kRows> counts{};
  std::array<int, kRows> sources{};
  std::array<int, kRows> options{};
  // The folder template each row shows.
  std::array<XStr, kRows> folders;

  // Outlets, set by the layout (index by row; unused slots stay null).
  std::array<ob::kit::Button*, kRows> checks{};
  std::array<ob::kit::TextField*, kRows> numberFields{};
  std::array<ob::kit::PopUpButton*, kRows> sourcePickers{};
  std::array<ob::kit::PopUpButton*, kRows> optionPickers{};
  std::array<ob::kit::Button*, kRows> btnWriteTo{};
  std::array<ob::kit::Label*, kRows> folderLabels{};
  ob::kit::Button* btnChooseAlbums = nullptr;

  // Actions; each writes its setting.
  void onToggle(int row);
  void onNum(int row);
  void onSource(int row);
  void onOptions(int row);
  void onWriteTo(int row);
  void onChooseAlbums();
  // Edits the folder template of the key, shown on the row's folder label.
  void runNamingDialog(const wchar_t* key, int row);
  void updateNamingBtn(int row, const XStr& pattern);

 protected:
  void viewDidLoad() override;

 private:
  NTag& settings();
  // The key's value, or the default when it is missing or empty.
  XStr valueOrDefault(const wchar_t* key, const wchar_t* fallback);
  // Stores the default when the key is missing or empty.
  void storeDefault(const wchar_t* key, const wchar_t* fallback);
};
