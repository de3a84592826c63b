// qlbalance, the console companion of the tool: the commands, their output
// (text or JSON) and their exit codes, over a small table of what the
// platform provides. It never shows a window and never waits without a
// bound; only export's file, import and trace write anything.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "common/Registry.h"
#include "control/OPOSScale.h"

namespace ql::cli {

// The exit codes: stable across versions, listed in the README and by
// --help. New codes may be added; none is ever renumbered.
enum ExitCode : int {
  kExitSuccess = 0,
  kExitFailure = 1,        // anything not below (a control object that cannot be made, a file)
  kExitUsage = 2,          // the command line, or a command this machine refuses
  kExitNoProfile = 3,      // no such profile
  kExitHeld = 4,           // the port is held by another application
  kExitNoReply = 5,        // no reply from the scale
  kExitScaleError = 6,     // the scale answered, but not with a usable result
  kExitAccessRefused = 7,  // the registry or the file refused the change
  kExitBadProfile = 8,     // the profile names no usable port or settings, or the port is absent
  kExitBadFile = 9,        // a .reg file refused: it does not parse or is not one safe profile
  kExitExists = 10,        // import: a profile of that name exists already
};

enum class PortState { Free, Held, Absent };
struct PortProbe {
  PortState state = PortState::Absent;
  std::string reason;  // the system's words when not free
};

struct Platform {
  Registry& registry;
  // "x64", "x86" or "linux": which registry view and control objects these are.
  std::string width;
  // Whether someone can see a window here (the interactive health check).
  bool desktop = false;
  // The serial ports present on this machine, in order.
  std::function<std::vector<int>()> presentPorts;
  // Opens and closes the port at once: is it there, and is it free?
  std::function<PortProbe(int port)> probePort;
  // A control object: the installed standard one, or with direct the
  // service object without it. Null with *why when none can be made;
  // *which names the one made.
  std::function<std::unique_ptr<OPOSScale>(bool direct, std::string* which, std::string* why)>
      makeControl;
  // Closes this thread's visible windows (the test panel) once ms have
  // passed, so that a check that waits on a person still ends in time; the
  // second says whether it had to. Absent where no window can be shown.
  std::function<void(std::uint32_t ms)> armWindowLimit;
  std::function<bool()> disarmWindowLimit;
};

// Runs one command line (without the program's name); writes to out (the
// result, or the JSON object) and err (failures and remarks in text mode).
int Run(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
        std::ostream& err);

// The exit code table, as --help and the README show it.
std::string ExitCodeTable();

}  // namespace ql::cli
