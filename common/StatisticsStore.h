// Where a device's statistics are kept between sessions: one small file per
// device, shared by every process that opens the device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ql {

// The totals of one device as the file holds them.
struct StatisticsRecord {
  // The day the file was first written, "YYYY-MM-DD" (UTC); kept from then on.
  std::string installationDate;
  // Counter name to value. Names the reader does not know are kept as they
  // are, so that an older build never drops a newer build's counters.
  std::map<std::string, std::uint64_t> counters;
};

// How a read or an update went.
enum class StoreStatus {
  Ok,
  // The file was missing its latest copy or unreadable: the totals read are
  // the last good copy or zeros, and why says what was found. The update
  // itself succeeded.
  Recovered,
  // Nothing was read or written (no lock, no directory, disk full...); why
  // says so. The caller keeps its uncommitted counts for the next attempt.
  Failed,
};

class StatisticsStore {
 public:
  using Change = std::function<void(StatisticsRecord&)>;

  virtual ~StatisticsStore() = default;

  // Read-modify-write under an exclusive lock held across processes: reads
  // the totals, lets change alter them, and commits the result so that a
  // crash at any point leaves either the old or the new totals, never a
  // mix. A record without an installation date gets today's.
  virtual StoreStatus Update(const Change& change, std::string* why) = 0;

  // The committed totals.
  virtual StoreStatus Read(StatisticsRecord* out, std::string* why) = 0;
};

// The file's text: a header line, "name=value" lines, and a check line
// over everything before it, so that a damaged copy is recognised.
std::string EncodeStatistics(const StatisticsRecord& record);
// False with why set when the text is not a whole, intact record.
bool DecodeStatistics(std::string_view text, StatisticsRecord* out, std::string* why);

// The base of the file names of a device (without extension). The device
// name comes from the registry: every character but ASCII letters, digits,
// '_' and '-' is written as %XX, letters in lower case (profile names are
// compared without case), after a fixed prefix, so that no name can leave
// the directory or name a device such as CON or COM1. Very long names are
// shortened and end in a hash of the whole name.
std::string StatisticsFileBase(std::string_view device);

// Today as "YYYY-MM-DD" (UTC).
std::string StatisticsToday();

// For the file backends: the totals from the text of the current copy, the
// previous one and the temporary one (null where the file does not exist).
// The current copy wins when intact. Without one, an intact temporary copy
// is a commit cut short between its two renames and is the newest; else the
// previous copy stands in.
StoreStatus ChooseStatisticsCopy(const std::string* current, const std::string* previous,
                                 const std::string* temporary, StatisticsRecord* out,
                                 std::string* why);

// ---- One implementation per platform (common/posix, common/win32).

// The directory of the statistics files: on Windows
// %ProgramData%\Quarlon\QLBalance\Statistics; elsewhere
// $QLBALANCE_STATISTICS_DIR, else $XDG_STATE_HOME/qlbalance/statistics
// (~/.local/state when unset).
std::string DefaultStatisticsDirectory();

// The store of device in directory, creating the directory when missing;
// null with why set when it cannot be used.
std::unique_ptr<StatisticsStore> OpenStatisticsFile(const std::string& directory,
                                                    std::string_view device, std::string* why);

}  // namespace ql
