// The trace log: what the application asked, what the scale answered, and
// what went wrong, for the installer to send to support.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ql {

// Levels, each adding to the one before. Off writes nothing and costs a
// comparison per call.
enum class TraceLevel : int { Off = 0, Errors = 1, Calls = 2, Exchanges = 3, Events = 4 };

// A log file that takes whole records. A record goes out in one append, so
// processes and instances sharing the file never interleave a line; past
// its size limit the file is renamed with the suffix ".1" and begun anew.
class TraceFile {
 public:
  virtual ~TraceFile() = default;
  // Writes "date time.ms [pid] text" and a line end; false when it could
  // not (why says so).
  virtual bool Append(std::string_view text, std::string* why) = 0;
};

inline constexpr std::uint64_t kTraceFileLimit = 1024 * 1024;

// Opens the log at path for appending, creating it; null with why set when
// it cannot.
using TraceFileOpener =
    std::function<std::unique_ptr<TraceFile>(const std::string& path, std::string* why)>;

// One instance's log: its device, its level, its file. Never throws and
// never changes what the caller sees; a log that fails is reported once
// through notice and then left alone until the next Start.
class TraceLog {
 public:
  using Notice = std::function<void(const std::string&)>;

  // Begins logging to path at level (0 to 4; anything else is off).
  void Start(const TraceFileOpener& open, const std::string& path, int level,
             const std::string& device, const Notice& notice);
  void Stop();

  bool On(TraceLevel level) const {
    return file_ && static_cast<int>(level) <= static_cast<int>(level_);
  }
  void Write(TraceLevel level, std::string_view text);
  // Written whatever the level, even 0, as long as Start named a file: the
  // record of what a box would have said where no one could see it. At
  // level 0 the file is opened for the first such record.
  void WriteAlways(std::string_view text);
  // Whether Start has run since the last Stop (whatever its level).
  bool Started() const { return started_; }

 private:
  void Fail(const std::string& what);
  void Append(std::string_view text);

  TraceFileOpener open_;
  bool started_ = false;
  bool failed_ = false;
  std::unique_ptr<TraceFile> file_;
  TraceLevel level_ = TraceLevel::Off;
  std::string device_;
  std::string path_;
  Notice notice_;
};

// True when Windows would open the path as a device, not a file: a
// reserved name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$,
// CONOUT$; any letter case, with or without an extension) as its last
// part, or a name in the device namespace ("\\.\COM1", "\\?\" other
// than a drive or share path). Both builds refuse them, so that a profile
// behaves the same everywhere.
bool IsDevicePath(std::string_view path);

// The level stored as "LogVerbosity": a single digit 0 to 4, else off.
int ParseTraceLevel(const std::string& stored);

}  // namespace ql
