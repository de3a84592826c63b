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
  if (page != Page::ScaleTest) return;
  // A port plugged in since is offered; the profile's own port, once it is
  // there, is chosen where nothing was.
  const bool portsChanged = scaleTest.RefreshPortList();
  if (profile.lstProfiles.Text() != scaleTestProfile_) {
    scaleTestProfile_ = profile.lstProfiles.Text();
    scaleTest.ChooseProfileSettings(scaleTestProfile_);
  } else if (portsChanged && scaleTest.lstScaleTestSerialPort.Index() < 0) {
    scaleTest.ChooseProfilePort(scaleTestProfile_);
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
  if (!device.QueryUnload([this] { host_.CloseMainWindow(); })) return false;
  if (app_.report.Failures() <= savedFailures_) return true;
  // A failure nobody saved is what a support desk would have needed.
  const ql::MsgAnswer answer = app_.Box(
      "The test report holds failures that have not been saved.\r\rSave the test report before "
      "closing?",
      "", ql::MsgIcon::Question, ql::MsgButtons::YesNoCancel, ql::MsgAnswer::Yes);
  if (answer == ql::MsgAnswer::No) return true;
  if (answer == ql::MsgAnswer::Cancel) return false;
  return mnuFileSaveReport_Click();
}

void MainWindow::Form_Unload() {
  scaleTest.Form_Unload();
  if (OPOSScale1) OPOSScale1->SetHost(nullptr);
  OPOSScale1.reset();
}

void MainWindow::mnuRefreshDeviceNames_Click() {
  profile.ReloadProfileList();
  scaleTest.RefreshPortList();
}
void MainWindow::mnuFileExit_Click() { host_.CloseMainWindow(); }

std::string MainWindow::ReportFileName() {
  std::string name = device.ProfileUnderTest();
  if (name.empty()) name = "no profile";
  // A device name may hold what a file name may not.
  for (char& c : name)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  return "QLBalanceTool report " + name + " " + app_.fileStamp() + ".txt";
}

bool MainWindow::mnuFileSaveReport_Click() {
  const std::string path = host_.AskSaveFileName("Save test report", ReportFileName());
  if (path.empty()) return false;
  const std::string text = device.ReportText();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    app_.Box("The test report could not be written to " + path + ".", "", ql::MsgIcon::Exclamation);
    return false;
  }
  savedFailures_ = app_.report.Failures();
  return true;
}
void MainWindow::mnuHelpAbout_Click() { host_.ShowAbout(); }

bool MainWindow::EndWaitKey() { return device.EndWait(); }

std::string MainWindow::CopyText(std::string_view control) {
  if (control.empty()) {
    switch (page_) {
      case Page::ScaleTest:
        control = ctl::lblScaleTestScaleResponse;
        break;
      case Page::Specific:
        control = ctl::lblWeight;
        break;
      case Page::Common:
      case Page::Advanced:
        control = ctl::lblResultCode;
        break;
      default:
        return "";
    }
  }
  if (control == ctl::lblScaleTestScaleResponse) return view_.GetText(control);
  return device.CopyText(control);
}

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
