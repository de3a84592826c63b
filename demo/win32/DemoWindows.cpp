// The Windows demo: the demo's session with the built-in control object
// driving the registered QLBalanceSvc.dll through COM, as a point-of-sale
// application's control object would. The scale simulator is played by the
// runner that started this program (lines "sim> ..." on stdout).
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <cstdio>
#include <memory>
#include <string>

#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/basWinReg.h"
#include "demo/DemoSession.h"
#include "contract/ServiceObjectFactory.h"
#include "control/com/ComServiceObject.h"
// clang-format on

int main(int argc, char** argv) {
  std::string device = "demo", port = "COM5";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--device" && i + 1 < argc) {
      device = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = argv[++i];
    } else {
      std::printf(
          "Usage: qlbalance-demo-windows [--device NAME] [--port COMn]\n"
          "Runs the demo's point-of-sale session on the registered QLBalanceSvc.clsQLSCL\n"
          "through COM: writes the device profile NAME (default demo) on port COMn\n"
          "(default COM5) and prints every call. The scale simulator on that port takes\n"
          "its state changes as lines \"sim> ...\" on standard output and answers each on\n"
          "standard input, as tests/wine/run-wine-test.sh relays them.\n");
      return a == "--help" ? 0 : 2;
    }
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int failures = 0;
  {
    auto registry = ql::CreateSystemRegistry();
    auto pump = ql::CreateSystemMessagePump();
    ql::ServiceObjectFactory factory;
    ql::com::RegisterComServiceObject(factory, ql::profile::kProgId);
    failures =
        ql::demo::RunSession(*registry, factory, *pump, ql::demo::RelayToSimulator, device, port);
  }
  CoUninitialize();
  return failures == 0 ? 0 : 1;
}
