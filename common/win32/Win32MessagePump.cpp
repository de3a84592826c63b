// Window timers on a hidden message-only window, and waits that sleep in
// MsgWaitForMultipleObjectsEx until serial data, a message or a timer.
#include "common/win32/Win32MessagePump.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/SerialPort.h"

namespace ql {
namespace {

const char kWindowClass[] = "QLMessagePumpWindow";

// Window timers come late by up to a tick of the system clock; waking a
// little after the computed due time avoids waking to find nothing due.
constexpr std::uint64_t kTimerSlackMs = 20;

// A wait with no timer due still returns after this long (the reply
// time-out): no wait in the system is without a limit, and every caller
// waits in a loop on its own condition.
constexpr DWORD kIdleWaitLimitMs = 1000;

struct TimerState {
  std::function<void()> onTick;
  std::uint32_t interval = 0;
  bool enabled = false;
  bool armed = false;
  std::uint64_t dueAt = 0;
};

// Shared by the pump and its timers, so either may be destroyed first, and
// kept by the window's dispatch while a tick runs.
struct PumpCore : std::enable_shared_from_this<PumpCore> {
  HWND hwnd = nullptr;
  std::map<UINT_PTR, std::shared_ptr<TimerState>> timers;
  UINT_PTR nextId = 1;
  std::function<std::shared_ptr<void>()> entryHold;
  int dispatching = 0;     // ticks of this window on the stack
  bool abandoned = false;  // the pump is gone; the window goes with the last tick

  void Arm(UINT_PTR id, TimerState& t) {
    if (t.enabled && t.interval > 0) {
      // SetTimer on an existing id replaces it and restarts its count.
      t.armed = hwnd && SetTimer(hwnd, id, t.interval, nullptr) != 0;
      t.dueAt = GetTickCount64() + t.interval;
    } else {
      if (t.armed && hwnd) KillTimer(hwnd, id);
      t.armed = false;
    }
  }

  void Tick(UINT_PTR id) {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    std::shared_ptr<TimerState> keep = it->second;  // survives its own destruction
    if (!keep->armed) return;
    keep->dueAt = GetTickCount64() + keep->interval;
    if (keep->onTick) {
      auto handler = keep->onTick;  // the handler may replace or destroy itself
      handler();
    }
  }

  bool NextDue(std::uint64_t* when) const {
    bool any = false;
    for (const auto& [id, t] : timers) {
      if (!t->armed) continue;
      if (!any || t->dueAt < *when) *when = t->dueAt;
      any = true;
    }
    return any;
  }
};

// Pumps of several threads (one per apartment) share the class; it goes
// with the last of their windows.
std::mutex g_classLock;
int g_pumpCount = 0;

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&g_pumpCount), &module);
  return module;
}

void DestroyPumpWindow(PumpCore& core) {
  if (core.hwnd) {
    SetWindowLongPtrA(core.hwnd, GWLP_USERDATA, 0);
    DestroyWindow(core.hwnd);
    core.hwnd = nullptr;
  }
  std::lock_guard<std::mutex> lock(g_classLock);
  if (--g_pumpCount == 0) UnregisterClassA(kWindowClass, ThisModule());
}

LRESULT CALLBACK PumpWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_TIMER) return DefWindowProcA(hwnd, msg, wp, lp);
  auto* raw = reinterpret_cast<PumpCore*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!raw) return 0;
  // The tick may end the pump's owner, and with it the pump: the core stays
  // until this returns, and the window is destroyed here once no tick of it
  // is running any more.
  std::shared_ptr<PumpCore> core = raw->shared_from_this();
  ++core->dispatching;
  try {
    const std::shared_ptr<void> hold = core->entryHold ? core->entryHold() : nullptr;
    core->Tick(static_cast<UINT_PTR>(wp));
  } catch (...) {
    // Nothing may unwind through the system's dispatch.
  }
  if (--core->dispatching == 0 && core->abandoned) DestroyPumpWindow(*core);
  return 0;
}

class Win32Timer : public Timer {
 public:
  Win32Timer(std::weak_ptr<PumpCore> core, UINT_PTR id, std::shared_ptr<TimerState> state)
      : core_(std::move(core)), id_(id), state_(std::move(state)) {}

