// Message boxes through MessageBoxA when someone can see them; otherwise
// the box becomes a line on stderr and takes its default answer.
#include <windows.h>
#undef MessageBox  // the interface's member, not the ANSI/wide macro

#include <functional>
#include <string>
#include <utility>

#include "common/Dialogs.h"
#include "common/win32/Win32Dialogs.h"

namespace ql {
namespace {

// A service or a session without a visible window station has no one to
// answer, and a box there would block the caller for ever.
bool ProbeInteractiveDesktop() {
  HWINSTA station = GetProcessWindowStation();
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// A box without a title shows the program's name.
std::string ProgramName() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name(path, n);
  auto slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

UINT IconFlags(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Critical:
      return MB_ICONHAND;
    case MsgIcon::Question:
      return MB_ICONQUESTION;
    case MsgIcon::Exclamation:
      return MB_ICONEXCLAMATION;
    case MsgIcon::Information:
      return MB_ICONASTERISK;
    case MsgIcon::None:
      break;
  }
  return 0;
}

// The buttons and the flag that makes the default answer's button the
// default one (by its position in the row).
UINT ButtonFlags(MsgButtons buttons, MsgAnswer defaultAnswer) {
  switch (buttons) {
    case MsgButtons::Ok:
      return MB_OK;
    case MsgButtons::OkCancel:
      return MB_OKCANCEL | (defaultAnswer == MsgAnswer::Cancel ? MB_DEFBUTTON2 : MB_DEFBUTTON1);
    case MsgButtons::YesNo:
      return MB_YESNO | (defaultAnswer == MsgAnswer::No ? MB_DEFBUTTON2 : MB_DEFBUTTON1);
    case MsgButtons::YesNoCancel:
      return MB_YESNOCANCEL | (defaultAnswer == MsgAnswer::No       ? MB_DEFBUTTON2
                               : defaultAnswer == MsgAnswer::Cancel ? MB_DEFBUTTON3
                                                                    : MB_DEFBUTTON1);
  }
  return MB_OK;
}

class Win32Dialogs : public Dialogs {
 public:
  explicit Win32Dialogs(std::function<void*()> owner = {}) : owner_(std::move(owner)) {}

  void Notice(const std::string& text) override {
    OutputDebugStringA((text + "\n").c_str());
    Dialogs::Notice(text);
  }

  bool CanAsk() const override {
    return !DialogsSuppressedByEnvironment() && ProcessHasInteractiveDesktop();
  }

  MsgAnswer MessageBox(const MessageBoxRequest& request) override {
    if (!CanAsk()) return ReportToStderr(request);
    std::string title = request.title.empty() ? ProgramName() : request.title;
    HWND owner = owner_ ? static_cast<HWND>(owner_()) : nullptr;
    if (owner && !IsWindow(owner)) owner = nullptr;
    // Without an owner, task-modal is what keeps the caller's windows still.
    UINT flags = IconFlags(request.icon) | ButtonFlags(request.buttons, request.defaultAnswer) |
                 (owner ? MB_APPLMODAL : MB_TASKMODAL) | MB_SETFOREGROUND;
    switch (::MessageBoxA(owner, request.text.c_str(), title.c_str(), flags)) {
      case IDOK:
        return MsgAnswer::Ok;
      case IDCANCEL:
        return MsgAnswer::Cancel;
      case IDYES:
        return MsgAnswer::Yes;
      case IDNO:
        return MsgAnswer::No;
      default:
        return ReportToStderr(request);  // the box could not be shown
    }
  }

 private:
  std::function<void*()> owner_;
};

}  // namespace

bool ProcessHasInteractiveDesktop() {
  static const bool visible = ProbeInteractiveDesktop();
  return visible;
}

std::unique_ptr<Dialogs> CreateSystemDialogs() { return std::make_unique<Win32Dialogs>(); }

std::unique_ptr<Dialogs> CreateOwnedDialogs(std::function<void*()> owner) {
  return std::make_unique<Win32Dialogs>(std::move(owner));
}

}  // namespace ql
