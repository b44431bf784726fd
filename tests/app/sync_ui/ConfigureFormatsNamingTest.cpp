// The audio formats and naming pages of the configure view, the naming editor and its
// dialog, and the file-name options sheet: what they show of stored settings, what they
// write, and a run over a three-album library that copies, converts and names its files
// as they were set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigureViewTest.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Menu.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/TextField.h"
#include "app/kit/TextFieldEditing.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/KVCDynamicNamingDialogV2.h"
#include "app/sync_ui/KVCDynamicNamingPanel.h"
#include "app/sync_ui/KVOptionsFileName.h"
#include "app/sync_ui/OBConfigureSyncFormatsView.h"
#include "app/sync_ui/OBConfigureSyncNamingView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"
#include "fixtures/MountNamespace.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessFactory.h"

namespace fs = std::filesystem;
namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

using namespace configure_view_testing;

void Pick(kit::PopUpButton& popUp, int index) {
  popUp.selectItemAtIndex(index);
  ASSERT_TRUE(popUp.onSelect);
  popUp.onSelect(index);
}

std::vector<std::string> Titles(kit::Menu& menu) {
  std::vector<std::string> titles;
  for (int i = 0; i < menu.count(); ++i) titles.push_back(menu.itemAt(i)->title());
  return titles;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ConfigureFormatsNamingTest : public ConfigureViewTest {
 protected:
  void TearDown() override {
    ConfigureViewTest::TearDown();
    if (destMounted_) umount2(Dest().c_str(), MNT_DETACH);
  }

  // A removable disk's sync lives on the root of a mounted volume: the destination becomes
  // a RAM disk (larger than a run's least free space; it costs only what is written) in a
  // mount namespace of the main thread's own, entered before the engine's threads start,
  // so that they see it and the machine's mounts stay as they are. Empty when mounted,
  // else why not.
  std::string MountDest() {
    fs::create_directories(Dest());
    if (geteuid() != 0) return "not root: no mount namespace for a thread of a running process";
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace here (") + std::strerror(errno) + ")";
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private (") + std::strerror(errno) + ")";
    if (mount("tmpfs", Dest().c_str(), "tmpfs", 0, "size=256m") != 0)
      return std::string("no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    destMounted_ = true;
    return "";
  }
  bool destMounted_ = false;

  // One sync that runs only on request, plus the given settings, in a running engine
  // whose list shows in the main window.
  void StartEngine(const Settings& extra = {}) {
    NTag settings = FolderSync(Dest());
    settings.SetTag(L"Naming", L"[artist]/[title]");
    for (const auto& [name, value] : extra) settings.SetTag(name.c_str(), value.c_str());
    if (Get(settings, L"Type") == "1") ASSERT_TRUE(clDeviceMarker::Write(XNativePath::Decode(Dest()).p, settings));
    StartEngineWith({&settings});
  }

  // The configure view of stored settings, on its own.
  static std::shared_ptr<OBConfigureSyncView> ViewOf(const Settings& stored) {
    NTag settings;
    settings.SetTag(L"Type", L"2");
    for (const auto& [name, value] : stored) settings.SetTag(name.c_str(), value.c_str());
    auto view = OBConfigureSyncView::configureSync(settings);
    (void)view->view();
    return view;
  }

  template <class Page>
  static Page* Show(OBConfigureSyncView& view, const std::string& title) {
    for (size_t i = 0; i < view.pages().size(); ++i)
      if (view.pages()[i]->title() == title) view.selectPage(static_cast<int>(i));
    return dynamic_cast<Page*>(view.activePage());
  }
};

TEST_F(ConfigureFormatsNamingTest, TheFormatsPageShowsAndWritesWhatIsCopiedAndTheLimits) {
  auto view = ViewOf({{L"Copy1To1", L".AIFF; ogg ;.unknown"}, {L"BitDepth", L"20"}, {L"Frequency", L"44000"},
                      {L"Channel", L"0"}});
  auto* page = Show<OBConfigureSyncFormatsView>(*view, "Audio Formats");
  ASSERT_NE(page, nullptr);
  NTag& s = *view->settings();
  // Rows in natural order of their names, with the engine's lossless names.
  std::vector<std::string> names;
  std::vector<bool> lossy;
  for (auto& format : page->m_formats) {
    names.push_back(format.name.GetUTF8());
    lossy.push_back(format.lossy);
  }
  // (The natural order puts a run of digits after letters: "Musepack" before "m4a".)
  EXPECT_EQ(names, (std::vector<std::string>{"AIFF", "DSD", "FLAC", "Monkey's Audio", "Musepack", "m4a [AAC Lossy]",
                                             "m4a [Apple Lossless]", "mp3", "Ogg Vorbis", "Opus", "Wave", "WavPack"}));
  EXPECT_EQ(lossy, (std::vector<bool>{false, false, false, false, true, true, false, true, true, true, false, false}));
  // The AIFF extension in capitals checks the AIFF row; " ogg " (read as the engine reads
  // it: blanks trimmed, the dot added) checks Ogg Vorbis.
  EXPECT_TRUE(page->tableFormats->displayedCell(OBConfigureSyncFormatsView::kCopyColumn, 0).checked);
  EXPECT_TRUE(page->m_formats[8].copy);
  EXPECT_EQ(page->tableFormats->displayedCell(OBConfigureSyncFormatsView::kFormatColumn, 7).text, "mp3");
  // Limits the lists lack: "32 bit", the first rate, and a channel count clamped to 1 to
  // 7; none is written until the user picks.
  EXPECT_EQ(page->popBitDepth->titleOfSelectedItem(), "32 bit");
  EXPECT_EQ(page->popSampleRate->titleOfSelectedItem(), "8000 Hz");
  EXPECT_EQ(page->popChannels->titleOfSelectedItem(), "1");
  EXPECT_EQ(Get(s, L"Channel"), "0");
  EXPECT_EQ(Get(s, L"Frequency"), "44000");
  EXPECT_EQ(ViewOf({{L"Channel", L"12"}})->pages().size(), 8u);
  {
    auto wide = ViewOf({{L"Channel", L"12"}});
    EXPECT_EQ(Show<OBConfigureSyncFormatsView>(*wide, "Audio Formats")->popChannels->titleOfSelectedItem(), "7");
  }

  // Clicking a check box so that its flag stays still rewrites the list: the unknown
  // entry goes, the capitals become the table's own.
  page->tableFormats->clickCell(OBConfigureSyncFormatsView::kCopyColumn, 0);
  page->onFormatToggle(0, true);
  EXPECT_EQ(Get(s, L"Copy1To1"), ".aif;.aiff;.ogg;.oga");
  // Keyboard toggling flips the selected rows and stores once.
  page->tableFormats->selectRows({0});
  page->toggleRowCheckboxes(*page->tableFormats, {0, 7});
  EXPECT_EQ(Get(s, L"Copy1To1"), ".mp3;.ogg;.oga");
  EXPECT_TRUE(page->tableFormats->displayedCell(OBConfigureSyncFormatsView::kCopyColumn, 7).checked);

  // The options menu: copy lossy, convert lossless; then everything; then nothing.
  page->btnOptions->performClick();
  kit::Menu* menu = Driver::lastPoppedUpMenu();
  ASSERT_EQ(menu, page->listMenu.get());
  ASSERT_EQ(menu->count(), 3);
  menu->itemAt(1)->performAction();
  EXPECT_EQ(Get(s, L"Copy1To1"), ".mp+;.mpp;.mpc;.m4aLOSSY;.mp3;.ogg;.oga;.opus");
  menu->itemAt(0)->performAction();
  EXPECT_EQ(Get(s, L"Copy1To1"),
            ".aif;.aiff;.dsf;.dff;.flac;.ape;.mp+;.mpp;.mpc;.m4aLOSSY;.m4aLOSSLESS;.mp3;.ogg;.oga;.opus;.wav;.wv");
  menu->itemAt(2)->performAction();
  EXPECT_EQ(Get(s, L"Copy1To1"), "");
  page->onFormatToggle(0, true);
  EXPECT_EQ(Get(s, L"Copy1To1"), ".aif;.aiff");

  // The pop-ups write numbers the engine reads.
  struct Choice {
    kit::PopUpButton* popUp;
    int index;
    const wchar_t* name;
    const char* value;
  };
  const Choice choices[] = {
      {page->popSampleRate, 11, L"Frequency", "384000"}, {page->popSampleRate, 7, L"Frequency", "48000"},
      {page->popBitDepth, 3, L"BitDepth", "32"},         {page->popBitDepth, 0, L"BitDepth", "8"},
      {page->popChannels, 6, L"Channel", "7"},           {page->popChannels, 1, L"Channel", "2"},
  };
  for (const Choice& choice : choices) {
    Pick(*choice.popUp, choice.index);
    EXPECT_EQ(Get(s, choice.name), choice.value);
  }
  EXPECT_EQ(OBConfigureSyncFormatsView::labelSampleRates().back(), "384000 Hz");
  EXPECT_EQ(OBConfigureSyncFormatsView::labelChannels().size(), 7u);
}

TEST_F(ConfigureFormatsNamingTest, TheNamingEditorInsertsRendersAndStoresTheTemplate) {
  auto view = ViewOf({{L"Naming", L"[artist]/[title]"}});
  auto* page = Show<OBConfigureSyncNamingView>(*view, "Naming");
  ASSERT_NE(page, nullptr);
  KVCDynamicNamingPanel& panel = *page->panel();
  NTag& s = *view->settings();
  // Shown, not stored.
  EXPECT_EQ(panel.editCurPattern->text(), "[artist]/[title]");
  // (Of a tag with two values the first names the file.)
  EXPECT_EQ(panel.example.get(), "Artist/Title");
  EXPECT_EQ(panel.labelExample->text(), "Artist/Title");
  EXPECT_FALSE(panel.haveCurrentMeta.get());
  EXPECT_FALSE(panel.checkUseCurrentMeta->isEnabled());
  // The template in colour: elements blue, the rest plain.
  ASSERT_EQ(panel.description.runs().size(), 3u);
  EXPECT_EQ(panel.description.plainText(), "Artist/Title");
  EXPECT_TRUE(panel.description.runs()[0].color.has_value());
  EXPECT_FALSE(panel.description.runs()[1].color.has_value());

  // The menus, with the default context (same-folder entries offered).
  struct MenuCase {
    kit::Button* button;
    int count;
    const char* last;
  };
  const MenuCase menus[] = {{panel.btnAddTag, 24, "User defined tags"},
                            {panel.btnAddProperty, 26, "Track Unique Number"},
                            {panel.btnAddProgrammable, 25, "Uppercase\u00A0string"},
                            {panel.btnExamples, 4, "Group artists into 'a-c' 'd-f' folders"}};
  for (const MenuCase& c : menus) {
    c.button->performClick();
    kit::Menu* menu = Driver::lastPoppedUpMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->count(), c.count);
    EXPECT_EQ(Titles(*menu).back(), c.last);
  }

  // Inserting at the caret after a selection keeps the selection's text and stores the
  // new template at once.
  kit::setSelection(*panel.editCurPattern, {1, 6});  // "artist"
  panel.btnAddTag->performClick();
  Driver::lastPoppedUpMenu()->itemWithTitle("Album Artist")->performAction();
  EXPECT_EQ(panel.curPattern.get(), "[artist[album artist]]/[title]");
  EXPECT_EQ(Get(s, L"Naming"), "[artist[album artist]]/[title]");
  // The whole template from the examples.
  panel.btnExamples->performClick();
  Driver::lastPoppedUpMenu()->itemWithTitle("Preserve Source Path and Filename")->performAction();
  EXPECT_EQ(panel.editCurPattern->text(), "[origpath]/[origfilename]");
  EXPECT_EQ(Get(s, L"Naming"), "[origpath]/[origfilename]");
  EXPECT_EQ(panel.example.get(), "Folder1/Folder2/Folder3/A Filename");

  // Typing: the example follows each key, the setting the end of the edit.
  panel.editCurPattern->setText("");
  panel.editCurPattern->onChange("");
  Driver::typeText(*panel.editCurPattern, "[album artist]/");
  EXPECT_EQ(panel.example.get(), "Album Artist");
  panel.editCurPattern->commitEditing();
  EXPECT_EQ(Get(s, L"Naming"), "[album artist]/");
  // A compilation has no album artist; a multi-disc album its disc in the album.
  panel.curPattern = "[album artist]|[album]|[disc]";
  panel.checkCompilation->performClick();
  EXPECT_EQ(panel.example.get(), "|Album Title|1");
  panel.checkMultiDisc->performClick();
  EXPECT_EQ(panel.example.get(), "|Album Title, Disc 1|2");
  // Setting the template from code is not an edit: nothing is stored.
  EXPECT_EQ(Get(s, L"Naming"), "[album artist]/");

  // The encoder's extension, as the engine's encoder reports it; an encoder nobody knows
  // gives none. A folder separator at the end does not show.
  KVCDynamicNamingPanel::ExampleInput input;
  input.pattern = "[title] [extension] [encoder+]/";
  input.encoder = "mp3 (Lame)";
  input.encoderSettings = "-b 320";
  EXPECT_EQ(KVCDynamicNamingPanel::RenderExample(input), "Title mp3 mp3 (Lame) -b 320");
  input.encoder = "No Such Encoder";
  input.encoderSettings.clear();
  EXPECT_EQ(KVCDynamicNamingPanel::RenderExample(input), "Title  No Such Encoder ");
  // The source's place below its library folder, as the default of a folder sync uses it.
  KVCDynamicNamingPanel::ExampleInput source;
  source.pattern = "[subpath]/[origfilename]";
  EXPECT_EQ(KVCDynamicNamingPanel::RenderExample(source), "Folder2/Folder3/A Filename");

  // A real track's tags, when the context has some.
  auto context = std::make_shared<KVCDynamicNamingDialogV2_Context>();
  auto tags = std::make_shared<NTag>();
  tags->AddTag(L"artist", L"Mara");
  tags->AddTag(L"title", L"Tide");
  context->exampleMeta = tags;
  context->allowSameFolder = false;
  KVCDynamicNamingPanel real(context, true);
  real.curPattern = "[artist]/[title][origfilename]";
  (void)real.view();
  EXPECT_TRUE(real.haveCurrentMeta.get());
  EXPECT_TRUE(real.checkUseCurrentMeta->checked());
  EXPECT_EQ(real.example.get(), "Mara/Tide");
  EXPECT_TRUE(real.btnExamples->isHidden());
  real.exUseCurrentMeta = false;
  EXPECT_EQ(real.example.get(), "Artist/Title");
  real.btnAddProgrammable->performClick();
  EXPECT_EQ(Driver::lastPoppedUpMenu()->count(), 20);
  // Base folders: typed without "~" or "/" they are inside the home folder.
  struct Base {
    const char* typed;
    std::string url;
  };
  const Base bases[] = {{"Music/Car", env_.Root() + "/Music/Car/"}, {"~", env_.Root() + "/"}, {"/srv/x", "/srv/x/"}};
  for (const Base& base : bases) {
    real.baseLocation = base.typed;
    EXPECT_FALSE(real.baseLocationURL.has_value());
    real.fixBaseLocationURL();
    EXPECT_EQ(real.baseLocationURL.value_or(""), base.url) << base.typed;
  }
  real.onBaseLocationToSourceDrive();
  EXPECT_EQ(real.baseLocation.get(), "/");
  EXPECT_EQ(real.baseLocationURL.value_or(""), "/");
  Driver::answerNextFilePanel({env_.Root() + "/Car"});
  real.onSetBaseLocation();
  Driver::processEvents();
  EXPECT_EQ(real.baseLocation.get(), env_.Root() + "/Car");
  EXPECT_EQ(real.baseLocationURL.value_or(""), env_.Root() + "/Car");

  // The tags of a file, when the context names one; a file that cannot be read leaves
  // the sample tags.
  const std::string track = env_.Root() + "/track.flac";
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(track) + " synth 0.2 sine 440"), 0);
  ASSERT_EQ(Shell("metaflac --set-tag='ALBUMARTIST=Orla Band' --set-tag='TITLE=Why' " + Q(track)), 0);
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {track, "Orla Band/Why"}, {env_.Root() + "/missing.flac", "Album Artist/Title"}}) {
    auto fromFile = std::make_shared<KVCDynamicNamingDialogV2_Context>();
    fromFile->exampleURL = path;
    KVCDynamicNamingPanel filePanel(fromFile, false);
    filePanel.curPattern = "[album artist]/[title]";
    (void)filePanel.view();
    EXPECT_EQ(filePanel.example.get(), expected) << path;
  }
}

