/*
 * Builds a page's view from the top down: a grid for the caption and control rows, then notes
 * under it, then a stretch that takes the spare height. finish() ends the building.
 */
#include "app/codec_ui/KVCDSPPageForm.h"

namespace kit = ob::kit;

namespace dsppage {

Form::Form() : root(std::make_unique<kit::View>(kit::Layout::Vertical)) {
  root->setMargins(16);
  root->setSpacing(8);
  grid = root->add<kit::View>(kit::Layout::Grid);
  grid->setSpacing(8);
  grid->setColumnStretch(1, 1);
}

// Goes through row(), so lastCaption is this row's caption afterwards and a caller can bind its
// enabled state too.
kit::TextField* Form::numberRow(const std::string& caption, kit::Property<double>& value, int decimals,
                                double minimum, double maximum, const std::string& unit) {
  auto* box = row<kit::View>(caption, kit::Layout::Horizontal);
  auto* field = box->add<kit::TextField>();
  field->setFormatter(std::make_shared<kit::NumberFormatter>(decimals, minimum, maximum));
  field->setFixedWidth(90);
  field->bindValue(value);
  if (!unit.empty()) box->add<kit::Label>(unit);
  box->addStretch();
  return field;
}

void Form::note(const std::string& text) {
  auto* label = root->add<kit::Label>(text);
  label->setWraps(true);
}

// Moves the root out, so the form is spent: row(), wide() and note() must not be called
// afterwards.
std::unique_ptr<kit::View> Form::finish(int width, int height) {
  root->addStretch();
  root->setMinimumSize({width, height});
  root->resize({width, height});
  return std::move(root);
}

}  // namespace dsppage
