// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include "control/com/ComServiceObject.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "contract/ServiceErrors.h"
#include "control/com/ByReference.h"
// clang-format on

namespace ql::com {
namespace {

// Wraps a service object that is reached only through IDispatch as a ServiceObject, and exposes
// the control object to that service object as a second IDispatch. Each ServiceObject member looks
// up its DISPID by name once, caches it in ids_, and reverses the arguments into the last-first
// order that IDispatch expects. Results are then converted to Long, Currency or string, with
// kFailure, 0 or an empty string when a call fails. OpenService creates the ControlObjectDispatch
// and hands it over. The service object later calls SOData, SOError and SOStatusUpdate on it, and
// those calls are forwarded to the ControlObject until Detach cuts that link.
constexpr std::int32_t kFailure = 111;  // OPOS_E_FAILURE: the call could not be made
// DISPIDs that ControlObjectDispatch hands out for its three names; Invoke accepts no other ids.
constexpr DISPID kSOData = 1, kSOError = 2, kSOStatusUpdate = 3;

// A Long argument as a by-reference slot: VT_I4|VT_BYREF and
// VT_VARIANT|VT_BYREF write back; a value passes a copy.
class LongArgument {
 public:
  // ReadLong decides validity here, once, so a bad argument is caught before any callback runs;
  // value_ starts at 0 when the read fails.
  explicit LongArgument(VARIANTARG& arg) : arg_(arg) {
    LONG value = 0;
    valid_ = ReadLong(arg, &value);
    value_ = value;
  }
  bool Valid() const { return valid_; }
  // Returned by reference so a callback such as SOError can change the value, which WriteBack then
  // stores into the caller's slot.
  std::int32_t& Value() { return value_; }
  void WriteBack() { WriteLong(arg_, value_); }

 private:
  VARIANTARG& arg_;
  std::int32_t value_ = 0;
  bool valid_ = true;
};

// SOData and SOError, callable by name, forwarded to a ControlObject.
class ControlObjectDispatch final : public NamedDispatch {
 public:
  explicit ControlObjectDispatch(ControlObject* control)
      : NamedDispatch(
            {{L"SOData", kSOData}, {L"SOError", kSOError}, {L"SOStatusUpdate", kSOStatusUpdate}}),
        control_(control) {}
  // The control object is going away; later callbacks fail.
  void Detach() { control_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return AnswerQuery(riid, out, {{IID_IDispatch, this}});
  }
  // Checks everything before calling the control object, so a detached or mismatched call has no
  // side effects: method flag, known id, argument count, no named arguments, and each argument
  // readable as a Long.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT* argErr) override {
    try {
      // Tests only the DISPATCH_METHOD bit, so a caller that sets DISPATCH_METHOD together with
      // DISPATCH_PROPERTYGET still gets through.
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      if (id != kSOData && id != kSOError && id != kSOStatusUpdate) return DISP_E_MEMBERNOTFOUND;
      // SOError takes four Longs; SOData and SOStatusUpdate take one.
      UINT expected = id == kSOError ? 4 : 1;
      if (!params || params->cArgs != expected) return DISP_E_BADPARAMCOUNT;
      if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
      std::vector<LongArgument> args;
      args.reserve(expected);
      for (UINT i = 0; i < expected; ++i) {
        // rgvarg holds arguments last first. For SOError, i = 0 reads rgvarg[3], so args ends up
        // in call order.
        args.emplace_back(params->rgvarg[expected - 1 - i]);
        if (!args.back().Valid()) {
          // argErr reports the index into rgvarg, not the call position.
          if (argErr) *argErr = expected - 1 - i;
          return DISP_E_TYPEMISMATCH;
        }
      }
      if (result) VariantInit(result);
      // Arguments are still validated after Detach; only then does the call fail with E_FAIL.
      if (!control_) return E_FAIL;
      bool made = id == kSOData           ? control_->SOData(args[0].Value())
                  : id == kSOStatusUpdate ? control_->SOStatusUpdate(args[0].Value())
                                          : control_->SOError(args[0].Value(), args[1].Value(),
                                                              args[2].Value(), args[3].Value());
      // Written back even when the control object reports failure, so by-reference slots always
      // receive whatever the callback left in them.
      for (auto& a : args) a.WriteBack();
      return made ? S_OK : E_FAIL;
    } catch (...) {
      // Keeps C++ exceptions from crossing the COM boundary.
      return E_UNEXPECTED;
    }
  }

