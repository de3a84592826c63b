// A point-of-sale session with the Quarlon scale, through the built-in OPOS
// Scale control object, against the scale simulator on a pseudo-terminal.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/posix/PosixSerialPort.h"
#include "demo/DemoSession.h"
#include "service/PosixServiceHost.h"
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

// An unset variable reads as empty, and empty means "not given" everywhere below, so a variable
// set to an empty value is treated like an unset one.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Looks in order at QLBALANCE_SIM, then qlscale-sim in the running program's directory (taken from
// /proc/self/exe, or from argv0 when that cannot be resolved), and finally the bare name, left to
// the PATH search.
std::string FindSimulator(const char* argv0) {
  if (std::string s = Env("QLBALANCE_SIM"); !s.empty()) return s;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) self = argv0;
  std::filesystem::path beside = self.parent_path() / "qlscale-sim";
  if (std::filesystem::exists(beside, ec)) return beside.string();
  return "qlscale-sim";
}

}  // namespace

int main(int argc, char** argv) {
  std::string registryPath = Env("QLBALANCE_REGISTRY");
  std::string comDir = Env("QLBALANCE_COMDIR");
  std::string simulator;
  std::string profileName = "demo";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument by advancing i; an option given last without its value exits with
    // 2.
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
  // The option is written back into QLBALANCE_REGISTRY, overwriting any existing value, so code
  // that reads the variable sees it.
  if (!registryPath.empty()) setenv("QLBALANCE_REGISTRY", registryPath.c_str(), 1);
  if (comDir.empty()) comDir = ql::DefaultDeviceDirectory();
  if (simulator.empty()) simulator = FindSimulator(argv[0]);
  std::error_code ec;
  // Errors are collected in ec and ignored here; a directory that cannot be made surfaces later as
  // a failure to create the link or open the registry.
  std::filesystem::create_directories(comDir, ec);
  if (!registryPath.empty())
    std::filesystem::create_directories(std::filesystem::path(registryPath).parent_path(), ec);

  // The simulator's pseudo-terminal is linked as com1, which matches the "COM1" given to
  // RunSession.
  const std::string link = (std::filesystem::path(comDir) / "com1").string();
  std::unique_ptr<ql::sim::SimulatorProcess> sim;
  try {
    // A simulator that cannot be started is reported and ends the program with 1 before any
    // session.
    sim = std::make_unique<ql::sim::SimulatorProcess>(simulator, link, std::vector<std::string>{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qlbalance-demo: %s\n", e.what());
    return 1;
  }
  // One state line to the scale; true when it answers "ok".
  auto control = [&sim](const std::string& line) {
    try {
      // Any exception from the command counts as a refusal, so RunSession sees false instead of an
      // unwinding session.
      return sim->Command(line).rfind("ok", 0) == 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  try {
    // The host is built inside the try, so its construction errors also end in exit 1; any nonzero
    // failure count collapses to 1.
    ql::PosixServiceHost host(comDir);
    return ql::demo::RunSession(*host.registry, host.factory, *host.pump, control, profileName,
                                "COM1") == 0
               ? 0
               : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qlbalance-demo: %s\n", e.what());
    return 1;
  }
}
