// The service object on the virtual clock and a scripted port, as a fuzz
// target drives it: only through its public interface. The scale is the
// simulator engine, except for the replies a target puts in its place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Dialogs.h"
#include "common/MemoryRegistry.h"
#include "common/Opos_h.h"
#include "common/basWinReg.h"
#include "common/testing/ScriptedSerialPort.h"
#include "common/testing/VirtualPump.h"
#include "contract/ServiceObject.h"
#include "service/ScaleLine.h"
#include "service/clsQLSCL.h"
#include "tools/ScaleSimulator.h"

namespace ql::fuzz {

// A broken expectation is a finding: libFuzzer keeps the input that made it.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

class QuietDialogs : public Dialogs {
 public:
  MsgAnswer MessageBox(const MessageBoxRequest& request) override {
    ++shown;
    return request.defaultAnswer;
  }
  int shown = 0;
};

// Keeps the events it is given.
class RecordingControl : public ControlObject {
 public:
  bool SOData(std::int32_t& status) override {
    data.push_back(status);
    return true;
  }
  bool SOError(std::int32_t& rc, std::int32_t& extended, std::int32_t&, std::int32_t&) override {
    errors.push_back({rc, extended});
    return true;
  }
  std::vector<std::int32_t> data;
  std::vector<std::pair<std::int32_t, std::int32_t>> errors;
};

class ScriptedScale {
 public:
  ScriptedScale() {
    basWinReg reg(registry_);
    reg.CreateProfile("Scale", "fuzz", 2000000, "01/01/2026");
    port_.SetResponder([this](const std::string& written) { return Respond(written); });
    so_ = std::make_unique<clsQLSCL>(ServiceEnvironment{registry_, pump_, dialogs_, &port_, {}});
  }
  ~ScriptedScale() { so_->CloseService(); }
  ScriptedScale(const ScriptedScale&) = delete;
  ScriptedScale& operator=(const ScriptedScale&) = delete;

  // The next command that begins with command gets bytes as its reply, in
  // pieces of at most piece bytes a millisecond apart (0: all at once).
  // Replies given for the same command are used in turn.
  void ReplyOnce(char command, std::string bytes, std::size_t piece = 0) {
    scripted_[command].push_back({std::move(bytes), piece});
  }

  bool Open() {
    return so_->OpenService("Scale", "fuzz", &control_) == OPOS_SUCCESS &&
           so_->ClaimDevice(0) == OPOS_SUCCESS;
  }
  bool Enable() {
    so_->SetPropertyNumber(pidx::DeviceEnabled, 1);
    return Result() == OPOS_SUCCESS;
  }
  bool Ready() { return Open() && Enable(); }

  ServiceObject& So() { return *so_; }
  // The profile "fuzz" lives here, under the class key.
  MemoryRegistry& Registry() { return registry_; }
  RecordingControl& Control() { return control_; }
  // Moves the virtual clock, running the timers that fall due.
  void Advance(std::uint64_t ms) { pump_.Advance(ms); }
  sim::ScaleSimulator& Scale() { return scale_; }
  std::int32_t Result() { return so_->GetPropertyNumber(pidx::ResultCode); }
  std::int32_t Extended() { return so_->GetPropertyNumber(pidx::ResultCodeExtended); }

  // Whatever came before, the instance reads the scale's weight again once
  // every answer the line still owes is out of time: bytes still arriving
  // after a command went out are that command's reply, spoilt.
  void CheckStillReads() {
    scripted_.clear();
    pump_.Advance(kLatestReplyMs);
    scale_.Control("weight 1.234");
    scale_.Control("unit kg");
    // Two status characters would keep an initial-zero error of before.
    scale_.Control("statuschars 3");
    std::int32_t weight = -1;
    Check(so_->ReadWeight(weight, 0) == OPOS_SUCCESS, "a good reply after a bad one reads");
    Check(weight == 1234, "a good reply after a bad one reads its weight");
  }

 private:
  struct Scripted {
    std::string bytes;
    std::size_t piece = 0;
  };

  std::vector<ScriptedSerialPort::Chunk> Respond(const std::string& written) {
    std::vector<ScriptedSerialPort::Chunk> out;
    auto it = written.empty() ? scripted_.end() : scripted_.find(written[0]);
    if (it == scripted_.end() || it->second.empty()) {
      for (auto& e : scale_.Receive(written)) out.push_back({e.delayMs + 2, std::move(e.bytes)});
      return out;
    }
    const Scripted s = std::move(it->second.front());
    it->second.pop_front();
    const std::size_t piece = s.piece == 0 ? s.bytes.size() : s.piece;
    for (std::size_t at = 0, n = 0; at < s.bytes.size(); at += piece, ++n)
      out.push_back({2 + n, s.bytes.substr(at, piece)});
    return out;
  }

  VirtualPump pump_;
  ScriptedSerialPort port_{pump_};
  MemoryRegistry registry_;
  QuietDialogs dialogs_;
  RecordingControl control_;
  sim::ScaleSimulator scale_;
  std::map<char, std::deque<Scripted>> scripted_;
  std::unique_ptr<ServiceObject> so_;
};

}  // namespace ql::fuzz
