/*
 * Shows rows and cells that a TableViewDelegate describes on demand, using a Qt table view, model
 * and item delegate that share one State. Painting, measuring and the model get cells through
 * displayedCell, which asks the delegate once and keeps the answer in State's live map until a
 * reload or structural change drops it. User input runs the other way: clicks, keys, committed
 * text and drops become delegate calls. The row and column counts Qt sees are State's, so they may
 * change only between the model's begin and end calls; spans, heights and column widths are
 * applied after that.
 */
#include "app/kit/TableView.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <map>
#include <set>

#include "app/kit/KitPrivate.h"
#include "app/kit/Menu.h"

namespace ob::kit {

namespace {

// Pixels an outline level moves a cell's content right.
constexpr int kIndentStep = 16;
// A Header row's height unless the delegate gives one.
constexpr int kHeaderRowHeight = 40;
// Rows before and after the shown ones that fitting a column's width looks at.
constexpr int kFitRowsAround = 50;

// The table as Qt sees it. It holds no data of its own, only references to the table and its
// State, so both must outlive it; State owns it, and the table's destructor detaches it from the
// widget first.
class TableModel : public QAbstractTableModel {
 public:
  explicit TableModel(TableView& table, TableView::State& state) : table_(table), state_(state) {}
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  // Qt's change notices are protected in the base class; these wrappers let TableView send them.
  // State's counts and live cells must change between a begin and its end, because Qt reads the
  // old layout before and the new one after.
  void beginInsert(int row) { beginInsertRows(QModelIndex(), row, row); }
  void endInsert() { endInsertRows(); }
  void beginRemove(int row) { beginRemoveRows(QModelIndex(), row, row); }
  void endRemove() { endRemoveRows(); }
  void beginReset() { beginResetModel(); }
  void endReset() { endResetModel(); }
  void beginColumnsChange() { beginResetModel(); }
  void endColumnsChange() { endResetModel(); }
  void rowChanged(int row) { emit dataChanged(index(row, 0), index(row, columnCount({}) - 1)); }
  void cellChanged(int row, int column) { emit dataChanged(index(row, column), index(row, column)); }

 private:
  // Where a drop lands in the table's terms.
  std::pair<int, DropPosition> dropPlace(int row, const QModelIndex& parent) const;

  TableView& table_;
  TableView::State& state_;
};

// The Qt widget behind a TableView. It routes keys, presses, double clicks, context menus and the
// end of an edit to its owner, and Qt's own handling follows only where a method calls the base
// class.
class KitTableWidget : public QTableView {
 public:
  explicit KitTableWidget(TableView& owner) : owner_(owner) {}
  // Set by the table once its state exists (after this widget).
  TableView::State* state = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (owner_.handleKey(keyEventFromQt(*event))) return;
    QTableView::keyPressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  TableView& owner_;
};

// Passes the keys typed into a cell editor to the table first.
class EditorKeys : public QObject {
 public:
  // The filter is a child of its editor, so it dies with it, and closeEditor finds the edited cell
  // by searching the editor's children for this class. The persistent index follows the cell when
  // rows are inserted or removed above it.
  EditorKeys(TableView& owner, const QModelIndex& index, QObject* parent)
      : QObject(parent), owner_(owner), index(index) {}
  // The cell the editor edits.
  const QPersistentModelIndex index;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (owner_.editorKeyDown(keyEventFromQt(*key))) return true;
    // Up and Down stay in a one-line editor: to the start and the end of its text (the
    // toolkit would pass them on to the table, which moves to another row).
    auto* editor = qobject_cast<QLineEdit*>(watched);
    if (editor && key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
      editor->setCursorPosition(key->key() == Qt::Key_Up ? 0 : static_cast<int>(editor->text().size()));
      return true;
    }
    return false;
  }

 private:
  TableView& owner_;
};

// Draws the cells of every kind and turns clicks on their controls into the delegate's
// notices.
class CellDelegate : public QStyledItemDelegate {
 public:
  CellDelegate(TableView& owner, TableView::State& state, QObject* parent)
      : QStyledItemDelegate(parent), owner_(owner), state_(state) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  TableView& owner_;
  TableView::State& state_;
};

}  // namespace

// What the widget, the model, the item delegate and the table share. The table owns it; the others
// hold plain pointers or references, so it must live as long as they can be called.
struct TableView::State {
  TableViewDelegate* delegate = nullptr;
  std::vector<TableColumn> columns;
  // Live cells by (row, column index).
  std::map<std::pair<int, int>, CellSpec> live;
  std::unique_ptr<TableModel> model;
  std::unique_ptr<Menu> menu;
  std::unique_ptr<Menu> headerMenu;
  std::vector<std::string> draggedTypes;
  // The count Qt was last told, which can differ from the delegate's until the table is reloaded
  // or told of the insertion or removal.
  int rows = 0;
  // The row of the latest press, double click, right click or Enter key; -1 when there was none at
  // that place.
  int clickedRow = -1;
  int rowHeight = 0;
  // The cell being edited and its editor.
  QPersistentModelIndex editing;
  QPointer<QLineEdit> editor;
  // The menu of the combo cell clicked last (kept while it may be open).
  std::unique_ptr<Menu> comboMenu;
  // Set while the table itself resizes columns (not the user).
  bool settingWidths = false;
  // The column that fills the rest of the width; empty: the last one.
  std::string stretchColumn;

