#pragma once

#include <memory>

#include "app/codec_ui/KVCEncoderPage.h"
#include "app/kit/WindowController.h"

// A sheet that shows one encoder's settings page on its own: it is the page's host, and
// the caller reads encoderArgsV2 after the sheet ended with 1 (OK).
class KVCEncoderSettingsPopup : public ob::kit::WindowController, public KVCEncoderPageHost {
 public:
  KVCEncoderSettingsPopup();
  ~KVCEncoderSettingsPopup() override;

  // KVCEncoderPageHost
  XStr encoderArgs() const override { return encoderArgs_.strArgs; }
  void setEncoderArgs(const XStr& text) override { encoderArgs_.strArgs = text; }
  KVEncoderArgs encoderArgsV2() const override { return encoderArgs_; }
  void setEncoderArgsV2(const KVEncoderArgs& args) override { encoderArgs_ = args; }
  bool encoderAllowSameFolder() const override { return allowSameFolder; }

  // OK: the field being edited commits; a page that answers false to pageValidate keeps
  // the sheet open; otherwise the page hears pageWillClose and the sheet ends with 1.
  void onOK();
  // Escape.
  void cancelOperation() { end(0); }
  // Ends the sheet once; later calls do nothing.
  void end(int code);

  bool allowSameFolder = false;
  bool done = false;
  XStr encoderName;
  // Outlet: where the page's view is placed.
  ob::kit::View* codecPageHost = nullptr;
  std::unique_ptr<KVCEncoderPage> encoderPage;

 protected:
  void windowDidLoad() override;

 private:
  KVEncoderArgs encoderArgs_;
};
