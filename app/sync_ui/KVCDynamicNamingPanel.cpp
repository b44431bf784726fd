/*
 * Edits a naming template and shows beside it the path it would make. Typing, menu picks and code
 * all end up in curPattern, whose observers bring the field into line and call refreshExample;
 * that gathers the switches and the context into an ExampleInput and renders it over sample tags
 * or a real track's. The owner's action is told separately, through onPatternChanged, when an edit
 * is committed or a menu item is picked. The base folder is kept twice, as text and as an optional
 * path: a change of the text clears the path, and fixBaseLocationURL works it out again.
 */
#include "app/sync_ui/KVCDynamicNamingPanel.h"

#include <filesystem>

#include "app/kit/Button.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Label.h"
#include "app/kit/Menu.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/kit/TextFieldEditing.h"
#include "app/kit/Window.h"
#include "engine/ModuleRegistry.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSys.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"
#include "sync/KVCFileNaming.h"
#include "sync/KVStringTools.h"
#include "sync/naming/DynamicNaming.h"
#include "tags/media/KVMediaFileInfo.h"

namespace kit = ob::kit;

namespace {

// Used when the profile gives no album pattern; SampleTags also compares against it to choose the
// sample album's text.
constexpr char kDefaultAlbumPattern[] = "[album], Disc [discnum]";

XStr W(const std::string& text) { return XStr::FromUTF8(text.c_str()); }

// The colours of a described template: the system's blue and green on a light window.
kit::RichText ToRichText(const KVStyledText& styled) {
  kit::RichText text;
  for (const KVStyledRun& run : styled.runs) {
    // Stays unset for plain text, so that such a run is appended without a colour of its own.
    std::optional<kit::Color> color;
    switch (run.color.role) {
      case KVTextColor::Role::SystemBlue: color = kit::Color::rgb(0x00, 0x66, 0xCC); break;
      case KVTextColor::Role::SystemGreen: color = kit::Color::rgb(0x1E, 0x8C, 0x32); break;
      case KVTextColor::Role::Custom:
        // The cast cuts off the fraction, so adding 0.5 rounds to the nearest step: 0.5 gives
        // 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to 255. The components are expected to lie
        // between 0 and 1.
        color = kit::Color::rgb(static_cast<uint8_t>(run.color.red * 255 + 0.5),
                                static_cast<uint8_t>(run.color.green * 255 + 0.5),
                                static_cast<uint8_t>(run.color.blue * 255 + 0.5));
        break;
      case KVTextColor::Role::Text: break;
    }
    text.append(XStr(run.text).GetUTF8(), color);
  }
  return text;
}

kit::Button* MenuButton(kit::View& row, const std::string& title, const std::string& identifier) {
  auto* button = row.add<kit::Button>(title + " \u25BE");
  button->setIdentifier(identifier);
  return button;
}

// Builds the view and fills the owner's outlets. Without folderPicker the base-folder row is left
// out and editBaseLocation stays null, so code that uses that outlet has to check it.
void BuildLayout(KVCDynamicNamingPanel& owner, bool folderPicker) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(4, 0, 0, 0);
  view->setSpacing(8);
  auto* heading = view->add<kit::Label>("Name the files by this template (\u201c/\u201d separates folders):");
  heading->setBold(true);
  owner.editCurPattern = view->add<kit::TextField>();
  owner.editCurPattern->setIdentifier("pattern");
  owner.editCurPattern->setExpands(true, false);
  // Typing updates the template, and with it the example, at once; the owner's action waits for
  // the commit below.
  owner.editCurPattern->onChange = [&owner](const std::string& text) { owner.curPattern = text; };
  owner.editCurPattern->onCommit = [&owner] {
    owner.curPattern = owner.editCurPattern->text();
    owner.onPatternChanged();
  };

