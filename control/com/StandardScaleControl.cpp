// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include "control/com/StandardScaleControl.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "control/com/ByReference.h"
// clang-format on

namespace ql::com {
namespace {

// The control object's source interface _IOPOSScaleEvents and the events
// of it that the host handles.
const IID kDIID_IOPOSScaleEvents = {
    0xCCB90173, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
// Creates the standard scale control object by ProgID, hooks an EventSink into its event
// connection point, and wraps both in StandardScaleControl, which forwards each OPOSScale member
// late-bound by name. Events from the control object arrive at EventSink::Invoke and reach the
// ScaleControlHost passed to SetHost. Unlike a failed service object call, any failed call, lookup
// or conversion here raises AutomationError. On destruction the sink is made deaf before the
// connection is cut, so events arriving late are dropped. DirectIOEvent is accepted but ignored,
// and any other event id is refused.
constexpr DISPID kDataEvent = 1, kDirectIOEvent = 2, kErrorEvent = 3, kStatusUpdateEvent = 5;

// The host's side of the connection point. It outlives the control object
// when the control object still holds it; Detach makes it deaf then.
class EventSink final : public NamedDispatch {
 public:
  EventSink()
      : NamedDispatch({{L"DataEvent", kDataEvent},
                       {L"DirectIOEvent", kDirectIOEvent},
                       {L"ErrorEvent", kErrorEvent},
                       {L"StatusUpdateEvent", kStatusUpdateEvent}}) {}
  // Without a host, events are still accepted and then dropped.
  void SetHost(ScaleControlHost* host) { host_ = host; }
  void Detach() { host_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return AnswerQuery(riid, out, {{IID_IDispatch, this}, {kDIID_IOPOSScaleEvents, this}});
  }
  // Every accepted event returns S_OK, including those dropped for lack of a host.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT* argErr) override {
    try {
      // Cleared first so every return path leaves the result empty.
      if (result) VariantInit(result);
      // Arguments come last first.
      auto arg = [&](UINT position) -> VARIANT& {
        // Called only after the params null check below. arg(0) is the first argument in call
        // order, so for ErrorEvent arg(3) is rgvarg[0].
        return params->rgvarg[params->cArgs - 1 - position];
      };
      // DataEvent and StatusUpdateEvent carry one Long, ErrorEvent four; 0 marks ids handled
      // specially or not at all.
      const UINT expected = id == kDataEvent || id == kStatusUpdateEvent ? 1
                            : id == kErrorEvent                          ? 4
                                                                         : 0;
      if (id == kDirectIOEvent) return S_OK;  // not handled
      if (expected == 0) return DISP_E_MEMBERNOTFOUND;
      if (!params || params->cArgs != expected) return DISP_E_BADPARAMCOUNT;
      LONG values[4] = {};
      for (UINT i = 0; i < expected; ++i) {
        // Any argument that isn't readable as a Long rejects the whole event before the host sees
        // it.
        if (!ReadLong(arg(i), &values[i])) {
          if (argErr) *argErr = expected - 1 - i;
          return DISP_E_TYPEMISMATCH;
        }
      }
      // Kept alive through a handler that lets go of the control object.
      Ref<IDispatch> self(this);
      // Read once, so the host used throughout the call is the one present when the event arrived.
      ScaleControlHost* host = host_;
      if (!host) return S_OK;
      if (id == kDataEvent) {
        host->DataEvent(values[0]);
      } else if (id == kStatusUpdateEvent) {
        host->StatusUpdateEvent(values[0]);
      } else {
        // The host may change the error response; it is written back into the control object's
        // by-reference fourth argument.
        std::int32_t response = values[3];
        host->ErrorEvent(values[0], values[1], values[2], response);
        WriteLong(arg(3), response);
      }
      return S_OK;
    } catch (...) {
      // Exceptions from a host handler are turned into E_UNEXPECTED rather than crossing into the
      // control object.
      return E_UNEXPECTED;
    }
  }

 private:
  // Private, so the sink ends only through Release.
  ~EventSink() override = default;
  ScaleControlHost* host_ = nullptr;
};

class StandardScaleControl final : public OPOSScale {
 public:
  StandardScaleControl(IDispatch* control, IConnectionPoint* point, EventSink* sink, DWORD cookie)
      : control_(control), point_(point), sink_(sink), cookie_(cookie) {}
  // Detach comes first so that no event during or after Unadvise reaches a host. Unadvise's result
  // is not checked.
  ~StandardScaleControl() override {
    sink_->Detach();
    point_->Unadvise(cookie_);
  }
  // A copy would call Unadvise a second time with the same cookie.
  StandardScaleControl(const StandardScaleControl&) = delete;
  StandardScaleControl& operator=(const StandardScaleControl&) = delete;

