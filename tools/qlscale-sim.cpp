// qlscale-sim: plays a Quarlon scale on a pseudo-terminal or a serial port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/ControlChars.h"
#include "common/SerialPort.h"
#include "common/posix/PosixSerialPort.h"
#include "tools/ScaleSimulator.h"

namespace {
// Set by SIGINT and SIGTERM.
volatile sig_atomic_t g_stopAsked = 0;
}  // namespace

namespace {

using ql::sim::ScaleSimulator;
using Clock = std::chrono::steady_clock;

// Ends with "Control commands:" so that, when printed in main, the engine's HelpText and
// kRunnerHelp follow directly.
const char* kUsage =
    "Usage: qlscale-sim [options]\n"
    "Plays a Quarlon retail scale (ECR/OPOS serial protocol) on a pseudo-terminal,\n"
    "or on a real serial port with --device.\n"
    "\n"
    "Options:\n"
    "  --link PATH       point the symbolic link PATH at the pseudo-terminal, for\n"
    "                    example $QLBALANCE_COMDIR/com3 or a Wine dosdevices/com5\n"
    "  --device PATH     use this serial device instead of a pseudo-terminal\n"
    "  --settings TEXT   line settings such as 9600,e,7,1 (default 9600,n,8,1)\n"
    "  --protocol P      ecr or opos: the protocol the scale speaks (default opos)\n"
    "  --baud N          send no faster than N baud allows (10 bits a character)\n"
    "  --throttle        send no faster than the baud rate of --settings allows\n"
    "  --set COMMAND     run a control command before starting (may be repeated)\n"
    "  --trace           print each command the scale receives as a line \"rx COMMAND\"\n"
    "                    on stdout, control characters spelled out (<ENQ>); without it\n"
    "                    stdout carries only the answers to control commands, and\n"
    "                    \"received\" lists what arrived\n"
    "  --help            show this text\n"
    "\n"
    "Once the line is up it prints \"ready DEVICE\" and then reads control commands\n"
    "on stdin, one a line, answering each with one line \"ok [VALUE]\" or\n"
    "\"error REASON\". It ends at end of input, on \"quit\", SIGINT or SIGTERM.\n"
    "\n"
    "Control commands:\n";

// Commands that HandleControl acts on itself because they touch the line or the clock; appended
// after the engine's help.
const char* kRunnerHelp =
    "send TEXT             put bytes on the line now, unasked\n"
    "noise MS TEXT|off     put TEXT on the line every MS milliseconds, unasked, until off\n"
    "hangup                the line goes away (pseudo-terminal closed, link removed)\n"
    "reconnect             a new pseudo-terminal; the link follows it (answers its path)\n"
    "help                  this list, on one line\n"
    "quit                  end\n";

// One piece of output waiting for its due time; queue_ keeps these in due order.
struct Pending {
  Clock::time_point due;
  std::string bytes;
};

class Runner {
 public:
  int Run(const std::vector<std::string>& presets);

  std::string link;
  std::string device;
  ql::CommSettings settings;
  bool throttle = false;
  bool trace = false;

 private:
  bool OpenPty(std::string* error);
  void CloseLine();
  void Schedule(const std::vector<ql::sim::Emission>& emissions, Clock::time_point base);
  void Flush(Clock::time_point now);
  std::string HandleControl(const std::string& line, bool* quit);
  bool UpdateLink(std::string* error);

  ScaleSimulator sim_;
  int fd_ = -1;       // the scale's end of the line
  int keeper_ = -1;   // our own slave descriptor: the pty stays up between clients
  std::string path_;  // the device a client opens
  std::deque<Pending> queue_;
  // When the paced line finishes its last queued byte; no throttled byte starts before it.
  Clock::time_point lineFree_{};
  // A line that babbles: noiseText_ every noiseEvery_, from nextNoise_ on.
  std::string noiseText_;
  std::chrono::milliseconds noiseEvery_{0};
  Clock::time_point nextNoise_{};
};

bool Runner::OpenPty(std::string* error) {
  // O_NONBLOCK on both ends: a write to a full pty buffer fails with EAGAIN instead of stalling
  // the loop.
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (m >= 0) close(m);
    return false;
  }
  const char* name = ptsname(m);
  int s = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (s < 0) {
    *error = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
    close(m);
    return false;
  }
  try {
    // Raw from the start, so nothing echoes back before a client sets it up.
    ql::ApplyCommSettings(s, settings);
  } catch (const ql::SerialError& e) {
    *error = e.what();
    close(s);
    close(m);
    return false;
  }
  fd_ = m;
  keeper_ = s;
  path_ = name;
  // On a link failure the pseudo-terminal stays open in fd_ and path_; only the error is reported.
  return UpdateLink(error);
}

