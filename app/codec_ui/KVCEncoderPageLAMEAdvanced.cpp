/*
 * Holds the less common lame options as plain fields, shows them in a sheet and converts them to
 * and from an argument list. setEncoderArgs loads the fields and encoderArgs writes them back,
 * while the controls' handlers change a field and refresh the preview. The fields work without a
 * window, so the page can read and write arguments before the sheet is ever opened; the controls
 * are filled from them once the window loads. done ends a showing once, and ended must be cleared
 * before the next one.
 */
#include "app/codec_ui/KVCEncoderPageLAMEAdvanced.h"

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/kit/Window.h"
#include "app/shell/SheetFallback.h"
#include "encoders/clEncoder_Lame.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

// The additional options travel inside a quoted value; their own double quotes are
// written this way.
constexpr const wchar_t* kLameQuote = L"{_lameqt_}";
constexpr int kDefaultQuality = 3;

std::unique_ptr<kit::Window> BuildWindow(kit::WindowController& controller) {
  // A cast to a reference: it throws std::bad_cast if the layout is built for another kind of
  // controller.
  auto& owner = dynamic_cast<KVCEncoderPageLAMEAdvanced&>(controller);
  auto window = std::make_unique<kit::Window>();
  window->setTitle("Advanced mp3 Settings");
  // A sheet has no title bar of the desktop's: its title shows in the window itself.
  window->setShowsTitleInTitleBar(true);
  kit::View& view = window->contentView();
  view.setMargins(16);
  view.setSpacing(8);
  auto* grid = view.add<kit::View>(kit::Layout::Grid);
  grid->setSpacing(6);
  grid->setColumnStretch(1, 1);
  int row = 0;
  // The label takes the current row without advancing it; the control beside it uses the same row
  // and then moves on.
  grid->addToGrid<kit::Label>({row, 0}, "Sample rate:");
  owner.popSampleRate = grid->addToGrid<kit::PopUpButton>({row++, 1});
  // Items are added in table order, since the handler stores the bare index, which sampleRate()
  // looks up in sampleRates().
  for (const std::string& title : KVCEncoderPageLAMEAdvanced::sampleRateStrings()) owner.popSampleRate->addItem(title);
  owner.popSampleRate->onSelect = [&owner](int index) {
    owner.idxSampleRate = index;
    owner.onChanged();
  };
  grid->addToGrid<kit::Label>({row, 0}, "Channels:");
  owner.popChannels = grid->addToGrid<kit::PopUpButton>({row++, 1});
  owner.popChannels->addItem("[as source]");
  for (const std::string& word : KVCEncoderPageLAMEAdvanced::channelWords()) owner.popChannels->addItem(word);
  owner.popChannels->onSelect = [&owner](int index) {
    owner.idxChannels = index;
    owner.onChanged();
  };
  grid->addToGrid<kit::Label>({row, 0}, "Algorithm quality:");
  owner.popQuality = grid->addToGrid<kit::PopUpButton>({row++, 1});
  for (int q = 0; q <= 9; ++q)
    owner.popQuality->addItem(std::to_string(q) + (q == 0 ? " (best, slowest)" : q == 3 ? " (default)" : q == 9 ? " (fastest)" : ""));
  owner.popQuality->onSelect = [&owner](int index) {
    owner.iQuality = index;
    owner.onChanged();
  };
  struct Check {
    kit::Button** outlet;
    const char* title;
    bool KVCEncoderPageLAMEAdvanced::*flag;
  };
  const Check checks[] = {
      {&owner.checkCopyright, "Mark as copyrighted", &KVCEncoderPageLAMEAdvanced::bCopyright},
      {&owner.checkOriginal, "Mark as original", &KVCEncoderPageLAMEAdvanced::bOriginal},
      {&owner.checkCRC, "Write CRC checksums", &KVCEncoderPageLAMEAdvanced::bCRC},
      {&owner.checkForceISO, "Strict ISO compliance", &KVCEncoderPageLAMEAdvanced::bForceISO},
  };
  for (const Check& check : checks) {
    kit::Button* box = grid->addToGrid<kit::Button>({row++, 0, 1, 2}, check.title, kit::Button::Kind::CheckBox);
    *check.outlet = box;
    // The pointer to member is copied because the table and its entry are locals, gone by the time
    // the user clicks.
    const auto flag = check.flag;
    box->setAction([&owner, box, flag] {
      owner.*flag = box->checked();
      owner.onChanged();
    });
  }
  grid->addToGrid<kit::Label>({row, 0}, "Additional options:");
  owner.editAdditional = grid->addToGrid<kit::TextField>({row++, 1});
  // Typing only refreshes the preview; strAdditional takes the text on commit, or in done when the
  // sheet closes with OK.
  owner.editAdditional->onChange = [&owner](const std::string&) { owner.controlTextDidChange(); };
  owner.editAdditional->onCommit = [&owner] {
    owner.strAdditional = owner.editAdditional->text();
    owner.onChanged();
  };
  view.add<kit::Label>("lame arguments:");
  owner.labelPreview = view.add<kit::Label>();
  owner.labelPreview->setWraps(true);
  owner.labelPreview->setSelectable(true);
  owner.labelPreview->setIdentifier("preview");
  view.addStretch();
  auto* buttons = view.add<kit::View>(kit::Layout::Horizontal);
  buttons->addStretch();
  auto* cancel = buttons->add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([&owner] { owner.onCancel(); });
  auto* ok = buttons->add<kit::Button>("OK");
  ok->setKeyEquivalent("Return");
  ok->setAction([&owner] { owner.onOK(); });
  window->setFrame({0, 0, 560, 420});
  return window;
}