 private:
  // Private, so the object can be ended only through reference counting, never by delete or on the
  // stack.
  ~ControlObjectDispatch() override = default;
  ControlObject* control_;
};

// A service object reached through its IDispatch, every member by name.
class ComServiceObject final : public ServiceObject {
 public:
  explicit ComServiceObject(IDispatch* so) : so_(so) {}
  // Detach comes before Release: if the service object still holds its own reference, a later
  // callback gets E_FAIL instead of reaching a destroyed ControlObject.
  ~ComServiceObject() override {
    if (callback_) {
      callback_->Detach();
      callback_->Release();
    }
  }

  std::int32_t get_mlng_pErrorResponse() override {
    return Long(L"mlng_pErrorResponse", DISPATCH_PROPERTYGET, {});
  }
  void put_mlng_pErrorResponse(std::int32_t value) override {
    Put(L"mlng_pErrorResponse", LongArg(value));
  }
  std::int32_t OpenService(const std::string& str_DeviceClass, const std::string& str_DeviceName,
                           ControlObject* pDispatch) override {
    // A second OpenService cuts off the previous callback object in the same way the destructor
    // does.
    if (callback_) {
      callback_->Detach();
      callback_->Release();
      callback_ = nullptr;
    }
    // With a null pDispatch the service object receives a VT_DISPATCH holding null.
    if (pDispatch) callback_ = new ControlObjectDispatch(pDispatch);
    VARIANT control;
    VariantInit(&control);
    V_VT(&control) = VT_DISPATCH;
    V_DISPATCH(&control) = callback_;  // borrowed: the call adds its own reference
    // ClearStrings frees only the two BSTRs; control has no reference of its own to release.
    std::vector<VARIANT> args{StringArg(str_DeviceClass), StringArg(str_DeviceName), control};
    Variant result;
    // Only here is raise set, so a COM error from OpenService becomes an exception. kFailure is
    // returned only for non-raising failures such as an unknown member name.
    HRESULT hr = Invoke(L"OpenService", DISPATCH_METHOD, args, &result.v, /*raise=*/true);
    ClearStrings(args);
    return FAILED(hr) ? kFailure : ToLong(result.v);
  }
  std::int32_t CloseService() override { return Long(L"CloseService", DISPATCH_METHOD, {}); }
  std::int32_t ClaimDevice(std::int32_t lng_Timeout) override {
    return Long(L"ClaimDevice", DISPATCH_METHOD, {LongArg(lng_Timeout)});
  }
  std::int32_t ReleaseDevice() override { return Long(L"ReleaseDevice", DISPATCH_METHOD, {}); }
  std::int32_t CheckHealth(std::int32_t lLevel) override {
    return Long(L"CheckHealth", DISPATCH_METHOD, {LongArg(lLevel)});
  }
  std::int32_t ClearInput() override { return Long(L"ClearInput", DISPATCH_METHOD, {}); }
  std::int32_t COFreezeEvents(std::int32_t bFreeze) override {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BOOL;
    // Sent as a VARIANT_BOOL (-1 or 0), not as the Long the parameter arrives as.
    V_BOOL(&v) = bFreeze ? VARIANT_TRUE : VARIANT_FALSE;
    return Long(L"COFreezeEvents", DISPATCH_METHOD, {v});
  }
  std::int32_t DirectIO(std::int32_t lCommand, std::int32_t pData,
                        const std::string& pString) override {
    // By reference, as control objects pass them.
    LongByReference data(pData);
    TextByReference text(pString);
    return Long(L"DirectIO", DISPATCH_METHOD, {LongArg(lCommand), data.Arg(), text.Arg()});
  }
  std::int32_t GetOpenResult() override { return Long(L"GetOpenResult", DISPATCH_METHOD, {}); }
  // pWeightData is copied back after the call whether or not it succeeded.
  std::int32_t ReadWeight(std::int32_t& pWeightData, std::int32_t lTimeout) override {
    LongByReference weight(pWeightData);
    const std::int32_t rc = Long(L"ReadWeight", DISPATCH_METHOD, {weight.Arg(), LongArg(lTimeout)});
    pWeightData = weight.Value();
    return rc;
  }
  std::int32_t ZeroScale() override { return Long(L"ZeroScale", DISPATCH_METHOD, {}); }
  Currency get_SalesPrice() override { return Cy(L"SalesPrice", DISPATCH_PROPERTYGET, {}); }
  Currency get_UnitPrice() override { return Cy(L"UnitPrice", DISPATCH_PROPERTYGET, {}); }
  void put_UnitPrice(Currency value) override { Put(L"UnitPrice", CyArg(value)); }
  std::int32_t get_WeightUnit() override { return Long(L"WeightUnit", DISPATCH_PROPERTYGET, {}); }
  std::int32_t get_WeightUnits() override { return Long(L"WeightUnits", DISPATCH_PROPERTYGET, {}); }
  std::int32_t GetPropertyNumber(std::int32_t lng_PropIndex) override {
    return Long(L"GetPropertyNumber", DISPATCH_METHOD, {LongArg(lng_PropIndex)});
  }
  std::string GetPropertyString(std::int32_t lng_PropIndex) override {
    std::vector<VARIANT> args{LongArg(lng_PropIndex)};
    Variant result;
    // An empty string stands for both a failed call and a result that cannot be turned into a
    // BSTR.
    if (FAILED(Invoke(L"GetPropertyString", DISPATCH_METHOD, args, &result.v, false))) return {};
    if (V_VT(&result.v) != VT_BSTR && FAILED(VariantChangeType(&result.v, &result.v, 0, VT_BSTR)))
      return {};
    return FromBstr(V_BSTR(&result.v));
  }
  void SetPropertyNumber(std::int32_t lng_PropIndex, std::int32_t lng_Number) override {
    std::vector<VARIANT> args{LongArg(lng_PropIndex), LongArg(lng_Number)};
    Variant result;
    // Errors from the service object are dropped; callers learn nothing of a failed set.
    Invoke(L"SetPropertyNumber", DISPATCH_METHOD, args, &result.v, false);
  }
  void SetPropertyString(std::int32_t lng_PropIndex, const std::string& str_String) override {
    std::vector<VARIANT> args{LongArg(lng_PropIndex), StringArg(str_String)};
    Variant result;
    Invoke(L"SetPropertyString", DISPATCH_METHOD, args, &result.v, false);
    ClearStrings(args);
  }
  std::int32_t DisplayText(const std::string& sText) override {
    return Text(L"DisplayText", sText);
  }
  Currency GetSalesPrice() override { return Cy(L"GetSalesPrice", DISPATCH_METHOD, {}); }
  Currency GetUnitPrice() override { return Cy(L"GetUnitPrice", DISPATCH_METHOD, {}); }
  void SetUnitPrice(Currency cup) override {
    std::vector<VARIANT> args{CyArg(cup)};
    Variant result;
    Invoke(L"SetUnitPrice", DISPATCH_METHOD, args, &result.v, false);
  }
  std::int32_t ResetStatistics(const std::string& StatisticsBuffer) override {
    return Text(L"ResetStatistics", StatisticsBuffer);
  }
  std::int32_t RetrieveStatistics(std::string& pStatisticsBuffer) override {
    TextByReference buffer(pStatisticsBuffer);
    const std::int32_t rc = Long(L"RetrieveStatistics", DISPATCH_METHOD, {buffer.Arg()});
    pStatisticsBuffer = buffer.Value();
    return rc;
  }
  std::int32_t UpdateStatistics(const std::string& StatisticsBuffer) override {
    return Text(L"UpdateStatistics", StatisticsBuffer);
  }
  std::int32_t CompareFirmwareVersion(const std::string& FirmwareFileName,
                                      std::int32_t& pResult) override {
    // The string comes first and the by-reference Long is appended after it, keeping call order.
    // ClearStrings then frees only the string.
    std::vector<VARIANT> args{StringArg(FirmwareFileName)};
    LongByReference result(pResult);
    args.push_back(result.Arg());
    Variant rc;
    HRESULT hr = Invoke(L"CompareFirmwareVersion", DISPATCH_METHOD, args, &rc.v, false);
    ClearStrings(args);
    // Copied back after the call even when it failed.
    pResult = result.Value();
    return FAILED(hr) ? kFailure : ToLong(rc.v);
  }
  std::int32_t UpdateFirmware(const std::string& FirmwareFileName) override {
    return Text(L"UpdateFirmware", FirmwareFileName);
  }
  std::int32_t DoPriceCalculating(std::int32_t& pWeightData, std::int32_t& pTare,
                                  Currency& pUnitPrice, Currency& pUnitPriceX,
                                  std::int32_t& pWeightUnitX, std::int32_t& pWeightNumeratorX,
                                  std::int32_t& pWeightDenominatorX, Currency& pPrice,
                                  std::int32_t Timeout) override {
    LongByReference weight(pWeightData), tare(pTare), unitX(pWeightUnitX),
        numerator(pWeightNumeratorX), denominator(pWeightDenominatorX);
    CurrencyByReference unitPrice(pUnitPrice), unitPriceX(pUnitPriceX), price(pPrice);
    // Argument order must match the service object's parameter list exactly, because Invoke
    // matches them by position alone.
    const std::int32_t rc =
        Long(L"DoPriceCalculating", DISPATCH_METHOD,
             {weight.Arg(), tare.Arg(), unitPrice.Arg(), unitPriceX.Arg(), unitX.Arg(),
              numerator.Arg(), denominator.Arg(), price.Arg(), LongArg(Timeout)});
    // Every by-reference value is copied back even when rc signals failure.
    pWeightData = weight.Value();
    pTare = tare.Value();
    pUnitPrice = unitPrice.Value();
    pUnitPriceX = unitPriceX.Value();
    pWeightUnitX = unitX.Value();
    pWeightNumeratorX = numerator.Value();
    pWeightDenominatorX = denominator.Value();
    pPrice = price.Value();
    return rc;
  }
  std::int32_t FreezeValue(std::int32_t Item, std::int32_t Freeze) override {
    return Long(L"FreezeValue", DISPATCH_METHOD, {LongArg(Item), LongArg(Freeze)});
  }
  std::int32_t ReadLiveWeightWithTare(std::int32_t& pWeightData, std::int32_t& pTare,
                                      std::int32_t Timeout) override {
    LongByReference weight(pWeightData), tare(pTare);
    const std::int32_t rc = Long(L"ReadLiveWeightWithTare", DISPATCH_METHOD,
                                 {weight.Arg(), tare.Arg(), LongArg(Timeout)});
    pWeightData = weight.Value();
    pTare = tare.Value();
    return rc;
  }
  std::int32_t SetPriceCalculationMode(std::int32_t Mode) override {
    return Long(L"SetPriceCalculationMode", DISPATCH_METHOD, {LongArg(Mode)});
  }
  std::int32_t SetSpecialTare(std::int32_t Mode, std::int32_t Data) override {
    return Long(L"SetSpecialTare", DISPATCH_METHOD, {LongArg(Mode), LongArg(Data)});
  }
  std::int32_t SetTarePriority(std::int32_t Priority) override {
    return Long(L"SetTarePriority", DISPATCH_METHOD, {LongArg(Priority)});
  }
  std::int32_t SetUnitPriceWithWeightUnit(Currency UnitPrice, std::int32_t WeightUnit,
                                          std::int32_t WeightNumerator,
                                          std::int32_t WeightDenominator) override {
    return Long(L"SetUnitPriceWithWeightUnit", DISPATCH_METHOD,
                {CyArg(UnitPrice), LongArg(WeightUnit), LongArg(WeightNumerator),
                 LongArg(WeightDenominator)});
  }

