#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/Property.h"
#include "app/kit/RichText.h"
#include "app/kit/ViewController.h"
#include "app/sync_ui/KVCDynamicNamingDialogV2_Context.h"
#include "sync/naming/DynamicNamingCatalogue.h"
#include "tags/NTag.h"

namespace ob::kit {
class Button;
class Label;
class Menu;
class MenuItem;
class TextField;
}  // namespace ob::kit

// The naming template editor: the template's field, menus that insert tag elements,
// properties and programmable actions at the caret, ready-made examples, the template
// in colour (elements blue, actions green), and a live example of the path it makes,
// expanded by the engine's own expander over sample tags or a real track's. Optionally a
// base-folder picker. Every change of the template ends in onPatternChanged, which tells
// the owner (action) so that it can store the template.
class KVCDynamicNamingPanel : public ob::kit::ViewController {
 public:
  using Context = KVCDynamicNamingDialogV2_Context;

  KVCDynamicNamingPanel();
  KVCDynamicNamingPanel(std::shared_ptr<Context> context, bool folderPicker);
  ~KVCDynamicNamingPanel() override;

  ob::kit::Property<bool> haveCurrentMeta{false};
  ob::kit::Property<bool> exUseCurrentMeta{false};
  ob::kit::Property<bool> exCompilation{false};
  ob::kit::Property<bool> exMultiDisc{false};
  ob::kit::Property<std::string> curPattern;
  ob::kit::Property<std::string> baseLocation;
  std::optional<std::string> baseLocationURL;  // a folder path
  ob::kit::Property<std::string> example;
  // The template in colour (elements blue, actions green), as the label shows it.
  ob::kit::RichText description;

  const std::shared_ptr<Context>& context() const { return context_; }
  // Told whenever the template changed (the sender is the panel).
  std::function<void(KVCDynamicNamingPanel&)> action;

  std::vector<DynamicNamingCatalogue::Entry> lstExamples;

  // Outlets, set by the layout.
  ob::kit::TextField* editCurPattern = nullptr;
  ob::kit::Label* labelDescription = nullptr;
  ob::kit::Label* labelExample = nullptr;
  ob::kit::Button* btnAddTag = nullptr;
  ob::kit::Button* btnAddProperty = nullptr;
  ob::kit::Button* btnAddProgrammable = nullptr;
  ob::kit::Button* btnExamples = nullptr;
  ob::kit::Button* checkUseCurrentMeta = nullptr;
  ob::kit::Button* checkCompilation = nullptr;
  ob::kit::Button* checkMultiDisc = nullptr;
  ob::kit::TextField* editBaseLocation = nullptr;

  void setCurrentTrackMeta(const NTag& tags);
  const NTag& currentTrackMeta() const { return m_currentTrackMeta; }

  void onAddTag(ob::kit::View& sender);
  void onAddProperty(ob::kit::View& sender);
  void onAddProgrammable(ob::kit::View& sender);
  // A menu of the entries, each inserting its text, at the mouse pointer.
  void runMenuWithSender(ob::kit::View& sender, const std::vector<DynamicNamingCatalogue::Entry>& entries);
  void handleAddTag(ob::kit::MenuItem& item);
  // Inserts the text at the caret (after the selection, which stays); nothing when the
  // field cannot be edited.
  void insertString(const std::string& text);
  void showExamples(ob::kit::View& sender);
  void handleExample(ob::kit::MenuItem& item);
  // Replaces the whole template.
  void setExampleNaming(const std::string& pattern);
  void onPatternChanged();
  void refreshExample();

  void onBaseLocationToSourceDrive();
  void onSetBaseLocation();
  void onBaseLocationEdit();
  void fixBaseLocationURL();

  // The example path of a template: expanded over the sample tags (or a copy of the real
  // track's tags) with the run's properties, made safe as a path, without a trailing "/".
  struct ExampleInput {
    std::string pattern;
    const NTag* realTags = nullptr;  // null: the sample tags
    bool compilation = false;
    bool multiDisc = false;
    bool allowSameFolder = true;
    std::string activeProfileReg;
    std::string encoder;
    std::string encoderSettings;
  };
  static std::string RenderExample(const ExampleInput& input);
  // The sample tags of an example without a real track.
  static NTag SampleTags(bool compilation, bool multiDisc, const std::string& activeProfileReg);

 protected:
  void viewDidLoad() override;

 private:
  void makeExamples();

  NTag m_currentTrackMeta;
  std::shared_ptr<Context> context_;
  bool folderPicker_ = false;
  std::vector<ob::kit::Subscription> observations_;
  // The insert or example menu shown last.
  std::shared_ptr<ob::kit::Menu> lastMenu_;
};
