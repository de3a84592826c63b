// Modal message boxes.
#pragma once

#include <memory>
#include <string>

namespace ql {

enum class MsgIcon { None, Critical, Question, Exclamation, Information };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
  std::string text;
  std::string title;
  MsgIcon icon = MsgIcon::None;
  MsgButtons buttons = MsgButtons::Ok;
  // Taken when no one can answer (no desktop, or dialogs switched off).
  MsgAnswer defaultAnswer = MsgAnswer::Ok;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual MsgAnswer MessageBox(const MessageBoxRequest& request) = 0;
  // Whether someone can see and answer a box here. Where not, MessageBox
  // still returns (with the default answer), but a caller that keeps a log
  // should write the box there instead.
  virtual bool CanAsk() const { return true; }
  // A remark for whoever looks after the machine, never a box: a line on
  // stderr (and the debugger's output on Windows).
  virtual void Notice(const std::string& text);
};

// QLBALANCE_NO_DIALOGS=1 turns every box into a line on stderr.
bool DialogsSuppressedByEnvironment();
// Whether this process has a desktop that someone can see (on Windows, a
// visible window station; never on Linux). Asked of the system once per
// process: a service's window station does not become visible later.
bool ProcessHasInteractiveDesktop();
// "title: text" on stderr, the default answer returned.
MsgAnswer ReportToStderr(const MessageBoxRequest& request);

std::unique_ptr<Dialogs> CreateSystemDialogs();

}  // namespace ql
