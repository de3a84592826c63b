// What statistics cost a weighing:
//  1. Count alone (in memory), in nanoseconds;
//  2. Count + Flush per read against the statistics file (lock, read both
//     slots, rewrite one): median, 99th percentile and maximum;
//  3. the same with a second process committing into the same file at
//     the same time;
//  4. RetrieveStatistics("") of all statistics.
// The file lives in --dir (default: a new directory in the current one,
// so on the disk the build uses rather than a tmpfs).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/StatisticsStore.h"
#include "service/DeviceStatistics.h"

namespace {

using Clock = std::chrono::steady_clock;

FILE* g_out = nullptr;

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

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_statistics: %s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<ql::DeviceStatistics> Open(const std::string& dir) {
  std::string why;
  auto store = ql::OpenStatisticsFile(dir, "bench", &why);
  if (!store) Fail(why);
  return std::make_unique<ql::DeviceStatistics>(std::move(store));
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double median, p99, max;
};

Figures Percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

// Count + Flush per read, timed one by one.
Figures CountAndFlush(ql::DeviceStatistics& stats, int reads) {
  std::vector<double> each;
  each.reserve(static_cast<std::size_t>(reads));
  for (int i = 0; i < reads; ++i) {
    auto t0 = Clock::now();
    stats.Count(ql::StatCounter::GoodWeightRead);
    if (!stats.Flush()) Fail("flush failed");
    each.push_back(Us(Clock::now() - t0));
  }
  return Percentiles(std::move(each));
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, out;
  int reads = 20000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--reads" && i + 1 < argc) {
      reads = std::max(100, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "Usage: bench_statistics [--dir DIR] [--out FILE] [--reads N]\n");
      return 2;
    }
  }
  // Appends, so that it can follow bench_read into one results file.
  if (!out.empty() && !(g_out = std::fopen(out.c_str(), "a"))) Fail("cannot write --out");
  bool ownDir = dir.empty();
  if (ownDir) {
    char pattern[] = "bench-statistics-XXXXXX";
    if (!::mkdtemp(pattern)) Fail("cannot make a directory");
    dir = std::filesystem::absolute(pattern).string();
  }
  Say("statistics: file in %s, %d reads", dir.c_str(), reads);

  // 1. Count alone.
  {
    auto stats = Open(dir);
    constexpr int kCounts = 50'000'000;
    auto t0 = Clock::now();
    for (int i = 0; i < kCounts; ++i) {
      stats->Count(ql::StatCounter::GoodWeightRead);
      // Keeps the compiler from folding the loop into one add.
      asm volatile("" ::: "memory");
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kCounts;
    Say("statistics: Count alone: %.2f ns per count", ns);
    stats->Flush();
  }

  // 2. Count + Flush per read, one process.
  {
    auto stats = Open(dir);
    CountAndFlush(*stats, 200);  // warm the cache of the file system
    Figures f = CountAndFlush(*stats, reads);
    Say("statistics: Count+Flush per read: median %.1f us, p99 %.1f us, max %.1f us", f.median,
        f.p99, f.max);
  }

  // 3. The same while another process commits into the file as fast as it can.
  {
    int ready[2];
    if (::pipe(ready) != 0) Fail("pipe");
    pid_t other = ::fork();
    if (other < 0) Fail("fork");
    if (other == 0) {
      ::close(ready[0]);
      auto stats = Open(dir);
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      for (int i = 0; i < reads; ++i) {
        stats->Count(ql::StatCounter::ReadTimeout);
        if (!stats->Flush()) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    if (::read(ready[0], &c, 1) != 1) Fail("other process did not start");
    ::close(ready[0]);
    auto stats = Open(dir);
    Figures f = CountAndFlush(*stats, reads);
    int status = 0;
    ::waitpid(other, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("other process failed");
    Say("statistics: Count+Flush per read, 2 processes: median %.1f us, p99 %.1f us, max %.1f us",
        f.median, f.p99, f.max);
    std::uint64_t good = stats->Total("GoodWeightReadCount");
    std::uint64_t timeouts = stats->Total("ReadTimeoutCount");
    Say("statistics: totals after the runs: GoodWeightReadCount %llu, ReadTimeoutCount %llu "
        "(expected %llu and %d)",
        static_cast<unsigned long long>(good), static_cast<unsigned long long>(timeouts),
        50'000'000ull + 200 + 2ull * static_cast<unsigned long long>(reads), reads);
  }

  // 4. RetrieveStatistics of everything.
  {
    auto stats = Open(dir);
    ql::StatisticsEquipment equipment;
    std::string xml;
    std::vector<double> each;
    for (int i = 0; i < 2000; ++i) {
      auto t0 = Clock::now();
      stats->Retrieve("", equipment, &xml);
      each.push_back(Us(Clock::now() - t0));
    }
    Figures f = Percentiles(std::move(each));
    Say("statistics: RetrieveStatistics(\"\"): median %.1f us, p99 %.1f us", f.median, f.p99);
  }

  if (ownDir) std::filesystem::remove_all(dir);
  return 0;
}
