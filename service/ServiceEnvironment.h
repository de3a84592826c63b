// The platform services a service object instance runs on.
#pragma once

#include <functional>
#include <memory>

#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/SerialPort.h"

namespace ql {

struct ServiceEnvironment {
  Registry& registry;
  MessagePump& pump;
  Dialogs& dialogs;
  // The instance's serial port: borrowed when set, else made by
  // createSerialPort, else the platform's own port.
  SerialPort* serialPort = nullptr;
  std::function<std::unique_ptr<SerialPort>()> createSerialPort;
};

}  // namespace ql
