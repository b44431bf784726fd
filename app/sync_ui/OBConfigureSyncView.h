#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"
#include "tags/NTag.h"

class OBConfigureSyncPage;
class OBMainView;
namespace ob::kit {
class Button;
class Label;
class ListView;
class Timer;
}  // namespace ob::kit

// The panel in which the user sets up one sync: an outline of the pages on the left, the
// chosen page on the right. It owns a private copy of the sync's settings that the pages
// edit in place; leaving the panel (OK, Escape or the host's cancel command alike) hands
// the copy to the engine through the sync list in one step: as a new sync, as the
// settings the user changed in an existing one, or as a removal. A running sync never
// sees a half-edited state, and what the engine set on the sync while the panel was open
// (a run, the pairing service) stays unless the user changed that same setting.
class OBConfigureSyncView : public ob::kit::ViewController, public KVCPanel {
 public:
  // One page class of the outline.
  struct PageClass {
    std::string title;
    std::function<std::unique_ptr<OBConfigureSyncPage>()> make;
  };
  // The pages in outline order, fixed for the life of the program.
  static const std::vector<PageClass>& PageClasses();

  // A panel that edits a copy of an existing sync's settings.
  static std::shared_ptr<OBConfigureSyncView> configureSync(const NTag& settings);
  // A panel for a new sync whose settings a wizard panel prepared; settings of a sync that
  // exists (the phone app paired again with the sync it had unpaired) edit that sync.
  static std::shared_ptr<OBConfigureSyncView> newSync(const NTag& settings);
  // A panel for a new sync to a local or network folder.
  static std::shared_ptr<OBConfigureSyncView> newLocalFolder(const std::string& folder);
  // What the sync list's edit command does: the panel for that sync becomes the current
  // panel of the list's window.
  static void showForList(OBMainView& list, NTag& settings);

  OBConfigureSyncView();
  ~OBConfigureSyncView() override;

  // Outlets, set by the layout.
  ob::kit::ListView* leftPane = nullptr;
  ob::kit::View* viewHost = nullptr;
  ob::kit::Button* btnOK = nullptr;
  // Shown beside OK once the formats, encoders or effects of an existing sync differ from
  // what it had: they apply to files stored from now on; the button asks the next run to
  // store every file again.
  ob::kit::Label* labelStoredLater = nullptr;
  ob::kit::Button* btnSyncAgain = nullptr;
  void updateStoredLaterNotice();
  void syncEveryFileAgain();
  // The next-sync option that stores every selected file again.
  static constexpr int kSyncEveryFile = 8;

  // The settings copy the pages read and write.
  NTag* settings() { return &theSettings; }
  // Removes the setting from the copy, and from the sync at the commit also where the
  // engine set it only after the panel opened (what a run learnt of a location the user
  // has just replaced).
  void forgetSetting(const wchar_t* name);
  bool isNewSync() const { return isNewSync_; }
  // The window the panel is shown in, once it is.
  std::shared_ptr<KVCPanelHostBase> hostWindow() const { return panelHost_.lock(); }
  // Whether the library indexer is busy.
  bool isIndexing();
  // The pages, made when the view loads, in outline order.
  const std::vector<std::unique_ptr<OBConfigureSyncPage>>& pages() const { return m_pages; }
  OBConfigureSyncPage* activePage() const { return activeVC; }
  // Shows the page of that outline row (what a click in the outline does).
  void selectPage(int row);

  // "Type" 2 with the folder as its location, then onNewSync.
  void setupLocalFolder(const std::string& folder);
  // Marks the panel as creating a sync and, unless a wizard prepared the settings
  // already (they carry a "uniqueid"), gives them an id, a name and the defaults.
  void onNewSync();
  // Hands the library folders of "LibPaths" to the indexer, which scans what it lacks.
  void triggerIndexing();

  void onOK();
  // The commit: the copy goes to the engine, and the sync list comes back.
  void endDialog();
  // The copy goes to the engine (once); false when it went already, or (byUser) when a
  // field refused what was typed in it: the user was told why and the panel stays. A
  // commit not asked for by the user (a quit) takes what can be taken, silently.
  bool commitEdits(bool byUser = true);
  // The panel leaves without handing its copy on (a window shown for a picture).
  void dropEdits() { committed_ = true; }

  // KVCPanel
  std::string panelSizeClass() override { return "Orbisync.config"; }
  std::optional<std::string> panelHelpURL() override;
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelDidBecomeVisible() override;
  void panelCancel() override { endDialog(); }
  // Closing the window or quitting keeps the edits, as OK does.
  void panelWindowWillClose() override { commitEdits(false); }

 protected:
  void viewDidLoad() override;

 private:
  std::vector<std::unique_ptr<OBConfigureSyncPage>> m_pages;
  NTag theSettings;
  // The settings as the panel got them: what differs from them at the commit is what the
  // user changed.
  NTag originalSettings_;
  // The settings replace the sync's whole (a wizard prepared them for a sync that exists).
  bool replacesSettings_ = false;
  bool isNewSync_ = false;
  std::weak_ptr<KVCPanelHostBase> panelHost_;
  OBConfigureSyncPage* activeVC = nullptr;
  // A commit happens once: an OK followed by an Escape must not hand the copy over twice.
  bool committed_ = false;
  std::unique_ptr<ob::kit::Timer> noticeTimer_;
};
