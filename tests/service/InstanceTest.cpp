/*
 * Tests the version arithmetic on its own, then a service instance on the fixture's virtual clock,
 * scripted port and recorded dialogs. The instance tests cover creation checks, a new and a
 * just-opened instance, the heartbeat timer from open to close, and event delivery on its ticks.
 * They also cover property access while closed and open. Results are read back through ResultCode,
 * State, the timer count and the message boxes shown.
 */
#include <gtest/gtest.h>

#include "QLVersion.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "contract/ServiceErrors.h"
#include "service/ServiceVersion.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

// The total is major·1000000 + minor·1000 + revision, so {1, 32, 999} gives 1000000 + 32000 + 999
// = 1032999. {2147, 0, 0} gives 2147000000, which still fits below the int32 maximum of
// 2147483647.
TEST(Version, ComputedFromTheComponentNumbers) {
  struct Case {
    ComponentVersion v;
    std::int32_t total;
  } cases[] = {{{1, 6, 0}, 1006000},
               {{2, 0, 7}, 2000007},
               {{1, 32, 999}, 1032999},
               {{0, 0, 0}, 0},
               {{2147, 0, 0}, 2147000000}};
  for (const auto& c : cases) EXPECT_EQ(ComputeVersionTerms(c.v).total, c.total) << c.total;
  VersionTerms t = ComputeVersionTerms({1, 6, 0});
  EXPECT_EQ(t.major, 1000000);
  EXPECT_EQ(t.minor, 6000);
  EXPECT_EQ(t.revision, 0);
}

TEST(Version, OverflowingTermsRaise) {
  // Minor 33 and -33 lie outside the range the {1, 32, 999} case stays within. Major 2148 gives
  // 2148000000, and 2147.32.483648 gives 2147000000 + 32000 + 483648 = 2147515648, both above the
  // int32 maximum.
  for (ComponentVersion v : {ComponentVersion{1, 33, 0}, ComponentVersion{1, -33, 0},
                             ComponentVersion{2148, 0, 0}, ComponentVersion{2147, 32, 483648}})
    EXPECT_THROW(ComputeVersionTerms(v), VersionOverflowError) << v.major << "." << v.minor;
}

TEST(Version, ThisBuildIsTheCMakeVersion) {
  ComponentVersion v = ServiceComponentVersion();
  EXPECT_EQ(v.major, QL_SVC_VERSION_MAJOR);
  EXPECT_EQ(v.minor, QL_SVC_VERSION_MINOR);
  EXPECT_EQ(v.revision, QL_SVC_VERSION_REVISION);
}

class Instance : public ServiceFixture {};

