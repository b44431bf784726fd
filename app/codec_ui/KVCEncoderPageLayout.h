#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/kit/View.h"

namespace ob::kit {
class Button;
class Label;
class PopUpButton;
class RadioGroup;
class Slider;
}  // namespace ob::kit

// The common arrangement of the encoder pages: rows of a title on the left and a
// control on the right, full-width rows (sliders, labels, check boxes) below them, and
// room left over at the bottom.
class EncoderPageLayout {
 public:
  EncoderPageLayout();
  ~EncoderPageLayout();

  ob::kit::PopUpButton* popUpRow(const std::string& title);
  ob::kit::RadioGroup* radioRow(const std::string& title, const std::vector<std::string>& options);
  ob::kit::Slider* sliderRow(const std::string& title);
  ob::kit::Label* labelRow(const std::string& title = {});
  ob::kit::Button* checkBox(const std::string& title);
  ob::kit::Button* buttonRow(const std::string& title);
  // A row of the slider's two end labels.
  void sliderEnds(ob::kit::Label** low, ob::kit::Label** high, const std::string& lowText,
                  const std::string& highText);
  std::unique_ptr<ob::kit::View> finish();

 private:
  std::unique_ptr<ob::kit::View> view_;
  ob::kit::View* grid_;
  int row_ = 0;
};
