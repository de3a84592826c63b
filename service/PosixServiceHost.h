// The service object hosted in this process on Linux: the system's registry
// file, pump and dialogs, ports under a device directory, trace files on
// disk, and clsQLSCL registered by its ProgID in a factory. The environment
// refers to the members, so a host stays where it was made.
#pragma once

#include <memory>
#include <string>

#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/posix/PosixSerialPort.h"
#include "common/posix/PosixTraceFile.h"
#include "contract/ServiceObjectFactory.h"
#include "service/ServiceEnvironment.h"
#include "service/ServiceRegistration.h"

namespace ql {

struct PosixServiceHost {
  explicit PosixServiceHost(const std::string& comDir)
      : registry(CreateSystemRegistry()),
        pump(CreateSystemMessagePump()),
        dialogs(CreateSystemDialogs()),
        environment{*registry, *pump, *dialogs, nullptr,
                    [comDir] { return std::make_unique<PosixSerialPort>(comDir); }} {
    environment.openTraceFile = [](const std::string& path, std::string* why) {
      return OpenPosixTraceFile(path, why);
    };
    RegisterQLBalanceSvc(factory, environment);
  }
  PosixServiceHost(const PosixServiceHost&) = delete;
  PosixServiceHost& operator=(const PosixServiceHost&) = delete;

  std::unique_ptr<Registry> registry;
  std::unique_ptr<MessagePump> pump;
  std::unique_ptr<Dialogs> dialogs;
  ServiceEnvironment environment;
  ServiceObjectFactory factory;
};

}  // namespace ql
