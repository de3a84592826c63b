// Port names from the profile to the device, and a scale whose line goes
// away and comes back, on the POSIX port against the simulator on a
// pseudo-terminal linked as COM12 and COM200, in real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/MemoryRegistry.h"
#include "common/MessagePump.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/basWinReg.h"
#include "common/posix/PosixSerialPort.h"
#include "common/testing/RecordingDialogs.h"
#include "service/clsQLSCL.h"
#include "tools/SimulatorProcess.h"

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct SilentControl : ControlObject {
  bool SOData(std::int32_t&) override { return true; }
  bool SOError(std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) override { return true; }
};

class PtyPortNames : public ::testing::Test {
 protected:
  PtyPortNames() : sim_(dir_.Path() + "/com12") {
    // COM200 follows COM12 wherever the simulator's line goes.
    EXPECT_EQ(symlink("com12", (dir_.Path() + "/com200").c_str()), 0);
    // The other numbers of the table name ports that are not there, and no
    // /dev/ttyS of the machine may answer for them.
    for (int n : {1, 9, 10, 11, 99, 256}) {
      const std::string link = dir_.Path() + "/com" + std::to_string(n);
      EXPECT_EQ(symlink((dir_.Path() + "/absent").c_str(), link.c_str()), 0);
    }
  }
  ~PtyPortNames() override {
    if (so_) so_->CloseService();
  }

  std::int32_t Open(const std::string& portName) {
    basWinReg reg(registry_);
    reg.DeleteProfile("Scale", "lane");
    reg.CreateProfile("Scale", "lane", 2000000, "16/12/2026");
    reg.SetProfileValue("Scale", "lane", "SerialPort", portName, "");
    reg.SetProfileValue("Scale", "lane", "DataBits", "8", "");
    reg.SetProfileValue("Scale", "lane", "Parity", "None", "");
    if (so_) so_->CloseService();
    so_ = std::make_unique<clsQLSCL>(ServiceEnvironment{registry_, *pump_, dialogs_, &port_, {}});
    return so_->OpenService("Scale", "lane", &control_);
  }
  void Ready(const std::string& portName) {
    ASSERT_EQ(Open(portName), OPOS_SUCCESS);
    ASSERT_EQ(so_->ClaimDevice(0), OPOS_SUCCESS) << ::testing::PrintToString(Boxes());
    so_->SetPropertyNumber(pidx::DeviceEnabled, 1);
    ASSERT_EQ(Rc(), OPOS_SUCCESS) << Ext();
  }
  std::int32_t Rc() { return so_->GetPropertyNumber(pidx::ResultCode); }
  std::int32_t Ext() { return so_->GetPropertyNumber(pidx::ResultCodeExtended); }
  // The boxes' first lines; the system's reason follows on the next.
  std::vector<std::string> Boxes() {
    std::vector<std::string> t;
    for (const auto& b : dialogs_.Shown()) t.push_back(b.text.substr(0, b.text.find('\n')));
    return t;
  }
  // Runs action once, ms from now, while the pump runs.
  std::unique_ptr<Timer> After(std::uint32_t ms, std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    auto t = pump_->CreateTimer([fired, action = std::move(action)] {
      if (*fired) return;
      *fired = true;
      action();
    });
    t->SetInterval(ms);
    t->SetEnabled(true);
    return t;
  }

  sim::TempDir dir_;
  sim::SimulatorProcess sim_;
  MemoryRegistry registry_;
  RecordingDialogs dialogs_;
  std::unique_ptr<MessagePump> pump_ = CreateSystemMessagePump();
  PosixSerialPort port_{dir_.Path()};
  SilentControl control_;
  std::unique_ptr<clsQLSCL> so_;
};

