// The Windows demo: the built-in control object drives QLBalanceSvc.dll
// through COM, as a point-of-sale application's control object would.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "service/com/ComSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/Registry.h"
#include "common/basWinReg.h"
#include "service/ScaleControl.h"
#include "service/ServiceObjectFactory.h"
#include "service/com/ComServiceObject.h"
// clang-format on

namespace {

// Printed for --help, which exits with 0, and for any unknown option or an option missing its
// value, which exits with 2.
void Usage() {
  std::printf(
      "Usage: qlbalance-demo-windows [options]\n"
      "Drives the registered QLBalanceSvc.clsQLSCL through COM: writes a device\n"
      "profile, opens, claims and enables the scale, reads weights (also one\n"
      "asynchronously, delivered as a data event), asks the protocol and the\n"
      "health, zeroes, shows a text, then releases and closes.\n\n"
      "Options:\n"
      "  --device NAME   profile name (default DemoScale)\n"
      "  --port COMn     serial port of the profile (default COM5)\n"
      "  --reads N       synchronous reads (default 3)\n"
      "  --help          show this text\n");
}

// Counts every event it receives, data or error, so main can wait for the event that the
// asynchronous read produces.
class PrintingHost : public ql::ScaleControlHost {
 public:
  int events = 0;
  void DataEvent(std::int32_t Status) override {
    ++events;
    std::printf("DataEvent      weight %d\n", Status);
  }
  void ErrorEvent(std::int32_t ResultCode, std::int32_t ResultCodeExtended, std::int32_t,
                  std::int32_t&) override {
    ++events;
    std::printf("ErrorEvent     rc=%d ext=%d\n", ResultCode, ResultCodeExtended);
  }
};

// Lets the thread's messages run (the service object's timers deliver its
// events through them) until done() or ms milliseconds have passed.
bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
  // The deadline uses the 64-bit tick count, so it does not wrap.
  ULONGLONG end = GetTickCount64() + ms;
  while (!done()) {
    ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    // With no handles this waits for any input or the remaining time. The queue is then drained
    // and done is checked again, so an event that arrives after 1200 of 5000 ms returns true at
    // once.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device = "DemoScale", port = "COM5";
  int reads = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      Usage();
      return 0;
    } else if (a == "--device" && i + 1 < argc) {
      device = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = argv[++i];
    } else if (a == "--reads" && i + 1 < argc) {
      // A value that is not a number gives 0, and the read loop is skipped.
      reads = std::atoi(argv[++i]);
    } else {
      Usage();
      return 2;
    }
  }
  // Unbuffered, so each line appears as soon as it is printed.
  setvbuf(stdout, nullptr, _IONBF, 0);
  // Apartment-threaded, like the server's registration. The service object's events arrive as
  // messages on this thread, which PumpUntil dispatches.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int exitCode = 0;
  {
    // Everything in this block is destroyed at its closing brace, before CoUninitialize.
    auto registry = ql::CreateSystemRegistry();
    basWinReg profile(*registry);
    const char* cls = ql::profile::kDeviceClass;
    // The profile is created only when missing, but its values are written on every run, so --port
    // also changes an existing profile.
    if (profile.DeviceExists(cls, device) != 1)
      profile.CreateProfile(cls, device, 2000000, ql::ShortDateToday());
    profile.SetProfileValue(cls, device, ql::profile::kSerialPort, port, "");
    profile.SetProfileValue(cls, device, ql::profile::kInitialCapDisplayText, "YES", "");
    profile.SetProfileValue(cls, device, ql::profile::kInitialMaxDisplayTextChars, "16", "");

    ql::ServiceObjectFactory factory;
    ql::com::RegisterComServiceObject(factory, ql::profile::kProgId);
    PrintingHost host;
    ql::ScaleControl scale(*registry, factory, &host);

    // Prints the step with its result and extended code and passes rc through, so a caller can
    // branch on it.
    auto step = [&](const char* what, std::int32_t rc) {
      std::printf("%-14s rc=%d ext=%d\n", what, rc, scale.ResultCodeExtended());
      return rc;
    };
    // Only a failed Open stops the sequence; later failures are printed and the run goes on.
    if (step("Open", scale.Open(device)) != 0) {
      std::printf("OpenResult %d\n", scale.OpenResult());
      exitCode = 1;
    } else {
      std::printf("ServiceObjectVersion %d\n", scale.ServiceObjectVersion());
      std::printf("ServiceObjectDescription %s\n", scale.ServiceObjectDescription().c_str());
      step("ClaimDevice", scale.ClaimDevice(1000));
      scale.SetDeviceEnabled(true);
      // SetDeviceEnabled returns nothing here, so its outcome is read from ResultCode.
      step("DeviceEnabled", scale.ResultCode());
      for (int i = 0; i < reads; ++i) {
        std::int32_t weight = 0;
        std::int32_t rc = step("ReadWeight", scale.ReadWeight(weight, 1000));
        if (rc == 0) std::printf("weight %d (unit %d)\n", weight, scale.WeightUnit());
      }
      std::int32_t data = 0;
      std::string text;
      step("DirectIO 1", scale.DirectIO(1, data, text));
      // An extended code of 2 after DirectIO 1 is printed as OPOS; any other value as ECR.
      std::printf("protocol       %s\n", scale.ResultCodeExtended() == 2 ? "OPOS" : "ECR");
      step("CheckHealth 1", scale.CheckHealth(1));
      std::printf("CheckHealthText %s\n", scale.CheckHealthText().c_str());
      // An asynchronous read: the weight comes back as a data event.
      scale.SetAsyncMode(true);
      scale.SetDataEventEnabled(true);
      // The weight arrives through DataEvent, not this out parameter. before is taken first so
      // that only a new event ends the wait.
      std::int32_t ignored = 0;
      int before = host.events;
      step("ReadWeight async", scale.ReadWeight(ignored, 1000));
      // An ErrorEvent also counts, so this waits for whichever event comes first, up to 5000 ms.
      if (!PumpUntil([&] { return host.events > before; }, 5000)) {
        std::printf("no event within 5 s\n");
        exitCode = 1;
      }
      scale.SetAsyncMode(false);
      // Zeroing last: a zero weight is not a reading.
      step("DisplayText", scale.DisplayText("HELLO"));
      step("ZeroScale", scale.ZeroScale());
      scale.SetDeviceEnabled(false);
      step("ReleaseDevice", scale.ReleaseDevice());
      step("Close", scale.Close());
    }
  }
  CoUninitialize();
  // 1 if Open failed or no event arrived, otherwise 0. A failed CoInitializeEx has already
  // returned 1.
  return exitCode;
}
