#pragma once

#include <cstdint>

// A calendar time as sixteen-bit fields, the form in which file times are shown and
// set field by field. Produced here, Milliseconds is always 0.
struct XSystemTime {
  uint16_t Year = 0;       // e.g. 2024
  uint16_t Month = 0;      // 1-12
  uint16_t DayOfWeek = 0;  // 0 = Sunday
  uint16_t Day = 0;        // 1-31
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Milliseconds = 0;
};
