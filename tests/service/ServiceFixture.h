// A service object on the virtual clock, the scripted port, an in-memory
// registry and recorded message boxes; the scale is the simulator engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/MemoryRegistry.h"
#include "common/QlScal_h.h"
#include "common/basWinReg.h"
#include "common/testing/MemoryStatisticsStore.h"
#include "common/testing/RecordingDialogs.h"
#include "common/testing/ScriptedSerialPort.h"
#include "common/testing/VirtualPump.h"
#include "service/clsQLSCL.h"
#include "tests/service/ServiceTestPeer.h"
#include "tools/ScaleSimulator.h"

namespace ql::testing {

inline const std::string kLF = "\n", kCR = "\r", kETX = "\x03", kENQ = "\x05", kACK = "\x06";
inline const std::string kEnd = "\r\x03";

// Records every callback. Strict: an event the test never looked at (through
// Data() or Errors()) fails the test when the recorder goes away.
class RecordingControl : public ControlObject {
 public:
  RecordingControl() = default;
  RecordingControl(const RecordingControl&) = delete;
  RecordingControl& operator=(const RecordingControl&) = delete;
  ~RecordingControl() override {
    for (std::size_t i = dataSeen_; i < data_.size(); ++i)
      ADD_FAILURE() << "a data event nobody expected: " << data_[i];
    for (std::size_t i = errorsSeen_; i < errors_.size(); ++i)
      ADD_FAILURE() << "an error event nobody expected: " << errors_[i][0] << "/" << errors_[i][1];
  }

  bool SOData(std::int32_t& Status) override {
    data_.push_back(Status);
    return callable;
  }
  bool SOError(std::int32_t& rc, std::int32_t& rce, std::int32_t& locus,
               std::int32_t& response) override {
    errors_.push_back({rc, rce, locus, response});
    return callable;
  }
  // Status events are recorded with what onStatus returns (the test's look
  // at the service object as the event arrives).
  bool SOStatusUpdate(std::int32_t Data) override {
    statuses.push_back({Data, onStatus ? onStatus(Data) : 0});
    return callable;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> statuses;
  std::function<std::int32_t(std::int32_t)> onStatus;

  // The events so far; looking at them is what expects them.
  const std::vector<std::int32_t>& Data() {
    dataSeen_ = data_.size();
    return data_;
  }
  const std::vector<std::vector<std::int32_t>>& Errors() {
    errorsSeen_ = errors_.size();
    return errors_;
  }
  void ClearData() {
    Data();
    data_.clear();
    dataSeen_ = 0;
  }
  void ClearErrors() {
    Errors();
    errors_.clear();
    errorsSeen_ = 0;
  }

  bool callable = true;

 private:
  std::vector<std::int32_t> data_;
  std::vector<std::vector<std::int32_t>> errors_;
  std::size_t dataSeen_ = 0, errorsSeen_ = 0;
};

// The properties the tests read most.
inline std::int32_t ResultCode(ServiceObject& s) { return s.GetPropertyNumber(pidx::ResultCode); }
inline std::int32_t Extended(ServiceObject& s) {
  return s.GetPropertyNumber(pidx::ResultCodeExtended);
}
inline std::int32_t State(ServiceObject& s) { return s.GetPropertyNumber(pidx::State); }

// Leaves ResultCodeExtended at QL_MFG_TRANSACTIONLATCHDISABLED and ResultCode
// at a failure that depends on the state, as calls can; a call that should
// leave them alone shows when it does not. Drops the latch.
inline void MarkResults(ServiceObject& s) {
  s.DirectIO(QL_DIO_LATCHDISABLE, 0, "");
  s.CheckHealth(7);
}

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture() { AnswerFromScale(); }

  // The simulator answers (the default; Replies replaces it).
  void AnswerFromScale() {
    port.SetResponder([this](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      if (!scaleAnswers) return chunks;
      // A little wire time, so that repeated reads move the clock. The
      // scale answers in order: no reply overtakes an earlier one.
      for (auto& e : scale.Receive(written)) {
        scaleBusyUntilMs_ = std::max(pump.NowMs() + e.delayMs + 20, scaleBusyUntilMs_);
        chunks.push_back({scaleBusyUntilMs_ - pump.NowMs(), e.bytes});
      }
      return chunks;
    });
  }

  // Answers each command (without its <CR>) from a table instead of the
  // simulator; commands not in the table get no answer.
  void Replies(std::map<std::string, std::string> table) {
    port.SetResponder([table](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      auto it = table.find(written.substr(0, written.size() - 1));
      if (it != table.end()) chunks.push_back({5, it->second});
      return chunks;
    });
  }

