#pragma once

#include <functional>

#include "app/codec_ui/KVCEncoderPage.h"

// The host an encoder settings page of the encoding page lives in: it holds the page's
// argument text and, once its action is set, tells the encoding page of every new text.
// The action is set only after the starting text, so that setting it up tells nobody.
class OBEncoderPageHost : public KVCEncoderPageHost {
 public:
  XStr encoderArgs() const override { return encoderArgsV2_.strArgs; }
  void setEncoderArgs(const XStr& text) override { setEncoderArgsV2(KVEncoderArgs(text)); }
  KVEncoderArgs encoderArgsV2() const override { return encoderArgsV2_; }
  void setEncoderArgsV2(const KVEncoderArgs& args) override {
    encoderArgsV2_ = args;
    if (action) action(*this);
  }
  bool encoderAllowSameFolder() const override { return false; }

  std::function<void(OBEncoderPageHost& sender)> action;

 private:
  KVEncoderArgs encoderArgsV2_;
};
