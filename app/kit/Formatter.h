#pragma once

#include <optional>
#include <string>

namespace ob::kit {

// Turns a number into the text a field shows and a typed text back into a number, in
// place of the original toolkit's formatters. A TextField with a formatter shows
// stringForValue of its value and accepts only what valueForString accepts.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string stringForValue(double value) const = 0;
  // The value of a typed text; false, with a message for the user, when it is not one.
  virtual bool valueForString(const std::string& text, double& value, std::string& error) const = 0;
  // Whether a text being typed may stand so far (default: every text).
  virtual bool isPartialStringValid(const std::string& text) const { return true; }
};

// Decimal numbers with a fixed count of decimals, within an optional range; a value out
// of range is refused with a message naming the range.
class NumberFormatter : public Formatter {
 public:
  explicit NumberFormatter(int decimals = 0, std::optional<double> minimum = std::nullopt,
                           std::optional<double> maximum = std::nullopt);
  std::string stringForValue(double value) const override;
  bool valueForString(const std::string& text, double& value, std::string& error) const override;
  bool isPartialStringValid(const std::string& text) const override;

 private:
  int decimals_;
  std::optional<double> minimum_;
  std::optional<double> maximum_;
};

}  // namespace ob::kit
