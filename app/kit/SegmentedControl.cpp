/*
 * Lays Qt tool buttons side by side without gaps and reports clicks on them by position. A button
 * group ties them together: its ids are the positions in State's button list, and in SelectOne
 * mode it also holds the selection, so no separate copy is kept. User clicks and performClick
 * reach onSelect through the group; setSelectedSegment changes the checked button without calling
 * it.
 */
#include "app/kit/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

struct SegmentedControl::State {
  Mode mode;
  QButtonGroup* group = nullptr;
  // Weak pointers: they turn null when Qt deletes a button, which belongs to the widget.
  std::vector<QPointer<QToolButton>> buttons;
};

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles, Mode mode)
    : View(new QWidget, Layout::Horizontal), state_(std::make_unique<State>()) {
  state_->mode = mode;
  QWidget* widget = impl().widget;
  widget->layout()->setSpacing(0);
  state_->group = new QButtonGroup(widget);
  state_->group->setExclusive(mode == Mode::SelectOne);
  for (const std::string& title : titles) {
    auto* button = new QToolButton;
    button->setText(toQt(title));
    button->setCheckable(mode == Mode::SelectOne);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The id is the index the button is about to get in the list, counted before it is added.
    state_->group->addButton(button, static_cast<int>(state_->buttons.size()));
    state_->buttons.emplace_back(button);
    widget->layout()->addWidget(button);
  }
  // idClicked comes from clicks, not from setChecked, so a selection set by code does not run
  // onSelect.
  QObject::connect(state_->group, &QButtonGroup::idClicked, widget, [this](int id) {
    if (onSelect) guarded([&] { onSelect(id); });
  });
}

SegmentedControl::~SegmentedControl() = default;

int SegmentedControl::segmentCount() const { return static_cast<int>(state_->buttons.size()); }

void SegmentedControl::setLabel(int segment, const std::string& title) {
  if (segment >= 0 && segment < segmentCount() && state_->buttons[segment])
    state_->buttons[segment]->setText(toQt(title));
}

std::string SegmentedControl::label(int segment) const {
  if (segment < 0 || segment >= segmentCount() || !state_->buttons[segment]) return {};
  return fromQt(state_->buttons[segment]->text());
}

void SegmentedControl::setSegmentToolTip(int segment, const std::string& text) {
  if (segment >= 0 && segment < segmentCount() && state_->buttons[segment])
    state_->buttons[segment]->setToolTip(toQt(text));
}

std::string SegmentedControl::segmentToolTip(int segment) const {
  if (segment < 0 || segment >= segmentCount() || !state_->buttons[segment]) return {};
  return fromQt(state_->buttons[segment]->toolTip());
}

void SegmentedControl::setSegmentEnabled(int segment, bool enabled) {
  if (segment >= 0 && segment < segmentCount() && state_->buttons[segment])
    state_->buttons[segment]->setEnabled(enabled);
}

bool SegmentedControl::isSegmentEnabled(int segment) const {
  return segment >= 0 && segment < segmentCount() && state_->buttons[segment] &&
         state_->buttons[segment]->isEnabled();
}

int SegmentedControl::selectedSegment() const {
  if (state_->mode != Mode::SelectOne) return -1;
  // checkedId is -1 when no button is checked.
  return state_->group->checkedId();
}

void SegmentedControl::setSelectedSegment(int segment) {
  if (state_->mode != Mode::SelectOne) return;
  if (segment >= 0 && segment < segmentCount()) {
    state_->buttons[segment]->setChecked(true);
  } else if (QAbstractButton* checked = state_->group->checkedButton()) {
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for that one step.
    state_->group->setExclusive(false);
    checked->setChecked(false);
    state_->group->setExclusive(true);
  }
}

void SegmentedControl::performClick(int segment) {
  if (segment >= 0 && segment < segmentCount() && state_->buttons[segment] && state_->buttons[segment]->isEnabled())
    state_->buttons[segment]->click();
}

void SegmentedControl::bindSelectedSegment(Property<int>& segment) {
  setSelectedSegment(segment.get());
  keep(segment.observe([this](const int& value) { setSelectedSegment(value); }));
  auto set = segment.setter();
  auto previous = onSelect;
  // The property is set first, so the earlier handler already sees the new value there. The
  // observer then checks a button that the click has checked already, which changes nothing.
  onSelect = [set, previous](int picked) {
    set(picked);
    if (previous) previous(picked);
  };
}

}  // namespace ob::kit
