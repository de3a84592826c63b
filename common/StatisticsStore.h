// Where a device's statistics are kept between sessions: one small file per
// device, shared by every process that opens the device.
//
// The file holds two copies of the totals in two fixed slots; a commit
// rewrites, in place, the slot that does not hold the newest intact copy,
// under a lock on a separate lock file. A commit cut short (a crash, a
// power cut) spoils at most the copy it was writing, and each copy carries
// a check, so the reader always finds the last whole commit. Writing in
// place, rather than creating a file and renaming it, keeps a commit to a
// few microseconds: file creation and replacing renames cost journal
// writes on every weighing.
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
  // Counts the commits: the newer of the two copies has the higher number.
  std::uint64_t sequence = 0;
  // Counter name to value. Names the reader does not know are kept as they
  // are, so that an older build never drops a newer build's counters.
  std::map<std::string, std::uint64_t> counters;
};

// How a read or an update went.
enum class StoreStatus {
  Ok,
  // A copy in the file was damaged or missing: the totals read are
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

// For the file backends: the size of each of the two slots.
inline constexpr std::size_t kStatisticsSlotSize = 4096;
// The newest intact copy among the file's bytes (empty for a new device),
// and the slot the next commit writes. Recovered, with why, when a slot is
// damaged (a commit cut short, or damage from outside).
StoreStatus ReadStatisticsSlots(std::string_view file, StatisticsRecord* out, int* nextSlot,
                                std::string* why);
// The bytes of a slot holding record (its text padded with NULs); false
// when the record does not fit.
bool EncodeStatisticsSlot(const StatisticsRecord& record, std::string* slot);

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
