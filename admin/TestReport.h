// The session record a technician hands on: what was tested, through what,
// and each device call with what it answered, as plain text.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace ql::admin {

struct ReportCall {
  // Neither: not called (a parameter missing), or ended by the installer.
  enum class Outcome { Passed, Failed, Neither };
  std::string time;       // when it ended, "HH:MM:SS"
  std::string call;       // "ReadWeight"
  std::string arguments;  // "2 Sec", "ccoscale", "True"
  std::string result;     // "OPOS_SUCCESS"
  std::string extended;   // "QL_NOERROR"
  std::string shown;      // what the page shows of it: "1250 (1.250 kg)"
  Outcome outcome = Outcome::Passed;
};

class TestReport {
 public:
  // The report keeps the last kMaxCalls calls and says how many went before.
  static constexpr std::size_t kMaxCalls = 500;

  void Add(ReportCall call);
  std::size_t Dropped() const { return dropped_; }
  const std::deque<ReportCall>& Calls() const { return calls_; }
  // Failed calls of the whole session, those dropped included.
  std::size_t Failures() const { return failures_; }

  // One line on the whole session: what failed (each call once, with its
  // result) and what passed.
  std::string Verdict() const;

  // The whole report: the verdict, the header lines given (machine, date,
  // versions, control object, profile values), then one line per call.
  std::string Text(const std::vector<std::pair<std::string, std::string>>& header) const;

 private:
  std::deque<ReportCall> calls_;
  std::size_t dropped_ = 0;
  std::size_t called_ = 0;
  std::size_t failures_ = 0;
  // In the order first seen: a failed call with its result, and how often
  // ("ClaimDevice", "OPOS_E_ILLEGAL", 2); a call that passed ("Open").
  struct Failed {
    std::string call, result;
    int times;
  };
  std::vector<Failed> failed_;
  std::vector<std::string> passed_;
};

}  // namespace ql::admin
