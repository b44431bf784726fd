#include "app/kit/TableView.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>
#include <QTableView>

#include <algorithm>
#include <map>

#include "app/kit/KitPrivate.h"
#include "app/kit/Menu.h"

namespace ob::kit {

namespace {

class TableModel : public QAbstractTableModel {
 public:
  explicit TableModel(TableView& table, TableView::State& state) : table_(table), state_(state) {}
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void beginInsert(int row) { beginInsertRows(QModelIndex(), row, row); }
  void endInsert() { endInsertRows(); }
  void beginRemove(int row) { beginRemoveRows(QModelIndex(), row, row); }
  void endRemove() { endRemoveRows(); }
  void beginReset() { beginResetModel(); }
  void endReset() { endResetModel(); }
  void rowChanged(int row) { emit dataChanged(index(row, 0), index(row, columnCount({}) - 1)); }

 private:
  TableView& table_;
  TableView::State& state_;
};

class KitTableWidget : public QTableView {
 public:
  explicit KitTableWidget(TableView& owner) : owner_(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (owner_.handleKey(keyEventFromQt(*event))) return;
    QTableView::keyPressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TableView& owner_;
};

}  // namespace

struct TableView::State {
  TableViewDelegate* delegate = nullptr;
  std::vector<TableColumn> columns;
  // Live cells by (row, column index).
  std::map<std::pair<int, int>, CellSpec> live;
  std::unique_ptr<TableModel> model;
  std::unique_ptr<Menu> menu;
  int rows = 0;
  int clickedRow = -1;

  int columnIndex(const std::string& identifier) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].identifier == identifier) return static_cast<int>(i);
    return -1;
  }
  // Shifts the live cells of rows at or after `from` by `delta`.
  void shiftLive(int from, int delta) {
    std::map<std::pair<int, int>, CellSpec> moved;
    for (auto& [key, cell] : live) {
      if (key.first < from) moved.emplace(key, std::move(cell));
      else if (key.first + delta >= 0 && (delta > 0 || key.first >= from - delta))
        moved.emplace(std::make_pair(key.first + delta, key.second), std::move(cell));
    }
    live.swap(moved);
  }
  void dropRow(int row) {
    for (auto it = live.begin(); it != live.end();) it = it->first.first == row ? live.erase(it) : std::next(it);
  }
};

namespace {

QTableView* TableOf(const View& view) { return static_cast<QTableView*>(view.impl().widget.data()); }

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : state_.rows; }
int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(state_.columns.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(state_.columns.size())) return {};
  const CellSpec cell = table_.displayedCell(state_.columns[index.column()].identifier, index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell.kind == CellSpec::Kind::Text ? QVariant(toQt(cell.text)) : QVariant();
    case Qt::DecorationRole:
      if (cell.image.isNull()) return {};
    {
      const Image::SizeF shown = cell.image.size();
      const QSize size(static_cast<int>(shown.width), static_cast<int>(shown.height));
      return QPixmap::fromImage(qimageOf(cell.image).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    case Qt::CheckStateRole:
      if (cell.kind != CellSpec::Kind::CheckBox) return {};
      return cell.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::ForegroundRole:
      if (cell.grayed) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      return {};
    default:
      return {};
  }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < static_cast<int>(state_.columns.size()))
    return toQt(state_.columns[section].title);
  return {};
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (!index.isValid()) return flags;
  const CellSpec cell = table_.displayedCell(state_.columns[index.column()].identifier, index.row());
  if (cell.kind == CellSpec::Kind::CheckBox) flags |= Qt::ItemIsUserCheckable;
  if (cell.editable && cell.kind == CellSpec::Kind::Text) flags |= Qt::ItemIsEditable;
  return flags;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || !state_.delegate) return false;
  const std::string& column = state_.columns[index.column()].identifier;
  if (role == Qt::CheckStateRole) {
    state_.delegate->checkBoxToggled(table_, column, index.row(), value.toInt() == Qt::Checked);
  } else if (role == Qt::EditRole) {
    state_.delegate->textCommitted(table_, column, index.row(), fromQt(value.toString()));
  } else {
    return false;
  }
  table_.reloadDataForRow(index.row());
  return true;
}

void KitTableWidget::mousePressEvent(QMouseEvent* event) {
  QTableView::mousePressEvent(event);
}

void KitTableWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  owner_.doubleClickRow(index.isValid() ? index.row() : -1);
}

void KitTableWidget::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  owner_.rightClickRow(index.isValid() ? index.row() : -1);
}

}  // namespace

TableView::TableView() : View(new KitTableWidget(*this), Layout::Free), state_(std::make_unique<State>()) {
  QTableView* table = TableOf(*this);
  state_->model = std::make_unique<TableModel>(*this, *state_);
  table->setModel(state_->model.get());
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setShowGrid(false);
  table->setAlternatingRowColors(true);
  table->setWordWrap(false);
  QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table, [this] {
    if (state_->delegate) state_->delegate->selectionDidChange(*this);
  });
}

