#pragma once

#include <memory>
#include <string>

#include "app/codec_ui/KVEncoderDesc.h"
#include "app/sync_ui/OBConfigureSyncPage.h"
#include "tags/NTag.h"

class KVCEncoderPage;
class OBEncoderPageHost;
namespace ob::kit {
class Label;
class PopUpButton;
}  // namespace ob::kit

// The "Encoding" page of the configure view: the lossy encoder, used for every
// conversion, and an optional lossless one, used instead for lossless sources, each with
// its own settings page below its choice. It writes "LossyEnc", "LossyEncSettings",
// "LosslessEnc" and "LosslessEncSettings" into the view's copy, and remembers for this
// opening each encoder's last settings text, so that switching away and back restores it.
class OBConfigureSyncEncodingView : public OBConfigureSyncPage {
 public:
  static constexpr char kTitle[] = "Encoding";
  static constexpr char kNoLossless[] = "[no lossless, use lossy encoder]";

  OBConfigureSyncEncodingView();
  ~OBConfigureSyncEncodingView() override;

  // Whether the named encoder (case ignored) writes lossless audio, as its module
  // describes its format; false for an encoder the registry does not have.
  static bool IsLosslessEncoder(const XStr& name);

  // Replace the settings page under a choice (null: no page).
  void refreshLossy(const KVEncoderDesc::Ptr& encoder);
  void refreshLossless(const KVEncoderDesc::Ptr& encoder);
  void refreshLossy();
  void refreshLossless();
  // The pop-ups' actions.
  void onEncoderLossy();
  void onEncoderLossless();
  // The hosts' actions: a page stored new arguments.
  void onSettingsLossy();
  void onSettingsLossless();

  KVCEncoderPage* pageLossy() const { return m_pageLossy.get(); }
  KVCEncoderPage* pageLossless() const { return m_pageLossless.get(); }

  XStr LossyEnc;
  XStr LosslessEnc;
  // Per encoder name (compared without case), its settings text last used here.
  NTag EncSettings;

  // Outlets, set by the layout.
  ob::kit::PopUpButton* btnFormatLossy = nullptr;
  ob::kit::PopUpButton* btnFormatLossless = nullptr;
  ob::kit::View* boxFormatLossy = nullptr;
  ob::kit::View* boxFormatLossless = nullptr;

 protected:
  void viewDidLoad() override;

 private:
  NTag& settings();
  void replacePage(const KVEncoderDesc::Ptr& encoder, bool lossless);

  // The pages go before their hosts.
  std::unique_ptr<OBEncoderPageHost> m_hostLossy;
  std::unique_ptr<OBEncoderPageHost> m_hostLossless;
  std::unique_ptr<KVCEncoderPage> m_pageLossy;
  std::unique_ptr<KVCEncoderPage> m_pageLossless;
};
