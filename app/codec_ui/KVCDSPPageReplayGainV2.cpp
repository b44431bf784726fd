/*
 * Maps the argument text to pop-up indexes, a check box and two numbers, and back. One table
 * drives the write pop-up: its rows supply the titles, setDspArgs searches them for the flags it
 * found, and dspArgs writes the flags of the chosen row. The R128 target also lives in a variable
 * shared by the pages of this class; dspArgs updates it, a new page starts from it, and setDspArgs
 * falls back to it when the text has no target.
 */
#include "app/codec_ui/KVCDSPPageReplayGainV2.h"

#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

int gRememberedTarget = -18;

// The write modes in pop-up order: whether "albummode" is written, whether "notrackgain"
// is, and "itunnorm" (-1 not written, else its value).
struct WriteMode {
  bool albumMode;
  bool noTrackGain;
  int itunesNorm;
  const char* title;
};
// The row number is the pop-up index. The flag combinations must stay distinct, since the first
// match wins, and the row count is repeated as 7 in setDspArgs and dspArgs.
constexpr WriteMode kWriteModes[] = {
    {true, false, -1, "Track and album gain"},
    {false, false, -1, "Track gain only"},
    {true, true, -1, "Album gain only"},
    {true, false, 0, "Track and album gain, iTunes normalization from track gain"},
    {true, false, 1, "Track and album gain, iTunes normalization from album gain"},
    {false, true, 0, "iTunes normalization only (track)"},
    {true, true, 1, "iTunes normalization only (album)"},
};

void Layout(KVCDSPPageReplayGainV2& page) {
  dsppage::Form form;
  auto* write = form.row<kit::PopUpButton>("Write:");
  for (const WriteMode& mode : kWriteModes) write->addItem(mode.title);
  write->bindSelectedIndex(page.IdxSetWrite);
  auto* album = form.row<kit::PopUpButton>("Album:");
  for (const char* title : {"Album by album tag", "Album by folder", "Album by album tag and folder"})
    album->addItem(title);
  album->bindSelectedIndex(page.IdxSetAlbumMode);
  auto* calculation = form.row<kit::PopUpButton>("Loudness:");
  for (const char* title : {"EBU R128", "ReplayGain 1 (89 dB SPL)"}) calculation->addItem(title);
  calculation->bindSelectedIndex(page.IdxGainCalculation);
  form.numberRow("R128 target:", page.TargetVolume, 0, -70, 0, "LUFS");
  form.wide<kit::Button>("Disable clipping prevention", kit::Button::Kind::CheckBox)
      ->bindChecked(page.DisableClipPrevention);
  form.numberRow("Maximum track gain:", page.MaxGain, 0, 0, 60, "dB");
  page.setView(form.finish(520, 230));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageReplayGainV2>("KVCDSPPageReplayGainV2", Layout);

}  // namespace

KVCDSPPageReplayGainV2::KVCDSPPageReplayGainV2() : KVCDSPPageView("KVCDSPPageReplayGainV2") {
  TargetVolume = gRememberedTarget;
}

int KVCDSPPageReplayGainV2::rememberedTarget() { return gRememberedTarget; }

void KVCDSPPageReplayGainV2::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  const std::optional<XStr> album = list.findValue(L"albummode");
  // An "albummode" without a value counts as not given; "0" does count, being the first album
  // choice.
  const bool albumSet = album && !album->IsEmpty();
  IdxSetAlbumMode = albumSet ? static_cast<int>(list.findIntValue(L"albummode")) : 0;
  // Shifted by one so that 0 means absent: "itunnorm" 0 becomes 1 and 1 becomes 2. The search
  // below adds one to the row's itunesNorm as well, where -1 gives 0.
  const int norm = list.containsElem(L"itunnorm") ? static_cast<int>(list.findIntValue(L"itunnorm")) + 1 : 0;
  const bool noTrack = list.containsElem(L"notrackgain");
  IdxGainCalculation = list.containsElem(L"nor128") ? 1 : 0;
  const std::optional<XStr> target = list.findValue(L"r128lufs");
  TargetVolume = static_cast<double>(target && !target->IsEmpty() ? list.findIntValue(L"r128lufs") : gRememberedTarget);
  DisableClipPrevention = list.containsElem(L"disableclipprev");
  // Stays 0 when no row matches: "itunnorm" 0 with neither "albummode" nor "notrackgain" is in no
  // row and shows as track and album gain.
  int write = 0;
  for (int i = 0; i < 7; ++i) {
    const WriteMode& mode = kWriteModes[i];
    if (mode.albumMode == albumSet && mode.noTrackGain == noTrack && mode.itunesNorm + 1 == norm) {
      write = i;
      break;
    }
  }
  IdxSetWrite = write;
  const std::optional<XStr> maxGain = list.findValue(L"maxtgain");
  MaxGain = static_cast<double>(maxGain && !maxGain->IsEmpty() ? list.findIntValue(L"maxtgain") : 25);
}

XStr KVCDSPPageReplayGainV2::dspArgs() const {
  const int target = static_cast<int>(std::lround(TargetVolume.get()));
  // Remembered even when "nor128" is chosen. That text carries no target, so reopening it shows
  // the last one used.
  gRememberedTarget = target;
  const int index = IdxSetWrite.get() >= 0 && IdxSetWrite.get() < 7 ? IdxSetWrite.get() : 0;
  const WriteMode& mode = kWriteModes[index];
  // Composed by hand: "maxtgain" carries its value without quotes, as the effect has
  // always been given it.
  XStr text;
  // Each part brings its own leading space. The first row with album choice 0, target -18 and
  // maximum gain 25 gives -albummode="0" -r128lufs="-18" -maxtgain=25 after one space.
  if (mode.albumMode) text.Append(XStr::PrintFStatic(L" -albummode=\"%i\"", IdxSetAlbumMode.get()).p);
  if (mode.noTrackGain) text.Append(L" -notrackgain");
  if (mode.itunesNorm >= 0) text.Append(XStr::PrintFStatic(L" -itunnorm=\"%i\"", mode.itunesNorm).p);
  if (IdxGainCalculation.get() != 0)
    text.Append(L" -nor128");
  else
    text.Append(XStr::PrintFStatic(L" -r128lufs=\"%i\"", target).p);
  if (DisableClipPrevention.get()) text.Append(L" -disableclipprev");
  text.Append(XStr::PrintFStatic(L" -maxtgain=%i", static_cast<int>(std::lround(MaxGain.get()))).p);
  return text;
}
