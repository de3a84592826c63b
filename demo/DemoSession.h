// The point-of-sale session of the demo, through the built-in OPOS Scale
// control object, on whatever service object the factory creates: the
// portable class natively, the registered COM server on Windows.
#pragma once

#include <functional>
#include <string>

#include "common/MessagePump.h"
#include "common/Registry.h"
#include "contract/ServiceObjectFactory.h"

namespace ql::demo {

// Changes the scale simulator's state; true when it agreed.
using SimulatorControl = std::function<bool(const std::string& line)>;

// Where a test runner plays the simulator: "sim> LINE" out, its answer in.
bool RelayToSimulator(const std::string& line);

// Creates (or reuses) the profile on serialPort and runs the session,
// printing every call; returns the number of unexpected outcomes.
int RunSession(Registry& registry, ServiceObjectFactory& factory, MessagePump& pump,
               const SimulatorControl& simulate, const std::string& profileName,
               const std::string& serialPort);

}  // namespace ql::demo
