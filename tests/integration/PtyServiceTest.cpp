// The service object on the POSIX port and pump, talking to the scale
// simulator over a pseudo-terminal: the whole road from a profile's COM3 to
// the scale's reply and back, in real time.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/MemoryRegistry.h"
#include "common/MessagePump.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/basWinReg.h"
#include "common/posix/PosixSerialPort.h"
#include "common/testing/RecordingDialogs.h"
#include "service/clsQLSCL.h"
#include "tools/SimulatorProcess.h"

namespace ql {
namespace {

using sim::SimulatorProcess;
using sim::TempDir;

// Indices given to SetPropertyNumber where no pidx name is used: Ready sets the third one to
// enable the device, and the asynchronous tests set the other two before a timed ReadWeight.
constexpr std::int32_t kPidxDataEventEnabled = 2;
constexpr std::int32_t kPidxDeviceEnabled = 3;
constexpr std::int32_t kPidxAsyncMode = 9003;

// Control object handed to OpenService. It stores the status of each data event and the extended
// code of each error event in arrival order, so a test can pump until one appears and then compare
// the whole list. Both callbacks return true.
struct RecordingControl : ControlObject {
  std::vector<std::int32_t> data;
  std::vector<std::int32_t> errors;  // extended codes
  // In the asynchronous tests the status is the weight in thousandths, 750 for 0.75.
  bool SOData(std::int32_t& status) override {
    data.push_back(status);
    return true;
  }
  // Only the extended code is kept; the other three arguments are ignored.
  bool SOError(std::int32_t&, std::int32_t& extended, std::int32_t&, std::int32_t&) override {
    errors.push_back(extended);
    return true;
  }
};

// Each test gets a fresh temporary directory, a simulator process whose device is linked as com3
// inside it, an in-memory registry with profile demo of class Scale, and a serial port rooted at
// the same directory, so the profile's COM3 leads to the simulator.
class PtyServiceTest : public ::testing::Test {
 protected:
  // An ASSERT failure here only returns from SetUp and leaves so_ null, which is why TearDown
  // checks it.
  void SetUp() override {
    sim_ = std::make_unique<SimulatorProcess>(dir_.Path() + "/com3");
    basWinReg reg(registry_);
    ASSERT_EQ(reg.CreateProfile("Scale", "demo", 2000000, "16/12/2026").outcome,
              basWinReg::CreateOutcome::Created);
    reg.SetProfileValue("Scale", "demo", "SerialPort", "COM3", "");
    reg.SetProfileValue("Scale", "demo", "Initial_MaxDisplayTextChars", "20", "");
    // The service holds the registry, pump, dialogs and port by reference or pointer, so they must
    // outlive it. They are declared before so_ and are therefore destroyed after it.
    so_ = std::make_unique<clsQLSCL>(ServiceEnvironment{registry_, *pump_, dialogs_, &port_, {}});
  }

  // Only a service that SetUp got as far as building is closed, and it is closed before any member
  // it refers to is destroyed.
  void TearDown() override {
    if (so_) so_->CloseService();
  }

  // Open, claim with no wait, then enable, in that order. Enabling reports through ResultCode
  // rather than a return value, hence the separate check. ASSERTs in a void helper end only Ready,
  // not the calling test.
  void Ready() {
    ASSERT_EQ(so_->OpenService("Scale", "demo", &control_), OPOS_SUCCESS);
    // On failure, the first lines of any message boxes are printed, since they name what went
    // wrong with the port.
    ASSERT_EQ(so_->ClaimDevice(0), OPOS_SUCCESS) << ::testing::PrintToString(Boxes());
    so_->SetPropertyNumber(kPidxDeviceEnabled, 1);
    ASSERT_EQ(ResultCode(), OPOS_SUCCESS) << Extended();
  }

  std::int32_t ResultCode() { return so_->GetPropertyNumber(pidx::ResultCode); }
  std::int32_t Extended() { return so_->GetPropertyNumber(pidx::ResultCodeExtended); }
  // 1 for an OPOS scale, 0 for an ECR one.
  int Protocol() {
    // DirectIO leaves the protocol answer in ResultCodeExtended, which is read even when the
    // EXPECT fails.
    EXPECT_EQ(so_->DirectIO(QL_DIO_GETPROTOCOL, 0, ""), OPOS_SUCCESS);
    return Extended() == QL_MFG_OPOSPROTO ? 1 : 0;
  }

  // Lets the pump run until done() or the deadline; false on the deadline.
  bool PumpUntil(const std::function<bool()>& done, std::uint32_t ms = 3000) {
    return ql::PumpUntil(*pump_, done, ms);
  }

