// winMain: start-up and shut-down, the menu, the tab pages and the status
// bars, with the pages that live on it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "admin/AdminApp.h"
#include "admin/DevicePages.h"
#include "admin/ProfilePage.h"
#include "admin/RawSerialTestPage.h"
#include "admin/View.h"
#include "control/OPOSScale.h"

namespace ql::admin {

// The control object that the window creates at load, and a line for the
// installer when it is not the standard one installed on the machine.
struct ControlObjectChoice {
  std::unique_ptr<ql::OPOSScale> control;
  std::string notice;
  bool builtIn = false;
};
using ControlObjectSource = std::function<ControlObjectChoice()>;

// The standard control object when there is one; else the built-in one,
// with a notice that says so. whyNot is empty when none is installed, else
// why the installed one could not be started.
ControlObjectChoice ChooseControlObject(
    std::unique_ptr<ql::OPOSScale> standard, const std::string& whyNot,
    const std::function<std::unique_ptr<ql::OPOSScale>()>& builtIn);

inline constexpr const char* kMainCaption = "QLBalanceTool - Quarlon Scale OPOS/SO Administrator";

enum class Page { ScaleProfile = 0, ScaleTest = 1, Common = 2, Specific = 3, Advanced = 4 };
const std::vector<std::string>& PageCaptions();

class MainWindow {
 public:
  MainWindow(AdminApp& app, View& view, FormHost& host, ql::SerialPort& testPort,
             ql::MessagePump& pump, ControlObjectSource controlObjects);

  void Form_Load();
  // The window's close box: whether it may be destroyed now (see
  // DevicePages::QueryUnload); if not, it closes itself once it can.
  bool QueryUnload();
  void Form_Unload();

  void mnuRefreshDeviceNames_Click();
  void mnuFileExit_Click();
  // File > "Save test report...": the session's report, to a file chosen;
  // the name offered carries the profile under test and the time, so that
  // no save overwrites an earlier one. Returns whether it was written.
  bool mnuFileSaveReport_Click();
  std::string ReportFileName();
  void mnuHelpAbout_Click();

  void ShowPage(Page page);

  // Input from the view; false when no handler knows the control.
  bool UserSelected(std::string_view list, int index);
  bool UserClicked(std::string_view control);
  // Esc or Alt+L, wherever the focus is: ends a call that waits (see
  // DevicePages::EndWait); false when nothing waits and the key goes on.
  bool EndWaitKey();
  // What Copy takes: from control when given (a context menu on it), else
  // from the page shown (Ctrl+C): the weight on "Specific", the codes on
  // "Common" and "Advanced", the response on "Scale Test"; "" for nothing.
  std::string CopyText(std::string_view control = {});

  ProfilePage profile;
  RawSerialTestPage scaleTest;
  DevicePages device;
  // Created at load, released at unload.
  std::unique_ptr<ql::OPOSScale> OPOSScale1;

 private:
  AdminApp& app_;
  View& view_;
  FormHost& host_;
  ControlObjectSource controlObjects_;
  std::string controlObjectNotice_;
  Page page_ = Page::ScaleProfile;
  // The profile whose settings the raw test last started from.
  std::string scaleTestProfile_;
  // The report's failures when it was last saved: closing with more asks.
  std::size_t savedFailures_ = 0;
};

}  // namespace ql::admin
