#include "app/sync_ui/OBConfigureSyncView.h"

#include <mutex>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/ListView.h"
#include "app/kit/Resources.h"
#include "app/kit/Timer.h"
#include "app/kit/Window.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/VersionCheck.h"
#include "app/sync_ui/OBConfigureSyncAdvancedView.h"
#include "app/sync_ui/OBConfigureSyncEncodingView.h"
#include "app/sync_ui/OBConfigureSyncFilteringView.h"
#include "app/sync_ui/OBConfigureSyncFormatsView.h"
#include "app/sync_ui/OBConfigureSyncGeneralView.h"
#include "app/sync_ui/OBConfigureSyncNamingView.h"
#include "app/sync_ui/OBConfigureSyncPage.h"
#include "app/sync_ui/OBConfigureSyncPlaylistsView.h"
#include "app/sync_ui/OBConfigureSyncProcessingView.h"
#include "app/sync_ui/OBMainView.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/SyncDestinationType.h"
#include "sync/clsASync.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessCommon.h"

namespace kit = ob::kit;

namespace {

constexpr int kOutlineWidth = 190;

void BuildLayout(OBConfigureSyncView& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Horizontal);
  view->setMargins(12);
  view->setSpacing(12);
  owner.leftPane = view->add<kit::ListView>(false);
  owner.leftPane->setFixedWidth(kOutlineWidth);
  owner.leftPane->setIdentifier("outline");
  auto right = std::make_unique<kit::View>(kit::Layout::Vertical);
  right->setSpacing(8);
  auto host = std::make_unique<kit::View>(kit::Layout::Vertical);
  host->setIdentifier("pageArea");
  host->setExpands(true, true);
  owner.viewHost = right->addView(std::move(host), 1);
  auto buttons = std::make_unique<kit::View>(kit::Layout::Horizontal);
  buttons->setSpacing(8);
  owner.labelStoredLater = buttons->add<kit::Label>();
  owner.labelStoredLater->setWraps(true);
  owner.labelStoredLater->setExpands(true, false);
  owner.labelStoredLater->setHidden(true);
  owner.btnSyncAgain = buttons->add<kit::Button>("Sync Every File Again");
  owner.btnSyncAgain->setHidden(true);
  owner.btnSyncAgain->setAction([&owner] { owner.syncEveryFileAgain(); });
  buttons->addStretch();
  owner.btnOK = buttons->add<kit::Button>("OK");
  owner.btnOK->setKeyEquivalent("Return");
  owner.btnOK->setAction([&owner] { owner.onOK(); });
  right->addView(std::move(buttons));
  view->addView(std::move(right), 1);
  view->resize({800, 560});
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<OBConfigureSyncView>("OBConfigureSyncView", BuildLayout);

template <class T>
std::function<std::unique_ptr<OBConfigureSyncPage>()> Make() {
  return [] { return std::make_unique<T>(); };
}

}  // namespace

const std::vector<OBConfigureSyncView::PageClass>& OBConfigureSyncView::PageClasses() {
  static const std::vector<PageClass> classes = {
      {OBConfigureSyncGeneralView::kTitle, Make<OBConfigureSyncGeneralView>()},
      {OBConfigureSyncFormatsView::kTitle, Make<OBConfigureSyncFormatsView>()},
      {OBConfigureSyncEncodingView::kTitle, Make<OBConfigureSyncEncodingView>()},
      {OBConfigureSyncProcessingView::kTitle, Make<OBConfigureSyncProcessingView>()},
      {OBConfigureSyncNamingView::kTitle, Make<OBConfigureSyncNamingView>()},
      {OBConfigureSyncFilteringView::kTitle, Make<OBConfigureSyncFilteringView>()},
      {OBConfigureSyncPlaylistsView::kTitle, Make<OBConfigureSyncPlaylistsView>()},
      {OBConfigureSyncAdvancedView::kTitle, Make<OBConfigureSyncAdvancedView>()},
  };
  return classes;
}

OBConfigureSyncView::OBConfigureSyncView() : ViewController("OBConfigureSyncView") {
  (void)registered;
  setTitle("Orbisync Sync Configuration");
}

OBConfigureSyncView::~OBConfigureSyncView() = default;

std::shared_ptr<OBConfigureSyncView> OBConfigureSyncView::configureSync(const NTag& settings) {
  auto panel = std::make_shared<OBConfigureSyncView>();
  panel->theSettings.CopyFrom(settings);
  panel->originalSettings_.CopyFrom(settings);
  return panel;
}

