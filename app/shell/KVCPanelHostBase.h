#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/Geometry.h"
#include "app/kit/WindowController.h"
#include "app/shell/KVCPanel.h"

namespace ob::kit {
class Button;
class View;
}  // namespace ob::kit

// The main window: shows one panel at a time (the sync list, each page of the add-sync
// wizard, the configure view, the small shared panels), sizes the window for it,
// remembers window frames per size class in the user defaults ("autosave-size-<class>",
// the text "x y width height"), keeps a root panel to return to, and carries a help and a
// configure button in its title bar strip for panels that have them. Moving between
// panels is always setCurrentPanel (or panelBacktraceTo).
//
// Make hosts with newWindow(): every host whose window has loaded is in allInstances()
// until its window has closed.
class KVCPanelHostBase : public ob::kit::WindowController {
 public:
  static constexpr char kLayoutName[] = "KVCPanelHostBase";
  // The kit makes controllers with make_shared; use newWindow().
  KVCPanelHostBase();
  ~KVCPanelHostBase() override;

  static std::shared_ptr<KVCPanelHostBase> newWindow();
  static std::vector<std::shared_ptr<KVCPanelHostBase>> allInstances();
  // The first live host whose current panel is a launcher, else none.
  static std::shared_ptr<KVCPanelHostBase> findLauncher();

  // Makes the panel current (none closes the window).
  void setCurrentPanel(std::shared_ptr<KVCPanel> panel);
  const std::shared_ptr<KVCPanel>& currentPanel() const { return mCurrentPanel; }
  const std::shared_ptr<KVCPanel>& rootPanel() const { return mRootPanel; }
  // Back to the root panel: true when there is one.
  bool returnToRoot();
  // returnToRoot, else closes the window as its close button would.
  void returnToRootOrClose();
  // The panel's panelBeforeBacktraceFrom (with the current panel), then setCurrentPanel.
  void panelBacktraceTo(std::shared_ptr<KVCPanel> panel);
  // Sets the window title again from the current panel (after its name changed).
  void panelNameChanged();

  bool isCurrentPanelLauncher();
  bool isCurrentPanelWorking();
  bool canOpenFileNow();
  bool panelHostPerformKeyEquivalent(const ob::kit::KeyEvent& event);
  void cancelOperation();
  void showHelp();
  void showConfig(ob::kit::View* sender);
  std::optional<std::string> currentHelpURL();
  // The help address of panels that have none of their own (none here).
  virtual std::optional<std::string> defaultHelpURL() { return std::nullopt; }

  ob::kit::Window& mainWindow() { return window(); }
  ob::kit::View& contentView();
  ob::kit::View* panelView() const { return mPanelView; }
  // The strip at the top of the window that holds the help and configure buttons.
  ob::kit::View& titleBar();
  ob::kit::Button* helpButton() const { return btnHelp; }
  ob::kit::Button* configButton() const { return btnConfig; }

  // Replaces the shown view (embedded so that it fills the content and follows its size).
  void setPanelView(ob::kit::View* view);
  void setViewToEmpty() { setPanelView(nullptr); }
  // Empties the window, fits the window to the view's size, then shows the view.
  void setViewAndResize(ob::kit::View& view);
  void resizeWindowToFit(const ob::kit::Size& contentSize);
  ob::kit::Rect transformViewRect(const ob::kit::Rect& content);
  ob::kit::Size transformViewSize(const ob::kit::Size& content);
  // Resizes about the window's centre, kept within its screen.
  void resizeWindow(const ob::kit::Size& frameSize);

  ob::kit::View* getPanelView(KVCPanel& panel);
  std::string getPanelTitle(KVCPanel& panel);
  std::string windowTitleFromPanel(KVCPanel& panel) { return getPanelTitle(panel); }

  // Frame memory (the texts of ob::kit::frameText).
  void saveSize();
  std::string sizeSaveKey() const;
  bool applySizeClass(const std::string& sizeClass, bool initial);
  const std::optional<std::string>& sizeClass() const { return strSizeClass; }
  // Places and enables the title bar buttons.
  void updateFrame();
  void sendPanelWillClose();
  // The panel that menu commands look at.
  KVCPanel* menuContextChain() { return mCurrentPanel.get(); }

  // A free slot in which a chain of panels can share one object; the host never reads it.
  std::shared_ptr<void> contextData;

  // ActionResponder: "showConfig:" (enabled only when the current panel has a configure
  // action) and "showHelp:"; every other action passes on.
  bool performAction(const std::string& action, ob::kit::MenuItem* sender) override;
  std::optional<bool> validateAction(const std::string& action, ob::kit::MenuItem& item) override;

  // WindowDelegate.
  bool windowPerformKeyEquivalent(ob::kit::Window& window, const ob::kit::KeyEvent& event) override;
  bool windowCancel(ob::kit::Window& window) override;
  void windowWillClose(ob::kit::Window& window) override;
  void windowDidResignKey(ob::kit::Window& window) override;

 protected:
  // A size class set before the window loads: its remembered frame is applied when the
  // window loads, without the screen test (a subclass's initial size class).
  void presetSizeClass(const std::string& sizeClass) { strSizeClass = sizeClass; }
  std::unique_ptr<ob::kit::Window> loadWindow() override;
  void windowDidLoad() override;
  void windowDidClose() override;

 private:
  void windowClosed();

  std::shared_ptr<KVCPanel> mCurrentPanel;
  std::shared_ptr<KVCPanel> mRootPanel;
  ob::kit::View* mPanelView = nullptr;
  ob::kit::Button* btnHelp = nullptr;
  ob::kit::Button* btnConfig = nullptr;
  // Owned until placed in the title bar.
  std::unique_ptr<ob::kit::Button> unplacedHelp;
  std::unique_ptr<ob::kit::Button> unplacedConfig;
  std::optional<std::string> strSizeClass;
};