  void SetHost(ScaleControlHost* host) override { sink_->SetHost(host); }

  std::int32_t Open(const std::string& DeviceName) override {
    return Method(L"Open", {Text(DeviceName)});
  }
  std::int32_t Close() override { return Method(L"Close", {}); }
  std::int32_t ClaimDevice(std::int32_t Timeout) override {
    return Method(L"ClaimDevice", {Long(Timeout)});
  }
  std::int32_t ReleaseDevice() override { return Method(L"ReleaseDevice", {}); }
  std::int32_t CheckHealth(std::int32_t Level) override {
    return Method(L"CheckHealth", {Long(Level)});
  }
  std::int32_t ClearInput() override { return Method(L"ClearInput", {}); }
  std::int32_t DirectIO(std::int32_t Command, std::int32_t& pData, std::string& pString) override {
    LongByReference data(pData);
    TextByReference text(pString);
    // The third argument carries the text by reference. Both values are copied back after the
    // call, but only if it doesn't raise.
    const std::int32_t rc = Method(L"DirectIO", {Long(Command), data.Arg(), text.Arg()});
    pData = data.Value();
    pString = text.Value();
    return rc;
  }
  std::int32_t ReadWeight(std::int32_t& WeightData, std::int32_t Timeout) override {
    LongByReference weight(WeightData);
    const std::int32_t rc = Method(L"ReadWeight", {weight.Arg(), Long(Timeout)});
    WeightData = weight.Value();
    return rc;
  }
  std::int32_t ZeroScale() override { return Method(L"ZeroScale", {}); }
  std::int32_t DisplayText(const std::string& Data) override {
    return Method(L"DisplayText", {Text(Data)});
  }

  std::int32_t ControlObjectVersion() override { return GetLong(L"ControlObjectVersion"); }
  std::string ControlObjectDescription() override { return GetString(L"ControlObjectDescription"); }
  std::int32_t OpenResult() override { return GetLong(L"OpenResult"); }

  std::string CheckHealthText() override { return GetString(L"CheckHealthText"); }
  // Boolean properties come back as whatever OposBool makes of the non-zero test; see GetBool.
  std::int32_t Claimed() override { return GetBool(L"Claimed"); }
  std::int32_t DeviceEnabled() override { return GetBool(L"DeviceEnabled"); }
  void SetDeviceEnabled(std::int32_t value) override { PutBool(L"DeviceEnabled", value); }
  std::int32_t FreezeEvents() override { return GetBool(L"FreezeEvents"); }
  void SetFreezeEvents(std::int32_t value) override { PutBool(L"FreezeEvents", value); }
  std::int32_t ResultCode() override { return GetLong(L"ResultCode"); }
  std::int32_t ResultCodeExtended() override { return GetLong(L"ResultCodeExtended"); }
  std::int32_t State() override { return GetLong(L"State"); }
  std::string ServiceObjectDescription() override { return GetString(L"ServiceObjectDescription"); }
  std::int32_t ServiceObjectVersion() override { return GetLong(L"ServiceObjectVersion"); }
  std::string DeviceDescription() override { return GetString(L"DeviceDescription"); }
  std::string DeviceName() override { return GetString(L"DeviceName"); }
  std::int32_t AutoDisable() override { return GetBool(L"AutoDisable"); }
  void SetAutoDisable(std::int32_t value) override { PutBool(L"AutoDisable", value); }
  std::int32_t BinaryConversion() override { return GetLong(L"BinaryConversion"); }
  // Numeric properties are sent as VT_I4; flag properties go through PutBool as VT_BOOL instead.
  void SetBinaryConversion(std::int32_t value) override { Put(L"BinaryConversion", Long(value)); }
  std::int32_t CapPowerReporting() override { return GetLong(L"CapPowerReporting"); }
  std::int32_t DataCount() override { return GetLong(L"DataCount"); }
  std::int32_t DataEventEnabled() override { return GetBool(L"DataEventEnabled"); }
  void SetDataEventEnabled(std::int32_t value) override { PutBool(L"DataEventEnabled", value); }
  std::int32_t PowerNotify() override { return GetLong(L"PowerNotify"); }
  void SetPowerNotify(std::int32_t value) override { Put(L"PowerNotify", Long(value)); }
  std::int32_t PowerState() override { return GetLong(L"PowerState"); }

