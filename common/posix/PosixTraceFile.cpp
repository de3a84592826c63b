#include "common/posix/PosixTraceFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ql {

namespace {

std::string StateDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state) return std::string(state) + "/qlbalance";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/qlbalance";
}

// Creates dir and its missing parents; only our own state directory is
// ever made this way.
void MakeDirectories(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

// Opens path for appending, creating it, only when it is a regular file:
// a device, a FIFO or a directory is refused without ever being opened for
// writing (a FIFO's open would wait for a reader; a port's would reach the
// scale). The open itself does not wait either, should one appear between
// the look and the open.
int OpenRegularFile(const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (why) *why = "not a regular file";
    return -1;
  }
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (why) *why = "not a regular file";
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

class PosixTraceFile final : public TraceFile {
 public:
  PosixTraceFile(std::string path, int fd, std::uint64_t limit)
      : path_(std::move(path)), fd_(fd), limit_(limit) {}
  ~PosixTraceFile() override { ::close(fd_); }

  bool Append(std::string_view text, std::string* why) override {
    if (!Rotate(why)) return false;
    std::string line = Stamp();
    line += text;
    line += '\n';
    // O_APPEND puts the whole line at the end in one step.
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return true;
    if (why) *why = n < 0 ? std::strerror(errno) : "short write";
    return false;
  }

 private:
  static std::string Stamp() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm local{};
    ::localtime_r(&tv.tv_sec, &local);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03ld [%ld] ", static_cast<long>(tv.tv_usec / 1000),
                  static_cast<long>(::getpid()));
    return buf;
  }

  // The file at the path is renamed once it has grown past the limit, by
  // whichever writer sees that first; the others follow to the new file.
  bool Rotate(std::string* why) {
    struct stat byPath {};
    struct stat mine {};
    bool samePath = ::stat(path_.c_str(), &byPath) == 0 && ::fstat(fd_, &mine) == 0 &&
                    byPath.st_ino == mine.st_ino && byPath.st_dev == mine.st_dev;
    if (samePath && static_cast<std::uint64_t>(byPath.st_size) < limit_) return true;
    if (samePath) {
      ::flock(fd_, LOCK_EX);
      struct stat again {};
      if (::stat(path_.c_str(), &again) == 0 && again.st_ino == mine.st_ino &&
          static_cast<std::uint64_t>(again.st_size) >= limit_)
        ::rename(path_.c_str(), (path_ + ".1").c_str());
      ::flock(fd_, LOCK_UN);
    }
    int fd = OpenRegularFile(path_, why);
    if (fd < 0) return false;
    ::close(fd_);
    fd_ = fd;
    return true;
  }

  std::string path_;
  int fd_;
  std::uint64_t limit_;
};

}  // namespace

std::string MapTracePath(const std::string& path) {
  bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
               path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  if (!drive) return path;
  std::size_t last = path.find_last_of("\\/");
  return StateDirectory() + "/" + path.substr(last + 1);
}

std::unique_ptr<TraceFile> OpenPosixTraceFile(const std::string& path, std::string* why,
                                              std::uint64_t limit) {
  const std::string mapped = MapTracePath(path);
  if (mapped != path) MakeDirectories(mapped.substr(0, mapped.rfind('/')));
  std::string reason;
  int fd = OpenRegularFile(mapped, &reason);
  if (fd < 0) {
    if (why) *why = mapped + ": " + reason;
    return nullptr;
  }
  return std::make_unique<PosixTraceFile>(mapped, fd, limit);
}

}  // namespace ql
