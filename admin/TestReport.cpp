/*
 * Gathers every device call of a session and turns it into a report text. Each Add appends the
 * call to a deque that keeps at most kMaxCalls entries. Counts and the passed and failed summaries
 * cover the whole session, dropped calls included. Verdict condenses those summaries into one
 * line. Text writes the verdict, the caller's header pairs and the kept calls, with CRLF line ends
 * and each value kept to one line by OneLine.
 */
#include "admin/TestReport.h"

#include <algorithm>

namespace ql::admin {

namespace {
// One line per call: a value never breaks the line it stands in.
std::string OneLine(std::string text) {
  // Carriage returns, line feeds and tabs become spaces, so "12\r\n" becomes "12  ".
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return text;
}

// "DeviceEnabled =" names the property written.
std::string CallName(const std::string& call) {
  // "DeviceEnabled =" becomes "DeviceEnabled"; a call of just " =" is too short and stays
  // unchanged.
  return call.size() > 2 && call.compare(call.size() - 2, 2, " =") == 0
             ? call.substr(0, call.size() - 2)
             : call;
}

void AddOnce(std::vector<std::string>& names, const std::string& name) {
  // Linear search keeps first-seen order without duplicates.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  // Separator only between names: {"Open", "Claim"} gives "Open, Claim".
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}
}  // namespace

void TestReport::Add(ReportCall call) {
  // Neither calls are kept in the list but are not counted or summed up.
  if (call.outcome != ReportCall::Outcome::Neither) {
    ++called_;
    const std::string name = OneLine(CallName(call.call));
    if (call.outcome == ReportCall::Outcome::Failed) {
      ++failures_;
      const std::string result = OneLine(call.result);
      // Failures are grouped by call and result, so two ClaimDevice failures with OPOS_E_ILLEGAL
      // form one entry with times 2, while one with another result forms a second entry.
      auto it = std::find_if(failed_.begin(), failed_.end(),
                             [&](const Failed& f) { return f.call == name && f.result == result; });
      if (it == failed_.end()) {
        failed_.push_back({name, result, 1});
      } else {
        ++it->times;
      }
    } else {
      // A name can appear among the passed calls and the failed ones if its outcome differed
      // between calls.
      AddOnce(passed_, name);
    }
  }
  calls_.push_back(std::move(call));
  // Oldest first out; dropped_ lets the text say how many were left out.
  if (calls_.size() > kMaxCalls) {
    calls_.pop_front();
    ++dropped_;
  }
}

std::string TestReport::Verdict() const {
  if (called_ == 0) return "nothing was tested";
  const std::string passed = passed_.empty() ? "nothing" : Joined(passed_);
  // 3 calls, none failed: "all 3 calls passed: Open, ClaimDevice".
  if (failures_ == 0) return "all " + std::to_string(called_) + " calls passed: " + passed;
  std::vector<std::string> failed;
  for (const Failed& f : failed_)
    failed.push_back(f.call + " (" + f.result +
                     (f.times > 1 ? ", " + std::to_string(f.times) + " times)" : ")"));
  // 1 failure in 3 calls: "1 of 3 calls failed: ClaimDevice (OPOS_E_ILLEGAL); passed: Open".
  return std::to_string(failures_) + " of " + std::to_string(called_) +
         " calls failed: " + Joined(failed) + "; passed: " + passed;
}

std::string TestReport::Text(const std::vector<std::pair<std::string, std::string>>& header) const {
  std::string text = "QLBalanceTool test report\r\n\r\n";
  text += "Verdict: " + OneLine(Verdict()) + "\r\n";
  for (const auto& [name, value] : header) text += name + ": " + OneLine(value) + "\r\n";
  text += "\r\nDevice calls (time, call, arguments, result, extended code, shown):\r\n";
  if (dropped_ > 0)
    text += "(" + std::to_string(dropped_) + " earlier calls left out; the last " +
            std::to_string(kMaxCalls) + " follow)\r\n";
  if (calls_.empty()) text += "(none)\r\n";
  for (const ReportCall& c : calls_) {
    text += OneLine(c.time) + "  " + OneLine(c.call) + "(" + OneLine(c.arguments) + ")  " +
            OneLine(c.result) + "  " + OneLine(c.extended);
    if (!c.shown.empty()) text += "  shown: " + OneLine(c.shown);
    text += "\r\n";
  }
  return text;
}

}  // namespace ql::admin
