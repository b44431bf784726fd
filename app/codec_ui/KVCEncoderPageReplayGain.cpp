/*
 * Loads the ReplayGain settings from the host's text into plain fields and one observed property,
 * and turns them back into text on request. The constructor does the reading and grabArgs is its
 * counterpart, so an element changed in one has to change in the other. Choosing a pop-up item
 * sets selectedOption, whose observer refreshes the page and calls updateArgs. The less common
 * options are edited on a sheet that works on its own copies, and takeFromAdvanced brings them
 * back when the sheet ends with code 1.
 */
#include "app/codec_ui/KVCEncoderPageReplayGain.h"

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/kit/Window.h"
#include "app/shell/SheetFallback.h"
#include "engine/pcm/KVElemValueList.h"
#include "foundation/text/XStr2Number.h"

namespace kit = ob::kit;

namespace {

// These stand in when the host's text has no maxtgain or r128lufs value, and equal the
// initializers of MaxGain and TargetVolume in the header. The target is text because the page
// stores it as a string.
constexpr int kDefaultMaxGain = 25;
constexpr const char* kDefaultTarget = "-18";

void BuildLayout(KVCEncoderPageReplayGain& owner) {
  EncoderPageLayout layout;
  owner.popOption = layout.popUpRow("Calculate:");
  for (const std::string& title : KVCEncoderPageReplayGain::options()) owner.popOption->addItem(title);
  // Only the property is set here. The observer made in the constructor does the rest, so a call
  // to updateArgs in this handler would report the same choice twice.
  owner.popOption->onSelect = [&owner](int index) { owner.selectedOption = static_cast<uint64_t>(index); };
  owner.labelSummary = layout.labelRow();
  owner.labelSummary->setWraps(true);
  owner.buttonAdvanced = layout.buttonRow("Advanced...");
  owner.buttonAdvanced->setAction([&owner] { owner.onAdvanced(); });
  owner.setView(layout.finish());
}

// Runs during static initialization. The name is the one the constructor passes to its base class,
// so the two strings have to stay the same.
const bool registered =
    kit::Resources::registerLayout<KVCEncoderPageReplayGain>("KVCEncoderPageReplayGain", BuildLayout);

std::unique_ptr<kit::Window> BuildSheet(kit::WindowController& controller) {
  // A cast to a reference throws std::bad_cast when the controller is of another type, so this
  // layout serves the advanced sheet's class alone.
  auto& owner = dynamic_cast<KVCEncoderPageReplayGainAdvanced&>(controller);
  auto window = std::make_unique<kit::Window>();
  window->setTitle("Advanced ReplayGain Settings");
  // A sheet has no title bar of the desktop's: its title shows in the window itself.
  window->setShowsTitleInTitleBar(true);
  kit::View& view = window->contentView();
  view.setMargins(16);
  view.setSpacing(8);
  auto* grid = view.add<kit::View>(kit::Layout::Grid);
  grid->setSpacing(6);
  grid->setColumnStretch(1, 1);
  int row = 0;
  grid->addToGrid<kit::Label>({row, 0}, "Albums:");
  // The label before it uses row without advancing it and the control advances it, which puts both
  // in the same grid row. Swapping the two calls would split each pair.
  owner.popAlbums = grid->addToGrid<kit::PopUpButton>({row++, 1});
  for (const std::string& title : KVCEncoderPageReplayGainAdvanced::albumsOptions()) owner.popAlbums->addItem(title);
  // The handlers of this sheet write to the sheet's own fields. The page sees nothing of them
  // until takeFromAdvanced, which is why Cancel needs no undo.
  owner.popAlbums->onSelect = [&owner](int index) { owner.IdxSetAlbumMode = index; };
  grid->addToGrid<kit::Label>({row, 0}, "Loudness:");
  owner.popGain = grid->addToGrid<kit::PopUpButton>({row++, 1});
  for (const std::string& title : KVCEncoderPageReplayGainAdvanced::gainOptions()) owner.popGain->addItem(title);
  // The target applies to EBU R128 only, so the field is switched on or off with the choice, as
  // windowDidLoad does for the first display.
  owner.popGain->onSelect = [&owner](int index) {
    owner.setIdxGainGalculation(index);
    owner.editTarget->setEnabled(owner.DoEBUR128);
  };
  grid->addToGrid<kit::Label>({row, 0}, "Target (LUFS):");
  owner.editTarget = grid->addToGrid<kit::TextField>({row++, 1});
  owner.editTarget->onCommit = [&owner] {
    owner.TargetVolume = static_cast<int>(XStr2Number::Str_Int64(XStr::FromUTF8(owner.editTarget->text().c_str())));
  };
  grid->addToGrid<kit::Label>({row, 0}, "Largest gain (dB):");
  owner.editMaxGain = grid->addToGrid<kit::TextField>({row++, 1});
  owner.editMaxGain->onCommit = [&owner] {
    owner.MaxGain = static_cast<int>(XStr2Number::Str_Int64(XStr::FromUTF8(owner.editMaxGain->text().c_str())));
  };
  owner.checkClip = grid->addToGrid<kit::Button>({row++, 0, 1, 2}, "Disable clipping prevention",
                                                 kit::Button::Kind::CheckBox);
  owner.checkClip->setAction([&owner] { owner.DisableClipPrevention = owner.checkClip->checked(); });
  owner.checkDates = grid->addToGrid<kit::Button>({row++, 0, 1, 2}, "Keep the files' modification dates",
                                                  kit::Button::Kind::CheckBox);
  owner.checkDates->setAction([&owner] { owner.PreserveDateModified = owner.checkDates->checked(); });
  view.addStretch();
  auto* buttons = view.add<kit::View>(kit::Layout::Horizontal);
  buttons->addStretch();
  auto* cancel = buttons->add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([&owner] { owner.cancelOperation(); });
  auto* ok = buttons->add<kit::Button>("OK");
  ok->setKeyEquivalent("Return");
  ok->setAction([&owner] { owner.onOK(); });
  window->setFrame({0, 0, 440, 300});
  return window;
}

const bool sheetRegistered = kit::Resources::registerWindowLayout("KVCEncoderPageReplayGainAdvanced", BuildSheet);

}  // namespace

