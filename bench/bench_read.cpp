// The driver's figures, each measured side by side with its reference in one
// run, against the scale simulator on a pseudo-terminal:
//  1. synchronous ReadWeight at 9600 baud: median and 99th-percentile
//     latency over the wire time of the reply;
//  2. unpaced exchanges per second against a minimal C loop (read/write on
//     the same terminal, the practical limit) and a minimal pySerial loop;
//  3. processor time while a reply is awaited for the whole time-out;
//  4. an asynchronous ReadWeight to its data event, in heartbeat ticks, on
//     the virtual clock (exact) and on the line (real time);
//  5. resident memory over many back-to-back reads;
//  6. live weight (a 1.14 profile): from the scale settling to the
//     stable-weight event, processor time while watching a still scale, and
//     memory over many status events (virtual clock).
// The figures go to stdout and, with --out FILE, to FILE.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/MemoryRegistry.h"
#include "common/MessagePump.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/basWinReg.h"
#include "common/posix/PosixSerialPort.h"
#include "common/posix/PosixTraceFile.h"
#include "common/testing/ScriptedSerialPort.h"
#include "common/testing/VirtualPump.h"
#include "contract/ServiceObject.h"
#include "service/TracedServiceObject.h"
#include "service/clsQLSCL.h"
#include "tools/ScaleSimulator.h"
#include "tools/SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using ql::pidx::AsyncMode;
using ql::pidx::DataEventEnabled;
using ql::pidx::DeviceEnabled;

FILE* g_out = nullptr;

