/*
 * Unit tests for a virtual message pump and a scripted serial port driven by it. Pump time moves
 * only through Advance, WaitForEvents or DoEvents, and timers made by the pump fire at multiples
 * of their interval while they are enabled. The scripted port answers each write with the
 * responder's timed chunks, which arrive as pump time passes. It can also fail writes, refuse
 * listed missing ports and drop replies still pending when it is closed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/ScriptedSerialPort.h"
#include "common/testing/VirtualPump.h"

namespace {

using ql::VirtualPump;

TEST(VirtualPump, TimersTickOnlyWhileMessagesRun) {
  VirtualPump pump;
  std::vector<std::uint64_t> ticks;
  auto t = pump.CreateTimer([&] { ticks.push_back(pump.NowMs()); });
  t->SetInterval(100);
  t->SetEnabled(true);
  // Ticks land at 100, 200 and 300; the next one, at 400, lies beyond 350.
  pump.Advance(350);
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{100, 200, 300}));
  t->SetEnabled(false);
  pump.Advance(500);
  EXPECT_EQ(ticks.size(), 3u);
  t->SetEnabled(true);  // restarts the count from now (850)
  pump.Advance(100);
  EXPECT_EQ(ticks.back(), 950u);
  t->SetInterval(0);
  pump.Advance(1000);
  EXPECT_EQ(ticks.size(), 4u) << "an interval of 0 stops the timer";
}

TEST(VirtualPump, AHandlerMayDestroyItsOwnTimer) {
  VirtualPump pump;
  int ticks = 0;
  std::unique_ptr<ql::Timer> t;
  // The handler destroys its own timer during its tick, so the pump must not touch or fire it
  // again: one tick, no active timers.
  t = pump.CreateTimer([&] {
    ++ticks;
    t.reset();
  });
  t->SetInterval(10);
  t->SetEnabled(true);
  pump.Advance(100);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
}

TEST(VirtualPump, AWaitJumpsToTheNextDueThingAndNeverSpins) {
  VirtualPump pump;
  bool fired = false;
  auto t = pump.CreateTimer([&] { fired = true; });
  t->SetInterval(1000);
  t->SetEnabled(true);
  // With nothing else due, a single wait jumps the clock straight to 1000 instead of looping.
  pump.WaitForEvents(nullptr);
  EXPECT_TRUE(fired);
  EXPECT_EQ(pump.NowMs(), 1000u);
  EXPECT_EQ(pump.WaitCount(), 1u);
  t->SetEnabled(false);
  // With no timer enabled and no port given, nothing could end the wait, so it throws.
  EXPECT_THROW(pump.WaitForEvents(nullptr), std::logic_error);
}

TEST(VirtualPump, AWaitEndsWhenScriptedDataArrives) {
  VirtualPump pump;
  ql::ScriptedSerialPort port(pump);
  port.SetResponder([](const std::string& w) {
    // For "W\r" this schedules "\nW" at 20 ms and "\r\x03" at 45 ms.
    return std::vector<ql::ScriptedSerialPort::Chunk>{{20, "\n" + w.substr(0, 1)}, {45, "\r\x03"}};
  });
  auto timeout = pump.CreateTimer([] {});
  timeout->SetInterval(1000);
  timeout->SetEnabled(true);
  port.SetPortOpen(true);
  port.Output("W\r");
  std::string reply;
  // The loop waits only when the buffer is empty, so the two chunks take two waits, ending at 45
  // ms, long before the 1000 ms timer.
  while (reply.find("\r\x03") == std::string::npos) {
    if (port.InBufferCount() > 0)
      reply += port.Input();
    else
      pump.WaitForEvents(&port);
  }
  EXPECT_EQ(reply, "\nW\r\x03");
  EXPECT_EQ(pump.NowMs(), 45u);
  EXPECT_EQ(pump.WaitCount(), 2u);
  EXPECT_EQ(port.Written(), std::vector<std::string>{"W\r"});
}

TEST(ScriptedSerialPort, ClosingDropsLateRepliesAndFaultsRaise) {
  VirtualPump pump;
  ql::ScriptedSerialPort port(pump);
  port.SetPortOpen(true);
  port.Deliver("late", 50);
  // Closing drops the reply due at 50, and reopening does not bring it back.
  port.SetPortOpen(false);
  port.SetPortOpen(true);
  pump.Advance(100);
  EXPECT_EQ(port.InBufferCount(), 0);
  port.Deliver("noise");
  pump.DoEvents();
  port.ClearInput();
  EXPECT_EQ(port.Discarded(), "noise");
  port.SetFailWrite(true);
  EXPECT_THROW(port.Output("W\r"), ql::SerialError);
  port.SetPortOpen(false);
  EXPECT_THROW(port.InBufferCount(), ql::SerialError);
  EXPECT_THROW(port.SetCommPort(257), ql::SerialError);
  EXPECT_THROW(port.SetCommPort(0), ql::SerialError);
  port.SetMissingPorts({3});
  port.SetCommPort(3);
  EXPECT_THROW(port.SetPortOpen(true), ql::SerialError);
  EXPECT_THROW(port.SetSettings("9600,,7,1"), ql::SerialError);
}

}  // namespace
