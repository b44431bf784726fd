#pragma once

#include <string>
#include <vector>

#include "app/sync_ui/OBConfigureSyncPage.h"

class NTag;
namespace ob::kit {
class Button;
class PopUpButton;
class TextField;
}  // namespace ob::kit

// The last page of the configure view: the schedule (automatic runs, re-sync interval,
// an hours window), the transfer throttle, the size limit of a run, album art, three tag
// clean-ups, deleting destination files whose source is gone, the size check and the
// eject option. A choice the destination does not offer (its bit in "SyncSupports" is
// clear) is shown disabled, and its stored value is neither shown nor written.
//
// Several settings keep the visible text of the chosen entry ("4 hours", "50MB free space
// remains"); the engine reads the leading number of such a text.
class OBConfigureSyncAdvancedView : public OBConfigureSyncPage {
 public:
  static constexpr char kTitle[] = "Advanced Sync Options";
  // Bits of "SyncSupports".
  static constexpr int kSupportsEject = 4;
  static constexpr int kSupportsFileSizes = 8;
  static constexpr int kSupportsAdditionalFiles = 16;
  static constexpr int kSupportsFreeSpace = 32;

  OBConfigureSyncAdvancedView();
  ~OBConfigureSyncAdvancedView() override;

  // The page's state, as the controls show it.
  bool bBetweenHours = false;
  bool bRewriteTags = false;
  bool bRemoveMultiArtists = false;
  bool bArtistFromAlbumArtist = false;
  bool bDeleteDestination = false;
  bool bCheckFileSize = false;
  bool bEject = false;
  bool supportAdditionalFiles = false;
  bool supportFileSizes = false;
  bool supportEject = false;
  bool supportFreeSpace = false;
  int idxWhenToSync = 0;
  int idxArtMode = 0;
  int idxMaxArtSize = 0;
  std::string strResync;
  std::string strHourFrom;
  std::string strHourTo;
  std::string strThrottleSync;
  std::string strWriteUntil;
  std::string strSyncAdditional;

  // The entries of the lists, in the order the controls show them.
  static const std::vector<std::string>& arrHours();
  static const std::vector<std::string>& strResyncValues();
  static const std::vector<std::string>& strThrottleSyncValues();
  static const std::vector<std::string>& strWriteUntilValues();
  static const std::vector<std::string>& artModeValues();
  static const std::vector<std::string>& maxArtSizeValues();
  // The when-to-sync entries: 0 lets the sync run by itself, any other only on request.
  static const std::vector<std::string>& whenToSyncValues();

  // Outlets, set by the layout.
  ob::kit::PopUpButton* popWhenToSync = nullptr;
  ob::kit::PopUpButton* popResync = nullptr;
  ob::kit::Button* checkBetweenHours = nullptr;
  ob::kit::PopUpButton* popHourFrom = nullptr;
  ob::kit::PopUpButton* popHourTo = nullptr;
  ob::kit::PopUpButton* popThrottle = nullptr;
  ob::kit::PopUpButton* popWriteUntil = nullptr;
  ob::kit::PopUpButton* popArtMode = nullptr;
  ob::kit::PopUpButton* popMaxArtSize = nullptr;
  ob::kit::TextField* editAdditional = nullptr;
  ob::kit::Button* checkRewriteTags = nullptr;
  ob::kit::Button* checkRemoveMultiArtists = nullptr;
  ob::kit::Button* checkArtistFromAlbumArtist = nullptr;
  ob::kit::Button* checkDeleteDestination = nullptr;
  ob::kit::Button* checkFileSize = nullptr;
  ob::kit::Button* checkEject = nullptr;

  // Actions: each writes its settings into the configure view's copy.
  void onWhenToSync();
  void onThrottleSync();
  void onWriteUntil();
  void onArtHandling();
  void onSyncAdditional();
  void onRewriteTags();
  void onRemoveMultiArtists();
  void onPopulate();
  void onDeleteDestination();
  void onCheckSize();
  void onEjectRemovable();

  // "%d:00"-style display of an "HHMM" number (0 -> "0:00", 2300 -> "23:00").
  static std::string HoursText(int64_t hhmm);

 protected:
  void viewDidLoad() override;

 private:
  NTag& settings();
  // Shows the page's state in the controls.
  void showState();
};
