/*
 * Edits an 18-band equaliser whose only state is one slider property per band. Every source of
 * settings, be it argument text, a preset, a reset or a "deq" file, is first turned into a Bands
 * array and then written by setBands; bands() reads the sliders back for the arguments and for
 * saving. Dragging a slider also pulls its neighbours along unless single-band adjustment is on.
 * Files are parsed and checked in full before a slider moves.
 */
#include "app/codec_ui/KVCDSPPageEQ.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/codec_ui/KVCFrequencyFormatter.h"
#include "app/kit/Alert.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Menu.h"
#include "app/kit/Resources.h"
#include "dsp/eq/clGraphicEQFilter.h"
#include "foundation/text/XStr2Number.h"

namespace kit = ob::kit;

// In the order of the rows of kPresets; the index of a name is the number that onPreset receives.
const char* const KVCDSPPageEQ::kPresetNames[7] = {"Classical", "Concert Hall", "Dance",       "Pop",
                                                   "Rock",      "Super Bass",   "Super Treble"};

namespace {

// Bands 12 to 18 are flat in every preset.
constexpr int kPresets[7][11] = {
    {0, 0, 0, 0, 0, 0, -30, -60, -90, -100, 0},     {0, 60, 60, 20, 0, -25, -40, -40, -10, 0, 0},
    {10, 45, 40, 30, 0, -15, -30, -15, -30, -15, 0}, {6, 40, 55, 50, 0, 0, 0, 0, 0, 0, 0},
    {30, 110, 75, 0, -25, 0, 20, 30, 30, 0, 0},      {40, 90, 90, 60, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 20, 40, 60, 90, 120, 120, 60},
};

// The "deq" file: format (0 = 18 bands), a reserved word, the band values and two more
// reserved words, all 32-bit little-endian.
constexpr size_t kDeqSize = 88;
// Skips the format word and the reserved word. The 18 values take 72 bytes and end at 80, and two
// more words make 88.
constexpr size_t kDeqBandsAt = 8;

// Puts the number together byte by byte, so the result does not depend on the machine's byte order
// or on alignment. Each byte is widened to unsigned first, because shifting a set top bit into a
// signed int would be a problem.
int32_t ReadLE(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

void WriteLE(uint8_t* at, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Keeps labels short enough to fit under a narrow slider: 1189 Hz becomes "1.2k", while lower
// frequencies are shown as whole hertz.
std::string FrequencyLabel(double hertz) {
  if (hertz >= 1000) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1fk", hertz / 1000);
    return text;
  }
  return KVCFrequencyFormatter::formatNumber(std::round(hertz));
}

}  // namespace

struct EQLayout {
  static void Build(KVCDSPPageEQ& page) {
    auto root = std::make_unique<kit::View>(kit::Layout::Vertical);
    root->setMargins(12);
    root->setSpacing(6);
    auto* top = root->add<kit::View>(kit::Layout::Horizontal);
    top->add<kit::Label>("Band gains from -12 dB (bottom) to +12 dB (top)");
    top->addStretch();
    auto* button = top->add<kit::Button>("Presets and Files");
    page.menuButton = button;
    button->setAction([&page] { page.onButtonShowMenu(); });
    auto* bands = root->add<kit::View>(kit::Layout::Grid);
    bands->setSpacing(2);
    for (int band = 0; band < KVCDSPPageEQ::kBands; ++band) {
      auto* slider = bands->addToGrid<kit::Slider>({0, band}, -KVCDSPPageEQ::kLimit, KVCDSPPageEQ::kLimit);
      slider->setVertical(true);
      slider->setIdentifier(std::to_string(band + 1));
      // The range spans 24 dB, so 25 marks put one on each whole decibel.
      slider->setTickMarks(25, true);
      slider->setMinimumSize({26, 170});
      slider->bindValue(page.slider[band]);
      // The label under the band is short ("1.2k"); the band's frequency in full on hover.
      slider->setToolTip(KVCFrequencyFormatter().stringForValue(std::round(KVCDSPPageEQ::bandFrequency(band))));
      // After the binding: the property holds the new value when the neighbours follow.
      auto previous = slider->onChange;
      slider->onChange = [&page, band, previous](double value) {
        if (previous) previous(value);
        page.onSlider(band);
      };
      auto* label = bands->addToGrid<kit::Label>({1, band}, FrequencyLabel(KVCDSPPageEQ::bandFrequency(band)));
      label->setFontSize(8);
      label->setAlignment(kit::TextAlignment::Center);
    }
    root->resize({620, 250});
    page.setView(std::move(root));
  }
};

namespace {
const bool registered = kit::Resources::registerLayout<KVCDSPPageEQ>("KVCDSPPageEQ", EQLayout::Build);
}  // namespace

KVCDSPPageEQ::KVCDSPPageEQ() : KVCDSPPageView("KVCDSPPageEQ") {
  menu = std::make_unique<kit::Menu>();
  // The number is captured by value, so each item keeps its own preset after the loop has moved
  // on.
  for (int preset = 0; preset < 7; ++preset)
    menu->addItem(kPresetNames[preset], [this, preset](kit::MenuItem&) { onPreset(preset); });
  menu->addItem("Reset", [this](kit::MenuItem&) { onReset(); });
  menu->addSeparator();
  // The item is remembered so that its check mark can follow singleBand.
  menuSingleBarAdjustment = menu->addItem("Single-Band Adjustment", [this](kit::MenuItem&) { onSingleBarAdjustment(); });
  menu->addSeparator();
  menu->addItem("Load...", [this](kit::MenuItem&) { onLoad(); });
  menu->addItem("Save...", [this](kit::MenuItem&) { onSave(); });
}

KVCDSPPageEQ::~KVCDSPPageEQ() = default;

void KVCDSPPageEQ::viewDidLoad() {}

// Gives the middle of a band as the geometric mean of its two edges, which is the midpoint on a
// logarithmic scale. Edges at 1000 and 1414 Hz give about 1189 Hz.
double KVCDSPPageEQ::bandFrequency(int band) {
  const float* edges = clGraphicEQFilter::kEdges;
  // The edges are half an octave apart; the outer bands are given the same width.
  const double low = band == 0 ? edges[0] / std::sqrt(2.0) : edges[band - 1];
  // The 18 bands have only 17 edges between them, so the top band lacks an upper edge and the
  // bottom band a lower one. A factor of the square root of 2 is half an octave.
  const double high = band == kBands - 1 ? edges[kBands - 2] * std::sqrt(2.0) : edges[band];
  return std::sqrt(low * high);
}

KVCDSPPageEQ::Bands KVCDSPPageEQ::bands() const {
  Bands values{};
  for (int i = 0; i < kBands; ++i) values[i] = static_cast<int>(std::lround(slider[i].get()));
  return values;
}

void KVCDSPPageEQ::setBands(const Bands& values) {
  for (int i = 0; i < kBands; ++i) slider[i] = values[i];
}

void KVCDSPPageEQ::setDspArgs(const wchar_t* text) {
  Bands values{};
  const KVElemValueList list(text ? text : L"");
  if (std::optional<XStr> eq = list.findValue(L"EQ")) {
    std::vector<std::wstring> parts;
    std::wstring rest(eq->p);
    // Splits at a comma followed by a space, the form dspArgs writes. Values joined by a bare
    // comma stay in one piece, which makes the number of parts wrong.
    for (size_t at; (at = rest.find(L", ")) != std::wstring::npos;) {
      parts.push_back(rest.substr(0, at));
      rest.erase(0, at + 2);
    }
    parts.push_back(rest);
    // Anything but exactly one value per band is no setting: the equaliser stays flat.
    if (parts.size() == kBands)
      for (int i = 0; i < kBands; ++i)
        values[i] = static_cast<int>(std::clamp<int64_t>(XStr2Number::Str_Int64(parts[i].c_str()), INT32_MIN, INT32_MAX));
  }
  setBands(values);
}

XStr KVCDSPPageEQ::dspArgs() const {
  const Bands values = bands();
  XStr joined;
  // The separator goes before each value but the first, so none is left at the end to be read as
  // an extra part.
  for (int i = 0; i < kBands; ++i) joined.Append(XStr::PrintFStatic(i ? L", %i" : L"%i", values[i]).p);
  KVElemValueList list;
  list.addElem(L"EQ", joined.p);
  return list.mergeToString();
}

void KVCDSPPageEQ::onSlider(int k) {
  if (singleBand || k < 0 || k >= kBands) return;
  // The pass works outwards and in place, so each step uses the value just computed. If all bands
  // are flat and band 5 is dragged to 90, band 6 becomes (90+0+0)/3 = 30 and band 7 becomes
  // (30+0+0)/3 = 10.
  Bands b = bands();
  // Up to two bands on each side follow, each the mean of itself and its neighbours;
  // the outermost bands move only with their own sliders.
  for (int j = k + 1; j <= k + 2 && j <= kBands - 2; ++j) b[j] = (b[j - 1] + b[j] + b[j + 1]) / 3;
  // The same towards the lower bands. The two passes do not affect each other, since neither
  // changes band k, the only one they share.
  for (int j = k - 1; j >= k - 2 && j >= 1; --j) b[j] = (b[j - 1] + b[j] + b[j + 1]) / 3;
  setBands(b);
}

void KVCDSPPageEQ::onPreset(int preset) {
  if (preset < 0 || preset >= 7) return;
  Bands values{};
  // The table has 11 columns; the other bands keep the 0 they were created with.
  for (int i = 0; i < 11; ++i) values[i] = kPresets[preset][i];
  setBands(values);
}

void KVCDSPPageEQ::onReset() { setBands(Bands{}); }

void KVCDSPPageEQ::onSingleBarAdjustment() {
  singleBand = !singleBand;
  menuSingleBarAdjustment->setChecked(singleBand);
}

// Opens at the button once the layout has set it, and otherwise at the page's view.
void KVCDSPPageEQ::onButtonShowMenu() { menu->popUp(menuButton ? *menuButton : view(), false); }

std::vector<uint8_t> KVCDSPPageEQ::deqBytes(const Bands& values) {
  // Starting from zeros also fills in the format word, where 0 means 18 bands, and the reserved
  // words.
  std::vector<uint8_t> bytes(kDeqSize, 0);
  for (int i = 0; i < kBands; ++i) WriteLE(&bytes[kDeqBandsAt + 4 * i], values[i]);
  return bytes;
}

std::optional<KVCDSPPageEQ::Bands> KVCDSPPageEQ::bandsFromDeq(const uint8_t* bytes, size_t size, std::string& error) {
  // Must come first: the reads below use fixed offsets and rely on all 88 bytes being there.
  if (size != kDeqSize) {
    error = "This is not an equalizer file: an equalizer file is 88 bytes long, this one " + std::to_string(size) + ".";
    return std::nullopt;
  }
  Bands values{};
  if (ReadLE(bytes) == 0) {
    for (int i = 0; i < kBands; ++i) values[i] = ReadLE(bytes + kDeqBandsAt + 4 * i);
  } else {
    // A 10-band file: its values go to the even bands, the odd bands lie halfway between.
    int64_t ten[10];
    // Held in 64 bits, because the difference of two arbitrary 32-bit values from a file may not
    // fit in 32.
    for (int i = 0; i < 10; ++i) ten[i] = ReadLE(bytes + kDeqBandsAt + 4 * i);
    int64_t wide[kBands] = {};
    for (int i = 0; i <= 8; ++i) wide[2 * i] = ten[i];
    // Values 30 and 60 on bands 0 and 2 give 30 + 30/2 = 45 on band 1. The even bands must all be
    // filled before this loop.
    for (int i = 0; i <= 7; ++i) wide[2 * i + 1] = wide[2 * i] + (wide[2 * i + 2] - wide[2 * i]) / 2;
    for (int i = 0; i < kBands - 1; ++i) values[i] = static_cast<int>(std::clamp<int64_t>(wide[i], -kLimit, kLimit));
    // Band 17 has no even band above it to be averaged with, so it repeats band 16.
    values[17] = values[16];
  }
  // File contents are held to the slider range in either format.
  for (int& value : values) value = std::clamp(value, -kLimit, kLimit);
  error.clear();
  return values;
}

bool KVCDSPPageEQ::loadFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "The equalizer file \"" + path + "\" cannot be read.";
    return false;
  }
  // One byte more than a band file holds tells a longer file apart without reading it all.
  uint8_t bytes[kDeqSize + 1];
  // A file shorter than the buffer makes the read fail, but gcount still gives the number of bytes
  // obtained, and bandsFromDeq judges by that number.
  file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  const std::optional<Bands> values = bandsFromDeq(bytes, static_cast<size_t>(file.gcount()), error);
  // The sliders keep their settings when the file is refused.
  if (!values) return false;
  setBands(*values);
  return true;
}

