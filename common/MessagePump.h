// Timers and message dispatch for one thread, in the manner of window
// timers: handlers run only while the thread lets pending messages run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ql {

class SerialPort;

class Timer {
 public:
  virtual ~Timer() = default;
  // An interval of 0 stops the timer; changing it restarts the count.
  virtual void SetInterval(std::uint32_t ms) = 0;
  virtual std::uint32_t Interval() const = 0;
  // Enabling (re)starts the count from now.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

class MessagePump {
 public:
  virtual ~MessagePump() = default;

  // The handler runs from DoEvents or WaitForEvents, each time the interval
  // has passed while the timer is enabled. Destroying the timer stops it,
  // also from inside its own handler.
  virtual std::unique_ptr<Timer> CreateTimer(std::function<void()> onTick) = 0;

  // Lets pending messages run: due timers fire; never sleeps.
  virtual void DoEvents() = 0;

  // Sleeps until data is waiting on port (if any), a message arrives or a
  // timer is due, then lets pending messages run. Returns at once when data
  // is already waiting.
  virtual void WaitForEvents(SerialPort* port) = 0;

  // Milliseconds on the pump's clock (monotonic).
  virtual std::uint64_t NowMs() const = 0;
};

std::unique_ptr<MessagePump> CreateSystemMessagePump();

// Lets pump run, sleeping between messages, until done() or ms have passed;
// false when the time ran out first.
inline bool PumpUntil(MessagePump& pump, const std::function<bool()>& done, std::uint32_t ms) {
  bool expired = false;
  auto deadline = pump.CreateTimer([&] { expired = true; });
  deadline->SetInterval(ms);
  deadline->SetEnabled(true);
  while (!done() && !expired) pump.WaitForEvents(nullptr);
  return done();
}

}  // namespace ql
