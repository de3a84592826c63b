#include "common/TraceLog.h"

namespace ql {

void TraceLog::Start(const TraceFileOpener& open, const std::string& path, int level,
                     const std::string& device, const Notice& notice) {
  Stop();
  if (level <= 0 || level > static_cast<int>(TraceLevel::Events) || !open) return;
  notice_ = notice;
  device_ = device;
  path_ = path;
  std::string why;
  file_ = open(path, &why);
  if (!file_) {
    Fail(why);
    return;
  }
  level_ = static_cast<TraceLevel>(level);
}

void TraceLog::Stop() {
  file_.reset();
  level_ = TraceLevel::Off;
}

void TraceLog::Write(TraceLevel level, std::string_view text) {
  if (!On(level)) return;
  std::string record = device_;
  record += ": ";
  record += text;
  // A record is one line whatever its text holds.
  for (char& c : record)
    if (c == '\n' || c == '\r') c = ' ';
  std::string why;
  if (!file_->Append(record, &why)) Fail(why);
}

void TraceLog::Fail(const std::string& what) {
  Stop();
  if (notice_)
    notice_("The trace log \"" + path_ + "\" cannot be written (" + what +
            "); this session goes on without it.");
}

int ParseTraceLevel(const std::string& stored) {
  if (stored.size() == 1 && stored[0] >= '0' && stored[0] <= '4') return stored[0] - '0';
  return 0;
}

}  // namespace ql
