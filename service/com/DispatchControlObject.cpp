#include "service/com/DispatchControlObject.h"

namespace ql::com {

bool DispatchControlObject::CallByName(const wchar_t* name, std::int32_t* const* args,
                                       unsigned count, bool byValue) {
  if (!control_) return false;
  // Keeps the control object alive even if it lets go of us inside the call.
  Ref<IDispatch> target = control_;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return false;

  // Each argument is a long of the caller's (LONG and int32_t share a
  // representation on every Windows ABI), so written-back values land there.
  static_assert(sizeof(LONG) == sizeof(std::int32_t));
  VARIANTARG argv[4];
  if (count > 4) return false;
  for (unsigned i = 0; i < count; ++i) {
    VARIANTARG& v = argv[count - 1 - i];  // DISPPARAMS holds them last first
    VariantInit(&v);
    if (byValue) {
      V_VT(&v) = VT_I4;
      V_I4(&v) = *args[i];
    } else {
      V_VT(&v) = VT_I4 | VT_BYREF;
      V_I4REF(&v) = reinterpret_cast<LONG*>(args[i]);
    }
  }
  DISPPARAMS params{argv, nullptr, count, 0};
  Variant result;
  EXCEPINFO excep{};
  UINT argErr = 0;
  HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                              &result.v, &excep, &argErr);
  if (hr == DISP_E_EXCEPTION) {
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
  return SUCCEEDED(hr);
}

bool DispatchControlObject::SOData(std::int32_t& Status) {
  try {
    std::int32_t* args[] = {&Status};
    return CallByName(L"SOData", args, 1);
  } catch (...) {
    return false;
  }
}

bool DispatchControlObject::SOError(std::int32_t& ResultCode, std::int32_t& ResultCodeExtended,
                                    std::int32_t& ErrorLocus, std::int32_t& ErrorResponse) {
  try {
    std::int32_t* args[] = {&ResultCode, &ResultCodeExtended, &ErrorLocus, &ErrorResponse};
    return CallByName(L"SOError", args, 4);
  } catch (...) {
    return false;
  }
}

bool DispatchControlObject::SOStatusUpdate(std::int32_t Data) {
  try {
    std::int32_t* args[] = {&Data};
    return CallByName(L"SOStatusUpdate", args, 1, /*byValue=*/true);
  } catch (...) {
    return false;
  }
}

}  // namespace ql::com
