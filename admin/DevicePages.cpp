#include "admin/DevicePages.h"

#include "admin/Controls.h"

namespace ql::admin {

namespace {
std::vector<std::string> Texts(const std::vector<NumberedItem>& items) {
  std::vector<std::string> texts;
  for (const NumberedItem& i : items) texts.emplace_back(i.text);
  return texts;
}

std::vector<NumberedItem> Timeouts(const char* immediate) {
  return {{"OPOS_FOREVER", -1}, {immediate, 0},    {"100 mSec", 100}, {"200 mSec", 200},
          {"300 mSec", 300},    {"400 mSec", 400}, {"500 mSec", 500}, {"600 mSec", 600},
          {"700 mSec", 700},    {"800 mSec", 800}, {"900 mSec", 900}, {"1 Sec", 1000},
          {"2 Sec", 2000},      {"3 Sec", 3000},   {"4 Sec", 4000},   {"5 Sec", 5000},
          {"10 Sec", 10000},    {"20 Sec", 20000}, {"30 Sec", 30000}, {"45 Sec", 45000},
          {"1 Min", 60000}};
}

const std::vector<NumberedItem>& PowerNotifyItems() {
  static const std::vector<NumberedItem> items = {{"OPOS_PN_DISABLED", 0}, {"OPOS_PN_ENABLED", 1}};
  return items;
}
const std::vector<NumberedItem>& BinaryConversionItems() {
  static const std::vector<NumberedItem> items = {
      {"OPOS_BC_NONE", 0}, {"OPOS_BC_NIBBLE", 1}, {"OPOS_BC_DECIMAL", 2}};
  return items;
}
}  // namespace

const std::vector<NumberedItem>& ClaimTimeoutItems() {
  static const std::vector<NumberedItem> items = Timeouts("0 (immediate)");
  return items;
}
const std::vector<NumberedItem>& ReadWeightTimeoutItems() {
  static const std::vector<NumberedItem> items = Timeouts("0");
  return items;
}
const std::vector<NumberedItem>& HealthLevelItems() {
  static const std::vector<NumberedItem> items = {
      {"OPOS_CH_INTERNAL", 1}, {"OPOS_CH_EXTERNAL", 2}, {"OPOS_CH_INTERACTIVE", 3}};
  return items;
}

DevicePages::DevicePages(AdminApp& app, View& view, std::function<ql::OPOSScale*()> control,
                         std::function<std::string()> device)
    : lstClaimTimeout(view, ctl::lstClaimTimeout, Texts(ClaimTimeoutItems())),
      lstCheckHealth(view, ctl::lstCheckHealth, Texts(HealthLevelItems())),
      lstPowerNotify(view, ctl::lstPowerNotify, Texts(PowerNotifyItems())),
      lstBinaryConversion(view, ctl::lstBinaryConversion, Texts(BinaryConversionItems())),
      Combo1(view, ctl::Combo1, Texts(HealthLevelItems())),
      Combo2(view, ctl::Combo2, Texts(HealthLevelItems())),
      Combo3(view, ctl::Combo3, Texts(HealthLevelItems())),
      lstReadWeightTimeout(view, ctl::lstReadWeightTimeout, Texts(ReadWeightTimeoutItems())),
      chkDeviceEnabled(view, ctl::chkDeviceEnabled),
      chkFreezeEvents(view, ctl::chkFreezeEvents),
      chkDataEventEnabled(view, ctl::chkDataEventEnabled),
      chkAutoDisable(view, ctl::chkAutoDisable),
      chkAsyncMode(view, ctl::chkAsyncMode),
      chkLatch(view, ctl::chkLatch),
      chkMfgAllow0(view, ctl::chkMfgAllow0),
      app_(app),
      view_(view),
      control_(std::move(control)),
      device_(std::move(device)) {}

void DevicePages::Form_Load() {}
void DevicePages::ClearSelections() {}
void DevicePages::ShowControlObjectInfo(const std::string&) {}
bool DevicePages::QueryUnload(std::function<void()>) { return true; }
bool DevicePages::UserSelected(std::string_view, int) { return false; }
bool DevicePages::UserClicked(std::string_view) { return false; }
void DevicePages::DataEvent(std::int32_t) {}
void DevicePages::ErrorEvent(std::int32_t, std::int32_t, std::int32_t, std::int32_t&) {}

}  // namespace ql::admin