  int columnIndex(const std::string& identifier) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].identifier == identifier) return static_cast<int>(i);
    return -1;
  }
  // Shifts the live cells of rows at or after `from` by `delta`.
  void shiftLive(int from, int delta) {
    // Map keys cannot be changed in place, so the cells move into a new map. For an insertion at
    // row 2, key (1, 0) stays and (3, 0) becomes (4, 0).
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

// The rectangle of a cell's control inside the cell's rectangle: a button keeps its
// title's width at the left, a pop-up button and a cell button fill the cell less a margin.
QRect ControlRect(const QRect& cell, const std::string& title, bool fitTitle) {
  // Painting and hit testing both use this rectangle, so the area that takes a click is the one
  // drawn. A cell of 100 by 20 gives 94 by 16; a title 40 pixels wide then narrows it to 64, and a
  // long title is limited to 94.
  QRect rect = cell.adjusted(3, 2, -3, -2);
  if (fitTitle) {
    const int width = QFontMetrics(QApplication::font()).horizontalAdvance(toQt(title)) + 24;
    rect.setWidth(std::min(rect.width(), width));
  }
  return rect;
}

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : state_.rows; }
int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(state_.columns.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(state_.columns.size())) return {};
  // Row descriptions are not kept: the delegate's rowFor runs for each role Qt asks about, several
  // times per painted cell, so it has to be quick.
  const RowSpec row = table_.rowSpec(index.row());
  if (row.kind != RowSpec::Kind::Cells) {
    // A full-width row is a span that starts in column 0, so its title belongs there and the
    // covered columns stay empty.
    if (role == Qt::DisplayRole && index.column() == 0) return toQt(row.title);
    return {};
  }
  const CellSpec cell = table_.displayedCell(state_.columns[index.column()].identifier, index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell.kind == CellSpec::Kind::Text ? QVariant(toQt(cell.text)) : QVariant();
    case Qt::DecorationRole:
      if (cell.image.isNull() || (cell.kind != CellSpec::Kind::Text && cell.kind != CellSpec::Kind::Image)) return {};
      {
        const Image::SizeF shown = cell.image.size();
        const QSize size(static_cast<int>(shown.width), static_cast<int>(shown.height));
        return QPixmap::fromImage(qimageOf(cell.image).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      }
    case Qt::CheckStateRole:
      // An answer for this role makes Qt draw a check box, so cells of other kinds must return an
      // empty value.
      if (cell.kind != CellSpec::Kind::CheckBox) return {};
      return cell.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::ForegroundRole:
      if (cell.grayed) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      return {};
    case Qt::TextAlignmentRole:
      switch (state_.columns[index.column()].alignment) {
        case TextAlignment::Right:
          return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        case TextAlignment::Center:
          return QVariant::fromValue(Qt::AlignHCenter | Qt::AlignVCenter);
        case TextAlignment::Left:
          return {};
      }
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
  // Drops in the gaps between rows (and below the last one) land on no index.
  if (!index.isValid()) return state_.draggedTypes.empty() ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  if (table_.canSelectRow(index.row())) flags |= Qt::ItemIsSelectable;
  if (!state_.draggedTypes.empty()) flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  // Full-width rows have no cells, so they can be neither checked nor edited.
  if (table_.rowSpec(index.row()).kind != RowSpec::Kind::Cells) return flags;
  const std::string& column = state_.columns[index.column()].identifier;
  const CellSpec cell = table_.displayedCell(column, index.row());
  if (cell.kind == CellSpec::Kind::CheckBox) flags |= Qt::ItemIsUserCheckable;
  if (cell.kind == CellSpec::Kind::Text && cell.editable) {
    // The delegate can forbid or allow, or return nothing to leave the decision to the cell, which
    // has already said here that it is editable. Having no delegate counts as returning nothing.
    const std::optional<bool> allowed =
        state_.delegate ? state_.delegate->shouldEditCell(table_, column, index.row()) : std::nullopt;
    if (allowed.value_or(true)) flags |= Qt::ItemIsEditable;
  }
  return flags;
}

// Called by Qt when a check box is toggled or an editor commits. The value is not stored here but
// handed to the delegate.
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
  // Drops the row's kept cells, so the next paint asks the delegate again and shows what it really
  // holds: the old value if it refused the new one, and fresh contents for other cells that depend
  // on it.
  table_.reloadDataForRow(index.row());
  return true;
}

QStringList TableModel::mimeTypes() const {
  QStringList types;
  for (const std::string& type : state_.draggedTypes) types << toQt(type);
  return types;
}

QMimeData* TableModel::mimeData(const QModelIndexList& indexes) const {
  if (!state_.delegate || state_.draggedTypes.empty()) return nullptr;
  // Qt passes one index per selected cell, so a row of four columns arrives four times. The set
  // leaves each row once and in ascending order.
  std::set<int> rows;
  for (const QModelIndex& index : indexes)
    if (index.isValid()) rows.insert(index.row());
  DragData data;
  if (rows.empty() || !state_.delegate->writeRows(table_, std::vector<int>(rows.begin(), rows.end()), data))
    return nullptr;
  return toQMimeData(data).release();
}

// Qt names a drop by a row and a parent: a row number means the gap above it, -1 with a parent
// means on that row, and -1 without one means the empty space. With 5 rows, (2, none) gives 2
// Above, (-1, row 3) gives 3 On, and (-1, none) gives 5 Above.
std::pair<int, DropPosition> TableModel::dropPlace(int row, const QModelIndex& parent) const {
  if (row >= 0) return {std::min(row, state_.rows), DropPosition::Above};
  if (parent.isValid()) return {parent.row(), DropPosition::On};
  // Below the last row.
  return {state_.rows, DropPosition::Above};
}

bool TableModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                 const QModelIndex& parent) const {
  if (!data || !state_.delegate || state_.draggedTypes.empty() || action != Qt::CopyAction) return false;
  const auto [at, position] = dropPlace(row, parent);
  return state_.delegate->validateDrop(table_, dragDataOf(*data), at, position);
}

bool TableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                              const QModelIndex& parent) {
  // Asked again at the moment of the drop, because dropData comes here directly without a hover
  // before it.
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  const auto [at, position] = dropPlace(row, parent);
  return state_.delegate->acceptDrop(table_, dragDataOf(*data), at, position);
}

void KitTableWidget::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // Set before Qt handles the press, since that can change the selection and call the delegate,
  // which may read clickedRow.
  state->clickedRow = index.isValid() ? index.row() : -1;
  QTableView::mousePressEvent(event);
}

void KitTableWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // Qt's handler is not called: the table selects the row and informs the delegate itself. A
  // double click below the rows is passed on as -1.
  owner_.doubleClickRow(index.isValid() ? index.row() : -1);
}

void KitTableWidget::contextMenuEvent(QContextMenuEvent* event) {
  // The menu opens where the mouse was (the event's point is the viewport's); from the
  // menu key, at the row.
  const QModelIndex index = indexAt(event->pos());
  std::optional<Point> at;
  if (event->reason() == QContextMenuEvent::Mouse) {
    const QPoint inTable = viewport()->mapTo(this, event->pos());
    at = Point{inTable.x(), inTable.y()};
  }
  owner_.rightClickRow(index.isValid() ? index.row() : -1, at);
}

