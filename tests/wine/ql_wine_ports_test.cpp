// Port names from a profile to \\.\COMn, and a scale whose line goes away
// and comes back, through the service object on the Win32 backends under
// Wine, against the simulator linked as COM12 and COM200 in the prefix.
#include <windows.h>
#undef MessageBox  // the Dialogs member, not the ANSI/wide macro

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/Registry.h"
#include "common/SerialPort.h"
#include "common/basWinReg.h"
#include "service/clsQLSCL.h"
#include "tests/wine/WineCheck.h"

namespace {

using namespace wine_check;

// The boxes' first lines; a box shown is answered at once.
class Boxes : public ql::Dialogs {
 public:
  // Keeps only the text before the first newline, or the whole text if there is none, so checks
  // compare first lines. It returns the request's default answer, so no box ever waits for input.
  ql::MsgAnswer MessageBox(const ql::MessageBoxRequest& r) override {
    shown.push_back(r.text.substr(0, r.text.find('\n')));
    return r.defaultAnswer;
  }
  // First lines of the boxes shown, in order. Tests clear it before each case they inspect.
  std::vector<std::string> shown;
};

// Control object passed to OpenService. It answers data and error events with true and does
// nothing else.
struct Silent : ql::ControlObject {
  bool SOData(std::int32_t&) override { return true; }
  bool SOError(std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) override { return true; }
};

// Puts " | " between the strings for failure messages. An empty vector gives an empty string, and
// one string comes back as it is.
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& t : v) s += (s.empty() ? "" : " | ") + t;
  return s;
}

// Owns one service object together with its registry, pump, boxes and the "winelane" profile. Each
// Open replaces the previous object and profile, and the destructor closes the service and deletes
// the profile.
class Lane {
 public:
  Lane() : registry_(ql::CreateSystemRegistry()), pump_(ql::CreateSystemMessagePump()) {}
  ~Lane() { Close(); }

  // Closes first so nothing from the previous case carries over. The profile is then deleted and
  // recreated, and the port name is stored exactly as given, so OpenService sees the case's own
  // spelling, blanks and case included.
  std::int32_t Open(const std::string& portName) {
    Close();
    basWinReg reg(*registry_);
    reg.DeleteProfile("Scale", "winelane");
    reg.CreateProfile("Scale", "winelane", 2000000, "16/12/2026");
    reg.SetProfileValue("Scale", "winelane", "SerialPort", portName, "");
    // 8N1: a pseudo-terminal under Wine takes 7E1 only once.
    reg.SetProfileValue("Scale", "winelane", "DataBits", "8", "");
    reg.SetProfileValue("Scale", "winelane", "Parity", "None", "");
    // A new service object for each Open. The serial port comes from a factory lambda that makes a
    // new system port on each call.
    so = std::make_unique<ql::clsQLSCL>(ql::ServiceEnvironment{
        *registry_, *pump_, boxes, nullptr, [] { return ql::CreateSystemSerialPort(); }});
    // Returns OpenService's code only. Why an open failed is read separately through
    // GetOpenResult.
    return so->OpenService("Scale", "winelane", &control_);
  }
  // Opens, claims with timeout 0 and enables. Setting DeviceEnabled returns nothing here, so
  // success is judged from ResultCode afterwards; true only when all three steps succeed.
  bool Ready(const std::string& portName) {
    if (Open(portName) != OPOS_SUCCESS || so->ClaimDevice(0) != OPOS_SUCCESS) return false;
    so->SetPropertyNumber(ql::pidx::DeviceEnabled, 1);
    return Rc() == OPOS_SUCCESS;
  }
  // Also works when no service is open, as after a failed Open or a second call: then only the
  // profile is deleted.
  void Close() {
    if (so) so->CloseService();
    so.reset();
    basWinReg(*registry_).DeleteProfile("Scale", "winelane");
  }
  std::int32_t Rc() { return so->GetPropertyNumber(ql::pidx::ResultCode); }
  std::int32_t Ext() { return so->GetPropertyNumber(ql::pidx::ResultCodeExtended); }
  // The weight is preset to -1 so that a read that leaves it untouched shows in the failure text.
  // ReadWeight gets timeout 0.
  std::int32_t Read(std::int32_t* weight) {
    *weight = -1;
    return so->ReadWeight(*weight, 0);
  }
  ql::MessagePump& Pump() { return *pump_; }

  Boxes boxes;
  std::unique_ptr<ql::clsQLSCL> so;

 private:
  std::unique_ptr<ql::Registry> registry_;
  std::unique_ptr<ql::MessagePump> pump_;
  Silent control_;
};