  auto menus = std::make_unique<kit::View>(kit::Layout::Horizontal);
  menus->setMargins(0);
  menus->add<kit::Label>("Insert:");
  owner.btnAddTag = MenuButton(*menus, "Tag", "insertTag");
  owner.btnAddTag->setAction([&owner] { owner.onAddTag(*owner.btnAddTag); });
  owner.btnAddProperty = MenuButton(*menus, "Property", "insertProperty");
  owner.btnAddProperty->setAction([&owner] { owner.onAddProperty(*owner.btnAddProperty); });
  owner.btnAddProgrammable = MenuButton(*menus, "Programmable", "insertProgrammable");
  owner.btnAddProgrammable->setAction([&owner] { owner.onAddProgrammable(*owner.btnAddProgrammable); });
  menus->addStretch();
  owner.btnExamples = MenuButton(*menus, "Examples", "examples");
  owner.btnExamples->setAction([&owner] { owner.showExamples(*owner.btnExamples); });
  view->addView(std::move(menus));

  owner.labelDescription = view->add<kit::Label>();
  owner.labelDescription->setIdentifier("description");
  owner.labelDescription->setWraps(true);
  owner.labelDescription->setExpands(true, false);

  view->addSpacing(6);
  auto* exampleHeading = view->add<kit::Label>("Example:");
  exampleHeading->setBold(true);
  owner.labelExample = view->add<kit::Label>();
  owner.labelExample->setIdentifier("example");
  owner.labelExample->setWraps(true);
  owner.labelExample->setSelectable(true);
  owner.labelExample->setExpands(true, false);
  owner.labelExample->bindText(owner.example);

  auto switches = std::make_unique<kit::View>(kit::Layout::Horizontal);
  switches->setMargins(0);
  owner.checkUseCurrentMeta = switches->add<kit::Button>("Tags of the chosen track", kit::Button::Kind::CheckBox);
  owner.checkUseCurrentMeta->bindChecked(owner.exUseCurrentMeta);
  // Without a real track's tags the box is disabled, and refreshExample then takes the sample tags
  // whatever the box holds.
  owner.checkUseCurrentMeta->bindEnabled(owner.haveCurrentMeta);
  owner.checkCompilation = switches->add<kit::Button>("As a compilation", kit::Button::Kind::CheckBox);
  owner.checkCompilation->bindChecked(owner.exCompilation);
  owner.checkMultiDisc = switches->add<kit::Button>("As part of a multi-disc set", kit::Button::Kind::CheckBox);
  owner.checkMultiDisc->bindChecked(owner.exMultiDisc);
  switches->addStretch();
  view->addView(std::move(switches));

  if (folderPicker) {
    view->addSpacing(6);
    auto row = std::make_unique<kit::View>(kit::Layout::Horizontal);
    row->setMargins(0);
    row->add<kit::Label>("Base folder:");
    owner.editBaseLocation = row->add<kit::TextField>();
    owner.editBaseLocation->setIdentifier("baseLocation");
    owner.editBaseLocation->setExpands(true, false);
    // Typed text reaches baseLocation through this binding, and the observer set in the
    // constructor then drops the stored path.
    owner.editBaseLocation->bindText(owner.baseLocation);
    owner.editBaseLocation->onCommit = [&owner] { owner.onBaseLocationEdit(); };
    row->add<kit::Button>("Choose...")->setAction([&owner] { owner.onSetBaseLocation(); });
    row->add<kit::Button>("Source Drive")->setAction([&owner] { owner.onBaseLocationToSourceDrive(); });
    view->addView(std::move(row));
  }
  view->addStretch();
  owner.setView(std::move(view));
}

// Two layout names serve the one class and differ in the base-folder row. The constructor picks
// between them by folderPicker, so a name changed here must be changed there too.
const bool registered =
    kit::Resources::registerLayout<KVCDynamicNamingPanel>("KVCDynamicNamingPanelV2", [](KVCDynamicNamingPanel& owner) {
      BuildLayout(owner, false);
    });
