/*
 * A settings page that edits either one fixed bit depth or a range of depths, plus a dither
 * choice. setDspArgs parses the settings text into properties bound to the controls, and dspArgs
 * builds the text again from those properties. Depths are held as indexes into one table, and
 * minMax decides which of the two modes is written.
 */
#include "app/codec_ui/KVCDSPPageBitDepth.h"

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

// Both tables are indexed by the same number, so their order must match; the loops and range
// checks below also count on five depths.
constexpr const wchar_t* kDepths[] = {L"8", L"16", L"24", L"32", L"32 float"};
constexpr const char* kDepthTitles[] = {"8 bit", "16 bit", "24 bit", "32 bit", "32 bit float"};

kit::PopUpButton* DepthPopUp(kit::View& parent, kit::Property<int>& index) {
  auto* popUp = parent.add<kit::PopUpButton>();
  for (const char* title : kDepthTitles) popUp->addItem(title);
  popUp->bindSelectedIndex(index);
  return popUp;
}

void Layout(KVCDSPPageBitDepth& page) {
  dsppage::Form form;
  form.wide<kit::RadioGroup>(std::vector<std::string>{"One bit depth", "Keep the source depth within a range"})
      ->bindSelectedIndex(page.radioMode);
  auto* fixed = form.row<kit::View>("Bit depth:", kit::Layout::Horizontal);
  DepthPopUp(*fixed, page.comboFixed)->bindEnabled(page.fixedEnabled);
  fixed->addStretch();
  auto* range = form.row<kit::View>("Range:", kit::Layout::Horizontal);
  DepthPopUp(*range, page.comboMin)->bindEnabled(page.minMax);
  range->add<kit::Label>("to")->bindEnabled(page.minMax);
  DepthPopUp(*range, page.comboMax)->bindEnabled(page.minMax);
  range->addStretch();
  auto* dither = form.row<kit::PopUpButton>("Dither:");
  for (const char* title : {"None", "Triangular (TPDF)", "Rectangular (RPDF)"}) dither->addItem(title);
  dither->bindSelectedIndex(page.comboDither);
  page.setView(form.finish(420, 170));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageBitDepth>("KVCDSPPageBitDepth", Layout);

}  // namespace

// An index out of range, such as -1 for no choice, gives "16".
XStr KVCDSPPageBitDepth::bitDepthFromIdx(int index) { return XStr(kDepths[index >= 0 && index < 5 ? index : 1]); }

// Unknown or null text gives index 1, which is 16 bit.
int KVCDSPPageBitDepth::bitDepthToIdx(const wchar_t* text) {
  for (int i = 0; text && i < 5; ++i)
    if (XStr::CompareStatic(text, kDepths[i]) == 0) return i;
  return 1;
}

// The radio buttons and minMax follow each other: choosing mode 1 asks for the range, and a change
// of minMax, also one from setDspArgs, sets the radio and enables the matching controls.
KVCDSPPageBitDepth::KVCDSPPageBitDepth() : KVCDSPPageView("KVCDSPPageBitDepth") {
  watchMode = radioMode.observe([this](const int& mode) { setMinMax(mode == 1); });
  watchRange = minMax.observe([this](const bool& range) {
    radioMode = range ? 1 : 0;
    fixedEnabled = !range;
  });
}

void KVCDSPPageBitDepth::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  comboFixed = bitDepthToIdx(list.findValue(L"depth", L"16").p);
  comboMin = bitDepthToIdx(list.findValue(L"mindepth", L"16").p);
  comboMax = bitDepthToIdx(list.findValue(L"maxdepth", L"16").p);
  const XStr dither = list.findValue(L"dither", L"");
  // Any other dither text, or none, selects "None".
  comboDither = dither.Compare(L"tpdf") == 0 ? 1 : dither.Compare(L"rpdf") == 0 ? 2 : 0;
  // The presence of "mindepth" alone selects the range mode, whatever its value.
  setMinMax(list.containsElem(L"mindepth"));
}

// Only the active mode's depths are written, so those of the other mode read as 16 bit when this
// text is loaded again. "None" writes no dither element.
XStr KVCDSPPageBitDepth::dspArgs() const {
  KVElemValueList list;
  if (minMax.get()) {
    list.addElem(L"mindepth", bitDepthFromIdx(comboMin).p);
    list.addElem(L"maxdepth", bitDepthFromIdx(comboMax).p);
  } else {
    list.addElem(L"depth", bitDepthFromIdx(comboFixed).p);
  }
  if (comboDither.get() == 1) list.addElem(L"dither", L"tpdf");
  if (comboDither.get() == 2) list.addElem(L"dither", L"rpdf");
  return list.mergeToString();
}