  ~Win32Timer() override {
    if (auto core = core_.lock()) {
      state_->enabled = false;
      core->Arm(id_, *state_);
      core->timers.erase(id_);
    }
  }

  void SetInterval(std::uint32_t ms) override {
    state_->interval = ms;
    Rearm();
  }
  std::uint32_t Interval() const override { return state_->interval; }

  void SetEnabled(bool enabled) override {
    state_->enabled = enabled;
    Rearm();
  }
  bool Enabled() const override { return state_->enabled; }

 private:
  void Rearm() {
    if (auto core = core_.lock()) core->Arm(id_, *state_);
  }

  std::weak_ptr<PumpCore> core_;
  UINT_PTR id_;
  std::shared_ptr<TimerState> state_;
};

class Win32MessagePump : public MessagePump {
 public:
  explicit Win32MessagePump(std::function<std::shared_ptr<void>()> entryHold)
      : core_(std::make_shared<PumpCore>()) {
    core_->entryHold = std::move(entryHold);
    // The class belongs to the module holding this code: the tool and the
    // service DLL each have their own, and the DLL's goes away with it.
    HINSTANCE module = ThisModule();
    std::lock_guard<std::mutex> lock(g_classLock);
    if (g_pumpCount++ == 0) {
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = PumpWindowProc;
      wc.hInstance = module;
      wc.lpszClassName = kWindowClass;
      RegisterClassExA(&wc);
    }
    core_->hwnd =
        CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (core_->hwnd)
      SetWindowLongPtrA(core_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core_.get()));
  }

  ~Win32MessagePump() override {
    for (auto& [id, t] : core_->timers) {
      if (t->armed && core_->hwnd) KillTimer(core_->hwnd, id);
      t->armed = false;
    }
    core_->entryHold = nullptr;
    if (core_->dispatching > 0)
      core_->abandoned = true;  // its own tick is on the stack
    else
      DestroyPumpWindow(*core_);
  }

  std::unique_ptr<Timer> CreateTimer(std::function<void()> onTick) override {
    UINT_PTR id = core_->nextId++;
    auto state = std::make_shared<TimerState>();
    state->onTick = std::move(onTick);
    core_->timers[id] = state;
    return std::make_unique<Win32Timer>(core_, id, std::move(state));
  }

  void DoEvents() override {
    // Each timer fires at most once per call, so a handler slower than its
    // interval cannot keep this loop from returning.
    std::set<std::pair<HWND, WPARAM>> ticked;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the caller's own loop
        break;
      }
      if (msg.message == WM_TIMER && !ticked.insert({msg.hwnd, msg.wParam}).second) break;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  void WaitForEvents(SerialPort* port) override {
    HANDLE handles[1];
    DWORD count = 0;
    if (port && port->PortOpen()) {
      // A failing port is the caller's to report; the wait goes on without it.
      try {
        if (port->InBufferCount() > 0) return;
        std::intptr_t h = port->WaitHandle();
        if (h != -1 && h != 0) handles[count++] = reinterpret_cast<HANDLE>(h);
      } catch (const SerialError&) {
      }
    }
    DWORD timeout = kIdleWaitLimitMs;
    std::uint64_t due = 0;
    if (core_->NextDue(&due)) {
      std::uint64_t now = GetTickCount64();
      std::uint64_t wait = (due > now ? due - now : 0) + kTimerSlackMs;
      timeout = static_cast<DWORD>(std::min<std::uint64_t>(wait, kIdleWaitLimitMs));
    }
    MsgWaitForMultipleObjectsEx(count, count ? handles : nullptr, timeout, QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    DoEvents();
  }

  std::uint64_t NowMs() const override { return GetTickCount64(); }

 private:
  std::shared_ptr<PumpCore> core_;
};

}  // namespace

std::unique_ptr<MessagePump> CreateSystemMessagePump() {
  return std::make_unique<Win32MessagePump>(nullptr);
}

std::unique_ptr<MessagePump> CreateWin32MessagePump(
    std::function<std::shared_ptr<void>()> entryHold) {
  return std::make_unique<Win32MessagePump>(std::move(entryHold));
}

int Win32MessagePumpWindows() {
  std::lock_guard<std::mutex> lock(g_classLock);
  return g_pumpCount;
}

}  // namespace ql
