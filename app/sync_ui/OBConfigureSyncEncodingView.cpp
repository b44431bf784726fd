/*
 * Lets the user choose one lossy and one optional lossless encoder, and shows the chosen encoder's
 * own settings page under each choice. Loading fills both pop-ups, then seeds EncSettings, a
 * memory of settings text per encoder name, from the stored values. A new choice copies that
 * encoder's remembered text into the stored settings and rebuilds the page below. An edit inside a
 * page comes back through its host's action and updates both the memory and the stored settings.
 * LossyEnc and LosslessEnc must hold the new name before a page is rebuilt, because the page's
 * arguments are looked up by them.
 */
#include "app/sync_ui/OBConfigureSyncEncodingView.h"

#include "app/codec_ui/KVCEncoderPageIndex.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "app/sync_ui/KVCFlippedView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBEncoderPageHost.h"
#include "engine/ModuleRegistry.h"

namespace kit = ob::kit;

namespace {

// This name is also matched against the pop-up's titles, so it has to be spelled as the encoder
// catalogue spells it for the entry to be selected.
constexpr const wchar_t* kDefaultLossy = L"mp3 (Lame)";

// Returns the empty box that replacePage later fills. The box and the pop-up belong to the view
// tree, so both pointers handed out are borrowed.
kit::View* AddBox(kit::View& view, const std::string& title, kit::PopUpButton** popUp) {
  auto* heading = view.add<kit::Label>(title);
  heading->setBold(true);
  auto row = std::make_unique<kit::View>(kit::Layout::Horizontal);
  row->setMargins(0);
  row->add<kit::Label>("Encoder:");
  *popUp = row->add<kit::PopUpButton>();
  (*popUp)->setFixedWidth(300);
  row->addStretch();
  view.addView(std::move(row));
  auto box = std::make_unique<kit::View>(kit::Layout::Vertical);
  box->setMargins(12, 0, 0, 8);
  box->setExpands(true, false);
  return view.addView(std::move(box));
}

void BuildLayout(OBConfigureSyncEncodingView& owner) {
  auto view = std::make_unique<KVCFlippedView>(kit::Layout::Vertical);
  view->setMargins(4, 0, 0, 0);
  view->setSpacing(6);
  owner.boxFormatLossy = AddBox(*view, "Lossy encoder, used for every conversion", &owner.btnFormatLossy);
  owner.boxFormatLossy->setIdentifier("boxFormatLossy");
  // The index is ignored because the handler reads the selection back from the pop-up. The lambda
  // holds a reference to the page, so it may only run while the page exists.
  owner.btnFormatLossy->onSelect = [&owner](int) { owner.onEncoderLossy(); };
  owner.boxFormatLossless =
      AddBox(*view, "Lossless encoder, used instead for lossless sources", &owner.btnFormatLossless);
  owner.boxFormatLossless->setIdentifier("boxFormatLossless");
  owner.btnFormatLossless->onSelect = [&owner](int) { owner.onEncoderLossless(); };
  view->addStretch();
  owner.setView(std::move(view));
}

// Registration is a side effect of initialising this constant; the constructor mentions it only to
// mark it as used.
const bool registered =
    kit::Resources::registerLayout<OBConfigureSyncEncodingView>("OBConfigureSyncEncodingView", BuildLayout);

XStr Stored(NTag& settings, const wchar_t* name) { return settings.GetTag(name); }

}  // namespace

OBConfigureSyncEncodingView::OBConfigureSyncEncodingView() : OBConfigureSyncPage("OBConfigureSyncEncodingView") {
  (void)registered;
  setTitle(kTitle);
}

// Each page was given a raw pointer to its host, so both pages are destroyed here while the hosts,
// released later as members, still exist.
OBConfigureSyncEncodingView::~OBConfigureSyncEncodingView() {
  m_pageLossy.reset();
  m_pageLossless.reset();
}

NTag& OBConfigureSyncEncodingView::settings() { return *host()->settings(); }

// Searches the registry in order and lets the first name that matches decide. The format is asked
// for with the registry's own spelling, not the caller's.
bool OBConfigureSyncEncodingView::IsLosslessEncoder(const XStr& name) {
  const XStr lower = name.Lower();
  for (int i = 0; i < ModuleRegistry::EncoderCount(); ++i) {
    const wchar_t* registered = ModuleRegistry::EncoderNameAt(i);
    if (lower == XStr(registered).Lower()) return ModuleRegistry::IsLossless(ModuleRegistry::EncoderFormat(registered));
  }
  return false;
}

