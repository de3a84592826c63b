// winMain: start-up and shut-down, the menu, the tab pages and the status
// bars, with the pages that live on it.
#pragma once

#include <string_view>

#include "admin/AdminApp.h"
#include "admin/ProfilePage.h"
#include "admin/ScaleTestPage.h"
#include "admin/View.h"

namespace ql::admin {

inline constexpr const char* kMainCaption = "QLBalanceTool - Quarlon Scale OPOS/SO Administrator";

enum class Page { ScaleProfile = 0, ScaleTest = 1, Common = 2, Specific = 3, Advanced = 4 };
const std::vector<std::string>& PageCaptions();

class MainWindow {
 public:
  MainWindow(AdminApp& app, View& view, FormHost& host, ql::SerialPort& testPort,
             ql::MessagePump& pump);

  void Form_Load();
  void Form_Unload();

  void mnuRefreshDeviceNames_Click();
  void mnuFileExit_Click();
  void mnuHelpAbout_Click();

  // Status bars 0, 1 and 3 of the device pages.
  void ShowDeviceStatus();
  void ShowPage(Page page);

  // Input from the view; false when no handler knows the control.
  bool UserSelected(std::string_view list, int index);
  bool UserClicked(std::string_view control);

  ProfilePage profile;
  ScaleTestPage scaleTest;

 private:
  void SetPanel(int panel, const std::string& text);

  AdminApp& app_;
  View& view_;
  FormHost& host_;
};

}  // namespace ql::admin