// One line of figures, on stdout and in the results file.
void Say(const char* format, ...) {
  for (FILE* f : {stdout, g_out}) {
    if (!f) continue;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fflush(f);
  }
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_read: %s\n", what);
  std::exit(1);
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return 1000.0 * static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

struct DataCounter : ql::ControlObject {
  int data = 0, errors = 0;
  std::vector<std::int32_t> statuses;
  bool SOStatusUpdate(std::int32_t status) override {
    statuses.push_back(status);
    return true;
  }
  bool SOData(std::int32_t&) override { return ++data, true; }
  bool SOError(std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) override {
    return ++errors, true;
  }
};

// The service object on the POSIX port and pump, through its public
// interface, against the simulator program.
// With a trace level, the provider entry asks for that trace log, written
// to a file beside the terminal.
struct Session {
  explicit Session(const std::vector<std::string>& simArgs, int traceLevel = 0,
                   const char* uposVersion = nullptr)
      : sim(dir.Path() + "/com1", simArgs), port(dir.Path()) {
    sim.Set("weight 2.500");
    basWinReg reg(registry);
    reg.CreateProfile("Scale", "bench", 2000000, "today");
    if (uposVersion)
      reg.SetProfileValue("Scale", "bench", ql::profile::kUposVersion, uposVersion, "");
    if (traceLevel > 0) {
      reg.CreateProfileKey(ql::profile::kProviderMarker, ql::profile::kProviderName);
      reg.SetLogFile(TracePath());
      reg.SetProfileValue(ql::profile::kProviderMarker, ql::profile::kProviderName,
                          ql::profile::kLogVerbosity, std::to_string(traceLevel), "");
    }
    ql::ServiceEnvironment env{registry, *pump, *dialogs, &port, {}};
    env.openTraceFile = [](const std::string& path, std::string* why) {
      return ql::OpenPosixTraceFile(path, why);
    };
    // The product's own path: the service object behind its trace layer.
    so = std::make_unique<ql::TracedServiceObject>(env);
    if (so->OpenService("Scale", "bench", &control) != OPOS_SUCCESS) Fail("cannot open");
    Claim();
  }
  ~Session() { so->CloseService(); }

  std::string TracePath() const { return dir.Path() + "/trace.log"; }

  void Claim() {
    if (so->ClaimDevice(1000) != OPOS_SUCCESS) Fail("cannot claim the simulated scale");
    if (live) so->SetPropertyNumber(ql::pidx::StatusNotify, SCAL_SN_ENABLED);
    so->SetPropertyNumber(DeviceEnabled, 1);
    if (so->GetPropertyNumber(ql::pidx::ResultCode) != OPOS_SUCCESS) Fail("cannot enable");
  }
  void Release() {
    so->SetPropertyNumber(DeviceEnabled, 0);
    so->ReleaseDevice();
  }

  bool Read() {
    std::int32_t weight = 0;
    return so->ReadWeight(weight, 0) == OPOS_SUCCESS && weight == 2500;
  }

  bool PumpUntil(const std::function<bool()>& done, std::uint32_t ms) {
    return ql::PumpUntil(*pump, done, ms);
  }

  bool live = false;  // StatusNotify on before enabling (a 1.14 profile)
  ql::sim::TempDir dir;
  ql::sim::SimulatorProcess sim;
  ql::MemoryRegistry registry;
  // None is expected; on Linux a box is a line on stderr.
  std::unique_ptr<ql::Dialogs> dialogs = ql::CreateSystemDialogs();
  std::unique_ptr<ql::MessagePump> pump = ql::CreateSystemMessagePump();
  ql::PosixSerialPort port;
  DataCounter control;
  std::unique_ptr<ql::ServiceObject> so;
};

std::size_t ReplyBytes() {
  ql::sim::ScaleSimulator scale;
  scale.Control("weight 2.500");
  return scale.Answer("W").size();
}

// At trace level 3 every exchange adds a record to the log.
void Latency(int baud, int reads, int traceLevel) {
  Session s({"--baud", std::to_string(baud)}, traceLevel);
  const std::size_t bytes = ReplyBytes();
  // 10 bits a character: start, 8 data, stop. The command is not paced.
  const double wireMs = 1000.0 * 10.0 * static_cast<double>(bytes) / baud;
  std::vector<double> ms;
  for (int i = 0; i < reads; ++i) {
    const auto t0 = Clock::now();
    if (!s.Read()) Fail("a paced read failed");
    ms.push_back(Ms(Clock::now() - t0));
  }
  const double median = Percentile(ms, 0.5), p99 = Percentile(ms, 0.99);
  Say("latency      synchronous ReadWeight at %d baud, %d reads, reply of %zu bytes, trace "
      "level %d",
      baud, reads, bytes, traceLevel);
  Say("             wire time %.3f ms; median %.3f ms = %.4f x wire (target <= %s); "
      "99th pct %.3f ms = %.4f x wire",
      wireMs, median, median / wireMs, traceLevel > 0 ? "1.05 with the log" : "1.02", p99,
      p99 / wireMs);
  if (traceLevel > 0) {
    std::ifstream log(s.TracePath());
    long records = 0;
    for (std::string line; std::getline(log, line);) ++records;
    Say("             %ld trace records written", records);
  }
}

// The W exchange as a minimal program does it: raw terminal, write, read
// until the frame ends. Exchanges done in the given time.
long CLoop(const std::string& device, double seconds) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) Fail("the C loop cannot open the terminal");
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIOFLUSH);
  long count = 0;
  char buf[256];
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (write(fd, "W\r", 2) != 2) Fail("the C loop cannot write");
    std::size_t have = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) != 1) Fail("the C loop got no reply");
      const ssize_t n = read(fd, buf + have, sizeof buf - have);
      if (n <= 0) Fail("the C loop cannot read");
      have += static_cast<std::size_t>(n);
      if (have >= 2 && buf[have - 2] == '\r' && buf[have - 1] == '\x03') break;
      if (have == sizeof buf) Fail("the C loop got noise");
    }
    ++count;
  }
  close(fd);
  return count;
}

// Exchanges and the seconds they took, as the pySerial loop counts them.
bool PythonLoop(const std::string& device, double seconds, long* count, double* took) {
  const std::string command = std::string("/usr/bin/python3 ") + QL_BENCH_DIR + "/serial_loop.py " +
                              device + " " + std::to_string(seconds) + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  const bool read = std::fscanf(p, "%ld %lf", count, took) == 2;
  return pclose(p) == 0 && read;
}

// The three loops take turns in short slices, so that a machine whose load
// changes during the run weighs on each of them alike.
void Throughput(int rounds, double slice) {
  Session s({});
  for (int i = 0; i < 200; ++i) s.Read();
  long driver = 0, c = 0, python = 0;
  double driverSecs = 0, cSecs = 0, pythonSecs = 0;
  bool havePython = true;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(slice);
    while (Clock::now() < end) {
      if (!s.Read()) Fail("an unpaced read failed");
      ++driver;
    }
    driverSecs += std::chrono::duration<double>(Clock::now() - t0).count();
    s.Release();
    const auto t1 = Clock::now();
    c += CLoop(s.sim.Device(), slice);
    cSecs += std::chrono::duration<double>(Clock::now() - t1).count();
    long n = 0;
    double took = 0;
    if (havePython && PythonLoop(s.sim.Device(), slice, &n, &took)) {
      python += n;
      pythonSecs += took;
    } else {
      havePython = false;
    }
    s.Claim();
  }
  const double perSecond = static_cast<double>(driver) / driverSecs;
  const double cPerSecond = static_cast<double>(c) / cSecs;
  Say("throughput   unpaced W exchanges per second on the same terminal, %d turns of %.2f s each",
      rounds, slice);
  Say("             driver %.0f/s; C read/write loop %.0f/s; driver = %.3f x C (target >= 0.9)",
      perSecond, cPerSecond, perSecond / cPerSecond);
  if (!havePython) {
    Say("             pySerial loop not measured (/usr/bin/python3 with python3-serial needed)");
  } else {
    const double pyPerSecond = static_cast<double>(python) / pythonSecs;
    Say("             pySerial loop %.0f/s; driver = %.2f x pySerial", pyPerSecond,
        perSecond / pyPerSecond);
  }
}

