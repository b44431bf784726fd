#pragma once

#include <memory>
#include <vector>

#include "app/codec_ui/ChannelSource.h"
#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"
#include "app/kit/TableView.h"

// The settings page of "Channel Mapper": the output channels in a list; choosing one
// shows its make-up, the source channels it is mixed from, to add and remove.
class KVCDSPPageChannelMapper : public KVCDSPPageView, public ob::kit::TableViewDelegate {
public:
  KVCDSPPageChannelMapper();
  ~KVCDSPPageChannelMapper() override;
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  // The output channel count from the pop-up (item i: i+1 channels).
  void onChannelCountChange();
  void beginEditOf(int row);
  void onAddChannel();
  void removeSource(int row);
  void onBackToMain();
  void onVolumeSlider();
  void onVolumeEditDB();
  void onVolumeEditPercent();

  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void buttonClicked(ob::kit::TableView& table, const std::string& column, int row) override;

  // One entry per output channel, each the list of its sources.
  std::vector<ChannelSource::List> mChannels;
  // The output channel shown in the make-up view (an index into mChannels), or -1.
  int mChannelNowEditing = -1;

  ob::kit::Property<int> buttonChannelCount{1};
  ob::kit::Property<std::string> labelChannelNum;
  ob::kit::Property<int> buttonAddChannelCount{0};
  ob::kit::Property<double> sliderVolume{0};
  ob::kit::Property<double> editVolumeDB{0};
  ob::kit::Property<double> editVolumePercent{100};
  ob::kit::Property<bool> checkboxInvert{false};

  ob::kit::View* viewChannelListContainer = nullptr;
  ob::kit::View* viewChannelDetails = nullptr;
  ob::kit::TableView* tableChannels = nullptr;
  ob::kit::TableView* tableChannelMakeup = nullptr;
  ob::kit::View* pageStack = nullptr;

private:
  std::unique_ptr<ob::kit::View> parkedView;
  bool syncing = false;
  ob::kit::Subscription watchSlider, watchDB, watchPercent, countWatch;
  friend struct ChannelMapperLayout;
};
