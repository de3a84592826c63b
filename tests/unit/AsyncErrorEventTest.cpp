// An asynchronous read's error event carries the read's own result code,
// whatever the application called between the failure and the report: an
// application that polls a property while it waits (State, DataCount) must
// not receive an error event that says OPOS_SUCCESS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/MemoryRegistry.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/basWinReg.h"
#include "common/testing/RecordingDialogs.h"
#include "common/testing/ScriptedSerialPort.h"
#include "common/testing/VirtualPump.h"
#include "contract/ServiceObject.h"
#include "service/clsQLSCL.h"
#include "tools/ScaleSimulator.h"

namespace ql {
namespace {

// Counts data events and keeps each error event's result and extended code.
struct ErrorRecorder : ControlObject {
  std::vector<std::pair<std::int32_t, std::int32_t>> errors;
  int data = 0;
  bool SOData(std::int32_t&) override { return ++data, true; }
  bool SOError(std::int32_t& rc, std::int32_t& extended, std::int32_t&, std::int32_t&) override {
    errors.push_back({rc, extended});
    return true;
  }
};

// Each case holds simulator control lines applied before the read, the read timeout and the result
// and extended code its error event must carry.
struct FailureCase {
  const char* name;
  std::vector<std::string> scale;  // simulator control lines
  std::int32_t timeout;
  std::int32_t result, extended;
};

// The service talks to a ScriptedSerialPort on a VirtualPump, so time passes only through
// pump_.Advance.
class AsyncErrorEventTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  AsyncErrorEventTest() {
    // Each write goes to the simulator, and every reply chunk is delivered after its own delay
    // plus 5 ms.
    port_.SetResponder([this](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      for (auto& e : scale_.Receive(written)) chunks.push_back({e.delayMs + 5, e.bytes});
      return chunks;
    });
    basWinReg(registry_).CreateProfile("Scale", "demo", 2000000, "16/12/2026");
    so_ = std::make_unique<clsQLSCL>(ServiceEnvironment{registry_, pump_, dialogs_, &port_, {}});
  }

  VirtualPump pump_;
  ScriptedSerialPort port_{pump_};
  MemoryRegistry registry_;
  RecordingDialogs dialogs_;
  sim::ScaleSimulator scale_;
  ErrorRecorder control_;
  std::unique_ptr<ServiceObject> so_;
};

TEST_P(AsyncErrorEventTest, CarriesTheReadsResultCodeThroughPropertyReads) {
  const FailureCase& c = GetParam();
  ASSERT_EQ(so_->OpenService("Scale", "demo", &control_), OPOS_SUCCESS);
  ASSERT_EQ(so_->ClaimDevice(0), OPOS_SUCCESS);
  so_->SetPropertyNumber(pidx::DeviceEnabled, 1);
  ASSERT_EQ(so_->GetPropertyNumber(pidx::ResultCode), OPOS_SUCCESS);
  // The base weight is set so that only the case's own lines can make the read fail.
  scale_.Control("weight 1.5");
  for (const std::string& line : c.scale) ASSERT_EQ(scale_.Control(line), "ok") << line;
  so_->SetPropertyNumber(pidx::AsyncMode, 1);
  so_->SetPropertyNumber(pidx::DataEventEnabled, 1);
  std::int32_t weight = 0;
  // In async mode the call only queues the read; its failure arrives later as an error event.
  ASSERT_EQ(so_->ReadWeight(weight, c.timeout), OPOS_SUCCESS);
  // The application polls while it waits; each read sets ResultCode for
  // that call.
  for (int ms = 0; ms < 5000 && control_.errors.empty(); ms += 10) {
    // Up to 5000 ms of virtual time in 10 ms steps, stopping at the first error event.
    pump_.Advance(10);
    so_->GetPropertyNumber(pidx::DataCount);
  }
  // Exactly one error event carrying the case's codes, and no data event at all.
  EXPECT_EQ(control_.errors,
            (std::vector<std::pair<std::int32_t, std::int32_t>>{{c.result, c.extended}}));
  EXPECT_EQ(control_.data, 0);
}

// Motion with timeout 0 fails at once as not stable, while motion with 700 ms ends in a timeout;
// over capacity is an extended error even with OPOS_FOREVER.
const FailureCase kFailures[] = {
    {"ReplyNotRecognised", {"fault unknown"}, 0, OPOS_E_FAILURE, QL_ESCAL_RXDINVALIDCOMMAND},
    {"NoReply", {"fault silent"}, 0, OPOS_E_FAILURE, QL_ESCAL_RXDTIMEOUT},
    {"InMotion", {"motion on"}, 0, OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE},
    {"OverCapacity", {"over on"}, OPOS_FOREVER, OPOS_E_EXTENDED, OPOS_ESCAL_OVERWEIGHT},
    {"StillInMotionAtTheTimeout", {"motion on"}, 700, OPOS_E_TIMEOUT, QL_ESCAL_READTIMEOUT},
};

// Tests are named after the case's name field.
INSTANTIATE_TEST_SUITE_P(Read, AsyncErrorEventTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ql
