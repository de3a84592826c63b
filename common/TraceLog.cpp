#include "common/TraceLog.h"

#include <cctype>

namespace ql {

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool IsDevicePath(std::string_view path) {
  // "\\.\" and "\\?\" with either slash; the latter is a file when a
  // drive ("\\?\C:\") or a share ("\\?\UNC\") follows.
  if (path.size() >= 4 && IsSlash(path[0]) && IsSlash(path[1]) && IsSlash(path[3])) {
    if (path[2] == '.') return true;
    if (path[2] == '?') {
      std::string_view rest = path.substr(4);
      bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
                   rest[1] == ':' && IsSlash(rest[2]);
      bool share = rest.size() >= 4 && SameNoCase(rest.substr(0, 3), "UNC") && IsSlash(rest[3]);
      return !drive && !share;
    }
  }
  std::size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() >= 2 && name[1] == ':' && slash == std::string_view::npos) name.remove_prefix(2);
  // Windows looks at the name before any extension or stream, without the
  // blanks that end it.
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (SameNoCase(name, reserved)) return true;
  if (name.size() != 4) return false;
  // COM and LPT with a digit, or the superscripts 1, 2, 3 of the ANSI code
  // page, which Windows counts as digits there.
  unsigned char digit = static_cast<unsigned char>(name[3]);
  bool isDigit = std::isdigit(digit) || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  return isDigit && (SameNoCase(name.substr(0, 3), "COM") || SameNoCase(name.substr(0, 3), "LPT"));
}

void TraceLog::Start(const TraceFileOpener& open, const std::string& path, int level,
                     const std::string& device, const Notice& notice) {
  Stop();
  if (!open) return;
  started_ = true;
  open_ = open;
  notice_ = notice;
  device_ = device;
  path_ = path;
  if (level <= 0 || level > static_cast<int>(TraceLevel::Events)) return;
  if (IsDevicePath(path)) {
    Fail("a device, not a file");
    return;
  }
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
  started_ = false;
  failed_ = false;
  open_ = {};
}

void TraceLog::WriteAlways(std::string_view text) {
  if (!file_) {
    if (!started_ || failed_) return;
    if (IsDevicePath(path_)) {
      Fail("a device, not a file");
      return;
    }
    std::string why;
    file_ = open_(path_, &why);
    if (!file_) {
      Fail(why);
      return;
    }
  }
  Append(text);
}

void TraceLog::Write(TraceLevel level, std::string_view text) {
  if (On(level)) Append(text);
}

void TraceLog::Append(std::string_view text) {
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
  // Reported once: no more records, not even the unconditional ones, until
  // the next Start.
  file_.reset();
  level_ = TraceLevel::Off;
  failed_ = true;
  if (notice_)
    notice_("The trace log \"" + path_ + "\" cannot be written (" + what +
            "); this session goes on without it.");
}

int ParseTraceLevel(const std::string& stored) {
  if (stored.size() == 1 && stored[0] >= '0' && stored[0] <= '4') return stored[0] - '0';
  return 0;
}

}  // namespace ql
