// Message boxes for tests: each one is recorded and answered from a queue.
// Strict: a box the test never looked at (through Shown()) fails the test
// when the recorder goes away, so an unexpected box cannot pass silently.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/Dialogs.h"

namespace ql {

class RecordingDialogs : public Dialogs {
 public:
  RecordingDialogs() = default;
  RecordingDialogs(const RecordingDialogs&) = delete;
  RecordingDialogs& operator=(const RecordingDialogs&) = delete;
  ~RecordingDialogs() override { FailOnUnexamined(); }

  MsgAnswer MessageBox(const MessageBoxRequest& request) override {
    shown_.push_back(request);
    if (answers.empty()) return request.defaultAnswer;
    MsgAnswer a = answers.front();
    answers.pop_front();
    return a;
  }

  bool CanAsk() const override { return canAsk; }

  // Every box so far; looking at them is what expects them.
  const std::vector<MessageBoxRequest>& Shown() {
    examined_ = shown_.size();
    return shown_;
  }
  // Starts a new record; what was not looked at fails the test.
  void Clear() {
    FailOnUnexamined();
    shown_.clear();
    examined_ = 0;
  }

  // Remarks are recorded, not checked: they are not the user's business.
  void Notice(const std::string& text) override { notices.push_back(text); }

  std::deque<MsgAnswer> answers;  // taken in order; the default when empty
  bool canAsk = true;             // false plays a process without a desktop
  std::vector<std::string> notices;

 private:
  void FailOnUnexamined() const {
    for (std::size_t i = examined_; i < shown_.size(); ++i)
      ADD_FAILURE() << "a message box nobody expected: \"" << shown_[i].text << "\" ("
                    << shown_[i].title << ")";
  }

  std::vector<MessageBoxRequest> shown_;
  std::size_t examined_ = 0;
};

}  // namespace ql