  // The boxes' first lines; the system's reason follows on the next.
  std::vector<std::string> Boxes() {
    std::vector<std::string> t;
    // find gives npos when there is no newline, and substr(0, npos) then keeps the whole text.
    for (const auto& b : dialogs_.Shown()) t.push_back(b.text.substr(0, b.text.find('\n')));
    return t;
  }

  // Declared first, so its path exists before sim_ and port_ use it, and it is destroyed last.
  TempDir dir_;
  std::unique_ptr<SimulatorProcess> sim_;
  MemoryRegistry registry_;
  RecordingDialogs dialogs_;
  std::unique_ptr<MessagePump> pump_ = CreateSystemMessagePump();
  // Looks for ports under the temporary directory; dir_ is initialised above, so its path is ready
  // here.
  PosixSerialPort port_{dir_.Path()};
  RecordingControl control_;
  std::unique_ptr<clsQLSCL> so_;
};

// Settings made before Ready take effect during enabling, when the service queries the scale. The
// single F among the five attribute letters shows as CapPriceCalculating 0 while CapDisplay is -1,
// and a capacity of 15 becomes MaximumWeight 15000, in thousandths.
TEST_F(PtyServiceTest, EnablingLearnsTheScale) {
  sim_->Set("attributes TTFTT");
  sim_->Set("capacity 15");
  sim_->Set("unit lb");
  Ready();
  EXPECT_EQ(Protocol(), 1);
  EXPECT_EQ(so_->GetPropertyNumber(pidx::CapDisplay), -1);
  EXPECT_EQ(so_->GetPropertyNumber(pidx::CapPriceCalculating), 0);
  EXPECT_EQ(so_->GetPropertyNumber(pidx::MaximumWeight), 15000);
  EXPECT_EQ(so_->get_WeightUnit(), SCAL_WU_POUND);
  // The port just claimed is checked first.
  EXPECT_EQ(sim_->Command("received"), "ok S S \\x05 A m u");
}

// In ECR mode the enquiry gets the unknown-command reply, so the service reports protocol 0 and
// sends no A, m or u queries.
TEST_F(PtyServiceTest, EcrScaleIsNotAskedForAttributes) {
  sim_->Set("protocol ecr");
  Ready();
  EXPECT_EQ(Protocol(), 0);
  EXPECT_EQ(sim_->Command("received"), "ok S S \\x05");
}

// Settings made after Ready change only the next answers: 2.5 lb in lower case reads as 2500 and
// switches WeightUnit to pounds.
TEST_F(PtyServiceTest, ReadWeightOverTheLine) {
  Ready();
  sim_->Set("weight 2.5");
  sim_->Set("unit lb");
  sim_->Set("case lower");
  std::int32_t weight = 0;
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 2500);
  EXPECT_EQ(so_->get_WeightUnit(), SCAL_WU_POUND);
}

// Each once fault spoils only the next reply. A split or dribbled reply is put back together and
// bytes after the end byte are ignored, so those three cases still read 1250. A stray leading byte
// gives a bad packet, the ? reply an invalid command, and a garbled frame a timeout.
TEST_F(PtyServiceTest, LineFaultsBecomeExtendedCodes) {
  Ready();
  sim_->Set("weight 1.25");
  struct Case {
    const char* fault;
    std::int32_t result, extended;
  };
  const Case cases[] = {
      {"once split 200", OPOS_SUCCESS, 0},
      {"once dribble 30", OPOS_SUCCESS, 0},
      {"once stray", OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET},
      {"once unknown", OPOS_E_FAILURE, QL_ESCAL_RXDINVALIDCOMMAND},
      {"once garble", OPOS_E_FAILURE, QL_ESCAL_RXDTIMEOUT},
      {"once trailing \\x03junk", OPOS_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A good read first: after a fault the line is checked with a status
    // exchange, which the next fault would hit instead of the read.
    std::int32_t weight = -1;
    ASSERT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
    sim_->Set(c.fault);
    weight = -1;
    EXPECT_EQ(so_->ReadWeight(weight, 0), c.result);
    EXPECT_EQ(Extended(), c.extended);
    if (c.result == OPOS_SUCCESS) {
      EXPECT_EQ(weight, 1250);
    }
  }
  // None of these faults raises a message box; they are reported only through result codes.
  EXPECT_TRUE(dialogs_.Shown().empty());
}

// The previous item's weight, answered late, must not be charged for the
// next one.
TEST_F(PtyServiceTest, ALateReplyIsNotTheNextReadsWeight) {
  // The reply arrives 1100 ms late, after the read has already given up with a timeout. The next
  // read must take the new 1.000 and not the 9.999 that turned up in between.
  Ready();
  sim_->Set("weight 9.999");
  sim_->Set("once late 1100");
  std::int32_t weight = -1;
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(), QL_ESCAL_RXDTIMEOUT);
  sim_->Set("weight 1.000");
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 1000);
}

