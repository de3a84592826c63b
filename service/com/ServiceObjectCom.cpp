// The COM class clsQLSCL: the dual interface _clsQLSCL over the portable
// clsQLSCL, with IDispatch through the embedded type library.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "QLBalanceSvc.h"
#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/basWinReg.h"
#include "common/win32/Win32Dialogs.h"
#include "common/win32/Win32MessagePump.h"
#include "common/win32/Win32TraceFile.h"
#include "service/ServiceEnvironment.h"
#include "contract/ServiceErrors.h"
#include "service/TracedServiceObject.h"
#include "service/clsQLSCL.h"
#include "service/com/DispatchControlObject.h"
#include "service/com/InteractiveTestPanelWindow.h"
#include "service/com/ServerModule.h"
// clang-format on

namespace ql::com {
namespace {

const wchar_t* const kErrorSource = profile::kProgIdWide;

// What one instance runs on: its own registry view, dialogs and a pump whose
// message-only window carries the timers (the hidden forms). Each tick that
// window dispatches holds the instance.
struct Backends {
  explicit Backends(std::function<InstanceHold()> hold)
      : pump(CreateWin32MessagePump(std::move(hold))) {}
  std::unique_ptr<Registry> registry = CreateSystemRegistry();
  std::unique_ptr<MessagePump> pump;
  // The host's window owns the boxes, as it owns its own: they keep it still
  // and hand the activation back to it.
  std::unique_ptr<Dialogs> dialogs =
      CreateOwnedDialogs([] { return static_cast<void*>(CallerWindow()); });
};

// Counts an object for DllCanUnloadNow from before any part of it exists
// until every part of it is gone.
struct ModuleObject {
  ModuleObject() { ObjectCreated(); }
  ~ModuleObject() { ObjectDestroyed(); }
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;
};

// Where a failing member leaves its error for the Invoke that called it.
// Each Invoke has its own, so a call made inside a pumped wait of another
// (from an event handler or a timer) cannot hand its error to the call that
// is waiting.
struct CallError {
  bool raised = false;
  HRESULT hr = S_OK;
  std::string description;
};

// The service object's version: the DLL's own version resource, else the
// numbers it was built with.
ComponentVersion ThisComponentVersion() {
  ComponentVersion v;
  if (ReadModuleVersion(&v)) return v;
  return ServiceComponentVersion();
}

class ServiceObjectCom final
    : public RefCounted<_clsQLSCL114, ISupportErrorInfo, IProvideClassInfo> {
 public:
  // Raises what the core raises at creation (VersionOverflowError).
  explicit ServiceObjectCom(ITypeInfo* typeInfo)
      : typeInfo_(typeInfo),
        backends_([this] { return Hold(); }),
        so_(std::make_unique<TracedServiceObject>(Environment(), ThisComponentVersion())) {}

  ~ServiceObjectCom() {
    // The control object goes first, as the class's own teardown has it;
    // an open device is not closed, dropping the core closes its port.
    so_->Core().ForgetControlObject();
    control_.reset();
    so_.reset();
  }

  // ---- IUnknown ----
  // Releasing the last reference destroys the object at once; every entry
  // from the message pump takes a Hold, so that happens only once the code
  // that runs on the object has returned.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    _clsQLSCL114* self = this;
    return AnswerQuery(riid, out,
                       {{IID__clsQLSCL114, self},
                        {IID__clsQLSCL, static_cast<_clsQLSCL*>(self)},
                        {IID_IDispatch, self},
                        {IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)},
                        {IID_IProvideClassInfo, static_cast<IProvideClassInfo*>(this)}});
  }

