// A serial port played by the test: replies are scheduled on a VirtualPump,
// every write is recorded, and each operation can be made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/SerialPort.h"
#include "common/testing/VirtualPump.h"

namespace ql {

class ScriptedSerialPort : public SerialPort {
 public:
  struct Chunk {
    std::uint64_t delayMs = 0;  // after the write that caused it
    std::string bytes;
  };
  // Called with the bytes of each write; returns what the far end sends back.
  using Responder = std::function<std::vector<Chunk>(const std::string& written)>;

  explicit ScriptedSerialPort(VirtualPump& pump);

  void SetResponder(Responder responder) { responder_ = std::move(responder); }
  // Bytes that arrive delayMs from now, unasked.
  void Deliver(std::string bytes, std::uint64_t delayMs = 0);

  // Faults on demand.
  void SetMissingPorts(std::set<int> ports) { missing_ = std::move(ports); }
  void SetFailOpen(bool fail) { failOpen_ = fail; }
  void SetFailClose(bool fail) { failClose_ = fail; }
  void SetFailWrite(bool fail) { failWrite_ = fail; }
  // A real line: the far end's bytes still arrive after the port was closed
  // and opened again (while it is closed they are lost). By default a
  // close drops every delivery still due.
  void SetLineOutlivesPort(bool outlives) { lineOutlivesPort_ = outlives; }
  // The device goes away: nothing arrives, opens fail, and an open port
  // stays dead (reads give nothing, writes raise) even after Replug, until
  // it is closed and opened again.
  void Unplug();
  void Replug() { plugged_ = true; }

  const std::vector<std::string>& Written() const { return written_; }
  // Forgets what was written and discarded, for a long run that measures
  // the memory of what it drives rather than this record.
  void ForgetHistory() {
    std::vector<std::string>().swap(written_);
    std::string().swap(discarded_);
  }
  int OpenCount() const { return openCount_; }
  // Opens tried, including those that failed.
  int OpenAttempts() const { return openAttempts_; }
  int CloseCount() const { return closeCount_; }
  // Bytes that were received but thrown away by ClearInput.
  const std::string& Discarded() const { return discarded_; }

  void SetCommPort(std::int16_t port) override;
  std::int16_t CommPort() const override { return port_; }
  void SetSettings(const std::string& text) override;
  std::string Settings() const override { return settings_; }
  bool PortOpen() const override { return open_; }
  void SetPortOpen(bool open) override;
  int InBufferCount() override;
  void ClearInput() override;
  void ClearOutput() override;
  std::string Input() override;
  void Output(const std::string& bytes) override;
  std::intptr_t WaitHandle() override { return -1; }
  bool DeviceGone() const override { return open_ && dead_; }

 private:
  void RequireOpen(const char* what) const;

  VirtualPump& pump_;
  Responder responder_;
  std::int16_t port_ = 1;
  std::string settings_ = "9600,n,8,1";
  bool open_ = false;
  std::string inbox_;
  std::string discarded_;
  std::vector<std::string> written_;
  std::set<int> missing_;
  bool failOpen_ = false, failClose_ = false, failWrite_ = false;
  bool lineOutlivesPort_ = false;
  bool plugged_ = true, dead_ = false;
  int openCount_ = 0, closeCount_ = 0, openAttempts_ = 0;
  std::uint64_t generation_ = 0;  // bumped on close so stale deliveries vanish
};

}  // namespace ql