// Each name is stored as the profile's SerialPort, then opened and claimed. Where the simulator is
// linked, the scale is also enabled and read.
void TestPortNames() {
  Group("port names through OpenService and ClaimDevice");
  struct Case {
    const char* name;
    int port;     // 0: the name selects no port
    bool scale;   // the simulator is linked there
    bool absent;  // no link: the claim must fail (COM1 to COM10 depend on the machine)
  };
  // Every name with port 0 must be refused at open with OPOS_ORS_NOPORT. By this table only "COM"
  // followed by a decimal 1 to 256 without a leading zero selects a port: lower case, a blank, a
  // sign, a leading zero, 0, 257 and the empty name do not.
  const Case cases[] = {
      {"COM1", 1, false, false},    {"COM9", 9, false, false},    {"COM10", 10, false, false},
      {"COM11", 11, false, true},   {"COM12", 12, true, false},   {"COM99", 99, false, true},
      {"COM200", 200, true, false}, {"COM256", 256, false, true}, {"COM257", 0, false, false},
      {"COM0", 0, false, false},    {"com12", 0, false, false},   {" COM12", 0, false, false},
      {"COM012", 0, false, false},  {"COM+12", 0, false, false},  {"", 0, false, false},
  };
  // One weight for the whole table: 1.5 units, read back as 1500 thousandths on either linked
  // port.
  SIM("weight 1.5");
  Lane lane;
  for (const Case& c : cases) {
    const std::string what = std::string("\"") + c.name + "\"";
    // Cleared for each case so every box check sees only that case's boxes.
    lane.boxes.shown.clear();
    const std::int32_t opened = lane.Open(c.name);
    // A name that selects no port fails at open, fails again at claim, and shows no box at either
    // step.
    if (c.port == 0) {
      CHECK_MSG(opened == OPOS_E_ILLEGAL && lane.so->GetOpenResult() == OPOS_ORS_NOPORT,
                what + ": open " + std::to_string(opened) + "/" +
                    std::to_string(lane.so->GetOpenResult()));
      CHECK_MSG(lane.so->ClaimDevice(0) == OPOS_E_ILLEGAL, what);
      CHECK_MSG(lane.boxes.shown.empty(), what + ": " + Join(lane.boxes.shown));
      continue;
    }
    CHECK_MSG(opened == OPOS_SUCCESS, what + ": open " + std::to_string(opened));
    const std::int32_t claimed = lane.so->ClaimDevice(0);
    // Expected first line of the box. For COM99 it reads "QL_OpenSerialPort failed to open COM:
    // 99".
    const std::string box = "QL_OpenSerialPort failed to open COM: " + std::to_string(c.port);
    // Ports without the simulator. Only the ones known to be absent must fail to claim, because
    // COM1 to COM10 may exist on the machine.
    if (!c.scale) {
      if (c.absent) CHECK_MSG(claimed == OPOS_E_ILLEGAL, what);
      // Whatever the machine has there, a failure names this port.
      if (claimed != OPOS_SUCCESS)
        CHECK_MSG(lane.boxes.shown == std::vector<std::string>{box},
                  what + ": " + Join(lane.boxes.shown));
      continue;
    }
    // Linked ports must claim, enable and read 1.5 units as 1500.
    CHECK_MSG(claimed == OPOS_SUCCESS, what + ": claim: " + Join(lane.boxes.shown));
    lane.so->SetPropertyNumber(ql::pidx::DeviceEnabled, 1);
    CHECK_MSG(lane.Rc() == OPOS_SUCCESS, what + ": enable " + std::to_string(lane.Ext()));
    std::int32_t weight = -1;
    CHECK_MSG(lane.Read(&weight) == OPOS_SUCCESS && weight == 1500,
              what + ": read " + std::to_string(weight));
  }
}

// The line goes away while claimed: each call fails as documented, one box
// for the outage; back again, the next call opens the port anew, checks the
// line and reads the new weight.
void TestUnplugWhileClaimed() {
  Group("unplug while claimed");
  Lane lane;
  if (!lane.Ready("COM200")) {
    CHECK_MSG(false, "COM200 not ready: " + Join(lane.boxes.shown));
    return;
  }
  // The line drops after the claim and enable have succeeded.
  SIM("hangup");
  std::int32_t weight = -1;
  // Each of three reads must fail with QL_ESCAL_TXDFAILED in under 3000 ms, so no read waits out a
  // long timeout. Across all three only one box may appear.
  for (int call = 0; call < 3; ++call) {
    const std::uint64_t t0 = lane.Pump().NowMs();
    const std::int32_t rc = lane.Read(&weight);
    CHECK_MSG(rc == OPOS_E_FAILURE && lane.Ext() == QL_ESCAL_TXDFAILED,
              std::to_string(rc) + "/" + std::to_string(lane.Ext()));
    CHECK_MSG(lane.Pump().NowMs() - t0 < 3000, std::to_string(lane.Pump().NowMs() - t0) + " ms");
  }
  CHECK_MSG(lane.boxes.shown == std::vector<std::string>{"QL_TransmitToScale failed"},
            Join(lane.boxes.shown));
  // The simulator's answer to reconnect must begin "ok ". The new weight, 2.25 units, must read
  // back as 2250.
  CHECK_EQ(Sim("reconnect").substr(0, 3), std::string("ok "));
  SIM("weight 2.25");
  // Drains the simulator's command log, so the check below sees only what the next read sends.
  Sim("received");  // forget what came before
  CHECK_EQ(lane.Read(&weight), OPOS_SUCCESS);
  CHECK_EQ(weight, 2250);
  // The recovering read sends exactly two commands, S then W, which the simulator reports escaped
  // and joined by spaces after "ok".
  CHECK_EQ(Sim("received"), std::string("ok S W"));
  // Recovery adds no box; the single box is still the one from the outage.
  CHECK_EQ(lane.boxes.shown.size(), 1u);
}

