#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/kit/WindowController.h"
#include "engine/pcm/KVElemValueList.h"

namespace ob::kit {
class Button;
class Label;
class PopUpButton;
class TextField;
}  // namespace ob::kit

// The mp3 page's sheet of less common lame options, with a live preview of the lame
// arguments the settings give, built by the encoder's own builder
// (clEncoder_Lame::BuildCommandLine) for 16-bit stereo at 44.1 kHz. Only values that
// differ from lame's defaults are written.
class KVCEncoderPageLAMEAdvanced : public ob::kit::WindowController {
 public:
  KVCEncoderPageLAMEAdvanced();

  // Loads the fields from the list (the page's whole list).
  void setEncoderArgs(const KVElemValueList& list);
  // The advanced elements only.
  KVElemValueList encoderArgs() const;

  static const std::vector<std::string>& sampleRateStrings();
  static const std::vector<int>& sampleRates();
  static const std::vector<std::string>& channelWords();
  int sampleRate() const;
  void setSampleRate(int64_t rate);
  std::optional<std::string> strChannels() const;
  void setStrChannels(const std::optional<std::string>& word);

  void onChanged() { refreshCommandLine(); }
  // Typing in the additional-options field: the preview follows the text as it stands.
  void controlTextDidChange();
  void refreshCommandLine();
  void onOK() { done(1); }
  void onCancel() { done(0); }
  void done(int code);

  KVElemValueList m_lastSetArgs;
  bool bCopyright = false;
  bool bOriginal = true;
  bool bCRC = false;
  bool bForceISO = false;
  int idxSampleRate = 0;
  int idxChannels = 0;
  int iQuality = 3;
  std::string strAdditional;
  std::string strCommandLinePreview;
  bool ended = false;

  // Outlets (once the window is loaded).
  ob::kit::Button* checkCopyright = nullptr;
  ob::kit::Button* checkOriginal = nullptr;
  ob::kit::Button* checkCRC = nullptr;
  ob::kit::Button* checkForceISO = nullptr;
  ob::kit::PopUpButton* popSampleRate = nullptr;
  ob::kit::PopUpButton* popChannels = nullptr;
  ob::kit::PopUpButton* popQuality = nullptr;
  ob::kit::TextField* editAdditional = nullptr;
  ob::kit::Label* labelPreview = nullptr;

 protected:
  void windowDidLoad() override;

 private:
  // Shows the fields in the controls.
  void showFields();
  std::string previewFor(const KVElemValueList& advanced) const;
};
