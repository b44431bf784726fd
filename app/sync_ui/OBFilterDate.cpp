#include "app/sync_ui/OBFilterDate.h"

#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "foundation/text/XStr2Number.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(OBFilterDate& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setSpacing(10);
  auto* note = view->add<kit::Label>("Sync files by the date they were last modified.");
  note->setWraps(true);
  note->setExpands(true, false);
  auto row = std::make_unique<kit::View>(kit::Layout::Horizontal);
  row->setSpacing(8);
  owner.picker1 = row->add<kit::PopUpButton>();
  owner.picker1->setIdentifier("mode");
  owner.picker1->onSelect = [&owner](int) { owner.onPicker1(); };
  owner.picker2 = row->add<kit::PopUpButton>();
  owner.picker2->setIdentifier("period");
  owner.picker2->onSelect = [&owner](int) { owner.onPicker2(); };
  row->addStretch();
  view->addView(std::move(row));
  view->addStretch();
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<OBFilterDate>("OBFilterDate", BuildLayout);

int64_t LeadingNumber(const std::string& text) {
  const XStr wide = XStr::FromUTF8(text.c_str());
  return XStr2Number::Str_Int64(wide.p);
}

}  // namespace

OBFilterDate::OBFilterDate() : OBConfigureSyncPage("OBFilterDate") {
  (void)registered;
  setTitle("Date");
}

NTag& OBFilterDate::settings() { return *host()->settings(); }

const std::vector<std::string>& OBFilterDate::PeriodTitles() {
  static const std::vector<std::string> titles = {
      "[date not checked, all files included]",
      "1 Day (24 hours)",
      "2 Days",
      "3 Days",
      "4 Days",
      "5 Days",
      "6 Days",
      "7 Days (1 week)",
      "14 Days (2 weeks)",
      "21 Days (3 weeks)",
      "30 Days (1 month)",
      "60 Days (2 months)",
      "91 Days (1/4 year)",
      "182 Days (1/2 year)",
      "273 Days (3/4 year)",
      "365 Days (1 year)",
  };
  return titles;
}

const std::vector<std::string>& OBFilterDate::ModeTitles() {
  static const std::vector<std::string> titles = {
      "Only files modified within the last",
      "Only files not modified within the last",
  };
  return titles;
}

std::wstring OBFilterDate::Compose(int mode, const std::string& period) {
  // The day count is stored as a number of its own, not as the shown title: the first
  // title holds a comma, and a value of three parts reads as no filter and mode 0, so
  // the mode chosen with it would be lost. The run takes the same leading number either
  // way.
  return std::to_wstring(mode) + L"," + std::to_wstring(LeadingNumber(period));
}

void OBFilterDate::viewDidLoad() {
  int mode = 0;
  int days = 0;
  const XStr stored = settings().GetTag(L"DateFilter");
  clsSyncManager::ParseDateFilter(stored.p, mode, days);
  for (const std::string& title : ModeTitles()) picker1->addItem(title);
  for (const std::string& title : PeriodTitles()) picker2->addItem(title);
  picker2->selectItemAtIndex(0);
  for (size_t i = 0; i < PeriodTitles().size(); ++i) {
    if (LeadingNumber(PeriodTitles()[i]) == days) {
      picker2->selectItemAtIndex(static_cast<int>(i));
      break;
    }
  }
  // The run tells only modes 1 and 3 (files before the period) from the others; a mode
  // this page does not list shows as the item that does the same.
  const int item = (mode >= 0 && mode < static_cast<int>(ModeTitles().size())) ? mode
                   : (mode == 3)                                                ? 1
                                                                                : 0;
  picker1->selectItemAtIndex(item);
}

void OBFilterDate::saveSettings() {
  const int mode = picker1->indexOfSelectedItem();
  settings().SetTag(L"DateFilter", Compose(mode < 0 ? 0 : mode, picker2->titleOfSelectedItem()).c_str());
}
