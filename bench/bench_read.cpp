// Weight reads over a pseudo-terminal against the scale simulator:
//  1. latency of a synchronous ReadWeight against the wire time of its bytes,
//     with the simulator sending at a real baud rate;
//  2. processor time per read while the reply is awaited;
//  3. resident memory over many back-to-back reads.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/MemoryRegistry.h"
#include "common/MessagePump.h"
#include "common/Opos_h.h"
#include "common/basWinReg.h"
#include "common/posix/PosixSerialPort.h"
#include "service/clsQLSCL.h"
#include "tools/ScaleSimulator.h"
#include "tools/SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kPidxDeviceEnabled = 3;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Session {
  explicit Session(const std::vector<std::string>& simArgs)
      : sim(dir.Path() + "/com1", simArgs), port(dir.Path()) {
    sim.Set("weight 2.500");
    basWinReg reg(registry);
    reg.CreateProfile("Scale", "bench", 2000000, "today");
    so = std::make_unique<ql::clsQLSCL>(
        ql::ServiceEnvironment{registry, *pump, *dialogs, &port, {}});
    if (so->OpenService("Scale", "bench", nullptr) != OPOS_SUCCESS ||
        so->ClaimDevice(1000) != OPOS_SUCCESS) {
      std::fprintf(stderr, "bench_read: cannot open and claim the simulated scale\n");
      std::exit(1);
    }
    so->SetPropertyNumber(kPidxDeviceEnabled, 1);
    if (so->GetPropertyNumber(ql::pidx::ResultCode) != OPOS_SUCCESS) {
      std::fprintf(stderr, "bench_read: cannot enable the simulated scale\n");
      std::exit(1);
    }
  }
  ~Session() { so->CloseService(); }

  bool Read() {
    std::int32_t weight = 0;
    return so->ReadWeight(weight, 0) == OPOS_SUCCESS && weight > 0;
  }

  ql::sim::TempDir dir;
  ql::sim::SimulatorProcess sim;
  ql::MemoryRegistry registry;
  // None is expected; on Linux a box is a line on stderr.
  std::unique_ptr<ql::Dialogs> dialogs = ql::CreateSystemDialogs();
  std::unique_ptr<ql::MessagePump> pump = ql::CreateSystemMessagePump();
  ql::PosixSerialPort port;
  std::unique_ptr<ql::clsQLSCL> so;
};

int Usage(int rc) {
  std::printf(
      "Usage: bench_read [--baud N] [--timed-reads N] [--reads N]\n"
      "  --baud N         the simulator sends at N baud (default 9600)\n"
      "  --timed-reads N  reads timed against the wire (default 100)\n"
      "  --reads N        back-to-back reads for the memory check (default 1000000)\n");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int baud = 9600;
  long timedReads = 100, reads = 1000000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") return Usage(0);
    if (i + 1 >= argc) return Usage(2);
    const long v = std::strtol(argv[++i], nullptr, 10);
    if (v <= 0) return Usage(2);
    if (a == "--baud")
      baud = static_cast<int>(v);
    else if (a == "--timed-reads")
      timedReads = v;
    else if (a == "--reads")
      reads = v;
    else
      return Usage(2);
  }

  {
    Session s({"--baud", std::to_string(baud)});
    // The simulator's engine gives the reply the program sends.
    std::size_t replyBytes = 0;
    ql::sim::ScaleSimulator engine;
    engine.Control("weight 2.500");
    for (const auto& e : engine.Receive("W\r")) replyBytes += e.bytes.size();
    // The command goes out at once on a pseudo-terminal; only the reply is
    // paced, at 10 bits a character.
    const double wireMs = 1000.0 * 10.0 * static_cast<double>(replyBytes) / baud;
    std::vector<double> ms;
    const double cpu0 = CpuSeconds();
    for (long i = 0; i < timedReads; ++i) {
      const auto t0 = Clock::now();
      if (!s.Read()) {
        std::fprintf(stderr, "bench_read: read %ld failed\n", i);
        return 1;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double cpuPerRead = 1000.0 * (CpuSeconds() - cpu0) / static_cast<double>(timedReads);
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms) sum += m;
    const double mean = sum / static_cast<double>(ms.size());
    std::printf("synchronous ReadWeight at %d baud, %ld reads, reply of %zu bytes\n", baud,
                timedReads, replyBytes);
    std::printf("  wire time of the reply   %8.3f ms\n", wireMs);
    std::printf("  read time  mean          %8.3f ms  (%.3f ms over the wire time)\n", mean,
                mean - wireMs);
    std::printf("             median        %8.3f ms\n", ms[ms.size() / 2]);
    std::printf("             99th pct      %8.3f ms\n", ms[ms.size() * 99 / 100]);
    std::printf("  processor time per read  %8.3f ms  (%.1f%% of the read)\n", cpuPerRead,
                100.0 * cpuPerRead / mean);
  }
  {
    Session s({});
    for (int i = 0; i < 1000; ++i) s.Read();  // warm up: allocations reach their steady size
    const long before = ResidentKiB();
    const auto t0 = Clock::now();
    for (long i = 0; i < reads; ++i) {
      if (!s.Read()) {
        std::fprintf(stderr, "bench_read: read %ld failed\n", i);
        return 1;
      }
      if ((i + 1) % 20000 == 0) {
        std::fprintf(stderr, "  %ld reads...\r", i + 1);
      }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const long after = ResidentKiB();
    std::printf("back-to-back reads, unthrottled: %ld reads in %.1f s (%.0f reads/s)\n", reads,
                secs, static_cast<double>(reads) / secs);
    std::printf("  resident memory          %ld KiB before, %ld KiB after (%+ld KiB)\n", before,
                after, after - before);
  }
  return 0;
}
