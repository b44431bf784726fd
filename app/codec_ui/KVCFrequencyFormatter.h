#pragma once

#include <optional>
#include <string>

#include "app/kit/Formatter.h"

// Frequencies in whole hertz: 44100 shows as "44100 Hz"; typed text may carry "Hz",
// "kHz", "MHz" or "GHz" ("1.2 kHz" is 1200 Hz, "48000 Hz" and "48000" 48000 Hz); one
// beyond minValue or maxValue is refused with a message naming the limits. Without a unit
// the number is whole hertz and a fraction is dropped.
class KVCFrequencyFormatter : public ob::kit::Formatter {
public:
  std::optional<double> minValue;
  std::optional<double> maxValue;

  static std::string formatNumber(double value);
  std::string stringForValue(double value) const override;
  // Text without a leading number is refused with a message.
  bool valueForString(const std::string& text, double& value, std::string& error) const override;
};