TEST_F(PtyPortNames, EachNameOpensItsOwnPortOrNone) {
  struct Case {
    const char* name;
    int port;  // 0: the name selects no port
    bool scale;
  };
  const Case cases[] = {
      {"COM1", 1, false},   {"COM9", 9, false},   {"COM10", 10, false},  {"COM11", 11, false},
      {"COM12", 12, true},  {"COM99", 99, false}, {"COM200", 200, true}, {"COM256", 256, false},
      {"COM257", 0, false}, {"COM0", 0, false},   {"com12", 0, false},   {" COM12", 0, false},
      {"COM012", 0, false}, {"COM+12", 0, false}, {"", 0, false},
  };
  sim_.Set("weight 1.5");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.name + "\"");
    dialogs_.Clear();
    const std::int32_t opened = Open(c.name);
    if (c.port == 0) {
      EXPECT_EQ(opened, OPOS_E_ILLEGAL);
      EXPECT_EQ(so_->GetOpenResult(), OPOS_ORS_NOPORT);
      EXPECT_EQ(so_->ClaimDevice(0), OPOS_E_ILLEGAL);
      EXPECT_TRUE(Boxes().empty());
      continue;
    }
    ASSERT_EQ(opened, OPOS_SUCCESS);
    if (!c.scale) {
      EXPECT_EQ(so_->ClaimDevice(0), OPOS_E_ILLEGAL);
      EXPECT_EQ(Boxes(), std::vector<std::string>{"QL_OpenSerialPort failed to open COM: " +
                                                  std::to_string(c.port)});
      continue;
    }
    ASSERT_EQ(so_->ClaimDevice(0), OPOS_SUCCESS) << ::testing::PrintToString(Boxes());
    so_->SetPropertyNumber(pidx::DeviceEnabled, 1);
    EXPECT_EQ(Rc(), OPOS_SUCCESS);
    std::int32_t weight = -1;
    EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1500);
    so_->SetPropertyNumber(pidx::DeviceEnabled, 0);
    EXPECT_EQ(so_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(so_->CloseService(), OPOS_SUCCESS);
  }
}

// The line goes away while the device is claimed: each call fails as
// documented with one box for the outage, and once the line is back the
// next call opens the port again, checks the line and reads the new weight.
TEST_F(PtyPortNames, UnplugWhileClaimedAndPlugBackIn) {
  Ready("COM200");
  sim_.Set("hangup");
  for (int call = 0; call < 3; ++call) {
    std::int32_t weight = -1;
    const auto start = Clock::now();
    EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_E_FAILURE);
    EXPECT_EQ(Ext(), QL_ESCAL_TXDFAILED);
    EXPECT_LT(Clock::now() - start, milliseconds(900));
  }
  EXPECT_EQ(Boxes(), std::vector<std::string>{"QL_TransmitToScale failed"});

  ASSERT_EQ(sim_.Command("reconnect").rfind("ok", 0), 0u);
  sim_.Set("weight 2.25");
  sim_.Command("received");  // forget what came before
  std::int32_t weight = -1;
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 2250);
  EXPECT_EQ(sim_.Command("received"), "ok S W") << "the reopened line is checked first";
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(PtyPortNames, UnplugDuringAReadAndPlugBackIn) {
  Ready("COM12");
  sim_.Set("weight 1");
  sim_.Set("once late 700");
  auto unplug = After(200, [this] { sim_.Set("hangup"); });
  std::int32_t weight = -1;
  const auto start = Clock::now();
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(Ext(), QL_ESCAL_RXDTIMEOUT);
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_TRUE(Boxes().empty());

  ASSERT_EQ(sim_.Command("reconnect").rfind("ok", 0), 0u);
  sim_.Set("weight 4");
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 4000);
  EXPECT_TRUE(Boxes().empty());
}

// Released during the outage, then claimed with a time-out: the claim waits
// for the port and gets it when the line comes back.
TEST_F(PtyPortNames, UnplugAndPlugBackInDuringAClaim) {
  Ready("COM12");
  so_->SetPropertyNumber(pidx::DeviceEnabled, 0);
  ASSERT_EQ(so_->ReleaseDevice(), OPOS_SUCCESS);
  sim_.Set("hangup");
  auto replug = After(500, [this] { sim_.Command("reconnect"); });
  const auto start = Clock::now();
  EXPECT_EQ(so_->ClaimDevice(5000), OPOS_SUCCESS) << ::testing::PrintToString(Boxes());
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
  so_->SetPropertyNumber(pidx::DeviceEnabled, 1);
  EXPECT_EQ(Rc(), OPOS_SUCCESS);
  sim_.Set("weight 0.5");
  std::int32_t weight = -1;
  EXPECT_EQ(so_->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 500);
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace ql