QItemSelectionModel::SelectionFlags KitTableWidget::selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const {
  // Without this, a click on an unselectable row could clear the selection; NoUpdate leaves it
  // alone.
  if (index.isValid() && !owner_.canSelectRow(index.row())) return QItemSelectionModel::NoUpdate;
  return QTableView::selectionCommand(index, event);
}

void KitTableWidget::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // State is null until the table's constructor sets it and again during destruction; then just
  // Qt's part is done.
  if (!state) return QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  // The editor's own cell: a new editor may already be open (the editor moved on).
  QPersistentModelIndex edited;
  if (editor)
    for (QObject* child : editor->children())
      if (const auto* keys = dynamic_cast<const EditorKeys*>(child)) edited = keys->index;
  // If a newer editor has taken over, its record must stay.
  if (state->editor == editor) {
    state->editing = QPersistentModelIndex();
    state->editor = nullptr;
  }
  // Where the editor goes next is the table's own decision (editingEnded), not the
  // toolkit's walk to the next cell.
  QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  // Invalid when the edited row has been removed meanwhile; there is no cell to report then.
  if (!edited.isValid() || edited.column() >= static_cast<int>(state->columns.size())) return;
  // Qt's item delegate closes with EditNextItem for Tab, EditPreviousItem for Shift+Tab and
  // SubmitModelCache for Return. Escape and a loss of focus bring other hints and stay Other.
  TextMovement movement = TextMovement::Other;
  if (hint == QAbstractItemDelegate::EditNextItem) movement = TextMovement::Tab;
  else if (hint == QAbstractItemDelegate::EditPreviousItem) movement = TextMovement::Backtab;
  else if (hint == QAbstractItemDelegate::SubmitModelCache) movement = TextMovement::Return;
  const std::string column = state->columns[edited.column()].identifier;
  const int row = edited.row();
  // After the end of editing has run its course.
  QPointer<QTableView> self(this);
  TableView* owner = &owner_;
  // A zero timer runs after the current event, so editingEnded may open the next editor without
  // being nested in the closing of this one. Column and row are copied, and the timer has this
  // widget as its context, so it does not fire once the widget is destroyed.
  QTimer::singleShot(0, this, [self, owner, column, row, movement] {
    if (self) guarded([&] { owner->editingEnded(column, row, movement); });
  });
}

// Draws in this order: the selection band, then a full-width row or the cell's background, then
// the content. Text, image and check box cells go to Qt's painter, which reads TableModel::data;
// buttons, combos and drawings are painted here from the CellSpec.
void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const {
  if (!index.isValid() || index.column() >= static_cast<int>(state_.columns.size())) return;
  // A selected row is one band of the highlight, its text in the highlighted text colour:
  // left to the style, a selection (and the focus frame) is drawn round each cell, and
  // round a cell's image apart from its text.
  QStyleOptionViewItem option(given);
  option.state &= ~QStyle::State_HasFocus;
  if (option.state & QStyle::State_Selected) {
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    // With the flag cleared the style adds no highlight of its own. The text roles take over the
    // highlighted colour, so text drawn with them stays readable on the band.
    option.state &= ~QStyle::State_Selected;
    option.palette.setBrush(QPalette::Text, option.palette.brush(group, QPalette::HighlightedText));
    option.palette.setBrush(QPalette::WindowText, option.palette.brush(group, QPalette::HighlightedText));
  }
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  const RowSpec row = owner_.rowSpec(index.row());
  if (row.kind != RowSpec::Kind::Cells) {
    QStyleOptionViewItem background(option);
    initStyleOption(&background, index);
    background.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);
    if (row.kind == RowSpec::Kind::Button) {
      QStyleOptionButton button;
      button.rect = ControlRect(option.rect, row.title, true);
      button.text = toQt(row.title);
      button.state = QStyle::State_Enabled | QStyle::State_Raised;
      button.palette = option.palette;
      button.fontMetrics = option.fontMetrics;
      style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
      return;
    }
    painter->save();
    QFont font = option.font;
    if (row.kind == RowSpec::Kind::Header) font.setBold(true);
    painter->setFont(font);
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(option.rect.adjusted(6, 0, -6, row.kind == RowSpec::Kind::Header ? -4 : 0),
                      Qt::AlignLeft | (row.kind == RowSpec::Kind::Header ? Qt::AlignBottom : Qt::AlignVCenter),
                      toQt(row.title));
    painter->restore();
    return;
  }
  const CellSpec cell = owner_.displayedCell(state_.columns[index.column()].identifier, index.row());
  QStyleOptionViewItem shifted(option);
  // Only the left edge moves: level 2 starts 32 pixels further right and the content gets that
  // much narrower.
  if (cell.indent > 0) shifted.rect.setLeft(shifted.rect.left() + cell.indent * kIndentStep);
  switch (cell.kind) {
    case CellSpec::Kind::Text:
    case CellSpec::Kind::Image:
    case CellSpec::Kind::CheckBox:
      if (cell.indent > 0) {
        // The selection fills the whole cell; the content starts further right.
        QStyleOptionViewItem background(option);
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);
      }
      QStyledItemDelegate::paint(painter, shifted, index);
      return;
    default:
      break;
  }
  {
    QStyleOptionViewItem background(option);
    initStyleOption(&background, index);
    background.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);
  }
  const QStyle::State enabled = cell.grayed ? QStyle::State_None : QStyle::State_Enabled;
  switch (cell.kind) {
    case CellSpec::Kind::Button: {
      QStyleOptionButton button;
      button.rect = ControlRect(shifted.rect, cell.text, false);
      button.text = toQt(cell.text);
      if (!cell.image.isNull()) {
        button.icon = QIcon(QPixmap::fromImage(qimageOf(cell.image)));
        const Image::SizeF size = cell.image.size();
        button.iconSize = QSize(static_cast<int>(size.width), static_cast<int>(size.height))
                              .boundedTo(button.rect.size() - QSize(4, 4));
      }
      button.state = enabled | QStyle::State_Raised;
      button.palette = option.palette;
      // The style takes the title's colour from the palette's group, not from the state.
      if (cell.grayed) button.palette.setCurrentColorGroup(QPalette::Disabled);
      button.fontMetrics = option.fontMetrics;
      style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
      return;
    }
    case CellSpec::Kind::Combo: {
      QStyleOptionComboBox combo;
      combo.rect = ControlRect(shifted.rect, {}, false);
      combo.state = enabled;
      combo.palette = option.palette;
      if (cell.grayed) combo.palette.setCurrentColorGroup(QPalette::Disabled);
      combo.fontMetrics = option.fontMetrics;
      combo.editable = false;
      combo.frame = true;
      if (cell.selectedItem >= 0 && cell.selectedItem < static_cast<int>(cell.items.size()))
        combo.currentText = toQt(cell.items[cell.selectedItem]);
      style->drawComplexControl(QStyle::CC_ComboBox, &combo, painter, option.widget);
      style->drawControl(QStyle::CE_ComboBoxLabel, &combo, painter, option.widget);
      return;
    }
    case CellSpec::Kind::Custom: {
      if (!cell.drawing) return;
      // The drawing works in its own coordinates from (0, 0), so the origin moves to the cell's
      // corner; clipping keeps it off the neighbours, and save and restore undo both before the
      // next cell is painted.
      painter->save();
      painter->setClipRect(shifted.rect);
      painter->translate(shifted.rect.topLeft());
      cell.drawing->draw(*painterOver(*painter), Rect{0, 0, shifted.rect.width(), shifted.rect.height()});
      painter->restore();
      return;
    }
    default:
      return;
  }
}

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setFrame(false);
  editor->installEventFilter(new EditorKeys(owner_, index, editor));
  // beginEditRow checks these two after asking Qt to edit, to learn whether an editor really
  // opened.
  state_.editing = index;
  state_.editor = editor;
  (void)option;
  return editor;
}

void CellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  QStyledItemDelegate::updateEditorGeometry(editor, option, index);
  const CellSpec cell = owner_.displayedCell(state_.columns[index.column()].identifier, index.row());
  if (cell.indent > 0) {
    QRect rect = editor->geometry();
    rect.setLeft(rect.left() + cell.indent * kIndentStep);
    editor->setGeometry(rect);
  }
}

// Handles left presses and releases on drawn controls, which are not widgets and get no events of
// their own. True claims the event; false tells Qt it was not used. Positions are tested against
// the same rectangles that paint draws.
bool CellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
  if (!index.isValid() || index.column() >= static_cast<int>(state_.columns.size()) || !state_.delegate)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  const bool press = event->type() == QEvent::MouseButtonPress;
  const bool release = event->type() == QEvent::MouseButtonRelease;
  if (!press && !release) return QStyledItemDelegate::editorEvent(event, model, option, index);
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return QStyledItemDelegate::editorEvent(event, model, option, index);
  const QPoint at = mouse->position().toPoint();
  const int row = index.row();
  const RowSpec rowSpec = owner_.rowSpec(row);
  if (rowSpec.kind == RowSpec::Kind::Button) {
    if (!ControlRect(option.rect, rowSpec.title, true).contains(at)) return false;
    // The press is claimed and the action waits for the release, as with a real button, and needs
    // the release inside the control.
    if (release) state_.delegate->rowButtonClicked(owner_, row);
    return true;
  }
  if (rowSpec.kind != RowSpec::Kind::Cells) return false;
  const std::string column = state_.columns[index.column()].identifier;
  const CellSpec cell = owner_.displayedCell(column, row);
  QRect content = option.rect;
  if (cell.indent > 0) content.setLeft(content.left() + cell.indent * kIndentStep);
  switch (cell.kind) {
    case CellSpec::Kind::Button:
      if (cell.grayed || !ControlRect(content, cell.text, false).contains(at)) return false;
      if (release) state_.delegate->buttonClicked(owner_, column, row);
      return true;
    case CellSpec::Kind::Combo: {
      if (cell.grayed || !ControlRect(content, {}, false).contains(at)) return false;
      if (!release) return true;
      auto menu = std::make_unique<Menu>();
      for (size_t i = 0; i < cell.items.size(); ++i) {
        // Copies of column, row and item number stay with the menu, since the choice can come
        // after this function has returned. The cell is reloaded afterwards, so it shows the
        // selection the delegate now reports.
        MenuItem* item = menu->addItem(cell.items[i], [this, column, row, i](MenuItem&) {
          if (state_.delegate) state_.delegate->comboSelected(owner_, column, row, static_cast<int>(i));
          owner_.reloadDataForCell(column, row);
        });
        item->setChecked(static_cast<int>(i) == cell.selectedItem);
      }
      state_.comboMenu = std::move(menu);
      state_.comboMenu->popUp(owner_, false);
      return true;
    }
    case CellSpec::Kind::Custom:
      // Drawings react to the press, unlike buttons. They get the point relative to the content's
      // corner, the origin paint gives them: a press at (50, 30) in content starting at (40, 20)
      // arrives as (10, 10).
      if (!press || !cell.drawing || !content.contains(at)) return false;
      if (cell.drawing->mouseDown(Point{at.x() - content.left(), at.y() - content.top()},
                                  Size{content.width(), content.height()})) {
        // Repaints without dropping the kept cell, so the drawing object that has just changed
        // stays in use.
        state_.model->cellChanged(row, index.column());
        state_.delegate->customCellChanged(owner_, column, row);
      }
      return true;
    default:
      return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
}

}  // namespace


// The order matters: the widget exists before State, so it gets its pointer here before anything
// else can use it, and the model needs State at hand. The signal connections come after setModel,
// which creates the selection model they listen to.
TableView::TableView() : View(new KitTableWidget(*this), Layout::Free), state_(std::make_unique<State>()) {
  auto* table = static_cast<KitTableWidget*>(TableOf(*this));
  table->state = state_.get();
  state_->model = std::make_unique<TableModel>(*this, *state_);
  table->setModel(state_->model.get());
  table->setItemDelegate(new CellDelegate(*this, *state_, table));
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  // A double click is not among the triggers, as it belongs to the delegate's doubleClicked.
  table->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  table->setShowGrid(false);
  table->setAlternatingRowColors(true);
  table->setWordWrap(false);
  QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table, [this] {
    if (state_->delegate) guarded([this] { state_->delegate->selectionDidChange(*this); });
  });
  QObject::connect(table->horizontalHeader(), &QHeaderView::customContextMenuRequested, table,
                   [this, table](const QPoint& at) {
                     const QPoint inTable = table->horizontalHeader()->mapTo(table, at);
                     guarded([&] { rightClickHeader(Point{inTable.x(), inTable.y()}); });
                   });
  QObject::connect(table->horizontalHeader(), &QHeaderView::sectionResized, table,
                   [this](int index, int, int width) {
                     if (state_->settingWidths || index < 0 || index >= static_cast<int>(state_->columns.size()))
                       return;
                     // Kept for the next time the columns change; not the last column's,
                     // whose width follows the table's.
                     if (index + 1 < static_cast<int>(state_->columns.size())) state_->columns[index].width = width;
                     if (state_->delegate)
                       state_->delegate->columnResized(*this, state_->columns[index].identifier, width);
                   });
}