bool KVCDSPPageEQ::saveFile(const std::string& path, std::string& error) const {
  const std::vector<uint8_t> bytes = deqBytes(bands());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing writes out what is still buffered, so it has to come before the test. The stream keeps
  // its error state, so the one test covers opening, writing and closing.
  file.close();
  if (!file) {
    error = "The equalizer file \"" + path + "\" could not be written.";
    return false;
  }
  return true;
}

void KVCDSPPageEQ::onLoad() {
  kit::Window* window = view().window();
  auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Open);
  panel->title = "Load Equalizer Settings";
  panel->allowedTypes = {"deq"};
  panel->canCreateDirectories = false;
  // The sheet may outlast the page, so the token is checked before any member is touched.
  // Capturing the panel keeps it alive until its own callback has run.
  auto done = [this, panel, token = std::weak_ptr<int>(alive)](std::vector<std::string> paths) {
    if (paths.empty() || token.expired()) return;
    std::string error;
    if (!loadFile(paths.front(), error)) kit::Alert::showMessage(view().window(), error);
  };
  // The same callback serves both ways: as a sheet when the page is in a window, otherwise with a
  // modal panel that returns the paths directly.
  if (window)
    panel->beginSheet(*window, done);
  else
    done(panel->runModal());
}

void KVCDSPPageEQ::onSave() {
  kit::Window* window = view().window();
  auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Save);
  panel->title = "Save Equalizer Settings";
  panel->allowedTypes = {"deq"};
  // The bands are read when a path has been chosen, not when the panel opens, so the file holds
  // the settings of that moment.
  auto done = [this, panel, token = std::weak_ptr<int>(alive)](std::vector<std::string> paths) {
    if (paths.empty() || token.expired()) return;
    std::string error;
    if (!saveFile(paths.front(), error)) kit::Alert::showMessage(view().window(), error);
  };
  if (window)
    panel->beginSheet(*window, done);
  else
    done(panel->runModal());
}
