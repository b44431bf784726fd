/*
 * Builds a page as a grid inside a vertical view, one row per call, top to bottom in call order.
 * row_ is the next free row: a row method places its title and control there and advances it once.
 * The returned control pointers are not owning; the controls belong to the view, which finish
 * hands to the caller. finish has to be the last call, since it leaves view_ empty.
 */
#include "app/codec_ui/KVCEncoderPageLayout.h"

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Slider.h"

namespace kit = ob::kit;

EncoderPageLayout::EncoderPageLayout() : view_(std::make_unique<kit::View>(kit::Layout::Vertical)) {
  view_->setMargins(8);
  view_->setSpacing(6);
  auto grid = std::make_unique<kit::View>(kit::Layout::Grid);
  grid->setSpacing(6);
  // Column 1, the controls, takes the spare width; the titles in column 0 do not stretch.
  grid->setColumnStretch(1, 1);
  grid_ = view_->addView(std::move(grid));
}

EncoderPageLayout::~EncoderPageLayout() = default;

kit::PopUpButton* EncoderPageLayout::popUpRow(const std::string& title) {
  grid_->addToGrid<kit::Label>({row_, 0}, title);
  // The pop-up as wide as its titles need, not as the page.
  auto row = std::make_unique<kit::View>(kit::Layout::Horizontal);
  row->setMargins(0);
  auto* popUp = row->add<kit::PopUpButton>();
  row->addStretch();
  grid_->addView(std::move(row), kit::GridCell{row_++, 1, 1, 1});
  return popUp;
}

kit::RadioGroup* EncoderPageLayout::radioRow(const std::string& title, const std::vector<std::string>& options) {
  grid_->addToGrid<kit::Label>({row_, 0}, title);
  return grid_->addToGrid<kit::RadioGroup>({row_++, 1}, options, true);
}

kit::Slider* EncoderPageLayout::sliderRow(const std::string& title) {
  if (!title.empty()) grid_->addToGrid<kit::Label>({row_, 0}, title);
  // Without a title the slider starts in column 0 and spans both columns; with one it takes column
  // 1 alone.
  auto* slider = grid_->addToGrid<kit::Slider>({row_++, title.empty() ? 0 : 1, 1, title.empty() ? 2 : 1});
  slider->setExpands(true, false);
  return slider;
}

kit::Label* EncoderPageLayout::labelRow(const std::string& title) {
  auto* label = grid_->addToGrid<kit::Label>({row_++, 0, 1, 2}, title);
  label->setExpands(true, false);
  return label;
}

kit::Button* EncoderPageLayout::checkBox(const std::string& title) {
  return grid_->addToGrid<kit::Button>({row_++, 0, 1, 2}, title, kit::Button::Kind::CheckBox);
}

kit::Button* EncoderPageLayout::buttonRow(const std::string& title) {
  auto row = std::make_unique<kit::View>(kit::Layout::Horizontal);
  row->setMargins(0);
  auto* button = row->add<kit::Button>(title);
  row->addStretch();
  grid_->addView(std::move(row), kit::GridCell{row_++, 0, 1, 2});
  return button;
}

// Starts in column 1, so the labels sit under a titled slider when this is called right after
// sliderRow; the stretch between them pushes them to the two ends.
void EncoderPageLayout::sliderEnds(kit::Label** low, kit::Label** high, const std::string& lowText,
                                   const std::string& highText) {
  auto row = std::make_unique<kit::View>(kit::Layout::Horizontal);
  row->setMargins(0);
  *low = row->add<kit::Label>(lowText);
  row->addStretch();
  *high = row->add<kit::Label>(highText);
  grid_->addView(std::move(row), kit::GridCell{row_++, 1, 1, 1});
}

std::unique_ptr<kit::View> EncoderPageLayout::finish() {
  view_->addStretch();
  return std::move(view_);
}
