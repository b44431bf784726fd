/*
 * Builds menus as pairs of kit and toolkit objects: a Menu owns its items and a QMenu, a MenuItem
 * owns a QAction and perhaps a submenu. Setters store the value in the kit object and then pass it
 * to its toolkit partner. Opening a menu runs update(), which settles what is enabled; choosing an
 * item runs performAction().
 */
#include "app/kit/Menu.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

#include "app/kit/App.h"
#include "app/kit/KitPrivate.h"
#include "app/kit/View.h"

namespace ob::kit {

QMenu* qmenuOf(const Menu& menu) { return menu.impl().menu; }

void fillMenuBar(QMenuBar& bar, Menu* mainMenu) {
  bar.clear();
  if (!mainMenu) return;
  for (int i = 0; i < mainMenu->count(); ++i) {
    MenuItem* item = mainMenu->itemAt(i);
    // Only items with a submenu reach the bar; the others are left out.
    if (item->submenu()) bar.addMenu(qmenuOf(*item->submenu()));
  }
}

// --- MenuItem ---------------------------------------------------------------------------

MenuItem::MenuItem(std::string title) : title_(std::move(title)), d_(std::make_unique<Impl>()) {
  // The action has no parent object, so the item's destructor has to delete it.
  d_->action = new QAction(toQt(title_));
  QObject::connect(d_->action, &QAction::triggered, d_->action, [this] {
    guarded([this] { performAction(); });
  });
}

MenuItem::~MenuItem() {
  if (d_->action) {
    if (menu_ && menu_->d_->menu) menu_->d_->menu->removeAction(d_->action);
    delete d_->action.data();
  }
}

std::unique_ptr<MenuItem> MenuItem::separator() {
  auto item = std::make_unique<MenuItem>();
  item->separator_ = true;
  item->d_->action->setSeparator(true);
  return item;
}

void MenuItem::setTitle(std::string title) {
  title_ = std::move(title);
  if (d_->action) d_->action->setText(toQt(title_));
  if (submenu_ && submenu_->d_->menu) submenu_->d_->menu->setTitle(toQt(title_));
}

void MenuItem::setState(State state) {
  state_ = state;
  if (!d_->action) return;
  // Once checkable, an action stays so: On followed by Off leaves it unchecked but checkable,
  // while an item that was only ever Off gets no check mark at all.
  d_->action->setCheckable(state != State::Off || d_->action->isCheckable());
  d_->action->setChecked(state == State::On);
  // The toolkit has no mixed mark in menus: a dash in front of the title stands for it.
  d_->action->setText(toQt(state == State::Mixed ? "\u2013 " + title_ : title_));
}

void MenuItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (d_->action) d_->action->setEnabled(enabled);
}

void MenuItem::setHidden(bool hidden) {
  hidden_ = hidden;
  if (d_->action) d_->action->setVisible(!hidden);
}

void MenuItem::setKeyEquivalent(std::string key) {
  keyEquivalent_ = std::move(key);
  if (d_->action) d_->action->setShortcut(QKeySequence::fromString(toQt(keyEquivalent_), QKeySequence::PortableText));
}

void MenuItem::setSubmenu(std::unique_ptr<Menu> menu) {
  submenu_ = std::move(menu);
  if (!d_->action) return;
  if (submenu_) {
    // The item's title replaces whatever title the submenu came with, and setTitle keeps the two
    // alike afterwards.
    submenu_->setTitle(title_);
    d_->action->setMenu(submenu_->d_->menu.data());
  } else {
    // A null menu turns the item back into a plain one.
    d_->action->setMenu(static_cast<QMenu*>(nullptr));
  }
}

void MenuItem::performAction() {
  // enabled_ is what setEnabled or the last Menu::update() left. Past this check onAction wins,
  // and the named action is sent only when onAction is empty.
  if (!enabled_ || separator_) return;
  if (onAction) {
    auto action = onAction;  // the action may replace itself or rebuild the menu
    action(*this);
  } else if (!action_.empty() && App::shared()) {
    App::shared()->sendAction(action_, this);
  }
}

// --- Menu -------------------------------------------------------------------------------

Menu::Menu(std::string title) : title_(std::move(title)), d_(std::make_unique<Impl>()) {
  d_->menu = new QMenu(toQt(title_));
  // The signal comes before the menu appears, so the items are already validated when the user
  // sees them.
  QObject::connect(d_->menu, &QMenu::aboutToShow, d_->menu, [this] {
    guarded([this] { update(); });
  });
}

Menu::~Menu() {
  // Items go first, while d_ and its QMenu still exist: each item's destructor reaches through
  // menu_ to take its action out.
  items_.clear();
  delete d_->menu.data();
}

void Menu::setTitle(std::string title) {
  title_ = std::move(title);
  if (d_->menu) d_->menu->setTitle(toQt(title_));
}

MenuItem* Menu::addItem(std::unique_ptr<MenuItem> item) { return insertItem(std::move(item), count()); }