  std::int32_t MaximumWeight() override { return GetLong(L"MaximumWeight"); }
  std::int32_t WeightUnit() override { return GetLong(L"WeightUnit"); }
  std::int32_t AsyncMode() override { return GetBool(L"AsyncMode"); }
  void SetAsyncMode(std::int32_t value) override { PutBool(L"AsyncMode", value); }
  std::int32_t CapDisplay() override { return GetBool(L"CapDisplay"); }
  std::int32_t CapDisplayText() override { return GetBool(L"CapDisplayText"); }
  std::int32_t CapPriceCalculating() override { return GetBool(L"CapPriceCalculating"); }
  std::int32_t CapTareWeight() override { return GetBool(L"CapTareWeight"); }
  std::int32_t CapZeroScale() override { return GetBool(L"CapZeroScale"); }
  std::int32_t MaxDisplayTextChars() override { return GetLong(L"MaxDisplayTextChars"); }
  Currency SalesPrice() override { return GetCurrency(L"SalesPrice"); }
  std::int32_t TareWeight() override { return GetLong(L"TareWeight"); }
  Currency UnitPrice() override { return GetCurrency(L"UnitPrice"); }
  // The raw int64 travels as a CY, so the value must already be scaled by 10,000.
  void SetUnitPrice(Currency value) override {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_CY;
    V_CY(&v).int64 = value;
    Put(L"UnitPrice", v);
  }

  std::int32_t CapStatusUpdate() override { return GetBool(L"CapStatusUpdate"); }
  std::int32_t CapStatisticsReporting() override { return GetBool(L"CapStatisticsReporting"); }
  std::int32_t StatusNotify() override { return GetLong(L"StatusNotify"); }
  void SetStatusNotify(std::int32_t value) override { Put(L"StatusNotify", Long(value)); }
  std::int32_t ScaleLiveWeight() override { return GetLong(L"ScaleLiveWeight"); }
  std::int32_t ZeroValid() override { return GetBool(L"ZeroValid"); }
  void SetZeroValid(std::int32_t value) override { PutBool(L"ZeroValid", value); }
  std::int32_t RetrieveStatistics(std::string& pStatisticsBuffer) override {
    TextByReference buffer(pStatisticsBuffer);
    const std::int32_t rc = Method(L"RetrieveStatistics", {buffer.Arg()});
    pStatisticsBuffer = buffer.Value();
    return rc;
  }

 private:
  static VARIANT Long(std::int32_t value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
  }
  // Owned by the caller's argument list, which frees it.
  static VARIANT Text(const std::string& text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = ToBstr(text);
    return v;
  }

  // Narrows each wchar_t to char, which keeps the ASCII member names used here intact. An empty
  // detail is replaced by the system text for hr.
  [[noreturn]] static void Raise(const wchar_t* member, HRESULT hr, const std::string& detail) {
    std::string name;
    for (const wchar_t* c = member; *c; ++c) name += static_cast<char>(*c);
    throw AutomationError(name, hr, detail.empty() ? DescribeHresult(hr) : detail);
  }

  // Unlike the service object wrapper, a failed lookup raises and is not cached; only found
  // DISPIDs are kept.
  DISPID IdOf(const wchar_t* name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) Raise(name, hr, "");
    ids_.emplace(name, id);
    return id;
  }

  // Arguments in call order; the BSTRs among them are freed here. A failed
  // call raises AutomationError.
  void Invoke(const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
    // The destructor frees the BSTRs on every path, including a raise from IdOf or from the call
    // itself. It frees them through args alone, since reversed only copies the pointers.
    struct FreeTexts {
      std::vector<VARIANT>& args;
      ~FreeTexts() {
        for (VARIANT& a : args)
          if (V_VT(&a) == VT_BSTR) VariantClear(&a);
      }
    } freeTexts{args};
    const DISPID id = IdOf(name);
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    // A property put needs its single argument named DISPID_PROPERTYPUT.
    const bool put = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    EXCEPINFO excep{};
    UINT argErr = 0;
    // The control object may let go of us from an event inside the call.
    Ref<IDispatch> target = control_;
    HRESULT hr =
        target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, &argErr);
    if (SUCCEEDED(hr)) return;
    std::string detail;
    if (hr == DISP_E_EXCEPTION) {
      if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
      detail = FromBstr(excep.bstrDescription);
      // A non-zero scode from the exception replaces DISP_E_EXCEPTION in the raised error.
      if (excep.scode) hr = excep.scode;
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
    }
    Raise(name, hr, detail);
  }

