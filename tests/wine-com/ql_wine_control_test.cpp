// The administrator's control-object layer under Wine: the same session
// through both implementations of OPOSScale, the client of the installed
// standard control object (OPOSScale.ocx) and the built-in ScaleControl
// creating QLBalanceSvc.dll through COM. Both must give the host the same
// answers: result codes, Booleans as -1 and 0, by-reference results, and
// the data and error events with the host's error response. The device
// profile (--device) is seeded by the setup script.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/MessagePump.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/Registry.h"
#include "common/basWinReg.h"
#include "control/ScaleControl.h"
#include "control/com/ComServiceObject.h"
#include "control/com/StandardScaleControl.h"
#include "contract/ServiceObjectFactory.h"
#include "tests/wine-com/ComHost.h"
#include "tests/wine/WineCheck.h"
#include "tests/wine/WineCrash.h"
// clang-format on

namespace {

using namespace wine_check;
using namespace com_host;

// Host records what the control object delivers: each DataEvent status and each ErrorEvent result
// code, in arrival order. It answers every error event with answer, which stays OPOS_ER_CLEAR
// throughout this test.
struct Host : ql::ScaleControlHost {
  std::vector<std::int32_t> data;
  std::vector<std::int32_t> errors;  // result codes
  std::int32_t answer = OPOS_ER_CLEAR;
  void DataEvent(std::int32_t Status) override { data.push_back(Status); }
  void ErrorEvent(std::int32_t ResultCode, std::int32_t, std::int32_t,
                  std::int32_t& ErrorResponse) override {
    errors.push_back(ResultCode);
    // The host's error response reaches the control object by being written through this
    // reference. With OPOS_ER_CLEAR the failed read is dropped, and the session later waits for
    // the device to return to idle.
    ErrorResponse = answer;
  }
};

// One session, the same for either control object.
void Session(ql::OPOSScale& scale, const std::string& device) {
  Host host;
  // The host stays attached for the whole session and is detached at the end. It is a local, so
  // the control object must not keep its pointer past Session.
  scale.SetHost(&host);
  SIM("protocol ecr");
  SIM("unit kg");
  // The simulator is set up before Open. A weight of 1.25 kg is read back as 1250 below, and 0.5
  // kg later arrives as the data event status 500.
  SIM("weight 1.25");
  CHECK_EQ(scale.State(), OPOS_S_CLOSED);
  // A failed Open of an unknown name must report OPOS_E_NOEXIST and leave its reason in
  // OpenResult. The real Open that follows must then succeed and reset OpenResult to 0.
  CHECK_EQ(scale.Open("nosuch"), OPOS_E_NOEXIST);
  CHECK_EQ(scale.OpenResult(), OPOS_OR_REGBADNAME);
  CHECK_EQ(scale.Open(device), OPOS_SUCCESS);
  CHECK_EQ(scale.OpenResult(), 0);
  // 1006000 follows the OPOS version encoding of major × 1000000 + minor × 1000 + build, which
  // gives 1.6.0.
  CHECK_EQ(scale.ServiceObjectVersion(), 1006000);
  CHECK(scale.ServiceObjectDescription().rfind("QLBalanceSvc", 0) == 0);
  CHECK_EQ(scale.DeviceName(), std::string("Quarlon scale"));
  CHECK_EQ(scale.Claimed(), ql::kOposFalse);
  CHECK_EQ(scale.ClaimDevice(1000), OPOS_SUCCESS);
  CHECK_EQ(scale.Claimed(), ql::kOposTrue);
  // SetDeviceEnabled returns nothing, so its outcome is read from ResultCode.
  scale.SetDeviceEnabled(ql::kOposTrue);
  CHECK_EQ(scale.ResultCode(), OPOS_SUCCESS);
  CHECK_EQ(scale.DeviceEnabled(), ql::kOposTrue);
  CHECK_EQ(scale.WeightUnit(), SCAL_WU_KILOGRAM);

  // weight starts at -1, so a read that never wrote it fails the check.
  std::int32_t weight = -1;
  CHECK_EQ(scale.ReadWeight(weight, 1000), OPOS_SUCCESS);
  CHECK_EQ(weight, 1250);
  std::int32_t data = 0;
  // GETPROTOCOL reports through ResultCodeExtended. The text argument must come back untouched.
  std::string text = "unchanged";
  CHECK_EQ(scale.DirectIO(QL_DIO_GETPROTOCOL, data, text), OPOS_SUCCESS);
  CHECK_EQ(scale.ResultCodeExtended(), QL_MFG_ECRPROTO);
  CHECK_EQ(text, std::string("unchanged"));

  Group("events");
  // In async mode ReadWeight returns at once, and the weight arrives later as a DataEvent status.
  scale.SetAsyncMode(ql::kOposTrue);
  CHECK_EQ(scale.AsyncMode(), ql::kOposTrue);
  scale.SetDataEventEnabled(ql::kOposTrue);
  SIM("weight 0.5");
  CHECK_EQ(scale.ReadWeight(weight, 2000), OPOS_SUCCESS);
  // Events are delivered only while messages are pumped on this apartment thread. PumpUntil pumps
  // until the condition holds or the bound runs out.
  CHECK(PumpUntil([&] { return !host.data.empty(); }, 10000));
  if (!host.data.empty()) CHECK_EQ(host.data.back(), 500);
  // With a silent device the next async read ends in an error event instead of a data event.
  SIM("fault silent");
  // OPOS clears DataEventEnabled when it delivers a data event, so it is enabled again before the
  // next read.
  scale.SetDataEventEnabled(ql::kOposTrue);
  CHECK_EQ(scale.ReadWeight(weight, 1000), OPOS_SUCCESS);
  CHECK(PumpUntil([&] { return !host.errors.empty(); }, 15000));
  // Only that the error code is not success is checked, not which code it is.
  if (!host.errors.empty()) CHECK(host.errors.back() != OPOS_SUCCESS);
  SIM("fault none");
  // OPOS_ER_CLEAR ended the read: the device is idle again.
  CHECK(PumpUntil([&] { return scale.State() == OPOS_S_IDLE; }, 5000));
  scale.SetAsyncMode(ql::kOposFalse);
  CHECK_EQ(scale.AsyncMode(), ql::kOposFalse);

  Group("end of session");
  // Teardown goes in the reverse order of setup: disable, release, then close.
  scale.SetDeviceEnabled(ql::kOposFalse);
  CHECK_EQ(scale.DeviceEnabled(), ql::kOposFalse);
  CHECK_EQ(scale.ReleaseDevice(), OPOS_SUCCESS);
  CHECK_EQ(scale.Claimed(), ql::kOposFalse);
  CHECK_EQ(scale.Close(), OPOS_SUCCESS);
  CHECK_EQ(scale.State(), OPOS_S_CLOSED);
  scale.SetHost(nullptr);
}

void TestStandard(const std::string& device) {
  Group("the installed standard control object");
  // failure starts as E_FAIL, so the message has an HRESULT to describe even if creation leaves it
  // unset.
  HRESULT failure = E_FAIL;
  auto scale = ql::com::CreateStandardScaleControl(&failure);
  CHECK_MSG(scale != nullptr, ql::com::DescribeHresult(failure));
  // Without the object no session can run. The failed check above is already counted.
  if (!scale) return;
  // Dividing by 1000000 keeps only the major version of the encoded number.
  CHECK_EQ(scale->ControlObjectVersion() / 1000000, 1);
  CHECK(!scale->ControlObjectDescription().empty());
  // An automation error from the standard object becomes one failed check naming the member. The
  // remaining tests still run.
  try {
    Session(*scale, device);
  } catch (const ql::AutomationError& e) {
    CHECK_MSG(false, e.Member() + ": " + e.what());
  }
}

void TestBuiltIn(const std::string& device) {
  Group("the built-in control object");
  // The built-in control looks the device profile up in the system registry. It creates the
  // service object through the factory, where the COM service object is registered under the
  // profile's ProgId.
  auto registry = ql::CreateSystemRegistry();
  ql::ServiceObjectFactory factory;
  ql::com::RegisterComServiceObject(factory, ql::profile::kProgId);
  ql::ScaleControl scale(*registry, factory);
  CHECK_EQ(scale.ControlObjectDescription(),
           std::string(ql::ScaleControl::kControlObjectDescription));
  Session(scale, device);
}

void TestNotInstalled() {
  Group("no standard control object");
  // REGDB_E_CLASSNOTREG counts as not installed. An unrelated failure such as E_OUTOFMEMORY does
  // not, but must still get a description.
  CHECK(ql::com::IsNotInstalled(REGDB_E_CLASSNOTREG));
  CHECK(!ql::com::IsNotInstalled(E_OUTOFMEMORY));
  CHECK(!ql::com::DescribeHresult(E_OUTOFMEMORY).empty());
}

}  // namespace

