// The statistics store on Linux: <base>.stat holds the two slots (see
// common/StatisticsStore.h), <base>.lock serialises the processes with
// flock. Both stay open for the store's life.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// A regular file, opened for reading and writing and created when missing;
// a link, device or FIFO planted at the path is refused.
int OpenRegular(const std::string& path, std::string* why) {
  int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why) *why = fd < 0 ? Errno(path) : path + ": not a regular file";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

class PosixStatisticsFile final : public StatisticsStore {
 public:
  PosixStatisticsFile(std::string base, int dataFd, int lockFd)
      : base_(std::move(base)), dataFd_(dataFd), lockFd_(lockFd) {}
  ~PosixStatisticsFile() override {
    ::close(dataFd_);
    ::close(lockFd_);
  }

  StoreStatus Update(const Change& change, std::string* why) override {
    Lock lock(lockFd_, LOCK_EX);
    if (!lock.held) {
      if (why) *why = Errno(base_ + ".lock");
      return StoreStatus::Failed;
    }
    StatisticsRecord record;
    int slot = 0;
    StoreStatus status = Load(&record, &slot, why);
    if (status == StoreStatus::Failed) return status;
    change(record);
    if (record.installationDate.empty()) record.installationDate = StatisticsToday();
    ++record.sequence;
    std::string bytes;
    if (!EncodeStatisticsSlot(record, &bytes)) {
      if (why) *why = "too many counters for a slot";
      return StoreStatus::Failed;
    }
    // One write of the whole slot, no fsync: a commit per weighing must
    // stay cheap, and the other slot keeps the last commit whatever
    // happens to this one.
    const off_t at = static_cast<off_t>(slot) * static_cast<off_t>(kStatisticsSlotSize);
    ssize_t n;
    do n = ::pwrite(dataFd_, bytes.data(), bytes.size(), at);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(bytes.size())) {
      if (why) *why = n < 0 ? Errno(base_ + ".stat") : base_ + ".stat: short write";
      return StoreStatus::Failed;
    }
    return status;
  }

  StoreStatus Read(StatisticsRecord* out, std::string* why) override {
    Lock lock(lockFd_, LOCK_SH);
    if (!lock.held) {
      if (why) *why = Errno(base_ + ".lock");
      return StoreStatus::Failed;
    }
    int slot = 0;
    return Load(out, &slot, why);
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

  // Someone may have deleted or replaced the file to start the totals
  // afresh: follow the path, or the counts would go to a file nobody reads.
  bool FollowPath(std::string* why) {
    struct stat byPath {};
    struct stat mine {};
    const std::string path = base_ + ".stat";
    if (::stat(path.c_str(), &byPath) == 0 && ::fstat(dataFd_, &mine) == 0 &&
        byPath.st_ino == mine.st_ino && byPath.st_dev == mine.st_dev)
      return true;
    int fd = OpenRegular(path, why);
    if (fd < 0) return false;
    ::close(dataFd_);
    dataFd_ = fd;
    return true;
  }

  StoreStatus Load(StatisticsRecord* out, int* slot, std::string* why) {
    if (!FollowPath(why)) return StoreStatus::Failed;
    char bytes[2 * kStatisticsSlotSize];
    ssize_t n;
    do n = ::pread(dataFd_, bytes, sizeof bytes, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (why) *why = Errno(base_ + ".stat");
      return StoreStatus::Failed;
    }
    return ReadStatisticsSlots(std::string_view(bytes, static_cast<std::size_t>(n)), out, slot,
                               why);
  }

  std::string base_;
  int dataFd_;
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
  int lockFd = OpenRegular(base + ".lock", why);
  if (lockFd < 0) return nullptr;
  int dataFd = OpenRegular(base + ".stat", why);
  if (dataFd < 0) {
    ::close(lockFd);
    return nullptr;
  }
  return std::make_unique<PosixStatisticsFile>(base, dataFd, lockFd);
}

}  // namespace ql