// send puts an unasked status frame on the line. The health check must report S20 from its own
// exchange, so the frame waiting on the line is dropped.
TEST_F(PtyServiceTest, BytesBetweenExchangesAreDropped) {
  Ready();
  sim_->Set("send \\nS99\\r\\x03");
  sim_->Command("state");  // a round trip: the bytes are on the line by now
  EXPECT_EQ(so_->CheckHealth(OPOS_CH_INTERNAL), OPOS_SUCCESS);
  EXPECT_EQ(so_->GetPropertyString(pidx::CheckHealthText),
            "Internal HCheck: Success - Scale status is S20");
}

// UnitPrice 12300 is 1.23 in ten-thousandths and goes out as P1.23. With 2.5 kg the scale answers
// s with 3.08 (1.23 × 2.5 = 3.075, rounded), which reads back as 30800.
TEST_F(PtyServiceTest, SettingsAndDisplayReachTheScale) {
  Ready();
  // Empties the simulator's command log, so the final check sees only this test's commands.
  sim_->Command("received");
  sim_->Set("weight 2.5");
  so_->put_UnitPrice(12300);
  EXPECT_EQ(ResultCode(), OPOS_SUCCESS);
  EXPECT_EQ(so_->get_SalesPrice(), 30800);
  EXPECT_EQ(so_->DisplayText("Hello, world"), OPOS_SUCCESS);
  // The simulator reports text escaped, so the space shows as \x20.
  EXPECT_EQ(sim_->Command("display"), "ok Hello,\\x20world");
  EXPECT_EQ(sim_->Command("received"), "ok P1.23 s DHello,\\x20world");
}

// In async mode ReadWeight returns success at once. The weight arrives later as a data event whose
// status is 750 for 0.75, and only once the pump runs.
TEST_F(PtyServiceTest, AsynchronousReadEndsInADataEvent) {
  Ready();
  sim_->Set("weight 0.75");
  so_->SetPropertyNumber(kPidxAsyncMode, 1);
  so_->SetPropertyNumber(kPidxDataEventEnabled, 1);
  std::int32_t weight = 0;
  ASSERT_EQ(so_->ReadWeight(weight, 2000), OPOS_SUCCESS);
  // Waits for either kind of event, so an error ends the wait at once instead of after the 3000 ms
  // default.
  ASSERT_TRUE(PumpUntil([&] { return !control_.data.empty() || !control_.errors.empty(); }));
  EXPECT_EQ(control_.errors, std::vector<std::int32_t>{});
  EXPECT_EQ(control_.data, std::vector<std::int32_t>{750});
}

// In motion no stable weight ever comes, so the timed asynchronous read keeps trying until its 800
// ms are up. It then raises an error event with QL_ESCAL_READTIMEOUT and leaves ResultCode at
// OPOS_E_TIMEOUT.
TEST_F(PtyServiceTest, AsynchronousReadInMotionEndsInAnErrorEventAtItsTimeout) {
  Ready();
  sim_->Set("weight 1");
  sim_->Set("motion on");
  so_->SetPropertyNumber(kPidxAsyncMode, 1);
  so_->SetPropertyNumber(kPidxDataEventEnabled, 1);
  std::int32_t weight = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(so_->ReadWeight(weight, 800), OPOS_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return !control_.errors.empty(); }));
  // start is taken before ReadWeight, so this shows the error came no earlier than the read's own
  // timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_EQ(control_.errors, std::vector<std::int32_t>{QL_ESCAL_READTIMEOUT});
  EXPECT_EQ(ResultCode(), OPOS_E_TIMEOUT);
  EXPECT_TRUE(control_.data.empty());
}

TEST_F(PtyServiceTest, TransactionLatchOverTheLine) {
  Ready();
  sim_->Set("weight 1.5");
  sim_->Set("unitprice 2");
  EXPECT_EQ(so_->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
  EXPECT_EQ(Extended(), QL_MFG_TRANSACTIONLATCHENABLED);
  // Empties the command log, so the later check shows that X was the only command sent.
  sim_->Command("received");
  EXPECT_EQ(so_->DirectIO(QL_DIO_GETTRANSACTION, 1000, ""), OPOS_SUCCESS);
  EXPECT_EQ(Extended(), QL_MFG_VALIDLATCHEDVALUE);
  sim_->Set("weight 4");
  std::int32_t weight = 0;
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 1500);
  EXPECT_EQ(so_->get_SalesPrice(), 30000);
  EXPECT_EQ(so_->get_UnitPrice(), 20000);
  EXPECT_EQ(sim_->Command("received"), "ok X") << "the latched reads ask nothing";
  EXPECT_EQ(so_->DirectIO(QL_DIO_LATCHDISABLE, 0, ""), OPOS_SUCCESS);
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 4000);
}