const bool registered = kit::Resources::registerWindowLayout("KVCEncoderPageLAMEAdvanced", BuildWindow);

XStr W(const std::string& text) { return XStr::FromUTF8(text.c_str()); }

std::string U(XStr text) { return text.GetUTF8(); }

}  // namespace

KVCEncoderPageLAMEAdvanced::KVCEncoderPageLAMEAdvanced() : WindowController("KVCEncoderPageLAMEAdvanced") {
  (void)registered;
}

// Entry 0 stands for "as source" and keeps the indexes equal to those of the pop-up.
const std::vector<int>& KVCEncoderPageLAMEAdvanced::sampleRates() {
  static const std::vector<int> rates = {0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  return rates;
}

const std::vector<std::string>& KVCEncoderPageLAMEAdvanced::sampleRateStrings() {
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> list = {"[as source]"};
    for (size_t i = 1; i < sampleRates().size(); ++i) list.push_back(KVStringTools::formatSampleRate(sampleRates()[i]));
    return list;
  }();
  return titles;
}

// These words are the pop-up titles and also the stored "channels" values, so rewording one would
// leave saved settings unmatched and show them as source. A word's index is one below that of its
// pop-up item.
const std::vector<std::string>& KVCEncoderPageLAMEAdvanced::channelWords() {
  static const std::vector<std::string> words = {"mono",          "stereo",        "joint stereo", "forced joint stereo",
                                                 "dual channels", "forced stereo"};
  return words;
}

int KVCEncoderPageLAMEAdvanced::sampleRate() const {
  return idxSampleRate >= 1 && idxSampleRate <= 9 ? sampleRates()[static_cast<size_t>(idxSampleRate)] : 0;
}

// A rate that is not in the table selects item 0: 44100 gives item 8, while 96000 gives 0, and
// encoderArgs then writes no "freq".
void KVCEncoderPageLAMEAdvanced::setSampleRate(int64_t rate) {
  idxSampleRate = 0;
  for (size_t i = 1; i < sampleRates().size(); ++i)
    if (sampleRates()[i] == rate) idxSampleRate = static_cast<int>(i);
}

std::optional<std::string> KVCEncoderPageLAMEAdvanced::strChannels() const {
  if (idxChannels < 1 || idxChannels > static_cast<int>(channelWords().size())) return std::nullopt;
  return channelWords()[static_cast<size_t>(idxChannels - 1)];
}

void KVCEncoderPageLAMEAdvanced::setStrChannels(const std::optional<std::string>& word) {
  idxChannels = 0;
  if (!word) return;
  for (size_t i = 0; i < channelWords().size(); ++i)
    if (channelWords()[i] == *word) idxChannels = static_cast<int>(i + 1);
}

