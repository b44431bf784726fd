#pragma once

#include <cstdint>

class XStr;

// Human-readable numbers, sizes and durations for progress lines, logs and the
// property panels. The separators are fixed ("," between groups of three digits,
// "." as decimal point, ":" between time fields), never taken from the system
// locale, so that logs and reports read the same on every machine.
class XFormat {
 public:
  // Inserts thousands separators into a decimal number text in place
  // ("1234567" -> "1,234,567", "-1234.5" -> "-1,234.5").
  static void GroupDigits(XStr& number);
  static XStr IntGrouped(int64_t value);
  static XStr UInt64Grouped(uint64_t value);
  static XStr DoubleGrouped(double value, int decimals, bool keepTrailingZeros);

  // Duration styles: 0 words ("1 hour 1 minute", "1.5 seconds"), 1 "m:ss" or
  // "h:mm:ss", 2 "hh:mm:ss", 3 "hh:mm:ss.mmm", 4 words without milliseconds.
  // Any other style gives the empty text.
  static XStr Duration(int64_t milliseconds, int style);
  // "1.5 GB", "2 KB", "1 byte"; inKB writes every size in whole kilobytes.
  static XStr ByteSize(int64_t bytes, bool inKB);
};
