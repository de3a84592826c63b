/*
 * A serial port driven by the test. Output records each write and asks the responder for replies,
 * which Deliver schedules on the VirtualPump. Each scheduled delivery carries the generation
 * current when it was scheduled. Closing or unplugging bumps the generation, so deliveries still
 * due are dropped unless the line is set to outlive the port. Operations on a closed port throw
 * SerialError.
 */
#include "common/testing/ScriptedSerialPort.h"

namespace ql {

ScriptedSerialPort::ScriptedSerialPort(VirtualPump& pump) : pump_(pump) {}

void ScriptedSerialPort::RequireOpen(const char* what) const {
  if (!open_) throw SerialError(std::string(what) + ": port is not open");
}

void ScriptedSerialPort::Deliver(std::string bytes, std::uint64_t delayMs) {
  // A delivery lands only if, when its time comes, the port is open and not dead, and either the
  // generation is unchanged or lineOutlivesPort_ is set.
  const std::uint64_t gen = generation_;
  pump_.After(delayMs, [this, gen, b = std::move(bytes)] {
    if (open_ && !dead_ && (lineOutlivesPort_ || gen == generation_)) inbox_ += b;
  });
}

void ScriptedSerialPort::SetCommPort(std::int16_t port) {
  if (open_ && port != port_) throw SerialError("port number cannot change while the port is open");
  if (port < kMinCommPort || port > kMaxCommPort)
    throw SerialError("invalid port number " + std::to_string(port));
  port_ = port;
}

void ScriptedSerialPort::SetSettings(const std::string& text) {
  ParseCommSettings(text);
  settings_ = text;
}

void ScriptedSerialPort::SetPortOpen(bool open) {
  // Opening an open port throws; closing a closed port does nothing.
  if (open == open_) {
    if (open) throw SerialError("port is already open");
    return;
  }
  if (open) {
    // Counted before the failure checks, so failed opens are included.
    ++openAttempts_;
    if (failOpen_ || missing_.count(port_) || !plugged_)
      throw SerialError("COM" + std::to_string(port_) + " cannot be opened");
    open_ = true;
    // A fresh open revives a port that an Unplug left dead.
    dead_ = false;
    ++openCount_;
  } else {
    if (failClose_) throw SerialError("COM" + std::to_string(port_) + " cannot be closed");
    open_ = false;
    inbox_.clear();
    ++generation_;
    ++closeCount_;
  }
}

void ScriptedSerialPort::Unplug() {
  plugged_ = false;
  if (open_) dead_ = true;
  inbox_.clear();
  ++generation_;
}

int ScriptedSerialPort::InBufferCount() {
  RequireOpen("InBufferCount");
  return static_cast<int>(inbox_.size());
}

void ScriptedSerialPort::ClearInput() {
  RequireOpen("InBufferCount");
  discarded_ += inbox_;
  inbox_.clear();
}

void ScriptedSerialPort::ClearOutput() { RequireOpen("OutBufferCount"); }

std::string ScriptedSerialPort::Input() {
  RequireOpen("Input");
  std::string out;
  // Swapping hands over every byte received and leaves the inbox empty.
  out.swap(inbox_);
  return out;
}

void ScriptedSerialPort::Output(const std::string& bytes) {
  RequireOpen("Output");
  // A dead device is checked before failWrite_, and a write that throws is not recorded.
  if (dead_) throw SerialError("Output: the device has gone away");
  if (failWrite_) throw SerialError("write failed");
  written_.push_back(bytes);
  if (!responder_) return;
  // Reply delays count from the current pump time.
  for (auto& chunk : responder_(bytes)) Deliver(std::move(chunk.bytes), chunk.delayMs);
}

}  // namespace ql
