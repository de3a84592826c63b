// Real time, with generous bounds: the pump must sleep in the OS until a
// timer is due, and must not spin while it waits.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "common/MessagePump.h"

namespace {

// Adds user and system CPU time of the whole process, e.g. 0.3 s user and 0.05 s system give 0.35,
// so a thread that spins in the pump is counted too.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(PosixMessagePump, ATimerEndsAPumpedWaitWithoutSpinning) {
  auto pump = ql::CreateSystemMessagePump();
  int ticks = 0;
  auto t = pump->CreateTimer([&] { ++ticks; });
  t->SetInterval(200);
  t->SetEnabled(true);
  const auto start = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  int waits = 0;
  // The cap of 1000 waits ends the loop if the timer never fires, so a broken pump fails the
  // checks below instead of hanging.
  while (ticks == 0 && waits < 1000) {
    pump->WaitForEvents(nullptr);
    ++waits;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(ticks, 1);
  EXPECT_LE(waits, 5) << "the wait returned early again and again";
  EXPECT_GE(elapsed, 0.15);
  EXPECT_LT(elapsed, 5.0);
  // CPU time rather than elapsed time: sleeping 200 ms costs almost nothing, while polling for it
  // would burn most of it.
  EXPECT_LT(CpuSeconds() - cpu0, 0.1) << "the wait used the processor";
}

TEST(PosixMessagePump, TimersOfEveryPumpOnTheThreadTickInAnyWait) {
  auto a = ql::CreateSystemMessagePump();
  auto b = ql::CreateSystemMessagePump();
  int ticks = 0;
  auto t = b->CreateTimer([&] { ++ticks; });
  t->SetInterval(50);
  t->SetEnabled(true);
  // Only pump a is waited on, though the timer belongs to b; the cap of 100 waits keeps a failing
  // run finite.
  for (int i = 0; i < 100 && ticks == 0; ++i) a->WaitForEvents(nullptr);
  EXPECT_EQ(ticks, 1);
}

}  // namespace
