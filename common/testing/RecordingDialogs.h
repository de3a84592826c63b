// Message boxes for tests: each one is recorded and answered from a queue.
#pragma once

#include <deque>
#include <vector>

#include "common/Dialogs.h"

namespace ql {

class RecordingDialogs : public Dialogs {
 public:
  MsgAnswer MessageBox(const MessageBoxRequest& request) override {
    shown.push_back(request);
    if (answers.empty()) return request.defaultAnswer;
    MsgAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::vector<MessageBoxRequest> shown;
  std::deque<MsgAnswer> answers;  // taken in order; the default when empty
};

}  // namespace ql
