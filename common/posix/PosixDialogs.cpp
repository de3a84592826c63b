#include "common/Dialogs.h"

namespace ql {

namespace {
// No desktop here: every box is a line on stderr, answered with its default.
class StderrDialogs : public Dialogs {
 public:
  MsgAnswer MessageBox(const MessageBoxRequest& request) override {
    return ReportToStderr(request);
  }
  bool CanAsk() const override { return false; }
};
}  // namespace

bool ProcessHasInteractiveDesktop() { return false; }

std::unique_ptr<Dialogs> CreateSystemDialogs() { return std::make_unique<StderrDialogs>(); }

}  // namespace ql