  // ---- ISupportErrorInfo, IProvideClassInfo ----
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, IID__clsQLSCL) || IsEqualIID(riid, IID__clsQLSCL114) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    Ref<ITypeLib> lib;
    UINT index = 0;
    HRESULT hr = typeInfo_->GetContainingTypeLib(lib.Put(), &index);
    if (FAILED(hr)) return hr;
    return lib->GetTypeInfoOfGuid(CLSID_clsQLSCL, info);
  }

  // ---- IDispatch ----
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    typeInfo_->AddRef();
    *info = typeInfo_.Get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    try {
      return DispGetIDsOfNames(typeInfo_.Get(), names, count, ids);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;

  // ---- _clsQLSCL ----
  HRESULT STDMETHODCALLTYPE get_mlng_pErrorResponse(LONG* value) override {
    return Out(value, [&] { *value = so_->get_mlng_pErrorResponse(); });
  }
  HRESULT STDMETHODCALLTYPE put_mlng_pErrorResponse(LONG value) override {
    return Call([&] { so_->put_mlng_pErrorResponse(value); });
  }
  HRESULT STDMETHODCALLTYPE OpenService(BSTR str_DeviceClass, BSTR str_DeviceName,
                                        IDispatch* pDispatch, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = Open(str_DeviceClass, str_DeviceName, pDispatch); });
  }
  HRESULT STDMETHODCALLTYPE CloseService(LONG* pResult) override {
    return Out(pResult, [&] {
      *pResult = so_->CloseService();
      DropReleasedControlObject();
    });
  }
  HRESULT STDMETHODCALLTYPE ClaimDevice(LONG lng_Timeout, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->ClaimDevice(lng_Timeout); });
  }
  HRESULT STDMETHODCALLTYPE ReleaseDevice(LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->ReleaseDevice(); });
  }
  HRESULT STDMETHODCALLTYPE CheckHealth(LONG lLevel, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->CheckHealth(lLevel); });
  }
  HRESULT STDMETHODCALLTYPE ClearInput(LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->ClearInput(); });
  }
  HRESULT STDMETHODCALLTYPE COFreezeEvents(LONG bFreeze, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->COFreezeEvents(bFreeze); });
  }
  HRESULT STDMETHODCALLTYPE DirectIO(LONG lCommand, LONG pData, BSTR pString,
                                     LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->DirectIO(lCommand, pData, FromBstr(pString)); });
  }
  HRESULT STDMETHODCALLTYPE GetOpenResult(LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->GetOpenResult(); });
  }
  HRESULT STDMETHODCALLTYPE ReadWeight(LONG* pWeightData, LONG lTimeout, LONG* pResult) override {
    if (!pWeightData) return E_POINTER;
    return Out(pResult, [&] {
      std::int32_t weight = *pWeightData;
      *pResult = so_->ReadWeight(weight, lTimeout);
      *pWeightData = weight;
    });
  }
  HRESULT STDMETHODCALLTYPE ZeroScale(LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->ZeroScale(); });
  }
  HRESULT STDMETHODCALLTYPE get_SalesPrice(CY* pResult) override {
    return Out(pResult, [&] { pResult->int64 = so_->get_SalesPrice(); });
  }
  HRESULT STDMETHODCALLTYPE get_UnitPrice(CY* pResult) override {
    return Out(pResult, [&] { pResult->int64 = so_->get_UnitPrice(); });
  }
  HRESULT STDMETHODCALLTYPE put_UnitPrice(CY value) override {
    return Call([&] { so_->put_UnitPrice(value.int64); });
  }
  HRESULT STDMETHODCALLTYPE get_WeightUnit(LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->get_WeightUnit(); });
  }
  HRESULT STDMETHODCALLTYPE get_WeightUnits(LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->get_WeightUnits(); });
  }
  HRESULT STDMETHODCALLTYPE GetPropertyNumber(LONG lng_PropIndex, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->GetPropertyNumber(lng_PropIndex); });
  }
  HRESULT STDMETHODCALLTYPE GetPropertyString(LONG lng_PropIndex, BSTR* pResult) override {
    if (pResult) *pResult = nullptr;
    return Out(pResult, [&] {
      BSTR text = ToBstr(so_->GetPropertyString(lng_PropIndex));
      if (!text) throw std::bad_alloc();
      *pResult = text;
    });
  }
  HRESULT STDMETHODCALLTYPE SetPropertyNumber(LONG lng_PropIndex, LONG lng_Number,
                                              VARIANT* pResult) override {
    return Empty(pResult, [&] { so_->SetPropertyNumber(lng_PropIndex, lng_Number); });
  }
  HRESULT STDMETHODCALLTYPE SetPropertyString(LONG lng_PropIndex, BSTR str_String,
                                              VARIANT* pResult) override {
    return Empty(pResult, [&] { so_->SetPropertyString(lng_PropIndex, FromBstr(str_String)); });
  }
  HRESULT STDMETHODCALLTYPE DisplayText(BSTR sText, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->DisplayText(FromBstr(sText)); });
  }
  HRESULT STDMETHODCALLTYPE GetSalesPrice(CY* pResult) override {
    return Out(pResult, [&] { pResult->int64 = so_->GetSalesPrice(); });
  }
  HRESULT STDMETHODCALLTYPE GetUnitPrice(CY* pResult) override {
    return Out(pResult, [&] { pResult->int64 = so_->GetUnitPrice(); });
  }
  HRESULT STDMETHODCALLTYPE SetUnitPrice(CY cup, VARIANT* pResult) override {
    return Empty(pResult, [&] { so_->SetUnitPrice(cup.int64); });
  }

  // ---- _clsQLSCL114 ----
  HRESULT STDMETHODCALLTYPE ResetStatistics(BSTR StatisticsBuffer, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->ResetStatistics(FromBstr(StatisticsBuffer)); });
  }
  HRESULT STDMETHODCALLTYPE RetrieveStatistics(BSTR* pStatisticsBuffer, LONG* pResult) override {
    if (!pStatisticsBuffer) return E_POINTER;
    return Out(pResult, [&] {
      std::string buffer = FromBstr(*pStatisticsBuffer);
      *pResult = so_->RetrieveStatistics(buffer);
      BSTR text = ToBstr(buffer);
      if (!text) throw std::bad_alloc();
      SysFreeString(*pStatisticsBuffer);
      *pStatisticsBuffer = text;
    });
  }
  HRESULT STDMETHODCALLTYPE UpdateStatistics(BSTR StatisticsBuffer, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->UpdateStatistics(FromBstr(StatisticsBuffer)); });
  }
  HRESULT STDMETHODCALLTYPE CompareFirmwareVersion(BSTR FirmwareFileName, LONG* pResult,
                                                   LONG* pReturn) override {
    if (!pResult) return E_POINTER;
    return Out(pReturn, [&] {
      std::int32_t result = *pResult;
      *pReturn = so_->CompareFirmwareVersion(FromBstr(FirmwareFileName), result);
      *pResult = result;
    });
  }
  HRESULT STDMETHODCALLTYPE UpdateFirmware(BSTR FirmwareFileName, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->UpdateFirmware(FromBstr(FirmwareFileName)); });
  }
  HRESULT STDMETHODCALLTYPE DoPriceCalculating(LONG* pWeightData, LONG* pTare, CY* pUnitPrice,
                                               CY* pUnitPriceX, LONG* pWeightUnitX,
                                               LONG* pWeightNumeratorX, LONG* pWeightDenominatorX,
                                               CY* pPrice, LONG Timeout, LONG* pResult) override {
    if (!pWeightData || !pTare || !pUnitPrice || !pUnitPriceX || !pWeightUnitX ||
        !pWeightNumeratorX || !pWeightDenominatorX || !pPrice)
      return E_POINTER;
    return Out(pResult, [&] {
      std::int32_t weight = *pWeightData, tare = *pTare, unitX = *pWeightUnitX,
                   numerator = *pWeightNumeratorX, denominator = *pWeightDenominatorX;
      Currency unitPrice = pUnitPrice->int64, unitPriceX = pUnitPriceX->int64,
               price = pPrice->int64;
      *pResult = so_->DoPriceCalculating(weight, tare, unitPrice, unitPriceX, unitX, numerator,
                                         denominator, price, Timeout);
      *pWeightData = weight;
      *pTare = tare;
      pUnitPrice->int64 = unitPrice;
      pUnitPriceX->int64 = unitPriceX;
      *pWeightUnitX = unitX;
      *pWeightNumeratorX = numerator;
      *pWeightDenominatorX = denominator;
      pPrice->int64 = price;
    });
  }
  HRESULT STDMETHODCALLTYPE FreezeValue(LONG Item, LONG Freeze, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->FreezeValue(Item, Freeze); });
  }
  HRESULT STDMETHODCALLTYPE ReadLiveWeightWithTare(LONG* pWeightData, LONG* pTare, LONG Timeout,
                                                   LONG* pResult) override {
    if (!pWeightData || !pTare) return E_POINTER;
    return Out(pResult, [&] {
      std::int32_t weight = *pWeightData, tare = *pTare;
      *pResult = so_->ReadLiveWeightWithTare(weight, tare, Timeout);
      *pWeightData = weight;
      *pTare = tare;
    });
  }
  HRESULT STDMETHODCALLTYPE SetPriceCalculationMode(LONG Mode, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->SetPriceCalculationMode(Mode); });
  }
  HRESULT STDMETHODCALLTYPE SetSpecialTare(LONG Mode, LONG Data, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->SetSpecialTare(Mode, Data); });
  }
  HRESULT STDMETHODCALLTYPE SetTarePriority(LONG Priority, LONG* pResult) override {
    return Out(pResult, [&] { *pResult = so_->SetTarePriority(Priority); });
  }
  HRESULT STDMETHODCALLTYPE SetUnitPriceWithWeightUnit(CY UnitPrice, LONG WeightUnit,
                                                       LONG WeightNumerator, LONG WeightDenominator,
                                                       LONG* pResult) override {
    return Out(pResult, [&] {
      *pResult = so_->SetUnitPriceWithWeightUnit(UnitPrice.int64, WeightUnit, WeightNumerator,
                                                 WeightDenominator);
    });
  }

 private:
  ServiceEnvironment Environment() {
    ServiceEnvironment env{*backends_.registry, *backends_.pump, *backends_.dialogs};
    env.createSerialPort = [] { return CreateSystemSerialPort(); };
    env.createInteractiveTestPanel = [this] {
      return std::make_unique<InteractiveTestPanelWindow>([this] { return Hold(); });
    };
    env.holdInstance = [this] { return Hold(); };
    env.openTraceFile = [](const std::string& path, std::string* why) {
      return OpenWin32TraceFile(path, why);
    };
    env.openStatistics = [](const std::string& device, std::string* why) {
      return OpenStatisticsFile(DefaultStatisticsDirectory(), device, why);
    };
    return env;
  }

  // A reference for as long as the returned object lives; none while the
  // object is being destroyed.
  InstanceHold Hold() {
    if (References() <= 0) return nullptr;
    AddRef();
    return InstanceHold(static_cast<_clsQLSCL114*>(this),
                        [](void* self) { static_cast<_clsQLSCL114*>(self)->Release(); });
  }

  std::int32_t Open(BSTR deviceClass, BSTR deviceName, IDispatch* control) {
    std::unique_ptr<DispatchControlObject> offered;
    if (control) offered = std::make_unique<DispatchControlObject>(control);
    // The core keeps the offered control object unless the service was
    // already open, also when the open fails with an error; whichever it
    // holds afterwards is the one we keep alive.
    auto adopt = [&] {
      if (offered && so_->Core().CurrentControlObject() == offered.get())
        control_ = std::move(offered);
      DropReleasedControlObject();
    };
    try {
      std::int32_t rc =
          so_->OpenService(FromBstr(deviceClass), FromBstr(deviceName), offered.get());
      adopt();
      return rc;
    } catch (...) {
      adopt();
      throw;
    }
  }

  // CloseService lets go of the control object; so does the COM reference.
  void DropReleasedControlObject() {
    if (control_ && so_->Core().CurrentControlObject() != control_.get()) control_.reset();
  }

  // Runs one interface call: the instance stays alive even if the control
  // object releases it from a callback, and no exception leaves. The error
  // slot of the Invoke that made the call, if any, is this call's alone:
  // calls nested in its waits find none set and bring their own.
  template <typename F>
  HRESULT Call(F&& body) {
    Ref<IUnknown> keepAlive(static_cast<_clsQLSCL114*>(this));
    CallError* const slot = std::exchange(callError_, nullptr);
    try {
      body();
      return S_OK;
    } catch (const ConversionError& e) {
      return Raise(slot, kTypeMismatch, e.what());
    } catch (const VersionOverflowError& e) {
      return Raise(slot, kOverflow, e.what());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
      return Raise(slot, E_FAIL, e.what());
    } catch (...) {
      return Raise(slot, E_UNEXPECTED, "Unexpected failure in the service object.");
    }
  }
  template <typename T, typename F>
  HRESULT Out(T* out, F&& body) {
    if (!out) return E_POINTER;
    return Call(std::forward<F>(body));
  }
  // The three Set… members return an empty Variant.
  template <typename F>
  HRESULT Empty(VARIANT* out, F&& body) {
    if (out) VariantInit(out);
    return Call(std::forward<F>(body));
  }

  static HRESULT Raise(CallError* slot, HRESULT hr, const std::string& description) {
    const std::string text = description.empty() ? "Service object error." : description;
    if (slot) *slot = CallError{true, hr, text};
    return SetComError(hr, text, IID__clsQLSCL, kErrorSource);
  }

  ModuleObject module_;  // first: counted until the rest is gone
  Ref<ITypeInfo> typeInfo_;
  Backends backends_;
  std::unique_ptr<TracedServiceObject> so_;
  std::unique_ptr<DispatchControlObject> control_;
  // The slot of the Invoke whose member is about to run; its Call takes it.
  CallError* callError_ = nullptr;
};