void SilentWait(int waits) {
  Session s({});
  double worst = 0, longest = 0;
  for (int i = 0; i < waits; ++i) {
    // A good read first, not measured: after a time-out the line is checked
    // before the next command.
    std::int32_t weight = 0;
    if (s.so->ReadWeight(weight, 0) != OPOS_SUCCESS) Fail("the scale did not answer");
    s.sim.Set("once silent");
    const double cpu0 = CpuMs();
    const auto t0 = Clock::now();
    if (s.so->ReadWeight(weight, 0) == OPOS_SUCCESS) Fail("a silent scale answered");
    worst = std::max(worst, CpuMs() - cpu0);
    longest = std::max(longest, Ms(Clock::now() - t0));
  }
  Say("silent wait  processor time while a reply is awaited for the whole %u ms time-out",
      ql::kRxTimeoutMs);
  Say("             worst of %d waits %.2f ms of processor time in %.0f ms (target <= 10 ms)",
      waits, worst, longest);
}

// An asynchronous ReadWeight on the virtual clock, the simulator engine
// answering 5 ms after each command: the milliseconds until its data event
// is queued (data events off) and until it is delivered once they are on.
struct AsyncTiming {
  std::uint64_t queuedMs = 0, deliveredMs = 0;
};

AsyncTiming VirtualAsync() {
  ql::VirtualPump pump;
  ql::ScriptedSerialPort port(pump);
  ql::sim::ScaleSimulator scale;
  scale.Control("weight 2.5");
  port.SetResponder([&](const std::string& written) {
    std::vector<ql::ScriptedSerialPort::Chunk> out;
    for (auto& e : scale.Receive(written)) out.push_back({e.delayMs + 5, e.bytes});
    return out;
  });
  ql::MemoryRegistry registry;
  basWinReg(registry).CreateProfile("Scale", "bench", 2000000, "today");
  std::unique_ptr<ql::Dialogs> dialogs = ql::CreateSystemDialogs();
  DataCounter control;
  ql::clsQLSCL instance(ql::ServiceEnvironment{registry, pump, *dialogs, &port, {}});
  ql::ServiceObject& so = instance;
  so.OpenService("Scale", "bench", &control);
  so.ClaimDevice(0);
  so.SetPropertyNumber(DeviceEnabled, 1);
  so.SetPropertyNumber(AsyncMode, 1);
  std::int32_t weight = 0;
  if (so.ReadWeight(weight, 0) != OPOS_SUCCESS) Fail("an asynchronous read did not start");
  AsyncTiming t;
  const std::uint64_t start = pump.NowMs();
  while (so.GetPropertyNumber(ql::pidx::DataCount) == 0 && pump.NowMs() - start < 5000)
    pump.Advance(1);
  t.queuedMs = pump.NowMs() - start;
  so.SetPropertyNumber(DataEventEnabled, 1);
  while (control.data == 0 && pump.NowMs() - start < 5000) pump.Advance(1);
  t.deliveredMs = pump.NowMs() - start;
  so.CloseService();
  if (control.data != 1) Fail("an asynchronous read gave no data event");
  return t;
}