KVCEncoderPageReplayGain::KVCEncoderPageReplayGain(KVCEncoderPageHost* host)
    : KVCEncoderPageController("KVCEncoderPageReplayGain", host) {
  (void)registered;
  const KVElemValueList args(hostText().p);
  const XStr albumMode = args.findValue(L"albummode", L"");
  // Whether album gain is wanted follows from albummode having a value at all; the number itself
  // only says how files are grouped into albums. A value of "0" therefore still counts as album
  // gain.
  const bool album = !albumMode.IsEmpty();
  IdxSetAlbumMode = album ? static_cast<int>(XStr2Number::Str_Int64(albumMode)) : 0;
  // Shifted by one so that 0 can mean "no itunnorm element": a written 0 (track) becomes 1 and a
  // written 1 (album) becomes 2.
  const int64_t h = args.containsElem(L"itunnorm") ? args.findIntValue(L"itunnorm") + 1 : 0;
  const bool noTrack = args.containsElem(L"notrackgain");
  DoEBUR128 = !args.containsElem(L"nor128");
  const XStr target = args.findValue(L"r128lufs", L"");
  // The temporary XStr lives to the end of the statement, so TargetVolume has copied the
  // characters before it goes.
  TargetVolume = target.IsEmpty() ? kDefaultTarget : XStr(target).GetUTF8();
  DisableClipPrevention = args.containsElem(L"disableclipprev");
  PreserveDateModified = !args.containsElem(L"NoPreserveDateModified");
  // The three facts album, h and noTrack are mapped to an index of options(). For example
  // albummode="0" with itunnorm="1" gives album true and h 2, hence option 4, and case 4 of
  // grabArgs writes the same elements again. A combination that matches no branch keeps option 0.
  uint64_t option = 0;
  if (noTrack) {
    if (album && h == 0)
      option = 2;
    else if (!album && h == 1)
      option = 5;
    else if (album && h == 2)
      option = 6;
  } else {
    if (album && h == 0)
      option = 0;
    else if (!album && h == 0)
      option = 1;
    else if (album && h == 1)
      option = 3;
    else if (album && h == 2)
      option = 4;
  }
  // Assigned before the observer is attached, so loading the stored choice does not send text back
  // to the host.
  selectedOption = option;
  const XStr maxGain = args.findValue(L"maxtgain", L"");
  MaxGain = maxGain.IsEmpty() ? kDefaultMaxGain : static_cast<int>(XStr2Number::Str_Int64(maxGain));
  // popOption is null until BuildLayout has run, so the observer checks it. Changes of the other
  // fields do not come through here; takeFromAdvanced reports those itself.
  membersToObserve_ = selectedOption.observe([this](const uint64_t&) {
    if (popOption) popOption->selectItemAtIndex(static_cast<int>(selectedOption.get()));
    showSummary();
    updateArgs();
  });
}

