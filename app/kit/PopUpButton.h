#pragma once

#include <any>
#include <functional>
#include <string>

#include "app/kit/Image.h"
#include "app/kit/View.h"

namespace ob::kit {

// A button that opens a list of choices and shows the chosen one. Each item may carry a
// represented object: the value the item stands for (an encoder record, a number).
class PopUpButton : public View {
 public:
  PopUpButton();
  ~PopUpButton() override;

  int addItem(const std::string& title, std::any representedObject = {});
  void addSeparator();
  void removeAllItems();
  int count() const;  // separators count as items
  std::string titleAt(int index) const;
  const std::any& representedObjectAt(int index) const;
  void setItemEnabled(int index, bool enabled);
  // The image shown before an item's title (none: no image).
  void setItemImage(int index, const Image& image);
  Image itemImage(int index) const;

  // -1 when nothing is selected.
  int indexOfSelectedItem() const;
  std::string titleOfSelectedItem() const;
  const std::any& representedObjectOfSelectedItem() const;
  void selectItemAtIndex(int index);
  // False when no item has the title.
  bool selectItemWithTitle(const std::string& title);
  int indexOfItemWithTitle(const std::string& title) const;
  // The first item whose represented object is a T equal to value; -1 when none.
  template <class T>
  int indexOfItemWithRepresentedObject(const T& value) const {
    for (int i = 0; i < count(); ++i)
      if (const T* object = std::any_cast<T>(&representedObjectAt(i)); object && *object == value) return i;
    return -1;
  }

  // Runs when the user picks an item (not when code selects one).
  std::function<void(int index)> onSelect;
  // The selection follows the property and sets it when the user picks.
  void bindSelectedIndex(Property<int>& index);
  void bindSelectedTitle(Property<std::string>& title);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
