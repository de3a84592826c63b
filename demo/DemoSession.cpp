/*
 * Runs one scripted point-of-sale session against a scale and counts every outcome that differs
 * from the one expected. RunSession first sets the simulator to 2.5 kg and creates or reuses a
 * device profile with the serial settings. It then builds a ScaleControl whose host is a
 * PrintingHost, and walks the control through open, claim, enable, synchronous and asynchronous
 * reads, prices, zeroing, the transaction latch, health and teardown. Each call goes through a
 * Demo helper that prints it and adds to one failure count. Events are noticed only because the
 * host's vectors grow while waitForEvent pumps messages.
 */
#include "demo/DemoSession.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/CodeNames.h"
#include "common/Currency.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/basWinReg.h"
#include "control/ScaleControl.h"

namespace ql::demo {

namespace {

// Prints each event and keeps its data, or its result and extended code, so waitForEvent can
// notice an arrival by the combined count growing; ErrorEvent leaves response as it came in.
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

// Holds the control by reference, so the control must outlive it; failures accumulates over every
// check and becomes RunSession's return value.
struct Demo {
  ql::ScaleControl& ctl;
  int failures = 0;

  // Prints one call; counts it as a failure unless it gave the expected codes.
  // Operations that leave the extended code alone pass kAnyExtended.
  static constexpr std::int32_t kAnyExtended = -1;
  void Check(const std::string& call, std::int32_t rc, std::int32_t expected,
             std::int32_t expectedExtended = 0) {
    // A control that is not open reports extended 0, so a failed Open is compared against the
    // default expectedExtended of 0.
    const std::int32_t extended = ctl.IsOpen() ? ctl.ResultCodeExtended() : 0;
    // With kAnyExtended (-1) only the result code is compared: OPOS_SUCCESS with extended 7 still
    // passes.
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
    // Unlike Check there is no kAnyExtended here: the extended code must match exactly.
    const bool ok = rc == expected && extended == expectedExtended;
    std::printf("%-28s -> %s, extended %d (%s)%s\n", call.c_str(), GetResultCodeName(rc).c_str(),
                extended, GetDirectIOResultName(extended).c_str(), ok ? "" : "   UNEXPECTED");
    if (!ok) ++failures;
  }

  // Takes long long so that the int32 weights and the Currency values passed below compare in one
  // form.
  void Expect(const char* what, long long got, long long expected) {
    if (got == expected) return;
    std::printf("  UNEXPECTED %s: %lld, %lld expected\n", what, got, expected);
    ++failures;
  }