 private:
  // A method whose one argument is a string, returning a Long.
  std::int32_t Text(const wchar_t* name, const std::string& text) {
    // The BSTR from StringArg is owned here and freed by ClearStrings after the call.
    std::vector<VARIANT> args{StringArg(text)};
    Variant result;
    HRESULT hr = Invoke(name, DISPATCH_METHOD, args, &result.v, false);
    ClearStrings(args);
    return FAILED(hr) ? kFailure : ToLong(result.v);
  }
  static VARIANT LongArg(std::int32_t value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
  }
  // Stores the raw int64 as a CY, so Currency must already be scaled by 10,000 as CY is. For
  // example, 1.25 travels as 12500.
  static VARIANT CyArg(Currency value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_CY;
    V_CY(&v).int64 = value;
    return v;
  }
  // The new BSTR belongs to the caller, which must free it, for example with ClearStrings.
  static VARIANT StringArg(const std::string& text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = ToBstr(text);
    return v;
  }
  // Frees only BSTRs. Long and CY slots own nothing, and a borrowed VT_DISPATCH must not be
  // released here.
  static void ClearStrings(std::vector<VARIANT>& args) {
    for (auto& a : args)
      if (V_VT(&a) == VT_BSTR) VariantClear(&a);
  }
  // Converts into a copy so v is left untouched. Any result that cannot become VT_I4 reads as 0.
  static std::int32_t ToLong(VARIANT& v) {
    if (V_VT(&v) == VT_I4) return V_I4(&v);
    Variant copy;
    if (SUCCEEDED(VariantChangeType(&copy.v, &v, 0, VT_I4))) return V_I4(&copy.v);
    return 0;
  }