// Members are destroyed before the View base, so State and the model are gone while the widget may
// still exist. The widget is therefore cut loose here: its signals blocked, its State pointer
// cleared and the model taken away, in that order.
TableView::~TableView() {
  // The model goes first; the widget, which still points at it, must not ask it again.
  if (QTableView* table = TableOf(*this)) {
    table->blockSignals(true);
    if (auto* kit = static_cast<KitTableWidget*>(table)) kit->state = nullptr;
    table->setModel(nullptr);
  }
  state_->delegate = nullptr;
}

// --- columns ----------------------------------------------------------------------------

namespace {

// Applies the widths the columns hold (after the model changed its columns).
void ApplyWidths(QTableView* table, TableView::State& state) {
  // The flag keeps the sectionResized handler from taking these changes for the user's.
  state.settingWidths = true;
  // An empty or unknown name gives -1, and then the last column stretches.
  const int stretch = state.columnIndex(state.stretchColumn);
  QHeaderView* header = table->horizontalHeader();
  header->setStretchLastSection(stretch < 0);
  for (size_t i = 0; i < state.columns.size(); ++i) {
    const int index = static_cast<int>(i);
    header->setSectionResizeMode(index, index == stretch ? QHeaderView::Stretch : QHeaderView::Interactive);
    table->setColumnWidth(index, state.columns[i].width);
  }
  state.settingWidths = false;
}

}  // namespace

void TableView::addColumn(const TableColumn& column) {
  state_->model->beginColumnsChange();
  state_->live.clear();
  state_->columns.push_back(column);
  state_->rows = state_->delegate ? std::max(0, state_->delegate->numberOfRows(*this)) : 0;
  state_->model->endColumnsChange();
  ApplyWidths(TableOf(*this), *state_);
  reloadData();
}

int TableView::columnCount() const { return static_cast<int>(state_->columns.size()); }

std::vector<std::string> TableView::columnIdentifiers() const {
  std::vector<std::string> out;
  for (const TableColumn& column : state_->columns) out.push_back(column.identifier);
  return out;
}

int TableView::columnIndex(const std::string& identifier) const { return state_->columnIndex(identifier); }

bool TableView::hasColumnWithIdentifier(const std::string& identifier) const {
  return state_->columnIndex(identifier) >= 0;
}

std::optional<TableColumn> TableView::columnWithIdentifier(const std::string& identifier) const {
  const int index = state_->columnIndex(identifier);
  if (index < 0) return std::nullopt;
  TableColumn column = state_->columns[index];
  column.width = TableOf(*this)->columnWidth(index);
  return column;
}

bool TableView::removeColumnWithIdentifier(const std::string& identifier) {
  const int index = state_->columnIndex(identifier);
  if (index < 0) return false;
  QTableView* table = TableOf(*this);
  // Keep the widths the user gave the columns that stay.
  for (size_t i = 0; i < state_->columns.size(); ++i) state_->columns[i].width = table->columnWidth(static_cast<int>(i));
  state_->model->beginColumnsChange();
  // Live cells are keyed by column position: after column 1 is removed, old column 2 would be
  // looked up as 1 and find the wrong cells.
  state_->live.clear();
  state_->columns.erase(state_->columns.begin() + index);
  state_->model->endColumnsChange();
  ApplyWidths(table, *state_);
  reloadData();
  return true;
}

// Each pass removes one column even with duplicate identifiers, as the last one's name always
// finds a match, so the loop ends.
void TableView::removeAllColumns() {
  while (!state_->columns.empty()) removeColumnWithIdentifier(state_->columns.back().identifier);
}

std::vector<int> TableView::allColumnIndexes() const {
  std::vector<int> out;
  for (int i = 0; i < columnCount(); ++i) out.push_back(i);
  return out;
}

int TableView::columnWidth(const std::string& identifier) const {
  const int index = state_->columnIndex(identifier);
  return index < 0 ? 0 : TableOf(*this)->columnWidth(index);
}

void TableView::setColumnWidth(const std::string& identifier, int width) {
  const int index = state_->columnIndex(identifier);
  if (index < 0) return;
  const TableColumn& column = state_->columns[index];
  // std::clamp needs its lower bound not above the upper. With a minimum of 50 and a maximum of 40
  // the upper bound becomes 50, so the minimum wins.
  state_->columns[index].width = std::clamp(width, column.minWidth, std::max(column.minWidth, column.maxWidth));
  state_->settingWidths = true;
  TableOf(*this)->setColumnWidth(index, state_->columns[index].width);
  state_->settingWidths = false;
}

int TableView::sizeToFitWidthOfColumn(int index) {
  if (index < 0 || index >= columnCount()) return 0;
  QTableView* table = TableOf(*this);
  const TableColumn column = state_->columns[index];
  int first = table->rowAt(0);
  int last = table->rowAt(table->viewport()->height() - 1);
  // rowAt answers -1 where no row lies: in an empty table, or below the last row when the rows do
  // not fill the view.
  if (first < 0) first = 0;
  if (last < 0) last = state_->rows - 1;
  first = std::max(0, first - kFitRowsAround);
  // With rows 100 to 130 shown, rows 50 to 180 are measured, as far as they exist. An empty table
  // makes last -1, so the loop does not run and the width stays at the minimum.
  last = std::min(state_->rows - 1, last + kFitRowsAround);
  const QFontMetrics metrics(table->font());
  // Room around a cell's content: the view's margins and focus frame.
  const int padding = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) + 6;
  int width = column.minWidth;
  for (int row = first; row <= last && width < column.maxWidth; ++row) {
    if (rowSpec(row).kind != RowSpec::Kind::Cells) continue;
    const CellSpec cell = displayedCell(column.identifier, row);
    int fits = padding + cell.indent * kIndentStep;
    if (!cell.image.isNull()) fits += static_cast<int>(cell.image.size().width) + 4;
    if (cell.kind == CellSpec::Kind::CheckBox) fits += table->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
    if (cell.kind == CellSpec::Kind::Button) fits += 24;
    if (cell.kind == CellSpec::Kind::Combo) {
      int widest = 0;
      for (const std::string& item : cell.items) widest = std::max(widest, metrics.horizontalAdvance(toQt(item)));
      fits += widest + 36;
    } else {
      fits += metrics.horizontalAdvance(toQt(cell.text));
    }
    width = std::max(width, fits);
  }
  return std::min(width, column.maxWidth);
}