const bool registeredWithFolder = kit::Resources::registerLayout<KVCDynamicNamingPanel>(
    "KVCDynamicNamingPanelV2-WithFolder", [](KVCDynamicNamingPanel& owner) { BuildLayout(owner, true); });

}  // namespace

KVCDynamicNamingPanel::KVCDynamicNamingPanel() : KVCDynamicNamingPanel(std::make_shared<Context>(), false) {}

// A null context is replaced by a default one, which is why the rest of the class reads context_
// without a check. The view is not built yet when the observers below are set up, so whatever they
// call must cope with null outlets.
KVCDynamicNamingPanel::KVCDynamicNamingPanel(std::shared_ptr<Context> context, bool folderPicker)
    : ViewController(folderPicker ? "KVCDynamicNamingPanelV2-WithFolder" : "KVCDynamicNamingPanelV2"),
      context_(context ? std::move(context) : std::make_shared<Context>()),
      folderPicker_(folderPicker) {
  (void)registered;
  (void)registeredWithFolder;
  // The example follows the template and the three switches from now on.
  auto refresh = [this](const auto&) { refreshExample(); };
  observations_.push_back(curPattern.observe(refresh));
  observations_.push_back(exUseCurrentMeta.observe(refresh));
  observations_.push_back(exCompilation.observe(refresh));
  observations_.push_back(exMultiDisc.observe(refresh));
  // The field shows a template set by code; the user's typing sets the template.
  observations_.push_back(curPattern.observe([this](const std::string& pattern) {
    // When the change came from typing, the field already holds this text; leaving it alone keeps
    // the caret where it is and stops the field and the property from setting each other in turn.
    if (editCurPattern && editCurPattern->text() != pattern) editCurPattern->setText(pattern);
  }));
  // Editing the base folder's text forgets the chosen folder until it is needed again.
  observations_.push_back(baseLocation.observe([this](const std::string&) { onBaseLocationEdit(); }));
}

// Lets go of the subscriptions, whose callbacks capture this, before the members are destroyed.
KVCDynamicNamingPanel::~KVCDynamicNamingPanel() { observations_.clear(); }

// Stores the tags and nothing more: haveCurrentMeta is not raised and the example is not drawn
// again. Tags set before the view loads are taken up by viewDidLoad; a later caller has to raise
// the flags and refresh itself.
void KVCDynamicNamingPanel::setCurrentTrackMeta(const NTag& tags) {
  m_currentTrackMeta.CopyFrom(tags);
}

// Tags given in the context take precedence, and the file is read just when there are none. A file
// that gives no info or no tags leaves the current tags as they were, so the example falls back to
// the sample if these are empty.
void KVCDynamicNamingPanel::viewDidLoad() {
  makeExamples();
  btnExamples->setHidden(lstExamples.empty());
  if (context_->exampleMeta) {
    setCurrentTrackMeta(*context_->exampleMeta);
  } else if (context_->exampleURL) {
    if (KVMediaFileInfo::Ptr info = KVMediaFileInfo::readFromFile(W(*context_->exampleURL)))
      if (info->IDTags()) setCurrentTrackMeta(*info->IDTags()->tag());
  }
  // Real tags are switched on by default once there is at least one; with none, both flags keep
  // their values.
  if (m_currentTrackMeta.Count() > 0) {
    haveCurrentMeta = true;
    exUseCurrentMeta = true;
  }
  // A template set before the view loaded found no field to fill, so it is put in here. The
  // refresh after it fills the coloured description, which earlier refreshes had to skip for want
  // of a label.
  editCurPattern->setText(curPattern.get());
  refreshExample();
}

void KVCDynamicNamingPanel::makeExamples() { lstExamples = DynamicNamingCatalogue::Examples(context_->allowSameFolder); }

void KVCDynamicNamingPanel::onAddTag(kit::View& sender) {
  runMenuWithSender(sender, DynamicNamingCatalogue::TagElements(context_->allowSameFolder));
}

void KVCDynamicNamingPanel::onAddProperty(kit::View& sender) {
  runMenuWithSender(sender, DynamicNamingCatalogue::PropertyElements(context_->allowSameFolder));
}