TEST_F(Instance, CreationFailsWhenTheMinorTermOverflows) {
  // A failed construction leaves no timer armed, and another instance can still be made and
  // opened; 3.2.1 shows as 3002001 by the rule above.
  EXPECT_THROW(clsQLSCL(Env(), ComponentVersion{1, 33, 0}), VersionOverflowError);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
  clsQLSCL other(Env(), ComponentVersion{3, 2, 1});
  AddProfile("demo");
  ASSERT_EQ(other.OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  EXPECT_EQ(other.GetPropertyNumber(pidx::ServiceObjectVersion), 3002001);
  other.CloseService();
}

// The core picks no platform: a host that gives neither a port nor a way to
// make one is told so at once.
TEST_F(Instance, CreationNeedsAPortOrAPortFactory) {
  ServiceEnvironment env = Env();
  env.serialPort = nullptr;
  // With no port given, only a factory makes construction succeed.
  EXPECT_THROW(clsQLSCL s(env), std::invalid_argument);
  env.createSerialPort = [this] { return std::make_unique<ScriptedSerialPort>(pump); };
  EXPECT_NO_THROW(clsQLSCL s(env));
}

TEST_F(Instance, ANewInstance) {
  clsQLSCL& s = Make();
  // Before any open there is no open result, no heartbeat and no open port, and claiming is
  // refused as illegal.
  EXPECT_EQ(s.GetOpenResult(), 0);
  EXPECT_EQ(State(s), OPOS_S_CLOSED);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(s.ClaimDevice(0), OPOS_E_ILLEGAL) << "not open";
  EXPECT_STREQ(formTIMERS::kCaption, "Timers for various Service Object functions.");
  EXPECT_STREQ(formCOMMS::kCaption, "Comm controls for various Service Object functions.");
}

// Version and descriptions as an open shows them, from a new instance.
TEST_F(Instance, ANewInstanceOpened) {
  clsQLSCL& s = Ready(false, false);
  // 1006000 is the default version 1.6.0 computed the same way.
  EXPECT_EQ(s.GetPropertyNumber(pidx::ServiceObjectVersion), 1006000);
  EXPECT_EQ(s.GetPropertyString(pidx::ServiceObjectDescription)
                .rfind("QLBalanceSvc - OPOS Scale Service Object, ", 0),
            0u);
  EXPECT_EQ(s.GetPropertyString(pidx::DeviceName), "Quarlon scale");
  EXPECT_EQ(s.GetPropertyString(pidx::DeviceDescription),
            "Quarlon scale with ECR/OPOS serial protocol.");
  EXPECT_EQ(s.GetPropertyNumber(pidx::Claimed), 0);
  EXPECT_EQ(s.GetPropertyNumber(pidx::DataCount), 0);
  EXPECT_EQ(State(s), OPOS_S_IDLE);
  // Opening starts exactly one timer.
  EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "the heartbeat";
}

TEST_F(Instance, TheHeartbeatRunsFromOpenToClose) {
  clsQLSCL& s = Ready(false, false);
  EXPECT_EQ(State(s), OPOS_S_IDLE);
  EXPECT_EQ(pump.ActiveTimerCount(), 1u);
  s.CloseService();
  EXPECT_EQ(State(s), OPOS_S_CLOSED);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
}

TEST_F(Instance, HeartbeatDeliversQueuedEventsToTheControlObject) {
  Ready();
  QueueReadError();
  QueueReading("2.5");
  // Both events wait in the ring for 300 ms because nothing enables delivery.
  pump.Advance(300);
  EXPECT_TRUE(control.Errors().empty());  // DataEventEnabled is off
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  pump.Advance(100);
  // The error was queued first, so one tick delivers it alone, enters the error state and clears
  // DataEventEnabled.
  ASSERT_EQ(control.Errors().size(), 1u);
  EXPECT_EQ(control.Errors()[0],
            (std::vector<std::int32_t>{OPOS_E_FAILURE, QL_ESCAL_RXDINVALIDCOMMAND, OPOS_EL_INPUT,
                                       OPOS_ER_CLEAR}));
  EXPECT_EQ(State(*so), OPOS_S_ERROR);
  EXPECT_EQ(so->GetPropertyNumber(pidx::DataEventEnabled), 0);
  pump.Advance(100);
  // The error state ends on the following tick.
  EXPECT_EQ(State(*so), OPOS_S_IDLE);
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  pump.Advance(100);
  // The weight arrives in thousandths: 2.5 kg is delivered as 2500.
  EXPECT_EQ(control.Data(), std::vector<std::int32_t>{2500});
}

struct NumberCase {
  std::int32_t index;
  std::int32_t closedValue, closedCode;  // code -1: ResultCode untouched
};

TEST_F(Instance, NumericPropertiesWhileClosed) {
  clsQLSCL& s = Make();
  const NumberCase cases[] = {{1, 0, OPOS_E_CLOSED},
                              {6, OPOS_E_CLOSED, OPOS_E_CLOSED},
                              {7, 0, -1},
                              {9, OPOS_S_CLOSED, -1},
                              {5, 0, -1},
                              {8, 0, OPOS_E_CLOSED},
                              {3, 0, OPOS_E_CLOSED}};
  for (const auto& c : cases) {
    MarkResults(s);
    EXPECT_EQ(s.GetPropertyNumber(c.index), c.closedValue) << c.index;
  }
  EXPECT_EQ(s.GetPropertyString(pidx::ServiceObjectDescription), "[Error]");
}

TEST_F(Instance, PropertyReportsLeaveResultCodeAlone) {
  Ready(false, false);
  MarkResults(*so);
  so->SetPropertyNumber(pidx::ServiceObjectVersion, 0);
  // Index 15 is not a numeric property and 1000005 is not a string property. Each bad access shows
  // a box naming the index, under the title checked below.
  EXPECT_EQ(so->GetPropertyNumber(15), 0);
  EXPECT_EQ(so->GetPropertyString(1000005), "");
  so->SetPropertyString(pidx::DeviceName, "x");
  EXPECT_EQ(ResultCode(*so), OPOS_E_NOTCLAIMED);
  // 8 is the ServiceObjectVersion index and 1000003 the DeviceName index, both read-only.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"This is a read-only numeric property: 8",
                                                  "Invalid numeric property index: 15",
                                                  "Invalid string property index: 1000005",
                                                  "This is a read-only string property: 1000003"}));
  EXPECT_EQ(dialogs.Shown()[0].title, "Quarlon Scale Service Object Error");
}

TEST_F(Instance, WritablePropertiesWhileOpen) {
  Ready(false, false);
  so->SetPropertyNumber(pidx::DataEventEnabled, 5);
  // Any nonzero write of DataEventEnabled reads back as -1.
  EXPECT_EQ(so->GetPropertyNumber(pidx::DataEventEnabled), -1);
  so->SetPropertyNumber(pidx::BinaryConversion, 1);
  // BinaryConversion accepts only 0 and PowerNotify rejects 1; a rejected write leaves the value
  // unchanged.
  EXPECT_EQ(ResultCode(*so), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->GetPropertyNumber(pidx::BinaryConversion), 0);
  so->SetPropertyNumber(pidx::BinaryConversion, 0);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::PowerNotify, 1);
  EXPECT_EQ(ResultCode(*so), OPOS_E_ILLEGAL);
  // DeviceEnabled reads 0 on an unclaimed device and sets ResultCode to not claimed.
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(so->GetPropertyNumber(pidx::PowerState), OPOS_PS_UNKNOWN);
}

}  // namespace
}  // namespace ql::testing
