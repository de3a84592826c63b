// The control object's side of COM on Windows: a service object created by
// ProgID and driven late-bound by name, and the IDispatch through which that
// service object calls SOData and SOError back.
#pragma once

// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <memory>
#include <string>

#include "contract/ServiceObject.h"
#include "contract/ServiceObjectFactory.h"
// clang-format on

namespace ql::com {

// CoCreateInstance of progId (the calling thread must have entered an
// apartment); nullptr when the class is unknown or cannot be created.
std::unique_ptr<ServiceObject> CreateComServiceObject(const std::string& progId);

// The IDispatch handed to a service object's OpenService: SOData and
// SOError by name, forwarded to control (one reference for the caller).
// Detach it when control goes away; later callbacks then fail.
IDispatch* CreateControlObjectDispatch(ControlObject* control);
void DetachControlObjectDispatch(IDispatch* dispatch);

// Makes factory create progId through COM.
void RegisterComServiceObject(ServiceObjectFactory& factory, const std::string& progId);

}  // namespace ql::com