// Argument conversion for late-bound callers. Control objects pass by-value
// numbers as VT_I4|VT_BYREF or VT_BOOL, script hosts pass variables as
// VT_VARIANT|VT_BYREF; the type info wants exactly the declared types.
class ArgumentCoercion {
 public:
  ~ArgumentCoercion() {
    for (auto& t : temps_) VariantClear(&t.value);
  }

  // Fills converted with the arguments the type info can take; on failure
  // returns the HRESULT and the failing argument's position.
  HRESULT Prepare(const FUNCDESC& fd, const DISPPARAMS& in, UINT* argErr) {
    converted_.assign(in.rgvarg, in.rgvarg + in.cArgs);
    temps_.reserve(in.cArgs);  // BYREF pointers into temps_ must stay put
    for (UINT i = 0; i < in.cArgs; ++i) {
      int param = ParamIndex(fd, in, i);
      if (param < 0 || param >= fd.cParams) continue;  // the type info will refuse it
      const ELEMDESC& ed = fd.lprgelemdescParam[param];
      bool inOut = (ed.paramdesc.wParamFlags & PARAMFLAG_FOUT) != 0;
      HRESULT hr = S_OK;
      if (inOut && ed.tdesc.vt == VT_PTR)
        hr = ByReference(ed.tdesc.lptdesc->vt, i);
      else if (IsPlain(ed.tdesc.vt))
        hr = ByValue(ed.tdesc.vt, i);
      if (FAILED(hr)) {
        if (argErr) *argErr = i;
        return hr;
      }
    }
    out_ = in;
    out_.rgvarg = converted_.empty() ? nullptr : converted_.data();
    return S_OK;
  }

