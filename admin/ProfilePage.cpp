/*
 * Runs the "Scale Profile" page: the profile list, the editor for the selected profile's values,
 * and the log file settings, all read from and written to the registry through app_.Reg().
 * Choosing a profile runs lstProfiles_Click, which fills the editor while showingProfile_ is set,
 * so the handlers wired in the constructor store nothing during the fill. After that, each list
 * choice, check box click or numeric box left is written to the selected profile at once; there is
 * no separate save step. Numeric boxes are checked against NumericLimit on each key, each paste
 * and again on leaving.
 */
#include "admin/ProfilePage.h"

#include <algorithm>
#include <cstdint>

#include "admin/Controls.h"
#include "admin/Forms.h"
#include "admin/ProfileMapping.h"
#include "common/AnsiText.h"
#include "common/Numbers.h"

namespace ql::admin {

namespace P = ql::profile;

// Each editor list starts with its fixed items; lstProfiles stays empty until ReloadProfileList
// fills it.
ProfilePage::ProfilePage(AdminApp& app, View& view, FormHost& host)
    : lstProfiles(view, ctl::lstProfiles),
      lstSerialPort(view, ctl::lstSerialPort, SerialPortItems()),
      lstBaudRate(view, ctl::lstBaudRate, BaudRateItems()),
      lstDataBits(view, ctl::lstDataBits, DataBitsItems()),
      lstParity(view, ctl::lstParity, ParityItems()),
      lstInitialWeightUnits(view, ctl::lstInitialWeightUnits, WeightUnitsItems()),
      chkInitialCapDisplay(view, ctl::chkInitialCapDisplay),
      chkInitialCapDisplayText(view, ctl::chkInitialCapDisplayText),
      chkInitialCapPriceCalculating(view, ctl::chkInitialCapPriceCalculating),
      chkInitialCapTareWeight(view, ctl::chkInitialCapTareWeight),
      chkInitialCapZeroScale(view, ctl::chkInitialCapZeroScale),
      lstVerbosity(view, ctl::lstVerbosity, VerbosityItems()),
      lstUposVersion(view, ctl::lstUposVersion, UposVersionItems()),
      app_(app),
      view_(view),
      host_(host) {
  lstProfiles.OnClick([this] { lstProfiles_Click(); });
  // The port list stores from ports_.names rather than SerialPortItems, since its items carry "
  // (present)" marks and may name ports beyond COM10; ports_ is rebuilt with each profile load.
  lstSerialPort.OnClick([this] { StoreChoice(lstSerialPort, ports_.names, P::kSerialPort); });
  lstBaudRate.OnClick([this] { StoreChoice(lstBaudRate, BaudRateItems(), P::kBaudRate); });
  lstDataBits.OnClick([this] { StoreChoice(lstDataBits, DataBitsItems(), P::kDataBits); });
  lstParity.OnClick([this] { StoreChoice(lstParity, ParityWords(), P::kParity); });
  lstInitialWeightUnits.OnClick(
      [this] { StoreChoice(lstInitialWeightUnits, WeightUnitsItems(), P::kInitialWeightUnits); });
  chkInitialCapDisplay.OnClick([this] { StoreCheck(chkInitialCapDisplay, P::kInitialCapDisplay); });
  chkInitialCapDisplayText.OnClick(
      [this] { StoreCheck(chkInitialCapDisplayText, P::kInitialCapDisplayText); });
  chkInitialCapPriceCalculating.OnClick(
      [this] { StoreCheck(chkInitialCapPriceCalculating, P::kInitialCapPriceCalculating); });
  chkInitialCapTareWeight.OnClick(
      [this] { StoreCheck(chkInitialCapTareWeight, P::kInitialCapTareWeight); });
  chkInitialCapZeroScale.OnClick(
      [this] { StoreCheck(chkInitialCapZeroScale, P::kInitialCapZeroScale); });
  lstUposVersion.OnClick(
      [this] { StoreChoice(lstUposVersion, UposVersionItems(), P::kUposVersion); });
  // Verbosity lives under the provider key, not the selected profile; loadingVerbosity_ stops
  // LoadVerbosity's own Select from writing the value back.
  lstVerbosity.OnClick([this] {
    if (loadingVerbosity_ || lstVerbosity.Index() < 0) return;
    // The value lives in the provider key, which may not exist yet.
    if (app_.Reg().ProviderKeyStatus(P::kProviderName) == ql::regerr::kFileNotFound) {
      // With an empty path and no provider key, SetLogFile creates the key and stores the default
      // log file in it, so the verbosity has a key to go into.
      SetLogFile("");
    }
    app_.Reg().SetProfileValue(P::kProviderMarker, P::kProviderName, P::kLogVerbosity,
                               std::to_string(lstVerbosity.Index()), "");
  });
  // Shows the default path until a profile load reads the stored one.
  ShowLogFile(P::kDefaultLogFile);
}

// --- profile list -------------------------------------------------------------

void ProfilePage::ReloadProfileList() {
  lstProfiles.Clear();
  for (const std::string& name : app_.Reg().ListProfiles(app_.gstr_DeviceClass)) {
    lstProfiles.AddSorted(name);
  }
  // Selecting the first name loads it into the editor through the list's click handler.
  if (lstProfiles.Count() > 0) lstProfiles.Select(0);
}

// An empty name means nothing is selected: the editor goes back to first items and is disabled,
// while the list and Add stay usable.
void ProfilePage::lstProfiles_Click() {
  std::string name = SelectedDevice();
  LoadProfileIntoEditor(name);
  if (!name.empty()) {
    EnableProfileButtons(true);
    EnableProfileEditor(true);
  } else {
    EnableProfileList(true);
    EnableProfileEditor(false);
  }
}

bool ProfilePage::CreateProfile(const std::string& name) {
  auto invalidName = [this] {
    app_.Box("Invalid Device Name.", "New Instance Error", ql::MsgIcon::Exclamation);
    return false;
  };
  // Checked before anything is written: the name becomes a key name.
  if (name.empty() || !P::IsValidDeviceName(name)) return invalidName();
  // Makes sure the provider key exists before the profile is created; with the key present and an
  // empty path, it writes nothing and only refreshes the label.
  SetLogFile("");
  auto result =
      app_.Reg().CreateProfile(app_.gstr_DeviceClass, name, app_.mlng_AdminVersion, app_.Today());
  switch (result.outcome) {
    case basWinReg::CreateOutcome::InvalidName:
      // The registry layer's own refusal gets the same message as the check above.
      return invalidName();
    case basWinReg::CreateOutcome::AlreadyExists:
      app_.Box("A Device Instance with that name already exists.", "New Instance Error",
               ql::MsgIcon::Exclamation);
      return false;
    case basWinReg::CreateOutcome::CreationFailed:
      app_.Box("Error creating new device instance [" + std::to_string(result.code) + "]");
      return false;
    case basWinReg::CreateOutcome::Created:
      break;
  }
  // AddSorted returns the position the name landed at, so the new profile is selected and loaded.
  lstProfiles.Select(lstProfiles.AddSorted(name));
  return true;
}

void ProfilePage::DeleteProfile() {
  std::string name = SelectedDevice();
  // The default answer is No, so pressing Enter keeps the profile.
  auto answer = app_.Box("Are you sure you want to delete " + name + "?", "Delete Device Instance",
                         ql::MsgIcon::None, ql::MsgButtons::YesNo, ql::MsgAnswer::No);
  if (answer != ql::MsgAnswer::Yes) return;
  if (app_.Reg().DeleteProfile(app_.gstr_DeviceClass, name) != ql::regerr::kSuccess) {
    app_.Box("Error trying to delete device " + name + ".", "Delete Error",
             ql::MsgIcon::Exclamation);
    return;
  }
  lstProfiles.RemoveItem(lstProfiles.Index());
  // Selects the new last item; once the list is empty this is -1.
  lstProfiles.Select(lstProfiles.Count() - 1);
}

void ProfilePage::btnAdd_Click() {
  AddInstanceDialog dialog(app_);
  host_.ShowAddInstance(dialog);
  // An empty name creates nothing and shows no message.
  bool created = !dialog.GetDevName().empty() && CreateProfile(dialog.GetDevName());
  // The reload rereads the registry's names, so SelectListed must find the new one without regard
  // to case.
  ReloadProfileList();
  // Every edit is stored at once: leaving the first name selected would send
  // the installer's next change to another lane's profile.
  if (created) SelectListed(dialog.GetDevName());
}

void ProfilePage::SelectListed(const std::string& name) {
  const auto& items = lstProfiles.Items();
  for (int i = 0; i < lstProfiles.Count(); ++i) {
    if (ql::EqualsNoCaseAnsi(items[i], name)) {
      lstProfiles.Select(i);
      return;
    }
  }
}

void ProfilePage::btnRemove_Click() {
  if (lstProfiles.Count() == 0) {
    app_.Box("No devices to delete.");
  } else {
    DeleteProfile();
    // Reloads the editor for whichever profile is now selected, or resets it when none is.
    lstProfiles_Click();
  }
  // With no profiles left, the list and Add stay enabled so a profile can still be added.
  if (lstProfiles.Count() == 0) EnableProfileList(true);
}

void ProfilePage::EnableProfileList(bool enabled) {
  view_.SetEnabled(ctl::lstProfiles, enabled);
  view_.SetEnabled(ctl::btnAdd, enabled);
}

void ProfilePage::EnableProfileButtons(bool enabled) {
  EnableProfileList(enabled);
  view_.SetEnabled(ctl::btnRemove, enabled);
}

void ProfilePage::EnableProfileEditor(bool enabled) {
  for (auto control : {ctl::lstSerialPort, ctl::lstBaudRate, ctl::lstDataBits, ctl::lstParity,
                       ctl::lstUposVersion, ctl::btnSetLogFile, ctl::lblLogFile, ctl::btnRemove}) {
    view_.SetEnabled(control, enabled);
  }
}

// --- profile editor -------------------------------------------------------------

void ProfilePage::LoadProfileIntoEditor(const std::string& name) {
  basWinReg& reg = app_.Reg();
  // Set before the Get... calls below, which take only the device name.
  reg.deviceClass = app_.gstr_DeviceClass;
  // What the controls show now is the profile's, not the installer's choice.
  showingProfile_ = true;
  if (name.empty()) {  // every list on its first item
    ports_ = PortsFor("");
    ShowStored(lstSerialPort, ports_.items, 0, "");
    ShowStored(lstBaudRate, BaudRateItems(), 0, "");
    ShowStored(lstDataBits, DataBitsItems(), 0, "");
    ShowStored(lstParity, ParityItems(), 0, "");
    ShowNumeric(ctl::txtInitialMaximumWeight, "0");
    ShowStored(lstInitialWeightUnits, WeightUnitsItems(), 0, "");
    for (CheckControl* box :
         {&chkInitialCapDisplay, &chkInitialCapDisplayText, &chkInitialCapPriceCalculating,
          &chkInitialCapTareWeight, &chkInitialCapZeroScale}) {
      box->Set(false);
    }
    ShowNumeric(ctl::txtInitialMaxDisplayTextChars, "0");
    ShowStored(lstUposVersion, UposVersionItems(), 0, "");
    ShowLogFile(reg.GetLogFile());
    for (auto label : {ctl::lblProgID, ctl::lblDescription, ctl::lblAdminVersion, ctl::lblService,
                       ctl::lblServiceVer, ctl::lblServiceDesc, ctl::lblModel}) {
      view_.SetText(label, "");
    }
    showingProfile_ = false;
    return;
  }
  // Missing values read as the service object reads them, so that the
  // editor shows what an open of the device will use.
  std::string text = reg.GetSerialPort(name, "");
  // An empty port text gets storedIndex -1 and is shown as "(not set)".
  ports_ = PortsFor(text);
  ShowStored(lstSerialPort, ports_.items, ports_.storedIndex, text, ports_.storedItem);
  text = reg.GetBaudRate(name, "");
  // Example: stored "38400" has no item, so BaudListIndex gives -1 and ShowStored appends and
  // selects "38400 (stored)".
  ShowStored(lstBaudRate, BaudRateItems(), BaudListIndex(text), text);
  text = reg.GetDataBits(name, "7");
  ShowStored(lstDataBits, DataBitsItems(), DataBitsListIndex(text), text);
  text = reg.GetParity(name, "");
  ShowStored(lstParity, ParityItems(), ParityListIndex(text), text);
  ShowNumeric(ctl::txtInitialMaximumWeight, reg.GetInitialMaximumWeight(name, "0"));
  text = reg.GetInitialWeightUnits(name, "");
  ShowStored(lstInitialWeightUnits, WeightUnitsItems(), UnitsListIndex(text), text);
  chkInitialCapDisplay.Set(CheckStateOf(reg.GetInitialCapDisplay(name, "")));
  chkInitialCapDisplayText.Set(CheckStateOf(reg.GetInitialCapDisplayText(name, "")));
  chkInitialCapPriceCalculating.Set(CheckStateOf(reg.GetInitialCapPriceCalculating(name, "")));
  chkInitialCapTareWeight.Set(CheckStateOf(reg.GetInitialCapTareWeight(name, "")));
  chkInitialCapZeroScale.Set(CheckStateOf(reg.GetInitialCapZeroScale(name, "")));
  ShowNumeric(ctl::txtInitialMaxDisplayTextChars, reg.GetInitialMaxDisplayTextChars(name, "0"));
  // Read by class and name directly; an absent value is "" and selects "1.6" through
  // UposVersionListIndex.
  text = reg.GetProfileValue(app_.gstr_DeviceClass, name, P::kUposVersion, "");
  ShowStored(lstUposVersion, UposVersionItems(), UposVersionListIndex(text), text);
  ShowLogFile(reg.GetLogFile());
  view_.SetText(ctl::lblProgID, reg.GetProgId(name, ""));
  view_.SetText(ctl::lblDescription, reg.GetDescription(name, ""));
  view_.SetText(ctl::lblAdminVersion, reg.GetAdminVersion(name, ""));
  view_.SetText(ctl::lblService, reg.GetServiceObject(name, ""));
  view_.SetText(ctl::lblServiceVer, reg.GetServiceObjectVersion(name, ""));
  view_.SetText(ctl::lblServiceDesc, reg.GetServiceObjectDescription(name, ""));
  view_.SetText(ctl::lblModel, reg.GetModelNumber(name, ""));
  showingProfile_ = false;
}

PortList ProfilePage::PortsFor(const std::string& stored) {
  std::vector<int> present;
  // When the machine keeps no port list, null is passed and no port is marked present.
  const bool listed = app_.Reg().ListSerialPorts(&present);
  return SerialPortList(listed ? &present : nullptr, stored);
}

void ProfilePage::ShowStored(ListControl& list, const std::vector<std::string>& items, int index,
                             const std::string& stored, const std::string& storedItem) {
  std::vector<std::string> shown = items;
  if (index < 0) {
    // The extra item goes last, so its position equals the count of fixed items; StoreChoice
    // relies on that.
    index = static_cast<int>(shown.size());
    shown.push_back(storedItem.empty() ? StoredItemLabel(stored) : storedItem);
  }
  // Items are replaced only when they differ, so reloading a profile with the same list keeps it
  // as it is.
  if (list.Items() != shown) list.SetItems(std::move(shown));
  list.Select(index);
}

void ProfilePage::StoreChoice(ListControl& list, const std::vector<std::string>& values,
                              const char* valueName) {
  // Returns at once during a profile load, or when the list has no selection.
  if (showingProfile_ || list.Index() < 0) return;
  std::string device = SelectedDevice();
  if (device.empty()) {
    // With no profile selected, the list snaps back to its first item and nothing is stored.
    list.Select(0);
    return;
  }
  const auto count = static_cast<int>(values.size());
  // The stored text's own item: that text is in the profile already.
  if (list.Index() >= count) return;
  app_.Reg().SetProfileValue(app_.gstr_DeviceClass, device, valueName,
                             values[static_cast<std::size_t>(list.Index())], "");
  // The stored text is gone, so its item would no longer tell the truth.
  if (list.Count() > count) list.RemoveItem(count);
}

void ProfilePage::StoreCheck(CheckControl& box, const char* valueName) {
  if (showingProfile_) return;
  std::string device = SelectedDevice();
  if (device.empty()) {
    box.Set(false);
    return;
  }
  // Writes "YES" or "NO", which CheckStateOf reads back.
  app_.Reg().SetProfileValue(app_.gstr_DeviceClass, device, valueName, box.Checked() ? "YES" : "NO",
                             "");
}

ProfilePage::NumericBox& ProfilePage::Numeric(std::string_view box) {
  // Any box other than the maximum weight maps to the display text chars state.
  return box == ctl::txtInitialMaximumWeight ? maximumWeight_ : maxDisplayTextChars_;
}

void ProfilePage::ShowNumeric(std::string_view box, const std::string& text) {
  Numeric(box) = {text, false};
  view_.SetText(box, text);
}

long ProfilePage::NumericLimit(std::string_view box) {
  return box == ctl::txtInitialMaximumWeight ? 100000 : 256;
}

bool ProfilePage::NumericTextFits(std::string_view box, const std::string& text) {
  // Leading zeros are cut before parsing, so "000123" counts as 123. An all-zero text makes
  // find_first_not_of return npos; the min clamps that to size, which leaves digits empty, and
  // empty fits.
  const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  std::uint64_t value = 0;
  return digits.empty() ||
         ql::ParseUnsigned(digits, static_cast<std::uint64_t>(NumericLimit(box)), &value);
}

void ProfilePage::NumericRangeMessage(std::string_view box) {
  app_.Box("Please limit numeric value entry to the range 0 - " + std::to_string(NumericLimit(box)),
           "Invalid entry", ql::MsgIcon::Exclamation);
}

namespace {
// The text after the selection is replaced by inserted.
std::string Replaced(const std::string& text, std::size_t selStart, std::size_t selLength,
                     const std::string& inserted) {
  // Clamps the selection into the text so substr cannot throw. Example: text "12", selStart 1,
  // selLength 5, inserted "9" gives "19".
  selStart = std::min(selStart, text.size());
  selLength = std::min(selLength, text.size() - selStart);
  return text.substr(0, selStart) + inserted + text.substr(selStart + selLength);
}
}  // namespace

bool ProfilePage::NumericKeyPress(std::string_view box, char key, const std::string& text,
                                  std::size_t selStart, std::size_t selLength) {
  // Other non-digit keys are refused silently. Backspace is kept without a range check and marks
  // the box edited.
  if (key < '0' || key > '9') {
    if (key != '\b') return false;
    Numeric(box).edited = true;
    return true;
  }
  // Checks the text as it would be after the key. Example: maximum weight "99999" plus '9' gives
  // "999999", above 100000, so the key is refused with the range message.
  if (!NumericTextFits(box, Replaced(text, selStart, selLength, std::string(1, key)))) {
    NumericRangeMessage(box);
    return false;
  }
  Numeric(box).edited = true;
  return true;
}

bool ProfilePage::NumericPaste(std::string_view box, const std::string& pasted,
                               const std::string& text, std::size_t selStart,
                               std::size_t selLength) {
  // An empty paste counts as all digits and simply removes the selection.
  const bool digits =
      std::all_of(pasted.begin(), pasted.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Refused as a whole, with a word: a paste that vanished in silence, or
  // kept only its digits, would leave the installer guessing.
  if (!digits || !NumericTextFits(box, Replaced(text, selStart, selLength, pasted))) {
    NumericRangeMessage(box);
    return false;
  }
  Numeric(box).edited = true;
  return true;
}

// Selects all the text so that typing replaces the value.
void ProfilePage::NumericGotFocus(std::string_view box) { view_.SelectAllText(box); }

void ProfilePage::NumericLostFocus(std::string_view box) {
  std::string text = view_.GetText(box);
  NumericBox& state = Numeric(box);
  // Tabbing through a profile is looking: a value the profile lacks, or one
  // beyond the box's range, stays as it is.
  if (!state.edited && text == state.shown) return;
  if (text.empty()) {
    // An emptied box becomes "0", both shown and stored.
    text = "0";
    view_.SetText(box, text);
  }
  std::string device = SelectedDevice();
  bool isWeight = box == ctl::txtInitialMaximumWeight;
  // Text that reached the box some other way than typing or pasting is held
  // to the same range and not stored; the box shows the stored value again,
  // as it is (the service object reads any whole number, 999 included).
  if (!NumericTextFits(box, text)) {
    NumericRangeMessage(box);
    ShowNumeric(box, device.empty() ? "0"
                     : isWeight     ? app_.Reg().GetInitialMaximumWeight(device, "0")
                                    : app_.Reg().GetInitialMaxDisplayTextChars(device, "0"));
    return;
  }
  // With no profile selected, the text is checked but not stored.
  if (device.empty()) return;
  app_.Reg().SetProfileValue(app_.gstr_DeviceClass, device,
                             isWeight ? P::kInitialMaximumWeight : P::kInitialMaxDisplayTextChars,
                             text, isWeight ? P::kMaximumWeightComment : "");
  // Records the stored text as shown and clears edited, so leaving the box again stores nothing.
  state = {text, false};
}

// --- log file -------------------------------------------------------------------

void ProfilePage::ShowLogFile(const std::string& path) {
  lblLogFile_ = path;
  view_.SetText(ctl::lblLogFile, path);
}

bool ProfilePage::SetLogFile(const std::string& path) {
  // Readers take at most 99 characters; a longer path would be stored and
  // then read back as the default.
  if (path.size() >= P::kValueBufferSize) {
    app_.Box("Please limit the LogFile path to " + std::to_string(P::kValueBufferSize - 1) +
                 " characters.",
             "Invalid entry", ql::MsgIcon::Exclamation);
    return false;
  }
  basWinReg& reg = app_.Reg();
  long status = reg.ProviderKeyStatus(P::kProviderName);
  bool missing = status == ql::regerr::kFileNotFound;
  // Example: an empty path with the provider key present writes nothing; only the label is reread.
  if (missing || !path.empty()) {
    if (missing && reg.CreateProfileKey(P::kProviderMarker, P::kProviderName) != 0) {
      app_.Box("Error trying to set the LogFile path.");
      return true;
    }
    reg.SetProfileValue(P::kProviderMarker, P::kProviderName, P::kLogFile,
                        path.empty() ? std::string(P::kDefaultLogFile) : path, "");
  }
  // The label is always reread from the registry, so it shows what readers will get.
  ShowLogFile(reg.GetLogFile());
  return true;
}

void ProfilePage::btnSetLogFile_Click() {
  // The dialog starts from the current label and calls SetLogFile for each path it is given; the
  // main window is disabled while the dialog is shown.
  LogFileDialog dialog(host_, lblLogFile_,
                       [this](const std::string& path) { return SetLogFile(path); });
  view_.SetEnabled(ctl::winMain, false);
  host_.ShowLogFile(dialog);
  view_.SetEnabled(ctl::winMain, true);
}

void ProfilePage::LoadVerbosity() {
  std::string stored =
      app_.Reg().GetProfileValue(P::kProviderMarker, P::kProviderName, P::kLogVerbosity, "");
  int index = -1;
  // Only a single digit below the item count is taken. Example: "3" selects item 3, while "", "12"
  // or "9" leave no selection (-1).
  if (stored.size() == 1 && stored[0] >= '0' && stored[0] < '0' + lstVerbosity.Count()) {
    index = stored[0] - '0';
  }
  loadingVerbosity_ = true;
  lstVerbosity.Select(index);
  loadingVerbosity_ = false;
}

// --- user input -------------------------------------------------------------------

bool ProfilePage::UserSelected(std::string_view list, int index) {
  // Routes the view's choice to the list's Select, which runs the same handlers as a click.
  for (ListControl* l : {&lstProfiles, &lstSerialPort, &lstBaudRate, &lstDataBits, &lstParity,
                         &lstInitialWeightUnits, &lstVerbosity, &lstUposVersion}) {
    if (l->Name() == list) {
      l->Select(index);
      return true;
    }
  }
  return false;
}

bool ProfilePage::UserClicked(std::string_view control) {
  struct Box {
    std::string_view name;
    CheckControl* box;
  };
  for (const Box& b : {Box{ctl::chkInitialCapDisplay, &chkInitialCapDisplay},
                       Box{ctl::chkInitialCapDisplayText, &chkInitialCapDisplayText},
                       Box{ctl::chkInitialCapPriceCalculating, &chkInitialCapPriceCalculating},
                       Box{ctl::chkInitialCapTareWeight, &chkInitialCapTareWeight},
                       Box{ctl::chkInitialCapZeroScale, &chkInitialCapZeroScale}}) {
    if (b.name == control) {
      // Routed to the box's Click, so the same store path runs as for the installer's own click.
      b.box->Click();
      return true;
    }
  }
  if (control == ctl::btnAdd) {
    btnAdd_Click();
  } else if (control == ctl::btnRemove) {
    btnRemove_Click();
  } else if (control == ctl::btnSetLogFile) {
    btnSetLogFile_Click();
  } else {
    return false;
  }
  return true;
}

}  // namespace ql::admin
