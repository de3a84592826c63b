#include "admin/AdminApp.h"

namespace ql::admin {

AdminApp::AdminApp(ql::Registry& registry, ql::Dialogs& dialogs, ProgramVersion version,
                   std::function<std::string()> shortDate)
    : reg_(registry),
      dialogs_(dialogs),
      version_(std::move(version)),
      shortDate_(std::move(shortDate)) {}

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

}  // namespace ql::admin