TEST_F(ConfigureFormatsNamingTest, TheNamingDialogEndsOnceAndLeavingThePagesUnchangedStoresNothing) {
  StartEngine({{L"DSPSettings", L""}});
  auto view = OpenFirst();
  ASSERT_TRUE(view);
  const std::string naming = Get(*view->settings(), L"Naming");
  for (const char* title : {"Audio Formats", "Naming", "General & Music Library"})
    ASSERT_NE(Show<OBConfigureSyncPage>(*view, title), nullptr);
  NTag before;
  before.CopyFrom(*view->settings());
  XMemBuffer a, b;
  ASSERT_TRUE(before.ToRawData(a));
  view->onOK();
  NTag now;
  {
    std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
    now.CopyFrom(engine_->Syncs[0]->Settings);
  }
  EXPECT_EQ(Get(now, L"Naming"), naming);
  EXPECT_TRUE(now.GetTag(L"Copy1To1").IsEmpty());
  EXPECT_TRUE(now.GetTag(L"Channel").IsEmpty());

  auto dialog = std::make_shared<KVCDynamicNamingDialogV2>();
  dialog->windowTitle = "New Albums Naming";
  dialog->setCurPattern("[album]");
  std::vector<int> codes;
  dialog->beginSheet(Host().mainWindow(), [&codes](int code) { codes.push_back(code); });
  EXPECT_EQ(dialog->window().title(), "New Albums Naming");
  dialog->panel().insertString("/[title]");
  EXPECT_TRUE(Driver::pressButtonInSheet(Host().mainWindow(), "OK"));
  dialog->onCancel();
  Driver::processEvents();
  EXPECT_EQ(codes, std::vector<int>{1});
  EXPECT_EQ(dialog->curPattern(), "[album]/[title]");
}

