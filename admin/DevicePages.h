// The "Common", "Specific" and "Advanced" pages: the scale driven through the
// window's OPOS Scale control object exactly as a point-of-sale application
// drives it, with the result codes shown after every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AdminApp.h"
#include "admin/Lists.h"
#include "admin/TestReport.h"
#include "admin/View.h"
#include "control/OPOSScale.h"

namespace ql::admin {

// "CALL failed: RESULT, extended code NAME (NUMBER)." for an error box.
// What the device pages say while the built-in control object is in use.
inline constexpr const char* kBuiltInNote =
    "The built-in control object is in use: point-of-sale programs need the standard OPOS Scale "
    "control object (OPOS.Scale) installed.";

std::string FailedCallText(const std::string& call, std::int32_t rc, std::int32_t rce,
                           const std::string& rceName);

// A list item and the number it stands for.
struct NumberedItem {
  const char* text;
  std::int32_t number;
};
const std::vector<NumberedItem>& ClaimTimeoutItems();
const std::vector<NumberedItem>& ReadWeightTimeoutItems();
const std::vector<NumberedItem>& HealthLevelItems();
const std::vector<NumberedItem>& DirectIOCommandItems();
// The number an editable list's text stands for: an item's text, or a whole
// number as typed (blanks around it allowed); nullopt for anything else.
std::optional<std::int32_t> TypedNumber(const std::string& text,
                                        const std::vector<NumberedItem>& items);

// Display forms: a currency amount in ten-thousandths with at most four
// decimals and no trailing zeros; a weight with at least three digits.
std::string CurrencyText(ql::Currency value, const std::string& decimalSeparator);
std::string WeightText(std::int32_t weight);
// A weight in thousandths of its unit as a reader takes it: "2.500 kg"; a
// unit with no symbol leaves the number bare.
std::string WeightInUnitText(std::int32_t weight, std::int32_t unit);
// A status event in words: "stable weight 2.500 kg" (liveWeight and unit
// count only for a stable weight), "unstable", "zero" and so on.
std::string StatusUpdateText(std::int32_t status, std::int32_t liveWeight, std::int32_t unit);
// SCAL_SUE_STABLE_WEIGHT and the like; "" for a status without a name.
std::string StatusUpdateName(std::int32_t status);
// The unit price text as typed when it is a price with two decimals of at
// most six characters; else "0.00" (the caller beeps).
std::string NormalizeUnitPriceText(const std::string& text, bool* refused = nullptr);
// A price text with a point as decimal separator, in ten-thousandths.
ql::Currency ParseUnitPrice(const std::string& text);

class DevicePages : public ql::ScaleControlHost {
 public:
  // control() is the window's control object (nullptr before load and
  // after unload); device() is the profile list's text.
  DevicePages(AdminApp& app, View& view, std::function<ql::OPOSScale*()> control,
              std::function<std::string()> device);

  // Window load: records false, status bars drawn.
  void Form_Load();
  // No item of the claim time-out, binary conversion and power lists
  // selected; the first read-weight time-out selected.
  void ClearSelections();

  // Shared display procedures.
  void ShowResultCodes();
  void ShowDirectIOResultCodes();
  void ShowState();
  void ShowDeviceStatus();
  void ShowEnabledState();
  void ClearEnabledState();
  void EnableClaimedControls();
  void ResetAfterClose();
  // The control object's version and description, the notice on "Common",
  // and on the other device pages a note when the built-in one is in use.
  void ShowControlObjectInfo(const std::string& notice);
  void RefreshAfterOpen();
  // The line above the status bars: the profile that is open with the port
  // and settings in effect (and stored ones that differ), else the one
  // selected with its port and settings as stored now.
  void ShowProfileUnderTest();

  // "Common"
  void cmdOpen_Click();
  void cmdClaimDevice_Click();
  void cmdReleaseDevice_Click();
  void cmdClose_Click();
  void cmdCheckHealth_Click();
  void cmdClearInput_Click();
  void cmdDirectIO_Click();
  void cmdRefreshState_Click();
  void cmdRefreshDataCount_Click();
  // A click on a property label; false when it is not one.
  bool PropertyLabel_Click(std::string_view label);
  static bool IsPropertyLabel(std::string_view label);

  // "Specific"
  void cmdReadWeight_Click();
  void cmdZeroScale_Click();
  void cmdDisplayText_Click();
  void cmdReadSalesPrice_Click();
  void cmdReadUnitPrice_Click();
  void cmdWriteUnitPrice_Click();
  void cmdTareWeight_Click();

  // "Advanced": vendor commands
  void cmdProto_Click();
  void cmdGetTransaction_Click();

  // Control-object events.
  void DataEvent(std::int32_t Status) override;
  void ErrorEvent(std::int32_t ResultCode, std::int32_t ResultCodeExtended, std::int32_t ErrorLocus,
                  std::int32_t& ErrorResponse) override;
  // Live weight: lblLiveWeight says what the event tells, the report records it.
  void StatusUpdateEvent(std::int32_t Status) override;

  // Whether the window may go now. While a control-object call is under way
  // it may not: the device is closed, which ends the call, and unload() runs
  // once the call has returned.
  bool QueryUnload(std::function<void()> unload);
  // A control-object call is under way (its handler has not returned).
  bool InCall() const { return calls_ > 0; }

  // A user's choice or click; false when the control is not these pages'.
  // While a call is under way, everything but Close is ignored.
  bool UserSelected(std::string_view list, int index);
  bool UserClicked(std::string_view control);
  // Esc or Alt+L from any page: while a call waits, Close as its button
  // would, which ends the wait; false when nothing waits.
  bool EndWait();

