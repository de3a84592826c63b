// The administrator program's shared state: the program's globals and what
// every page reads of the main window, owned by one object that the pages
// share instead of reaching into each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "admin/TestReport.h"
#include "common/Dialogs.h"
#include "common/Locale.h"
#include "common/basWinReg.h"
#include "control/OPOSScale.h"

namespace ql::admin {

inline constexpr const char* kProgramName = "QLBalanceTool";
inline constexpr const char* kControlObjectErrorTitle = "OPOS Scale Control Object Error";

// The control object that the device pages go through, as the About box
// credits it.
struct HostedControlObject {
  bool builtIn = true;
  std::string description;
  std::int32_t version = 0;
};

struct ProgramVersion {
  int major = 0;
  int minor = 0;
  int revision = 0;
  std::string legalNotice;  // from the version information
};

// "HH:MM:SS" of the local time now.
std::string LocalTimeOfDay();
// "YYYYMMDD-HHMMSS" of the local time now, for file names.
std::string LocalFileStamp();

// "(64-bit)" or "(32-bit)": each width of the program edits its own view of
// the registry, so the installer must be able to tell which one runs.
std::string WidthText(int bits);

class AdminApp {
 public:
  AdminApp(ql::Registry& registry, ql::Dialogs& dialogs, ProgramVersion version,
           std::function<std::string()> shortDate = &ql::ShortDateToday);

  // A message box; an empty title becomes the program's name.
  ql::MsgAnswer Box(const std::string& text, const std::string& title = {},
                    ql::MsgIcon icon = ql::MsgIcon::None,
                    ql::MsgButtons buttons = ql::MsgButtons::Ok,
                    ql::MsgAnswer defaultAnswer = ql::MsgAnswer::Ok);

  // Runs a handler's control-object calls. A call that fails as a call (not
  // with a result code) ends them with one box naming the member and the
  // reason; the program carries on.
  template <typename F>
  void ControlCalls(F&& calls) {
    try {
      calls();
    } catch (const ql::AutomationError& e) {
      ReportAutomationError(e);
    }
  }
  void ReportAutomationError(const ql::AutomationError& e);

  basWinReg& Reg() { return reg_; }
  const ProgramVersion& Version() const { return version_; }
  std::string Today() const { return shortDate_(); }

  std::string gstr_DeviceClass;
  std::int32_t mlng_AdminVersion = 0;
  // How the pages show a currency amount's decimals (the program sets the
  // system's).
  std::string decimalSeparator = ".";
  HostedControlObject controlObject;
  // For the test report: the computer's name and the time of day.
  std::string machine;
  std::function<std::string()> timeOfDay = &LocalTimeOfDay;
  // The program's width, from the build.
  int programBits = static_cast<int>(sizeof(void*) * 8);
  // The operating system as the report names it ("Windows 10.0.19045").
  std::string windowsVersion;
  std::function<std::string()> fileStamp = &LocalFileStamp;
  // The session's record: the device pages' calls and the raw test's
  // exchanges, in the order they happened.
  TestReport report;

 private:
  basWinReg reg_;
  ql::Dialogs& dialogs_;
  ProgramVersion version_;
  std::function<std::string()> shortDate_;
};

}  // namespace ql::admin