void KVCDynamicNamingPanel::onAddProgrammable(kit::View& sender) {
  runMenuWithSender(sender, DynamicNamingCatalogue::ProgrammableElements(context_->allowSameFolder));
}

// The sender goes unused, since the menu opens at the mouse pointer. Each item carries its entry's
// text as its represented object, so one handler serves the tag, property and programmable menus.
void KVCDynamicNamingPanel::runMenuWithSender(kit::View&, const std::vector<DynamicNamingCatalogue::Entry>& entries) {
  // The menu lives until the next one: a test (or a late pick) may still use its items.
  auto menu = std::make_shared<kit::Menu>();
  for (const DynamicNamingCatalogue::Entry& entry : entries) {
    kit::MenuItem* item = menu->addItem(entry.title, [this](kit::MenuItem& picked) { handleAddTag(picked); });
    item->setRepresentedObject(entry.text);
  }
  lastMenu_ = menu;
  menu->popUpAtMouse();
}

void KVCDynamicNamingPanel::handleAddTag(kit::MenuItem& item) {
  // The pointer form of any_cast gives null when the item holds something other than a
  // std::string, so such an item inserts nothing instead of throwing.
  if (const auto* text = std::any_cast<std::string>(&item.representedObject())) insertString(*text);
}

void KVCDynamicNamingPanel::insertString(const std::string& text) {
  if (!editCurPattern || !editCurPattern->isEditable() || !editCurPattern->isEnabled()) return;
  // The field keeps the keyboard, so that the user can type on after the element.
  editCurPattern->focus();
  const kit::TextSelection selection = kit::selectionOf(*editCurPattern);
  // The text goes after the selection, which is kept.
  kit::setSelection(*editCurPattern, {selection.start + selection.length, 0});
  kit::insertText(*editCurPattern, text);
  // Once the property equals the field's text, the observer has no reason to set the field again.
  curPattern = editCurPattern->text();
  refreshExample();
  // A menu pick counts as a finished change, so the owner is told now and not at the field's next
  // commit.
  onPatternChanged();
}

void KVCDynamicNamingPanel::showExamples(kit::View&) {
  auto menu = std::make_shared<kit::Menu>();
  for (const DynamicNamingCatalogue::Entry& entry : lstExamples) {
    kit::MenuItem* item = menu->addItem(entry.title, [this](kit::MenuItem& picked) { handleExample(picked); });
    item->setRepresentedObject(entry.text);
  }
  lastMenu_ = menu;
  menu->popUpAtMouse();
}

void KVCDynamicNamingPanel::handleExample(kit::MenuItem& item) {
  if (const auto* pattern = std::any_cast<std::string>(&item.representedObject())) setExampleNaming(*pattern);
}

// Selecting the whole text first makes the insertion replace the old template. The property is set
// in either case, so this also works before the view is loaded, and its observer draws the example
// again.
void KVCDynamicNamingPanel::setExampleNaming(const std::string& pattern) {
  if (editCurPattern) {
    editCurPattern->focus();
    kit::selectAllText(*editCurPattern);
    kit::insertText(*editCurPattern, pattern);
  }
  curPattern = pattern;
  onPatternChanged();
}

void KVCDynamicNamingPanel::onPatternChanged() {
  // Calling an empty std::function would throw, and a panel without an owner's callback is
  // allowed.
  if (action) action(*this);
}

