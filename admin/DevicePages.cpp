/*
 * Presents the device pages: each button, box and list of "Common", "Specific" and "Advanced"
 * becomes a call on the scale control that control_ supplies, and the outcome lands in labels, the
 * status bars' panels and the session's test report. UserClicked and UserSelected route the view's
 * input; device calls pass through CallControlShowingBusy and CallControl, which count nesting in
 * calls_ so that a click arriving while the service object pumps messages is dropped, except
 * Close, and a window close requested meanwhile waits in pendingUnload_. ShowCodes keeps the last
 * result and extended code in mlng_LastResultCode, mlng_LastResultCodeExtended and panels 4 and 5,
 * which FailedCall and RecordCall read later. closes_ counts successful Closes so that a handler
 * can tell that its wait was ended by Close. Open records the profile's stored values in
 * usedProfiles_, and ReportText joins them with the program's details into the report header.
 */
#include "admin/DevicePages.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

#include "admin/Controls.h"
#include "common/CodeNames.h"
#include "common/Currency.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"

namespace ql::admin {

namespace {
// Only the items' texts go into a list control; the numbers stay in the item table, found again by
// position in Parameter or by text in TypedNumber.
std::vector<std::string> Texts(const std::vector<NumberedItem>& items) {
  std::vector<std::string> texts;
  for (const NumberedItem& i : items) texts.emplace_back(i.text);
  return texts;
}

// Time-outs in milliseconds: the first item is -1 for OPOS_FOREVER and the second is 0 under the
// caller's wording. The list controls are built from this order, so reordering changes what a
// selected index sends.
std::vector<NumberedItem> Timeouts(const char* immediate) {
  return {{"OPOS_FOREVER", -1}, {immediate, 0},    {"100 mSec", 100}, {"200 mSec", 200},
          {"300 mSec", 300},    {"400 mSec", 400}, {"500 mSec", 500}, {"600 mSec", 600},
          {"700 mSec", 700},    {"800 mSec", 800}, {"900 mSec", 900}, {"1 Sec", 1000},
          {"2 Sec", 2000},      {"3 Sec", 3000},   {"4 Sec", 4000},   {"5 Sec", 5000},
          {"10 Sec", 10000},    {"20 Sec", 20000}, {"30 Sec", 30000}, {"45 Sec", 45000},
          {"1 Min", 60000}};
}

// Items of these lists carry their own position as number.
const std::vector<std::string> kPowerNotifyItems = {"OPOS_PN_DISABLED", "OPOS_PN_ENABLED"};
// SettingList_Click writes the selected index as the property value, and SelectNumbered shows a
// value by using it as the index, so an item inserted anywhere but at the end would shift every
// value after it.
const std::vector<std::string> kBinaryConversionItems = {"OPOS_BC_NONE", "OPOS_BC_NIBBLE",
                                                         "OPOS_BC_DECIMAL"};

// Used when a list has neither a selection nor typed text that TypedNumber accepts; the call is
// then not made.
constexpr const char* kMissingTitle = "Method parameter missing";
constexpr const char* kMissingTimeout = "Please select a 'timeout' duration for this method.";
constexpr const char* kMissingLevel = "Please select a test 'level' for this method.";

// Only kOposTrue reads as yes; every other value, including any unexpected one, shows NO or FALSE.
std::string YesNo(std::int32_t value) { return value == ql::kOposTrue ? "YES" : "NO"; }
std::string TrueFalse(std::int32_t value) { return value == ql::kOposTrue ? "TRUE" : "FALSE"; }

// Why the device refused a call, as an installer can act on it.
std::string RefusalReason(std::int32_t rc) {
  // Maps the result code that ShowCodes kept to advice an installer can follow; any code not
  // listed, such as OPOS_E_FAILURE or OPOS_E_EXTENDED, gets the generic line. Success never
  // arrives here because ShowRefusal returns first.
  switch (rc) {
    case OPOS_E_CLOSED:
      return "The device is not open: click Open first.";
    case OPOS_E_CLAIMED:
      return "Another application holds the device.";
    case OPOS_E_NOTCLAIMED:
      return "The device is not claimed: click ClaimDevice first.";
    case OPOS_E_NOSERVICE:
      return "The service object could not be loaded.";
    case OPOS_E_DISABLED:
      return "The device is not enabled.";
    case OPOS_E_ILLEGAL:
      return "The device does not allow this call now.";
    case OPOS_E_NOHARDWARE:
      return "The scale is not connected or not switched on.";
    case OPOS_E_OFFLINE:
      return "The scale is off line.";
    case OPOS_E_TIMEOUT:
      return "The port or the scale did not answer in time: check that the scale is switched "
             "on and cabled to the profile's port, and the profile's port settings.";
    case OPOS_E_BUSY:
      return "The device is busy with another call.";
    default:
      return "The device reported a failure: check the profile's port and settings and the "
             "scale.";
  }
}

// The text Combo3 shows as its prompt; cmdDirectIO_Click sends an empty string while the field
// still holds it.
constexpr const char* kStringPrompt = "'pString' parameter";
constexpr const char* kMissingCommand = "Please select a 'command' for this method.";
}  // namespace

// Function-local statics build each table once, on first use, so the list controls built in the
// constructor and the handlers reading numbers later share one vector and its positions.
const std::vector<NumberedItem>& ClaimTimeoutItems() {
  static const std::vector<NumberedItem> items = Timeouts("0 (immediate)");
  return items;
}
const std::vector<NumberedItem>& ReadWeightTimeoutItems() {
  static const std::vector<NumberedItem> items = Timeouts("0");
  return items;
}
// Serves lstCheckHealth, and also the data and string lists of DirectIO (Combo2, Combo3), so
// choosing an item there sends that level's number.
const std::vector<NumberedItem>& HealthLevelItems() {
  static const std::vector<NumberedItem> items = {{"OPOS_CH_INTERNAL", OPOS_CH_INTERNAL},
                                                  {"OPOS_CH_EXTERNAL", OPOS_CH_EXTERNAL},
                                                  {"OPOS_CH_INTERACTIVE", OPOS_CH_INTERACTIVE}};
  return items;
}

// Combo1's commands; cmdDirectIO_Click sends the number at the chosen position, or one typed as a
// name or digits.
const std::vector<NumberedItem>& DirectIOCommandItems() {
  static const std::vector<NumberedItem> items = {{"QL_DIO_GETPROTOCOL", QL_DIO_GETPROTOCOL},
                                                  {"QL_DIO_ACCEPTZERO", QL_DIO_ACCEPTZERO},
                                                  {"QL_DIO_REJECTZERO", QL_DIO_REJECTZERO},
                                                  {"QL_DIO_LATCHENABLE", QL_DIO_LATCHENABLE},
                                                  {"QL_DIO_LATCHDISABLE", QL_DIO_LATCHDISABLE},
                                                  {"QL_DIO_GETTRANSACTION", QL_DIO_GETTRANSACTION}};
  return items;
}

// Turns what was typed into a list's field into a number. After trimming spaces, an exact item
// text maps to its number; otherwise an optional minus and 1 to 10 digits within the int32 range
// are accepted. Examples: "  1 Sec " becomes 1000, "-5" becomes -5, and "4294967296", "+5", "1.5",
// "-" and all-spaces give nullopt.
std::optional<std::int32_t> TypedNumber(const std::string& text,
                                        const std::vector<NumberedItem>& items) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  // The trimmed text cannot be empty: a non-space character exists, so the last one is at or after
  // the first.
  const std::string t = text.substr(first, text.find_last_not_of(' ') - first + 1);
  for (const NumberedItem& i : items) {
    if (t == i.text) return i.number;
  }
  // A leading minus is taken off before the digit check, so "-" alone leaves no digits and is
  // refused.
  const bool negative = t[0] == '-';
  const std::string digits = t.substr(negative ? 1 : 0);
  // The 10-digit cap keeps stoll inside long long and away from its out-of-range exception; the
  // range check below then refuses values such as 9999999999.
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const long long value = (negative ? -1 : 1) * std::stoll(digits);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string CurrencyText(ql::Currency value, const std::string& decimalSeparator) {
  return ql::CurrencyText(value, decimalSeparator);
}

// Pads the magnitude to at least three digits and puts the sign before the padding: 5 gives "005",
// -42 gives "-042", 12345 stays "12345". The magnitude is taken as long long so that the lowest
// int32 value has a positive counterpart.
std::string WeightText(std::int32_t weight) {
  const long long magnitude = std::llabs(static_cast<long long>(weight));
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return (weight < 0 ? "-" : "") + digits;
}

// Reads the weight as thousandths of the unit: 1234 gives "1.234", and -5 gives "-0.005". Adding
// 1000 to the remainder and dropping the first digit pads the fraction to three digits. A unit
// other than the four listed gets no symbol.
std::string WeightInUnitText(std::int32_t weight, std::int32_t unit) {
  const long long magnitude = std::llabs(static_cast<long long>(weight));
  std::string text = (weight < 0 ? "-" : "") + std::to_string(magnitude / 1000) + "." +
                     std::to_string(1000 + magnitude % 1000).substr(1);
  const char* symbol = unit == SCAL_WU_GRAM       ? " g"
                       : unit == SCAL_WU_KILOGRAM ? " kg"
                       : unit == SCAL_WU_OUNCE    ? " oz"
                       : unit == SCAL_WU_POUND    ? " lb"
                                                  : "";
  return text + symbol;
}

// Accepts only digits with a single point followed by exactly two digits, at most six characters
// in all. "12.50" and ".50" pass; "12.5", "1234.56", "1,50", "-1.00" and "" are refused and come
// back as "0.00", with *refused set whenever a flag is given.
std::string NormalizeUnitPriceText(const std::string& text, bool* refused) {
  const std::size_t point = text.find('.');
  bool fits = !text.empty() && text.size() <= 6 && point != std::string::npos &&
              text.size() - point - 1 == 2 && text.find('.', point + 1) == std::string::npos;
  for (char c : text) fits = fits && ((c >= '0' && c <= '9') || c == '.');
  if (refused) *refused = !fits;
  return fits ? text : "0.00";
}

// A text ParseCurrency refuses gives 0 rather than whatever it left in value.
ql::Currency ParseUnitPrice(const std::string& text) {
  ql::Currency value = 0;
  return ql::ParseCurrency(text, &value) ? value : 0;
}

// Each list control gets its items' texts here, in table order, so its indexes match the tables
// that Parameter and the handlers read. The handlers wired below capture this and act on the
// control current at the time of each click.
DevicePages::DevicePages(AdminApp& app, View& view, std::function<ql::OPOSScale*()> control,
                         std::function<std::string()> device)
    : lstClaimTimeout(view, ctl::lstClaimTimeout, Texts(ClaimTimeoutItems())),
      lstCheckHealth(view, ctl::lstCheckHealth, Texts(HealthLevelItems())),
      lstPowerNotify(view, ctl::lstPowerNotify, kPowerNotifyItems),
      lstBinaryConversion(view, ctl::lstBinaryConversion, kBinaryConversionItems),
      Combo1(view, ctl::Combo1, Texts(DirectIOCommandItems())),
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
      chkStatusNotify(view, ctl::chkStatusNotify),
      app_(app),
      view_(view),
      control_(std::move(control)),
      device_(std::move(device)) {
  using S = ql::OPOSScale;
  chkDeviceEnabled.OnClick([this] {
    const bool wanted = chkDeviceEnabled.Checked();
    // closes_ is read before the write: a DeviceEnabled write can wait on the scale, and if a
    // Close ends that wait closes_ moves on, so no refusal box follows.
    const int closes = closes_;
    const std::int32_t enabled =
        BooleanBox_Click(chkDeviceEnabled, &S::SetDeviceEnabled, &S::DeviceEnabled);
    // The labels follow what the device reports after the write, not the state the box asked for;
    // a refused enable therefore clears them.
    if (enabled == ql::kOposTrue) {
      ShowEnabledState();
    } else {
      ClearEnabledState();
    }
    // An enable the installer ended with Close is no refusal.
    if (closes == closes_)
      ShowRefusal(std::string("DeviceEnabled = ") + (wanted ? "TRUE" : "FALSE"));
  });
  chkFreezeEvents.OnClick(
      [this] { BooleanBox_Click(chkFreezeEvents, &S::SetFreezeEvents, &S::FreezeEvents); });
  chkDataEventEnabled.OnClick([this] {
    BooleanBox_Click(chkDataEventEnabled, &S::SetDataEventEnabled, &S::DataEventEnabled);
  });
  chkAutoDisable.OnClick(
      [this] { BooleanBox_Click(chkAutoDisable, &S::SetAutoDisable, &S::AutoDisable); });
  chkAsyncMode.OnClick([this] { BooleanBox_Click(chkAsyncMode, &S::SetAsyncMode, &S::AsyncMode); });
  lstPowerNotify.OnClick(
      [this] { SettingList_Click(lstPowerNotify, &S::SetPowerNotify, &S::PowerNotify); });
  lstBinaryConversion.OnClick([this] {
    SettingList_Click(lstBinaryConversion, &S::SetBinaryConversion, &S::BinaryConversion);
  });
  // This box writes SCAL_SN_* values rather than an OPOS boolean, so it does not go through
  // BooleanBox_Click.
  chkStatusNotify.OnClick([this] {
    ql::OPOSScale& c = Control();
    c.SetStatusNotify(chkStatusNotify.Checked() ? SCAL_SN_ENABLED : SCAL_SN_DISABLED);
    ShowResultCodes();
    // Refused while enabled: the box shows what the device kept.
    chkStatusNotify.Show(c.StatusNotify() == SCAL_SN_ENABLED);
  });
  // The vendor switches go through DirectIO, whose extended code is the command's own answer, so
  // they show it through ShowDirectIOResultCodes.
  chkLatch.OnClick([this] {
    SendDirectIO(chkLatch.Checked() ? QL_DIO_LATCHENABLE : QL_DIO_LATCHDISABLE);
    ShowDirectIOResultCodes();
  });
  chkMfgAllow0.OnClick([this] {
    SendDirectIO(chkMfgAllow0.Checked() ? QL_DIO_ACCEPTZERO : QL_DIO_REJECTZERO);
    ShowDirectIOResultCodes();
  });
}

// Asks control_ on every use, so the pages always address the control that is current at that
// moment.
ql::OPOSScale& DevicePages::Control() { return *control_(); }

// A selected item gives its number by position; with no selection, the field's typed text goes
// through TypedNumber, so typing "1 Sec" or "1000" yields the same 1000.
std::optional<std::int32_t> DevicePages::Parameter(const ListControl& list,
                                                   const std::vector<NumberedItem>& items) {
  if (list.Index() >= 0) return items[static_cast<std::size_t>(list.Index())].number;
  return TypedNumber(view_.GetText(list.Name()), items);
}

void DevicePages::CallControl(const std::function<void()>& action) {
  // Does nothing when there is no control. calls_ counts nesting because the service object may
  // pump messages during a wait and CallControl can be entered again; only the outermost exit runs
  // an unload that QueryUnload deferred. An AutomationError from action skips ShowState and
  // becomes one box, and calls_ still comes back down because ControlCalls catches it.
  if (!control_()) return;
  ++calls_;
  // Any call may move the device's state (an open, a close, an error).
  app_.ControlCalls([&] {
    action();
    ShowState();
  });
  --calls_;
  if (calls_ == 0 && pendingUnload_) {
    // The unload is moved out and the member cleared before it runs, so an unload that reaches
    // these pages again finds nothing pending.
    std::function<void()> unload = std::move(pendingUnload_);
    pendingUnload_ = nullptr;
    unload();
  }
}

// --- Shared display procedures ---------------------------------------------

void DevicePages::SetPanel(int panel, const std::string& text) {
  // panels_ keeps each text so later code can read it back: CopyText, RecordCall, and the busy
  // display when it restores panels 4 and 5.
  panels_[panel] = text;
  // Bar 2 is hidden and never written.
  for (int bar : {0, 1, 3}) view_.SetPanelText(ctl::sbrStatus[bar], panel, text);
}

// Panels 1 to 3 start at NO, and 4 and 5 hold only their prefixes, which CopyText treats as
// nothing to copy.
void DevicePages::Form_Load() {
  mbln_Opened = mbln_Claimed = mbln_Enabled = false;
  ShowStatusUpdate(false);
  ShowDeviceStatus();
  SetPanel(4, "RC: ");
  SetPanel(5, "RCE: ");
}

// The other lists lose their selection, but the read-weight timeout goes to its first item,
// OPOS_FOREVER (-1).
void DevicePages::ClearSelections() {
  lstClaimTimeout.Select(-1);
  lstBinaryConversion.Select(-1);
  lstPowerNotify.Select(-1);
  lstReadWeightTimeout.Select(0);
}

void DevicePages::ShowCodes(bool directIO) {
  ql::OPOSScale& c = Control();
  const std::int32_t rc = c.ResultCode();
  // Both codes come from the control as it stands now, so any property read made since the call
  // has already replaced them.
  ShowCodes(rc, c.ResultCodeExtended(), directIO);
}

// The method's return value is taken as the result code. Example: ClaimDevice returns
// OPOS_E_TIMEOUT; if ResultCode still reads OPOS_E_TIMEOUT its extended code is shown, otherwise
// 0.
void DevicePages::ShowCallResult(std::int32_t result) {
  ql::OPOSScale& c = Control();
  // A control that no longer reports the call's result (a closed one
  // answers OPOS_E_CLOSED) has no extended code of that call either.
  const std::int32_t rc = c.ResultCode();
  ShowCodes(result, rc == result ? c.ResultCodeExtended() : 0, false);
}

void DevicePages::ShowRefusal(const std::string& call) {
  // Reads the codes the preceding ShowCodes kept, so it must follow one. The box puts the advice
  // and the failed call's codes apart with two carriage returns.
  if (mlng_LastResultCode == OPOS_SUCCESS) return;
  app_.Box(RefusalReason(mlng_LastResultCode) + "\r\r" + FailedCall(call));
}

void DevicePages::ShowCodes(std::int32_t rc, std::int32_t rce, bool directIO) {
  // These two members feed FailedCall and ShowRefusal, which must report the same call as the
  // labels.
  mlng_LastResultCode = rc;
  ShowResultCodeName(rc);
  // An extended code beside a success can only be left over from an earlier
  // failure; a failure with none has nothing more to say, and the no-error
  // name beside it would read as an earlier call's.
  if (!directIO && rc == OPOS_SUCCESS) rce = 0;
  mlng_LastResultCodeExtended = rce;
  const bool nothingMore = !directIO && rc != OPOS_SUCCESS && rce == 0;
  // Choice of name: DirectIO uses GetDirectIOResultName; OPOS_E_EXTENDED uses
  // GetScaleExtendedName; any other code, success included with its rce forced to 0, uses
  // GetVendorExtendedName; a non-DirectIO failure with rce 0 gets an empty name.
  const std::string rceName = nothingMore             ? std::string()
                              : directIO              ? GetDirectIOResultName(rce)
                              : rc == OPOS_E_EXTENDED ? GetScaleExtendedName(rce)
                                                      : GetVendorExtendedName(rce);
  view_.SetText(ctl::lblResultCodeExtended, rceName);
  SetPanel(5, "RCE: " + rceName);
  // Kept so that FailedCall names the extended code exactly as the label does.
  lastExtendedName_ = rceName;
}

std::string FailedCallText(const std::string& call, std::int32_t rc, std::int32_t rce,
                           const std::string& rceName) {
  // Puts a name before the number only when the name exists and is not just the digits: rce 0 with
  // no name reads "extended code 0.", and a named one reads "extended code NAME (n).".
  const std::string number = std::to_string(rce);
  const std::string extended =
      rceName.empty() || rceName == number ? number : rceName + " (" + number + ")";
  return call + " failed: " + GetResultCodeName(rc) + ", extended code " + extended + ".";
}

std::string DevicePages::FailedCall(const std::string& call) const {
  // Valid only after a ShowCodes, whose kept codes it reports.
  return FailedCallText(call, mlng_LastResultCode, mlng_LastResultCodeExtended, lastExtendedName_);
}

void DevicePages::ShowResultCodeName(std::int32_t rc) {
  const std::string name = GetResultCodeName(rc);
  view_.SetText(ctl::lblResultCode, name);
  SetPanel(4, "RC: " + name);
}

void DevicePages::ShowResultCodes() { ShowCodes(false); }
void DevicePages::ShowDirectIOResultCodes() { ShowCodes(true); }

void DevicePages::ShowState() { view_.SetText(ctl::lblState, GetStateName(Control().State())); }

// The initial scale attributes frame can be edited only while these pages record the device as not
// open.
void DevicePages::ShowDeviceStatus() {
  SetPanel(1, mbln_Opened ? "Opened: YES" : "Opened: NO");
  SetPanel(2, mbln_Claimed ? "Claimed: YES" : "Claimed: NO");
  SetPanel(3, mbln_Enabled ? "Enabled: YES" : "Enabled: NO");
  view_.SetEnabled(ctl::frmInitialScaleAttributes, !mbln_Opened);
}

// Returns the unit it read, so callers can format the weight with it without a second read.
std::int32_t DevicePages::ShowWeightUnit() {
  const std::int32_t unit = Control().WeightUnit();
  view_.SetText(ctl::lblWeightUnit, GetWeightUnitName(unit));
  return unit;
}

void DevicePages::ShowWeightInUnit(std::int32_t unit) {
  view_.SetText(ctl::lblWeightInUnit, WeightInUnitText(mlng_LastWeight, unit));
}

// The capability labels are filled only while enabled; ClearEnabledState empties the same set, and
// also the unit and maximum weight.
void DevicePages::ShowEnabledState() {
  ql::OPOSScale& c = Control();
  mbln_Enabled = true;
  SetPanel(3, "Enabled: YES");
  ShowWeightUnit();
  view_.SetText(ctl::lblMaximumWeight, std::to_string(c.MaximumWeight()));
  view_.SetText(ctl::lblCapDisplay, YesNo(c.CapDisplay()));
  view_.SetText(ctl::lblCapDisplayText, YesNo(c.CapDisplayText()));
  view_.SetText(ctl::lblCapPriceCalculating, YesNo(c.CapPriceCalculating()));
  view_.SetText(ctl::lblCapTareWeight, YesNo(c.CapTareWeight()));
  view_.SetText(ctl::lblCapZeroScale, YesNo(c.CapZeroScale()));
  view_.SetText(ctl::lblMaxDisplayTextChars, std::to_string(c.MaxDisplayTextChars()));
}

void DevicePages::ClearEnabledState() {
  mbln_Enabled = false;
  SetPanel(3, "Enabled: NO");
  for (std::string_view label :
       {ctl::lblWeightUnit, ctl::lblMaximumWeight, ctl::lblCapDisplay, ctl::lblCapDisplayText,
        ctl::lblCapPriceCalculating, ctl::lblCapTareWeight, ctl::lblCapZeroScale,
        ctl::lblMaxDisplayTextChars})
    view_.SetText(label, "");
}

void DevicePages::EnableClaimedControls() {
  view_.SetEnabled(ctl::cmdReleaseDevice, true);
  view_.SetEnabled(ctl::chkDeviceEnabled, true);
}

// Clears everything that Open and Enable filled in and forgets openedProfile_, so the profile line
// falls back to the selected profile's stored settings. It runs only after a successful Close.
void DevicePages::ResetAfterClose() {
  for (std::string_view label :
       {ctl::lblOpenResult, ctl::lblServiceObjectVersion, ctl::lblServiceObjectDescription,
        ctl::lblDeviceName, ctl::lblDeviceDescription, ctl::lblState, ctl::lblClaimed,
        ctl::lblDataCount})
    view_.SetText(label, "");
  // Showing that the device is closed writes nothing to it.
  lstBinaryConversion.Show(-1);
  lstPowerNotify.Show(-1);
  for (CheckControl* box :
       {&chkDataEventEnabled, &chkDeviceEnabled, &chkFreezeEvents, &chkAutoDisable, &chkAsyncMode})
    box->Show(false);
  ClearEnabledState();
  for (std::string_view label : {ctl::lblCapPowerReporting, ctl::lblPowerState})
    view_.SetText(label, "");
  ShowStatusUpdate(false);
  mbln_Opened = mbln_Claimed = mbln_Enabled = false;
  ShowDeviceStatus();
  openedProfile_.clear();
  ShowProfileUnderTest();
}

void DevicePages::ShowProfileUnderTest() {
  // While open, openedProfile_ is non-empty and cmdOpen_Click stored four settings with it, so
  // indexes 0 to 3 exist in both vectors below.
  const bool open = mbln_Opened && !openedProfile_.empty();
  const std::string name = open ? openedProfile_ : device_();
  std::string text;
  if (name.empty()) {
    text = "Profile: none selected";
  } else {
    const std::vector<std::string> stored = StoredPortSettings(name);
    // While open the device works with what it read at Open; a stored value
    // changed since takes effect only with the next Open.
    const std::vector<std::string>& shown = open ? openedSettings_ : stored;
    // Example: profile S1 opened with COM1, COM3 stored since then: "COM1 (stored COM3, in effect
    // COM1 until Close and Open)". A closed profile shows its stored values plainly.
    auto value = [&](std::size_t i, const std::string& unit) {
      if (!open || stored[i] == shown[i]) return shown[i] + unit;
      return shown[i] + unit + " (stored " + stored[i] + ", in effect " + shown[i] +
             " until Close and Open)";
    };
    text = "Profile " + name + (open ? " (open): " : " (not open): ") + value(0, "") + ", " +
           value(1, " baud") + ", " + value(2, " data bits") + ", parity " + value(3, "");
  }
  for (int bar : {0, 1, 3}) view_.SetText(ctl::lblUnderTest[bar], text);
}

std::vector<std::string> DevicePages::StoredPortSettings(const std::string& name) {
  // In order port, baud rate, data bits, parity, with "?" given to each getter as its default.
  basWinReg& reg = app_.Reg();
  return {reg.GetSerialPort(name, "?"), reg.GetBaudRate(name, "?"), reg.GetDataBits(name, "?"),
          reg.GetParity(name, "?")};
}

void DevicePages::ShowControlObjectInfo(const std::string& notice) {
  // Also stores the control object's version and description on the app, where the report header
  // reads them.
  view_.SetText(ctl::lblCONotice, notice);
  // A test that passes here through the built-in one proves nothing of what
  // a point-of-sale program would load: every device page says so.
  for (int page : {1, 3})
    view_.SetText(ctl::lblBuiltInNote[page], app_.controlObject.builtIn ? kBuiltInNote : "");
  // Inside CallControl, so a read that fails as a call shows one box and leaves the later labels
  // as they were.
  CallControl([this] {
    ShowState();
    app_.controlObject.version = Control().ControlObjectVersion();
    view_.SetText(ctl::lblCOVersion, std::to_string(app_.controlObject.version));
    app_.controlObject.description = Control().ControlObjectDescription();
    view_.SetText(ctl::lblCODescription, app_.controlObject.description);
  });
}

void DevicePages::SelectNumbered(ListControl& list, std::int32_t value) {
  // A value outside 0 to Count-1 shows no selection: for example, 5 on the three-item binary
  // conversion list shows none.
  list.Show(value >= 0 && value < list.Count() ? value : -1);
}

void DevicePages::RefreshAfterOpen() {
  // Fills every property label and box from the control after a successful Open. The
  // ShowResultCodes in the middle shows a property read's codes, which cmdOpen_Click then replaces
  // with the Open's.
  ql::OPOSScale& c = Control();
  view_.SetText(ctl::lblCheckHealthText, c.CheckHealthText());
  view_.SetText(ctl::lblClaimed, TrueFalse(c.Claimed()));
  SetBoxFrom(chkDeviceEnabled, c.DeviceEnabled());
  SetBoxFrom(chkFreezeEvents, c.FreezeEvents());
  ShowResultCodes();
  view_.SetText(ctl::lblServiceObjectDescription, c.ServiceObjectDescription());
  view_.SetText(ctl::lblServiceObjectVersion, std::to_string(c.ServiceObjectVersion()));
  view_.SetText(ctl::lblDeviceDescription, c.DeviceDescription());
  view_.SetText(ctl::lblDeviceName, c.DeviceName());
  view_.SetText(ctl::lblMaximumWeight, std::to_string(c.MaximumWeight()));
  ShowWeightUnit();
  SelectNumbered(lstBinaryConversion, c.BinaryConversion());
  view_.SetText(ctl::lblCapDisplay, YesNo(c.CapDisplay()));
  SetBoxFrom(chkAutoDisable, c.AutoDisable());
  view_.SetText(ctl::lblCapPowerReporting, GetPowerReportingName(c.CapPowerReporting()));
  view_.SetText(ctl::lblDataCount, std::to_string(c.DataCount()));
  SetBoxFrom(chkDataEventEnabled, c.DataEventEnabled());
  SelectNumbered(lstPowerNotify, c.PowerNotify());
  view_.SetText(ctl::lblPowerState, GetPowerStateName(c.PowerState()));
  view_.SetText(ctl::lblCapDisplayText, YesNo(c.CapDisplayText()));
  view_.SetText(ctl::lblCapPriceCalculating, YesNo(c.CapPriceCalculating()));
  view_.SetText(ctl::lblCapTareWeight, YesNo(c.CapTareWeight()));
  view_.SetText(ctl::lblCapZeroScale, YesNo(c.CapZeroScale()));
  SetBoxFrom(chkAsyncMode, c.AsyncMode());
  view_.SetText(ctl::lblMaxDisplayTextChars, std::to_string(c.MaxDisplayTextChars()));
  view_.SetText(ctl::lblSalesPrice, CurrencyText(c.SalesPrice(), app_.decimalSeparator));
  view_.SetText(ctl::txtTareWeight, std::to_string(c.TareWeight()));
  view_.SetText(ctl::txtUnitPrice, CurrencyText(c.UnitPrice(), app_.decimalSeparator));
  view_.SetText(ctl::lblOpenResult, GetOpenResultName(c.OpenResult()));
  const bool statusUpdate = c.CapStatusUpdate() == ql::kOposTrue;
  ShowStatusUpdate(statusUpdate);
  // StatusNotify is read only on a device with CapStatusUpdate; otherwise ShowStatusUpdate(false)
  // has already cleared the box.
  if (statusUpdate) chkStatusNotify.Show(c.StatusNotify() == SCAL_SN_ENABLED);
}

void DevicePages::ShowStatusUpdate(bool capable) {
  // The live weight is cleared in either case, so a reading from an earlier device never stays
  // shown.
  if (!capable) chkStatusNotify.Show(false);
  view_.SetText(ctl::lblLiveWeight, "");
  for (std::string_view control :
       {ctl::chkStatusNotify, ctl::lblLiveWeightCaption, ctl::lblLiveWeight}) {
    view_.SetVisible(control, capable);
    view_.SetEnabled(control, capable);
  }
}

// --- "Common" -----------------------------------------------------------------

void DevicePages::cmdOpen_Click() {
  // The profile's port settings and values are read before Open, so the profile line and the
  // report hold what the device was opened with even if the profile is edited later.
  ql::OPOSScale& c = Control();
  view_.SetText(ctl::lblOpenResult, "");
  const std::string device = device_();
  // What the device reads at Open, for the profile line while it is open.
  const std::vector<std::string> settings =
      device.empty() ? std::vector<std::string>{} : StoredPortSettings(device);
  std::vector<std::pair<std::string, std::string>> values;
  if (!device.empty()) values = ProfileValues(device);
  const std::int32_t result = c.Open(device);
  // The report lists each profile the session tried, with the values it
  // was opened with: a later change or another profile must not hide them.
  if (!device.empty()) {
    // An Open with unchanged values adds no row; changed values add a new row with its time, so
    // each distinct configuration appears once.
    const bool known =
        std::any_of(usedProfiles_.begin(), usedProfiles_.end(),
                    [&](const UsedProfile& u) { return u.name == device && u.values == values; });
    if (!known) usedProfiles_.push_back({device, app_.timeOfDay(), std::move(values)});
  }
  // A failed Open leaves openedProfile_ and openedSettings_ as they were.
  if (result == OPOS_SUCCESS) {
    mbln_Opened = true;
    openedProfile_ = device;
    openedSettings_ = settings;
  } else if (c.State() == OPOS_S_CLOSED) {
    // Only a device that is not open loses its records: a second Open of
    // an open device fails, and the device stays open and claimed.
    mbln_Opened = mbln_Claimed = mbln_Enabled = false;
  }
  ShowResultCodes();
  // The Open's own codes are saved here because the ShowResultCodes inside RefreshAfterOpen
  // replaces them.
  const std::int32_t openCall = mlng_LastResultCode;
  const std::int32_t openExtended = mlng_LastResultCodeExtended;
  const std::int32_t openResult = c.OpenResult();
  view_.SetText(ctl::lblOpenResult, GetOpenResultName(openResult));
  ShowDeviceStatus();
  // Only an OpenResult of 0 fills the properties; any other value leaves them as they were.
  if (openResult == 0) {
    RefreshAfterOpen();
    // Both codes are the Open's: the refresh's property reads are no call
    // of the installer's.
    ShowCodes(openCall, openExtended, false);
  }
  ShowProfileUnderTest();
  // The profile learns which service object answered. Only a profile that
  // exists: an empty name would address the device class's own key.
  const std::string description = c.ServiceObjectDescription();
  const std::string version = std::to_string(c.ServiceObjectVersion());
  // Only a successful Open changes what the report names as the service object, so a later failure
  // keeps the last one that answered.
  if (result == OPOS_SUCCESS) {
    soDescription_ = description;
    soVersion_ = version;
  }
  basWinReg& reg = app_.Reg();
  // The profile is written even when Open failed, with whatever the control then reports, but only
  // when DeviceExists answers 1.
  if (!device.empty() && reg.DeviceExists(app_.gstr_DeviceClass, device) == 1) {
    reg.SetProfileValue(app_.gstr_DeviceClass, device, "ServiceObjectDescription", description, "");
    reg.SetProfileValue(app_.gstr_DeviceClass, device, "ServiceObjectVersion", version, "");
  }
}

void DevicePages::ShowClaimed() {
  // Anything but kOposTrue counts as not claimed.
  const bool claimed = Control().Claimed() == ql::kOposTrue;
  mbln_Claimed = claimed;
  view_.SetText(ctl::lblClaimed, TrueFalse(claimed ? ql::kOposTrue : ql::kOposFalse));
}

void DevicePages::cmdClaimDevice_Click() {
  // No call without a timeout. For example, "2 Sec" chosen or typed sends 2000, and a refusal box
  // then names ClaimDevice(2000).
  const std::optional<std::int32_t> timeout = Parameter(lstClaimTimeout, ClaimTimeoutItems());
  if (!timeout) {
    app_.Box(kMissingTimeout, kMissingTitle, ql::MsgIcon::Information);
    return;
  }
  const int closes = closes_;
  ShowCallResult(Control().ClaimDevice(*timeout));
  ShowClaimed();
  // A claim only enables Release and the DeviceEnabled box; nothing here disables them again.
  if (mbln_Claimed) EnableClaimedControls();
  ShowDeviceStatus();
  // A claim the installer ended with Close is no refusal.
  if (closes == closes_) ShowRefusal("ClaimDevice(" + std::to_string(*timeout) + ")");
}

void DevicePages::cmdReleaseDevice_Click() {
  ShowCallResult(Control().ReleaseDevice());
  ShowClaimed();
  ShowDeviceStatus();
}

void DevicePages::cmdClose_Click() {
  // Only a successful Close counts in closes_ and resets the pages; a refused Close leaves
  // everything shown.
  const std::int32_t result = Control().Close();
  ShowCallResult(result);
  if (result == OPOS_SUCCESS) {
    ++closes_;
    ResetAfterClose();
  }
}

void DevicePages::cmdCheckHealth_Click() {
  // Unlike the timeout lists, the level must be chosen from the list: typed text is not read.
  if (lstCheckHealth.Index() < 0) {
    app_.Box(kMissingLevel, kMissingTitle, ql::MsgIcon::Information);
    return;
  }
  ShowCallResult(Control().CheckHealth(
      HealthLevelItems()[static_cast<std::size_t>(lstCheckHealth.Index())].number));
  view_.SetText(ctl::lblCheckHealthText, Control().CheckHealthText());
}

void DevicePages::cmdClearInput_Click() {
  ShowCallResult(Control().ClearInput());
  view_.SetText(ctl::lblDataCount, std::to_string(Control().DataCount()));
}

void DevicePages::cmdDirectIO_Click() {
  // Combo2 gives data by position in the health-level table or as typed, and an absent or
  // unreadable value sends 0.
  const std::optional<std::int32_t> command = Parameter(Combo1, DirectIOCommandItems());
  if (!command) {
    app_.Box(kMissingCommand, kMissingTitle, ql::MsgIcon::Information);
    return;
  }
  std::int32_t data = Parameter(Combo2, HealthLevelItems()).value_or(0);
  std::string text = Combo3.Index() >= 0 ? Combo3.Text() : view_.GetText(ctl::Combo3);
  // The field's own prompt is no text typed.
  if (text == kStringPrompt) text.clear();
  // Both fields are rewritten afterwards with data and text as they stand after the call, and
  // their selection is cleared so that Parameter reads the field text on the next click.
  Control().DirectIO(*command, data, text);
  ShowDirectIOResultCodes();
  // What came back, beside "SO response", as the next call would send it.
  Combo2.Show(-1);
  view_.SetText(ctl::Combo2, std::to_string(data));
  Combo3.Show(-1);
  view_.SetText(ctl::Combo3, text);
}

void DevicePages::cmdRefreshState_Click() {
  ShowState();
  ShowResultCodes();
}

void DevicePages::cmdRefreshDataCount_Click() {
  view_.SetText(ctl::lblDataCount, std::to_string(Control().DataCount()));
  ShowResultCodes();
}

// Writes the box's state, shows the write's codes, then reads the property back. The read comes
// after ShowResultCodes so that the codes shown stay the write's. Returns the value the device
// holds, which the DeviceEnabled handler acts on.
std::int32_t DevicePages::BooleanBox_Click(CheckControl& box,
                                           void (ql::OPOSScale::*set)(std::int32_t),
                                           std::int32_t (ql::OPOSScale::*get)()) {
  ql::OPOSScale& c = Control();
  (c.*set)(ql::OposBool(box.Checked()));
  ShowResultCodes();
  const std::int32_t value = (c.*get)();
  // A refused write flips the box back; the codes shown stay the refusal's.
  SetBoxFrom(box, value);
  return value;
}

void DevicePages::SettingList_Click(ListControl& list, void (ql::OPOSScale::*set)(std::int32_t),
                                    std::int32_t (ql::OPOSScale::*get)()) {
  // With no selection nothing is written. After a success the list stays as chosen; after a
  // refusal it shows the value read back.
  if (list.Index() < 0) return;
  (Control().*set)(list.Index());
  ShowResultCodes();
  // Refused: the list shows the value the device kept.
  if (mlng_LastResultCode != OPOS_SUCCESS) SelectNumbered(list, (Control().*get)());
}

bool DevicePages::IsPropertyLabel(std::string_view label) {
  // Must list the same labels as PropertyLabel_Click's table plus the two code labels, or a click
  // on a label would be ignored or reported as handled.
  for (std::string_view name :
       {ctl::lblCapPowerReporting, ctl::lblCheckHealthText, ctl::lblClaimed, ctl::lblDataCount,
        ctl::lblDeviceDescription, ctl::lblDeviceName, ctl::lblOpenResult, ctl::lblPowerState,
        ctl::lblServiceObjectDescription, ctl::lblServiceObjectVersion, ctl::lblState,
        ctl::lblResultCode, ctl::lblResultCodeExtended, ctl::lblMaxDisplayTextChars,
        ctl::lblMaximumWeight, ctl::lblSalesPrice, ctl::lblWeightUnit}) {
    if (name == label) return true;
  }
  return false;
}

bool DevicePages::PropertyLabel_Click(std::string_view label) {
  // Re-reads one property when its label is clicked; returns false for a label it does not serve.
  ql::OPOSScale& c = Control();
  using Reader = std::function<std::string()>;
  const std::string& sep = app_.decimalSeparator;
  // Built on every call; the readers capture c and sep by reference, so they are valid only during
  // this call.
  const struct {
    std::string_view label;
    Reader read;
  } labels[] = {
      {ctl::lblCapPowerReporting, [&] { return GetPowerReportingName(c.CapPowerReporting()); }},
      {ctl::lblCheckHealthText, [&] { return c.CheckHealthText(); }},
      {ctl::lblClaimed, [&] { return TrueFalse(c.Claimed()); }},
      {ctl::lblDataCount, [&] { return std::to_string(c.DataCount()); }},
      {ctl::lblDeviceDescription, [&] { return c.DeviceDescription(); }},
      {ctl::lblDeviceName, [&] { return c.DeviceName(); }},
      {ctl::lblOpenResult, [&] { return GetOpenResultName(c.OpenResult()); }},
      {ctl::lblPowerState, [&] { return GetPowerStateName(c.PowerState()); }},
      {ctl::lblServiceObjectDescription, [&] { return c.ServiceObjectDescription(); }},
      {ctl::lblServiceObjectVersion, [&] { return std::to_string(c.ServiceObjectVersion()); }},
      {ctl::lblState, [&] { return GetStateName(c.State()); }},
      {ctl::lblMaxDisplayTextChars, [&] { return std::to_string(c.MaxDisplayTextChars()); }},
      {ctl::lblMaximumWeight, [&] { return std::to_string(c.MaximumWeight()); }},
      {ctl::lblSalesPrice, [&] { return CurrencyText(c.SalesPrice(), sep); }},
      // Named like every other display of the unit, whether or not the
      // device is open: a click re-reads what the label shows.
      {ctl::lblWeightUnit, [&] { return GetWeightUnitName(c.WeightUnit()); }},
  };
  // The result code alone is re-read and named, without ShowCodes, so the extended label and the
  // codes kept for FailedCall stay as they were.
  if (label == ctl::lblResultCode) {
    ShowResultCodeName(c.ResultCode());
    return true;
  }
  if (label == ctl::lblResultCodeExtended) {
    const std::int32_t rce = c.ResultCodeExtended();
    // Only OPOS_ESCAL_OVERWEIGHT is named here; any other extended code is shown as its number.
    const std::string text =
        rce == OPOS_ESCAL_OVERWEIGHT ? GetScaleExtendedName(rce) : std::to_string(rce);
    view_.SetText(ctl::lblResultCodeExtended, text);
    SetPanel(5, "RCE: " + text);
    return true;
  }
  for (const auto& l : labels) {
    if (l.label != label) continue;
    view_.SetText(l.label, l.read());
    // The read's own codes are shown after it, so the bars tell whether this property read
    // succeeded.
    ShowResultCodes();
    return true;
  }
  return false;
}

// --- "Specific" -------------------------------------------------------------

void DevicePages::ReadWeightAction() {
  // weighed is set only by a synchronous read that succeeded; it decides whether the unit is read
  // at the end.
  bool weighed = false;
  const std::optional<std::int32_t> typed =
      Parameter(lstReadWeightTimeout, ReadWeightTimeoutItems());
  if (!typed) {
    app_.Box(kMissingTimeout, kMissingTitle, ql::MsgIcon::Information);
  } else {
    // Disabled while the read waits; every path below enables it again.
    view_.SetEnabled(ctl::cmdReadWeight, false);
    const std::int32_t timeout = *typed;
    ql::OPOSScale& c = Control();
    // These are the pages' own records of Open, Claim and Enable, not property reads, so no call
    // is made when any of them is off.
    if (mbln_Opened && mbln_Claimed && mbln_Enabled) {
      std::int32_t weight = 0;
      // In asynchronous mode the call returns at once and the weight arrives through DataEvent or
      // ErrorEvent; its result is not checked here, and only the codes are shown at the end.
      if (c.AsyncMode() != 0) {
        c.ReadWeight(weight, timeout);
      } else {
        // A Close that ends the wait raises closes_; comparing it after the read tells a read
        // ended by Close from a scale failure.
        const int closes = closes_;
        const std::int32_t result = c.ReadWeight(weight, timeout);
        if (closes != closes_) {
          // The installer closed the device to end the wait: the codes
          // shown are the close's, and the read is no error of the scale.
          ShowWeight(std::nullopt);
          view_.SetEnabled(ctl::cmdReadWeight, true);
          return;
        }
        if (result == OPOS_SUCCESS) {
          ShowWeight(weight);
          weighed = true;
        } else {
          ShowWeight(std::nullopt);
          // The status bars name the failed call before the box stops the window.
          ShowResultCodes();
          app_.Box(
              "Error trying to read weight.\rCould not aquire a stable, non-zero weight.\r"
              "Weight may be at zero, behind zero, overcapacity or not-stable.\r"
              "Otherwise, please check the Configuration parameters and the Timeout "
              "parameter.\r\r" +
              FailedCall("ReadWeight(" + std::to_string(timeout) + ")"));
        }
      }
    } else {
      ShowWeight(std::nullopt);
      app_.Box(
          "Error trying to read weight.\rThe device must be 'Opened', 'Claimed' and 'Enabled' in "
          "order to access the weight.");
    }
  }
  // Codes are shown on every path, including after the boxes, so the bars name the last call made.
  view_.SetEnabled(ctl::cmdReadWeight, true);
  ShowResultCodes();
  // The scale's reply may have changed the unit; read after the codes, which
  // a property read would replace.
  if (weighed) ShowWeightInUnit(ShowWeightUnit());
}

void DevicePages::ShowWeight(std::optional<std::int32_t> weight) {
  // With no weight, the label empties and mlng_LastWeight becomes 0, which cmdGetTransaction_Click
  // then shows as "000".
  view_.SetText(ctl::lblWeight, weight ? WeightText(*weight) : "");
  // The unit comes with the next property read; until then nothing.
  view_.SetText(ctl::lblWeightInUnit, "");
  mlng_LastWeight = weight.value_or(0);
}

void DevicePages::cmdReadWeight_Click() { ReadWeightAction(); }

void DevicePages::cmdZeroScale_Click() {
  // Only a successful zero clears the weight labels; mlng_LastWeight keeps the last reading.
  if (Control().ZeroScale() == OPOS_SUCCESS) {
    view_.SetText(ctl::lblWeight, "");
    view_.SetText(ctl::lblWeightInUnit, "");
  }
  ShowResultCodes();
}

void DevicePages::cmdDisplayText_Click() {
  // Without the capability nothing is sent, and the bars keep the earlier call's codes.
  if (Control().CapDisplayText() != ql::kOposTrue) {
    app_.Box("Scale text display capability not currently supported.", "Scale Capability Error",
             ql::MsgIcon::Information);
    return;
  }
  Control().DisplayText(view_.GetText(ctl::txtDisplayText));
  ShowResultCodes();
}

void DevicePages::ReadSalesPriceAction() {
  view_.SetText(ctl::lblSalesPrice, CurrencyText(Control().SalesPrice(), app_.decimalSeparator));
  ShowResultCodes();
}

void DevicePages::ReadUnitPriceAction() {
  const ql::Currency price = Control().UnitPrice();
  // A price of zero always shows as "0.00", with a point whatever the separator: the form that
  // cmdWriteUnitPrice_Click accepts back.
  view_.SetText(ctl::txtUnitPrice,
                price == 0 ? "0.00" : CurrencyText(price, app_.decimalSeparator));
  ShowResultCodes();
}

void DevicePages::cmdReadSalesPrice_Click() { ReadSalesPriceAction(); }
void DevicePages::cmdReadUnitPrice_Click() { ReadUnitPriceAction(); }

void DevicePages::cmdWriteUnitPrice_Click() {
  bool refused = false;
  // The field is rewritten before the check, so a refused text is replaced by "0.00" on screen and
  // nothing is sent.
  const std::string text = NormalizeUnitPriceText(view_.GetText(ctl::txtUnitPrice), &refused);
  view_.SetText(ctl::txtUnitPrice, text);
  if (refused) {
    // A typo must not become a price the installer never entered.
    view_.Beep();
    return;
  }
  Control().SetUnitPrice(ParseUnitPrice(text));
  ShowResultCodes();
}

void DevicePages::cmdTareWeight_Click() {
  // Both tare buttons lead here; no control call is made.
  app_.Box("Sorry, the current version of the Service Object does not support this feature.",
           "Not Supported", ql::MsgIcon::Information);
}

// Used after asynchronous events: a read may have disabled the device, for example through
// AutoDisable, so the enable box and the capability labels are read back rather than assumed.
void DevicePages::ShowEnabledFromDevice() {
  ql::OPOSScale& c = Control();
  view_.SetEnabled(ctl::cmdReadWeight, true);
  SetBoxFrom(chkDataEventEnabled, c.DataEventEnabled());
  const std::int32_t enabled = c.DeviceEnabled();
  SetBoxFrom(chkDeviceEnabled, enabled);
  if (enabled == ql::kOposTrue) {
    ShowEnabledState();
  } else {
    ClearEnabledState();
  }
}

void DevicePages::DataEvent(std::int32_t Status) {
  // Status is shown as the weight first, outside CallControl, so a failing property read below
  // still leaves the weight in place.
  ShowWeight(Status);
  CallControl([this] {
    ShowEnabledFromDevice();
    // Also when the read disabled the device: the weight has a unit.
    ShowWeightInUnit(ShowWeightUnit());
  });
}

void DevicePages::ErrorEvent(std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t& ErrorResponse) {
  // The page never asks for a retry, whatever happens below.
  ErrorResponse = OPOS_ER_CLEAR;
  // ShowResultCodes must come before the box: FailedCall reads the codes that it keeps.
  CallControl([this] {
    ShowResultCodes();
    view_.Beep();
    app_.Box(
        "An error occured while attempting to read weight asynchronously from the scale.\n"
        "The scale service object does not support 'retry'. The error state will \n"
        "now be exited.\n\n" +
            FailedCall("Asynchronous ReadWeight"),
        "Scale Communication Error", ql::MsgIcon::Exclamation);
    view_.SetText(ctl::lblWeight, "");
    view_.SetText(ctl::lblWeightInUnit, "");
    ShowEnabledFromDevice();
  });
}

std::string StatusUpdateName(std::int32_t status) {
  // An unknown status gives an empty name, and StatusUpdateEvent then uses the number instead.
  switch (status) {
    case SCAL_SUE_STABLE_WEIGHT:
      return "SCAL_SUE_STABLE_WEIGHT";
    case SCAL_SUE_WEIGHT_UNSTABLE:
      return "SCAL_SUE_WEIGHT_UNSTABLE";
    case SCAL_SUE_WEIGHT_ZERO:
      return "SCAL_SUE_WEIGHT_ZERO";
    case SCAL_SUE_WEIGHT_OVERWEIGHT:
      return "SCAL_SUE_WEIGHT_OVERWEIGHT";
    case SCAL_SUE_NOT_READY:
      return "SCAL_SUE_NOT_READY";
    case SCAL_SUE_WEIGHT_UNDER_ZERO:
      return "SCAL_SUE_WEIGHT_UNDER_ZERO";
    default:
      return "";
  }
}

// Example: a stable weight of 1500 in kilograms reads as the status words, then "1.500 kg". Any
// status without words, such as a power report, reads "status " and its number.
std::string StatusUpdateText(std::int32_t status, std::int32_t liveWeight, std::int32_t unit) {
  if (status == SCAL_SUE_STABLE_WEIGHT)
    return GetStatusUpdateWords(status) + " " + WeightInUnitText(liveWeight, unit);
  const std::string words = GetStatusUpdateWords(status);
  // Power reports (2001 and on) come through the same event.
  return words.empty() ? "status " + std::to_string(status) : words;
}

void DevicePages::StatusUpdateEvent(std::int32_t Status) {
  // live and unit stay 0 for other statuses, and also when the reads fail as calls inside
  // CallControl.
  std::int32_t live = 0, unit = 0;
  // ScaleLiveWeight holds the weight only for a stable-weight event.
  if (Status == SCAL_SUE_STABLE_WEIGHT) {
    CallControl([&] {
      live = Control().ScaleLiveWeight();
      unit = Control().WeightUnit();
    });
  }
  const std::string text = StatusUpdateText(Status, live, unit);
  view_.SetText(ctl::lblLiveWeight, text);
  const std::string name = StatusUpdateName(Status);
  ReportCall line{app_.timeOfDay(),
                  "StatusUpdateEvent",
                  std::to_string(Status),
                  name.empty() ? std::to_string(Status) : name,
                  "",
                  text,
                  ReportCall::Outcome::Neither};
  if (Status == SCAL_SUE_STABLE_WEIGHT)
    line.shown += " (ScaleLiveWeight " + std::to_string(live) + ")";
  // An event is no call of the installer's: it counts neither way.
  app_.report.Add(std::move(line));
}

// --- "Advanced": vendor commands ------------------------------------------

std::int32_t DevicePages::SendDirectIO(std::int32_t command, std::int32_t data) {
  // The string argument starts empty and whatever the call leaves in it is dropped; only the
  // result code is returned.
  std::string text;
  return Control().DirectIO(command, data, text);
}

void DevicePages::cmdProto_Click() {
  // On failure the codes are read straight from the control for the box alone; the status bars and
  // the kept codes are not changed.
  if (SendDirectIO(QL_DIO_GETPROTOCOL) != OPOS_SUCCESS) {
    // The box names the codes; the status bars keep the last call's shown.
    const std::int32_t rc = Control().ResultCode(), rce = Control().ResultCodeExtended();
    view_.Beep();
    app_.Box(
        "Sorry, this vendor-specific command is only available after the device is \n"
        "Opened, Claimed and Enabled\n\n" +
            FailedCallText("DirectIO(QL_DIO_GETPROTOCOL)", rc, rce, GetDirectIOResultName(rce)),
        "Special Quarlon Command", ql::MsgIcon::Exclamation);
    return;
  }
  ShowDirectIOResultCodes();
  // The protocol comes back as the extended code that ShowDirectIOResultCodes just kept; any value
  // other than the two known ones shows as an error.
  view_.SetText(ctl::lblProtocol, mlng_LastResultCodeExtended == QL_MFG_ECRPROTO ? "QL_MFG_ECRPROTO"
                                  : mlng_LastResultCodeExtended == QL_MFG_OPOSPROTO
                                      ? "QL_MFG_OPOSPROTO"
                                      : "Mfg RCE Error");
}

void DevicePages::cmdGetTransaction_Click() {
  // Shares the read-weight timeout list: the same timeout goes with the DirectIO command and with
  // the weight read that follows.
  const std::optional<std::int32_t> timeout =
      Parameter(lstReadWeightTimeout, ReadWeightTimeoutItems());
  if (!timeout) {
    // Like ReadWeight: no time-out chosen, nothing sent.
    app_.Box(kMissingTimeout, kMissingTitle, ql::MsgIcon::Information);
    return;
  }
  if (SendDirectIO(QL_DIO_GETTRANSACTION, *timeout) != OPOS_SUCCESS) {
    // No transaction came: "0" would read as a weight and prices of zero.
    for (std::string_view label :
         {ctl::lblTransactionWeight, ctl::lblTransactionUnitPrice, ctl::lblTransactionSalesPrice})
      view_.SetText(label, "");
  } else {
    // A successful command is followed by ordinary reads of weight, unit price and sales price,
    // whose results are copied from the page's fields. ReadWeightAction may show its own boxes,
    // and a failed read leaves "000" as the weight.
    ReadWeightAction();
    view_.SetText(ctl::lblTransactionWeight, WeightText(mlng_LastWeight));
    ReadUnitPriceAction();
    view_.SetText(ctl::lblTransactionUnitPrice, view_.GetText(ctl::txtUnitPrice));
    ReadSalesPriceAction();
    view_.SetText(ctl::lblTransactionSalesPrice, view_.GetText(ctl::lblSalesPrice));
  }
  ShowDirectIOResultCodes();
}

// --- Input ------------------------------------------------------------------

bool DevicePages::QueryUnload(std::function<void()> unload) {
  // With no call running, the window may close at once.
  if (!InCall()) return true;
  // During a call the unload is kept and the device closed to end the wait; false tells the caller
  // to wait, and CallControl runs the unload when the outermost call returns.
  pendingUnload_ = std::move(unload);
  // Closing the port ends the service object's wait for the scale.
  app_.ControlCalls([this] {
    // Only a successful Close counts in closes_, so a refused one leaves the waiting handler
    // reporting as usual.
    const std::int32_t result = Control().Close();
    if (result == OPOS_SUCCESS) ++closes_;
    app_.report.Add(
        {app_.timeOfDay(), "Close", "window closed", GetResultCodeName(result), "", "",
         result == OPOS_SUCCESS ? ReportCall::Outcome::Passed : ReportCall::Outcome::Failed});
  });
  return false;
}

bool DevicePages::UserSelected(std::string_view list, int index) {
  // Parameter lists take any choice; the two setting lists write to the device, so during a call
  // the view is set back to their current selection and nothing is written. Returns false for a
  // list these pages do not own.
  for (ListControl* parameter :
       {&lstClaimTimeout, &lstCheckHealth, &Combo1, &Combo2, &Combo3, &lstReadWeightTimeout}) {
    if (parameter->Name() != list) continue;
    // Choosing a parameter calls nothing, so it is taken even during a call.
    parameter->Select(index);
    return true;
  }
  for (ListControl* setting : {&lstPowerNotify, &lstBinaryConversion}) {
    if (setting->Name() != list) continue;
    if (InCall()) {
      view_.SetSelection(list, setting->Index());
    } else {
      // The selection runs inside CallControl, which counts it in calls_ and shows an automation
      // failure as one box.
      CallControl([setting, index] { setting->Select(index); });
    }
    return true;
  }
  return false;
}

bool DevicePages::UserClicked(std::string_view control) {
  using Handler = void (DevicePages::*)();
  // Built once; each entry binds a member function, which is called on this object when its
  // control is clicked.
  static const struct {
    std::string_view control;
    Handler handler;
  } buttons[] = {
      {ctl::cmdOpen, &DevicePages::cmdOpen_Click},
      {ctl::cmdClaimDevice, &DevicePages::cmdClaimDevice_Click},
      {ctl::cmdReleaseDevice, &DevicePages::cmdReleaseDevice_Click},
      {ctl::cmdClose, &DevicePages::cmdClose_Click},
      {ctl::cmdCheckHealth, &DevicePages::cmdCheckHealth_Click},
      {ctl::cmdClearInput, &DevicePages::cmdClearInput_Click},
      {ctl::cmdDirectIO, &DevicePages::cmdDirectIO_Click},
      {ctl::cmdRefreshState, &DevicePages::cmdRefreshState_Click},
      {ctl::cmdRefreshDataCount, &DevicePages::cmdRefreshDataCount_Click},
      {ctl::cmdReadWeight, &DevicePages::cmdReadWeight_Click},
      {ctl::cmdZeroScale, &DevicePages::cmdZeroScale_Click},
      {ctl::cmdDisplayText, &DevicePages::cmdDisplayText_Click},
      {ctl::cmdReadSalesPrice, &DevicePages::cmdReadSalesPrice_Click},
      {ctl::cmdReadUnitPrice, &DevicePages::cmdReadUnitPrice_Click},
      {ctl::cmdWriteUnitPrice, &DevicePages::cmdWriteUnitPrice_Click},
      {ctl::cmdReadTareWeight, &DevicePages::cmdTareWeight_Click},
      {ctl::cmdWriteTareWeight, &DevicePages::cmdTareWeight_Click},
      {ctl::cmdProto, &DevicePages::cmdProto_Click},
      {ctl::cmdGetTransaction, &DevicePages::cmdGetTransaction_Click},
  };
  CheckControl* const boxes[] = {&chkDeviceEnabled, &chkFreezeEvents, &chkDataEventEnabled,
                                 &chkAutoDisable,   &chkAsyncMode,    &chkLatch,
                                 &chkMfgAllow0,     &chkStatusNotify};
  std::function<void()> action;
  for (const auto& b : buttons) {
    // A handler, a box's Click or a property label's re-read is chosen; button and box names do
    // not overlap, so at most one of the first two loops matches.
    if (b.control == control) action = [this, h = b.handler] { (this->*h)(); };
  }
  for (CheckControl* box : boxes) {
    if (box->Name() == control) action = [box] { box->Click(); };
  }
  if (!action && IsPropertyLabel(control)) {
    // control views the caller's text, which outlives the action because the action runs before
    // this function returns.
    action = [this, control] { PropertyLabel_Click(control); };
  }
  if (!action) return false;
  // The service object pumps messages while it waits for the scale: a click
  // that arrives meanwhile would start a call inside a call. Close is the
  // way out of a wait and stays open.
  if (InCall() && control != ctl::cmdClose) return true;
  // Close, and controls outside the device list such as property labels, run without the busy
  // display. Close is not among the device controls, so it always takes this path and is recorded
  // here; labels make no report line.
  if (InCall() || !IsDeviceControl(control)) {
    // Close, also the one that ends a wait, belongs in the report.
    const std::string argument = ReportArgument(control);
    CallControl(action);
    if (control == ctl::cmdClose) RecordCall(control, argument, true);
  } else {
    CallControlShowingBusy(control, action);
  }
  return true;
}

namespace {
// The device controls: every button and box of the three pages but Close.
const std::vector<std::string_view>& DeviceControls() {
  // Every control here is disabled during a busy call. The setting lists are included so that they
  // cannot start a write, but Close and the property labels are not.
  static const std::vector<std::string_view> controls = {ctl::cmdOpen,
                                                         ctl::cmdClaimDevice,
                                                         ctl::cmdReleaseDevice,
                                                         ctl::cmdCheckHealth,
                                                         ctl::cmdClearInput,
                                                         ctl::cmdDirectIO,
                                                         ctl::cmdRefreshState,
                                                         ctl::cmdRefreshDataCount,
                                                         ctl::cmdReadWeight,
                                                         ctl::cmdZeroScale,
                                                         ctl::cmdDisplayText,
                                                         ctl::cmdReadSalesPrice,
                                                         ctl::cmdReadUnitPrice,
                                                         ctl::cmdWriteUnitPrice,
                                                         ctl::cmdReadTareWeight,
                                                         ctl::cmdWriteTareWeight,
                                                         ctl::cmdProto,
                                                         ctl::cmdGetTransaction,
                                                         ctl::chkDeviceEnabled,
                                                         ctl::chkFreezeEvents,
                                                         ctl::chkDataEventEnabled,
                                                         ctl::chkAutoDisable,
                                                         ctl::chkAsyncMode,
                                                         ctl::chkLatch,
                                                         ctl::chkMfgAllow0,
                                                         ctl::chkStatusNotify,
                                                         ctl::lstPowerNotify,
                                                         ctl::lstBinaryConversion};
  return controls;
}
}  // namespace

bool DevicePages::IsDeviceControl(std::string_view control) {
  const auto& all = DeviceControls();
  return std::find(all.begin(), all.end(), control) != all.end();
}

void DevicePages::CallControlShowingBusy(std::string_view control,
                                         const std::function<void()>& action) {
  // Panels 4 and 5 show the wait until the action's ShowCodes replaces them.
  const std::string waiting = control == ctl::cmdReadWeight || control == ctl::cmdGetTransaction
                                  ? "Reading..."
                              : control == ctl::cmdClaimDevice ? "Claiming..."
                                                               : "Waiting...";
  // Close lies on "Common" only; the keys work from every page.
  const std::string endsIt = "Esc or Close (Alt+L) ends the wait";
  const std::string argument = ReportArgument(control);
  // Kept so that an action that made no call can put the panels back.
  const std::string was4 = panels_[4], was5 = panels_[5];
  SetPanel(4, waiting);
  SetPanel(5, endsIt);
  // Each is enabled again after the call, whatever its state before.
  for (std::string_view c : DeviceControls()) view_.SetEnabled(c, false);
  const int closes = closes_;
  CallControl(action);
  for (std::string_view c : DeviceControls()) view_.SetEnabled(c, true);
  // An action that showed no codes (a missing parameter, say) leaves the
  // last call's codes as they were.
  const bool called = panels_[4] != waiting;
  if (panels_[4] == waiting) SetPanel(4, was4);
  if (panels_[5] == endsIt) SetPanel(5, was5);
  // A Close during the wait raises closes_, which marks the line as ended by Close.
  RecordCall(control, argument, called, closes != closes_);
}

namespace {
// What the report calls a click: the call made and where its answer shows.
struct ReportedCall {
  std::string_view control;
  const char* call;
  std::string_view argument;  // a list or box whose text is the argument
  std::vector<std::string_view> shown;
};
// Controls not listed, such as property labels, make no report line; RecordCall uses the first
// match.
const std::vector<ReportedCall>& ReportedCalls() {
  static const std::vector<ReportedCall> calls = {
      {ctl::cmdOpen, "Open", {}, {ctl::lblOpenResult}},
      {ctl::cmdClaimDevice, "ClaimDevice", ctl::lstClaimTimeout, {ctl::lblClaimed}},
      {ctl::cmdReleaseDevice, "ReleaseDevice", {}, {ctl::lblClaimed}},
      {ctl::cmdClose, "Close", {}, {}},
      {ctl::cmdCheckHealth, "CheckHealth", ctl::lstCheckHealth, {ctl::lblCheckHealthText}},
      {ctl::cmdClearInput, "ClearInput", {}, {ctl::lblDataCount}},
      {ctl::cmdDirectIO, "DirectIO", ctl::Combo1, {ctl::Combo2, ctl::Combo3}},
      {ctl::cmdRefreshState, "State", {}, {ctl::lblState}},
      {ctl::cmdRefreshDataCount, "DataCount", {}, {ctl::lblDataCount}},
      {ctl::cmdReadWeight,
       "ReadWeight",
       ctl::lstReadWeightTimeout,
       {ctl::lblWeight, ctl::lblWeightInUnit}},
      {ctl::cmdZeroScale, "ZeroScale", {}, {}},
      {ctl::cmdDisplayText, "DisplayText", ctl::txtDisplayText, {}},
      {ctl::cmdReadSalesPrice, "SalesPrice", {}, {ctl::lblSalesPrice}},
      {ctl::cmdReadUnitPrice, "UnitPrice", {}, {ctl::txtUnitPrice}},
      {ctl::cmdWriteUnitPrice, "UnitPrice =", ctl::txtUnitPrice, {}},
      {ctl::cmdProto, "DirectIO", {}, {ctl::lblProtocol}},
      {ctl::cmdGetTransaction,
       "DirectIO",
       ctl::lstReadWeightTimeout,
       {ctl::lblTransactionWeight, ctl::lblTransactionUnitPrice, ctl::lblTransactionSalesPrice}},
      {ctl::chkDeviceEnabled, "DeviceEnabled =", {}, {}},
      {ctl::chkFreezeEvents, "FreezeEvents =", {}, {}},
      {ctl::chkDataEventEnabled, "DataEventEnabled =", {}, {}},
      {ctl::chkAutoDisable, "AutoDisable =", {}, {}},
      {ctl::chkAsyncMode, "AsyncMode =", {}, {}},
      {ctl::chkLatch, "DirectIO", {}, {}},
      {ctl::chkMfgAllow0, "DirectIO", {}, {}},
      {ctl::chkStatusNotify, "StatusNotify =", {}, {}},
  };
  return calls;
}

std::string AfterPrefix(const std::string& panel, const char* prefix) {
  // "RC: OPOS_SUCCESS" gives "OPOS_SUCCESS"; text without the prefix, such as a restored wait
  // text, comes back whole.
  return panel.rfind(prefix, 0) == 0 ? panel.substr(std::string(prefix).size()) : panel;
}
}  // namespace

std::string DevicePages::ReportArgument(std::string_view control) {
  // A box's argument is the value the click asks for: the other state.
  const struct {
    CheckControl* box;
    const char* on;
    const char* off;
  } boxes[] = {{&chkDeviceEnabled, "True", "False"},
               {&chkFreezeEvents, "True", "False"},
               {&chkDataEventEnabled, "True", "False"},
               {&chkAutoDisable, "True", "False"},
               {&chkAsyncMode, "True", "False"},
               {&chkLatch, "QL_DIO_LATCHENABLE", "QL_DIO_LATCHDISABLE"},
               {&chkMfgAllow0, "QL_DIO_ACCEPTZERO", "QL_DIO_REJECTZERO"},
               {&chkStatusNotify, "SCAL_SN_ENABLED", "SCAL_SN_DISABLED"}};
  // Read before the click, so the argument is the opposite of the current state: an unchecked
  // chkLatch gives "QL_DIO_LATCHENABLE".
  for (const auto& b : boxes)
    if (b.box->Name() == control) return b.box->Checked() ? b.off : b.on;
  // Open's argument is the profile it addresses.
  if (control == ctl::cmdOpen) return device_();
  if (control == ctl::cmdProto) return "QL_DIO_GETPROTOCOL";
  for (const ReportedCall& r : ReportedCalls()) {
    if (r.control != control || r.argument.empty()) continue;
    // A list's chosen item, else what was typed into its field.
    std::string text = view_.GetText(r.argument);
    // A selected item's text wins over the field, so a chosen "1 Sec" reports as "1 Sec" rather
    // than what the field shows; GetTransaction then reads "QL_DIO_GETTRANSACTION, 1 Sec".
    for (const ListControl* list :
         {&lstClaimTimeout, &lstCheckHealth, &Combo1, &lstReadWeightTimeout})
      if (list->Name() == r.argument && list->Index() >= 0) text = list->Text();
    return control == ctl::cmdGetTransaction ? "QL_DIO_GETTRANSACTION, " + text : text;
  }
  return "";
}

void DevicePages::RecordCall(std::string_view control, const std::string& argument, bool called,
                             bool endedByClose) {
  // The result and extended code come from panels 4 and 5 as the call left them, and only
  // OPOS_SUCCESS counts as passed. The shown text joins the answer labels that are not empty, with
  // spaces between.
  for (const ReportedCall& r : ReportedCalls()) {
    if (r.control != control) continue;
    ReportCall line{
        app_.timeOfDay(), r.call, argument, "(not called)", "", "", ReportCall::Outcome::Neither};
    if (called) {
      line.result = AfterPrefix(panels_[4], "RC: ");
      line.extended = AfterPrefix(panels_[5], "RCE: ");
      line.outcome =
          line.result == "OPOS_SUCCESS" ? ReportCall::Outcome::Passed : ReportCall::Outcome::Failed;
    }
    for (std::string_view label : r.shown) {
      const std::string text = view_.GetText(label);
      if (text.empty()) continue;
      line.shown += (line.shown.empty() ? "" : " ") + text;
    }
    // A read weight with its unit becomes, for example, "1234 (1.234 kg)".
    if (control == ctl::cmdReadWeight && !view_.GetText(ctl::lblWeightInUnit).empty())
      line.shown = view_.GetText(ctl::lblWeight) + " (" + view_.GetText(ctl::lblWeightInUnit) + ")";
    if (called && endedByClose) {
      line.outcome = ReportCall::Outcome::Neither;
      line.shown = "ended by Close";
    }
    app_.report.Add(std::move(line));
    return;
  }
}

// The values are compared with == in cmdOpen_Click and ReportText, so their order must stay the
// same; "(not stored)" marks a value the profile lacks.
std::vector<std::pair<std::string, std::string>> DevicePages::ProfileValues(
    const std::string& name) {
  basWinReg& reg = app_.Reg();
  const std::string none = "(not stored)";
  return {{"SerialPort", reg.GetSerialPort(name, none)},
          {"BaudRate", reg.GetBaudRate(name, none)},
          {"DataBits", reg.GetDataBits(name, none)},
          {"Parity", reg.GetParity(name, none)},
          {"ModelNumber", reg.GetModelNumber(name, none)},
          {"Initial_WeightUnits", reg.GetInitialWeightUnits(name, none)},
          {"Initial_MaximumWeight", reg.GetInitialMaximumWeight(name, none)},
          {"Initial_MaxDisplayTextChars", reg.GetInitialMaxDisplayTextChars(name, none)},
          {"Initial_CapDisplay", reg.GetInitialCapDisplay(name, none)},
          {"Initial_CapDisplayText", reg.GetInitialCapDisplayText(name, none)},
          {"Initial_CapPriceCalculating", reg.GetInitialCapPriceCalculating(name, none)},
          {"Initial_CapTareWeight", reg.GetInitialCapTareWeight(name, none)},
          {"Initial_CapZeroScale", reg.GetInitialCapZeroScale(name, none)}};
}

std::string DevicePages::ProfileUnderTest() const {
  // Makes the same choice as ShowProfileUnderTest: the profile opened while open, otherwise the
  // one selected.
  return mbln_Opened && !openedProfile_.empty() ? openedProfile_ : device_();
}

std::string DevicePages::ReportText() {
  const ProgramVersion& v = app_.Version();
  const std::string bits = std::to_string(app_.programBits) + "-bit";
  // Rows appear in this order, with "(unknown)" or "(no device opened)" where nothing is known.
  std::vector<std::pair<std::string, std::string>> header = {
      {"Machine", app_.machine.empty() ? "(unknown)" : app_.machine},
      {"Windows", app_.windowsVersion.empty() ? "(unknown)" : app_.windowsVersion},
      {"Date", app_.Today() + " " + app_.timeOfDay()},
      {"QLBalanceTool version", std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                    std::to_string(v.revision) + " " + WidthText(app_.programBits)},
      // The width decides which registry view and control object were tested.
      {"Program width", bits + ": the " + bits + " registry view and control object"},
      {"Service object", soDescription_.empty() ? "(no device opened)" : soDescription_},
      {"Service object version", soVersion_.empty() ? "(no device opened)" : soVersion_},
      {"Control object", app_.controlObject.description +
                             (app_.controlObject.builtIn ? " (built-in)" : " (OPOS.Scale)")},
      {"Control object version", std::to_string(app_.controlObject.version)}};
  auto addValues = [&header](const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [value, text] : values) header.emplace_back("  " + value, text);
  };
  // Each profile used is listed with its values at Open, indented by two spaces.
  for (const UsedProfile& used : usedProfiles_) {
    header.emplace_back("Profile", used.name + " (values at Open, " + used.openedAt + ")");
    addValues(used.values);
  }
  // The profile selected now, unless the session opened it as it stands.
  const std::string selected = device_();
  if (!selected.empty()) {
    const auto now = ProfileValues(selected);
    // The current selection is added only when its values now differ from every row of the same
    // name; with none selected and none used, a single "(none selected)" row stands in.
    const bool listed =
        std::any_of(usedProfiles_.begin(), usedProfiles_.end(),
                    [&](const UsedProfile& u) { return u.name == selected && u.values == now; });
    if (!listed) {
      header.emplace_back("Profile", selected + " (selected, values now)");
      addValues(now);
    }
  } else if (usedProfiles_.empty()) {
    header.emplace_back("Profile", "(none selected)");
  }
  return app_.report.Text(header);
}

