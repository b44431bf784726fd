/*
 * Keeps a list of strings in step with the rows of a QListWidget. setItems fills both in the same
 * order, so a row number from selectedRows or onDoubleClick is also an index into items(). The
 * selection lives in the widget alone, and its signals reach the callbacks through guarded.
 */
#include "app/kit/ListView.h"

#include <QListWidget>

#include <algorithm>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {
QListWidget* ListOf(const View& view) { return static_cast<QListWidget*>(view.impl().widget.data()); }
}  // namespace

struct ListView::State {
  std::vector<std::string> items;
};

ListView::ListView(bool multipleSelection) : View(new QListWidget, Layout::Free), state_(std::make_unique<State>()) {
  QListWidget* list = ListOf(*this);
  list->setSelectionMode(multipleSelection ? QAbstractItemView::ExtendedSelection
                                           : QAbstractItemView::SingleSelection);
  // Lets the view measure one row and use that height for the rest, so rows must stay equally
  // tall.
  list->setUniformItemSizes(true);
  QObject::connect(list, &QListWidget::itemSelectionChanged, list, [this] {
    if (onSelectionChanged) guarded(onSelectionChanged);
  });
  QObject::connect(list, &QListWidget::itemDoubleClicked, list, [this, list](QListWidgetItem* item) {
    if (onDoubleClick) guarded([&] { onDoubleClick(list->row(item)); });
  });
}

ListView::~ListView() = default;

void ListView::setItems(const std::vector<std::string>& items) {
  state_->items = items;
  QListWidget* list = ListOf(*this);
  list->clear();
  for (const std::string& item : items) list->addItem(toQt(item));
}

const std::vector<std::string>& ListView::items() const { return state_->items; }

std::vector<int> ListView::selectedRows() const {
  std::vector<int> rows;
  QListWidget* list = ListOf(*this);
  for (const QModelIndex& index : list->selectionModel()->selectedRows()) rows.push_back(index.row());
  // The toolkit returns the rows in no set order; with 5 picked before 2, callers still get 2, 5.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void ListView::selectRows(const std::vector<int>& rows) {
  QListWidget* list = ListOf(*this);
  list->clearSelection();
  // Rows outside the list have no item and are skipped. In a single-selection list each selected
  // row replaces the one before, so the last valid one remains.
  for (int row : rows)
    if (QListWidgetItem* item = list->item(row)) item->setSelected(true);
}

void ListView::deselectAll() { ListOf(*this)->clearSelection(); }

}  // namespace ob::kit