// The profile is looked up just for a multi-disc example; in the other cases the default pattern
// stands in. With multiDisc and the default pattern the album is "Album Title, Disc 1"; with a
// different pattern from the profile, or a single disc, it is "Album Title".
NTag KVCDynamicNamingPanel::SampleTags(bool compilation, bool multiDisc, const std::string& activeProfileReg) {
  XStr albumPattern;
  if (multiDisc && !activeProfileReg.empty())
    XRegistry::GetString(albumPattern, L"QuorvaneDiscNumToAlbum", L"HKCU", W(activeProfileReg).p);
  if (albumPattern.IsEmpty()) albumPattern = XStr::FromUTF8(kDefaultAlbumPattern);
  NTag tags;
  tags.AddTag(L"artist", L"Artist\rArtist2");
  tags.AddTag(L"album", multiDisc && albumPattern == XStr::FromUTF8(kDefaultAlbumPattern) ? L"Album Title, Disc 1"
                                                                                          : L"Album Title");
  // A compilation has no album artist: the example shows what such an album gets.
  if (!compilation) tags.AddTag(L"album artist", L"Album Artist");
  tags.AddTag(L"title", L"Title");
  tags.AddTag(L"genre", L"Genre");
  tags.AddTag(L"year", L"2011 08 12");
  tags.AddTag(L"track", L"5/15");
  tags.AddTag(L"disc", multiDisc ? L"2/3" : L"1/1");
  tags.AddTag(L"Composer", L"Composer\rComposer 2");
  // Each of these tags has its own name as its value, so "Mood" in the example shows which element
  // produced it.
  for (const wchar_t* own : {L"Conductor", L"Band", L"UPC", L"Label", L"Mood", L"Style", L"Tempo"})
    tags.AddTag(own, own);
  tags.AddTag(L"ISRC", L"CC-XXX-YY-NNNNN");
  if (compilation) tags.AddTag(L"Compilation", L"1");
  return tags;
}

// Builds one set of tags, from the real track or the sample, adds the made-up properties of a run,
// and expands the template over the result. With real tags the compilation, multiDisc and
// activeProfileReg inputs have no effect, as they shape the sample alone.
std::string KVCDynamicNamingPanel::RenderExample(const ExampleInput& input) {
  XStr extension = input.encoder.empty() ? XStr() : ModuleRegistry::GetEncoderExtension(W(input.encoder).p);
  if (extension.p && extension.p[0] == L'.') extension = extension.Mid(2);
  // An extension of "ignore" is treated like having no encoder: the extension tag becomes empty.
  if (XStr::CompareStatic(extension.p, L"ignore", 0, true) == 0) extension = XStr();

  NTag tags;
  // The real tags are copied because values are added below, and the caller's set must stay as it
  // is.
  if (input.realTags)
    tags.CopyFrom(*input.realTags);
  else
    tags.CopyFrom(SampleTags(input.compilation, input.multiDisc, input.activeProfileReg));
  // The source's own place is described just when templates may refer to it.
  if (input.allowSameFolder) {
    tags.AddTag(L"origdrive", L"");
    tags.AddTag(L"origpath", L"Folder1/Folder2/Folder3");
    // The same source below a library folder "Folder1".
    tags.AddTag(L"subpath", L"Folder2/Folder3");
    tags.AddTag(L"origfilename", L"A Filename");
  }
  const XStr encoder = W(input.encoder);
  tags.AddTag(L"unique", L"5754");
  tags.AddTag(L"length", L"125955");
  tags.AddTag(L"length_mmss", L"10.51");
  tags.AddTag(L"length_hhmmss", L"01.25.55");
  tags.AddTag(L"encoder", encoder.p);
  tags.AddTag(L"encoder+", (encoder + L" " + W(input.encoderSettings)).p);
  tags.AddTag(L"extension", extension.p);
  tags.AddTag(L"cddb_id", L"3DF2700A");
  tags.AddTag(L"protected", L"No");
  tags.AddTag(L"id_tag", L"ID3v2.2");
  tags.AddTag(L"audio_quality", L"Medium (Lossy)");
  tags.AddTag(L"gapless", L"Yes");
  // Date elements follow the present clock, so the example of a template that uses them differs
  // from one run to the next.
  DynamicNaming::AddDateValuesForTime(tags, XSys::GetSystemTimeNow());
  tags.AddTag(L"frequency", L"44100");
  tags.AddTag(L"channels", L"2");
  // The derived values must agree with their neighbours when one is changed: 2 channels less one
  // is 1, 16 bits make 2 bytes, and 128000 is 128 in thousands.
  tags.AddTag(L"channels_subone", L"1");
  tags.AddTag(L"bits_per_sample", L"16");
  tags.AddTag(L"bytes_per_sample", L"2");
  tags.AddTag(L"bitrate", L"128000");
  tags.AddTag(L"k_bitrate", L"128");

  // Expansion comes first, so that the clean-up also covers characters brought in by tag values.
  // The slash goes last: "[genre]/" expands to "Genre/" and is shown as "Genre".
  XStr path = DynamicNaming::Expand(W(input.pattern), tags, nullptr, true);
  XPath::MakeSafeFileName(path, false, nullptr, true, false);
  XPath::RemoveTrailingSlashes(path);
  return path.GetUTF8();
}

