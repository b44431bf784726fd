/*
 * Wraps a QComboBox and keeps a represented object and an image for each of its items. Adding an
 * item or a separator appends to the combo box and to both lists, and removing all items clears
 * all three, so one index fits everywhere. The user's picks travel from the activated signal to
 * onSelect. The bind methods wrap onSelect to write picks to a property and observe the property
 * to move the selection.
 */
#include "app/kit/PopUpButton.h"

#include <QComboBox>
#include <QStandardItemModel>

#include <QIcon>
#include <QPixmap>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {
QComboBox* ComboOf(const View& view) { return static_cast<QComboBox*>(view.impl().widget.data()); }
// Handed out by reference when an index has no item, so it has to outlive the call.
const std::any kNoObject;
}  // namespace

struct PopUpButton::State {
  // One entry per item (separators too), in the combo box's order.
  std::vector<std::any> objects;
  // Kept because the combo box holds only an icon, while itemImage returns the Image itself.
  std::vector<Image> images;
};

PopUpButton::PopUpButton() : View(new QComboBox, Layout::Free), state_(std::make_unique<State>()) {
  QComboBox* combo = ComboOf(*this);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Qt emits activated for the user's picks only, so selecting from code does not run onSelect.
  QObject::connect(combo, &QComboBox::activated, combo, [this](int index) {
    if (onSelect) guarded([&] { onSelect(index); });
  });
}

PopUpButton::~PopUpButton() = default;

void PopUpButton::setItemImage(int index, const Image& image) {
  QComboBox* combo = ComboOf(*this);
  if (index < 0 || index >= combo->count()) return;
  if (image.isNull()) {
    combo->setItemIcon(index, QIcon());
  } else {
    combo->setItemIcon(index, QIcon(QPixmap::fromImage(qimageOf(image))));
    const Image::SizeF size = image.size();
    // The icon size belongs to the whole combo box: after a 32x32 image on one item, a 16x16 image
    // on another makes every icon fit 16x16.
    combo->setIconSize(QSize(static_cast<int>(size.width), static_cast<int>(size.height)));
  }
  if (index < static_cast<int>(state_->images.size())) state_->images[index] = image;
}

Image PopUpButton::itemImage(int index) const {
  return index >= 0 && index < static_cast<int>(state_->images.size()) ? state_->images[index] : Image();
}

int PopUpButton::addItem(const std::string& title, std::any representedObject) {
  QComboBox* combo = ComboOf(*this);
  // Qt makes the first item added to an empty combo box the current one, without emitting
  // activated.
  combo->addItem(toQt(title));
  state_->objects.push_back(std::move(representedObject));
  state_->images.emplace_back();
  return combo->count() - 1;
}

void PopUpButton::addSeparator() {
  QComboBox* combo = ComboOf(*this);
  combo->insertSeparator(combo->count());
  // The separator takes an index of its own: after "A", a separator and "B", item "B" is at 2. The
  // empty entries keep the lists in step with that.
  state_->objects.emplace_back();
  state_->images.emplace_back();
}

void PopUpButton::removeAllItems() {
  ComboOf(*this)->clear();
  state_->objects.clear();
  state_->images.clear();
}

int PopUpButton::count() const { return ComboOf(*this)->count(); }

std::string PopUpButton::titleAt(int index) const { return fromQt(ComboOf(*this)->itemText(index)); }

const std::any& PopUpButton::representedObjectAt(int index) const {
  // The -1 of "nothing selected" ends here too, which lets representedObjectOfSelectedItem pass
  // its index on unchecked.
  if (index < 0 || static_cast<size_t>(index) >= state_->objects.size()) return kNoObject;
  return state_->objects[static_cast<size_t>(index)];
}

void PopUpButton::setItemEnabled(int index, bool enabled) {
  auto* model = qobject_cast<QStandardItemModel*>(ComboOf(*this)->model());
  if (!model) return;
  // The model returns null for an index without an item, so such a call changes nothing.
  if (QStandardItem* item = model->item(index)) item->setEnabled(enabled);
}

int PopUpButton::indexOfSelectedItem() const { return ComboOf(*this)->currentIndex(); }

std::string PopUpButton::titleOfSelectedItem() const { return fromQt(ComboOf(*this)->currentText()); }

const std::any& PopUpButton::representedObjectOfSelectedItem() const {
  return representedObjectAt(indexOfSelectedItem());
}

void PopUpButton::selectItemAtIndex(int index) {
  QComboBox* combo = ComboOf(*this);
  // Any index out of range clears the selection: with three items, both -1 and 3 select none.
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

bool PopUpButton::selectItemWithTitle(const std::string& title) {
  const int index = indexOfItemWithTitle(title);
  // An unknown title leaves the present selection as it is.
  if (index < 0) return false;
  selectItemAtIndex(index);
  return true;
}

int PopUpButton::indexOfItemWithTitle(const std::string& title) const {
  return ComboOf(*this)->findText(toQt(title), Qt::MatchExactly);
}

void PopUpButton::bindSelectedIndex(Property<int>& index) {
  selectItemAtIndex(index.get());
  keep(index.observe([this](const int& value) { selectItemAtIndex(value); }));
  auto set = index.setter();
  // The earlier handler still runs, after the property has the new value. Assigning onSelect after
  // binding would drop the write to the property, so assign first and bind second.
  auto previous = onSelect;
  onSelect = [set, previous](int picked) {
    set(picked);
    if (previous) previous(picked);
  };
}

void PopUpButton::bindSelectedTitle(Property<std::string>& title) {
  selectItemWithTitle(title.get());
  keep(title.observe([this](const std::string& value) { selectItemWithTitle(value); }));
  auto set = title.setter();
  auto previous = onSelect;
  onSelect = [this, set, previous](int picked) {
    set(titleAt(picked));
    if (previous) previous(picked);
  };
}

}  // namespace ob::kit
