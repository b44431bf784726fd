#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/codec_ui/KVEncoderArgs.h"
#include "app/kit/ViewController.h"
#include "foundation/text/XStr.h"

// What an encoder settings page may call on its host, which holds the current encoder
// argument text. A page reads that text once, when its view loads, and hands the host a
// complete new text after every change the user makes; it never stores anything itself.
class KVCEncoderPageHost {
 public:
  virtual ~KVCEncoderPageHost() = default;
  virtual XStr encoderArgs() const = 0;
  virtual void setEncoderArgs(const XStr& text) = 0;
  virtual KVEncoderArgs encoderArgsV2() const = 0;
  virtual void setEncoderArgsV2(const KVEncoderArgs& args) = 0;
  virtual bool encoderAllowSameFolder() const = 0;
  // Optional: the source's format when the host knows it. A page asks knowsSource first.
  virtual bool knowsSource() const { return false; }
  virtual uint32_t encoderKnownSampleRate() const { return 0; }
  virtual uint32_t encoderKnownNumChannels() const { return 0; }
};

// What a host may call on its page.
class KVCEncoderPage {
 public:
  virtual ~KVCEncoderPage() = default;
  // The page's view, loaded on first request (the page then reads the host's text).
  virtual ob::kit::View& pageView() = 0;
  // The host is about to close.
  virtual void pageWillClose() {}
  // False keeps the host open; nothing when the page does not check.
  virtual std::optional<bool> pageValidate() { return std::nullopt; }
};

// The common life of the encoder pages: a view controller made with its host, whose
// oneTimeInit runs once after its view has loaded, and whose controls end by handing the
// page's text to the host.
class KVCEncoderPageController : public ob::kit::ViewController, public KVCEncoderPage {
 public:
  KVCEncoderPageController(std::string layoutName, KVCEncoderPageHost* host)
      : ViewController(std::move(layoutName)), mHost(host) {}

  ob::kit::View& pageView() override { return view(); }
  // Weak: the host outlives its page.
  KVCEncoderPageHost* host() const { return mHost; }

  // The page's settings as the controls show them.
  virtual XStr grabEncoderArgs() = 0;
  // Hands grabEncoderArgs to the host.
  void onChange() {
    if (mHost) mHost->setEncoderArgs(grabEncoderArgs());
  }

 protected:
  virtual void oneTimeInit() = 0;
  void viewDidLoad() override { oneTimeInit(); }
  XStr hostText() const { return mHost ? mHost->encoderArgs() : XStr(); }

  KVCEncoderPageHost* mHost;
};