// The option fields are all set, with the default where the list has no element, so nothing of an
// earlier list stays behind. The full list is kept too, for the rate elements the preview needs.
void KVCEncoderPageLAMEAdvanced::setEncoderArgs(const KVElemValueList& list) {
  m_lastSetArgs = list;
  bCopyright = list.findIntValue(L"copyright_bit", 0) != 0;
  bOriginal = list.findIntValue(L"original_bit", 1) != 0;
  bCRC = list.findIntValue(L"crc", 0) != 0;
  bForceISO = list.findIntValue(L"force_iso", 0) != 0;
  XStr extra = list.findValue(L"extracli", L"");
  extra.Replace(kLameQuote, L"\"");
  strAdditional = U(extra);
  setSampleRate(list.findIntValue(L"freq", 0));
  const int64_t quality = list.findIntValue(L"q", kDefaultQuality);
  iQuality = quality >= 0 && quality <= 9 ? static_cast<int>(quality) : kDefaultQuality;
  std::optional<XStr> channels = list.findValue(L"channels");
  setStrChannels(channels ? std::optional<std::string>(U(*channels)) : std::nullopt);
  // Before the window loads the control pointers are null; windowDidLoad shows the fields later.
  if (isWindowLoaded()) showFields();
  refreshCommandLine();
}

// Values at their default are left out, so a fresh sheet gives an empty list. The defaults here
// must match those in setEncoderArgs: "original_bit" is on by default, so only its 0 is written.
KVElemValueList KVCEncoderPageLAMEAdvanced::encoderArgs() const {
  KVElemValueList list;
  if (bCopyright) list.addElemIntValue(L"copyright_bit", 1);
  if (!bOriginal) list.addElemIntValue(L"original_bit", 0);
  if (bCRC) list.addElemIntValue(L"crc", 1);
  if (bForceISO) list.addElemIntValue(L"force_iso", 1);
  if (!strAdditional.empty()) {
    XStr extra = W(strAdditional);
    // The reverse of the replacement in setEncoderArgs: a "b" is written as a
    // {_lameqt_}b{_lameqt_}.
    extra.Replace(L"\"", kLameQuote);
    list.addElem(L"extracli", extra.p);
  }
  if (sampleRate() > 0) list.addElemIntValue(L"freq", sampleRate());
  if (std::optional<std::string> word = strChannels()) list.addElem(L"channels", W(*word).p);
  if (iQuality != kDefaultQuality) list.addElemIntValue(L"q", iQuality);
  return list;
}

std::string KVCEncoderPageLAMEAdvanced::previewFor(const KVElemValueList& advanced) const {
  KVElemValueList list = advanced;
  // encoderArgs leaves out the page's rate elements, so they are taken from the list last set;
  // without them the preview would not reflect the chosen mode or bit rate.
  for (const wchar_t* name : {L"cbr_only", L"b", L"abr", L"freeformat", L"V"})
    if (std::optional<XStr> value = m_lastSetArgs.findValue(name)) list.addElem(name, value->p);
  const clWaveFormat cd(2, 44100, 16);
  return U(clEncoder_Lame::BuildCommandLine(list.mergeToString().p, nullptr, cd));
}

void KVCEncoderPageLAMEAdvanced::refreshCommandLine() {
  strCommandLinePreview = previewFor(encoderArgs());
  if (labelPreview) labelPreview->setText(strCommandLinePreview);
}

// refreshCommandLine reads strAdditional, so the typed text is put there just for the call and the
// committed text is restored after it.
void KVCEncoderPageLAMEAdvanced::controlTextDidChange() {
  const std::string kept = strAdditional;
  strAdditional = editAdditional ? editAdditional->text() : kept;
  refreshCommandLine();
  strAdditional = kept;
}

void KVCEncoderPageLAMEAdvanced::windowDidLoad() { showFields(); }

void KVCEncoderPageLAMEAdvanced::showFields() {
  checkCopyright->setChecked(bCopyright);
  checkOriginal->setChecked(bOriginal);
  checkCRC->setChecked(bCRC);
  checkForceISO->setChecked(bForceISO);
  popSampleRate->selectItemAtIndex(idxSampleRate);
  popChannels->selectItemAtIndex(idxChannels);
  popQuality->selectItemAtIndex(iQuality);
  editAdditional->setText(strAdditional);
  labelPreview->setText(strCommandLinePreview);
}

void KVCEncoderPageLAMEAdvanced::done(int code) {
  // A second call, such as OK after Cancel, must not end the sheet again.
  if (ended) return;
  // A number a field refuses keeps the sheet open (the user is told why).
  if (code == 1 && !window().endEditing()) return;
  // Set only once the editing check has passed, so that a refused OK leaves the sheet able to be
  // closed later.
  ended = true;
  if (code == 1) {
    if (editAdditional) strAdditional = editAdditional->text();
  }
  // The field's text is stored before this call, so that a handler told of the end finds it in
  // encoderArgs.
  SheetFallback::endSheet(window(), code);
}
