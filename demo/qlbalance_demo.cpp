// A point-of-sale session with the Quarlon scale, through the built-in OPOS
// Scale control object, against the scale simulator on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/CodeNames.h"
#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/Registry.h"
#include "common/basWinReg.h"
#include "common/posix/PosixSerialPort.h"
#include "service/ScaleControl.h"
#include "service/ServiceRegistration.h"
#include "tools/SimulatorProcess.h"

namespace {

const char* kUsage =
    "Usage: qlbalance-demo [options]\n"
    "Runs a point-of-sale session with the Quarlon scale through the OPOS Scale\n"
    "control object: Open, ClaimDevice(1000), DeviceEnabled=True, ReadWeight with\n"
    "the scale at 2.500 kg, ReadWeight with the scale in motion, an asynchronous\n"
    "ReadWeight answered by a data event, one in motion that ends in an error event\n"
    "at its time-out, unit and sales price, ZeroScale, DisplayText, the transaction\n"
    "latch (DirectIO 4 and 6, a latched ReadWeight, DirectIO 5), CheckHealth(1),\n"
    "DeviceEnabled=False, ReleaseDevice, Close. The scale is the simulator\n"
    "qlscale-sim, started on a\n"
    "pseudo-terminal linked as COM1. Prints every call with its result code and\n"
    "extended code; exits 1 when a call does not give the expected outcome.\n"
    "\n"
    "Options:\n"
    "  --registry PATH   registry file (default $QLBALANCE_REGISTRY)\n"
    "  --comdir DIR      directory of the com1..com10 links (default\n"
    "                    $QLBALANCE_COMDIR, else the serial port's default)\n"
    "  --sim PATH        the simulator program (default $QLBALANCE_SIM, else\n"
    "                    qlscale-sim beside this program, else on PATH)\n"
    "  --profile NAME    device profile to create and use (default demo)\n"
    "  --help            show this text\n";

class PrintingHost : public ql::ScaleControlHost {
 public:
  void DataEvent(std::int32_t Status) override {
    std::printf("  DataEvent(%d)\n", Status);
    data.push_back(Status);
  }
  void ErrorEvent(std::int32_t rc, std::int32_t rce, std::int32_t locus,
                  std::int32_t& response) override {
    std::printf("  ErrorEvent(%s, %d (%s), %d, %d)\n", GetResultCodeName(rc).c_str(), rce,
                GetVendorExtendedName(rce).c_str(), locus, response);
    errors.push_back({rc, rce});
  }
  std::vector<std::int32_t> data;
  std::vector<std::pair<std::int32_t, std::int32_t>> errors;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string FindSimulator(const char* argv0) {
  if (std::string s = Env("QLBALANCE_SIM"); !s.empty()) return s;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) self = argv0;
  std::filesystem::path beside = self.parent_path() / "qlscale-sim";
  if (std::filesystem::exists(beside, ec)) return beside.string();
  return "qlscale-sim";
}

struct Demo {
  ql::ScaleControl& ctl;
  int failures = 0;

  // Prints one call; counts it as a failure unless it gave the expected codes.
  // Operations that leave the extended code alone pass kAnyExtended.
  static constexpr std::int32_t kAnyExtended = -1;
  void Check(const std::string& call, std::int32_t rc, std::int32_t expected,
             std::int32_t expectedExtended = 0) {
    const std::int32_t extended = ctl.IsOpen() ? ctl.ResultCodeExtended() : 0;
    const bool ok =
        rc == expected && (expectedExtended == kAnyExtended || extended == expectedExtended);
    std::printf("%-28s -> %s, extended %d (%s)%s\n", call.c_str(), GetResultCodeName(rc).c_str(),
                extended, GetVendorExtendedName(extended).c_str(), ok ? "" : "   UNEXPECTED");
    if (!ok) ++failures;
  }

