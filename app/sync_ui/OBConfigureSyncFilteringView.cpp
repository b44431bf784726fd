/*
 * Shows the source filters as tabs, each tab backed by a page object that m_pages owns. Loading
 * adds the built-in pages, then one page for each named meta field, and only then listens for tab
 * changes. Positions in m_pages and tab indexes must stay equal, because a tab change finds its
 * page by index.
 */
#include "app/sync_ui/OBConfigureSyncFilteringView.h"

#include "app/kit/Resources.h"
#include "app/kit/TabView.h"
#include "app/sync_ui/OBFilterAudioTypes.h"
#include "app/sync_ui/OBFilterDate.h"
#include "app/sync_ui/OBFilterMeta.h"
#include "sync/clsSyncManager.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(OBConfigureSyncFilteringView& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  owner.tabs = static_cast<kit::TabView*>(view->addView(std::make_unique<kit::TabView>(), 1));
  owner.tabs->setIdentifier("filters");
  owner.tabs->setExpands(true, true);
  owner.setView(std::move(view));
}

const bool registered =
    kit::Resources::registerLayout<OBConfigureSyncFilteringView>("OBConfigureSyncFilteringView", BuildLayout);

template <class T>
std::unique_ptr<OBConfigureSyncPage> Make() {
  return std::make_unique<T>();
}

}  // namespace

OBConfigureSyncFilteringView::OBConfigureSyncFilteringView() : OBConfigureSyncPage("OBConfigureSyncFilteringView") {
  (void)registered;
  setTitle(kTitle);
}

OBConfigureSyncFilteringView::~OBConfigureSyncFilteringView() {
  // The handler uses this object and m_pages, so it is detached before either goes away.
  if (tabs) tabs->onSelect = nullptr;
}

const std::vector<std::function<std::unique_ptr<OBConfigureSyncPage>()>>& OBConfigureSyncFilteringView::BuiltInPages() {
  static const std::vector<std::function<std::unique_ptr<OBConfigureSyncPage>()>> pages = {
      &Make<OBFilterAudioTypes>, &Make<OBFilterDate>};
  return pages;
}

void OBConfigureSyncFilteringView::viewDidLoad() {
  for (const auto& make : BuiltInPages()) addPage(make());
  if (g_Engine) {
    // Only the first eight meta fields are considered, and without an engine there are none.
    for (int64_t i = 0; i < g_Engine->MetaFields.Count() && i < 8; ++i) {
      const wchar_t* name = g_Engine->MetaFields.GetText(i);
      if (!name || !*name) continue;
      auto page = std::make_unique<OBFilterMeta>();
      // The page gets the field's own index, not its tab position. If field 0 has no name and
      // field 1 has one, the first meta tab carries index 1.
      page->setIdxInFilter(static_cast<int>(i));
      addPage(std::move(page));
    }
  }
  // Attached last, so adding the tabs above does not trigger onTabSelected.
  tabs->onSelect = [this](int index) { onTabSelected(index); };
}

void OBConfigureSyncFilteringView::addPage(std::unique_ptr<OBConfigureSyncPage> page) {
  if (m_pages.empty()) m_pages.reserve(BuiltInPages().size());
  // The host is set before view() is asked for, so that a page which loads at that point can
  // already reach the settings.
  page->setHost(host());
  OBConfigureSyncPage* raw = page.get();
  m_pages.push_back(std::move(page));
  tabs->addTab(raw->title(), raw->view());
}

void OBConfigureSyncFilteringView::onTabSelected(int index) {
  // Covers the case of no selected tab as well as an index past the last page.
  if (index < 0 || static_cast<size_t>(index) >= m_pages.size()) return;
  if (auto* meta = dynamic_cast<OBFilterMeta*>(m_pages[static_cast<size_t>(index)].get())) meta->viewWillAppear();
}
