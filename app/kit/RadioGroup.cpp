/*
 * Shows QRadioButtons in the view's layout and joins them in a QButtonGroup that keeps one
 * selected. A button's position in the list is also its id in the group, so ids and option indexes
 * are interchangeable. Clicks go to onSelect, while any change of selection, by the user or by
 * code, runs fixFocus.
 */
#include "app/kit/RadioGroup.h"

#include <QButtonGroup>
#include <QLayout>
#include <QRadioButton>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

struct RadioGroup::State {
  QButtonGroup* group = nullptr;
  std::vector<QPointer<QRadioButton>> buttons;

  // Only the selected option is a stop of Tab (all are while none is selected), and a
  // focus on another option moves to it: a focus ring on one option while another is
  // selected reads as a second choice.
  void fixFocus() {
    QAbstractButton* checked = group->checkedButton();
    bool focusElsewhere = false;
    for (const auto& button : buttons) {
      if (!button) continue;
      // With option 1 of three selected, Tab stops only there; the others still take focus by
      // click.
      const bool stop = !checked || button == checked;
      button->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
      if (button != checked && button->hasFocus()) focusElsewhere = true;
    }
    // Focus moves only if another option of this group had it, so a selection made by code does
    // not take it from a control elsewhere.
    if (checked && focusElsewhere) checked->setFocus(Qt::OtherFocusReason);
  }
};

RadioGroup::RadioGroup(const std::vector<std::string>& titles, bool horizontal)
    : View(new QWidget, horizontal ? Layout::Horizontal : Layout::Vertical), state_(std::make_unique<State>()) {
  state_->group = new QButtonGroup(impl().widget);
  for (const std::string& title : titles) addOption(title);
  // idClicked follows real clicks and click(), not setChecked(): performClick therefore runs
  // onSelect and setSelectedIndex does not.
  QObject::connect(state_->group, &QButtonGroup::idClicked, impl().widget.data(), [this](int id) {
    if (onSelect) guarded([&] { onSelect(id); });
  });
  QObject::connect(state_->group, &QButtonGroup::idToggled, impl().widget.data(), [this](int, bool) {
    state_->fixFocus();
  });
}

RadioGroup::~RadioGroup() = default;

int RadioGroup::addOption(const std::string& title) {
  auto* button = new QRadioButton(toQt(title));
  const int index = static_cast<int>(state_->buttons.size());
  state_->group->addButton(button, index);
  state_->buttons.emplace_back(button);
  // The layout makes the group's widget the button's parent, which then owns it.
  impl().widget->layout()->addWidget(button);
  state_->fixFocus();
  return index;
}

int RadioGroup::count() const { return static_cast<int>(state_->buttons.size()); }

int RadioGroup::selectedIndex() const { return state_->group->checkedId(); }

void RadioGroup::setSelectedIndex(int index) {
  if (index >= 0 && index < count()) {
    state_->buttons[index]->setChecked(true);
  } else if (QAbstractButton* checked = state_->group->checkedButton()) {
    // An exclusive group refuses to uncheck its selected button, so the rule is lifted for this
    // one step. Any index out of range gets here and clears the selection.
    state_->group->setExclusive(false);
    checked->setChecked(false);
    state_->group->setExclusive(true);
  }
}

void RadioGroup::setOptionEnabled(int index, bool enabled) {
  if (index >= 0 && index < count()) state_->buttons[index]->setEnabled(enabled);
}

int RadioGroup::focusedIndex() const {
  for (size_t i = 0; i < state_->buttons.size(); ++i)
    if (state_->buttons[i] && state_->buttons[i]->hasFocus()) return static_cast<int>(i);
  return -1;
}

void RadioGroup::performClick(int index) {
  if (index >= 0 && index < count() && state_->buttons[index]->isEnabled()) state_->buttons[index]->click();
}

void RadioGroup::bindSelectedIndex(Property<int>& index) {
  setSelectedIndex(index.get());
  keep(index.observe([this](const int& value) { setSelectedIndex(value); }));
  auto set = index.setter();
  // The handler set before binding is kept and runs after the property is updated; one assigned
  // later replaces both.
  auto previous = onSelect;
  onSelect = [set, previous](int picked) {
    set(picked);
    if (previous) previous(picked);
  };
}

}  // namespace ob::kit
