/*
 * Edits a mixing table: for each output channel, a list of source channels with gain and polarity.
 * The page has two views that take turns in one container: the channel list, and the make-up of
 * the channel being edited. mChannels holds the data, and both tables read it through this page as
 * their delegate, so each change goes to mChannels first and to the table after. The three gain
 * controls show one value and are kept equal under the syncing flag.
 */
#include "app/codec_ui/KVCDSPPageChannelMapper.h"

#include <algorithm>
#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/codec_ui/KVCDecibelFormatter.h"
#include "app/kit/Resources.h"
#include "sync/KVAudioProperties.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

// The effect mixes up to 8 channels; the gain slider's range.
constexpr int kMaxChannels = 8;
constexpr double kMinGain = -60;
constexpr double kMaxGain = 20;

}  // namespace

// Builds both views and stores raw pointers to their parts in the page. It is a struct of its own
// so that the header can name it as a friend, which gives it access to parkedView.
struct ChannelMapperLayout {
  static std::unique_ptr<kit::View> ListView(KVCDSPPageChannelMapper& page) {
    auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
    view->setSpacing(6);
    auto* top = view->add<kit::View>(kit::Layout::Horizontal);
    top->add<kit::Label>("Output channels:");
    auto* count = top->add<kit::PopUpButton>();
    for (const std::string& label : KVStringTools::channelModeLabelsNo0()) count->addItem(label);
    count->bindSelectedIndex(page.buttonChannelCount);
    top->addStretch();
    auto* table = view->add<kit::TableView>();
    table->addColumn({"ChannelName", "Output", 90});
    table->addColumn({"ChannelSources", "Mixed from", 330});
    table->addColumn({"Change", "", 80});
    table->setRowHeight(26);
    table->setDelegate(&page);
    page.tableChannels = table;
    return view;
  }

  static std::unique_ptr<kit::View> DetailView(KVCDSPPageChannelMapper& page) {
    auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
    view->setSpacing(6);
    view->add<kit::Label>()->bindText(page.labelChannelNum);
    auto* table = view->add<kit::TableView>();
    table->addColumn({"Label", "Source", 420});
    table->addColumn({"RemoveButton", "", 80});
    table->setRowHeight(26);
    table->setDelegate(&page);
    page.tableChannelMakeup = table;
    auto* add = view->add<kit::View>(kit::Layout::Grid);
    add->setSpacing(6);
    add->setColumnStretch(1, 1);
    add->addToGrid<kit::Label>({0, 0}, "Source channel:");
    auto* source = add->addToGrid<kit::PopUpButton>({0, 1});
    // Item i stands for source channel i+1; onAddChannel adds the 1 back.
    for (int channel = 1; channel <= kMaxChannels; ++channel) source->addItem("Channel " + std::to_string(channel));
    source->bindSelectedIndex(page.buttonAddChannelCount);
    add->addToGrid<kit::Label>({1, 0}, "Gain:");
    auto* gain = add->addToGrid<kit::View>({1, 1}, kit::Layout::Horizontal);
    gain->add<kit::Slider>(kMinGain, kMaxGain)->bindValue(page.sliderVolume);
    auto* decibels = gain->add<kit::TextField>();
    decibels->setFormatter(std::make_shared<KVCDecibelFormatter>());
    decibels->setFixedWidth(90);
    decibels->bindValue(page.editVolumeDB);
    auto* percent = gain->add<kit::TextField>();
    percent->setFormatter(std::make_shared<kit::NumberFormatter>(0, 0, 1000));
    percent->setFixedWidth(60);
    percent->bindValue(page.editVolumePercent);
    gain->add<kit::Label>("%");
    add->addToGrid<kit::Button>({2, 1}, "Invert polarity", kit::Button::Kind::CheckBox)->bindChecked(page.checkboxInvert);
    auto* buttons = view->add<kit::View>(kit::Layout::Horizontal);
    buttons->add<kit::Button>("Back to Channels")->setAction([&page] { page.onBackToMain(); });
    buttons->addStretch();
    buttons->add<kit::Button>("Add Source")->setAction([&page] { page.onAddChannel(); });
    return view;
  }

  // The list goes into the container and the make-up view is parked in the page, so that exactly
  // one of them is on show. The raw pointers are taken before ownership moves, and they stay valid
  // because the views are only moved between the container and parkedView.
  static void Build(KVCDSPPageChannelMapper& page) {
    auto root = std::make_unique<kit::View>(kit::Layout::Vertical);
    root->setMargins(12);
    auto list = ListView(page);
    page.viewChannelListContainer = list.get();
    page.parkedView = DetailView(page);
    page.viewChannelDetails = page.parkedView.get();
    page.pageStack = root.get();
    root->addView(std::move(list), 1);
    root->setMinimumSize({540, 330});
    root->resize({540, 330});
    page.setView(std::move(root));
  }
};

namespace {
const bool registered =
    kit::Resources::registerLayout<KVCDSPPageChannelMapper>("KVCDSPPageChannelMapper", ChannelMapperLayout::Build);
}  // namespace