KVCEncoderPageReplayGain::~KVCEncoderPageReplayGain() = default;

// The position of a title is the value of selectedOption. The constructor's mapping and the switch
// in grabArgs rely on this order, so a new title belongs at the end, with a case in both.
const std::vector<std::string>& KVCEncoderPageReplayGain::options() {
  static const std::vector<std::string> titles = {"Track & Album Gain",
                                                  "Track Gain",
                                                  "Album Gain",
                                                  "Track, Album Gain & iTunes Track Normalization",
                                                  "Track, Album Gain & iTunes Album Normalization",
                                                  "iTunes Track Normalization",
                                                  "Album Gain & iTunes Album Normalization"};
  return titles;
}

void KVCEncoderPageReplayGain::oneTimeInit() {
  popOption->selectItemAtIndex(static_cast<int>(selectedOption.get()));
  showSummary();
}

// With the default values the text reads "EBU R128 loudness, target -18 LUFS; largest gain 25 dB".
// Clipping prevention and dates are mentioned only when they differ from their defaults.
void KVCEncoderPageReplayGain::showSummary() {
  if (!labelSummary) return;
  std::string text = DoEBUR128 ? "EBU R128 loudness, target " + TargetVolume + " LUFS" : "Classic ReplayGain";
  text += "; largest gain " + std::to_string(MaxGain) + " dB";
  if (DisableClipPrevention) text += "; no clipping prevention";
  if (!PreserveDateModified) text += "; dates not kept";
  labelSummary->setText(text);
}

// Options 1 and 5 write no albummode, so for them IdxSetAlbumMode is not kept in the text and a
// page made from it starts at 0 again.
XStr KVCEncoderPageReplayGain::grabArgs() const {
  std::string text;
  const std::string album = " -albummode=\"" + std::to_string(IdxSetAlbumMode) + "\"";
  switch (selectedOption.get()) {
    case 0:
      text += album;
      break;
    case 1:
      break;
    case 2:
      text += album + " -notrackgain";
      break;
    case 3:
      text += album + " -itunnorm=\"0\"";
      break;
    case 4:
      text += album + " -itunnorm=\"1\"";
      break;
    case 5:
      text += " -notrackgain -itunnorm=\"0\"";
      break;
    case 6:
      text += album + " -notrackgain -itunnorm=\"1\"";
      break;
    // The property is a public unsigned number and could hold a value above 6, which has no title.
    // Such a value writes notrackgain alone.
    default:
      text += " -notrackgain";
      break;
  }
  if (DoEBUR128) {
    // The target goes into a quoted value: written as a list writes it, a quote or a
    // backslash in a stored target cannot end the value and add elements of its own.
    KVElemValueList target;
    target.addElem(L"r128lufs", XStr::FromUTF8(TargetVolume.c_str()).p);
    text += " " + std::string(target.mergeToString().GetUTF8());
  } else {
    // The target is left out for classic ReplayGain, so a page made from this text shows the
    // default target again.
    text += " -nor128";
  }
  if (DisableClipPrevention) text += " -disableclipprev";
  if (!PreserveDateModified) text += " -NoPreserveDateModified";
  text += " -maxtgain=" + std::to_string(MaxGain);
  return XStr::FromUTF8(text.c_str());
}