  DISPPARAMS* Params() { return &out_; }

  // By-reference results go back into the caller's VT_VARIANT|VT_BYREF.
  void WriteBack() {
    for (auto& t : temps_) {
      if (!t.writeBackTo) continue;
      VARIANT copy;
      VariantInit(&copy);
      if (SUCCEEDED(VariantCopy(&copy, &t.value))) {
        VariantClear(t.writeBackTo);
        *t.writeBackTo = copy;
      }
    }
  }

 private:
  struct Temp {
    VARIANT value;
    VARIANT* writeBackTo;
  };

  static bool IsPlain(VARTYPE vt) {
    return vt == VT_I4 || vt == VT_BSTR || vt == VT_CY || vt == VT_DISPATCH || vt == VT_BOOL;
  }

  static int ParamIndex(const FUNCDESC& fd, const DISPPARAMS& in, UINT i) {
    if (i < in.cNamedArgs) {
      DISPID named = in.rgdispidNamedArgs[i];
      if (named == DISPID_PROPERTYPUT) return fd.cParams - 1;
      return static_cast<int>(named);
    }
    return static_cast<int>(in.cArgs - 1 - i);
  }

  VARIANT* NewTemp(VARIANT* writeBackTo) {
    temps_.push_back(Temp{{}, writeBackTo});
    VariantInit(&temps_.back().value);
    return &temps_.back().value;
  }

