// The statistics store on Linux: <base>.stat holds the totals, <base>.bak
// the copy before them, <base>.lock serialises the writers of every process.
// A commit writes <base>.tmp in full, then renames .stat to .bak and .tmp to
// .stat; each rename is atomic, so a crash leaves an intact copy behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/StatisticsStore.h"

namespace ql {

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates dir and its missing parents.
bool MakeDirectories(const std::string& dir, std::string* why) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      if (why) *why = Errno(part);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  return true;
}

// The whole file, or nothing when it does not exist; false on other errors.
bool ReadWhole(const std::string& path, std::optional<std::string>* out, std::string* why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) {
      out->reset();
      return true;
    }
    if (why) *why = Errno(path);
    return false;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (why) *why = Errno(path);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (1u << 20)) break;  // no record is this long: damaged
  }
  ::close(fd);
  *out = std::move(text);
  return true;
}

bool WriteWhole(const std::string& path, const std::string& text, std::string* why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (why) *why = Errno(path);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (why) *why = Errno(path);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    if (why) *why = Errno(path);
    return false;
  }
  return true;
}

class PosixStatisticsFile final : public StatisticsStore {
 public:
  PosixStatisticsFile(std::string base, int lockFd) : base_(std::move(base)), lockFd_(lockFd) {}
  ~PosixStatisticsFile() override { ::close(lockFd_); }

  StoreStatus Update(const Change& change, std::string* why) override {
    Lock lock(lockFd_, LOCK_EX);
    if (!lock.held) {
      if (why) *why = Errno(base_ + ".lock");
      return StoreStatus::Failed;
    }
    StatisticsRecord record;
    StoreStatus status = Load(&record, why);
    if (status == StoreStatus::Failed) return status;
    change(record);
    if (record.installationDate.empty()) record.installationDate = StatisticsToday();
    // No fsync: a commit per weighing must stay cheap. The renames order
    // the copies against a crash of the process; against a power cut the
    // file system's own ordering of a replacing rename is relied on.
    std::string failure;
    if (!WriteWhole(base_ + ".tmp", EncodeStatistics(record), &failure)) {
      if (why) *why = failure;
      return StoreStatus::Failed;
    }
    const std::string current = base_ + ".stat";
    if (::rename(current.c_str(), (base_ + ".bak").c_str()) != 0 && errno != ENOENT) {
      if (why) *why = Errno(current);
      return StoreStatus::Failed;
    }
    if (::rename((base_ + ".tmp").c_str(), current.c_str()) != 0) {
      if (why) *why = Errno(current);
      return StoreStatus::Failed;
    }
    return status;
  }

  StoreStatus Read(StatisticsRecord* out, std::string* why) override {
    // Shared: a reader never sees the moment between the two renames.
    Lock lock(lockFd_, LOCK_SH);
    if (!lock.held) {
      if (why) *why = Errno(base_ + ".lock");
      return StoreStatus::Failed;
    }
    return Load(out, why);
  }

 private:
  struct Lock {
    Lock(int fd, int how) : fd_(fd) {
      int rc;
      do rc = ::flock(fd_, how);
      while (rc != 0 && errno == EINTR);
      held = rc == 0;
    }
    ~Lock() {
      if (held) ::flock(fd_, LOCK_UN);
    }
    int fd_;
    bool held = false;
  };

  StoreStatus Load(StatisticsRecord* out, std::string* why) {
    std::optional<std::string> current, previous, temporary;
    if (!ReadWhole(base_ + ".stat", &current, why) || !ReadWhole(base_ + ".bak", &previous, why))
      return StoreStatus::Failed;
    if (!current && !ReadWhole(base_ + ".tmp", &temporary, why)) return StoreStatus::Failed;
    return ChooseStatisticsCopy(current ? &*current : nullptr, previous ? &*previous : nullptr,
                                temporary ? &*temporary : nullptr, out, why);
  }

  std::string base_;
  int lockFd_;
};

std::string StateDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state) return std::string(state) + "/qlbalance";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/qlbalance";
}

}  // namespace

std::string DefaultStatisticsDirectory() {
  const char* dir = std::getenv("QLBALANCE_STATISTICS_DIR");
  if (dir && *dir) return dir;
  return StateDirectory() + "/statistics";
}

std::unique_ptr<StatisticsStore> OpenStatisticsFile(const std::string& directory,
                                                    std::string_view device, std::string* why) {
  if (directory.empty()) {
    if (why) *why = "no statistics directory";
    return nullptr;
  }
  if (!MakeDirectories(directory, why)) return nullptr;
  const std::string base = directory + "/" + StatisticsFileBase(device);
  int fd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (why) *why = Errno(base + ".lock");
    return nullptr;
  }
  return std::make_unique<PosixStatisticsFile>(base, fd);
}

}  // namespace ql
