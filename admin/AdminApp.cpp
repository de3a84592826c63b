/*
 * Carries out the shared app object's dialog and error reporting, and builds the time and width
 * texts that the report uses. Box fills a message-box request, turning an empty title into
 * kProgramName, and passes it to the dialogs given at construction. ReportAutomationError turns a
 * failed control-object call into one exclamation box, shown through Box.
 */
#include "admin/AdminApp.h"

#include <cstdio>
#include <ctime>

namespace ql::admin {

AdminApp::AdminApp(ql::Registry& registry, ql::Dialogs& dialogs, ProgramVersion version,
                   std::function<std::string()> shortDate)
    : reg_(registry),
      dialogs_(dialogs),
      version_(std::move(version)),
      shortDate_(std::move(shortDate)) {}

namespace {
// Now, in local time, as strftime's format gives it.
std::string LocalTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // 32 bytes hold either format used here: "HH:MM:SS" needs 9 bytes with its terminator, and
  // "YYYYMMDD-HHMMSS" needs 16.
  char text[32] = {};
  std::strftime(text, sizeof text, format, &local);
  return text;
}
}  // namespace

std::string LocalTimeOfDay() { return LocalTimeText("%H:%M:%S"); }

std::string LocalFileStamp() { return LocalTimeText("%Y%m%d-%H%M%S"); }

std::string WidthText(int bits) { return "(" + std::to_string(bits) + "-bit)"; }

ql::MsgAnswer AdminApp::Box(const std::string& text, const std::string& title, ql::MsgIcon icon,
                            ql::MsgButtons buttons, ql::MsgAnswer defaultAnswer) {
  ql::MessageBoxRequest request;
  request.text = text;
  request.title = title.empty() ? kProgramName : title;
  request.icon = icon;
  request.buttons = buttons;
  request.defaultAnswer = defaultAnswer;
  return dialogs_.MessageBox(request);
}

void AdminApp::ReportAutomationError(const ql::AutomationError& e) {
  char code[16];
  // The mask keeps the text at eight hex digits where unsigned long is 64 bits, so a code of -1
  // prints as 0xFFFFFFFF; 16 bytes fit those 10 characters and the terminator.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(e.Code()) & 0xFFFFFFFFUL);
  Box(e.Member() + " failed: " + e.what() + " [" + code + "]", kControlObjectErrorTitle,
      ql::MsgIcon::Exclamation);
}

}  // namespace ql::admin