TEST_F(ConfigureFormatsNamingTest, TheFileNameOptionsSheetEditsTheReplacementTable) {
  StartEngine();
  kit::Window& parent = Host().mainWindow();
  auto rows = [](KVOptionsFileName& d) {
    std::string text;
    for (const FNReplaceRecord& r : d.mReplaceRecords) text += r.Replace + ">" + r.ReplaceWith + " ";
    return text;
  };
  XStr stored;
  // Nothing stored: the two default rows and the "+ add new" row.
  auto dialog = KVOptionsFileName::runForKVC(parent);
  EXPECT_EQ(dialog->window().title(), "Kavora Options");
  EXPECT_EQ(rows(*dialog), "/>- :>; ");
  EXPECT_EQ(dialog->tableView->numberOfRows(), 3);
  EXPECT_EQ(dialog->tableView->rowSpec(2).title, "+ add new");
  EXPECT_FALSE(dialog->checkAnsiOnly->checked());
  // The Windows set, then Cancel: nothing is stored.
  Driver::pressButtonInSheet(parent, "Windows Defaults");
  EXPECT_EQ(dialog->mReplaceRecords.size(), 9u);
  Driver::pressKey(dialog->window(), "Escape");
  Driver::processEvents();
  XRegistry::GetString(stored, L"kVCFileNameChrReplace");
  EXPECT_TRUE(stored.IsEmpty());

  // The Windows set with OK stores its nine pairs, and the ANSI switch.
  dialog = KVOptionsFileName::runForKVC(parent);
  Driver::pressButtonInSheet(parent, "Windows Defaults");
  dialog->checkAnsiOnly->performClick();
  Driver::pressButtonInSheet(parent, "OK");
  XRegistry::GetString(stored, L"kVCFileNameChrReplace");
  EXPECT_EQ(stored.GetUTF8(), KVOptionsFileName::WindowsDefaults());
  EXPECT_EQ(std::string(stored.GetUTF8()), "\"'>\u00BB<\u00AB?\u00BF:;\\-/-*-|-");
  EXPECT_EQ(XRegistry::GetDWORD(L"kVCFileNameANSIFilenameOnly"), 1u);

  // An odd table shows its whole pairs; rows left half empty are dropped, long entries
  // cut to one character; the Delete key selects the row before a removed last one.
  XRegistry::SetString(L"ab:", L"kVCFileNameChrReplace");
  dialog = KVOptionsFileName::runForKVC(parent);
  EXPECT_TRUE(dialog->checkAnsiOnly->checked());
  EXPECT_EQ(rows(*dialog), "a>b ");
  dialog->tableView->clickCell(KVOptionsFileName::kReplaceColumn, dialog->addNewRowNumber());
  EXPECT_TRUE(dialog->tableView->isEditing());
  // (A click is complete once the double-click time has passed.)
  Driver::processEvents(700);
  dialog->window().endEditing();
  Driver::processEvents();
  dialog->textCommitted(*dialog->tableView, KVOptionsFileName::kReplaceColumn, 1, "xyz");
  dialog->textCommitted(*dialog->tableView, KVOptionsFileName::kReplaceWithColumn, 1, "-!");
  dialog->onAddNew();
  dialog->window().endEditing();
  Driver::processEvents();
  dialog->textCommitted(*dialog->tableView, KVOptionsFileName::kReplaceColumn, 2, "q");
  dialog->onAddNew();
  dialog->window().endEditing();
  Driver::processEvents();
  EXPECT_EQ(dialog->tableView->numberOfRows(), 5);
  dialog->tableView->selectRow(3);
  EXPECT_TRUE(dialog->handleDeleteKey(*dialog->tableView));
  EXPECT_EQ(dialog->tableView->selectedRow(), 2);
  EXPECT_EQ(KVOptionsFileName::BuildTable(dialog->mReplaceRecords), "abx-");
  dialog->tableView->clickCell(KVOptionsFileName::kDeleteColumn, 0);
  EXPECT_EQ(rows(*dialog), "xyz>-! q> ");
  Driver::pressButtonInSheet(parent, "Restore Defaults");
  EXPECT_FALSE(dialog->checkAnsiOnly->checked());
  EXPECT_EQ(rows(*dialog), "/>- :>; ");
  // The only record deleted by key leaves no selection.
  dialog->importReplacement("ab");
  dialog->tableView->selectRow(0);
  EXPECT_TRUE(dialog->handleDeleteKey(*dialog->tableView));
  EXPECT_EQ(dialog->tableView->selectedRow(), -1);
  EXPECT_FALSE(dialog->handleDeleteKey(*dialog->tableView));
  dialog->cancelOperation();
  Driver::processEvents();

  // The CD-ripping flavour has values of its own and keeps its title.
  dialog = KVOptionsFileName::runForGrooveline(parent);
  EXPECT_EQ(dialog->window().title(), "File Name Options");
  dialog->importReplacement("?*");
  Driver::pressButtonInSheet(parent, "OK");
  XRegistry::GetString(stored, L"PlatterlineFileNameChrReplace");
  EXPECT_EQ(std::string(stored.GetUTF8()), "?*");
  XRegistry::GetString(stored, L"kVCFileNameChrReplace");
  EXPECT_EQ(std::string(stored.GetUTF8()), "ab:");
}