// The next reply comes 700 ms late, and a timer hangs up at 200 ms, so the reply never arrives.
// The read must then end with QL_ESCAL_RXDTIMEOUT in under 3000 ms.
void TestUnplugDuringARead() {
  Group("unplug during a read");
  Lane lane;
  if (!lane.Ready("COM12")) {
    CHECK_MSG(false, "COM12 not ready: " + Join(lane.boxes.shown));
    return;
  }
  SIM("weight 1");
  SIM("once late 700");
  bool unplugged = false;
  // The flag makes the hangup happen only once, however often the timer fires. CHECK(unplugged)
  // after the read proves that the timer fired.
  auto unplug = lane.Pump().CreateTimer([&] {
    if (unplugged) return;
    unplugged = true;
    Sim("hangup");
  });
  unplug->SetInterval(200);
  unplug->SetEnabled(true);
  std::int32_t weight = -1;
  const std::uint64_t t0 = lane.Pump().NowMs();
  const std::int32_t rc = lane.Read(&weight);
  // Destroys the timer before the reconnect so it can fire no more.
  unplug.reset();
  CHECK(unplugged);
  CHECK_MSG(rc == OPOS_E_FAILURE && lane.Ext() == QL_ESCAL_RXDTIMEOUT,
            std::to_string(rc) + "/" + std::to_string(lane.Ext()));
  CHECK_MSG(lane.Pump().NowMs() - t0 < 3000, std::to_string(lane.Pump().NowMs() - t0) + " ms");
  CHECK_EQ(Sim("reconnect").substr(0, 3), std::string("ok "));
  SIM("weight 4");
  CHECK_EQ(lane.Read(&weight), OPOS_SUCCESS);
  CHECK_EQ(weight, 4000);
  // This group allows at most one box and does not fix its text.
  CHECK_MSG(lane.boxes.shown.size() <= 1, Join(lane.boxes.shown));
}

// Releases the device and hangs up the line, then claims with a 5000 ms timeout. A timer
// reconnects the line after 500 ms, and the claim must still succeed.
void TestUnplugDuringAClaim() {
  Group("unplug and plug back in during a claim");
  Lane lane;
  if (!lane.Ready("COM12")) {
    CHECK_MSG(false, "COM12 not ready: " + Join(lane.boxes.shown));
    return;
  }
  // The device is disabled before it is released.
  lane.so->SetPropertyNumber(ql::pidx::DeviceEnabled, 0);
  CHECK_EQ(lane.so->ReleaseDevice(), OPOS_SUCCESS);
  SIM("hangup");
  bool replugged = false;
  auto replug = lane.Pump().CreateTimer([&] {
    if (replugged) return;
    replugged = true;
    Sim("reconnect");
  });
  replug->SetInterval(500);
  replug->SetEnabled(true);
  const std::int32_t rc = lane.so->ClaimDevice(5000);
  replug.reset();
  CHECK_MSG(rc == OPOS_SUCCESS, std::to_string(rc) + ": " + Join(lane.boxes.shown));
  lane.so->SetPropertyNumber(ql::pidx::DeviceEnabled, 1);
  CHECK_EQ(lane.Rc(), OPOS_SUCCESS);
  SIM("weight 0.5");
  std::int32_t weight = -1;
  CHECK_EQ(lane.Read(&weight), OPOS_SUCCESS);
  CHECK_EQ(weight, 500);
}

}  // namespace

// Accepts only --help or -h (print usage and exit 0) and --sim-control; any other argument exits
// with 2 before any test runs.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::printf(
          "Usage: ql_wine_ports_test [--sim-control]\n"
          "Drives the service object on the Win32 backends through a table of port\n"
          "names and through a line that goes away and comes back. The scale\n"
          "simulator must be reachable as COM12 and COM200, and COM11, COM99 and\n"
          "COM256 must not exist. With --sim-control it sends simulator commands as\n"
          "lines \"sim> COMMAND\" on stdout and reads each answer from stdin.\n"
          "Ends with a line \"N passed, M failed\".\n");
      return 0;
    }
    if (!std::strcmp(argv[i], "--sim-control")) {
      g_simControl = true;
    } else {
      std::fprintf(stderr, "unknown argument %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  try {
    TestPortNames();
    // Only the port table runs without simulator control, because the unplug groups send hangup
    // and reconnect.
    if (g_simControl) {
      TestUnplugWhileClaimed();
      TestUnplugDuringARead();
      TestUnplugDuringAClaim();
    } else {
      std::printf("   (no simulator control: the unplug groups skipped)\n");
    }
  } catch (const std::exception& e) {
    // An escaping std::exception counts as one failed check, so the run still ends in Summary.
    Check(false, "unexpected exception", e.what(), 0);
  }
  return Summary();
}