  // A refused simulator command counts as one failure, but the session goes on.
  void Simulator(bool accepted, const char* line) {
    if (accepted) return;
    std::printf("the simulator refused \"%s\"\n", line);
    ++failures;
  }
};

}  // namespace

// Flushes before blocking on stdin so the runner sees the request first; only an answer beginning
// with "ok" counts as agreement, and end of input gives false.
bool RelayToSimulator(const std::string& line) {
  std::printf("sim> %s\n", line.c_str());
  std::fflush(stdout);
  char answer[512];
  if (!std::fgets(answer, sizeof answer, stdin)) return false;
  return std::string(answer).rfind("ok", 0) == 0;
}

int RunSession(Registry& registry, ServiceObjectFactory& factory, MessagePump& pump,
               const SimulatorControl& simulate, const std::string& profileName,
               const std::string& serialPort) {
  // The weight must be set before Open so the first read sees 2.5 kg; a refusal ends the session
  // with 1 before any profile is touched.
  if (!simulate("weight 2.5") || !simulate("unit kg")) {
    std::printf("the simulator refused its settings\n");
    return 1;
  }
  std::printf("simulator on %s at 2.500 kg\n", serialPort.c_str());
  basWinReg profiles(registry);
  auto created =
      profiles.CreateProfile(ql::profile::kDeviceClass, profileName, 2000000, ql::ShortDateToday());
  // AlreadyExists is accepted so that repeated runs reuse the profile; any other outcome ends the
  // session with 1.
  if (created.outcome != basWinReg::CreateOutcome::Created &&
      created.outcome != basWinReg::CreateOutcome::AlreadyExists) {
    std::printf("cannot create profile %s (error %ld)\n", profileName.c_str(), created.code);
    return 1;
  }
  // Values are written under the lower-cased name, and Open below uses the same key.
  const std::string key = ql::profile::ToLowerAscii(profileName);
  // The simulator's line: 9600 baud, 8 data bits, no parity.
  for (auto [name, text] : {std::pair<const char*, std::string>{"SerialPort", serialPort},
                            {"BaudRate", "9600"},
                            {"DataBits", "8"},
                            {"Parity", "None"},
                            {"Initial_MaxDisplayTextChars", "20"}})
    profiles.SetProfileValue(ql::profile::kDeviceClass, key, name, text, "");
  std::printf("profile %s %s\n", key.c_str(),
              created.outcome == basWinReg::CreateOutcome::Created ? "created" : "reused");

  PrintingHost host;
  // host is declared before ctl, so it is destroyed after the control and stays valid for every
  // event the control delivers.
  ql::ScaleControl ctl(registry, factory, &host);
  Demo demo{ctl};

  // A failed Open does not stop the session; each later call counts its own failure.
  demo.Check("Open(\"" + key + "\")", ctl.Open(key), OPOS_SUCCESS);
  if (ctl.IsOpen()) {
    std::printf("  %s, version %d\n", ctl.ServiceObjectDescription().c_str(),
                ctl.ServiceObjectVersion());
  } else {
    std::printf("  OpenResult %s\n", GetOpenResultName(ctl.OpenResult()).c_str());
  }
  demo.Check("ClaimDevice(1000)", ctl.ClaimDevice(1000), OPOS_SUCCESS);
  ctl.SetDeviceEnabled(true);
  // SetDeviceEnabled gives no result of its own, so the outcome is read from ResultCode.
  demo.Check("DeviceEnabled = True", ctl.ResultCode(), OPOS_SUCCESS);

  std::int32_t weight = 0;
  demo.Check("ReadWeight(timeout 0)", ctl.ReadWeight(weight, 0), OPOS_SUCCESS);
  std::printf("  weight %d (%s)\n", weight, GetWeightUnitName(ctl.WeightUnit()).c_str());
  // Weights come in thousandths of the unit: 2.5 kg reads as 2500.
  if (weight != 2500) {
    std::printf("  UNEXPECTED weight, 2500 expected\n");
    ++demo.failures;
  }

  if (!simulate("motion on")) {
    std::printf("the simulator refused \"motion on\"\n");
    ++demo.failures;
  }
  std::printf("scale in motion\n");
  std::int32_t moving = -1;
  // A scale in motion must fail with QL_ESCAL_NOTSTABLE and leave the argument at its -1 sentinel.
  demo.Check("ReadWeight(timeout 0)", ctl.ReadWeight(moving, 0), OPOS_E_FAILURE,
             QL_ESCAL_NOTSTABLE);
  if (moving != -1) {
    std::printf("  UNEXPECTED: the weight argument was changed\n");
    ++demo.failures;
  }

  // Events arrive while the thread lets its messages run; the demo plays
  // the application's message loop until one has come or the deadline.
  auto waitForEvent = [&](int ms) {
    // The timer only sets expired; the loop pumps messages until an event of either kind arrives
    // or the timer fires, and returns true only when an event came first.
    bool expired = false;
    auto deadline = pump.CreateTimer([&] { expired = true; });
    deadline->SetInterval(static_cast<std::uint32_t>(ms));
    deadline->SetEnabled(true);
    const std::size_t before = host.data.size() + host.errors.size();
    while (!expired && host.data.size() + host.errors.size() == before) pump.WaitForEvents(nullptr);
    return !expired;
  };

  auto change = [&](const char* line) { demo.Simulator(simulate(line), line); };
  change("motion off");
  std::printf("scale settled; asynchronous reads\n");
  // Both are set before the read, so ReadWeight returns at once and the weight arrives as the
  // DataEvent status while the argument stays -1.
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

  change("motion on");
  std::printf("scale in motion\n");
  // Under the OPOS standard, delivering a data event clears DataEventEnabled, so it is set again
  // for the next read.
  ctl.SetDataEventEnabled(true);
  // With the scale moving, the 1000 ms read cannot settle; it must end in an ErrorEvent with
  // OPOS_E_TIMEOUT and QL_ESCAL_READTIMEOUT well inside the 5000 ms wait.
  demo.Check("ReadWeight(timeout 1000)", ctl.ReadWeight(untouched, 1000), OPOS_SUCCESS);
  if (!waitForEvent(5000) || host.errors.empty()) {
    std::printf("  UNEXPECTED: no error event\n");
    ++demo.failures;
  } else {
    demo.Expect("error event result", host.errors.back().first, OPOS_E_TIMEOUT);
    demo.Expect("error event extended code", host.errors.back().second, QL_ESCAL_READTIMEOUT);
  }
  change("motion off");
  ctl.SetAsyncMode(false);

  // Currency is in ten-thousandths: 12300 is 1.23.
  ctl.SetUnitPrice(12300);
  demo.Check("UnitPrice = 1.23", ctl.ResultCode(), OPOS_SUCCESS, Demo::kAnyExtended);
  const ql::Currency unitPrice = ctl.UnitPrice();
  demo.Check("UnitPrice -> " + ql::CurrencyTextFixed(unitPrice), ctl.ResultCode(), OPOS_SUCCESS,
             Demo::kAnyExtended);
  demo.Expect("unit price", unitPrice, 12300);
  const ql::Currency salesPrice = ctl.SalesPrice();
  demo.Check("SalesPrice -> " + ql::CurrencyTextFixed(salesPrice), ctl.ResultCode(), OPOS_SUCCESS,
             Demo::kAnyExtended);
  // 2.5 kg at 1.23 is 3.075, and 30800 (3.08) is expected, so the sales price is rounded to the
  // cent.
  demo.Expect("sales price (2.5 kg at 1.23)", salesPrice, 30800);

  demo.Check("DisplayText(\"Hello, world\")", ctl.DisplayText("Hello, world"), OPOS_SUCCESS,
             Demo::kAnyExtended);
  demo.Check("ZeroScale()", ctl.ZeroScale(), OPOS_SUCCESS, Demo::kAnyExtended);
  std::int32_t data = 0;
  std::string text;
  // Accept zero is sent after ZeroScale so that the following read of 0 is expected to succeed.
  demo.CheckDio("DirectIO(2, accept zero)", ctl.DirectIO(QL_DIO_ACCEPTZERO, data, text),
                OPOS_SUCCESS, 0);
  std::int32_t zero = -1;
  demo.Check("ReadWeight after zeroing", ctl.ReadWeight(zero, 0), OPOS_SUCCESS);
  demo.Expect("weight after zeroing", zero, 0);

  change("weight 1.5");
  std::printf("scale at 1.500 kg; transaction latch\n");
  demo.CheckDio("DirectIO(4, latch enable)", ctl.DirectIO(QL_DIO_LATCHENABLE, data, text),
                OPOS_SUCCESS, QL_MFG_TRANSACTIONLATCHENABLED);
  data = 1000;
  demo.CheckDio("DirectIO(6, 1000)", ctl.DirectIO(QL_DIO_GETTRANSACTION, data, text), OPOS_SUCCESS,
                QL_MFG_VALIDLATCHEDVALUE);
  // The scale now shows 4 kg, but the latched read must still give 1500 and report
  // QL_MFG_VALIDLATCHEDVALUE, which is why CheckDio checks it.
  change("weight 4");
  std::printf("scale at 4.000 kg; the latch still holds the transaction\n");
  std::int32_t latched = 0;
  demo.CheckDio("ReadWeight (latched)", ctl.ReadWeight(latched, 0), OPOS_SUCCESS,
                QL_MFG_VALIDLATCHEDVALUE);
  std::printf("  weight %d\n", latched);
  demo.Expect("latched weight", latched, 1500);
  const ql::Currency latchedSales = ctl.SalesPrice();
  demo.CheckDio("SalesPrice (latched) -> " + ql::CurrencyTextFixed(latchedSales), ctl.ResultCode(),
                OPOS_SUCCESS, QL_MFG_VALIDLATCHEDVALUE);
  // 1.5 kg at 1.23 is 1.845, and 18500 (1.85) is expected, again rounded to the cent.
  demo.Expect("latched sales price (1.5 kg at 1.23)", latchedSales, 18500);
  demo.CheckDio("DirectIO(5, latch disable)", ctl.DirectIO(QL_DIO_LATCHDISABLE, data, text),
                OPOS_SUCCESS, QL_MFG_TRANSACTIONLATCHDISABLED);

  demo.Check("CheckHealth(1)", ctl.CheckHealth(OPOS_CH_INTERNAL), OPOS_SUCCESS, Demo::kAnyExtended);
  std::printf("  %s\n", ctl.CheckHealthText().c_str());

  // Teardown runs in the reverse of setup: disable, release, close.
  ctl.SetDeviceEnabled(false);
  demo.Check("DeviceEnabled = False", ctl.ResultCode(), OPOS_SUCCESS);
  demo.Check("ReleaseDevice()", ctl.ReleaseDevice(), OPOS_SUCCESS);
  demo.Check("Close()", ctl.Close(), OPOS_SUCCESS);

  // The failure count is passed either way; the "passed" text has no conversion, so the argument
  // is ignored there.
  std::printf(demo.failures == 0 ? "demo passed\n" : "demo FAILED: %d unexpected outcome(s)\n",
              demo.failures);
  return demo.failures;
}

}  // namespace ql::demo
