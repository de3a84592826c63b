#include "admin/MainWindow.h"

#include <fstream>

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
  // The built-in one serves this tool only: a till that works here may still
  // lack what its point-of-sale program loads.
  const std::string inUse =
      ": the built-in control object is in use. Point-of-sale programs need the standard one "
      "installed.";
  return {builtIn(),
          whyNot.empty() ? "No OPOS Scale control object (OPOS.Scale) is installed" + inUse
                         : "The installed OPOS Scale control object (OPOS.Scale) could not be "
                           "started (" +
                               whyNot + ")" + inUse,
          true};
}

MainWindow::MainWindow(AdminApp& app, View& view, FormHost& host, ql::SerialPort& testPort,
                       ql::MessagePump& pump, ControlObjectSource controlObjects)
    : profile(app, view, host),
      scaleTest(app, view, testPort, pump),
      device(
          app, view, [this] { return OPOSScale1.get(); },
          [this] { return profile.lstProfiles.Text(); }),
      app_(app),
      view_(view),
      host_(host),
      controlObjects_(std::move(controlObjects)) {
  scaleTest.SetDeviceHoldsPort([this] { return device.Claimed(); });
}

void MainWindow::ShowPage(Page page) {
  page_ = page;
  view_.SetSelection(ctl::SSTab1, static_cast<int>(page));
  // The profile may have been chosen or edited meanwhile.
  if (page >= Page::Common) device.ShowProfileUnderTest();
  // The raw test starts from the selected profile's port and settings, and
  // keeps the installer's own choices until another profile is selected.
  if (page == Page::ScaleTest && profile.lstProfiles.Text() != scaleTestProfile_) {
    scaleTestProfile_ = profile.lstProfiles.Text();
    scaleTest.ChooseProfileSettings(scaleTestProfile_);
  }
}

void MainWindow::Form_Load() {
  ControlObjectChoice choice = controlObjects_();
  OPOSScale1 = std::move(choice.control);
  if (OPOSScale1) OPOSScale1->SetHost(&device);
  controlObjectNotice_ = std::move(choice.notice);
  app_.controlObject = {choice.builtIn, "", 0};
  view_.SetText(ctl::winMain, std::string(kMainCaption) + " " + WidthText(app_.programBits));
  view_.SetVisible(ctl::winMain, true);
  app_.gstr_DeviceClass = ql::profile::kDeviceClass;
  app_.Reg().deviceClass = app_.gstr_DeviceClass;
  const ProgramVersion& v = app_.Version();
  app_.mlng_AdminVersion = v.major * 1000000 + v.minor * 1000 + v.revision;
  device.Form_Load();
  profile.ReloadProfileList();
  view_.SetFocus(profile.lstProfiles.Count() > 0 ? ctl::lstProfiles : ctl::btnAdd);
  profile.EnableProfileList(true);
  profile.EnableProfileEditor(false);
  scaleTest.ClearSelections();
  device.ClearSelections();
  profile.LoadVerbosity();
  ShowPage(Page::ScaleProfile);
  // Bars 1 and 2 take bar 0's place; the Win32 view lays them out alike.
  view_.SetVisible(ctl::sbrStatus[2], false);
  profile.lstProfiles_Click();
  device.ShowControlObjectInfo(controlObjectNotice_);
}

bool MainWindow::QueryUnload() {
  return device.QueryUnload([this] { host_.CloseMainWindow(); });
}

void MainWindow::Form_Unload() {
  scaleTest.Form_Unload();
  if (OPOSScale1) OPOSScale1->SetHost(nullptr);
  OPOSScale1.reset();
}

void MainWindow::mnuRefreshDeviceNames_Click() { profile.ReloadProfileList(); }
void MainWindow::mnuFileExit_Click() { host_.CloseMainWindow(); }

void MainWindow::mnuFileSaveReport_Click() {
  const std::string path = host_.AskSaveFileName("Save test report", "QLBalanceTool report.txt");
  if (path.empty()) return;
  const std::string text = device.ReportText();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    app_.Box("The test report could not be written to " + path + ".", "", ql::MsgIcon::Exclamation);
  }
}
void MainWindow::mnuHelpAbout_Click() { host_.ShowAbout(); }

bool MainWindow::UserSelected(std::string_view list, int index) {
  if (list == ctl::SSTab1) {
    ShowPage(static_cast<Page>(index));
    return true;
  }
  return profile.UserSelected(list, index) || scaleTest.UserSelected(list, index) ||
         device.UserSelected(list, index);
}

bool MainWindow::UserClicked(std::string_view control) {
  if (profile.UserClicked(control) || scaleTest.UserClicked(control)) return true;
  const Page page = page_;
  const bool nested = device.InCall();
  if (!device.UserClicked(control)) return false;
  // The device controls are unavailable while a call runs, which takes the
  // keyboard focus away; the one clicked gets it back, unless the installer
  // went to another page meanwhile.
  if (DevicePages::IsDeviceControl(control) && !nested && page_ == page) view_.SetFocus(control);
  return true;
}

}  // namespace ql::admin
