#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/kit/TableView.h"

class KVCOutlineView;

// The items of an outline and what it tells of them. Items are the delegate's own
// pointers (null stands for the root); the outline never reads through them.
class KVCOutlineViewDelegate {
 public:
  virtual ~KVCOutlineViewDelegate() = default;
  virtual int numberOfChildrenOfItem(KVCOutlineView& outline, const void* item) = 0;
  virtual const void* childOfItem(KVCOutlineView& outline, int index, const void* item) = 0;
  virtual bool isItemExpandable(KVCOutlineView& outline, const void* item) { return false; }
  virtual ob::kit::CellSpec cellForItem(KVCOutlineView& outline, const std::string& column, const void* item) = 0;
  virtual void selectionDidChange(KVCOutlineView& outline) {}
  virtual void checkBoxToggled(KVCOutlineView& outline, const std::string& column, const void* item, bool checked) {}
  // Space with selected rows: the items of the selected rows in row order; false: not
  // handled (the plain key handling runs).
  virtual bool toggleItemCheckboxes(KVCOutlineView& outline, const std::vector<const void*>& items) { return false; }
  // A key equivalent (Ctrl with a key) the outline did not take; true when handled.
  virtual bool performKeyEquivalent(const ob::kit::KeyEvent& event, ob::kit::View& view) { return false; }
};

// An outline: the rows of a table made of a tree of items, children under an expanded
// item indented by a level. Right expands and Left collapses the selected item; Space
// hands the selected items to the delegate's toggleItemCheckboxes.
class KVCOutlineView : public ob::kit::TableView, private ob::kit::TableViewDelegate {
 public:
  KVCOutlineView();
  ~KVCOutlineView() override;

  void setOutlineDelegate(KVCOutlineViewDelegate* delegate);
  KVCOutlineViewDelegate* outlineDelegate() const { return outlineDelegate_; }

  void expandItem(const void* item);
  void collapseItem(const void* item);
  bool isItemExpanded(const void* item) const;
  // The item shown in the row, or null; the row of an item shown now, or -1.
  const void* itemAtRow(int row) const;
  int rowForItem(const void* item) const;
  // How deep the item in the row sits (0 for the root's children).
  int levelForRow(int row) const;
  std::vector<const void*> selectedItems() const;

  bool handleKey(const ob::kit::KeyEvent& event) override;
  using ob::kit::TableView::numberOfRows;

 private:
  // TableViewDelegate (the rows are the tree flattened).
  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void selectionDidChange(ob::kit::TableView& table) override;
  void checkBoxToggled(ob::kit::TableView& table, const std::string& column, int row, bool checked) override;
  void doubleClicked(ob::kit::TableView& table, int row) override;

  void flatten(const void* item, int level);

  struct Row {
    const void* item = nullptr;
    int level = 0;
  };
  KVCOutlineViewDelegate* outlineDelegate_ = nullptr;
  std::vector<Row> rows_;
  std::set<const void*> expanded_;
};
