// Makes clsQLSCL creatable by its ProgID through a ServiceObjectFactory.
#pragma once

#include "contract/ServiceObjectFactory.h"
#include "service/ServiceEnvironment.h"

namespace ql {

// Each instance made gets the environment's registry, pump and dialogs and,
// unless the environment lends one, a serial port of its own.
void RegisterQLBalanceSvc(ServiceObjectFactory& factory, const ServiceEnvironment& environment);

}  // namespace ql
