#include <poll.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <vector>

#include "common/MessagePump.h"
#include "common/SerialPort.h"

namespace ql {

namespace {

// A wait with no timer due still returns after this long (the reply
// time-out): no wait in the system is without a limit, and every caller
// waits in a loop on its own condition.
constexpr int kIdleWaitLimitMs = 1000;

std::uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct TimerState {
  std::function<void()> onTick;
  std::uint32_t interval = 0;
  bool enabled = false;
  std::uint64_t due = 0;
  bool Armed() const { return enabled && interval > 0; }
};

// Timers of one thread, shared by every pump on it, so that letting messages
// run in one instance's wait also ticks the other instances' timers.
struct ThreadTimers {
  std::map<int, std::shared_ptr<TimerState>> timers;
  int nextId = 1;
};

ThreadTimers& Timers() {
  thread_local ThreadTimers t;
  return t;
}

class PosixTimer : public Timer {
 public:
  PosixTimer(int id, std::shared_ptr<TimerState> state) : id_(id), state_(std::move(state)) {}
  ~PosixTimer() override { Timers().timers.erase(id_); }
  void SetInterval(std::uint32_t ms) override {
    state_->interval = ms;
    state_->due = MonotonicMs() + ms;
  }
  std::uint32_t Interval() const override { return state_->interval; }
  void SetEnabled(bool enabled) override {
    state_->enabled = enabled;
    state_->due = MonotonicMs() + state_->interval;
  }
  bool Enabled() const override { return state_->enabled; }

 private:
  int id_;
  std::shared_ptr<TimerState> state_;
};

class PosixMessagePump : public MessagePump {
 public:
  std::unique_ptr<Timer> CreateTimer(std::function<void()> onTick) override {
    auto state = std::make_shared<TimerState>();
    state->onTick = std::move(onTick);
    auto& t = Timers();
    const int id = t.nextId++;
    t.timers.emplace(id, state);
    return std::make_unique<PosixTimer>(id, state);
  }

  void DoEvents() override {
    const std::uint64_t now = MonotonicMs();
    std::vector<int> due;
    for (const auto& [id, t] : Timers().timers)
      if (t->Armed() && t->due <= now) due.push_back(id);
    for (int id : due) {
      auto& timers = Timers().timers;
      auto it = timers.find(id);
      if (it == timers.end()) continue;
      std::shared_ptr<TimerState> t = it->second;
      if (!t->Armed() || t->due > now) continue;
      t->due = now + t->interval;
      auto tick = t->onTick;
      tick();
    }
  }

  void WaitForEvents(SerialPort* port) override {
    // Data already waiting makes poll return at once: no separate look at
    // the port, which would cost two more system calls on every wait.
    pollfd pfd{-1, POLLIN, 0};
    if (port != nullptr) {
      try {
        pfd.fd = static_cast<int>(port->WaitHandle());
      } catch (const SerialError&) {
        pfd.fd = -1;  // a broken port has nothing to wait for; the timers still end the wait
      }
    }
    int timeout = kIdleWaitLimitMs;
    const std::uint64_t now = MonotonicMs();
    for (const auto& [id, t] : Timers().timers) {
      if (!t->Armed()) continue;
      const std::uint64_t left = t->due > now ? t->due - now : 0;
      if (left < static_cast<std::uint64_t>(timeout)) timeout = static_cast<int>(left);
    }
    if (timeout != 0) {
      int rc = ::poll(&pfd, 1, timeout);
      // A hung-up line stays "readable" for ever with nothing to read;
      // sleeping out the timer instead keeps a dead line from becoming a spin.
      if (rc > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !HasData(port)) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, timeout);
      }
    }
    DoEvents();
  }

  std::uint64_t NowMs() const override { return MonotonicMs(); }

 private:
  static bool HasData(SerialPort* port) {
    try {
      return port->InBufferCount() > 0;
    } catch (const SerialError&) {
      return false;
    }
  }
};

}  // namespace

std::unique_ptr<MessagePump> CreateSystemMessagePump() {
  return std::make_unique<PosixMessagePump>();
}

}  // namespace ql
