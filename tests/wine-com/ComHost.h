// What the Wine COM test programs need as hosts: a message pump that sleeps,
// the variants control objects pass, and the DLL's unload answer.
// Include after common/win32/ComSupport.h.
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

// An IDispatch that lives on the test's stack: counts its references and
// serves IUnknown, IDispatch and one more interface the caller names (an
// event interface); the members it answers are the subclass's.
class StackDispatch : public IDispatch {
 public:
  explicit StackDispatch(const IID& also = IID_IDispatch) : also_(also) {}
  virtual ~StackDispatch() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return ql::com::AnswerQuery(riid, out, {{IID_IDispatch, this}, {also_, this}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  long refs = 1;

 private:
  IID also_;
};

// The control object's two callbacks as a service object looks them up:
// SOData 1, SOError 2, anything else 0.
inline DISPID ControlCallbackId(const wchar_t* name) {
  if (lstrcmpiW(name, L"SOData") == 0) return 1;
  if (lstrcmpiW(name, L"SOError") == 0) return 2;
  return 0;
}

}  // namespace com_host