  // Returns kFailure when the name is unknown or the call fails, otherwise the result converted by
  // ToLong.
  std::int32_t Long(const wchar_t* name, WORD flags, std::vector<VARIANT> args) {
    Variant result;
    if (FAILED(Invoke(name, flags, args, &result.v, false))) return kFailure;
    return ToLong(result.v);
  }
  // A failed call or an unconvertible result yields 0, which cannot be told apart from a real zero
  // price.
  Currency Cy(const wchar_t* name, WORD flags, std::vector<VARIANT> args) {
    Variant result;
    if (FAILED(Invoke(name, flags, args, &result.v, false))) return 0;
    if (V_VT(&result.v) != VT_CY && FAILED(VariantChangeType(&result.v, &result.v, 0, VT_CY)))
      return 0;
    return V_CY(&result.v).int64;
  }
  // A property put needs the single argument named DISPID_PROPERTYPUT. An unknown name is skipped
  // silently, and the HRESULT is ignored.
  void Put(const wchar_t* name, VARIANT value) {
    DISPID id = IdOf(name);
    if (id == DISPID_UNKNOWN) return;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &putId, 1, 1};
    so_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                nullptr);
  }

  // Unknown names are cached as DISPID_UNKNOWN too, so a member the service object lacks is looked
  // up only once.
  DISPID IdOf(const wchar_t* name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    if (FAILED(so_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
      id = DISPID_UNKNOWN;
    ids_[name] = id;
    return id;
  }

  // Arguments in call order. With raise, a COM error of the service object
  // becomes an exception, as the portable service object would raise it.
  HRESULT Invoke(const wchar_t* name, WORD flags, std::vector<VARIANT>& args, VARIANT* result,
                 bool raise) {
    DISPID id = IdOf(name);
    if (id == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    // IDispatch expects rgvarg last first; the copy is shallow, so args still owns any BSTRs.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                      static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    HRESULT hr =
        so_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, &argErr);
    std::string description;
    HRESULT scode = hr;
    if (hr == DISP_E_EXCEPTION) {
      // Under the standard EXCEPINFO rules, the description may be filled in lazily through
      // pfnDeferredFillIn.
      if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
      description = FromBstr(excep.bstrDescription);
      // A zero scode falls back to hr, so the exception check below sees DISP_E_EXCEPTION instead.
      scode = excep.scode ? excep.scode : hr;
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      // The EXCEPINFO strings belong to the caller after Invoke and are freed whether or not the
      // error is raised.
      SysFreeString(excep.bstrHelpFile);
    }
    if (FAILED(hr) && raise) {
      // A type-mismatch code from the service object becomes ConversionError; any other failure
      // becomes runtime_error with its description or a fixed text.
      if (scode == kTypeMismatch) throw ConversionError(description);
      throw std::runtime_error(description.empty() ? "The service object failed." : description);
    }
    return hr;
  }

  // Owning reference to the service object; every call goes through it.
  Ref<IDispatch> so_;
  // Holds one reference from new, and the pointer stays set until OpenService replaces it or the
  // destructor detaches and releases it.
  ControlObjectDispatch* callback_ = nullptr;
  // Name-to-DISPID cache filled by IdOf, including misses.
  std::map<std::wstring, DISPID> ids_;
};

}  // namespace

IDispatch* CreateControlObjectDispatch(ControlObject* control) {
  // Created with the reference that is handed back to the caller.
  return new ControlObjectDispatch(control);
}

void DetachControlObjectDispatch(IDispatch* dispatch) {
  // The cast holds only for pointers obtained from CreateControlObjectDispatch.
  if (dispatch) static_cast<ControlObjectDispatch*>(dispatch)->Detach();
}

// Resolves the ProgID to a CLSID, then asks COM for an IDispatch from either an in-process or a
// local server. Any failure along the way yields nullptr.
std::unique_ptr<ServiceObject> CreateComServiceObject(const std::string& progId) {
  BSTR name = ToBstr(progId);
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(name, &clsid);
  SysFreeString(name);
  if (FAILED(hr)) return nullptr;
  Ref<IDispatch> so;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(so.Put()));
  if (FAILED(hr) || !so) return nullptr;
  return std::make_unique<ComServiceObject>(so.Get());
}

void RegisterComServiceObject(ServiceObjectFactory& factory, const std::string& progId) {
  // progId is captured by value, so the factory keeps its own copy after the caller's string is
  // gone.
  factory.Register(progId, [progId] { return CreateComServiceObject(progId); });
}

}  // namespace ql::com