  // The test panel is headless and runs on the virtual clock; the test
  // plays the operator through panel.
  ServiceEnvironment Env() {
    ServiceEnvironment env{registry, pump, dialogs, &port, {}};
    env.openStatistics = [this](const std::string&, std::string*) {
      return std::make_unique<MemoryStatisticsStore>(statistics);
    };
    env.createInteractiveTestPanel = [this] {
      auto p = std::make_unique<HeadlessInteractiveTestPanel>(&pump);
      panel = p.get();
      return std::unique_ptr<InteractiveTestPanel>(std::move(p));
    };
    return env;
  }
  clsQLSCL& Make() {
    so = std::make_unique<clsQLSCL>(Env());
    return *so;
  }

  // A profile as the administrator creates it, then the given changes.
  void AddProfile(const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& changes = {}) {
    basWinReg reg(registry);
    ASSERT_EQ(reg.CreateProfile("Scale", name, 2000000, "16/12/2026").outcome,
              basWinReg::CreateOutcome::Created);
    for (const auto& [value, text] : changes) reg.SetProfileValue("Scale", name, value, text, "");
  }

  // Opened on profile "demo"; claimed and enabled when asked.
  // Each call makes a new instance; the profile is created when missing.
  clsQLSCL& Ready(bool claim = true, bool enable = true) {
    if (basWinReg(registry).DeviceExists("Scale", "demo") != 1) AddProfile("demo");
    clsQLSCL& s = Make();
    EXPECT_EQ(s.OpenService("Scale", "demo", &control), 0);
    if (claim) {
      EXPECT_EQ(s.ClaimDevice(0), 0);
    }
    if (enable) {
      s.SetPropertyNumber(pidx::DeviceEnabled, 1);
      EXPECT_EQ(ResultCode(s), 0);
    }
    return s;
  }

  // Queues one data event the way an application does: an asynchronous
  // read of the scale's weight. Needs an enabled device and no delivery in
  // the meantime (DataEventEnabled off or events frozen); leaves AsyncMode on.
  void QueueReading(const std::string& weight) {
    ASSERT_EQ(scale.Control("weight " + weight).rfind("ok", 0), 0u);
    QueueRead();
  }
  // Queues one error event the same way: the scale does not know the
  // command, {OPOS_E_FAILURE, QL_ESCAL_RXDINVALIDCOMMAND}.
  void QueueReadError() {
    scale.Control("fault unknown");
    QueueRead();
    scale.Control("fault none");
  }
  std::int32_t DataCount() { return so->GetPropertyNumber(pidx::DataCount); }
  // A port opened directly may carry an earlier user's answers, so its
  // first command would go out after a status probe: this one answers it,
  // and the test starts on a line in step. Replaces the responder.
  void OpenPortInStep(std::int16_t n = 1) {
    ASSERT_TRUE(Peer().OpenPort(n));
    port.SetResponder([](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      if (written == "S\r") chunks.push_back({5, "\nS00\r\x03"});
      return chunks;
    });
    ASSERT_EQ(Peer().SendCommand("S"), "\nS00\r\x03");
    port.SetResponder({});
  }
  clsQLSCLTestPeer Peer() { return clsQLSCLTestPeer(*so); }

  std::vector<std::string> BoxTexts() {
    std::vector<std::string> t;
    for (const auto& b : dialogs.Shown()) t.push_back(b.text);
    return t;
  }

  void QueueRead() {
    const std::int32_t before = DataCount();
    so->SetPropertyNumber(pidx::AsyncMode, 1);
    std::int32_t weight = 0;
    ASSERT_EQ(so->ReadWeight(weight, 0), 0);
    // No property is read meanwhile: each read sets ResultCode, and an error
    // event takes ResultCode as it is when the event is queued.
    pump.Advance(1000);
    ASSERT_EQ(DataCount(), before + 1) << "the read queued no event";
  }

  VirtualPump pump;
  ScriptedSerialPort port{pump};
  MemoryRegistry registry;
  RecordingDialogs dialogs;
  sim::ScaleSimulator scale;
  bool scaleAnswers = true;
  RecordingControl control;
  // Every instance's statistics store: one file, as processes share it.
  std::shared_ptr<MemoryStatisticsStore::Shared> statistics =
      std::make_shared<MemoryStatisticsStore::Shared>();
  HeadlessInteractiveTestPanel* panel = nullptr;
  std::unique_ptr<clsQLSCL> so;

 private:
  std::uint64_t scaleBusyUntilMs_ = 0;
};

}  // namespace ql::testing
