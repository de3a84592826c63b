// The control object as the service object calls it back: SOData and
// SOError on the IDispatch given to OpenService, bound by name at each call.
#pragma once

// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include "contract/ServiceObject.h"
// clang-format on

namespace ql::com {

class DispatchControlObject : public ControlObject {
 public:
  // Holds a reference to control from construction to destruction.
  explicit DispatchControlObject(IDispatch* control) : control_(control) {}

  bool SOData(std::int32_t& Status) override;
  bool SOError(std::int32_t& ResultCode, std::int32_t& ResultCodeExtended, std::int32_t& ErrorLocus,
               std::int32_t& ErrorResponse) override;
  bool SOStatusUpdate(std::int32_t Data) override;

  IDispatch* Dispatch() const { return control_.Get(); }

 private:
  // Arguments in call order; each passes as VT_I4|VT_BYREF, or as VT_I4
  // (a copy) when byValue.
  bool CallByName(const wchar_t* name, std::int32_t* const* args, unsigned count,
                  bool byValue = false);

  Ref<IDispatch> control_;
};

}  // namespace ql::com