std::shared_ptr<OBConfigureSyncView> OBConfigureSyncView::newSync(const NTag& settings) {
  auto panel = std::make_shared<OBConfigureSyncView>();
  panel->theSettings.CopyFrom(settings);
  // Settings a wizard prepared for a sync that exists (the phone app paired again with
  // the sync it had unpaired) edit that sync.
  const XStr id = panel->theSettings.GetTag(L"uniqueid");
  if (!id.IsEmpty() && g_Engine && g_Engine->SyncExists(id.p)) {
    // The wizard prepared the sync's settings whole (a new pairing): they replace the
    // sync's own.
    panel->replacesSettings_ = true;
    return panel;
  }
  panel->onNewSync();
  return panel;
}

std::shared_ptr<OBConfigureSyncView> OBConfigureSyncView::newLocalFolder(const std::string& folder) {
  auto panel = std::make_shared<OBConfigureSyncView>();
  panel->setupLocalFolder(folder);
  return panel;
}

void OBConfigureSyncView::showForList(OBMainView& list, NTag& settings) {
  kit::Window* window = list.isViewLoaded() ? list.view().window() : nullptr;
  for (const std::shared_ptr<KVCPanelHostBase>& host : KVCPanelHostBase::allInstances()) {
    if (window && &host->window() == window) {
      host->setCurrentPanel(configureSync(settings));
      return;
    }
  }
}

std::optional<std::string> OBConfigureSyncView::panelHelpURL() { return VersionCheck::ServerBase() + "/Help/ZEREZ"; }

void OBConfigureSyncView::panelAttachedToHost(KVCPanelHostBase& host) {
  panelHost_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
}

void OBConfigureSyncView::panelDidBecomeVisible() {
  if (leftPane) leftPane->focus();
}

bool OBConfigureSyncView::isIndexing() { return g_Engine && g_Engine->Indexer().IsBusy(); }

void OBConfigureSyncView::setupLocalFolder(const std::string& folder) {
  SyncDestinationTypes::Set(theSettings, SyncDestinationType::Folder);
  XStr path = XNativePath::Decode(folder);
  theSettings.SetTag(L"ShareLocation", path.p);
  clsASync::SetDriveShowName(theSettings, path.p, XPath::IsNetworkVolume(path));
  onNewSync();
}

void OBConfigureSyncView::onNewSync() {
  isNewSync_ = true;
  // A wizard panel that gave the settings an id has prepared them whole (the removable
  // disk's panel took them from the disk's marker): no second round of defaults.
  if (!clsASync::EnsureUniqueID(theSettings)) return;
  if (theSettings.GetTag(L"ShownName").IsEmpty()) theSettings.SetTag(L"ShownName", L"Undefined");
  clFileAccessCommon::StoreSyncSupports(theSettings);
  clsASync::SetDefaultSettings(theSettings);
}

void OBConfigureSyncView::viewDidLoad() {
  // The pages learn from it what the destination offers.
  clFileAccessCommon::StoreSyncSupports(theSettings);
  std::vector<std::string> titles;
  for (const PageClass& pageClass : PageClasses()) {
    std::unique_ptr<OBConfigureSyncPage> page = pageClass.make();
    page->setHost(this);
    titles.push_back(page->title());
    m_pages.push_back(std::move(page));
  }
  leftPane->setItems(titles);
  // The pages change the copy without telling the panel: the notice looks again now and
  // then (a comparison of a few settings).
  noticeTimer_ = kit::Timer::scheduled(0.5, true, [this] { updateStoredLaterNotice(); });
  leftPane->onSelectionChanged = [this] {
    const std::vector<int> rows = leftPane->selectedRows();
    if (!rows.empty()) {
      selectPage(rows.front());
      return;
    }
    // The outline always has a row selected: the one of the page shown.
    for (size_t i = 0; i < m_pages.size(); ++i)
      if (m_pages[i].get() == activeVC) leftPane->selectRows({static_cast<int>(i)});
  };
  selectPage(0);
}

