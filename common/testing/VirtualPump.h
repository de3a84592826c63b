// A message pump on a virtual clock: time moves only when a test advances it
// or when code waits, and then straight to the next thing that is due.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "common/MessagePump.h"

namespace ql {

class VirtualPump : public MessagePump {
 public:
  VirtualPump();
  ~VirtualPump() override;

  std::unique_ptr<Timer> CreateTimer(std::function<void()> onTick) override;
  void DoEvents() override;
  // Data already waiting returns at once; otherwise the clock jumps to the
  // next due timer or scheduled action. Raises std::logic_error when nothing
  // is due at all, since a real wait would then never end.
  void WaitForEvents(SerialPort* port) override;
  std::uint64_t NowMs() const override { return now_; }

  // Runs action (like a posted message) once the clock reaches ms.
  void At(std::uint64_t ms, std::function<void()> action);
  void After(std::uint64_t delayMs, std::function<void()> action) {
    At(now_ + delayMs, std::move(action));
  }
  // Moves the clock forward by ms, running everything due on the way in order.
  void Advance(std::uint64_t ms);
  // Counts the waits, so tests can tell that a loop slept instead of spinning.
  std::uint64_t WaitCount() const { return waits_; }
  std::size_t ActiveTimerCount() const;

 private:
  struct TimerState;
  class VirtualTimer;
  friend class VirtualTimer;

  bool NextDue(std::uint64_t* when) const;
  void RunDue();

  std::uint64_t now_ = 0;
  std::uint64_t waits_ = 0;
  std::map<int, std::shared_ptr<TimerState>> timers_;
  int nextTimerId_ = 1;
  std::multimap<std::uint64_t, std::function<void()>> actions_;
};

}  // namespace ql
