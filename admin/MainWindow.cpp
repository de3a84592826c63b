#include "admin/MainWindow.h"

#include "admin/Controls.h"
#include "common/CodeNames.h"

namespace ql::admin {

const std::vector<std::string>& PageCaptions() {
  static const std::vector<std::string> captions = {"Scale Profile", "Scale Test", "Common",
                                                    "Specific", "Advanced"};
  return captions;
}

ControlObjectChoice ChooseControlObject(
    std::unique_ptr<ql::OPOSScale> standard, const std::string& whyNot,
    const std::function<std::unique_ptr<ql::OPOSScale>()>& builtIn) {
  if (standard) return {std::move(standard), ""};
  const std::string inUse = ": the built-in control object is in use.";
  return {builtIn(), whyNot.empty()
                         ? "No OPOS Scale control object (OPOS.Scale) is installed" + inUse
                         : "The installed OPOS Scale control object (OPOS.Scale) could not be "
                           "started (" +
                               whyNot + ")" + inUse};
}

MainWindow::MainWindow(AdminApp& app, View& view, FormHost& host, ql::SerialPort& testPort,
                       ql::MessagePump& pump, ControlObjectSource controlObjects)
    : profile(app, view, host),
      scaleTest(app, view, testPort, pump),
      app_(app),
      view_(view),
      host_(host),
      controlObjects_(std::move(controlObjects)) {}

void MainWindow::SetPanel(int panel, const std::string& text) {
  // Bar 2 is hidden and never written.
  for (int bar : {0, 1, 3}) view_.SetPanelText(ctl::sbrStatus[bar], panel, text);
}

void MainWindow::ShowDeviceStatus() {
  SetPanel(1, app_.mbln_Opened ? "Opened: YES" : "Opened: NO");
  SetPanel(2, app_.mbln_Claimed ? "Claimed: YES" : "Claimed: NO");
  SetPanel(3, app_.mbln_Enabled ? "Enabled: YES" : "Enabled: NO");
  view_.SetEnabled(ctl::frmInitialScaleAttributes, !app_.mbln_Opened);
}

void MainWindow::ShowState() {
  if (!OPOSScale1) return;
  view_.SetText(ctl::lblState, GetStateName(OPOSScale1->State()));
}

void MainWindow::ShowControlObjectInfo() {
  view_.SetText(ctl::lblCONotice, controlObjectNotice_);
  if (!OPOSScale1) return;
  app_.ControlCalls([this] {
    ShowState();
    view_.SetText(ctl::lblCOVersion, std::to_string(OPOSScale1->ControlObjectVersion()));
    view_.SetText(ctl::lblCODescription, OPOSScale1->ControlObjectDescription());
  });
}

void MainWindow::ShowPage(Page page) { view_.SetSelection(ctl::SSTab1, static_cast<int>(page)); }

void MainWindow::Form_Load() {
  ControlObjectChoice choice = controlObjects_();
  OPOSScale1 = std::move(choice.control);
  controlObjectNotice_ = std::move(choice.notice);
  view_.SetText(ctl::winMain, kMainCaption);
  view_.SetVisible(ctl::winMain, true);
  app_.gstr_DeviceClass = ql::profile::kDeviceClass;
  app_.Reg().deviceClass = app_.gstr_DeviceClass;
  const ProgramVersion& v = app_.Version();
  app_.mlng_AdminVersion = v.major * 1000000 + v.minor * 1000 + v.revision;
  app_.mbln_Opened = app_.mbln_Claimed = app_.mbln_Enabled = false;
  ShowDeviceStatus();
  SetPanel(4, "RC: ");
  SetPanel(5, "RCE: ");
  profile.ReloadProfileList();
  view_.SetFocus(profile.lstProfiles.Count() > 0 ? ctl::lstProfiles : ctl::btnAdd);
  profile.EnableProfileList(true);
  profile.EnableProfileEditor(false);
  scaleTest.ClearSelections();
  profile.LoadVerbosity();
  ShowPage(Page::ScaleProfile);
  // Bars 1 and 2 take bar 0's place; the Win32 view lays them out alike.
  view_.SetVisible(ctl::sbrStatus[2], false);
  profile.lstProfiles_Click();
  ShowControlObjectInfo();
}

void MainWindow::Form_Unload() {
  scaleTest.Form_Unload();
  OPOSScale1.reset();
}

void MainWindow::mnuRefreshDeviceNames_Click() { profile.ReloadProfileList(); }
void MainWindow::mnuFileExit_Click() { host_.CloseMainWindow(); }
void MainWindow::mnuHelpAbout_Click() { host_.ShowAbout(); }

bool MainWindow::UserSelected(std::string_view list, int index) {
  if (list == ctl::SSTab1) {
    ShowPage(static_cast<Page>(index));
    return true;
  }
  return profile.UserSelected(list, index) || scaleTest.UserSelected(list, index);
}

bool MainWindow::UserClicked(std::string_view control) {
  return profile.UserClicked(control) || scaleTest.UserClicked(control);
}

}  // namespace ql::admin
