/*
 * Registers the ProgID with the factory; each creation makes a TracedServiceObject from a copy of
 * the environment.
 */
#include "service/ServiceRegistration.h"

#include "common/basWinReg.h"
#include "service/TracedServiceObject.h"

namespace ql {

void RegisterQLBalanceSvc(ServiceObjectFactory& factory, const ServiceEnvironment& environment) {
  factory.Register(profile::kProgId, [environment]() -> std::unique_ptr<ServiceObject> {
    return std::make_unique<TracedServiceObject>(environment);
  });
}

}  // namespace ql
