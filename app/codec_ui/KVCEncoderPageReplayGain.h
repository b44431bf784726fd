#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/codec_ui/KVCEncoderPage.h"
#include "app/kit/Property.h"
#include "app/kit/WindowController.h"

class KVCEncoderPageReplayGainAdvanced;
namespace ob::kit {
class Button;
class Label;
class PopUpButton;
class TextField;
}  // namespace ob::kit

// The ReplayGain analysis settings, in the element names of the ReplayGain effect:
// which gains to write ("albummode", "notrackgain", "itunnorm"), EBU R128 loudness and
// its target ("r128lufs", or "nor128" for classic ReplayGain), clipping prevention
// ("disableclipprev"), the files' dates ("NoPreserveDateModified") and the largest gain
// ("maxtgain"). A host makes it directly; the page index does not. It reads the host's
// text when it is made and writes only after a change.
class KVCEncoderPageReplayGain : public KVCEncoderPageController {
 public:
  explicit KVCEncoderPageReplayGain(KVCEncoderPageHost* host);
  ~KVCEncoderPageReplayGain() override;

  static const std::vector<std::string>& options();

  int IdxSetAlbumMode = 0;
  bool DoEBUR128 = true;
  std::string TargetVolume = "-18";
  bool DisableClipPrevention = false;
  bool PreserveDateModified = true;
  int MaxGain = 25;
  ob::kit::Property<uint64_t> selectedOption{0};

  XStr grabEncoderArgs() override { return grabArgs(); }
  XStr grabArgs() const;
  void updateArgs() { onChange(); }
  // The advanced sheet; OK copies its values back and writes the text.
  void onAdvanced();
  // What the sheet's return does (also for tests without a window).
  void takeFromAdvanced(const KVCEncoderPageReplayGainAdvanced& sheet);

  ob::kit::PopUpButton* popOption = nullptr;
  ob::kit::Label* labelSummary = nullptr;
  ob::kit::Button* buttonAdvanced = nullptr;
  std::shared_ptr<KVCEncoderPageReplayGainAdvanced> advanced;

 protected:
  void oneTimeInit() override;

 private:
  void showSummary();
  ob::kit::Subscription membersToObserve_;
};

// The sheet of the ReplayGain page's less common options. The target is a whole number
// of LUFS here.
class KVCEncoderPageReplayGainAdvanced : public ob::kit::WindowController {
 public:
  KVCEncoderPageReplayGainAdvanced();

  static const std::vector<std::string>& albumsOptions();
  static const std::vector<std::string>& gainOptions();
  int idxGainGalculation() const { return DoEBUR128 ? 0 : 1; }
  void setIdxGainGalculation(int index) { DoEBUR128 = index == 0; }

  void onOK() { onDone(1); }
  void cancelOperation() { onDone(0); }
  void onDone(int code);

  bool DoEBUR128 = true;
  bool DisableClipPrevention = false;
  bool PreserveDateModified = true;
  bool done = false;
  int IdxSetAlbumMode = 0;
  int TargetVolume = -18;
  int MaxGain = 25;

  // Outlets.
  ob::kit::PopUpButton* popAlbums = nullptr;
  ob::kit::PopUpButton* popGain = nullptr;
  ob::kit::TextField* editTarget = nullptr;
  ob::kit::TextField* editMaxGain = nullptr;
  ob::kit::Button* checkClip = nullptr;
  ob::kit::Button* checkDates = nullptr;

 protected:
  void windowDidLoad() override;
};
