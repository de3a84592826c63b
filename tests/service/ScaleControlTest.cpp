/*
 * Tests the scale control object, which opens a service object chosen by the ProgID in a registry
 * profile, forwards its methods and properties, and passes its events on to a host. The Control
 * fixture registers a factory entry that builds a clsQLSCL from the fixture's environment and
 * keeps a raw pointer to the latest one in `last`, so a test can look at the service object behind
 * the control. RecordingHost stands in for the application: it records data, error and
 * status-update events, and answers each error event with a response the test chooses. The cases
 * cover a closed control, failed opens, property forwarding, a whole session on the simulator,
 * frozen and queued events, closing inside a callback, destruction, and the 1.14 members.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/posix/RegFileRegistry.h"
#include "control/ScaleControl.h"
#include "service/ServiceRegistration.h"
#include "service/TracedServiceObject.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

// Host the control raises events on; each event is appended in the order it arrives.
struct RecordingHost : ScaleControlHost {
  std::vector<std::int32_t> data;
  std::vector<std::vector<std::int32_t>> errors;
  // Written back into `response` for every error event, which is how a test sends an error
  // response back to the service object.
  std::int32_t answer = OPOS_ER_CLEAR;
  // Runs after a data event is recorded, so a test can call into the control from inside the
  // callback.
  std::function<void()> onEvent;
  void DataEvent(std::int32_t Status) override {
    data.push_back(Status);
    if (onEvent) onEvent();
  }
  void ErrorEvent(std::int32_t rc, std::int32_t rce, std::int32_t locus,
                  std::int32_t& response) override {
    // The response is recorded as the control passed it in, before it is overwritten with
    // `answer`.
    errors.push_back({rc, rce, locus, response});
    response = answer;
  }
  std::vector<std::int32_t> statuses;
  void StatusUpdateEvent(std::int32_t Data) override { statuses.push_back(Data); }
};

class Control : public ServiceFixture {
 protected:
  Control() {
    // The entry reads `version` only when it is called, so a case can change `version` before
    // Open. `last` does not own the object; the returned pointer goes to the caller.
    factory.Register(profile::kProgId, [this]() -> std::unique_ptr<ServiceObject> {
      auto p = std::make_unique<clsQLSCL>(Env(), version);
      last = p.get();
      return p;
    });
  }
  ServiceObjectFactory factory;
  ComponentVersion version = ServiceComponentVersion();
  clsQLSCL* last = nullptr;
  RecordingHost host;
  // Declared after factory and host, and the registry lives in the base class, so everything ctl
  // is built on exists before it and is still there when ctl is destroyed first.
  ScaleControl ctl{registry, factory, &host};
};

// A control that was never opened refuses its methods with OPOS_E_CLOSED, but still reports its
// own version and description.
TEST_F(Control, ClosedControlObject) {
  std::int32_t w = 0;
  EXPECT_EQ(ctl.ClaimDevice(0), OPOS_E_CLOSED);
  EXPECT_EQ(ctl.ReadWeight(w, 0), OPOS_E_CLOSED);
  EXPECT_EQ(ctl.Close(), OPOS_E_CLOSED);
  EXPECT_EQ(ctl.State(), OPOS_S_CLOSED);
  EXPECT_EQ(ctl.ResultCode(), OPOS_E_CLOSED);
  // 1006000 is 1.6.0 in the OPOS encoding, major*1000000 + minor*1000 + build.
  EXPECT_EQ(ctl.ControlObjectVersion(), 1006000);
  EXPECT_FALSE(ctl.ControlObjectDescription().empty());
}

TEST_F(Control, OpenFailures) {
  // Each case pairs a setup with the ResultCode Open must return and the OpenResult detail it must
  // leave.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::int32_t rc, openResult;
  } cases[] = {
      {"no profile", [] {}, OPOS_E_NOEXIST, OPOS_OR_REGBADNAME},
      {"no ProgID",
       [this] {
         AddProfile("demo");
         // Setting the profile's default value to an empty string leaves the profile without a
         // ProgID.
         basWinReg(registry).SetProfileValue("Scale", "demo", "", "", "");
       },
       OPOS_E_NOEXIST, OPOS_OR_REGPROGID},
      {"unknown ProgID",
       [this] {
         AddProfile("demo", {{"", "Other.Scale"}});
       },
       OPOS_E_NOSERVICE, OPOS_OR_CREATE},
      {"creation fails",
       [this] {
         AddProfile("demo");
         // The factory entry passes this version on, and creation then fails. Open reports that
         // the same way as an unknown ProgID.
         version = {1, 40, 0};
       },
       OPOS_E_NOSERVICE, OPOS_OR_CREATE},
      {"service refuses",
       [this] {
         AddProfile("demo", {{"SerialPort", "COM257"}});
       },
       OPOS_E_ILLEGAL, OPOS_ORS_NOPORT},
      {"service raises",
       [this] {
         AddProfile("demo", {{"Initial_MaximumWeight", "x"}});
       },
       OPOS_E_NOSERVICE, OPOS_OR_FAILEDOPEN},
      {"other major version",
       [this] {
         AddProfile("demo");
         version = {2, 0, 0};
       },
       OPOS_E_NOSERVICE, OPOS_OR_BADVERSION},
  };
  // Assigning a fresh MemoryRegistry and restoring the version stop a case from seeing an earlier
  // case's setup. The assignment replaces the contents of the very registry object ctl was built
  // on.
  for (auto& c : cases) {
    registry = MemoryRegistry();
    version = ServiceComponentVersion();
    c.setup();
    EXPECT_EQ(ctl.Open("demo"), c.rc) << c.name;
    EXPECT_EQ(ctl.OpenResult(), c.openResult) << c.name;
    EXPECT_FALSE(ctl.IsOpen()) << c.name;
    EXPECT_EQ(ctl.State(), OPOS_S_CLOSED) << c.name;
  }
}

TEST_F(Control, OpenOnAProfileFileThatDoesNotParseReturnsAResultCode) {
  // mkdtemp replaces the trailing XXXXXX and creates the directory. A null return fails the test
  // before the directory is used.
  char tmpl[] = "/tmp/qlctlregXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The destructor removes the directory however the test ends, including an ASSERT that returns
  // early.
  struct RemoveAtEnd {
    std::string dir;
    ~RemoveAtEnd() { std::filesystem::remove_all(dir); }
  } removeAtEnd{tmpl};
  const std::string path = std::string(tmpl) + "/registry.reg";
  // The fifth line holds an unquoted value, so the parse stops there. The error text below must
  // therefore begin with "<path>:5: ".
  const std::string broken =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\demo]\n"
      "@=\"QLBalanceSvc.clsQLSCL\"\n"
      "\"SerialPort\"=COM1\n";
  std::ofstream(path, std::ios::binary) << broken;
  RegFileRegistry store(path);
  ScaleControl fileControl{store, factory, &host};
  std::int32_t rc = -1;
  // The parse failure must come back as a result code, not as an exception.
  EXPECT_NO_THROW(rc = fileControl.Open("demo"));
  EXPECT_EQ(rc, OPOS_E_NOEXIST);
  EXPECT_EQ(fileControl.OpenResult(), OPOS_OR_REGBADNAME) << "the profile cannot be found";
  EXPECT_EQ(fileControl.ResultCode(), OPOS_E_NOEXIST);
  EXPECT_FALSE(fileControl.IsOpen());
  EXPECT_EQ(fileControl.State(), OPOS_S_CLOSED);
  EXPECT_EQ(last, nullptr) << "no service object is created";
  // rfind(prefix, 0) == 0 tests whether the text starts with the prefix.
  EXPECT_EQ(fileControl.OpenErrorText().rfind(path + ":5: ", 0), 0u) << fileControl.OpenErrorText();
  {
    // A failed open must leave the broken file byte for byte as it was.
    std::ifstream f(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), broken);
  }

  // Mended, it opens, and the reason is gone.
  std::filesystem::remove(path);
  // The control finds the profile in the file store. The service object reads its own settings
  // from the fixture registry through Env(), so both are needed.
  ASSERT_EQ(basWinReg(store).CreateProfile("Scale", "demo", 2000000, "1/2/2026").outcome,
            basWinReg::CreateOutcome::Created);
  AddProfile("demo");  // what the service object reads
  EXPECT_EQ(fileControl.Open("demo"), OPOS_SUCCESS);
  EXPECT_EQ(fileControl.OpenErrorText(), "");
  EXPECT_EQ(fileControl.Close(), OPOS_SUCCESS);
}

TEST_F(Control, OpenPassesItselfAndForwardsProperties) {
  AddProfile("demo", {{"Initial_MaximumWeight", "30"}, {"Initial_WeightUnits", "Kilograms"}});
  ASSERT_EQ(ctl.Open("demo"), OPOS_SUCCESS);
  ASSERT_NE(last, nullptr);
  // The service object receives the control itself as its control object.
  EXPECT_EQ(last->CurrentControlObject(), &ctl);
  EXPECT_EQ(ctl.OpenResult(), 0);
  EXPECT_EQ(ctl.ServiceObjectVersion(), 1006000);
  EXPECT_EQ(ctl.DeviceName(), "Quarlon scale");
  EXPECT_EQ(ctl.ServiceObjectDescription().rfind("QLBalanceSvc - OPOS Scale Service Object", 0),
            0u);
  EXPECT_EQ(ctl.MaximumWeight(), 30);
  EXPECT_EQ(ctl.WeightUnit(), SCAL_WU_KILOGRAM);
  EXPECT_TRUE(ctl.CapDisplay());
  EXPECT_EQ(ctl.State(), OPOS_S_IDLE);
  EXPECT_EQ(ctl.PowerState(), OPOS_PS_UNKNOWN);
  ctl.SetAutoDisable(true);
  // The write is forwarded while unclaimed, and the service object holds true as -1.
  EXPECT_EQ(last->GetPropertyNumber(pidx::AutoDisable), -1);
  EXPECT_FALSE(ctl.DeviceEnabled());
  EXPECT_EQ(ctl.ResultCode(), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(ctl.Open("demo"), OPOS_E_ILLEGAL);
  EXPECT_EQ(ctl.OpenResult(), OPOS_OR_ALREADYOPEN);
}

// Booleans read as the standard control object gives them, so that a page
// may check a box exactly when a property is -1; a non-zero write is true.
TEST_F(Control, BooleansCrossAsMinusOneAndZero) {
  AddProfile("demo", {{"Initial_CapDisplay", "YES"}});
  ASSERT_EQ(ctl.Open("demo"), OPOS_SUCCESS);
  ASSERT_EQ(ctl.ClaimDevice(1000), OPOS_SUCCESS);
  ctl.SetDeviceEnabled(1);
  ctl.SetFreezeEvents(1);
  ctl.SetAutoDisable(1);
  ctl.SetAsyncMode(0);
  // The reads happen here, when the array is built, after all the setters above have run.
  const struct {
    const char* name;
    std::int32_t read;
    std::int32_t expected;
  } cases[] = {
      {"Claimed", ctl.Claimed(), -1},           {"DeviceEnabled", ctl.DeviceEnabled(), -1},
      {"FreezeEvents", ctl.FreezeEvents(), -1}, {"AutoDisable", ctl.AutoDisable(), -1},
      {"AsyncMode", ctl.AsyncMode(), 0},        {"DataEventEnabled", ctl.DataEventEnabled(), 0},
      {"CapDisplay", ctl.CapDisplay(), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read, c.expected) << c.name;
  EXPECT_EQ(last->GetPropertyNumber(pidx::AutoDisable), -1);
  EXPECT_EQ(ctl.Close(), OPOS_SUCCESS);
}

TEST_F(Control, AWholeSessionAgainstTheSimulator) {
  AddProfile("demo");
  // The simulator's 2.5 comes back from ReadWeight as 2500.
  scale.Control("weight 2.5");
  ASSERT_EQ(ctl.Open("demo"), OPOS_SUCCESS);
  EXPECT_EQ(ctl.ClaimDevice(1000), OPOS_SUCCESS);
  EXPECT_TRUE(ctl.Claimed());
  ctl.SetDeviceEnabled(true);
  EXPECT_EQ(ctl.ResultCode(), OPOS_SUCCESS);
  EXPECT_TRUE(ctl.DeviceEnabled());
  std::int32_t weight = 0;
  EXPECT_EQ(ctl.ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 2500);
  scale.Control("motion on");
  // While the simulator reports motion, a synchronous read fails, and ResultCodeExtended says the
  // weight was not stable.
  EXPECT_EQ(ctl.ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(ctl.ResultCodeExtended(), QL_ESCAL_NOTSTABLE);
  ctl.SetDeviceEnabled(false);
  EXPECT_EQ(ctl.ResultCode(), OPOS_SUCCESS);
  EXPECT_EQ(ctl.ReleaseDevice(), OPOS_SUCCESS);
  // Releasing the claim closes the serial port.
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(ctl.Close(), OPOS_SUCCESS);
  EXPECT_FALSE(ctl.IsOpen());
  EXPECT_EQ(ctl.ResultCode(), OPOS_E_CLOSED);
}

TEST_F(Control, ForwardsTheScaleOperationsAndAsynchronousReads) {
  AddProfile("demo", {{"Initial_MaxDisplayTextChars", "20"}});
  scale.Control("weight 2.5");
  ASSERT_EQ(ctl.Open("demo"), OPOS_SUCCESS);
  ASSERT_EQ(ctl.ClaimDevice(0), OPOS_SUCCESS);
  ctl.SetDeviceEnabled(true);
  ASSERT_EQ(ctl.ResultCode(), OPOS_SUCCESS);

  ctl.SetAsyncMode(true);
  ctl.SetDataEventEnabled(true);
  std::int32_t weight = -1;
  // In AsyncMode the call returns at once and leaves `weight` alone. The reading reaches the host
  // as a DataEvent with status 2500 once the clock advances.
  EXPECT_EQ(ctl.ReadWeight(weight, 1000), OPOS_SUCCESS);
  pump.Advance(700);
  EXPECT_EQ(host.data, std::vector<std::int32_t>{2500});
  EXPECT_EQ(weight, -1);
  ctl.SetAsyncMode(false);

  ctl.SetUnitPrice(20000);
  EXPECT_EQ(ctl.ResultCode(), OPOS_SUCCESS);
  EXPECT_EQ(ctl.UnitPrice(), 20000);
  // Sales price = 2500/1000 × 20000 = 50000.
  EXPECT_EQ(ctl.SalesPrice(), 50000);
  EXPECT_EQ(ctl.DisplayText("hello"), OPOS_SUCCESS);
  EXPECT_EQ(scale.State().displayText, "hello");
  ctl.SetTareWeight(500);
  EXPECT_EQ(ctl.ResultCode(), OPOS_SUCCESS);
  EXPECT_EQ(ctl.TareWeight(), 500);
  EXPECT_EQ(ctl.CheckHealth(OPOS_CH_INTERNAL), OPOS_SUCCESS);
  EXPECT_EQ(ctl.CheckHealthText(), "Internal HCheck: Success - Scale status is S00");

  std::int32_t data = 0;
  std::string text = "kept";
  // Latching and then fetching the transaction reports QL_MFG_VALIDLATCHEDVALUE in
  // ResultCodeExtended, and leaves both data and text untouched.
  EXPECT_EQ(ctl.DirectIO(QL_DIO_LATCHENABLE, data, text), OPOS_SUCCESS);
  data = 0;
  EXPECT_EQ(ctl.DirectIO(QL_DIO_GETTRANSACTION, data, text), OPOS_SUCCESS);
  EXPECT_EQ(ctl.ResultCodeExtended(), QL_MFG_VALIDLATCHEDVALUE);
  EXPECT_EQ(data, 0);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(ctl.ReadWeight(weight, 0), OPOS_SUCCESS);
  // The net weight is 2500 − 500 = 2000.
  EXPECT_EQ(weight, 2000) << "the net weight under the tare";
  EXPECT_EQ(ctl.ZeroScale(), OPOS_SUCCESS);
  EXPECT_EQ(ctl.Close(), OPOS_SUCCESS);
}

TEST_F(Control, EventsReachTheHostAndTheErrorResponseComesBack) {
  AddProfile("demo");
  ASSERT_EQ(ctl.Open("demo"), OPOS_SUCCESS);
  ASSERT_EQ(ctl.ClaimDevice(0), OPOS_SUCCESS);
  ctl.SetDeviceEnabled(true);
  // Two asynchronous reads: one the scale does not understand, one weight.
  ctl.SetAsyncMode(true);
  std::int32_t weight = 0;
  // The first asynchronous read fails as an unknown command and queues an error event. The second
  // read queues a data event, so two wait.
  scale.Control("fault unknown");
  ASSERT_EQ(ctl.ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(1000);
  scale.Control("fault none");
  scale.Control("weight 1.234");
  ASSERT_EQ(ctl.ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(1000);
  ASSERT_EQ(ctl.DataCount(), 2);
  // The host hands 11 back, and the check below shows it reaching the service object.
  host.answer = 11;
  // Frozen by the control object, nothing comes.
  ctl.SetFreezeEvents(true);
  ctl.SetDataEventEnabled(true);
  // FreezeEvents holds back every event, even with DataEventEnabled set.
  pump.Advance(300);
  EXPECT_TRUE(host.errors.empty());
  ctl.SetFreezeEvents(false);
  pump.Advance(100);
  // Once events are unfrozen, the error event is delivered first, in queue order. The data event
  // waits until DataEventEnabled is set again below.
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], (std::vector<std::int32_t>{OPOS_E_FAILURE, QL_ESCAL_RXDINVALIDCOMMAND,
                                                       OPOS_EL_INPUT, OPOS_ER_CLEAR}));
  EXPECT_EQ(last->get_mlng_pErrorResponse(), 11);
  EXPECT_EQ(ctl.State(), OPOS_S_ERROR);
  ctl.SetDataEventEnabled(true);
  pump.Advance(100);
  EXPECT_EQ(host.data, std::vector<std::int32_t>{1234});
  EXPECT_EQ(ctl.DataCount(), 0);
}

TEST_F(Control, ClosingInsideTheDataEventKeepsTheServiceUntilTheCallbackReturns) {
  AddProfile("demo");
  ASSERT_EQ(ctl.Open("demo"), OPOS_SUCCESS);
  ASSERT_EQ(ctl.ClaimDevice(0), OPOS_SUCCESS);
  ctl.SetDeviceEnabled(true);
  ctl.SetAsyncMode(true);
  scale.Control("weight 1.234");
  std::int32_t weight = 0;
  ASSERT_EQ(ctl.ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(1000);
  std::int32_t closeResult = -1;
  // Close runs from inside the DataEvent callback. The service object must stay alive until that
  // callback returns.
  host.onEvent = [&] { closeResult = ctl.Close(); };
  ctl.SetDataEventEnabled(true);
  pump.Advance(100);
  EXPECT_EQ(host.data, std::vector<std::int32_t>{1234});
  EXPECT_EQ(closeResult, OPOS_SUCCESS);
  EXPECT_FALSE(ctl.IsOpen());
  EXPECT_EQ(ctl.State(), OPOS_S_CLOSED);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);  // the heartbeat stays off after the callback
}

TEST_F(Control, DestroyingAnOpenControlClosesTheService) {
  AddProfile("demo");
  {
    // Leaving the scope destroys an open, claimed control. Its destructor must release the port
    // and stop the timers.
    ScaleControl local(registry, factory, &host);
    ASSERT_EQ(local.Open("demo"), OPOS_SUCCESS);
    ASSERT_EQ(local.ClaimDevice(0), OPOS_SUCCESS);
  }
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
}

TEST(ServiceRegistration, TheProgIdCreatesClsQLSCL) {
  VirtualPump pump;
  ScriptedSerialPort port(pump);
  MemoryRegistry registry;
  RecordingDialogs dialogs;
  ServiceObjectFactory factory;
  RegisterQLBalanceSvc(factory, ServiceEnvironment{registry, pump, dialogs, &port, {}});
  // Knows matches the ProgID without regard to case.
  EXPECT_TRUE(factory.Knows("qlbalancesvc.clsqlscl"));
  auto so = factory.Create("QLBalanceSvc.clsQLSCL");
  ASSERT_NE(so, nullptr);
  // clsQLSCL behind the layer that writes its trace log.
  EXPECT_NE(dynamic_cast<TracedServiceObject*>(so.get()), nullptr);
  EXPECT_EQ(factory.Create("Other.Thing"), nullptr);
}

// The 1.14 members answer as the standard control object does: beyond a
// 1.6 service object they are not there; on a 1.14 one they reach it.
TEST_F(Control, UnifiedPos114MembersFollowTheServiceObjectsRelease) {
  AddProfile("old");
  // The "UposVersion" value 1.14 makes this profile's service object answer the 1.14 members.
  AddProfile("new", {{"UposVersion", "1.14"}});
  std::string xml;
  ASSERT_EQ(ctl.Open("old"), OPOS_SUCCESS);
  EXPECT_EQ(ctl.CapStatusUpdate(), 0);
  EXPECT_EQ(ctl.StatusNotify(), 0);
  // Against a 1.6 service object the control answers the setter with OPOS_E_NOSERVICE and does not
  // forward it.
  ctl.SetStatusNotify(SCAL_SN_ENABLED);
  EXPECT_EQ(ctl.ResultCode(), OPOS_E_NOSERVICE);
  EXPECT_EQ(ctl.RetrieveStatistics(xml), OPOS_E_NOSERVICE);
  EXPECT_TRUE(dialogs.Shown().empty()) << "nothing beyond 1.6 reached the service object";
  ASSERT_EQ(ctl.Close(), OPOS_SUCCESS);

  scale.Control("weight 1.250");
  ASSERT_EQ(ctl.Open("new"), OPOS_SUCCESS);
  EXPECT_EQ(ctl.CapStatusUpdate(), kOposTrue);
  EXPECT_EQ(ctl.CapStatisticsReporting(), kOposTrue);
  ASSERT_EQ(ctl.ClaimDevice(0), OPOS_SUCCESS);
  ctl.SetStatusNotify(SCAL_SN_ENABLED);
  EXPECT_EQ(ctl.ResultCode(), OPOS_SUCCESS);
  ctl.SetDeviceEnabled(1);
  pump.Advance(1000);
  // With StatusNotify enabled, enabling the device yields one status update, for a stable weight
  // of 1250.
  EXPECT_EQ(host.statuses, (std::vector<std::int32_t>{SCAL_SUE_STABLE_WEIGHT}));
  EXPECT_EQ(ctl.ScaleLiveWeight(), 1250);
  xml.clear();
  EXPECT_EQ(ctl.RetrieveStatistics(xml), OPOS_SUCCESS);
  EXPECT_NE(xml.find("GoodWeightReadCount"), std::string::npos);
  EXPECT_EQ(ctl.Close(), OPOS_SUCCESS);
}

}  // namespace
}  // namespace ql::testing
