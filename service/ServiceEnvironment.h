// The platform services a service object instance runs on.
#pragma once

#include <functional>
#include <memory>

#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/SerialPort.h"
#include "service/ItPanel.h"

namespace ql {

struct ServiceEnvironment {
  Registry& registry;
  MessagePump& pump;
  Dialogs& dialogs;
  // The instance's serial port: borrowed when set, else made by
  // createSerialPort, else the platform's own port.
  SerialPort* serialPort = nullptr;
  std::function<std::unique_ptr<SerialPort>()> createSerialPort;
  // The interactive test panel; a HeadlessItPanel without a pump when unset.
  std::function<std::unique_ptr<ItPanel>()> createItPanel = {};
};

}  // namespace ql