  // The same for a direct I/O command, whose extended code has its own names.
  void CheckDio(const std::string& call, std::int32_t rc, std::int32_t expected,
                std::int32_t expectedExtended) {
    const std::int32_t extended = ctl.ResultCodeExtended();
    const bool ok = rc == expected && extended == expectedExtended;
    std::printf("%-28s -> %s, extended %d (%s)%s\n", call.c_str(), GetResultCodeName(rc).c_str(),
                extended, GetDirectIOResultName(extended).c_str(), ok ? "" : "   UNEXPECTED");
    if (!ok) ++failures;
  }

  void Expect(const char* what, long long got, long long expected) {
    if (got == expected) return;
    std::printf("  UNEXPECTED %s: %lld, %lld expected\n", what, got, expected);
    ++failures;
  }

  void Simulator(bool accepted, const char* line) {
    if (accepted) return;
    std::printf("the simulator refused \"%s\"\n", line);
    ++failures;
  }
};

std::string Money(ql::Currency c) {
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%04lld", static_cast<long long>(c / 10000),
                static_cast<long long>(c % 10000));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string registryPath = Env("QLBALANCE_REGISTRY");
  std::string comDir = Env("QLBALANCE_COMDIR");
  std::string simulator;
  std::string profileName = "demo";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qlbalance-demo: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--registry") {
      registryPath = value();
    } else if (a == "--comdir") {
      comDir = value();
    } else if (a == "--sim") {
      simulator = value();
    } else if (a == "--profile") {
      profileName = value();
    } else {
      std::fprintf(stderr, "qlbalance-demo: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  if (!registryPath.empty()) setenv("QLBALANCE_REGISTRY", registryPath.c_str(), 1);
  if (comDir.empty()) comDir = ql::DefaultDeviceDirectory();
  if (simulator.empty()) simulator = FindSimulator(argv[0]);
  std::error_code ec;
  std::filesystem::create_directories(comDir, ec);
  if (!registryPath.empty())
    std::filesystem::create_directories(std::filesystem::path(registryPath).parent_path(), ec);

  const std::string link = (std::filesystem::path(comDir) / "com1").string();
  std::unique_ptr<ql::sim::SimulatorProcess> sim;
  try {
    sim = std::make_unique<ql::sim::SimulatorProcess>(simulator, link,
                                                      std::vector<std::string>{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qlbalance-demo: %s\n", e.what());
    return 1;
  }
  // One state line to the scale; true when it answers "ok".
  auto control = [&sim](const std::string& line) {
    try {
      return sim->Command(line).rfind("ok", 0) == 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!control("weight 2.5") || !control("unit kg")) {
    std::fprintf(stderr, "qlbalance-demo: the simulator refused its settings\n");
    return 1;
  }
  std::printf("simulator on %s at 2.500 kg\n", link.c_str());

  try {
    std::unique_ptr<ql::Registry> registry = ql::CreateSystemRegistry();
    basWinReg profiles(*registry);
    auto created = profiles.CreateProfile(ql::profile::kDeviceClass, profileName, 2000000,
                                          ql::ShortDateToday());
    if (created.outcome != basWinReg::CreateOutcome::Created &&
        created.outcome != basWinReg::CreateOutcome::AlreadyExists) {
      std::fprintf(stderr, "qlbalance-demo: cannot create profile %s (error %ld)\n",
                   profileName.c_str(), created.code);
      return 1;
    }
    const std::string key = ql::profile::ToLowerAscii(profileName);
    // The simulator's line: COM1 at 9600 baud, 8 data bits, no parity.
    for (auto [name, text] : {std::pair{"SerialPort", "COM1"}, std::pair{"BaudRate", "9600"},
                              std::pair{"DataBits", "8"}, std::pair{"Parity", "None"},
                              std::pair{"Initial_MaxDisplayTextChars", "20"}})
      profiles.SetProfileValue(ql::profile::kDeviceClass, key, name, text, "");
    std::printf("profile %s %s\n", key.c_str(),
                created.outcome == basWinReg::CreateOutcome::Created ? "created" : "reused");

    std::unique_ptr<ql::MessagePump> pump = ql::CreateSystemMessagePump();
    std::unique_ptr<ql::Dialogs> dialogs = ql::CreateSystemDialogs();
    ql::ServiceEnvironment env{*registry, *pump, *dialogs, nullptr,
                               [comDir] { return std::make_unique<ql::PosixSerialPort>(comDir); }};
    ql::ServiceObjectFactory factory;
    ql::RegisterQLBalanceSvc(factory, env);

    PrintingHost host;
    ql::ScaleControl ctl(*registry, factory, &host);
    Demo demo{ctl};

    demo.Check("Open(\"" + key + "\")", ctl.Open(key), OPOS_SUCCESS);
    if (ctl.IsOpen()) {
      std::printf("  %s, version %d\n", ctl.ServiceObjectDescription().c_str(),
                  ctl.ServiceObjectVersion());
    } else {
      std::printf("  OpenResult %s\n", GetOpenResultName(ctl.OpenResult()).c_str());
    }
    demo.Check("ClaimDevice(1000)", ctl.ClaimDevice(1000), OPOS_SUCCESS);
    ctl.SetDeviceEnabled(true);
    demo.Check("DeviceEnabled = True", ctl.ResultCode(), OPOS_SUCCESS);

    std::int32_t weight = 0;
    demo.Check("ReadWeight(timeout 0)", ctl.ReadWeight(weight, 0), OPOS_SUCCESS);
    std::printf("  weight %d (%s)\n", weight, GetWeightUnitName(ctl.WeightUnit()).c_str());
    if (weight != 2500) {
      std::printf("  UNEXPECTED weight, 2500 expected\n");
      ++demo.failures;
    }

    if (!control("motion on")) {
      std::printf("the simulator refused \"motion on\"\n");
      ++demo.failures;
    }
    std::printf("scale in motion\n");
    std::int32_t moving = -1;
    demo.Check("ReadWeight(timeout 0)", ctl.ReadWeight(moving, 0), OPOS_E_FAILURE,
               QL_ESCAL_NOTSTABLE);
    if (moving != -1) {
      std::printf("  UNEXPECTED: the weight argument was changed\n");
      ++demo.failures;
    }

    // Events arrive while the thread lets its messages run; the demo plays
    // the application's message loop until one has come or the deadline.
    auto waitForEvent = [&](int ms) {
      bool expired = false;
      auto deadline = pump->CreateTimer([&] { expired = true; });
      deadline->SetInterval(static_cast<std::uint32_t>(ms));
      deadline->SetEnabled(true);
      const std::size_t before = host.data.size() + host.errors.size();
      while (!expired && host.data.size() + host.errors.size() == before)
        pump->WaitForEvents(nullptr);
      return !expired;
    };

    auto simulate = [&](const char* line) { demo.Simulator(control(line), line); };
    simulate("motion off");
    std::printf("scale settled; asynchronous reads\n");
    ctl.SetAsyncMode(true);
    ctl.SetDataEventEnabled(true);
    std::int32_t untouched = -1;
    demo.Check("ReadWeight(timeout 2000)", ctl.ReadWeight(untouched, 2000), OPOS_SUCCESS);
    if (!waitForEvent(5000) || host.data.empty()) {
      std::printf("  UNEXPECTED: no data event\n");
      ++demo.failures;
    } else {
      demo.Expect("data event", host.data.back(), 2500);
    }
    demo.Expect("weight argument", untouched, -1);

    simulate("motion on");
    std::printf("scale in motion\n");
    ctl.SetDataEventEnabled(true);
    demo.Check("ReadWeight(timeout 1000)", ctl.ReadWeight(untouched, 1000), OPOS_SUCCESS);
    if (!waitForEvent(5000) || host.errors.empty()) {
      std::printf("  UNEXPECTED: no error event\n");
      ++demo.failures;
    } else {
      demo.Expect("error event result", host.errors.back().first, OPOS_E_TIMEOUT);
      demo.Expect("error event extended code", host.errors.back().second, QL_ESCAL_READTIMEOUT);
    }
    simulate("motion off");
    ctl.SetAsyncMode(false);

    ctl.SetUnitPrice(12300);
    demo.Check("UnitPrice = 1.23", ctl.ResultCode(), OPOS_SUCCESS, Demo::kAnyExtended);
    const ql::Currency unitPrice = ctl.UnitPrice();
    demo.Check("UnitPrice -> " + Money(unitPrice), ctl.ResultCode(), OPOS_SUCCESS,
               Demo::kAnyExtended);
    demo.Expect("unit price", unitPrice, 12300);
    const ql::Currency salesPrice = ctl.SalesPrice();
    demo.Check("SalesPrice -> " + Money(salesPrice), ctl.ResultCode(), OPOS_SUCCESS,
               Demo::kAnyExtended);
    demo.Expect("sales price (2.5 kg at 1.23)", salesPrice, 30800);

    demo.Check("DisplayText(\"Hello, world\")", ctl.DisplayText("Hello, world"), OPOS_SUCCESS,
               Demo::kAnyExtended);
    demo.Check("ZeroScale()", ctl.ZeroScale(), OPOS_SUCCESS, Demo::kAnyExtended);
    std::int32_t data = 0;
    std::string text;
    demo.CheckDio("DirectIO(2, accept zero)", ctl.DirectIO(QL_DIO_ACCEPTZERO, data, text),
                  OPOS_SUCCESS, 0);
    std::int32_t zero = -1;
    demo.Check("ReadWeight after zeroing", ctl.ReadWeight(zero, 0), OPOS_SUCCESS);
    demo.Expect("weight after zeroing", zero, 0);

    simulate("weight 1.5");
    std::printf("scale at 1.500 kg; transaction latch\n");
    demo.CheckDio("DirectIO(4, latch enable)", ctl.DirectIO(QL_DIO_LATCHENABLE, data, text),
                  OPOS_SUCCESS, QL_MFG_TRANSACTIONLATCHENABLED);
    data = 1000;
    demo.CheckDio("DirectIO(6, 1000)", ctl.DirectIO(QL_DIO_GETTRANSACTION, data, text),
                  OPOS_SUCCESS, QL_MFG_VALIDLATCHEDVALUE);
    simulate("weight 4");
    std::printf("scale at 4.000 kg; the latch still holds the transaction\n");
    std::int32_t latched = 0;
    demo.CheckDio("ReadWeight (latched)", ctl.ReadWeight(latched, 0), OPOS_SUCCESS,
                  QL_MFG_VALIDLATCHEDVALUE);
    std::printf("  weight %d\n", latched);
    demo.Expect("latched weight", latched, 1500);
    const ql::Currency latchedSales = ctl.SalesPrice();
    demo.CheckDio("SalesPrice (latched) -> " + Money(latchedSales), ctl.ResultCode(), OPOS_SUCCESS,
                  QL_MFG_VALIDLATCHEDVALUE);
    demo.Expect("latched sales price (1.5 kg at 1.23)", latchedSales, 18500);
    demo.CheckDio("DirectIO(5, latch disable)", ctl.DirectIO(QL_DIO_LATCHDISABLE, data, text),
                  OPOS_SUCCESS, QL_MFG_TRANSACTIONLATCHDISABLED);

    demo.Check("CheckHealth(1)", ctl.CheckHealth(OPOS_CH_INTERNAL), OPOS_SUCCESS,
               Demo::kAnyExtended);
    std::printf("  %s\n", ctl.CheckHealthText().c_str());

    ctl.SetDeviceEnabled(false);
    demo.Check("DeviceEnabled = False", ctl.ResultCode(), OPOS_SUCCESS);
    demo.Check("ReleaseDevice()", ctl.ReleaseDevice(), OPOS_SUCCESS);
    demo.Check("Close()", ctl.Close(), OPOS_SUCCESS);

    std::printf(demo.failures == 0 ? "demo passed\n" : "demo FAILED: %d unexpected outcome(s)\n",
                demo.failures);
    return demo.failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qlbalance-demo: %s\n", e.what());
    return 1;
  }
}