// Three albums: a 24-bit 96 kHz FLAC, a 16-bit 44.1 kHz MP3 and a 16-bit FLAC, each with
// its album artist and a title holding characters the file-name options replace.
TEST_F(ConfigureFormatsNamingTest, ARunCopiesConvertsAndNamesFilesAsThePagesAndOptionsSay) {
  fs::create_directories(Library() + "/Harbour");
  fs::create_directories(Library() + "/Night");
  fs::create_directories(Library() + "/Dawn");
  const std::string hiRes = Library() + "/Harbour/01.flac";
  const std::string mp3 = Library() + "/Night/01.mp3";
  const std::string cd = Library() + "/Dawn/01.flac";
  ASSERT_EQ(Shell("sox -n -r 96000 -c 2 -b 24 " + Q(hiRes) + " synth 0.3 sine 440"), 0);
  ASSERT_EQ(Shell("metaflac --set-tag='ARTIST=Mara' --set-tag='ALBUMARTIST=Mara Lind' --set-tag='ALBUM=Harbour' "
                  "--set-tag='TITLE=Tide: Low?' " + Q(hiRes)), 0);
  const std::string wav = env_.Root() + "/tone.wav";
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(wav) + " synth 0.3 sine 440"), 0);
  ASSERT_EQ(Shell("lame --quiet --tt 'Why?' --ta Orla --tl Night --tv 'TPE2=Orla Band' " + Q(wav) + " " + Q(mp3)), 0);
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(cd) + " synth 0.3 sine 330"), 0);
  ASSERT_EQ(Shell("metaflac --set-tag='ARTIST=Sela' --set-tag='ALBUMARTIST=Sela' --set-tag='ALBUM=Dawn' "
                  "--set-tag='TITLE=First: Light' " + Q(cd)), 0);
  // A removable disk (Windows names: the replacement table applies) that copies every
  // format and has no limits yet; the pages change that.
  if (const std::string refused = MountDest(); !refused.empty()) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << refused;
    FAIL() << refused;
  }
  StartEngine({{L"Type", L"1"},
               {L"Removeable_Drive", XNativePath::Decode(Dest()).p},
               {L"LossyEnc", L"mp3 (Lame)"},
               {L"LossyEncSettings", L"-b 320"},
               {L"DSPSettings", L""},
               {L"Copy1To1", L".mp3;.flac"},
               {L"BitDepth", L"32"},
               {L"Frequency", L"192000"},
               {L"Channel", L"7"}});
  auto view = OpenFirst();
  ASSERT_TRUE(view);
  NTag& s = *view->settings();

  // Audio formats: MP3 copied, FLAC converted, at most 16 bits, 48000 Hz, 2 channels.
  auto* formats = Show<OBConfigureSyncFormatsView>(*view, "Audio Formats");
  ASSERT_NE(formats, nullptr);
  formats->btnOptions->performClick();
  Driver::lastPoppedUpMenu()->itemWithTitle("Convert All Formats")->performAction();
  for (size_t row = 0; row < formats->m_formats.size(); ++row)
    if (formats->m_formats[row].name == L"mp3")
      formats->checkBoxToggled(*formats->tableFormats, OBConfigureSyncFormatsView::kCopyColumn, static_cast<int>(row),
                               true);
  EXPECT_EQ(Get(s, L"Copy1To1"), ".mp3");
  Pick(*formats->popBitDepth, 1);
  Pick(*formats->popSampleRate, 7);
  Pick(*formats->popChannels, 1);
  EXPECT_EQ(Get(s, L"BitDepth"), "16");
  EXPECT_EQ(Get(s, L"Frequency"), "48000");
  EXPECT_EQ(Get(s, L"Channel"), "2");

  // Naming: the album artist from the tag menu, a folder separator typed, the title.
  auto* naming = Show<OBConfigureSyncNamingView>(*view, "Naming");
  ASSERT_NE(naming, nullptr);
  KVCDynamicNamingPanel& panel = *naming->panel();
  panel.editCurPattern->setText("");
  panel.editCurPattern->onChange("");
  panel.btnAddTag->performClick();
  Driver::lastPoppedUpMenu()->itemWithTitle("Album Artist")->performAction();
  EXPECT_EQ(Get(s, L"Naming"), "[album artist]");
  EXPECT_EQ(panel.example.get(), "Album Artist");
  Driver::typeText(*panel.editCurPattern, "/");
  panel.btnAddTag->performClick();
  Driver::lastPoppedUpMenu()->itemWithTitle("Title")->performAction();
  EXPECT_EQ(Get(s, L"Naming"), "[album artist]/[title]");
  EXPECT_EQ(panel.example.get(), "Album Artist/Title");
  EXPECT_EQ(panel.description.plainText(), "Album Artist/Title");

  // The file-name options: ":" becomes "-", "?" goes.
  auto options = KVOptionsFileName::runForKVC(Host().mainWindow());
  options->textCommitted(*options->tableView, KVOptionsFileName::kReplaceWithColumn, 1, "-");
  options->tableView->clickCell(KVOptionsFileName::kReplaceColumn, options->addNewRowNumber());
  ASSERT_TRUE(options->tableView->isEditing());
  Driver::processEvents(700);
  options->window().endEditing();
  Driver::processEvents();
  options->textCommitted(*options->tableView, KVOptionsFileName::kReplaceColumn, 2, "?");
  options->textCommitted(*options->tableView, KVOptionsFileName::kReplaceWithColumn, 2, "*");
  ASSERT_TRUE(Driver::pressButtonInSheet(Host().mainWindow(), "OK"));
  XStr table;
  XRegistry::GetString(table, L"kVCFileNameChrReplace");
  EXPECT_EQ(std::string(table.GetUTF8()), "/-:-?*");

  view->onOK();
  RunOnce();
  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(Dest()))
    if (item.is_regular_file() && item.path().filename() != "Orbisync")
      files.push_back(fs::relative(item.path(), Dest()).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Mara Lind/Tide- Low.mp3", "Orla Band/Why.mp3", "Sela/First- Light.mp3"}));
  // The MP3 within the limits is the source itself; the 24/96 FLAC became an MP3 at
  // 320 kbit/s, the 16/44.1 FLAC too (FLAC is converted whatever its format).
  EXPECT_EQ(ReadFile(Dest() + "/Orla Band/Why.mp3"), ReadFile(mp3));
  for (const char* converted : {"/Mara Lind/Tide- Low.mp3", "/Sela/First- Light.mp3"}) {
    const std::string path = Dest() + converted;
    ASSERT_TRUE(fs::exists(path)) << converted;
    EXPECT_EQ(ReadFile(path).compare(0, 3, "ID3") == 0 || (ReadFile(path)[0] & 0xFF) == 0xFF, true);
    // An MP3 of the lame settings (-b 320) at a rate MP3 has, whatever the source's.
    const std::string probe = env_.Root() + "/probe.txt";
    Shell("soxi -t " + Q(path) + " > " + Q(probe) + " 2>&1; soxi -r " + Q(path) + " >> " + Q(probe) + " 2>&1");
    EXPECT_TRUE(ReadFile(probe) == "mp3\n44100\n" || ReadFile(probe) == "mp3\n48000\n") << converted << ": " << ReadFile(probe);
  }
}

}  // namespace