void TableView::setStretchColumn(const std::string& identifier) {
  state_->stretchColumn = identifier;
  ApplyWidths(TableOf(*this), *state_);
}

void TableView::setHeaderVisible(bool visible) { TableOf(*this)->horizontalHeader()->setVisible(visible); }

void TableView::setRowHeight(int height) {
  state_->rowHeight = height;
  TableOf(*this)->verticalHeader()->setDefaultSectionSize(height);
}

void TableView::setDelegate(TableViewDelegate* delegate) {
  // The table does not own the delegate, which must stay alive while it is set here; the reload
  // calls its numberOfRows at once.
  state_->delegate = delegate;
  reloadData();
}

TableViewDelegate* TableView::delegate() const { return state_->delegate; }

// --- rows -------------------------------------------------------------------------------

namespace {

// Full-width rows span every column and take their height.
void ApplyRowSpecs(TableView& owner, QTableView* table, int rows, int columns, int defaultHeight) {
  // Spans belong to row numbers, which an insertion or removal may have shifted, so they are
  // rebuilt from nothing.
  table->clearSpans();
  QHeaderView* vertical = table->verticalHeader();
  for (int row = 0; row < rows; ++row) {
    const RowSpec spec = owner.rowSpec(row);
    int height = spec.height;
    if (spec.kind != RowSpec::Kind::Cells && columns > 1) table->setSpan(row, 0, 1, columns);
    // The delegate's height comes first, then 40 for a Header, then setRowHeight's value, then
    // Qt's default. With setRowHeight(22), a cell row that gives 0 becomes 22 high and a Header
    // that gives 0 becomes 40.
    if (height <= 0 && spec.kind == RowSpec::Kind::Header) height = kHeaderRowHeight;
    if (height <= 0) height = defaultHeight > 0 ? defaultHeight : vertical->defaultSectionSize();
    if (vertical->sectionSize(row) != height) vertical->resizeSection(row, height);
  }
}

}  // namespace

// Starts over from the delegate: kept cells, row count, spans and heights. Qt's reset clears the
// selection without a selectionChanged signal, so the delegate gets no selectionDidChange for it.
// numberOfRows must not itself reload the table, as the two would call each other without end.
void TableView::reloadData() {
  if (!state_->model) return;
  state_->model->beginReset();
  state_->live.clear();
  state_->rows = state_->delegate ? std::max(0, state_->delegate->numberOfRows(*this)) : 0;
  state_->model->endReset();
  ApplyRowSpecs(*this, TableOf(*this), state_->rows, columnCount(), state_->rowHeight);
}

// Fetches the row's cells anew but leaves its height and span as they are; a row whose kind or
// height changed needs reloadData.
void TableView::reloadDataForRow(int row) {
  if (row < 0 || row >= state_->rows) return;
  state_->dropRow(row);
  state_->model->rowChanged(row);
}

void TableView::reloadDataForRows(const std::vector<int>& rows) {
  for (int row : rows) reloadDataForRow(row);
}

void TableView::reloadDataForCell(const std::string& column, int row) {
  const int index = state_->columnIndex(column);
  if (index < 0 || row < 0 || row >= state_->rows) return;
  state_->live.erase({row, index});
  state_->model->cellChanged(row, index);
}

// The delegate's own data must already contain the new row, because its height is asked for before
// this returns. A row equal to the count appends; anything outside that range falls back to a full
// reload.
void TableView::insertSingleRow(int row) {
  if (row < 0 || row > state_->rows) return reloadData();
  state_->model->beginInsert(row);
  state_->shiftLive(row, 1);
  ++state_->rows;
  state_->model->endInsert();
  ApplyRowSpecs(*this, TableOf(*this), state_->rows, columnCount(), state_->rowHeight);
}

// As with insertion, the delegate's data must already lack the row. Rows outside the table are
// ignored.
void TableView::removeSingleRow(int row) {
  if (row < 0 || row >= state_->rows) return;
  state_->model->beginRemove(row);
  // shiftLive leaves keys before its start row alone, so cells of the removed row would otherwise
  // remain and be shown for the row that takes its number.
  state_->dropRow(row);
  state_->shiftLive(row + 1, -1);
  --state_->rows;
  state_->model->endRemove();
  if (state_->clickedRow >= state_->rows) state_->clickedRow = -1;
  ApplyRowSpecs(*this, TableOf(*this), state_->rows, columnCount(), state_->rowHeight);
}

void TableView::removeRows(const std::vector<int>& rows) {
  std::vector<int> sorted(rows);
  std::sort(sorted.begin(), sorted.end());
  // A repeated number would remove a second, different row once the first is gone: {2, 5, 2}
  // becomes {2, 5}, removed as 5, then 2.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // From the end, so that the earlier rows keep their numbers.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) removeSingleRow(*it);
}

int TableView::numberOfRows() const { return state_->rows; }

// --- selection --------------------------------------------------------------------------

void TableView::setAllowsMultipleSelection(bool allows) {
  TableOf(*this)->setSelectionMode(allows ? QAbstractItemView::ExtendedSelection
                                          : QAbstractItemView::SingleSelection);
}

int TableView::selectedRow() const {
  const std::vector<int> rows = selectedRows();
  return rows.empty() ? -1 : rows.front();
}

std::vector<int> TableView::selectedRows() const {
  std::vector<int> out;
  for (const QModelIndex& index : TableOf(*this)->selectionModel()->selectedRows()) out.push_back(index.row());
  std::sort(out.begin(), out.end());
  return out;
}

void TableView::selectRow(int row) { selectRows(row < 0 ? std::vector<int>{} : std::vector<int>{row}); }

