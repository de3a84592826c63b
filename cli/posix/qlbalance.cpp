// qlbalance on Linux: profiles from the registry file, ports through the
// links the POSIX serial port follows, and the built-in control object in
// front of the service object, all in this process.
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "common/Dialogs.h"
#include "common/posix/PosixSerialPort.h"
#include "control/ScaleControl.h"
#include "service/PosixServiceHost.h"

int main(int argc, char** argv) {
  // Whatever the service object would ask goes to the trace log and stderr.
  setenv("QLBALANCE_NO_DIALOGS", "1", 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const std::string comDir = ql::DefaultDeviceDirectory();
    ql::PosixServiceHost host(comDir);
    ql::Registry& registry = *host.registry;

    ql::cli::Platform platform{registry, "linux", false, {}, {}, {}, {}, {}};
    platform.desktop = ql::ProcessHasInteractiveDesktop();
    platform.presentPorts = [comDir] {
      std::vector<int> ports;
      ql::PosixSerialPort names(comDir);
      for (int n = ql::kMinCommPort; n <= ql::kMaxCommPort; ++n) {
        struct stat st {};
        if (stat(names.DevicePath(n).c_str(), &st) == 0 && S_ISCHR(st.st_mode)) ports.push_back(n);
      }
      return ports;
    };
    platform.probePort = [comDir](int n) {
      ql::PosixSerialPort port(comDir);
      try {
        port.SetCommPort(static_cast<std::int16_t>(n));
        port.SetPortOpen(true);
        port.SetPortOpen(false);
        return ql::cli::PortProbe{ql::cli::PortState::Free, ""};
      } catch (const ql::SerialError& e) {
        const std::string why = e.what();
        const bool held = why.find("in use") != std::string::npos;
        return ql::cli::PortProbe{held ? ql::cli::PortState::Held : ql::cli::PortState::Absent,
                                  why};
      }
    };
    // One control object here: the built-in one, with the service object
    // in this process (--direct changes nothing).
    platform.makeControl = [&](bool, std::string* which, std::string*) {
      *which = "built-in";
      return std::unique_ptr<ql::OPOSScale>(
          std::make_unique<ql::ScaleControl>(registry, host.factory));
    };
    return ql::cli::Run(args, platform, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "qlbalance: " << e.what() << "\n";
    return ql::cli::kExitFailure;
  }
}
