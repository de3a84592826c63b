// The standard OPOS Scale control object installed on the machine (ProgID
// "OPOS.Scale"), reached exactly as a point-of-sale application reaches it:
// every member by name through IDispatch, the events through a sink on its
// _IOPOSScaleEvents connection point. The calling thread must have entered a
// single-threaded apartment and must dispatch its messages, on which the
// events arrive.
#pragma once

// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <memory>

#include "control/OPOSScale.h"
// clang-format on

namespace ql::com {

inline constexpr const wchar_t* kStandardScaleProgId = L"OPOS.Scale";

// The control object, or nullptr with the reason in *failure: REGDB_E_CLASSNOTREG
// (or CO_E_CLASSSTRING) when none is installed.
std::unique_ptr<OPOSScale> CreateStandardScaleControl(HRESULT* failure = nullptr);

// Whether failure means that no standard control object is installed, as
// opposed to one that is installed but could not be started.
bool IsNotInstalled(HRESULT failure);

// The text of a COM error, for the installer.
std::string DescribeHresult(HRESULT hr);

}  // namespace ql::com