KVCDSPPageChannelMapper::KVCDSPPageChannelMapper() : KVCDSPPageView("KVCDSPPageChannelMapper") {
  // Two channels with their default sources, to agree with the initial pop-up item 1.
  mChannels = {ChannelSource::defaultSourcesFor(1), ChannelSource::defaultSourcesFor(2)};
  watchSlider = sliderVolume.observe([this](const double&) { onVolumeSlider(); });
  watchDB = editVolumeDB.observe([this](const double&) { onVolumeEditDB(); });
  watchPercent = editVolumePercent.observe([this](const double&) { onVolumeEditPercent(); });
  countWatch = buttonChannelCount.observe([this](const int&) {
    if (!syncing) onChannelCountChange();
  });
}

// Detaches the page from both tables while its members still exist, so that no table can call a
// half-destroyed delegate as the views go away.
KVCDSPPageChannelMapper::~KVCDSPPageChannelMapper() {
  if (tableChannels) tableChannels->setDelegate(nullptr);
  if (tableChannelMakeup) tableChannelMakeup->setDelegate(nullptr);
}

void KVCDSPPageChannelMapper::setDspArgs(const wchar_t* text) {
  // The table pointers are filled in by the layout, so the view is asked for before they are used.
  view();
  KVElemValueList list(text ? text : L"");
  // Without a channel count the page starts from stereo, each channel from itself.
  if (!list.containsElem(L"channels")) list = KVElemValueList(L"-channels=\"2\" -ch1=\"1,0\" -ch2=\"2,0\"");
  // Larger counts are held to 8. A count of 0 gives an empty channel list, while the pop-up, which
  // has no item for 0, shows its first.
  const int64_t count = std::clamp<int64_t>(list.findIntValue(L"channels"), 0, kMaxChannels);
  // With the flag set, the count observer does not add or drop channels; the list is rebuilt from
  // the text just below.
  syncing = true;
  buttonChannelCount = static_cast<int>(std::max<int64_t>(count, 1) - 1);
  syncing = false;
  mChannels.clear();
  for (int64_t k = 1; k <= count; ++k) {
    // Keys count from 1, so entry 0 of mChannels comes from "ch1"; dspArgs writes them the same
    // way.
    const XStr name = XStr::PrintFStatic(L"ch%u", static_cast<unsigned>(k));
    mChannels.push_back(ChannelSource::sourcesFromConfig(list.findValue(name.p, L"").p));
  }
  if (tableChannels) tableChannels->reloadData();
}

XStr KVCDSPPageChannelMapper::dspArgs() const {
  KVElemValueList list;
  list.addElemIntValue(L"channels", static_cast<int64_t>(mChannels.size()));
  for (size_t k = 0; k < mChannels.size(); ++k) {
    const XStr name = XStr::PrintFStatic(L"ch%u", static_cast<unsigned>(k + 1));
    list.addElem(name.p, ChannelSource::configFromSources(mChannels[k]).p);
  }
  return list.mergeToString();
}

// Grows or shrinks mChannels at its end, so the channels that remain keep their sources. Going
// from 2 to 4 appends the defaults for channels 3 and 4 as rows 2 and 3. Each row is reported
// right after its entry changes, which keeps numberOfRows in agreement with the table at every
// step.
void KVCDSPPageChannelMapper::onChannelCountChange() {
  const size_t wanted = static_cast<size_t>(std::clamp(buttonChannelCount.get() + 1, 1, kMaxChannels));
  if (wanted > mChannels.size()) {
    while (mChannels.size() < wanted) {
      mChannels.push_back(ChannelSource::defaultSourcesFor(static_cast<uint32_t>(mChannels.size() + 1)));
      if (tableChannels) tableChannels->insertSingleRow(static_cast<int>(mChannels.size() - 1));
    }
  } else {
    while (mChannels.size() > wanted) {
      mChannels.pop_back();
      // After pop_back the new size is the index of the row that has just gone.
      if (tableChannels) tableChannels->removeSingleRow(static_cast<int>(mChannels.size()));
    }
  }
}

void KVCDSPPageChannelMapper::beginEditOf(int row) {
  if (row < 0 || row >= static_cast<int>(mChannels.size())) return;
  view();
  mChannelNowEditing = row;
  // Swaps the views only if the make-up view is the parked one. When it is already on show, the
  // call just turns to another channel.
  if (parkedView && parkedView.get() == viewChannelDetails) {
    std::unique_ptr<kit::View> list = pageStack->removeView(viewChannelListContainer);
    // The list is held in a local until parkedView has been emptied; assigning it to parkedView
    // first would destroy the make-up view.
    pageStack->addView(std::move(parkedView), 1);
    parkedView = std::move(list);
  }
  labelChannelNum = "Channel " + std::to_string(row + 1) + " Make-up:";
  // Needs mChannelNowEditing set above, because numberOfRows and cellFor read the sources of that
  // channel.
  tableChannelMakeup->reloadData();
  // The controls for a new source start afresh for each channel: source 1, 0 dB, not inverted.
  buttonAddChannelCount = 0;
  sliderVolume = 0;
  editVolumeDB = 0;
  editVolumePercent = KVUnitConvert::dBToPercent(0);
  checkboxInvert = false;
}