void AsyncTicks(int reads) {
  const AsyncTiming v = VirtualAsync();
  Session s({});
  s.so->SetPropertyNumber(AsyncMode, 1);
  std::vector<double> ticks;
  for (int i = 0; i < reads; ++i) {
    s.so->SetPropertyNumber(DataEventEnabled, 1);
    const int before = s.control.data;
    std::int32_t weight = 0;
    const auto t0 = Clock::now();
    if (s.so->ReadWeight(weight, 0) != OPOS_SUCCESS) Fail("an asynchronous read did not start");
    if (!s.PumpUntil([&] { return s.control.data > before; }, 3000)) Fail("no data event");
    ticks.push_back(Ms(Clock::now() - t0) / ql::kHeartbeatMs);
  }
  s.so->SetPropertyNumber(AsyncMode, 0);
  const double tick = ql::kHeartbeatMs;
  Say("async        asynchronous ReadWeight to its data event, in %u ms ticks", ql::kHeartbeatMs);
  Say("             virtual clock: queued at tick %.2f (target: the fifth), delivered at the next "
      "heartbeat, tick %.2f",
      static_cast<double>(v.queuedMs) / tick, static_cast<double>(v.deliveredMs) / tick);
  Say("             on the line: delivered after median %.2f, max %.2f ticks of %d reads",
      Percentile(ticks, 0.5), Percentile(ticks, 1.0), reads);
}

// What the read after a failed one pays: the failed read's command is still
// owed, so a status probe puts the line in step first. Two failures: no
// answer at all, and an answer 1.3 s late (it arrives while the next read
// waits for the line).
void AfterFailure(int baud, int reads) {
  Session s({"--baud", std::to_string(baud)});
  for (const char* fault : {"once silent", "once late 1300"}) {
    std::vector<double> clean, after;
    for (int i = 0; i < reads; ++i) {
      auto t0 = Clock::now();
      if (!s.Read()) Fail("a clean read failed");
      clean.push_back(Ms(Clock::now() - t0));
      s.sim.Set(fault);
      std::int32_t weight = 0;
      if (s.so->ReadWeight(weight, 0) == OPOS_SUCCESS) Fail("a read without its answer succeeded");
      t0 = Clock::now();
      const bool ok = s.Read();
      after.push_back(Ms(Clock::now() - t0));
      if (!ok) Fail("the read after a failure failed");
      // Nothing of this round is left on the line for the next.
      s.PumpUntil([] { return false; }, 1500);
    }
    Say("after fail   ReadWeight(0) right after a read that failed (\"%s\"), %d rounds, %d baud",
        fault, reads, baud);
    Say("             median %.3f ms, max %.3f ms; a clean read median %.3f ms (bound %u ms)",
        Percentile(after, 0.5), Percentile(after, 1.0), Percentile(clean, 0.5),
        ql::kLineResyncMaxMs + ql::kRxTimeoutMs);
  }
}

void Memory(long reads) {
  Session s({});
  for (int i = 0; i < 2000; ++i) s.Read();  // allocations reach their steady size
  const long before = ResidentKiB();
  const auto t0 = Clock::now();
  for (long i = 0; i < reads; ++i) {
    if (!s.Read()) Fail("a read failed");
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const long after = ResidentKiB();
  Say("memory       %ld back-to-back native reads in %.1f s", reads, secs);
  Say("             resident %ld KiB before, %ld KiB after: %+ld KiB (target <= +64 KiB)", before,
      after, after - before);
}

// Live weight on the line: each round an item is placed (motion), then
// settles at a new weight; the time from the settling to its stable-weight
// event. Then the processor time of watching a scale that does not change.
void LiveWeight(int rounds, double idleSeconds) {
  Session s({}, 0, "1.14");
  s.so->SetPropertyNumber(DeviceEnabled, 0);
  s.live = true;
  s.so->SetPropertyNumber(ql::pidx::StatusNotify, SCAL_SN_ENABLED);
  s.so->SetPropertyNumber(DeviceEnabled, 1);
  if (s.so->GetPropertyNumber(ql::pidx::ResultCode) != OPOS_SUCCESS) Fail("cannot enable live");
  auto last = [&] { return s.control.statuses.empty() ? 0 : s.control.statuses.back(); };
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    s.sim.Set("motion on");
    if (!s.PumpUntil([&] { return last() == SCAL_SUE_WEIGHT_UNSTABLE; }, 3000))
      Fail("no unstable event");
    // Items settle at any moment between two looks.
    s.PumpUntil([] { return false; }, static_cast<std::uint32_t>(1 + i * 37 % 200));
    s.sim.Set("weight " + std::to_string(1 + i % 7) + ".250");
    const auto t0 = Clock::now();
    s.sim.Set("motion off");
    if (!s.PumpUntil([&] { return last() == SCAL_SUE_STABLE_WEIGHT; }, 3000))
      Fail("no stable-weight event");
    ms.push_back(Ms(Clock::now() - t0));
  }
  Say("live weight  from the scale settling to the stable-weight event, %d items", rounds);
  Say("             median %.1f ms, max %.1f ms (target <= one look, 200 ms, and one exchange)",
      Percentile(ms, 0.5), Percentile(ms, 1.0));
  const std::size_t events = s.control.statuses.size();
  const double cpu0 = CpuMs();
  const auto t0 = Clock::now();
  s.PumpUntil([] { return false; }, static_cast<std::uint32_t>(idleSeconds * 1000));
  const double cpu = CpuMs() - cpu0, wall = Ms(Clock::now() - t0);
  Say("             watching a still scale for %.0f s: %.2f ms of processor time = %.3f%% of a "
      "core (target <= 1%%), %zu events",
      wall / 1000, cpu, 100.0 * cpu / wall, s.control.statuses.size() - events);
}

