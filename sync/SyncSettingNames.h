#pragma once

#include <string>
#include <vector>

// The names a sync's settings may carry: every name the engine reads or writes. Names are
// compared without regard to ASCII case, as the engine reads them. Whatever takes settings
// from outside (the sync driver's command line) checks them here, since an unknown name
// is a typing mistake that the engine would silently read as "not set".
class SyncSettingNames {
 public:
  // The names as listed; "%d" in a name stands for one digit 0 to 7.
  static std::vector<std::string> All();
  static bool IsKnown(const std::string& name);
  // The names in one line, "%d" shown as "0..7".
  static std::string ListText();
  // Two names compared as the engine compares them: without regard to ASCII case.
  static bool SameName(const std::string& a, const std::string& b);
};