void KVCDSPPageChannelMapper::onAddChannel() {
  if (mChannelNowEditing < 0) return;
  ChannelSource entry;
  entry.source = static_cast<uint32_t>(buttonAddChannelCount.get() + 1);
  // The gain is the slider's, so a typed gain beyond its range is held to the range.
  entry.amplification = std::clamp(sliderVolume.get(), kMinGain, kMaxGain);
  entry.inverted = checkboxInvert;
  ChannelSource::List& sources = mChannels[mChannelNowEditing];
  // There is no check for duplicates: adding the same source channel twice gives two entries, each
  // with its own gain.
  sources.push_back(entry);
  if (tableChannelMakeup) tableChannelMakeup->insertSingleRow(static_cast<int>(sources.size() - 1));
}

void KVCDSPPageChannelMapper::removeSource(int row) {
  if (mChannelNowEditing < 0) return;
  ChannelSource::List& sources = mChannels[mChannelNowEditing];
  if (row < 0 || row >= static_cast<int>(sources.size())) return;
  // The entry is erased before its row is removed, so the table finds the shorter list if it asks
  // for the row count.
  sources.erase(sources.begin() + row);
  if (tableChannelMakeup) tableChannelMakeup->removeSingleRow(row);
}

void KVCDSPPageChannelMapper::onBackToMain() {
  if (mChannelNowEditing < 0) return;
  // The "Mixed from" texts may have changed during the edit, so the list is refreshed before it
  // returns to view.
  tableChannels->reloadData();
  std::unique_ptr<kit::View> details = pageStack->removeView(viewChannelDetails);
  pageStack->addView(std::move(parkedView), 1);
  parkedView = std::move(details);
  // From here on the make-up table has no rows, and adding or removing a source does nothing until
  // another channel is opened.
  mChannelNowEditing = -1;
}

// Each of the three gain handlers copies its own control to the other two. Those writes run the
// other handlers, which return at once because syncing is set; without it a value rounded to whole
// percent would flow back and shift the decibels.
void KVCDSPPageChannelMapper::onVolumeSlider() {
  if (syncing) return;
  syncing = true;
  editVolumeDB = sliderVolume.get();
  editVolumePercent = KVUnitConvert::dBToPercentInt(sliderVolume.get());
  syncing = false;
}

void KVCDSPPageChannelMapper::onVolumeEditDB() {
  if (syncing) return;
  syncing = true;
  sliderVolume = editVolumeDB.get();
  editVolumePercent = KVUnitConvert::dBToPercentInt(editVolumeDB.get());
  syncing = false;
}

void KVCDSPPageChannelMapper::onVolumeEditPercent() {
  if (syncing) return;
  syncing = true;
  // Converted once and given to both decibel controls, so that they show exactly the same value.
  const double decibels = KVUnitConvert::percentToDB(editVolumePercent.get());
  sliderVolume = decibels;
  editVolumeDB = decibels;
  syncing = false;
}

int KVCDSPPageChannelMapper::numberOfRows(kit::TableView& table) {
  // One delegate serves both tables, so they are told apart by address.
  if (&table == tableChannels) return static_cast<int>(mChannels.size());
  if (&table == tableChannelMakeup && mChannelNowEditing >= 0)
    return static_cast<int>(mChannels[mChannelNowEditing].size());
  return 0;
}

// A row beyond the current data, or a table that is not in use, gets an empty cell instead of an
// access outside the lists.
kit::CellSpec KVCDSPPageChannelMapper::cellFor(kit::TableView& table, const std::string& column, int row) {
  kit::CellSpec cell;
  if (&table == tableChannels && row < static_cast<int>(mChannels.size())) {
    if (column == "ChannelName") cell.text = "Channel " + std::to_string(row + 1);
    if (column == "ChannelSources") cell.text = ChannelSource::stringFromSources(mChannels[row]);
    if (column == "Change") {
      cell.kind = kit::CellSpec::Kind::Button;
      cell.text = "Change...";
    }
  } else if (&table == tableChannelMakeup && mChannelNowEditing >= 0 &&
             row < static_cast<int>(mChannels[mChannelNowEditing].size())) {
    if (column == "Label") cell.text = mChannels[mChannelNowEditing][row].label();
    if (column == "RemoveButton") {
      cell.kind = kit::CellSpec::Kind::Button;
      cell.text = "Remove";
    }
  }
  return cell;
}

void KVCDSPPageChannelMapper::buttonClicked(kit::TableView& table, const std::string& column, int row) {
  // The row is not checked here; beginEditOf and removeSource both ignore one out of range.
  if (&table == tableChannels && column == "Change") beginEditOf(row);
  if (&table == tableChannelMakeup && column == "RemoveButton") removeSource(row);
}
