#pragma once

#include <optional>
#include <string>

#include "app/kit/Formatter.h"

// Levels with their unit: -3 shows as "-3 dB", -3.5 as "-3.50 dB"; typed text may carry
// the unit or not ("3 dB", "-6db", "-6.5"); a level beyond minValue or maxValue is refused
// with a message naming the limits.
class KVCDecibelFormatter : public ob::kit::Formatter {
public:
  std::optional<double> minValue;
  std::optional<double> maxValue;

  // The number's text without unit.
  static std::string formatNumber(double value);
  std::string stringForValue(double value) const override;
  // Text without a leading number is refused, with a message saying what a level looks
  // like, rather than taken as 0 dB.
  bool valueForString(const std::string& text, double& value, std::string& error) const override;
};