// An idle simulator sits at centre of zero, hence S20 in the text.
TEST_F(PtyServiceTest, InternalHealthCheck) {
  Ready();
  EXPECT_EQ(so_->CheckHealth(OPOS_CH_INTERNAL), OPOS_SUCCESS);
  EXPECT_EQ(so_->GetPropertyString(pidx::CheckHealthText),
            "Internal HCheck: Success - Scale status is S20");
}

// A second port opens COM3 first, so a claim with no wait fails and shows one box. A pump timer
// drops that port after 300 ms, and a claim allowed 3000 ms then succeeds. The claim must
// therefore retry, and run the pump while it waits.
TEST_F(PtyServiceTest, ClaimWaitsForAPortHeldElsewhere) {
  ASSERT_EQ(so_->OpenService("Scale", "demo", &control_), OPOS_SUCCESS);
  auto other = std::make_unique<PosixSerialPort>(dir_.Path());
  other->SetCommPort(3);
  other->SetPortOpen(true);

  EXPECT_EQ(so_->ClaimDevice(0), OPOS_E_ILLEGAL);
  ASSERT_EQ(Boxes(), std::vector<std::string>{"QL_OpenSerialPort failed to open COM: 3"});

  // The other program lets go while the claim is waiting.
  auto release = pump_->CreateTimer([&] { other.reset(); });
  release->SetInterval(300);
  release->SetEnabled(true);
  EXPECT_EQ(so_->ClaimDevice(3000), OPOS_SUCCESS);
  EXPECT_TRUE(port_.PortOpen());
}

// CPU time of the whole process in whole milliseconds, so time used by any of its threads during
// the wait counts.
std::chrono::milliseconds CpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::milliseconds(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// A spinning wait burns the whole second; a sleeping one almost nothing.
TEST_F(PtyServiceTest, ReplyWaitCostsNoCpu) {
  Ready();
  struct Case {
    const char* name;
    bool unplugMidway;
  };
  for (const Case c : {Case{"silent scale", false}, Case{"line gone during the wait", true}}) {
    SCOPED_TRACE(c.name);
    // A read that succeeds first: the line is in step, so the one measured
    // sends its command at once.
    sim_->Set("weight 1");
    std::int32_t weight = -1;
    ASSERT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
    // once silent: the next command gets no reply at all.
    sim_->Set("once silent");
    // The lambda disables its own timer through unplug, so unplug must exist before CreateTimer
    // fills it. Disabling on the first tick makes the hangup happen only once.
    std::unique_ptr<Timer> unplug;
    if (c.unplugMidway) {
      unplug = pump_->CreateTimer([&] {
        unplug->SetEnabled(false);
        sim_->Set("hangup");
      });
      unplug->SetInterval(200);
      unplug->SetEnabled(true);
    }
    // Both clocks are read just before the measured read, so the good read and the timer setup are
    // not counted.
    auto cpu = CpuTime();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_E_FAILURE);
    EXPECT_EQ(Extended(), QL_ESCAL_RXDTIMEOUT);
    // A silent scale is waited for to the end; a line that has gone ends the
    // wait as soon as it shows, since nothing more can come.
    if (c.unplugMidway)
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    else
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(200));
  }
}

// After hangup the command cannot be sent, so the read fails quickly with QL_ESCAL_TXDFAILED and
// one box. With the device disabled and released, a new claim fails while the device is gone but
// adds no second box. After reconnect the same service claims, enables and reads 3 kg as 3000.
TEST_F(PtyServiceTest, ScaleUnpluggedAndPluggedBackIn) {
  Ready();
  sim_->Set("hangup");
  std::int32_t weight = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(), QL_ESCAL_TXDFAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"QL_TransmitToScale failed"});

  so_->SetPropertyNumber(kPidxDeviceEnabled, 0);
  EXPECT_EQ(so_->ReleaseDevice(), OPOS_SUCCESS);
  EXPECT_EQ(so_->ClaimDevice(0), OPOS_E_ILLEGAL) << "the device is gone";
  EXPECT_EQ(Boxes(), std::vector<std::string>{"QL_TransmitToScale failed"}) << "one per outage";

  // reconnect answers with a line that starts with ok; rfind with position 0 tests only that
  // prefix.
  ASSERT_EQ(sim_->Command("reconnect").rfind("ok", 0), 0u);
  EXPECT_EQ(so_->ClaimDevice(0), OPOS_SUCCESS);
  so_->SetPropertyNumber(kPidxDeviceEnabled, 1);
  EXPECT_EQ(ResultCode(), OPOS_SUCCESS);
  sim_->Set("weight 3");
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 3000);
}

}  // namespace
}  // namespace ql
