// Makes clsQLSCL creatable by its ProgID through a ServiceObjectFactory.
#pragma once

#include "service/ServiceEnvironment.h"
#include "service/ServiceObjectFactory.h"

namespace ql {

// Each instance made gets the environment's registry, pump and dialogs and,
// unless the environment lends one, a serial port of its own.
void RegisterQLBalanceSvc(ServiceObjectFactory& factory, const ServiceEnvironment& environment);

}  // namespace ql