// Status events on the virtual clock: the scale changes between every two
// looks, so each look raises one; resident memory over `events` of them.
void LiveWeightMemory(long events) {
  ql::VirtualPump pump;
  ql::ScriptedSerialPort port(pump);
  ql::sim::ScaleSimulator scale;
  scale.Control("weight 1.000");
  bool moving = false;
  port.SetResponder([&](const std::string& written) {
    std::vector<ql::ScriptedSerialPort::Chunk> out;
    if (written == "W\r") scale.Control((moving = !moving) ? "motion on" : "motion off");
    for (auto& e : scale.Receive(written)) out.push_back({e.delayMs + 5, e.bytes});
    return out;
  });
  ql::MemoryRegistry registry;
  basWinReg reg(registry);
  reg.CreateProfile("Scale", "bench", 2000000, "today");
  reg.SetProfileValue("Scale", "bench", ql::profile::kUposVersion, "1.14", "");
  std::unique_ptr<ql::Dialogs> dialogs = ql::CreateSystemDialogs();
  DataCounter control;
  ql::clsQLSCL instance(ql::ServiceEnvironment{registry, pump, *dialogs, &port, {}});
  ql::ServiceObject& so = instance;
  so.OpenService("Scale", "bench", &control);
  so.ClaimDevice(0);
  so.SetPropertyNumber(ql::pidx::StatusNotify, SCAL_SN_ENABLED);
  so.SetPropertyNumber(DeviceEnabled, 1);
  // Counted look by look; the recorder keeps none, so what grows is the driver's.
  std::size_t seen = 0;
  auto counting = [&](long n) {
    for (long i = 0; i < n; ++i) {
      const std::size_t before = control.statuses.size();
      pump.Advance(200);
      seen += control.statuses.size() - before;
      control.statuses.clear();
      // The harness's own records of the exchanges are not the driver's.
      port.ForgetHistory();
      scale.TakeReceived();
    }
  };
  counting(1000);  // allocations reach their steady size
  const long before = ResidentKiB();
  seen = 0;
  counting(events);
  const long after = ResidentKiB();
  so.CloseService();
  Say("             %zu status events on the virtual clock: resident %ld KiB before, %ld KiB "
      "after: %+ld KiB (target: flat)",
      seen, before, after, after - before);
}

int Usage(int rc) {
  std::printf(
      "Usage: bench_read [--out FILE] [--baud N] [--timed-reads N] [--rounds N] [--reads N]\n"
      "  --out FILE       also write the figures to FILE\n"
      "  --baud N         the paced simulator sends at N baud (default 9600)\n"
      "  --timed-reads N  reads timed against the wire (default 200)\n"
      "  --rounds N       turns of half a second for each unpaced loop (default 8)\n"
      "  --reads N        back-to-back reads for the memory figure (default 100000)\n");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int baud = 9600, timedReads = 200;
  int rounds = 8;
  long reads = 100000;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") return Usage(0);
    if (i + 1 >= argc) return Usage(2);
    const std::string value = argv[++i];
    if (a == "--out") {
      out = value;
      continue;
    }
    const long v = std::strtol(value.c_str(), nullptr, 10);
    if (v <= 0) return Usage(2);
    if (a == "--baud")
      baud = static_cast<int>(v);
    else if (a == "--timed-reads")
      timedReads = static_cast<int>(v);
    else if (a == "--rounds")
      rounds = static_cast<int>(v);
    else if (a == "--reads")
      reads = v;
    else
      return Usage(2);
  }
  if (!out.empty() && !(g_out = std::fopen(out.c_str(), "w"))) Fail("cannot write --out");

  Latency(baud, timedReads, 0);
  Latency(baud, timedReads, 3);
  Throughput(rounds, 0.5);
  SilentWait(3);
  AsyncTicks(10);
  AfterFailure(baud, 10);
  Memory(reads);
  LiveWeight(20, 10.0);
  LiveWeightMemory(10000);
  if (g_out) std::fclose(g_out);
  return 0;
}
