/*
 * A virtual clock and event loop for tests. Timers keep their state in a TimerState shared between
 * the pump's map and the VirtualTimer handle; destroying the handle removes the map entry. At
 * schedules one-shot actions by time. RunDue runs whatever is due at now_. Advance and
 * WaitForEvents move now_ forward in steps: to each next due time for Advance, and to the first
 * one for WaitForEvents. Each step runs that point's actions and ticks, so a handler always sees
 * the time it was due.
 */
#include "common/testing/VirtualPump.h"

#include <limits>
#include <vector>

#include "common/SerialPort.h"

namespace ql {

struct VirtualPump::TimerState {
  std::function<void()> onTick;
  std::uint32_t interval = 0;
  bool enabled = false;
  std::uint64_t due = 0;
  // A timer with a zero interval never fires, even when enabled.
  bool Armed() const { return enabled && interval > 0; }
};

class VirtualPump::VirtualTimer : public Timer {
 public:
  VirtualTimer(VirtualPump& pump, int id, std::shared_ptr<TimerState> state)
      : pump_(pump), id_(id), state_(std::move(state)) {}
  ~VirtualTimer() override { pump_.timers_.erase(id_); }

  void SetInterval(std::uint32_t ms) override {
    state_->interval = ms;
    // Setting the interval or the enabled flag restarts the countdown from the present.
    state_->due = pump_.now_ + ms;
  }
  std::uint32_t Interval() const override { return state_->interval; }
  void SetEnabled(bool enabled) override {
    state_->enabled = enabled;
    state_->due = pump_.now_ + state_->interval;
  }
  bool Enabled() const override { return state_->enabled; }

 private:
  VirtualPump& pump_;
  int id_;
  std::shared_ptr<TimerState> state_;
};

VirtualPump::VirtualPump() = default;
VirtualPump::~VirtualPump() = default;

std::unique_ptr<Timer> VirtualPump::CreateTimer(std::function<void()> onTick) {
  auto state = std::make_shared<TimerState>();
  state->onTick = std::move(onTick);
  const int id = nextTimerId_++;
  timers_.emplace(id, state);
  return std::make_unique<VirtualTimer>(*this, id, state);
}

std::size_t VirtualPump::ActiveTimerCount() const {
  std::size_t n = 0;
  for (const auto& [id, t] : timers_) n += t->Armed() ? 1 : 0;
  return n;
}

void VirtualPump::At(std::uint64_t ms, std::function<void()> action) {
  // A time already past runs at the next RunDue instead of being lost.
  actions_.emplace(ms < now_ ? now_ : ms, std::move(action));
}

bool VirtualPump::NextDue(std::uint64_t* when) const {
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [id, t] : timers_)
    if (t->Armed() && t->due < best) best = t->due;
  // Returns false when nothing is due, which WaitForEvents treats as an endless wait.
  if (!actions_.empty() && actions_.begin()->first < best) best = actions_.begin()->first;
  *when = best;
  return best != std::numeric_limits<std::uint64_t>::max();
}

void VirtualPump::RunDue() {
  // Actions first (they stand for messages posted earlier), then timers in
  // id order; a handler may create, destroy or re-enter anything.
  while (!actions_.empty() && actions_.begin()->first <= now_) {
    auto action = std::move(actions_.begin()->second);
    actions_.erase(actions_.begin());
    action();
  }
  // Ids are collected first because a tick may add or remove timers while the map is being walked.
  std::vector<int> due;
  for (const auto& [id, t] : timers_)
    if (t->Armed() && t->due <= now_) due.push_back(id);
  for (int id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    std::shared_ptr<TimerState> t = it->second;  // survives its own destruction
    // Checked again because an earlier tick in this pass may have disabled or reset this timer.
    if (!t->Armed() || t->due > now_) continue;
    // Rescheduled before the tick, so a SetInterval inside the handler wins. An overdue timer
    // fires once per RunDue and then moves one interval past now_.
    t->due = now_ + t->interval;
    // The copy keeps the callable alive while it runs.
    auto tick = t->onTick;
    tick();
  }
}

void VirtualPump::DoEvents() { RunDue(); }

void VirtualPump::WaitForEvents(SerialPort* port) {
  ++waits_;
  auto dataWaiting = [port] {
    if (port == nullptr) return false;
    try {
      // A closed port throws SerialError, which counts as no data waiting.
      return port->InBufferCount() > 0;
    } catch (const SerialError&) {
      return false;
    }
  };
  // With data waiting, the clock stays still and only what is already due runs.
  if (!dataWaiting()) {
    std::uint64_t when = 0;
    if (!NextDue(&when))
      throw std::logic_error("VirtualPump: wait with nothing due would never end");
    if (when > now_) now_ = when;
  }
  RunDue();
}

// Example with one timer of interval 100 at time 0: Advance(250) ticks at 100 and at 200, stops
// because the next due time is 300, and leaves now_ at 250.
void VirtualPump::Advance(std::uint64_t ms) {
  const std::uint64_t end = now_ + ms;
  for (;;) {
    std::uint64_t when = 0;
    if (!NextDue(&when) || when > end) break;
    if (when > now_) now_ = when;
    RunDue();
  }
  now_ = end;
}

}  // namespace ql