  // The session so far as a plain-text report: a verdict, machine, date,
  // versions, control object, the values of every profile the session
  // used and each call.
  std::string ReportText();
  const TestReport& Report() const { return app_.report; }
  // The profile a report names in its file name: the open one, else the
  // one selected.
  std::string ProfileUnderTest() const;

  // What Copy takes from control (a label of the weight or of the result
  // codes, or a status bar): "" when control has nothing to copy.
  std::string CopyText(std::string_view control);

  // The device buttons and boxes, which are unavailable while a call waits
  // (all but Close).
  static bool IsDeviceControl(std::string_view control);

  // Whether the device holds its port (the raw serial test must not open it).
  bool Claimed() const { return mbln_Claimed; }
  // The last call's result code and the last weight read, as the pages show them.
  std::int32_t LastResultCode() const { return mlng_LastResultCode; }
  std::int32_t LastWeight() const { return mlng_LastWeight; }

 private:
  ListControl lstClaimTimeout, lstCheckHealth, lstPowerNotify, lstBinaryConversion, Combo1, Combo2,
      Combo3, lstReadWeightTimeout;
  CheckControl chkDeviceEnabled, chkFreezeEvents, chkDataEventEnabled, chkAutoDisable, chkAsyncMode,
      chkLatch, chkMfgAllow0, chkStatusNotify;

  std::int32_t mlng_LastResultCode = 0;
  std::int32_t mlng_LastResultCodeExtended = 0;
  std::int32_t mlng_LastWeight = 0;
  // The pages' record of the device, kept by the Common page's calls.
  bool mbln_Opened = false;
  bool mbln_Claimed = false;
  bool mbln_Enabled = false;
  ql::OPOSScale& Control();
  // Runs a user's action: counts it as a call under way and reports an
  // automation failure as one box.
  void CallControl(const std::function<void()>& action);
  void SetPanel(int panel, const std::string& text);
  void ShowCodes(bool directIO);
  void ShowCodes(std::int32_t rc, std::int32_t rce, bool directIO);
  // A method's own result, not what the control reports after it.
  void ShowCallResult(std::int32_t result);
  // A box with the reason in words when the codes last shown are a refusal.
  void ShowRefusal(const std::string& call);
  // "CALL failed: RESULT, extended code NAME (NUMBER)." from the codes last shown.
  std::string FailedCall(const std::string& call) const;
  // lblResultCode and panel 4.
  void ShowResultCodeName(std::int32_t rc);
  // Boolean property boxes: write, show codes, read back; returns the
  // value read back.
  std::int32_t BooleanBox_Click(CheckControl& box, void (ql::OPOSScale::*set)(std::int32_t),
                                std::int32_t (ql::OPOSScale::*get)());
  void SettingList_Click(ListControl& list, void (ql::OPOSScale::*set)(std::int32_t),
                         std::int32_t (ql::OPOSScale::*get)());
  // Show a value read from the device; showing it writes nothing back.
  void SetBoxFrom(CheckControl& box, std::int32_t value) { box.Show(value == ql::kOposTrue); }
  void SelectNumbered(ListControl& list, std::int32_t value);
  void ShowEnabledFromDevice();
  // StatusNotify and the live weight, shown only on a device that reports
  // its status (CapStatusUpdate).
  void ShowStatusUpdate(bool capable);
  void ShowClaimed();
  // lblWeightUnit; returns the unit read.
  std::int32_t ShowWeightUnit();
  // lblWeightInUnit: the last weight in the unit it was read in.
  void ShowWeightInUnit(std::int32_t unit);
  // One vendor command: DirectIO with an empty string; returns its result.
  std::int32_t SendDirectIO(std::int32_t command, std::int32_t data = 0);
  // The selected item's number or the number typed into the list's field.
  std::optional<std::int32_t> Parameter(const ListControl& list,
                                        const std::vector<NumberedItem>& items);
  // lblWeight and mlng_LastWeight; nullopt empties the label, the record 0.
  void ShowWeight(std::optional<std::int32_t> weight);
  void ReadWeightAction();
  void ReadUnitPriceAction();
  void ReadSalesPriceAction();
  // A user's action: while its call waits (the service object pumps
  // messages), panels 4 and 5 say what is waiting and that Close ends it,
  // and the device controls but Close are unavailable.
  void CallControlShowingBusy(std::string_view control, const std::function<void()>& action);

  AdminApp& app_;
  View& view_;
  std::function<ql::OPOSScale*()> control_;
  std::function<std::string()> device_;
  int calls_ = 0;
  // Counts successful closes, so that a call can tell that the device was
  // closed underneath it.
  int closes_ = 0;
  std::function<void()> pendingUnload_;
  // What panels 1 to 5 show (index 0 unused).
  std::string panels_[6];
  // The profile of the open device; empty while none is open.
  std::string openedProfile_;
  // Its port, baud rate, data bits and parity as stored when it was opened.
  std::vector<std::string> openedSettings_;
  std::vector<std::string> StoredPortSettings(const std::string& name);
  std::string lastExtendedName_;
  // The values of each profile as the session opened it, for the report:
  // a profile opened twice with the same values is listed once.
  struct UsedProfile {
    std::string name;
    std::string openedAt;
    std::vector<std::pair<std::string, std::string>> values;
  };
  std::vector<UsedProfile> usedProfiles_;
  std::vector<std::pair<std::string, std::string>> ProfileValues(const std::string& name);
  // What the last Open learnt of the service object, for the report.
  std::string soDescription_, soVersion_;
  // One line of the report for a click on control.
  // endedByClose: the installer closed the device to end the call's wait,
  // which makes its result no failure of the device.
  void RecordCall(std::string_view control, const std::string& argument, bool called,
                  bool endedByClose = false);
  std::string ReportArgument(std::string_view control);
};

}  // namespace ql::admin
