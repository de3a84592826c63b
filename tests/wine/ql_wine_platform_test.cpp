// The Win32 backends under Wine: the registry through basWinReg, the comm
// port against the scale simulator, timers and pumped waits, message boxes,
// the short date and the trace log's file.
#include <windows.h>
#undef MessageBox  // the Dialogs member, not the ANSI/wide macro

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/SerialPort.h"
#include "common/TraceLog.h"
#include "common/basWinReg.h"
#include "common/win32/Win32TraceFile.h"
#include "tests/wine/WineCheck.h"

namespace {

using namespace wine_check;

std::uint64_t g_groupStart = 0;

void TimedGroup(const char* name) {
  const std::uint64_t now = GetTickCount64();
  if (!g_group.empty())
    std::printf("   %s: %llu ms\n", g_group.c_str(),
                static_cast<unsigned long long>(now - g_groupStart));
  g_groupStart = now;
  wine_check::Group(name);
}

// Measurements worth seeing in the log even when they pass.
void Note(const std::string& what, std::uint64_t ms, int wakeups, std::uint64_t cpuMs) {
  std::printf("   %s: %llu ms, %d wakeups, %llu ms CPU\n", what.c_str(),
              static_cast<unsigned long long>(ms), wakeups, static_cast<unsigned long long>(cpuMs));
}

template <typename F>
bool Raises(F&& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const ql::SerialError& e) {
    if (message) *message = e.what();
    return true;
  }
  return false;
}