void OBConfigureSyncView::selectPage(int row) {
  if (row < 0 || static_cast<size_t>(row) >= m_pages.size()) return;
  if (leftPane && leftPane->selectedRows() != std::vector<int>{row}) leftPane->selectRows({row});
  OBConfigureSyncPage* page = m_pages[row].get();
  if (page == activeVC) return;
  // A field of the page being left that is still being edited commits first: once its
  // view is out of the window, nothing would end that edit. A text a field refuses keeps
  // the page shown (the user is told why).
  if (isViewLoaded())
    if (kit::Window* window = view().window(); window && !window->endEditing()) {
      for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i].get() == activeVC && leftPane) leftPane->selectRows({static_cast<int>(i)});
      return;
    }
  updateStoredLaterNotice();
  if (activeVC) activeVC->view().removeFromSuperview();
  activeVC = page;
  // A page's view loads when it is first shown; it then reads the settings once and
  // keeps its controls for the life of the panel.
  page->view().embedInView(*viewHost);
}

void OBConfigureSyncView::triggerIndexing() {
  if (!g_Engine) return;
  XStrList folders;
  XStrList parts(theSettings.GetTag(L"LibPaths").p, L"\r");
  for (int64_t i = 0; i < parts.Count(); ++i)
    if (parts.GetText(i) && *parts.GetText(i)) folders.Add(parts.GetText(i));
  g_Engine->Indexer().AddLibraryPaths(folders);
}

namespace {

// The settings that decide what a stored file holds: the formats, the encoders and their
// options, the limits and the effects.
constexpr const wchar_t* kStoredFormSettings[] = {L"Copy1To1",    L"BitDepth",          L"Frequency",
                                                  L"Channel",     L"LossyEnc",          L"LossyEncSettings",
                                                  L"LosslessEnc", L"LosslessEncSettings", L"DSPSettings"};

}  // namespace

void OBConfigureSyncView::updateStoredLaterNotice() {
  if (!labelStoredLater || !btnSyncAgain) return;
  bool changed = false;
  if (!isNewSync_ && !replacesSettings_)
    for (const wchar_t* name : kStoredFormSettings)
      if (!(theSettings.GetTag(name) == originalSettings_.GetTag(name))) changed = true;
  const bool asked = changed && clsSyncManager::GetNextSyncOption(theSettings.GetTag(L"uniqueid").p) == kSyncEveryFile;
  const std::string text =
      !changed ? std::string()
      : asked  ? std::string("The next sync stores every file again, with the new formats and effects.")
               : std::string("New formats and effects apply to the files stored from now on; the files already "
                             "there stay as they are.");
  if (labelStoredLater->text() != text) labelStoredLater->setText(text);
  labelStoredLater->setHidden(!changed);
  btnSyncAgain->setHidden(!changed || asked);
}

void OBConfigureSyncView::syncEveryFileAgain() {
  const XStr id = theSettings.GetTag(L"uniqueid");
  if (id.IsEmpty()) return;
  clsSyncManager::SetNextSyncOption(id.p, kSyncEveryFile);
  updateStoredLaterNotice();
}

void OBConfigureSyncView::forgetSetting(const wchar_t* name) {
  theSettings.DeleteTag(name);
  // At the commit what the copy lacks and the original had is removed from the sync.
  if (!originalSettings_.FindTag(name)) originalSettings_.SetTag(name, L"");
}

void OBConfigureSyncView::onOK() { endDialog(); }

void OBConfigureSyncView::endDialog() {
  if (!commitEdits()) return;
  std::shared_ptr<OBMainView> list = OBMainView::instance();
  if (std::shared_ptr<KVCPanelHostBase> host = panelHost_.lock()) host->setCurrentPanel(list);
}

bool OBConfigureSyncView::commitEdits(bool byUser) {
  if (committed_) return false;
  // A field still being edited commits first, so that its setting is in the copy.
  if (isViewLoaded())
    if (kit::Window* window = view().window())
      if (!window->endEditing(byUser ? kit::Window::EditingRefusal::Tell : kit::Window::EditingRefusal::Quietly) &&
          byUser)
        return false;
  committed_ = true;
  noticeTimer_.reset();
  std::shared_ptr<OBMainView> list = OBMainView::instance();
  (void)list->view();  // the list's table follows the change
  if (XStr2Number::Str_Int64(theSettings.GetTag(L"DestroySync").p) != 0)
    list->userRemoveSync(theSettings);
  else if (isNewSync_)
    list->userAddSync(theSettings);
  else if (replacesSettings_)
    list->userUpdateSync(theSettings);
  else
    list->userUpdateSync(originalSettings_, theSettings);
  return true;
}