  HRESULT ByValue(VARTYPE want, UINT i) {
    VARIANT& arg = converted_[i];
    if (V_VT(&arg) == want || want == VT_VARIANT) return S_OK;
    VARIANT* t = NewTemp(nullptr);
    HRESULT hr = VariantCopyInd(t, &arg);
    if (SUCCEEDED(hr) && want == VT_DISPATCH && (V_VT(t) == VT_EMPTY || V_VT(t) == VT_NULL)) {
      VariantClear(t);
      V_VT(t) = VT_DISPATCH;
      V_DISPATCH(t) = nullptr;
    } else if (SUCCEEDED(hr)) {
      hr = VariantChangeType(t, t, 0, want);
    }
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    arg = *t;  // a shallow alias: the temp owns it
    return S_OK;
  }

  HRESULT ByReference(VARTYPE want, UINT i) {
    VARIANT& arg = converted_[i];
    if (V_VT(&arg) == (want | VT_BYREF)) return S_OK;
    VARIANT* outer = nullptr;
    if (V_VT(&arg) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(&arg)) {
      VARIANT* inner = V_VARIANTREF(&arg);
      if (V_VT(inner) == (want | VT_BYREF)) {
        arg = *inner;
        return S_OK;
      }
      outer = inner;
    }
    // Anything else passes a converted copy; a variant reference gets the
    // result back.
    VARIANT* t = NewTemp(outer);
    HRESULT hr = VariantCopyInd(t, &arg);
    if (SUCCEEDED(hr)) hr = VariantChangeType(t, t, 0, want);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    VariantInit(&arg);
    V_VT(&arg) = want | VT_BYREF;
    V_BYREF(&arg) = &V_NONE(t);
    return S_OK;
  }