// Reads the properties and the context anew each time. A change to the context triggers nothing by
// itself, so whoever alters it has to call this.
void KVCDynamicNamingPanel::refreshExample() {
  ExampleInput input;
  input.pattern = curPattern.get();
  // Both flags are needed. The pointer is borrowed from the member and is not used after
  // RenderExample returns.
  input.realTags = haveCurrentMeta.get() && exUseCurrentMeta.get() ? &m_currentTrackMeta : nullptr;
  input.compilation = exCompilation.get();
  input.multiDisc = exMultiDisc.get();
  input.allowSameFolder = context_->allowSameFolder;
  input.activeProfileReg = context_->activeProfileReg;
  input.encoder = context_->encoder;
  input.encoderSettings = context_->encoderSettings;
  example = RenderExample(input);
  description = ToRichText(KVCFileNaming::addColorsToPattern(W(input.pattern)));
  // The example label follows its property by binding, but description is a plain member, so its
  // label is set by hand; it is null until the layout is built.
  if (labelDescription) labelDescription->setRichText(description);
}

void KVCDynamicNamingPanel::onBaseLocationToSourceDrive() {
  // The text must be set before the path: its observer clears baseLocationURL, and in the opposite
  // order the path would be lost at once.
  baseLocation = "/";
  baseLocationURL = "/";
}

void KVCDynamicNamingPanel::onSetBaseLocation() {
  auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Open);
  panel->canChooseFiles = false;
  panel->canChooseDirectories = true;
  panel->canCreateDirectories = true;
  panel->allowsMultipleSelection = false;
  if (baseLocationURL) panel->directory = *baseLocationURL;
  // Shared by the sheet and the modal run. An empty list means nothing was chosen and leaves both
  // values alone; otherwise the text is set before the path, since setting it clears the path.
  auto apply = [this](std::vector<std::string> paths) {
    if (paths.empty()) return;
    baseLocation = paths.front();
    baseLocationURL = paths.front();
  };
  // A sheet needs a window to hang on; without one the picker runs modally and its result is
  // applied directly.
  if (isViewLoaded() && view().window())
    panel->beginSheet(*view().window(), apply);
  else
    apply(panel->runModal());
}

void KVCDynamicNamingPanel::onBaseLocationEdit() { baseLocationURL.reset(); }

// Works out the folder path from the typed text when there is none. A path already set, such as
// one from the picker, is kept as it is, and the text in baseLocation is not rewritten.
void KVCDynamicNamingPanel::fixBaseLocationURL() {
  if (baseLocationURL) return;
  std::string text = baseLocation.get();
  // Text that starts with neither "~" nor "/" is taken as relative to the home folder: "Music"
  // becomes "~/Music", and empty text becomes "~/".
  if (text.empty() || (text[0] != '~' && text[0] != '/')) text = "~/" + text;
  XStr path = W(text);
  XPath::ExpandTilde(path);
  std::string folder = path.GetUTF8();
  // The result ends in "/" in each case: "/data" becomes "/data/", while "/" stays as it is.
  if (folder.empty() || folder.back() != '/') folder += '/';
  baseLocationURL = folder;
}