// CPU time this process has used, in milliseconds.
std::uint64_t CpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& f) {
    return ((static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000;
  };
  return ms(kernel) + ms(user);
}

// ---------------------------------------------------------------- registry

void TestRegistry() {
  TimedGroup("registry");
  auto reg = ql::CreateSystemRegistry();
  basWinReg store(*reg);
  const std::string cls = ql::profile::kDeviceClass;
  const std::string device = "WineScale";  // stored in lower case
  const std::string date = ql::ShortDateToday();
  store.DeleteProfile(cls, "winescale");  // left over from an earlier run

  auto created = store.CreateProfile(cls, device, 2000000, date);
  CHECK(created.outcome == basWinReg::CreateOutcome::Created);
  CHECK_EQ(store.DeviceExists(cls, "winescale"), 1);
  CHECK_EQ(store.DeviceExists(cls, device), 0);  // exact comparison

  auto values = ql::profile::NewProfileValues(2000000, date);
  CHECK_EQ(values.size(), 19u);
  for (const auto& [name, value] : values)
    CHECK_EQ(store.GetProfileValue(cls, device, name, "<missing>"), value);
  CHECK_EQ(store.GetDescription(device, ""),
           "Quarlon Scale OPOS Device Profile, created on " + date + ".");

  auto again = store.CreateProfile(cls, "WINESCALE", 2000000, date);
  CHECK(again.outcome == basWinReg::CreateOutcome::AlreadyExists);

  // The registry compares names without case for every letter, as the .reg
  // file backend does: an accented name in capitals is the same profile.
  if (GetACP() == 1252) {
    const std::string accented =
        "\xe9"
        "chelle";  // échelle
    store.DeleteProfile(cls, accented);
    CHECK(store
              .CreateProfile(cls,
                             "\xc9"
                             "CHELLE",
                             2000000, date)
              .outcome == basWinReg::CreateOutcome::Created);
    CHECK_EQ(store.DeviceExists(cls, accented), 1);
    CHECK(store.CreateProfile(cls, accented, 2000000, date).outcome ==
          basWinReg::CreateOutcome::AlreadyExists);
    CHECK_EQ(store.DeleteProfile(cls,
                                 "\xc9"
                                 "CHELLE"),
             0);
  } else {
    std::printf("-- code page %u: accented names not checked\n", GetACP());
  }

  bool listed = false;
  for (const auto& n : store.ListProfiles(cls)) listed = listed || n == "winescale";
  CHECK(listed);

  // Value form: comments cut, 99 characters fit, 100 do not.
  CHECK_EQ(store.SetProfileValue(cls, device, "Initial_MaximumWeight", "150",
                                 ql::profile::kMaximumWeightComment),
           0);
  CHECK_EQ(store.GetInitialMaximumWeight(device, ""), "150");
  const std::string fits(99, 'x'), tooLong(100, 'y');
  store.SetProfileValue(cls, device, "ModelNumber", fits, "");
  CHECK_EQ(store.GetModelNumber(device, "def"), fits);
  store.SetProfileValue(cls, device, "ModelNumber", tooLong, "");
  CHECK_EQ(store.GetModelNumber(device, "def"), "def");
  CHECK_EQ(store.SetProfileValue(cls, "nosuchdevice", "ModelNumber", "x", ""),
           ql::regerr::kFileNotFound);

  // The raw calls: codes pass through unchanged.
  ql::RegHandle key = 0;
  CHECK_EQ(reg->OpenKey(std::string(ql::profile::kClassRoot) + "\\Scale\\winescale", &key), 0);
  std::uint32_t type = 0;
  std::string data;
  CHECK_EQ(reg->QueryValue(key, "ModelNumber", 100, &type, &data), ql::regerr::kMoreData);
  CHECK_EQ(reg->QueryValue(key, "DataBits", 100, &type, &data), 0);
  CHECK_EQ(type, ql::kRegSz);
  CHECK_EQ(data, std::string("7\0", 2));
  CHECK_EQ(reg->QueryValue(key, "DataBits", 0, &type, &data), ql::regerr::kMoreData);
  CHECK_EQ(reg->QueryValue(key, "NoSuchValue", 100, &type, &data), ql::regerr::kFileNotFound);
  ql::RegHandle child = 0;
  CHECK_EQ(reg->CreateKey(key, "Child\\Grandchild", &child), 0);
  CHECK_EQ(reg->CloseKey(child), 0);
  std::string name;
  CHECK_EQ(reg->EnumKey(key, 0, 100, &name), 0);
  CHECK_EQ(name, "Child");
  CHECK_EQ(reg->EnumKey(key, 0, 5, &name), ql::regerr::kMoreData);  // "Child" needs 6
  CHECK_EQ(reg->EnumKey(key, 1, 100, &name), ql::regerr::kNoMoreItems);
  CHECK(reg->DeleteKey(key, "Child") != 0);  // it has a subkey
  CHECK_EQ(reg->DeleteKey(key, "Child\\Grandchild"), 0);
  CHECK_EQ(reg->DeleteKey(key, "Child"), 0);
  CHECK_EQ(reg->CloseKey(key), 0);
  CHECK_EQ(reg->CloseKey(key), ql::regerr::kInvalidHandle);
  CHECK_EQ(reg->CloseKey(0), ql::regerr::kInvalidHandle);
  CHECK_EQ(reg->SetStringValue(12345, "x", "y"), ql::regerr::kInvalidHandle);

  // Provider entry: below ServiceInfo, never below the class root.
  CHECK_EQ(store.EnsureProviderKey(), 0);
  CHECK_EQ(store.SetLogFile("c:\\wine-test.log"), 0);
  CHECK_EQ(store.GetLogFile(), "c:\\wine-test.log");
  CHECK_EQ(store.DeviceExists(cls, "Quarlon"), 0);

  // Deleting the device key itself (an empty subkey name).
  CHECK_EQ(store.DeleteProfile(cls, device), 0);
  CHECK_EQ(store.DeviceExists(cls, "winescale"), 0);
  CHECK_EQ(store.GetProfileValue(cls, device, "", "gone"), "gone");
  CHECK_EQ(store.DeleteProfile(cls, device), ql::regerr::kFileNotFound);
}

// ---------------------------------------------------------------- serial

bool IsFrame(const std::string& s) {
  return !s.empty() && s[0] == '\n' && s.find("\r\x03") != std::string::npos;
}

// Waits with the pump until pred holds or limitMs pass; counts the wakeups.
bool PumpUntil(ql::MessagePump& pump, ql::SerialPort* port, std::uint32_t limitMs,
               const std::function<bool()>& pred, int* wakeups) {
  bool timedOut = false;
  auto guard = pump.CreateTimer([&] { timedOut = true; });
  guard->SetInterval(limitMs);
  guard->SetEnabled(true);
  int n = 0;
  while (!pred() && !timedOut) {
    pump.WaitForEvents(port);
    ++n;
  }
  if (wakeups) *wakeups = n;
  return pred();
}

void TestSerialRefusals(int missingPort) {
  TimedGroup("serial refusals");
  auto port = ql::CreateSystemSerialPort();
  for (int bad : {0, 257, -1, 1000}) {
    CHECK_MSG(Raises([&] { port->SetCommPort(static_cast<std::int16_t>(bad)); }),
              "port " + std::to_string(bad));
  }
  for (const char* bad : {"9600,,7,1", "9600,x,7,1", "9600,e,9,1", "9600,e,7,2", "fast", ""}) {
    CHECK_MSG(Raises([&] { port->SetSettings(bad); }), bad);
  }
  CHECK_EQ(port->Settings(), "9600,n,8,1");  // a refused text changes nothing
  CHECK(!port->PortOpen());
  CHECK(Raises([&] { port->InBufferCount(); }));
  CHECK(Raises([&] { port->Output("W\r"); }));
  CHECK_EQ(port->WaitHandle(), -1);

  port->SetCommPort(static_cast<std::int16_t>(missingPort));
  std::string message;
  CHECK(Raises([&] { port->SetPortOpen(true); }, &message));
  CHECK_MSG(message.find("COM" + std::to_string(missingPort)) != std::string::npos, message);
  CHECK(!port->PortOpen());
}

void TestSerialExchange(int com) {
  TimedGroup("serial exchange");
  auto pump = ql::CreateSystemMessagePump();
  auto port = ql::CreateSystemSerialPort();
  port->SetCommPort(static_cast<std::int16_t>(com));
  port->SetSettings("9600,e,7,1");
  try {
    port->SetPortOpen(true);
  } catch (const ql::SerialError& e) {
    CHECK_MSG(false, std::string("open: ") + e.what());
    return;
  }
  CHECK(port->PortOpen());
  CHECK_EQ(port->CommPort(), com);
  CHECK(Raises([&] { port->SetCommPort(static_cast<std::int16_t>(com == 1 ? 2 : 1)); }));
  port->SetCommPort(static_cast<std::int16_t>(com));  // the same port: allowed
  port->SetSettings("19200,n,8,1");                   // applied while open
  CHECK_EQ(port->Settings(), "19200,n,8,1");
  port->SetSettings("9600,e,7,1");

  // A second opener is refused while the port is held.
  auto other = ql::CreateSystemSerialPort();
  other->SetCommPort(static_cast<std::int16_t>(com));
  std::string busy;
  CHECK_MSG(Raises([&] { other->SetPortOpen(true); }, &busy), "second open succeeded");

  struct Case {
    const char* name;
    int repeat;
  };
  for (const Case& c : {Case{"first W", 1}, Case{"three more W", 3}}) {
    for (int i = 0; i < c.repeat; ++i) {
      port->ClearInput();
      port->ClearOutput();
      const std::uint64_t cpu0 = CpuMs(), start = pump->NowMs();
      port->Output("W\r");
      std::string reply;
      int wakeups = 0;
      bool done = PumpUntil(
          *pump, port.get(), 3000,
          [&] {
            if (port->InBufferCount() > 0) reply += port->Input();
            return IsFrame(reply);
          },
          &wakeups);
      const std::uint64_t cpu = CpuMs() - cpu0;
      if (i == 0) Note(std::string(c.name) + " exchange", pump->NowMs() - start, wakeups, cpu);
      CHECK_MSG(done, std::string(c.name) + ": reply " + Show(reply));
      CHECK_MSG(IsFrame(reply), Show(reply));
      // The reply comes in a few pieces at most; a spinning wait would
      // count hundreds of wakeups.
      CHECK_MSG(wakeups <= 10, std::string(c.name) + ": " + std::to_string(wakeups) + " wakeups");
      CHECK_MSG(cpu < 500, std::to_string(cpu) + " ms CPU");
    }
  }

  // With a reply waiting, a wait returns at once even without timers.
  port->ClearInput();
  port->Output("W\r");
  CHECK(PumpUntil(
      *pump, port.get(), 3000, [&] { return port->InBufferCount() > 0; }, nullptr));
  std::uint64_t t0 = pump->NowMs();
  pump->WaitForEvents(port.get());
  CHECK_MSG(pump->NowMs() - t0 < 250, std::to_string(pump->NowMs() - t0) + " ms");

  // Let the whole frame arrive, then discard it: nothing is left to read.
  std::string partial;
  PumpUntil(
      *pump, port.get(), 3000,
      [&] {
        partial += port->Input();
        return IsFrame(partial);
      },
      nullptr);
  port->Output("W\r");
  CHECK(PumpUntil(
      *pump, port.get(), 3000, [&] { return port->InBufferCount() > 0; }, nullptr));
  bool settled = false;
  auto settle = pump->CreateTimer([&] { settled = true; });
  settle->SetInterval(300);
  settle->SetEnabled(true);
  while (!settled) pump->WaitForEvents(nullptr);
  settle.reset();
  CHECK(port->InBufferCount() > 0);
  port->ClearInput();
  CHECK_EQ(port->InBufferCount(), 0);
  CHECK_EQ(port->Input(), "");

  // A silent port: the wait sleeps until the timer, then the timer has run.
  bool ticked = false;
  auto timer = pump->CreateTimer([&] { ticked = true; });
  timer->SetInterval(400);
  timer->SetEnabled(true);
  t0 = pump->NowMs();
  const std::uint64_t cpu0 = CpuMs();
  int waits = 0;
  while (!ticked) {
    pump->WaitForEvents(port.get());
    ++waits;
  }
  const std::uint64_t elapsed = pump->NowMs() - t0;
  Note("silent port, 400 ms timer", elapsed, waits, CpuMs() - cpu0);
  CHECK_MSG(waits <= 3, std::to_string(waits) + " wakeups");
  CHECK_MSG(elapsed >= 350 && elapsed < 3000, std::to_string(elapsed) + " ms");
  CHECK_MSG(CpuMs() - cpu0 < 200, std::to_string(CpuMs() - cpu0) + " ms CPU");
  timer.reset();

  port->SetPortOpen(false);
  CHECK(!port->PortOpen());
  CHECK_EQ(port->WaitHandle(), -1);
  CHECK(Raises([&] { port->InBufferCount(); }));
  port->SetPortOpen(false);  // closing a closed port is harmless

  // Closing released the device: another opener gets it now.
  CHECK_MSG(!Raises([&] { other->SetPortOpen(true); }, &busy), busy);
  other->SetPortOpen(false);
  CHECK_MSG(!Raises([&] { port->SetPortOpen(true); }, &busy), busy);
  CHECK(Raises([&] { port->SetPortOpen(true); }));  // already open
  port->SetPortOpen(false);
}

// Replies shaped by the simulator: late, in pieces, raw bytes, a lost line.
void TestSerialFaults(int com) {
  TimedGroup("serial faults");
  if (!g_simControl) {
    std::printf("   (no simulator control: skipped)\n");
    return;
  }
  auto pump = ql::CreateSystemMessagePump();
  auto port = ql::CreateSystemSerialPort();
  port->SetCommPort(static_cast<std::int16_t>(com));
  port->SetSettings("9600,n,8,1");
  port->SetPortOpen(true);
  Sim("fault none");
  Sim("received");  // forget what earlier groups sent

  // What was written reaches the scale unchanged.
  port->ClearInput();
  port->Output("W\r");
  std::string reply;
  CHECK(PumpUntil(
      *pump, port.get(), 3000,
      [&] {
        reply += port->Input();
        return IsFrame(reply);
      },
      nullptr));
  CHECK_EQ(Sim("received"), "ok W");

  // A late reply: the wait sleeps on the port until the data arrives.
  {
    CHECK_EQ(Sim("once late 700"), "ok");
    port->ClearInput();
    const std::uint64_t t0 = pump->NowMs(), cpu0 = CpuMs();
    port->Output("W\r");
    bool guardFired = false;
    auto guard = pump->CreateTimer([&] { guardFired = true; });
    guard->SetInterval(5000);
    guard->SetEnabled(true);
    int waits = 0;
    while (!guardFired && port->InBufferCount() == 0) {
      pump->WaitForEvents(port.get());
      ++waits;
    }
    const std::uint64_t elapsed = pump->NowMs() - t0;
    Note("reply 700 ms late", elapsed, waits, CpuMs() - cpu0);
    CHECK_MSG(!guardFired, "no data within 5 s");
    CHECK_MSG(elapsed >= 600 && elapsed < 3000, std::to_string(elapsed) + " ms");
    CHECK_MSG(waits <= 3, std::to_string(waits) + " wakeups");
    CHECK_MSG(CpuMs() - cpu0 < 200, std::to_string(CpuMs() - cpu0) + " ms CPU");
    std::string late;
    CHECK(PumpUntil(
        *pump, port.get(), 3000,
        [&] {
          late += port->Input();
          return IsFrame(late);
        },
        nullptr));
  }

  // A reply later than the watching read's own limit: that read ends with
  // nothing, the next one takes over, and the reply comes whole.
  {
    CHECK_EQ(Sim("once late 2300"), "ok");
    port->ClearInput();
    const std::uint64_t t0 = pump->NowMs(), cpu0 = CpuMs();
    port->Output("W\r");
    std::string slow;
    int waits = 0;
    CHECK(PumpUntil(
        *pump, port.get(), 5000,
        [&] {
          slow += port->Input();
          return IsFrame(slow);
        },
        &waits));
    const std::uint64_t elapsed = pump->NowMs() - t0;
    Note("reply 2300 ms late", elapsed, waits, CpuMs() - cpu0);
    CHECK_EQ(slow, reply);
    CHECK_MSG(elapsed >= 2200 && elapsed < 4500, std::to_string(elapsed) + " ms");
    CHECK_MSG(waits <= 12, std::to_string(waits) + " wakeups");
    CHECK_MSG(CpuMs() - cpu0 < 300, std::to_string(CpuMs() - cpu0) + " ms CPU");
  }

  // A reply dribbled byte by byte is assembled in order.
  {
    CHECK_EQ(Sim("once dribble 15"), "ok");
    port->ClearInput();
    port->Output("W\r");
    std::string pieces;
    int waits = 0;
    CHECK(PumpUntil(
        *pump, port.get(), 5000,
        [&] {
          pieces += port->Input();
          return IsFrame(pieces) && pieces.find("\r\x03", pieces.size() - 2) != std::string::npos;
        },
        &waits));
    CHECK_EQ(pieces, reply);
    CHECK_MSG(waits >= 2 && waits <= static_cast<int>(4 * reply.size()),
              std::to_string(waits) + " wakeups for " + std::to_string(reply.size()) + " bytes");
  }

  // Every byte value passes unchanged, control characters included.
  {
    port->ClearInput();
    const std::string raw("\x00\x01\x03\x05\x06\n\r\x11\x13\x1a\x7f\x80\xfe\xff", 14);
    CHECK_EQ(Sim("send \\x00\\x01\\x03\\x05\\x06\\n\\r\\x11\\x13\\x1a\\x7f\\x80"
                 "\\xfe\\xff"),
             "ok");
    std::string got;
    PumpUntil(
        *pump, port.get(), 3000,
        [&] {
          got += port->Input();
          return got.size() >= raw.size();
        },
        nullptr);
    CHECK_EQ(got, raw);
  }

  // The line goes away: waits must still sleep, and a new line works.
  {
    CHECK_EQ(Sim("hangup"), "ok");
    bool over = false;
    auto guard = pump->CreateTimer([&] { over = true; });
    guard->SetInterval(300);
    guard->SetEnabled(true);
    int waits = 0;
    const std::uint64_t cpu0 = CpuMs();
    while (!over) {
      try {
        if (port->PortOpen() && port->InBufferCount() > 0) port->Input();
      } catch (const ql::SerialError&) {
      }
      pump->WaitForEvents(port.get());
      ++waits;
    }
    Note("line down, 300 ms timer", 300, waits, CpuMs() - cpu0);
    CHECK_MSG(waits <= 20, std::to_string(waits) + " wakeups while the line is down");
    CHECK_MSG(CpuMs() - cpu0 < 200, std::to_string(CpuMs() - cpu0) + " ms CPU");
    port->SetPortOpen(false);
    CHECK_EQ(Sim("reconnect").rfind("ok ", 0), 0u);
    std::string message;
    CHECK_MSG(!Raises([&] { port->SetPortOpen(true); }, &message), message);
    if (port->PortOpen()) {
      std::string again;
      port->Output("W\r");
      CHECK(PumpUntil(
          *pump, port.get(), 3000,
          [&] {
            again += port->Input();
            return IsFrame(again);
          },
          nullptr));
    }
  }
  port->SetPortOpen(false);
}

// ---------------------------------------------------------------- timers

void TestTimers() {
  TimedGroup("timers");
  auto pump = ql::CreateSystemMessagePump();

  // A pumped wait with nothing else to do sleeps until the timer is due.
  {
    int ticks = 0;
    auto timer = pump->CreateTimer([&] { ++ticks; });
    timer->SetInterval(300);
    timer->SetEnabled(true);
    const std::uint64_t t0 = pump->NowMs(), cpu0 = CpuMs();
    int waits = 0;
    while (ticks == 0) {
      pump->WaitForEvents(nullptr);
      ++waits;
    }
    const std::uint64_t elapsed = pump->NowMs() - t0;
    CHECK_MSG(waits <= 3, std::to_string(waits) + " wakeups");
    CHECK_MSG(elapsed >= 250 && elapsed < 2000, std::to_string(elapsed) + " ms");
    CHECK_MSG(CpuMs() - cpu0 < 150, std::to_string(CpuMs() - cpu0) + " ms CPU");
    CHECK_EQ(ticks, 1);
    // It keeps ticking until it is stopped.
    while (ticks < 3) pump->WaitForEvents(nullptr);
    CHECK(timer->Enabled());
  }

  // Timers that must not fire while a guard timer runs out.
  struct Quiet {
    const char* name;
    std::uint32_t interval;
    bool enabled;
  };
  for (const Quiet& q : {Quiet{"interval 0", 0, true}, Quiet{"disabled", 50, false}}) {
    int ticks = 0;
    auto timer = pump->CreateTimer([&] { ++ticks; });
    timer->SetInterval(q.interval);
    timer->SetEnabled(q.enabled);
    bool over = false;
    auto guard = pump->CreateTimer([&] { over = true; });
    guard->SetInterval(250);
    guard->SetEnabled(true);
    while (!over) pump->WaitForEvents(nullptr);
    CHECK_MSG(ticks == 0, q.name);
  }

  // Interval 0 stops a running timer.
  {
    int ticks = 0;
    auto timer = pump->CreateTimer([&] { ++ticks; });
    timer->SetInterval(50);
    timer->SetEnabled(true);
    while (ticks == 0) pump->WaitForEvents(nullptr);
    timer->SetInterval(0);
    const int seen = ticks;
    bool over = false;
    auto guard = pump->CreateTimer([&] { over = true; });
    guard->SetInterval(250);
    guard->SetEnabled(true);
    while (!over) pump->WaitForEvents(nullptr);
    CHECK_EQ(ticks, seen);
  }

  // Enabling again restarts the count from then.
  {
    std::uint64_t firedAt = 0;
    auto timer = pump->CreateTimer([&] { firedAt = pump->NowMs(); });
    timer->SetInterval(500);
    timer->SetEnabled(true);
    bool half = false;
    auto guard = pump->CreateTimer([&] { half = true; });
    guard->SetInterval(300);
    guard->SetEnabled(true);
    while (!half) pump->WaitForEvents(nullptr);
    guard.reset();
    CHECK_EQ(firedAt, 0u);
    const std::uint64_t restart = pump->NowMs();
    timer->SetEnabled(true);
    while (firedAt == 0) pump->WaitForEvents(nullptr);
    CHECK_MSG(firedAt - restart >= 450, std::to_string(firedAt - restart) + " ms after restart");
  }

  // A one-shot timer that destroys itself inside its own handler.
  {
    int ticks = 0;
    std::unique_ptr<ql::Timer> timer;
    timer = pump->CreateTimer([&] {
      ++ticks;
      timer.reset();
    });
    timer->SetInterval(30);
    timer->SetEnabled(true);
    while (timer) pump->WaitForEvents(nullptr);
    bool over = false;
    auto guard = pump->CreateTimer([&] { over = true; });
    guard->SetInterval(200);
    guard->SetEnabled(true);
    while (!over) pump->WaitForEvents(nullptr);
    CHECK_EQ(ticks, 1);
  }

  // DoEvents never sleeps, and runs the messages that are waiting.
  {
    bool ran = false;
    auto timer = pump->CreateTimer([&] { ran = true; });
    timer->SetInterval(20);
    timer->SetEnabled(true);
    Sleep(60);  // the timer is overdue now, its message not yet retrieved
    const std::uint64_t t0 = pump->NowMs();
    pump->DoEvents();
    CHECK_MSG(pump->NowMs() - t0 < 200, std::to_string(pump->NowMs() - t0) + " ms");
    CHECK(ran);
  }

  // A timer that outlives its pump is inert, and a second pump is separate.
  {
    auto other = ql::CreateSystemMessagePump();
    int ticks = 0;
    auto orphan = other->CreateTimer([&] { ++ticks; });
    orphan->SetInterval(20);
    orphan->SetEnabled(true);
    other.reset();
    orphan->SetEnabled(true);
    bool over = false;
    auto guard = pump->CreateTimer([&] { over = true; });
    guard->SetInterval(150);
    guard->SetEnabled(true);
    while (!over) pump->WaitForEvents(nullptr);
    CHECK_EQ(ticks, 0);
    orphan.reset();
  }

  // Posted thread messages are dispatched by the waits too.
  {
    PostThreadMessageA(GetCurrentThreadId(), WM_APP + 7, 0, 0);
    const std::uint64_t t0 = pump->NowMs();
    pump->WaitForEvents(nullptr);  // no timers: only the message ends it
    CHECK_MSG(pump->NowMs() - t0 < 250, std::to_string(pump->NowMs() - t0) + " ms");
    MSG msg;
    CHECK(!PeekMessageA(&msg, nullptr, WM_APP + 7, WM_APP + 7, PM_NOREMOVE));
  }
}

// ---------------------------------------------------------------- dialogs

struct BoxCase {
  const char* title;
  ql::MsgButtons buttons;
  ql::MsgAnswer defaultAnswer;
};

const char* g_boxTitle = nullptr;
int g_boxTries = 0;

// Runs inside the box's own modal loop: presses the button drawn as the
// default one (Wine's DM_GETDEFID answers IDOK whatever the default is).
BOOL CALLBACK FindDefaultButton(HWND child, LPARAM out) {
  if ((GetWindowLongA(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
    *reinterpret_cast<int*>(out) = GetDlgCtrlID(child);
    return FALSE;
  }
  return TRUE;
}

void CALLBACK PressDefault(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = FindWindowA("#32770", g_boxTitle);
  if (!box) {
    if (++g_boxTries > 100) KillTimer(nullptr, id);
    return;
  }
  KillTimer(nullptr, id);
  int button = 0;
  EnumChildWindows(box, FindDefaultButton, reinterpret_cast<LPARAM>(&button));
  if (!button) button = IDCANCEL;
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

void TestDialogs() {
  TimedGroup("dialogs");
  auto dialogs = ql::CreateSystemDialogs();
  // Each real box costs Wine about two seconds without a window manager,
  // so the table holds one case per default position and button row.
  const BoxCase cases[] = {
      {"QL box yesno yes", ql::MsgButtons::YesNo, ql::MsgAnswer::Yes},
      {"QL box okcancel cancel", ql::MsgButtons::OkCancel, ql::MsgAnswer::Cancel},
      {"QL box yesno no", ql::MsgButtons::YesNo, ql::MsgAnswer::No},
      {"QL box yesnocancel cancel", ql::MsgButtons::YesNoCancel, ql::MsgAnswer::Cancel},
  };

  // Switched off: each box is a line on stderr with its default answer.
  SetEnvironmentVariableA("QLBALANCE_NO_DIALOGS", "1");
  _putenv("QLBALANCE_NO_DIALOGS=1");
  for (const BoxCase& c : cases) {
    ql::MessageBoxRequest r{"suppressed", c.title, ql::MsgIcon::Exclamation, c.buttons,
                            c.defaultAnswer};
    CHECK_MSG(dialogs->MessageBox(r) == c.defaultAnswer, c.title);
  }
  _putenv("QLBALANCE_NO_DIALOGS=");
  SetEnvironmentVariableA("QLBALANCE_NO_DIALOGS", nullptr);

  // Shown for real: pressing the default button gives the default answer.
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof(flags), &needed);
  if (!(flags.dwFlags & WSF_VISIBLE)) {
    std::printf("   (no visible window station: real boxes not tried)\n");
    return;
  }
  for (const BoxCase& c : cases) {
    g_boxTitle = c.title;
    g_boxTries = 0;
    SetTimer(nullptr, 0, 50, PressDefault);
    ql::MessageBoxRequest r{"Press the default button.", c.title, ql::MsgIcon::Question, c.buttons,
                            c.defaultAnswer};
    CHECK_MSG(dialogs->MessageBox(r) == c.defaultAnswer, c.title);
  }
}

// ---------------------------------------------------------------- locale

void TestLocale() {
  TimedGroup("locale");
  const std::string date = ql::ShortDateToday();
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::string year = std::to_string(now.wYear);
  CHECK_MSG(!date.empty(), "empty date");
  CHECK_MSG(date.find(year.substr(2)) != std::string::npos, date);
  CHECK_MSG(date.size() < 20, date);
}

// ---------------------------------------------------------------- trace log

// The log is written only to a regular file: a device (the scale's own
// port among them) or a directory is refused once, with the notice.
void TestTraceLog() {
  TimedGroup("trace log: only a regular file");
  const ql::TraceFileOpener open = [](const std::string& path, std::string* why) {
    return ql::OpenWin32TraceFile(path, why);
  };
  CreateDirectoryA("c:\\qltrace-dir", nullptr);
  for (const char* path : {"NUL", "CON", "COM1", "\\\\.\\COM1", "\\\\.\\COM5", "c:\\logs\\nul.txt",
                           "c:\\qltrace-dir"}) {
    std::vector<std::string> notices;
    ql::TraceLog log;
    log.Start(open, path, 4, "d", [&](const std::string& text) { notices.push_back(text); });
    CHECK_MSG(!log.On(ql::TraceLevel::Errors), path);
    log.Write(ql::TraceLevel::Errors, "lost");
    CHECK_MSG(notices.size() == 1, std::string(path) + ": " + std::to_string(notices.size()));
  }
  // Past the name check, the file itself must be a disk file. The FIFO
  // comes from the runner's setup (a Unix FIFO in the prefix, which Wine
  // does not list): refused, and without waiting for a reader.
  for (const char* path : {"NUL", "\\\\.\\NUL", "c:\\qltrace-fifo"}) {
    std::string why;
    CHECK_MSG(!open(path, &why), path);
    CHECK_MSG(why.find("not a regular file") != std::string::npos, why);
  }
  const char* file = "c:\\qltrace-ok.log";
  DeleteFileA(file);
  {
    std::vector<std::string> notices;
    ql::TraceLog log;
    log.Start(open, file, 1, "d", [&](const std::string& text) { notices.push_back(text); });
    CHECK(log.On(ql::TraceLevel::Errors));
    log.Write(ql::TraceLevel::Errors, "kept");
    CHECK(notices.empty());
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  CHECK(GetFileAttributesExA(file, GetFileExInfoStandard, &data) && data.nFileSizeLow > 0);
  DeleteFileA(file);
  RemoveDirectoryA("c:\\qltrace-dir");
}

void Usage() {
  std::printf(
      "Usage: ql_wine_platform_test [--com N] [--missing-com N] [--no-serial]\n"
      "                             [--sim-control]\n"
      "Checks the Win32 backends (registry, comm port, message pump, message\n"
      "boxes, short date). The comm port N (default 5) must reach a running\n"
      "scale simulator; --missing-com names a port that does not exist\n"
      "(default 9). With --sim-control it also sends simulator commands as\n"
      "lines \"sim> COMMAND\" on stdout and reads each answer from stdin.\n"
      "Ends with a line \"N passed, M failed\".\n");
}

}  // namespace

int main(int argc, char** argv) {
  int com = 5, missing = 9;
  bool serial = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (a == "--com" && i + 1 < argc) {
      com = std::atoi(argv[++i]);
    } else if (a == "--missing-com" && i + 1 < argc) {
      missing = std::atoi(argv[++i]);
    } else if (a == "--sim-control") {
      g_simControl = true;
    } else if (a == "--no-serial") {
      serial = false;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  try {
    TestRegistry();
    TestSerialRefusals(missing);
    if (serial) {
      TestSerialExchange(com);
      TestSerialFaults(com);
    }
    TestTimers();
    TestDialogs();
    TestLocale();
    TestTraceLog();
    TimedGroup("");
  } catch (const std::exception& e) {
    Check(false, "unexpected exception", e.what(), 0);
  }
  return Summary();
}