int main(int argc, char** argv) {
  // A device named with --device replaces this default profile name.
  std::string device = "ccoscale";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--device" && i + 1 < argc) {
      device = argv[++i];
    } else if (a == "--sim-control") {
      g_simControl = true;
    } else {
      std::printf(
          "Usage: ql_wine_control_test [--device NAME] [--sim-control]\n"
          "Runs one session through each OPOS Scale control object of the administrator\n"
          "(the installed OPOS.Scale and the built-in one) against the device profile\n"
          "NAME and the scale simulator. Prints 'N passed, M failed'.\n");
      // --help exits with 0. Any other unknown argument prints the same usage and exits with 2.
      return a == "--help" ? 0 : 2;
    }
  }
  // Unbuffered output keeps every line already printed if the process dies in the middle of a
  // test.
  setvbuf(stdout, nullptr, _IONBF, 0);
  ReportUnhandledExceptions();
  // An apartment-threaded COM apartment delivers its events through this thread's message pump.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  // Without --sim-control nothing is tested, and Summary reports no checks.
  if (!g_simControl) {
    std::printf("-- no simulator: nothing to test\n");
  } else {
    TestNotInstalled();
    TestStandard(device);
    TestBuiltIn(device);
  }
  CoUninitialize();
  return Summary();
}
