// The platform services a service object instance runs on.
#pragma once

#include <functional>
#include <memory>

#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/SerialPort.h"
#include "common/StatisticsStore.h"
#include "common/TraceLog.h"
#include "service/InteractiveTestPanel.h"

namespace ql {

// Keeps an instance alive for as long as it exists; empty when nothing
// needs holding.
using InstanceHold = std::shared_ptr<void>;

struct ServiceEnvironment {
  Registry& registry;
  MessagePump& pump;
  Dialogs& dialogs;
  // The instance's serial port: borrowed when set, else made by
  // createSerialPort, which is then required (the core picks no platform).
  SerialPort* serialPort = nullptr;
  std::function<std::unique_ptr<SerialPort>()> createSerialPort = {};
  // The interactive test panel; a HeadlessInteractiveTestPanel without a pump when unset.
  std::function<std::unique_ptr<InteractiveTestPanel>()> createInteractiveTestPanel = {};
  // Taken by every entry from the message pump into the instance, for the
  // whole entry: the control object may let go of its last reference from
  // inside a callback made there, and the instance must outlive the code
  // still running on it. Unset when the owner keeps the instance alive by
  // other means.
  std::function<InstanceHold()> holdInstance = {};
  // Opens the trace log's file; unset, no log is ever written.
  TraceFileOpener openTraceFile = {};
  // Opens the statistics store of a device (a device opened with the 1.14
  // face counts); unset, such a device reports statistics as unavailable.
  std::function<std::unique_ptr<StatisticsStore>(const std::string& device, std::string* why)>
      openStatistics = {};
  // Where the instance writes its exchanges and events; set by the layer
  // that owns the log (TracedServiceObject).
  TraceLog* trace = nullptr;
};

}  // namespace ql