bool Runner::UpdateLink(std::string* error) {
  if (link.empty()) return true;
  std::error_code ignored;
  // A missing parent directory is created; its errors are ignored because symlink below reports
  // them.
  std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ignored);
  // The link is made under a name unique to this pid and then renamed over link. rename replaces
  // the old link in one step, so a client never finds it missing or half made.
  std::string temp = link + ".new" + std::to_string(getpid());
  // Removes a leftover from an earlier run with the same pid, or symlink would fail with EEXIST.
  unlink(temp.c_str());
  if (symlink(path_.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
    *error = "cannot link " + link + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

void Runner::CloseLine() {
  if (fd_ >= 0) close(fd_);
  if (keeper_ >= 0) close(keeper_);
  fd_ = keeper_ = -1;
  // Output still queued for the old line is dropped, so none of it reaches the next
  // pseudo-terminal.
  queue_.clear();
  // With the link gone, a client looking for the port no longer finds it.
  if (!link.empty()) unlink(link.c_str());
}

void Runner::Schedule(const std::vector<ql::sim::Emission>& emissions, Clock::time_point base) {
  // Character time in bits: a start bit, the data bits, a parity bit unless 'n', and the stop
  // bits. For example, 9600,e,7,1 gives 1+7+1+1 = 10 bits, so 10e9/9600 = 1041666 ns per byte.
  int bits = 1 + settings.dataBits + (settings.parity == 'n' ? 0 : 1) + settings.stopBits;
  std::chrono::nanoseconds perByte(throttle ? 1000000000LL * bits / settings.baud : 0);
  for (const auto& e : emissions) {
    Clock::time_point due = base + std::chrono::milliseconds(e.delayMs);
    // Due times never go backwards. A piece due earlier than the queue's last entry waits for it,
    // which keeps bytes in order and the deque sorted for Flush.
    if (!queue_.empty() && queue_.back().due > due) due = queue_.back().due;
    if (!throttle) {
      queue_.push_back({due, e.bytes});
      continue;
    }
    // A character reaches the far end with its last bit, a character time
    // after it started.
    for (char c : e.bytes) {
      // A byte starts when both its due time and the previous byte are done. For example, two
      // bytes due at t at 9600,n,8,1 (about 1.04 ms each) arrive at about t+1.04 ms and t+2.08 ms.
      lineFree_ = std::max(due, lineFree_) + perByte;
      queue_.push_back({lineFree_, std::string(1, c)});
    }
  }
}

void Runner::Flush(Clock::time_point now) {
  while (!queue_.empty() && queue_.front().due <= now) {
    const std::string& b = queue_.front().bytes;
    // Nobody reading and the buffer full: a real line would lose it too.
    if (fd_ >= 0 && write(fd_, b.data(), b.size()) < 0 && errno != EAGAIN) {
      std::fprintf(stderr, "qlscale-sim: write: %s\n", std::strerror(errno));
    }
    // Popped even after a failed or partial write, so a client that does not read never stalls the
    // queue.
    queue_.pop_front();
  }
}

std::string Runner::HandleControl(const std::string& line, bool* quit) {
  // The first blank-separated word picks the command; with no blank, the word is the whole line.
  std::string word = line.substr(0, line.find(' '));
  if (word == "quit") {
    *quit = true;
    return "ok";
  }
  if (word == "hangup") {
    // With --device there is no pseudo-terminal to close or recreate.
    if (!device.empty()) return "error hangup needs a pseudo-terminal";
    CloseLine();
    return "ok";
  }
  if (word == "reconnect") {
    if (!device.empty()) return "error reconnect needs a pseudo-terminal";
    CloseLine();
    std::string error;
    if (!OpenPty(&error)) return "error " + error;
    // The answer carries the new slave path, which the link, if one was given, now points at.
    return "ok " + path_;
  }
  if (word == "noise") {
    if (line.substr(5) == " off" || line == "noise off") {
      noiseText_.clear();
      return "ok";
    }
    // "noise MS TEXT": the engine checks TEXT as it checks send's.
    std::string rest = line.size() > 6 ? line.substr(6) : "";
    std::size_t blank = rest.find(' ');
    std::string ms = rest.substr(0, blank);
    // MS must be one to five digits followed by a blank, so stoi below cannot overflow. For
    // example, "noise 250 abc" gives ms "250" and text "abc".
    bool ok = blank != std::string::npos && !ms.empty() &&
              ms.find_first_not_of("0123456789") == std::string::npos && ms.size() <= 5;
    std::string text = ok ? ql::sim::Unescape(rest.substr(blank + 1), &ok) : "";
    // A zero period is rejected along with empty text.
    if (!ok || text.empty() || std::stoi(ms) < 1) return "error bad argument for noise";
    if (fd_ < 0) return "error the line is down";
    noiseText_ = text;
    noiseEvery_ = std::chrono::milliseconds(std::stoi(ms));
    // The first burst goes out on the next loop pass.
    nextNoise_ = Clock::now();
    return "ok";
  }
  // Everything else, send and help included, goes to the engine first, so the engine's checks and
  // reply apply.
  std::string reply = sim_.Control(line);
  // The engine only checks send's text; the runner puts the unescaped bytes on the line, due now,
  // behind anything already queued.
  if (word == "send" && reply == "ok") {
    if (fd_ < 0) return "error the line is down";
    Schedule({{0, ql::sim::Unescape(line.substr(5))}}, Clock::now());
  }
  if (word == "help") {
    // One line per answer, always: the lines of the help text become "; ".
    std::string text = std::string(ScaleSimulator::HelpText()) + kRunnerHelp;
    std::string flat;
    for (char c : text) flat += c == '\n' ? std::string("; ") : std::string(1, c);
    while (flat.rfind("; ", 0) == 0) flat.erase(0, 2);
    return "ok " + flat;
  }
  return reply;
}

int Runner::Run(const std::vector<std::string>& presets) {
  std::string error;
  if (trace) {
    // Flushed at once, so a reader of stdout sees each rx line as the command arrives.
    sim_.OnCommand([](const std::string& command) {
      std::printf("rx %s\n", RenderControlChars(command).c_str());
      std::fflush(stdout);
    });
  }
  // Presets run before the line opens, so the state is set before any client can ask. The first
  // failure exits with status 2, as bad options do.
  for (const std::string& p : presets) {
    std::string r = sim_.Control(p);
    if (r.rfind("ok", 0) != 0) {
      std::fprintf(stderr, "qlscale-sim: --set %s: %s\n", p.c_str(), r.c_str());
      return 2;
    }
  }
  if (device.empty()) {
    if (!OpenPty(&error)) {
      std::fprintf(stderr, "qlscale-sim: %s\n", error.c_str());
      return 1;
    }
  } else {
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      std::fprintf(stderr, "qlscale-sim: %s: %s\n", device.c_str(), std::strerror(errno));
      return 1;
    }
    try {
      ql::ApplyCommSettings(fd_, settings);
    } catch (const ql::SerialError& e) {
      std::fprintf(stderr, "qlscale-sim: %s: %s\n", device.c_str(), e.what());
      return 1;
    }
    path_ = device;
  }
  // The ready line is the first thing on stdout; SimulatorProcess waits for it and takes the rest
  // as the device path.
  std::printf("ready %s\n", path_.c_str());
  std::fflush(stdout);

  // SIGTERM and SIGINT stay blocked except inside ppoll, which waits with the earlier mask. A
  // signal arriving between checks is held until ppoll, so it is not missed.
  sigset_t blocked, none;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &none);
  struct sigaction sa {};
  // A captureless lambda converts to a plain function pointer; it only sets the flag, which the
  // loop reads after ppoll.
  sa.sa_handler = [](int) { g_stopAsked = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::string controlBuffer;
  bool controlOpen = true, quit = false;
  while (!quit) {
    Clock::time_point now = Clock::now();
    // A paced line that cannot keep up with the noise drops what it cannot send.
    if (!noiseText_.empty() && fd_ >= 0 && nextNoise_ <= now) {
      // With 1024 pieces already queued, this burst is skipped, but the schedule still advances.
      if (queue_.size() < 1024) Schedule({{0, noiseText_}}, now);
      nextNoise_ = now + noiseEvery_;
    }
    Flush(now);
    timespec timeout{}, *wait = nullptr;
    // The wait ends at the earlier of the next queued byte and the next burst. With neither, ppoll
    // waits for input with no timeout.
    Clock::time_point wake = Clock::time_point::max();
    if (!queue_.empty()) wake = queue_.front().due;
    if (!noiseText_.empty() && fd_ >= 0 && nextNoise_ < wake) wake = nextNoise_;
    if (wake != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now);
      // Work that is already overdue gives a zero timeout, so ppoll only checks for input.
      if (left.count() < 0) left = left.zero();
      timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
      wait = &timeout;
    }
    // poll ignores negative descriptors: fd_ is -1 after a hangup, and stdin becomes -1 once it
    // has closed.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {controlOpen ? 0 : -1, POLLIN, 0}};
    if (!controlOpen && fd_ < 0 && queue_.empty()) break;
    int r = ppoll(fds, 2, wait, &none);
    if (r < 0) {
      // SIGINT or SIGTERM end the run; any other interruption (a stop and
      // continue of the process) does not.
      if (errno == EINTR && g_stopAsked) break;
      if (errno == EINTR) continue;
      std::fprintf(stderr, "qlscale-sim: poll: %s\n", std::strerror(errno));
      break;
    }
    // Taken after ppoll returns, so reply delays count from when the bytes were read.
    Clock::time_point arrived = Clock::now();
    if (fd_ >= 0 && (fds[0].revents & POLLIN)) {
      char buf[512];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0)
        Schedule(sim_.Receive(std::string_view(buf, static_cast<std::size_t>(n))), arrived);
    }
    // A bare POLLHUP still leads to a read, which then returns 0 and ends the run.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[512];
      ssize_t n = read(0, buf, sizeof buf);
      // End of input or a read error ends the run, just as quit does.
      if (n <= 0) {
        controlOpen = false;
        quit = true;
      } else {
        controlBuffer.append(buf, static_cast<std::size_t>(n));
      }
      // The !quit test stops at a quit line; lines after it from the same read are not run.
      for (std::size_t eol; !quit && (eol = controlBuffer.find('\n')) != std::string::npos;) {
        std::string line = controlBuffer.substr(0, eol);
        controlBuffer.erase(0, eol + 1);
        // A CR before the LF is dropped, so CR LF input works; blank lines and lines starting with
        // # get no answer.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // One answer line per control line, flushed so a reader waiting on a pipe gets it now.
        std::printf("%s\n", HandleControl(line, &quit).c_str());
        std::fflush(stdout);
      }
    }
  }
  // For a pseudo-terminal the link is removed as well; a real device is only closed.
  if (device.empty()) {
    CloseLine();
  } else if (fd_ >= 0) {
    close(fd_);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // If the reader of stdout goes away, writes fail instead of killing the simulator with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  Runner runner;
  std::vector<std::string> presets;
  std::string settingsText = "9600,n,8,1";
  std::string baudText;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value, and exits with status 2 when there is none.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qlscale-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::printf("%s%s%s", kUsage, ScaleSimulator::HelpText(), kRunnerHelp);
      return 0;
    } else if (a == "--link") {
      runner.link = value();
    } else if (a == "--device") {
      runner.device = value();
    } else if (a == "--settings") {
      settingsText = value();
    } else if (a == "--protocol") {
      const std::string p = value();
      if (p != "ecr" && p != "opos") {
        std::fprintf(stderr, "qlscale-sim: --protocol takes ecr or opos, not %s\n", p.c_str());
        return 2;
      }
      // --protocol becomes a control command that runs with the --set presets, in command-line
      // order.
      presets.push_back("protocol " + p);
    } else if (a == "--baud") {
      baudText = value();
      // --baud implies pacing.
      runner.throttle = true;
    } else if (a == "--trace") {
      runner.trace = true;
    } else if (a == "--throttle") {
      runner.throttle = true;
    } else if (a == "--set") {
      presets.push_back(value());
    } else {
      std::fprintf(stderr, "qlscale-sim: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  try {
    runner.settings = ql::ParseCommSettings(settingsText);
    if (!baudText.empty()) {
      // The settings parser is reused by adding default framing, and only its baud is kept. For
      // example, --baud 1200 with --settings 9600,e,7,1 paces at 1200 baud with 10-bit characters.
      const ql::CommSettings b = ql::ParseCommSettings(baudText + ",n,8,1");
      runner.settings.baud = b.baud;
    }
  } catch (const ql::SerialError& e) {
    std::fprintf(stderr, "qlscale-sim: --settings %s: %s\n", settingsText.c_str(), e.what());
    return 2;
  }
  // --link names a link to a pseudo-terminal, so it cannot be combined with --device.
  if (!runner.link.empty() && !runner.device.empty()) {
    std::fprintf(stderr, "qlscale-sim: --link and --device exclude each other\n");
    return 2;
  }
  return runner.Run(presets);
}
