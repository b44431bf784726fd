#include "app/shell/AppDelegate.h"

#include <mutex>
#include <vector>

#include "app/kit/ImageView.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/WLMessageView.h"
#include "sync/clsSyncManager.h"

namespace {

// The main window's frame is remembered under this size class.
constexpr char kMainSizeClass[] = "Orbisync.main";

// The main window's first size: room for the sync list that is to come.
constexpr ob::kit::Size kMainSize{560, 340};
constexpr int kIconSide = 96;

class MainMessagePanel : public WLMessageView {
 public:
  explicit MainMessagePanel(const std::string& text) : WLMessageView(text) { setTitle("Orbisync"); }
  std::string panelSizeClass() override { return kMainSizeClass; }
  bool panelIsRoot() override { return true; }
  bool panelIsLauncher() override { return true; }

 protected:
  void viewDidLoad() override {
    WLMessageView::viewDidLoad();
    // The application's icon above the message.
    ob::kit::Image icon = ob::kit::Resources::image("AppIcon");
    if (!icon.isNull()) {
      icon.setSize(kIconSide, kIconSide);
      auto image = std::make_unique<ob::kit::ImageView>(icon);
      image->setFixedSize({kIconSide, kIconSide});
      auto row = std::make_unique<ob::kit::View>(ob::kit::Layout::Horizontal);
      row->addStretch();
      row->addView(std::move(image));
      row->addStretch();
      view().insertView(std::move(row), label);
    }
    view().resize(kMainSize);
  }
};

}  // namespace

std::string AppDelegate::DescribeSyncs() {
  std::vector<std::string> names;
  if (g_Engine) {
    std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
    for (const auto& sync : g_Engine->Syncs) {
      std::string name = sync->GetSetting(L"ShownName").GetUTF8();
      names.push_back(name.empty() ? "(unnamed)" : name);
    }
  }
  std::string text;
  if (names.empty()) {
    text = "Orbisync is running. No sync is set up yet.";
  } else {
    text = names.size() == 1 ? "Orbisync is running. 1 sync is set up: "
                             : "Orbisync is running. " + std::to_string(names.size()) + " syncs are set up: ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
      text += "\u201c" + names[i] + "\u201d";
    }
    text += ". They run on their schedules and when their devices are connected.";
  }
  text += "\n\nThe windows that list, add and change syncs are not part of this version yet.";
  return text;
}

void AppDelegate::applicationDidFinishLaunching(ob::kit::App&) {
  host_ = KVCPanelHostBase::newWindow();
  host_->setCurrentPanel(std::make_shared<MainMessagePanel>(DescribeSyncs()));
}

void AppDelegate::applicationWillTerminate(ob::kit::App&) {
  // The window closes with the application; the host goes with the last reference.
  host_.reset();
}