void OBConfigureSyncEncodingView::viewDidLoad() {
  std::vector<KVEncoderDesc::Ptr> lossy;
  std::vector<KVEncoderDesc::Ptr> lossless;
  // Each encoder lands in exactly one of the two lists, and the catalogue's order is kept within
  // each.
  for (KVEncoderDesc::Ptr& entry : KVEncoderDesc::listEncoders())
    (IsLosslessEncoder(entry->name) ? lossless : lossy).push_back(std::move(entry));
  KVEncoderDesc::setupEncoderPicker(*btnFormatLossy, lossy);
  // This entry has to come first: an empty LosslessEnc is shown below by selecting index 0.
  btnFormatLossless->addItem(kNoLossless);
  btnFormatLossless->addSeparator();
  KVEncoderDesc::setupEncoderPicker(*btnFormatLossless, lossless);

  NTag& stored = settings();
  LossyEnc = Stored(stored, L"LossyEnc");
  // Seeds the memory, so that leaving the stored encoder and coming back restores its text. The
  // name is the key, hence the check for an empty one.
  if (!LossyEnc.IsEmpty()) EncSettings.SetTag(LossyEnc.p, Stored(stored, L"LossyEncSettings").p);
  LosslessEnc = Stored(stored, L"LosslessEnc");
  if (!LosslessEnc.IsEmpty()) EncSettings.SetTag(LosslessEnc.p, Stored(stored, L"LosslessEncSettings").p);
  // The default is written at once, not merely shown, so the settings name a lossy encoder even if
  // the user touches nothing. It comes after the seeding, so a settings text stored without a name
  // is not credited to it.
  if (LossyEnc.IsEmpty()) {
    LossyEnc = kDefaultLossy;
    stored.SetTag(L"LossyEnc", LossyEnc.p);
  }
  // An encoder the catalogue lacks (hidden, or unknown here) selects nothing and shows
  // no page; its stored settings stay as they are.
  XStr lossyTitle = LossyEnc;
  if (!btnFormatLossy->selectItemWithTitle(lossyTitle.GetUTF8())) btnFormatLossy->selectItemAtIndex(-1);
  XStr losslessTitle = LosslessEnc;
  if (LosslessEnc.IsEmpty())
    btnFormatLossless->selectItemAtIndex(0);
  else if (!btnFormatLossless->selectItemWithTitle(losslessTitle.GetUTF8()))
    btnFormatLossless->selectItemAtIndex(-1);
  refreshLossy();
  refreshLossless();
}

void OBConfigureSyncEncodingView::refreshLossy() {
  refreshLossy(KVEncoderDesc::fromMenuItem(*btnFormatLossy, btnFormatLossy->indexOfSelectedItem()));
}

void OBConfigureSyncEncodingView::refreshLossless() {
  refreshLossless(KVEncoderDesc::fromMenuItem(*btnFormatLossless, btnFormatLossless->indexOfSelectedItem()));
}

void OBConfigureSyncEncodingView::refreshLossy(const KVEncoderDesc::Ptr& encoder) { replacePage(encoder, false); }

void OBConfigureSyncEncodingView::refreshLossless(const KVEncoderDesc::Ptr& encoder) { replacePage(encoder, true); }

// Tears down in the order view, page, host, since the page refers to the host, and builds in the
// reverse order. With a null encoder it stops after the teardown and the box stays empty.
void OBConfigureSyncEncodingView::replacePage(const KVEncoderDesc::Ptr& encoder, bool lossless) {
  std::unique_ptr<KVCEncoderPage>& page = lossless ? m_pageLossless : m_pageLossy;
  std::unique_ptr<OBEncoderPageHost>& pageHost = lossless ? m_hostLossless : m_hostLossy;
  if (page) page->pageView().removeFromSuperview();
  page.reset();
  pageHost.reset();
  if (!encoder) return;
  pageHost = std::make_unique<OBEncoderPageHost>();
  const XStr& name = lossless ? LosslessEnc : LossyEnc;
  // The arguments go in before the action is attached, so filling the host cannot be mistaken for
  // an edit by the user.
  pageHost->setEncoderArgs(EncSettings.GetTag(name.p));
  pageHost->action = [this, lossless](OBEncoderPageHost&) {
    if (lossless)
      onSettingsLossless();
    else
      onSettingsLossy();
  };
  page = KVCEncoderPageIndex::createFor(encoder->name, pageHost.get());
  // An encoder may have no settings page; the host is then kept and the box stays empty.
  if (page) page->pageView().embedInView(lossless ? *boxFormatLossless : *boxFormatLossy);
}

// Choosing the current encoder again returns early and leaves its page untouched. Otherwise the
// remembered text replaces the stored one: if A was left with text "x", going to B stores B's
// text, and going back to A stores "x" again.
void OBConfigureSyncEncodingView::onEncoderLossy() {
  KVEncoderDesc::Ptr encoder = KVEncoderDesc::fromMenuItem(*btnFormatLossy, btnFormatLossy->indexOfSelectedItem());
  const XStr name = encoder ? encoder->name : XStr();
  if (name == LossyEnc) return;
  LossyEnc = name;
  settings().SetTag(L"LossyEncSettings", EncSettings.GetTag(name.p).p);
  settings().SetTag(L"LossyEnc", name.p);
  refreshLossy(encoder);
}

void OBConfigureSyncEncodingView::onEncoderLossless() {
  KVEncoderDesc::Ptr encoder =
      KVEncoderDesc::fromMenuItem(*btnFormatLossless, btnFormatLossless->indexOfSelectedItem());
  const XStr name = encoder ? encoder->name : XStr();
  if (name == LosslessEnc) return;
  LosslessEnc = name;
  // Choosing no lossless encoder stores an empty text and an empty name, while EncSettings keeps
  // the previous encoder's text for a later return.
  settings().SetTag(L"LosslessEncSettings", name.IsEmpty() ? L"" : EncSettings.GetTag(name.p).p);
  settings().SetTag(L"LosslessEnc", name.p);
  refreshLossless(encoder);
}

// Runs when the page reports new arguments. The text is saved under the current encoder's name as
// well as in the settings, or switching away and back would bring up the older text. The page is
// not rebuilt, as it already shows the change.
void OBConfigureSyncEncodingView::onSettingsLossy() {
  if (!m_hostLossy) return;
  const XStr text = m_hostLossy->encoderArgs();
  EncSettings.SetTag(LossyEnc.p, text.p);
  settings().SetTag(L"LossyEncSettings", text.p);
}

void OBConfigureSyncEncodingView::onSettingsLossless() {
  if (!m_hostLossless) return;
  const XStr text = m_hostLossless->encoderArgs();
  EncSettings.SetTag(LosslessEnc.p, text.p);
  settings().SetTag(L"LosslessEncSettings", text.p);
}
