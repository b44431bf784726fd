#include "app/sync_ui/OBConfigureSyncNamingView.h"

#include "app/kit/View.h"
#include "app/sync_ui/KVCDynamicNamingPanel.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

OBConfigureSyncNamingView::OBConfigureSyncNamingView() : OBConfigureSyncPage("OBConfigureSyncNamingView") {
  setTitle(kTitle);
}

OBConfigureSyncNamingView::~OBConfigureSyncNamingView() = default;

void OBConfigureSyncNamingView::loadView() {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(0);
  setView(std::move(view));
}

void OBConfigureSyncNamingView::viewDidLoad() {
  // The default context: the template may keep the source's folders and file name, and
  // there is no base folder to pick (the destination is the sync's).
  m_panel = std::make_unique<KVCDynamicNamingPanel>();
  m_panel->curPattern = host()->settings()->GetTag(L"Naming").GetUTF8();
  m_panel->action = [this](KVCDynamicNamingPanel&) { onPatternChange(); };
  m_panel->view().embedInView(view());
}

void OBConfigureSyncNamingView::onPatternChange() {
  if (!m_panel) return;
  host()->settings()->SetTag(L"Naming", XStr::FromUTF8(m_panel->curPattern.get().c_str()).p);
}
