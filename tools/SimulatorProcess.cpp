/*
 * Runs the scale simulator program as a child process for tests and talks to it over two pipes: a
 * control line goes down the child's stdin and each answer line comes back on its stdout. The
 * constructor spawns the child, then blocks in ReadLine until the first line starts with "ready ",
 * and keeps the rest of that line as the device path. Command and Set then write one line and read
 * one back; bytes past a newline wait in buffer_ for the next read. The destructor closes stdin so
 * the child quits, drains its output and reaps it. RunSimulator and TempDir are standalone
 * helpers: one whole run with no input, and a scratch directory.
 */
#include "tools/SimulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// Passed to posix_spawnp so the child inherits this process's environment, such as PATH and
// TMPDIR.
extern char** environ;

namespace ql::sim {
namespace {

// Generous: the simulator answers at once; this only keeps a broken run
// from hanging the test suite.
constexpr int kAnswerTimeoutMs = 10000;

// Prefixes every error raised here, so a failing test shows that it came from the simulator
// harness.
std::runtime_error Failure(const std::string& what) {
  return std::runtime_error("simulator: " + what);
}

// Starts argv[0] (searched on PATH when bare) with stdinFd (or /dev/null
// when -1) and stdoutFd as its standard input and output.
pid_t Spawn(std::vector<std::string> argv, int stdinFd, int stdoutFd) {
  // posix_spawnp wants a null-terminated array of mutable char pointers. They point into argv,
  // which this function owns by value, so they stay valid until the spawn returns.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without a descriptor the child reads /dev/null, so it sees end of input at once.
  if (stdinFd < 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw Failure("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in place with a unique suffix, so templ becomes the created
  // directory's path.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qlbalance-test-XXXXXX";
  if (!mkdtemp(templ.data()))
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code overload keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int RunSimulator(const std::vector<std::string>& args, std::string* output) {
  signal(SIGPIPE, SIG_IGN);
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the copy that dup2 puts on its stdout,
  // which does not inherit the flag.
  if (pipe2(out, O_CLOEXEC) != 0) throw Failure("pipe");
  std::vector<std::string> argv = {QL_SCALESIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = -1;
  try {
    pid = Spawn(argv, -1, out[1]);
  } catch (...) {
    close(out[0]);
    close(out[1]);
    throw;
  }
  // The parent's write end must be closed, or read would never see end of file after the child
  // exits.
  close(out[1]);
  output->clear();
  pollfd p{out[0], POLLIN, 0};
  char buf[4096];
  // Reads until end of file, a read error, or kAnswerTimeoutMs with nothing to read; in the last
  // case output may be partial.
  while (poll(&p, 1, kAnswerTimeoutMs) > 0) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output->append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal yields -1 instead of an exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimulatorProcess::BuiltProgram() { return QL_SCALESIM_PATH; }

SimulatorProcess::SimulatorProcess(const std::string& program, const std::string& linkPath,
                                   const std::vector<std::string>& args) {
  // A simulator that died must fail the test, not kill it on the next write.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw Failure("pipe");
  // If the second pipe fails, the first is closed before throwing, so no descriptor leaks.
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw Failure("pipe");
  }
  std::vector<std::string> argv = {program, "--link", linkPath};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    pid_ = Spawn(argv, in[0], out[1]);
  } catch (...) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    throw;
  }
  // The child's ends are closed here, so that closing toChild_ later reaches the child as end of
  // input, and end of file on fromChild_ means the child has gone.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  // A simulator that never gets ready is ended here: no destructor will.
  auto abandon = [this] {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(toChild_);
    close(fromChild_);
  };
  std::string ready;
  try {
    ready = ReadLine();
  } catch (...) {
    abandon();
    throw;
  }
  // rfind at position 0 is a prefix test.
  if (ready.rfind("ready ", 0) != 0) {
    abandon();
    throw Failure("unexpected first line \"" + ready + "\"");
  }
  // Everything after "ready " is the device, e.g. "ready /dev/pts/4" gives "/dev/pts/4".
  device_ = ready.substr(6);
}

SimulatorProcess::~SimulatorProcess() {
  if (pid_ < 0) return;
  // End of input makes it quit; if it does not, it is ended by its pid.
  close(toChild_);
  pollfd p{fromChild_, POLLIN, 0};
  char sink[256];
  // Output is read and discarded until end of file, so a child blocked writing to a full pipe can
  // finish. Silence for kAnswerTimeoutMs, or a poll failure, gets SIGKILL instead.
  for (;;) {
    int r = poll(&p, 1, kAnswerTimeoutMs);
    if (r > 0 && read(fromChild_, sink, sizeof sink) > 0) continue;
    if (r <= 0) kill(pid_, SIGKILL);
    break;
  }
  close(fromChild_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string SimulatorProcess::ReadLine() {
  for (;;) {
    // Lines already buffered are returned first, because a single read can bring several lines.
    std::size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return line;
    }
    pollfd p{fromChild_, POLLIN, 0};
    int r = poll(&p, 1, kAnswerTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    // Zero here means the timeout passed with nothing to read.
    if (r <= 0) throw Failure("no answer");
    char buf[512];
    ssize_t n = read(fromChild_, buf, sizeof buf);
    // Zero bytes is end of file: the child closed its stdout or exited.
    if (n <= 0) throw Failure("ended");
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string SimulatorProcess::Command(const std::string& line) {
  std::string data = line + "\n";
  // A partial write counts as a failure and is not retried.
  if (write(toChild_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    throw Failure("cannot send \"" + line + "\"");
  }
  return ReadLine();
}

void SimulatorProcess::Set(const std::string& line) {
  std::string answer = Command(line);
  // Any answer that does not start with "ok" is a failure.
  if (answer.rfind("ok", 0) != 0) throw Failure("\"" + line + "\" answered \"" + answer + "\"");
}

}  // namespace ql::sim
