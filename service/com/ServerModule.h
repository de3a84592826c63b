// Module-wide state of QLBalanceSvc.dll: its handle, the count of live
// objects and locks that DllCanUnloadNow answers from, the cached type info.
#pragma once

// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include "service/ServiceVersion.h"
// clang-format on

namespace ql::com {

HMODULE ServerModule();
void ObjectCreated();
void ObjectDestroyed();
void LockServer(bool lock);
bool ServerInUse();

// The type info of _clsQLSCL from the DLL's embedded type library, with a
// reference for the caller; nullptr (and hr) when it cannot be loaded.
HRESULT LoadInterfaceTypeInfo(ITypeInfo** info);

// Major, minor and revision from the DLL's own version resource.
bool ReadModuleVersion(ComponentVersion* version);

// Creates a clsQLSCL COM object (one reference) and queries riid.
HRESULT CreateServiceObject(REFIID riid, void** out);

}  // namespace ql::com
