// Opens the DSP chain editor over a chain of five effects, the settings sheet of one of
// them, and every effect's settings page in a window of its own (the channel mapper
// twice: its list and a channel's make-up); writes a screenshot of every window into
// the folder given, then quits: the pictures the screenshot test looks at (under a
// virtual display) and a person can open. Beside them the ReplayGain analysis page with
// its "Advanced..." sheet open.
//
//   codec_ui_screens <folder>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/codec_ui/KVCDSPListPane.h"
#include "app/codec_ui/KVCDSPPageChannelMapper.h"
#include "app/codec_ui/KVCDSPPageIndex.h"
#include "app/codec_ui/KVCEncoderPageReplayGain.h"
#include "app/codec_ui/KVDSPDesc.h"
#include "app/kit/App.h"
#include "app/kit/Resources.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "foundation/os/XMainThread.h"

namespace kit = ob::kit;

namespace {

// The text the ReplayGain page reads and writes.
class GainHost : public KVCEncoderPageHost {
 public:
  XStr encoderArgs() const override { return args.strArgs; }
  void setEncoderArgs(const XStr& text) override { args.strArgs = text; }
  KVEncoderArgs encoderArgsV2() const override { return args; }
  void setEncoderArgsV2(const KVEncoderArgs& value) override { args = value; }
  bool encoderAllowSameFolder() const override { return false; }
  KVEncoderArgs args;
};

struct Shown {
  std::unique_ptr<kit::Window> window;
  std::unique_ptr<KVCDSPPage> page;
  std::unique_ptr<KVCDSPListPane> pane;
  std::unique_ptr<GainHost> gainHost;
  std::unique_ptr<KVCEncoderPageReplayGain> gain;
};

std::vector<Shown>& Windows() {
  static std::vector<Shown> windows;
  return windows;
}

// A settings text of each effect that shows more than its defaults.
const wchar_t* Example(const std::wstring& effect) {
  if (effect == L"Channel Mapper") return L"-channels=\"2\" -ch1=\"1,0.00,3,-3.00,5,-3.00\" -ch2=\"2,0.00,3,-3.00,6,-3.00\"";
  if (effect == L"Graphic Equalizer") return L"-EQ=\"30, 110, 75, 0, -25, 0, 20, 30, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0\"";
  if (effect == L"ID Tag Processing")
    return L"-add0=\"Genre=Rock\" -map0=\"Composer=Artist\" -delall0 -delsingle0=\"Comment\" -exportart=\"Folder.jpg\" -case=\"2\"";
  if (effect == L"Resample") return L"-frequency=\"48000\"";
  if (effect == L"Volume Normalize") return L"-mode=\"ebu\" -desiredb=\"-6\"";
  return L"";
}

void ShowPage(const std::shared_ptr<KVDSPDesc>& entry, int at, bool makeUp = false) {
  Shown shown;
  shown.page = KVCDSPPageIndex::createForObj(entry.get());
  if (!shown.page) return;
  shown.page->setDspArgs(Example(entry->name.p));
  shown.window = std::make_unique<kit::Window>();
  std::string title = XStr(entry->name).GetUTF8();
  if (makeUp) {
    title += " - Make-up";
    if (auto* mapper = dynamic_cast<KVCDSPPageChannelMapper*>(shown.page.get())) mapper->beginEditOf(0);
  }
  shown.window->setTitle(title);
  kit::View& view = shown.page->pageView();
  const kit::Size size = view.size();
  view.embedInView(shown.window->contentView());
  const int height = std::max(size.height, shown.page->requiredHeight());
  shown.window->setFrame({30 + 20 * (at % 12), 30 + 20 * (at % 12), size.width, height});
  shown.window->makeKeyAndOrderFront();
  Windows().push_back(std::move(shown));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: codec_ui_screens <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  kit::App app(argc, argv);
  kit::UserDefaults::standard().setFile("");
  app.setApplicationName("Orbisync");
  XPostToMainThread([] {
    Shown editor;
    editor.window = std::make_unique<kit::Window>();
    editor.window->setTitle("DSP Chain Editor");
    editor.pane = std::make_unique<KVCDSPListPane>();
    editor.pane->setHeaderText("Apply DSP Effects (when encoding, except ID Tag Processing)");
    editor.pane->setDspEffectsString(
        L"-dspeffect1=\"Resample=-frequency={qt}48000{qt}\" -dspeffect2=\"ReplayGain= -albummode={qt}0{qt} "
        L"-r128lufs={qt}-18{qt} -maxtgain=25\" -dspeffect3=\"Fade=-inlengthms={qt}1000{qt} -outlengthms={qt}6000{qt} "
        L"-nofadeout\" -dspeffect4=\"Graphic Equalizer=\" -dspeffect5=\"Reverse Echo=\"");
    editor.pane->view().embedInView(editor.window->contentView());
    editor.window->contentView().setMargins(16);
    editor.window->setFrame({400, 60, 620, 380});
    editor.window->makeKeyAndOrderFront();
    Windows().push_back(std::move(editor));
    // The ReplayGain analysis page and its advanced sheet over it.
    Shown gain;
    gain.window = std::make_unique<kit::Window>();
    gain.window->setTitle("ReplayGain");
    gain.gainHost = std::make_unique<GainHost>();
    gain.gainHost->args.strArgs = L" -albummode=\"1\" -itunnorm=\"0\" -r128lufs=\"-18\" -maxtgain=12";
    gain.gain = std::make_unique<KVCEncoderPageReplayGain>(gain.gainHost.get());
    gain.gain->pageView().embedInView(gain.window->contentView());
    gain.window->contentView().setMargins(16);
    gain.window->setFrame({200, 100, 560, 360});
    gain.window->makeKeyAndOrderFront();
    gain.gain->onAdvanced();
    Windows().push_back(std::move(gain));
    int at = 0;
    for (const auto& entry : KVDSPDesc::listDSPs()) {
      ShowPage(entry, at++);
      if (entry->name.Compare(L"Channel Mapper") == 0) ShowPage(entry, at++, true);
    }
  });
  app.takeScreenshotsAndQuit(folder);
  const int code = app.run();
  Windows().clear();
  return code;
}
