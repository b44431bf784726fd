#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/Geometry.h"

namespace ob::kit {

class Menu;
class View;

// One entry of a menu. An item does something in one of two ways: its onAction function,
// or its action name, which the application sends to the key window's controller and
// then to its delegate (App::sendAction); a named item is enabled only when one of them
// validates it. An item can also open a submenu.
class MenuItem {
 public:
  enum class State { Off, On, Mixed };

  explicit MenuItem(std::string title = {});
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  static std::unique_ptr<MenuItem> separator();
  bool isSeparator() const { return separator_; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  State state() const { return state_; }
  void setState(State state);
  // Checked means the on state.
  bool checked() const { return state_ == State::On; }
  void setChecked(bool checked) { setState(checked ? State::On : State::Off); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  // "Ctrl+N": pressed anywhere in a window that shows the menu, it picks the item.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key);
  // The value the item stands for.
  const std::any& representedObject() const { return representedObject_; }
  void setRepresentedObject(std::any object) { representedObject_ = std::move(object); }

  std::function<void(MenuItem& item)> onAction;
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  // Asked, when the menu opens, whether the item is enabled (after the action name's
  // validation, which it overrides).
  std::function<bool(MenuItem& item)> validate;

  Menu* submenu() const { return submenu_.get(); }
  void setSubmenu(std::unique_ptr<Menu> menu);
  Menu* menu() const { return menu_; }

  // Picks the item as the user would: nothing when it is disabled.
  void performAction();

  // Kit-internal.
  struct Impl;
  Impl& impl() const { return *d_; }

 private:
  friend class Menu;
  std::string title_;
  int tag_ = 0;
  State state_ = State::Off;
  bool enabled_ = true;
  bool hidden_ = false;
  bool separator_ = false;
  std::string keyEquivalent_;
  std::any representedObject_;
  std::string action_;
  std::unique_ptr<Menu> submenu_;
  Menu* menu_ = nullptr;
  std::unique_ptr<Impl> d_;
};

// A list of items: the application's main menu (a bar of submenus), a submenu, or a
// pop-up menu. onUpdate runs each time the menu is about to open (a menu that lists the
// syncs empties and refills itself there); then each item is validated.
class Menu {
 public:
  explicit Menu(std::string title = {});
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  MenuItem* addItem(std::unique_ptr<MenuItem> item);
  MenuItem* insertItem(std::unique_ptr<MenuItem> item, int index);
  // A new item with that title and action and no key equivalent.
  MenuItem* addItem(const std::string& title, std::function<void(MenuItem&)> action);
  MenuItem* addItemWithAction(const std::string& title, const std::string& actionName);
  MenuItem* addSeparator();
  // An item with that title that opens the menu.
  MenuItem* addSubmenu(std::unique_ptr<Menu> menu, const std::string& title);
  void removeItemAt(int index);
  void removeAllItems();
  int count() const { return static_cast<int>(items_.size()); }
  MenuItem* itemAt(int index) const;
  MenuItem* itemWithTitle(const std::string& title) const;
  MenuItem* itemWithTag(int tag) const;
  int indexOfItem(const MenuItem* item) const;

  std::function<void(Menu& menu)> onUpdate;
  // Runs onUpdate and validates every item, as happens before the menu opens.
  void update();

  // Shows every item of the menu at the view: below it for a pull-down menu, over it for
  // a pop-up menu; returns once the user picked or dismissed it (under the test driver at
  // once, the menu updated and kept for the test to pick from).
  void popUp(View& view, bool pullsDown = false);
  // Shows the menu with its top left corner at the point (the view's coordinates): where
  // the view was clicked for its context menu.
  void popUpAt(View& view, const Point& at);
  // Shows the menu at the mouse pointer.
  void popUpAtMouse();

  // Kit-internal.
  struct Impl;
  Impl& impl() const { return *d_; }

 private:
  friend class MenuItem;
  std::string title_;
  std::vector<std::unique_ptr<MenuItem>> items_;
  std::unique_ptr<Impl> d_;
};

}  // namespace ob::kit
