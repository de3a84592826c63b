// What the Wine COM test programs need as hosts: a message pump that sleeps,
// the variants control objects pass, and the DLL's unload answer.
// Include after service/com/ComSupport.h.
#pragma once

#include <functional>

namespace com_host {

// Runs the thread's messages for ms milliseconds, sleeping in between: timers
// and the control object's events come as window messages.
inline void PumpFor(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

// Pumps until done() or ms milliseconds; reports whether done() came true.
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() >= end) return false;
    PumpFor(20);
  }
  return true;
}

inline VARIANT Long(LONG v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_I4;
  V_I4(&r) = v;
  return r;
}
inline VARIANT LongRef(LONG* p) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_I4 | VT_BYREF;
  V_I4REF(&r) = p;
  return r;
}
inline VARIANT Bool(bool b) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_BOOL;
  V_BOOL(&r) = b ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}

// DllCanUnloadNow of the loaded service object DLL; S_OK when not loaded.
inline HRESULT ServiceDllCanUnload() {
  using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
  HMODULE m = GetModuleHandleA("QLBalanceSvc.dll");
  if (!m) return S_OK;
  auto fn =
      reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(m, "DllCanUnloadNow")));
  return fn ? fn() : E_FAIL;
}

}  // namespace com_host