std::string DevicePages::CopyText(std::string_view control) {
  // Either weight label copies both texts together, for example "1234 (1.234 kg)", and nothing
  // when no weight is shown.
  if (control == ctl::lblWeight || control == ctl::lblWeightInUnit) {
    const std::string weight = view_.GetText(ctl::lblWeight);
    const std::string inUnit = view_.GetText(ctl::lblWeightInUnit);
    if (weight.empty()) return "";
    return inUnit.empty() ? weight : weight + " (" + inUnit + ")";
  }
  const bool bar =
      control == ctl::sbrStatus[0] || control == ctl::sbrStatus[1] || control == ctl::sbrStatus[3];
  if (bar || control == ctl::lblResultCode || control == ctl::lblResultCodeExtended) {
    // Bars and code labels copy both panels, such as "RC: OPOS_SUCCESS, RCE: ..."; while both hold
    // only their prefixes nothing is copied.
    if (panels_[4] == "RC: " && panels_[5] == "RCE: ") return "";
    return panels_[4] + ", " + panels_[5];
  }
  return "";
}

bool DevicePages::EndWait() {
  // Returns false and does nothing when no call runs; otherwise the Close goes through
  // UserClicked, so it gets the same handling and report line as a click.
  if (!InCall()) return false;
  UserClicked(ctl::cmdClose);
  return true;
}

}  // namespace ql::admin
