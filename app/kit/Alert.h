#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ob::kit {

class Window;

// A short message with buttons, shown as a sheet of a window or on its own. The first
// button is the default (Return). Escape gives the safe answer: the button named in
// escapeButton, else the one titled "Cancel", else the one titled "No"; an alert of one
// button takes Escape as that button; otherwise Escape answers nothing. The answer is
// kFirstButton for the first button, kFirstButton + 1 for the second...
//
// In tests nothing is shown: the answers come from kit::testing::Driver's queue (an alert
// with no answer queued is a test failure, never a wait).
class Alert {
 public:
  enum class Style { Warning, Informational, Critical };
  static constexpr int kFirstButton = 1000;

  std::string messageText;
  std::string informativeText;
  Style style = Style::Warning;
  // Shows a "Do not show this message again" check box; its state after the answer
  // (runModal only).
  bool showsSuppressionButton = false;
  bool suppressed = false;
  // The title of the button that Escape presses, where "Cancel" and "No" are not the
  // safe answer (or the alert has neither).
  std::string escapeButton;

  void addButton(const std::string& title);
  const std::vector<std::string>& buttons() const { return buttons_; }
  // The index of the button Escape presses (see above), -1 for none.
  int escapeButtonIndex() const;

  // Shows the alert and waits for the answer (an OK button when none was added).
  int runModal();
  // Shows it over the window and returns at once; the handler gets the answer.
  void beginSheet(Window& parent, std::function<void(int answer)> handler);

  // Shows a one-button message as a sheet of the window (or on its own without one).
  static void showMessage(Window* parent, const std::string& message, const std::string& information = {});

 private:
  std::vector<std::string> buttons_;
};

}  // namespace ob::kit