  std::int32_t AsLong(const wchar_t* name, VARIANT& v) {
    if (V_VT(&v) == VT_I4) return V_I4(&v);
    // Converts in place. For example, a VT_BOOL of VARIANT_TRUE becomes -1.
    HRESULT hr = VariantChangeType(&v, &v, 0, VT_I4);
    if (FAILED(hr)) Raise(name, hr, "");
    return V_I4(&v);
  }
  // args is moved on, so Invoke's FreeTexts releases any BSTR exactly once.
  std::int32_t Method(const wchar_t* name, std::vector<VARIANT> args) {
    Variant result;
    Invoke(name, DISPATCH_METHOD, std::move(args), &result.v);
    return AsLong(name, result.v);
  }
  std::int32_t GetLong(const wchar_t* name) {
    Variant result;
    Invoke(name, DISPATCH_PROPERTYGET, {}, &result.v);
    return AsLong(name, result.v);
  }
  // VARIANT_TRUE is -1 already; other non-zero values read as true too.
  std::int32_t GetBool(const wchar_t* name) { return OposBool(GetLong(name) != 0); }
  std::string GetString(const wchar_t* name) {
    Variant result;
    Invoke(name, DISPATCH_PROPERTYGET, {}, &result.v);
    if (V_VT(&result.v) != VT_BSTR) {
      HRESULT hr = VariantChangeType(&result.v, &result.v, 0, VT_BSTR);
      if (FAILED(hr)) Raise(name, hr, "");
    }
    return FromBstr(V_BSTR(&result.v));
  }
  Currency GetCurrency(const wchar_t* name) {
    Variant result;
    Invoke(name, DISPATCH_PROPERTYGET, {}, &result.v);
    // Conversion failure raises rather than returning 0.
    if (V_VT(&result.v) != VT_CY) {
      HRESULT hr = VariantChangeType(&result.v, &result.v, 0, VT_CY);
      if (FAILED(hr)) Raise(name, hr, "");
    }
    return V_CY(&result.v).int64;
  }
  void Put(const wchar_t* name, VARIANT value) {
    Invoke(name, DISPATCH_PROPERTYPUT, {value}, nullptr);
  }
  void PutBool(const wchar_t* name, std::int32_t value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BOOL;
    // Any non-zero value becomes VARIANT_TRUE (-1).
    V_BOOL(&v) = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    Put(name, v);
  }

  // Kept alive for the wrapper's lifetime together with point_ and sink_; cookie_ identifies the
  // Advise to undo.
  Ref<IDispatch> control_;
  Ref<IConnectionPoint> point_;
  Ref<EventSink> sink_;
  DWORD cookie_;
  // Name-to-DISPID cache; only successful lookups are stored.
  std::map<std::wstring, DISPID> ids_;
};

}  // namespace

// Each step stores its HRESULT through hr, so a failure leaves the failing code in *failure. When
// failure is null, the code goes into a local that is then discarded.
std::unique_ptr<OPOSScale> CreateStandardScaleControl(HRESULT* failure) {
  HRESULT ignored = S_OK;
  HRESULT& hr = failure ? *failure : ignored;
  CLSID clsid{};
  hr = CLSIDFromProgID(kStandardScaleProgId, &clsid);
  if (FAILED(hr)) return nullptr;
  Ref<IDispatch> control;
  // In-process server only, unlike service objects, which may also come from a local server.
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(control.Put()));
  if (FAILED(hr)) return nullptr;
  // Without its events the control object would serve the pages only half.
  Ref<IConnectionPointContainer> container;
  hr = control->QueryInterface(IID_IConnectionPointContainer,
                               reinterpret_cast<void**>(container.Put()));
  if (FAILED(hr)) return nullptr;
  Ref<IConnectionPoint> point;
  hr = container->FindConnectionPoint(kDIID_IOPOSScaleEvents, point.Put());
  if (FAILED(hr)) return nullptr;
  // The sink starts with the single reference from new, which sink now owns.
  Ref<EventSink> sink(new EventSink, /*addRef=*/false);
  DWORD cookie = 0;
  hr = point->Advise(sink.Get(), &cookie);
  if (FAILED(hr)) return nullptr;
  // Reset so success reports S_OK whatever the last call returned.
  hr = S_OK;
  return std::make_unique<StandardScaleControl>(control.Get(), point.Get(), sink.Get(), cookie);
}

bool IsNotInstalled(HRESULT failure) {
  // REGDB_E_CLASSNOTREG comes from CoCreateInstance for an unregistered class, and
  // CO_E_CLASSSTRING from CLSIDFromProgID for an unknown ProgID.
  return failure == REGDB_E_CLASSNOTREG || failure == CO_E_CLASSSTRING;
}

std::string DescribeHresult(HRESULT hr) {
  char* text = nullptr;
  // FormatMessageA allocates the buffer itself, which LocalFree releases; n is its length in
  // characters.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string description = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  // Trims trailing line breaks, spaces and periods, so a message ending in a period and CRLF comes
  // back with no trailing period.
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                  description.back() == ' ' || description.back() == '.'))
    description.pop_back();
  // With no system text, the code is printed as eight hex digits; E_FAIL, for example, becomes
  // "error 0x80004005".
  if (description.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "error 0x%08lX", static_cast<unsigned long>(hr));
    description = code;
  }
  return description;
}

}  // namespace ql::com