TableView::~TableView() {
  // The model goes first; the widget, which still points at it, must not ask it again.
  if (QTableView* table = TableOf(*this)) table->blockSignals(true);
  state_->delegate = nullptr;
}

void TableView::addColumn(const TableColumn& column) {
  reloadData();
  state_->columns.push_back(column);
  reloadData();
  QTableView* table = TableOf(*this);
  table->setColumnWidth(static_cast<int>(state_->columns.size()) - 1, column.width);
}

int TableView::columnCount() const { return static_cast<int>(state_->columns.size()); }
void TableView::setHeaderVisible(bool visible) { TableOf(*this)->horizontalHeader()->setVisible(visible); }
void TableView::setRowHeight(int height) { TableOf(*this)->verticalHeader()->setDefaultSectionSize(height); }

void TableView::setDelegate(TableViewDelegate* delegate) {
  state_->delegate = delegate;
  reloadData();
}

void TableView::reloadData() {
  if (!state_->model) return;
  state_->model->beginReset();
  state_->live.clear();
  state_->rows = state_->delegate ? std::max(0, state_->delegate->numberOfRows(*this)) : 0;
  state_->model->endReset();
}

void TableView::reloadDataForRow(int row) {
  if (row < 0 || row >= state_->rows) return;
  state_->dropRow(row);
  state_->model->rowChanged(row);
}

void TableView::insertSingleRow(int row) {
  if (row < 0 || row > state_->rows) return reloadData();
  state_->model->beginInsert(row);
  state_->shiftLive(row, 1);
  ++state_->rows;
  state_->model->endInsert();
}

void TableView::removeSingleRow(int row) {
  if (row < 0 || row >= state_->rows) return;
  state_->model->beginRemove(row);
  state_->dropRow(row);
  state_->shiftLive(row + 1, -1);
  --state_->rows;
  state_->model->endRemove();
  if (state_->clickedRow >= state_->rows) state_->clickedRow = -1;
}

void TableView::removeRows(const std::vector<int>& rows) {
  std::vector<int> sorted(rows);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // From the end, so that the earlier rows keep their numbers.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) removeSingleRow(*it);
}

int TableView::numberOfRows() const { return state_->rows; }

int TableView::selectedRow() const {
  const QModelIndexList rows = TableOf(*this)->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TableView::selectRow(int row) {
  QTableView* table = TableOf(*this);
  if (row < 0 || row >= state_->rows) table->clearSelection();
  else table->selectRow(row);
}

int TableView::clickedRow() const { return state_->clickedRow; }

const CellSpec* TableView::liveCell(const std::string& column, int row) const {
  auto it = state_->live.find({row, state_->columnIndex(column)});
  return it == state_->live.end() ? nullptr : &it->second;
}

bool TableView::setLiveCellText(const std::string& column, int row, const std::string& text) {
  auto it = state_->live.find({row, state_->columnIndex(column)});
  if (it == state_->live.end()) return false;
  it->second.text = text;
  state_->model->rowChanged(row);
  return true;
}

CellSpec TableView::displayedCell(const std::string& column, int row) {
  const int index = state_->columnIndex(column);
  if (index < 0 || row < 0 || row >= state_->rows || !state_->delegate) return {};
  auto it = state_->live.find({row, index});
  if (it != state_->live.end()) return it->second;
  CellSpec cell = state_->delegate->cellFor(*this, column, row);
  state_->live[{row, index}] = cell;
  return cell;
}

void TableView::setMenu(std::unique_ptr<Menu> menu) { state_->menu = std::move(menu); }
Menu* TableView::menu() const { return state_->menu.get(); }

void TableView::doubleClickRow(int row) {
  state_->clickedRow = row;
  if (row >= 0) selectRow(row);
  if (state_->delegate) state_->delegate->doubleClicked(*this, row);
}

void TableView::rightClickRow(int row) {
  state_->clickedRow = row;
  if (state_->menu) state_->menu->popUp(*this, false);
}

bool TableView::handleKey(const KeyEvent& event) {
  if (!event.isKeyDown() || !state_->delegate) return false;
  TableViewDelegate& d = *state_->delegate;
  const uint32_t mods = event.modifierFlagsDI();
  if (mods == 0 && (event.key == KeyEvent::Return || event.key == KeyEvent::Enter)) {
    state_->clickedRow = selectedRow();
    return d.startEditingByEnterKey(*this);
  }
  if (mods == 0 && (event.key == KeyEvent::Delete || event.key == KeyEvent::Backspace)) {
    return d.handleDeleteKey(*this);
  }
  if (event.isCmdKeyDown() && (event.key == 'N' || event.key == 'n')) return d.handleNewCommand(*this);
  if (event.isCmdKeyDown() && (event.key == 'D' || event.key == 'd')) return d.handleDuplicateCommand(*this);
  return false;
}

}  // namespace ob::kit
