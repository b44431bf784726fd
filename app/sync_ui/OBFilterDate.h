#pragma once

#include <string>
#include <vector>

#include "app/sync_ui/OBConfigureSyncPage.h"

class NTag;
namespace ob::kit {
class PopUpButton;
}

// The "Date" tab of the source filtering view: keeps only files modified within a
// period, or only those modified before it. The mode and the period are stored as
// "DateFilter", the mode's index, a comma and the period's title; the run reads the
// leading number of the title as the day count.
class OBFilterDate : public OBConfigureSyncPage {
 public:
  OBFilterDate();

  // The period titles in order; the leading number is the count of days.
  static const std::vector<std::string>& PeriodTitles();
  // The mode titles in order: the engine keeps only files modified before the period
  // for modes 1 and 3, only files modified within it for the others.
  static const std::vector<std::string>& ModeTitles();
  // The stored value for a mode and a period title.
  static std::wstring Compose(int mode, const std::string& period);

  ob::kit::PopUpButton* picker1 = nullptr;
  ob::kit::PopUpButton* picker2 = nullptr;

  void onPicker1() { saveSettings(); }
  void onPicker2() { saveSettings(); }
  void saveSettings();

 protected:
  void viewDidLoad() override;

 private:
  NTag& settings();
};
