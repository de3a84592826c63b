// A scale on a timed line. Every command written gets its own answer at its
// own virtual time: the command's wire time, then the scale's latency for
// that answer, then the answer's wire time, in order. Pipelined, the scale
// starts on a command as soon as it has it; queued, it works through one
// command at a time (a busy scale, or a slow device server). An answer may
// be lost or arrive in pieces. The answer says what the scale showed when
// the command reached it, so a test can tell whose value came back.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/testing/ScriptedSerialPort.h"
#include "common/testing/VirtualPump.h"
#include "tools/ScaleSimulator.h"

namespace ql::testing {

class TimedScale {
 public:
  enum class Flow { Pipelined, Queued };
  struct Plan {
    Flow flow = Flow::Pipelined;
    std::uint32_t baud = 9600;
    // The scale's own time for the n-th command written (from 1), before
    // the answer's wire time; commands past the list take `latencyMs`.
    std::vector<std::uint64_t> latencies;
    std::uint64_t latencyMs = 5;
    std::set<int> lost;  // commands whose answer never comes
    int pieces = 1;      // each answer in this many parts, over its wire time
    // An answer that would come later than this after its command is lost
    // (0: none is): the scale gives up on it.
    std::uint64_t latestMs = 0;
    // Queued: the scale takes no command for this long after the plan starts.
    std::uint64_t busyForMs = 0;
  };
  struct Written {
    int index = 0;
    std::string command;  // without its <CR>
    std::uint64_t sentMs = 0;
    std::uint64_t arrivesMs = 0;  // 0 when lost
    std::string answer;
  };

  TimedScale(VirtualPump& pump, ScriptedSerialPort& port, sim::ScaleSimulator& scale)
      : pump_(pump), port_(port), scale_(scale) {}

  // Milliseconds on the wire at the plan's baud rate (ten bits a byte).
  std::uint64_t WireMs(std::size_t bytes) const {
    return (bytes * 10000 + plan_.baud - 1) / plan_.baud;
  }

  // From now on the port is answered by this plan; counting starts again.
  void Use(Plan plan) {
    plan_ = std::move(plan);
    log_.clear();
    queueFreeMs_ = pump_.NowMs() + plan_.busyForMs;
    port_.SetResponder([this](const std::string& bytes) { return Answer(bytes); });
  }
  // Changes only the latencies of the commands still to come.
  void SetLatencies(std::vector<std::uint64_t> next, std::uint64_t otherwise) {
    plan_.latencies.resize(log_.size());
    plan_.latencies.insert(plan_.latencies.end(), next.begin(), next.end());
    plan_.latencyMs = otherwise;
  }
  // Queued: the scale takes nothing more before ms from now.
  void BusyFor(std::uint64_t ms) { queueFreeMs_ = std::max(queueFreeMs_, pump_.NowMs() + ms); }
  void LoseNext(int n = 1) {
    for (int i = 1; i <= n; ++i) plan_.lost.insert(static_cast<int>(log_.size()) + i);
  }

  const std::vector<Written>& Log() const { return log_; }
  // The log as a table, for a failure message.
  std::string Describe() const {
    std::string out;
    for (const Written& w : log_)
      out += std::to_string(w.index) + " " + w.command + " @" + std::to_string(w.sentMs) +
             (w.arrivesMs ? " -> @" + std::to_string(w.arrivesMs) : " -> lost") + "\n";
    return out;
  }

 private:
  std::vector<ScriptedSerialPort::Chunk> Answer(const std::string& bytes) {
    std::vector<ScriptedSerialPort::Chunk> chunks;
    std::string command = bytes;
    if (!command.empty() && command.back() == '\r') command.pop_back();
    Written w;
    w.index = static_cast<int>(log_.size()) + 1;
    w.command = command;
    w.sentMs = pump_.NowMs();
    w.answer = scale_.Answer(command);
    const std::size_t i = static_cast<std::size_t>(w.index - 1);
    const std::uint64_t latency = i < plan_.latencies.size() ? plan_.latencies[i] : plan_.latencyMs;
    std::uint64_t start = w.sentMs + WireMs(bytes.size());
    if (plan_.flow == Flow::Queued) start = std::max(start, queueFreeMs_);
    // The scale answers in order: no answer overtakes an earlier one.
    const std::uint64_t arrives =
        std::max(start + latency, lastArrivalMs_) + WireMs(w.answer.size());
    if (plan_.flow == Flow::Queued) queueFreeMs_ = arrives;
    const bool lost =
        plan_.lost.count(w.index) || (plan_.latestMs != 0 && arrives - w.sentMs > plan_.latestMs);
    if (!lost) lastArrivalMs_ = arrives;
    if (!lost && !w.answer.empty()) {
      w.arrivesMs = arrives;
      // Pieces end together with the whole answer, the last at `arrives`.
      const int n = std::max(1, std::min<int>(plan_.pieces, static_cast<int>(w.answer.size())));
      const std::size_t size = w.answer.size() / static_cast<std::size_t>(n);
      for (int k = 0; k < n; ++k) {
        const std::size_t from = size * static_cast<std::size_t>(k);
        const std::string piece = k == n - 1 ? w.answer.substr(from) : w.answer.substr(from, size);
        const std::uint64_t at = arrives - WireMs(w.answer.size() - from - piece.size());
        chunks.push_back({at - w.sentMs, piece});
      }
    }
    log_.push_back(std::move(w));
    return chunks;
  }

  VirtualPump& pump_;
  ScriptedSerialPort& port_;
  sim::ScaleSimulator& scale_;
  Plan plan_;
  std::vector<Written> log_;
  std::uint64_t queueFreeMs_ = 0;
  std::uint64_t lastArrivalMs_ = 0;
};

}  // namespace ql::testing
