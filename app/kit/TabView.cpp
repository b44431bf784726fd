#include "app/kit/TabView.h"

#include <QTabWidget>

#include <vector>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {
QTabWidget* TabsOf(const View& view) { return static_cast<QTabWidget*>(view.impl().widget.data()); }
}  // namespace

struct TabView::State {
  // One holder per tab: the page is embedded in it, so the page stays its owner's.
  std::vector<std::unique_ptr<View>> holders;
};

TabView::TabView() : View(new QTabWidget, Layout::Free), state_(std::make_unique<State>()) {
  QTabWidget* tabs = TabsOf(*this);
  tabs->setDocumentMode(false);
  // A label is shown whole: tabs that do not fit scroll instead of being cut to "Ge\u2026".
  tabs->setElideMode(Qt::ElideNone);
  tabs->setUsesScrollButtons(true);
  QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [this](int index) {
    if (index >= 0 && onSelect) guarded([&] { onSelect(index); });
  });
}

// The holders go first (with the pages still shown in them), before the tab widget.
TabView::~TabView() {
  onSelect = nullptr;
  state_->holders.clear();
}

int TabView::addTab(const std::string& label, View& page) {
  auto holder = std::make_unique<View>(Layout::Vertical);
  holder->setMargins(8);
  page.embedInView(*holder);
  QWidget* widget = holder->impl().widget;
  state_->holders.push_back(std::move(holder));
  return TabsOf(*this)->addTab(widget, toQt(label));
}

int TabView::count() const { return TabsOf(*this)->count(); }

std::string TabView::label(int index) const { return fromQt(TabsOf(*this)->tabText(index)); }

int TabView::selectedIndex() const { return TabsOf(*this)->currentIndex(); }

void TabView::selectTab(int index) {
  if (index >= 0 && index < count()) TabsOf(*this)->setCurrentIndex(index);
}

}  // namespace ob::kit
