#include "admin/TestReport.h"

namespace ql::admin {

namespace {
// One line per call: a value never breaks the line it stands in.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return text;
}
}  // namespace

void TestReport::Add(ReportCall call) {
  calls_.push_back(std::move(call));
  if (calls_.size() > kMaxCalls) {
    calls_.pop_front();
    ++dropped_;
  }
}

std::string TestReport::Text(const std::vector<std::pair<std::string, std::string>>& header) const {
  std::string text = "QLBalanceTool test report\r\n\r\n";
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
