#pragma once

#include <memory>

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/TableView.h"
#include "tags/processing/page/KVCDSPPageIDTagProcessing.h"

// The window of the "ID Tag Processing" page: the tables of additions, mappings and
// deletion rules, and the letter-case, artist, date, number and album-art options, over
// the page model of the tag library.
class KVCDSPPageIDTagProcessingView : public KVCDSPPageView, public ob::kit::TableViewDelegate {
public:
  KVCDSPPageIDTagProcessingView();
  ~KVCDSPPageIDTagProcessingView() override;
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;
  int requiredHeight() const override { return KVCDSPPageIDTagProcessing::requiredHeight; }

  // Reshow every table and option from the model.
  void reloadAll();

  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::RowSpec rowFor(ob::kit::TableView& table, int row) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void textCommitted(ob::kit::TableView& table, const std::string& column, int row, const std::string& text) override;
  void buttonClicked(ob::kit::TableView& table, const std::string& column, int row) override;
  void rowButtonClicked(ob::kit::TableView& table, int row) override;
  void comboSelected(ob::kit::TableView& table, const std::string& column, int row, int index) override;
  bool shouldSelectRow(ob::kit::TableView& table, int row) override;

  KVCDSPPageIDTagProcessing model;
  ob::kit::TableView* tableAdditions = nullptr;
  ob::kit::TableView* tableMappings = nullptr;
  ob::kit::TableView* tableDeletions = nullptr;

protected:
  void viewDidLoad() override { reloadAll(); }

private:
  struct Options;
  std::unique_ptr<Options> options;
  friend struct IDTagLayout;
};
