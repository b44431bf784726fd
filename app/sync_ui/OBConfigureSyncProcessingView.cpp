/*
 * Hosts an effects editor in a plain box and carries its chain as one string: read from the
 * settings copy when the view loads, written back on each change notice.
 */
#include "app/sync_ui/OBConfigureSyncProcessingView.h"

#include "app/codec_ui/KVCDSPListPane.h"
#include "app/kit/View.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

OBConfigureSyncProcessingView::OBConfigureSyncProcessingView() : OBConfigureSyncPage("OBConfigureSyncProcessingView") {
  setTitle(kTitle);
}

// Defined here because destroying the unique_ptr needs the full KVCDSPListPane type, which the
// header only declares.
OBConfigureSyncProcessingView::~OBConfigureSyncProcessingView() = default;

void OBConfigureSyncProcessingView::loadView() {
  auto root = std::make_unique<kit::View>(kit::Layout::Vertical);
  root->setMargins(16);
  boxEffects = root->addView(std::make_unique<kit::View>(kit::Layout::Vertical), 1);
  root->resize({600, 420});
  setView(std::move(root));
}

void OBConfigureSyncProcessingView::viewDidLoad() {
  m_dspList = std::make_unique<KVCDSPListPane>();
  m_dspList->setHeaderText("Apply DSP Effects (when encoding, except ID Tag Processing)");
  if (host()) m_dspList->setDspEffectsString(host()->settings()->GetTag(L"DSPSettings").p);
  // Connected after the stored chain is loaded, so that loading cannot write it back.
  m_dspList->onChange = [this] { dspChanged(); };
  m_dspList->view().embedInView(*boxEffects);
}

void OBConfigureSyncProcessingView::dspChanged() {
  if (!host() || !m_dspList) return;
  host()->settings()->SetTag(L"DSPSettings", m_dspList->dspEffectsString().p);
}
