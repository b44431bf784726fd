#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/Formatter.h"
#include "app/kit/View.h"

namespace ob::kit {

// A one-line text the user edits. Edits are committed when the user presses Return,
// leaves the field, or the window ends editing (Window::endEditing); onCommit then runs.
// With a formatter the field holds a number: a text the formatter refuses is not taken
// (the value stays the last good one), the field keeps showing what was typed, and
// lastError() tells why.
class TextField : public View {
 public:
  explicit TextField(const std::string& text = {});
  ~TextField() override;

  void setText(const std::string& text);
  std::string text() const;
  void setPlaceholder(const std::string& text);
  void setEditable(bool editable);
  bool isEditable() const;
  // Shows dots in place of the characters (passwords).
  void setSecure(bool secure);
  void setAlignment(TextAlignment alignment);
  // Draws the text in the disabled colour (grayed) or the standard label colour.
  void setGrayed(bool grayed);
  bool isGrayed() const;

  // Asked when the field is about to take the keyboard focus: while it answers false the
  // field refuses the focus (a field that is editable only in some states).
  std::function<bool()> shouldTakeFocus;

  void setFormatter(std::shared_ptr<Formatter> formatter);
  const std::shared_ptr<Formatter>& formatter() const;
  // The formatter's value of the committed text; none without a formatter or a value.
  std::optional<double> value() const;
  void setValue(double value);

  // Runs after every change the user makes, with the text as it stands.
  std::function<void(const std::string& text)> onChange;
  // Runs when an edit is committed (a changed text only).
  std::function<void()> onCommit;
  // Commits the text being edited now; false when the formatter refused it (the text
  // stays as typed).
  bool commitEditing();
  const std::string& lastError() const;

  // The field shows the property and sets it on every commit (continuous: on every
  // change).
  void bindText(Property<std::string>& text, bool continuous = false);
  // With a formatter: the field shows the number and sets it on every accepted commit.
  void bindValue(Property<double>& value);

  // Kit-internal: the text the user left, to be committed.
  void editingFinished();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