// Each call makes a new sheet and fills its fields before window() is asked for, because
// windowDidLoad copies those fields into the controls. Without a parent window no sheet opens, but
// advanced stays set.
void KVCEncoderPageReplayGain::onAdvanced() {
  advanced = std::make_shared<KVCEncoderPageReplayGainAdvanced>();
  advanced->IdxSetAlbumMode = IdxSetAlbumMode;
  advanced->DoEBUR128 = DoEBUR128;
  advanced->TargetVolume = static_cast<int>(XStr2Number::Str_Int64(XStr::FromUTF8(TargetVolume.c_str())));
  advanced->DisableClipPrevention = DisableClipPrevention;
  advanced->PreserveDateModified = PreserveDateModified;
  advanced->MaxGain = MaxGain;
  kit::Window* parent = pageView().window();
  if (!parent) return;
  // The page's advanced member owns the sheet. The callback holds it weakly so that it does not
  // extend the sheet's life, and does nothing if the sheet is gone or was cancelled with code 0.
  std::weak_ptr<KVCEncoderPageReplayGainAdvanced> weak = advanced;
  SheetFallback::beginSheet(advanced->window(), *parent, [this, weak](int code) {
    auto sheet = weak.lock();
    if (sheet && code == 1) takeFromAdvanced(*sheet);
  });
}

// These fields are plain members without an observer, so the summary and the host's text have to
// be refreshed by hand, once after all of them are set. The sheet does not carry selectedOption.
void KVCEncoderPageReplayGain::takeFromAdvanced(const KVCEncoderPageReplayGainAdvanced& sheet) {
  IdxSetAlbumMode = sheet.IdxSetAlbumMode;
  DoEBUR128 = sheet.DoEBUR128;
  TargetVolume = std::to_string(sheet.TargetVolume);
  DisableClipPrevention = sheet.DisableClipPrevention;
  PreserveDateModified = sheet.PreserveDateModified;
  MaxGain = sheet.MaxGain;
  showSummary();
  updateArgs();
}

KVCEncoderPageReplayGainAdvanced::KVCEncoderPageReplayGainAdvanced()
    : WindowController("KVCEncoderPageReplayGainAdvanced") {
  (void)sheetRegistered;
}

// The index of a title is the number written as albummode, so reordering the titles would change
// the meaning of stored settings.
const std::vector<std::string>& KVCEncoderPageReplayGainAdvanced::albumsOptions() {
  static const std::vector<std::string> titles = {"Album ID Tag", "All Files in Batch Same Album",
                                                  "All Files in Same Folder"};
  return titles;
}

// Index 0 has to stay EBU R128: idxGainGalculation and setIdxGainGalculation translate between
// that index and DoEBUR128.
const std::vector<std::string>& KVCEncoderPageReplayGainAdvanced::gainOptions() {
  static const std::vector<std::string> titles = {"EBU R128", "ReplayGain"};
  return titles;
}

void KVCEncoderPageReplayGainAdvanced::windowDidLoad() {
  popAlbums->selectItemAtIndex(IdxSetAlbumMode);
  popGain->selectItemAtIndex(idxGainGalculation());
  editTarget->setText(std::to_string(TargetVolume));
  editTarget->setEnabled(DoEBUR128);
  editMaxGain->setText(std::to_string(MaxGain));
  checkClip->setChecked(DisableClipPrevention);
  checkDates->setChecked(PreserveDateModified);
}

// The done flag lets the sheet end once, however often OK or Cancel arrives. It is set only after
// endEditing has agreed, so a refused number leaves both buttons working. Cancel skips that check,
// since its values are dropped anyway.
void KVCEncoderPageReplayGainAdvanced::onDone(int code) {
  if (done) return;
  // A number a field refuses keeps the sheet open (the user is told why).
  if (code == 1 && !window().endEditing()) return;
  done = true;
  SheetFallback::endSheet(window(), code);
}
