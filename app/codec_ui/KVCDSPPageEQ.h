#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

namespace ob::kit {
class Menu;
class MenuItem;
}  // namespace ob::kit

// The settings page of "Graphic Equalizer": 18 band sliders in tenths of a decibel,
// seven presets and a reset, neighbour smoothing while a band is dragged (unless
// single-band adjustment is on), and band settings saved and loaded as "deq" files.
class KVCDSPPageEQ : public KVCDSPPageView {
public:
  static constexpr int kBands = 18;
  // Band values are tenths of a decibel; files may hold no more than plus or minus 12 dB.
  static constexpr int kLimit = 120;
  using Bands = std::array<int, kBands>;

  KVCDSPPageEQ();
  ~KVCDSPPageEQ() override;
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  Bands bands() const;
  void setBands(const Bands& values);
  // The user moved band k: its neighbours follow unless single-band adjustment is on.
  void onSlider(int k);
  void onPreset(int preset);  // 0 Classical ... 6 Super Treble
  void onReset();
  void onSingleBarAdjustment();
  bool singleBarAdjustment() const { return singleBand; }
  void onButtonShowMenu();
  void onLoad();
  void onSave();
  // Loads a file chosen elsewhere; false, with the reason, for a file that is not one.
  bool loadFile(const std::string& path, std::string& error);
  bool saveFile(const std::string& path, std::string& error) const;

  // The 88 bytes of a "deq" file for these bands, and the bands of such a file; a file
  // of another size is no band file.
  static std::vector<uint8_t> deqBytes(const Bands& values);
  static std::optional<Bands> bandsFromDeq(const uint8_t* bytes, size_t size, std::string& error);
  // The centre frequency the effect gives a band, in hertz.
  static double bandFrequency(int band);
  static const char* const kPresetNames[7];

  ob::kit::Property<double> slider[kBands];
  ob::kit::Menu* theMenu() const { return menu.get(); }

protected:
  void viewDidLoad() override;

private:
  bool singleBand = false;
  std::unique_ptr<ob::kit::Menu> menu;
  ob::kit::MenuItem* menuSingleBarAdjustment = nullptr;
  ob::kit::View* menuButton = nullptr;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  friend struct EQLayout;
};