// The other ways of adding end here, the one place that sets menu_. The index is clamped: with 3
// items, -2 inserts at the front and 9 at the end. The menu owns the item, so the returned pointer
// holds until the item is removed; a null item gives null.
MenuItem* Menu::insertItem(std::unique_ptr<MenuItem> item, int index) {
  if (!item) return nullptr;
  index = std::clamp(index, 0, count());
  MenuItem* raw = item.get();
  raw->menu_ = this;
  // The action to insert before, or null to append. It is looked up before items_ changes, as the
  // new item then takes this index.
  QAction* before = index < count() ? items_[static_cast<size_t>(index)]->d_->action.data() : nullptr;
  d_->menu->insertAction(before, raw->d_->action);
  items_.insert(items_.begin() + index, std::move(item));
  return raw;
}

MenuItem* Menu::addItem(const std::string& title, std::function<void(MenuItem&)> action) {
  auto item = std::make_unique<MenuItem>(title);
  item->onAction = std::move(action);
  return addItem(std::move(item));
}

MenuItem* Menu::addItemWithAction(const std::string& title, const std::string& actionName) {
  auto item = std::make_unique<MenuItem>(title);
  item->setAction(actionName);
  return addItem(std::move(item));
}

MenuItem* Menu::addSeparator() { return addItem(MenuItem::separator()); }

MenuItem* Menu::addSubmenu(std::unique_ptr<Menu> menu, const std::string& title) {
  auto item = std::make_unique<MenuItem>(title);
  item->setSubmenu(std::move(menu));
  return addItem(std::move(item));
}

void Menu::removeItemAt(int index) {
  if (index < 0 || index >= count()) return;
  // Erasing destroys the item, and its destructor takes the action out of the QMenu.
  items_.erase(items_.begin() + index);
}

void Menu::removeAllItems() { items_.clear(); }

MenuItem* Menu::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

// Gives the first match in this menu; submenus are not searched.
MenuItem* Menu::itemWithTitle(const std::string& title) const {
  for (const auto& item : items_)
    if (item->title() == title) return item.get();
  return nullptr;
}

MenuItem* Menu::itemWithTag(int tag) const {
  for (const auto& item : items_)
    if (item->tag() == tag) return item.get();
  return nullptr;
}

int Menu::indexOfItem(const MenuItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int>(i);
  return -1;
}

void Menu::update() {
  if (onUpdate) {
    // Called through a copy, since the callback may replace onUpdate while it runs. It comes
    // before the loop so that items it adds or removes are taken into account.
    auto update = onUpdate;
    update(*this);
  }
  for (const auto& item : items_) {
    if (item->isSeparator()) continue;
    // A later source overrides an earlier one: the stored flag, then the named action's validation
    // (false without an App), then the item's own validate. If the action is refused but validate
    // returns true, the item is enabled. The result is stored, so performAction() obeys it too.
    bool enabled = item->enabled_;
    if (!item->action().empty()) enabled = App::shared() && App::shared()->validateAction(item->action(), *item);
    if (item->validate) enabled = item->validate(*item);
    item->enabled_ = enabled;
    if (item->d_->action) item->d_->action->setEnabled(enabled);
  }
}

void Menu::popUp(View& view, bool pullsDown) {
  // Every item of the menu is shown: a menu here has no title item to hide. A pull-down
  // menu opens below the view, a pop-up menu over it.
  QWidget* widget = view.impl().widget;
  // The point is in the view's coordinates: for a widget 24 pixels high a pull-down menu opens at
  // (0, 24), a pop-up menu at (0, 0).
  popUpAt(view, {0, pullsDown && widget ? widget->height() : 0});
}

void Menu::popUpAt(View& view, const Point& at) {
  TestHooks& hooks = testHooks();
  if (hooks.active) {
    // No QMenu opens on this path, so aboutToShow does not come and the update has to be run by
    // hand.
    update();
    // Tests pick from the menu through its items; nothing waits for a mouse.
    hooks.lastPoppedUpMenu = this;
    hooks.lastPopUpView = &view;
    hooks.lastPopUpPoint = at;
    hooks.lastPopUpAtMouse = false;
    return;
  }
  QWidget* widget = view.impl().widget;
  if (!widget || !d_->menu) return;
  // exec runs its own event loop and returns when the menu has closed, so the caller waits here.
  d_->menu->exec(widget->mapToGlobal(QPoint(at.x, at.y)));
}

void Menu::popUpAtMouse() {
  TestHooks& hooks = testHooks();
  if (hooks.active) {
    update();
    hooks.lastPoppedUpMenu = this;
    hooks.lastPopUpView = nullptr;
    // Tells readers of the hooks to ignore lastPopUpPoint, which keeps its former value here.
    hooks.lastPopUpAtMouse = true;
    return;
  }
  if (d_->menu) d_->menu->exec(QCursor::pos());
}

}  // namespace ob::kit