  std::vector<VARIANT> converted_;
  std::vector<Temp> temps_;
  DISPPARAMS out_{};
};

// The type info's function for a dispatch identifier and call kind, in the
// interface or one it extends; *owner is the type info that must release it.
bool FindFunction(ITypeInfo* info, DISPID id, WORD flags, FUNCDESC** found, Ref<ITypeInfo>* owner) {
  Ref<ITypeInfo> keep(info);
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return false;
  UINT count = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  for (UINT f = 0; f < count; ++f) {
    FUNCDESC* fd = nullptr;
    if (FAILED(info->GetFuncDesc(f, &fd))) continue;
    bool kindMatches = (fd->invkind & flags) != 0;
    if (fd->memid == id && kindMatches) {
      *found = fd;
      *owner = keep;
      return true;
    }
    info->ReleaseFuncDesc(fd);
  }
  // The members of the interface it extends.
  HREFTYPE base = 0;
  Ref<ITypeInfo> baseInfo;
  if (SUCCEEDED(info->GetRefTypeOfImplType(0, &base)) &&
      SUCCEEDED(info->GetRefTypeInfo(base, baseInfo.Put())) && baseInfo) {
    TYPEATTR* baseAttr = nullptr;
    if (FAILED(baseInfo->GetTypeAttr(&baseAttr))) return false;
    const bool own = IsEqualGUID(baseAttr->guid, IID_IDispatch);
    baseInfo->ReleaseTypeAttr(baseAttr);
    // IDispatch's own members are not called through here.
    if (!own) return FindFunction(baseInfo.Get(), id, flags, found, owner);
  }
  return false;
}

HRESULT STDMETHODCALLTYPE ServiceObjectCom::Invoke(DISPID id, REFIID riid, LCID, WORD flags,
                                                   DISPPARAMS* params, VARIANT* result,
                                                   EXCEPINFO* excep, UINT* argErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  try {
    Ref<IUnknown> keepAlive(static_cast<_clsQLSCL114*>(this));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    // A property put names its value; a plain put wins over putref.
    WORD kind = flags;
    if (kind & DISPATCH_PROPERTYPUT) kind = DISPATCH_PROPERTYPUT;
    FUNCDESC* fd = nullptr;
    Ref<ITypeInfo> owner;
    if (!FindFunction(typeInfo_.Get(), id, kind, &fd, &owner)) return DISP_E_MEMBERNOTFOUND;
    ArgumentCoercion args;
    HRESULT hr = args.Prepare(*fd, *params, argErr);
    owner->ReleaseFuncDesc(fd);
    if (FAILED(hr)) return hr;

    CallError error;
    CallError* const outer = std::exchange(callError_, &error);
    hr = DispInvoke(static_cast<_clsQLSCL114*>(this), typeInfo_.Get(), id, kind, args.Params(),
                    result, excep, argErr);
    callError_ = outer;
    args.WriteBack();
    if (error.raised) {
      if (excep) {
        if (excep->bstrSource) SysFreeString(excep->bstrSource);
        if (excep->bstrDescription) SysFreeString(excep->bstrDescription);
        if (excep->bstrHelpFile) SysFreeString(excep->bstrHelpFile);
        *excep = EXCEPINFO{};
        excep->bstrSource = SysAllocString(kErrorSource);
        excep->bstrDescription = ToBstr(error.description);
        excep->scode = error.hr;
      }
      return DISP_E_EXCEPTION;
    }
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

HRESULT CreateServiceObject(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Ref<ITypeInfo> info;
  HRESULT hr = LoadInterfaceTypeInfo(info.Put());
  if (FAILED(hr)) return hr;
  try {
    auto* object = new ServiceObjectCom(info.Get());
    hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  } catch (const VersionOverflowError& e) {
    return SetComError(kOverflow, e.what(), IID__clsQLSCL, kErrorSource);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return SetComError(E_FAIL, e.what(), IID__clsQLSCL, kErrorSource);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace ql::com
