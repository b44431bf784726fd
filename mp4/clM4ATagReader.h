#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/STNStdReport.h"
#include "tags/NTag.h"

class clM4AAtomList;

// Reads the iTunes-style item list of an M4A file's user data into an NTag. Damage is
// reported as information lines and passed over; reading never fails.
//
// Multi-value modes (setting "M4aMultiTagHandling"): 0 repeated items in file order, 1 in
// reverse order, 2 also split one value at "/" (except the names that hold a "/").
class clM4ATagReader {
public:
  explicit clM4ATagReader(const STNStdReport& report = STNStdReport::Silent()) : Report(report) {}

  bool Read(const void* udta, uint64_t length, const STNStdReport& report, int multiMode);
  // As Read; the items it cannot map go to keep (cleared first) as type and payload.
  bool Initialize2(const void* udta, uint64_t length, const STNStdReport& report, clM4AAtomList* keep,
                   int multiMode);

  NTag Tags;
  STNStdReport Report;
  // The name spaces ("mean") of the freeform items read that are not iTunes' own, by item
  // name; the first item of a name counts.
  std::map<std::wstring, std::string> FreeformMeans;

private:
  bool ReadItem(const uint8_t* item, uint64_t length, int multiMode);
  void AddText(const wchar_t* name, const XStr& value, int multiMode);

  int pictureCount_ = 0;
  // Text values that held bytes that are not UTF-8 (kept whole, see tags/TagValueText.h).
  int mendedValues_ = 0;
};