void TableView::selectRows(const std::vector<int>& rows) {
  QTableView* table = TableOf(*this);
  QItemSelection selection;
  const int lastColumn = std::max(0, columnCount() - 1);
  int current = -1;
  for (int row : rows) {
    if (row < 0 || row >= state_->rows || !canSelectRow(row)) continue;
    selection.select(state_->model->index(row, 0), state_->model->index(row, lastColumn));
    if (current < 0) current = row;
    // In single mode the first acceptable row is taken: {7, 2} selects 7.
    if (table->selectionMode() == QAbstractItemView::SingleSelection) break;
  }
  // The current cell is where the arrow keys go on from. NoUpdate moves it without touching the
  // selection, which the next call replaces in one step.
  if (current >= 0)
    table->selectionModel()->setCurrentIndex(state_->model->index(current, 0), QItemSelectionModel::NoUpdate);
  table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool TableView::canSelectRow(int row) {
  return !state_->delegate || state_->delegate->shouldSelectRow(*this, row);
}

int TableView::clickedRow() const { return state_->clickedRow; }

// A click on a selected row acts on the whole selection, a click elsewhere on that row alone: with
// rows 1 and 2 selected, clicking 2 gives {1, 2} and clicking 5 gives {5}. An unselectable or
// missing row falls back to the selection.
std::vector<int> TableView::rowsForContextMenu() {
  const std::vector<int> selected = selectedRows();
  const int clicked = state_->clickedRow;
  if (clicked >= 0 && clicked < state_->rows && !std::count(selected.begin(), selected.end(), clicked) &&
      canSelectRow(clicked))
    return {clicked};
  return selected;
}

// --- cells ------------------------------------------------------------------------------

const CellSpec* TableView::liveCell(const std::string& column, int row) const {
  // Looks only at kept cells and does not ask the delegate. The pointer is good until the cell is
  // dropped or moved, by a reload or a structural change for instance. An unknown column has index
  // -1, which no key holds, so it gives null.
  auto it = state_->live.find({row, state_->columnIndex(column)});
  return it == state_->live.end() ? nullptr : &it->second;
}

// Changes the kept copy alone: the delegate is not told, and reloading the cell replaces the text
// with the delegate's. A cell not fetched yet has no copy, hence false.
bool TableView::setLiveCellText(const std::string& column, int row, const std::string& text) {
  auto it = state_->live.find({row, state_->columnIndex(column)});
  if (it == state_->live.end()) return false;
  it->second.text = text;
  state_->model->rowChanged(row);
  return true;
}

// The way cells come from the delegate to the rest of the code: a kept cell is returned as it is,
// otherwise cellFor is asked and its answer kept. The result is a copy, so a caller can hold it
// while the delegate reloads the table.
CellSpec TableView::displayedCell(const std::string& column, int row) {
  const int index = state_->columnIndex(column);
  if (index < 0 || row < 0 || row >= state_->rows || !state_->delegate) return {};
  auto it = state_->live.find({row, index});
  if (it != state_->live.end()) return it->second;
  // A full-width row has no cells to ask for.
  if (rowSpec(row).kind != RowSpec::Kind::Cells) return {};
  CellSpec cell = state_->delegate->cellFor(*this, column, row);
  state_->live[{row, index}] = cell;
  return cell;
}

RowSpec TableView::rowSpec(int row) {
  if (row < 0 || row >= state_->rows || !state_->delegate) return {};
  return state_->delegate->rowFor(*this, row);
}

Rect TableView::cellRect(const std::string& column, int row) const {
  const int index = state_->columnIndex(column);
  if (index < 0 || row < 0 || row >= state_->rows) return {};
  QTableView* table = TableOf(*this);
  const QRect rect = table->visualRect(state_->model->index(row, index));
  if (!rect.isValid()) return {};
  // visualRect counts from the viewport, which starts below the header; the result counts from the
  // table's own corner.
  return fromQRect(QRect(table->viewport()->mapTo(table, rect.topLeft()), rect.size()));
}

// --- editing ----------------------------------------------------------------------------

bool TableView::beginEditRow(int row, const std::string& column) {
  const int index = state_->columnIndex(column);
  if (index < 0 || row < 0 || row >= state_->rows) return false;
  QTableView* table = TableOf(*this);
  const QModelIndex cell = state_->model->index(row, index);
  if (!(state_->model->flags(cell) & Qt::ItemIsEditable)) return false;
  // The cell being edited now commits and closes first: one editor at a time.
  if (QWidget* open = state_->editor) {
    QAbstractItemDelegate* cells = table->itemDelegate();
    // These are the signals Qt's item delegate sends itself: the first brings the text to setData
    // and so to textCommitted, the second ends in closeEditor, which reports editingEnded later
    // with the movement Other.
    emit cells->commitData(open);
    emit cells->closeEditor(open, QAbstractItemDelegate::NoHint);
  }
  selectRow(row);
  // selectRow made column 0 current; the edited column has to be current instead.
  table->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
  table->scrollTo(cell);
  table->edit(cell);
  // edit() gives no answer, so the record left by createEditor shows whether it worked.
  if (!state_->editor || state_->editing != cell) return false;
  state_->editor->selectAll();
  return true;
}

// Both are needed: the editor turns null when deleted, and the index turns invalid when its row is
// removed.
bool TableView::isEditing() const { return state_->editor && state_->editing.isValid(); }

int TableView::editedRow() const { return isEditing() ? state_->editing.row() : -1; }

std::string TableView::editedColumn() const {
  if (!isEditing() || state_->editing.column() >= columnCount()) return {};
  return state_->columns[state_->editing.column()].identifier;
}

std::string TableView::editorText() const { return state_->editor ? fromQt(state_->editor->text()) : std::string(); }

bool TableView::editorSelectsAllText() const {
  QLineEdit* editor = state_->editor;
  if (!editor) return false;
  if (editor->text().isEmpty()) return true;
  return editor->selectionStart() == 0 && editor->selectedText().size() == editor->text().size();
}

void TableView::setEditorSelection(int start, int length) {
  if (QLineEdit* editor = state_->editor) {
    if (length <= 0) {
      editor->deselect();
      editor->setCursorPosition(start);
    } else {
      editor->setSelection(start, length);
    }
  }
}

// --- menus ------------------------------------------------------------------------------

void TableView::setMenu(std::unique_ptr<Menu> menu) { state_->menu = std::move(menu); }
Menu* TableView::menu() const { return state_->menu.get(); }
void TableView::setHeaderMenu(std::unique_ptr<Menu> menu) { state_->headerMenu = std::move(menu); }
Menu* TableView::headerMenu() const { return state_->headerMenu.get(); }

// --- drag and drop ----------------------------------------------------------------------

void TableView::registerForDraggedTypes(const std::vector<std::string>& types) {
  state_->draggedTypes = types;
  QTableView* table = TableOf(*this);
  const bool on = !types.empty();
  table->setDragEnabled(on);
  table->setAcceptDrops(on);
  table->setDropIndicatorShown(on);
  table->setDragDropMode(on ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
  table->setDefaultDropAction(Qt::CopyAction);
  // Dropping on a row is the delegate's to allow, not the table's to refuse.
  table->setDragDropOverwriteMode(false);
}

const std::vector<std::string>& TableView::registeredDraggedTypes() const { return state_->draggedTypes; }

std::optional<DragData> TableView::dragRows(const std::vector<int>& rows) {
  QModelIndexList indexes;
  for (int row : rows)
    if (row >= 0 && row < state_->rows) indexes << state_->model->index(row, 0);
  std::unique_ptr<QMimeData> mime(state_->model->mimeData(indexes));
  if (!mime) return std::nullopt;
  return dragDataOf(*mime);
}

bool TableView::dropData(const DragData& data, int row, DropPosition position) {
  // With 5 rows, Above 9 is sent as row 5 without a parent, and On 2 as row -1 with row 2 as the
  // parent; dropPlace turns both back.
  const std::unique_ptr<QMimeData> mime = toQMimeData(data);
  // As the view hands a drop to its model: above a row is a row number, on a row is
  // that row as the parent.
  const int at = position == DropPosition::Above ? std::clamp(row, 0, state_->rows) : -1;
  const QModelIndex parent = position == DropPosition::On ? state_->model->index(row, 0) : QModelIndex();
  // An invalid parent would be read by dropPlace as the space below the last row, so a drop on a
  // missing row is refused here.
  if (position == DropPosition::On && !parent.isValid()) return false;
  return state_->model->dropMimeData(mime.get(), Qt::CopyAction, at, 0, parent);
}

// --- the user's actions -----------------------------------------------------------------

void TableView::doubleClickRow(int row) {
  state_->clickedRow = row;
  // A double click beside the rows keeps the selection, but the delegate still hears of it with
  // -1.
  if (row >= 0) selectRow(row);
  if (state_->delegate) state_->delegate->doubleClicked(*this, row);
}

void TableView::rightClickRow(int row, std::optional<Point> at) {
  state_->clickedRow = row;
  if (!state_->menu) return;
  if (!at) {
    // With no point given, the menu opens in the middle of the row's first cell: a cell at (0, 24)
    // of 100 by 20 gives (50, 34). Without a row or columns it opens at the table's corner.
    const Rect cell = row >= 0 && !state_->columns.empty() ? cellRect(state_->columns.front().identifier, row) : Rect{};
    at = cell.isEmpty() ? Point{0, 0} : Point{cell.x + cell.width / 2, cell.y + cell.height / 2};
  }
  state_->menu->popUpAt(*this, *at);
}

void TableView::rightClickHeader(std::optional<Point> at) {
  if (!state_->headerMenu) return;
  if (!at) {
    QHeaderView* header = TableOf(*this)->horizontalHeader();
    const QPoint below = header->mapTo(TableOf(*this), QPoint(0, header->isVisible() ? header->height() : 0));
    at = Point{below.x(), below.y()};
  }
  state_->headerMenu->popUpAt(*this, *at);
}

void TableView::rightClickCell(const std::string& column, int row, std::optional<Point> at) {
  const int index = state_->columnIndex(column);
  if (index < 0 || row < 0 || row >= state_->rows) return;
  QTableView* table = TableOf(*this);
  const QRect cell = table->visualRect(state_->model->index(row, index));
  if (!cell.isValid()) return;
  const QPoint point = cell.topLeft() + (at ? QPoint(at->x, at->y) : QPoint(cell.width() / 2, cell.height() / 2));
  QWidget* viewport = table->viewport();
  // Sent as a mouse event to the viewport, so it runs through contextMenuEvent and rightClickRow
  // just as a real right click does.
  QContextMenuEvent event(QContextMenuEvent::Mouse, point, viewport->mapToGlobal(point), Qt::NoModifier);
  QApplication::sendEvent(viewport, &event);
}

void TableView::clickCell(const std::string& column, int row, std::optional<Point> at) {
  const int index = state_->columnIndex(column);
  if (index < 0 || row < 0 || row >= state_->rows) return;
  QTableView* table = TableOf(*this);
  const QRect cell = table->visualRect(state_->model->index(row, index));
  if (!cell.isValid()) return;
  QPoint point;
  if (at) {
    point = cell.topLeft() + QPoint(at->x, at->y);
  } else {
    const RowSpec spec = rowSpec(row);
    const CellSpec content = displayedCell(column, row);
    // The middle of the control, not of the cell: in a row 400 pixels wide, a button 64 wide ends
    // near 67, and a click at 200 would miss it.
    if (spec.kind == RowSpec::Kind::Button) point = ControlRect(cell, spec.title, true).center();
    else if (content.kind == CellSpec::Kind::Button) point = ControlRect(cell, content.text, false).center();
    else point = cell.center();
  }
  QWidget* viewport = table->viewport();
  const QPointF global = viewport->mapToGlobal(QPointF(point));
  // Press and release are both needed, since buttons and combos act on the release and drawings on
  // the press. sendEvent delivers at once, so the handlers have run when this returns.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(point), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(viewport, &release);
}

// Answers true when the delegate took the key; otherwise the widget passes it on to Qt. Keys with
// modifiers are not treated as Return or Delete.
bool TableView::handleKey(const KeyEvent& event) {
  if (!event.isKeyDown() || !state_->delegate) return false;
  TableViewDelegate& d = *state_->delegate;
  const uint32_t mods = event.modifierFlagsDI();
  if (mods == 0 && (event.key == KeyEvent::Return || event.key == KeyEvent::Enter)) {
    // No mouse was involved, so the selected row stands in as the clicked one, -1 if none is.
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
