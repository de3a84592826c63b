// QLBalanceSvc.dll as a control object sees it, under Wine: registration,
// the type library, reference counts, late binding with the argument types
// control objects pass, and a session over the serial port with the scale
// simulator.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QLBalanceSvc.h"
#include "common/Registry.h"
#include "common/basWinReg.h"
#include "control/ScaleControl.h"
#include "control/com/ComServiceObject.h"
#include "service/com/DispatchControlObject.h"
#include "tests/wine-com/ComHost.h"
#include "tests/wine/WineCheck.h"
#include "tests/wine/WineCrash.h"
// clang-format on

using ql::com::FromBstr;
using ql::com::Ref;
using ql::com::ToBstr;

namespace {

// ---------------------------------------------------------------- checks

using namespace wine_check;
using namespace com_host;

// Formats a code as 0x plus eight hex digits. The cast to unsigned long prints a failure code such
// as DISP_E_EXCEPTION as 0x80020009 rather than as a negative number. The 16-byte buffer holds the
// 10 characters and the terminator.
std::string Hex(long v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08lX", static_cast<unsigned long>(v));
  return buf;
}
// Reports a mismatch with both codes in hex, so a failure reads like "got 0x80020009, expected
// 0x00000000".
void CheckHr(HRESULT got, HRESULT want, const char* expr, int line) {
  Check(got == want, expr, "got " + Hex(got) + ", expected " + Hex(want), line);
}
// Stringizes both operands into the check's text, so CHECK_HR(r.hr, S_OK) is reported as "r.hr ==
// S_OK" at the caller's line.
#define CHECK_HR(hr, want) CheckHr((hr), (want), #hr " == " #want, __LINE__)

// ---------------------------------------------------------------- messages

// ---------------------------------------------------------------- variants

// Borrowed BSTRs: the caller frees them.
VARIANT Str(BSTR s) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_BSTR;
  V_BSTR(&r) = s;
  return r;
}
// The callee sees a pointer to the caller's BSTR and may replace it, so the caller frees whatever
// *s holds after the call, not the string it put there.
VARIANT StrRef(BSTR* s) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&r) = s;
  return r;
}
// Takes no reference: the VARIANT is never cleared, so the object's owner must keep it alive for
// the whole call.
VARIANT Disp(IDispatch* d) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_DISPATCH;
  V_DISPATCH(&r) = d;
  return r;
}
// The shape scripts use for arguments: a pointer to the caller's own VARIANT, which the callee may
// read through or overwrite.
VARIANT VarRef(VARIANT* v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_VARIANT | VT_BYREF;
  V_VARIANTREF(&r) = v;
  return r;
}

// Late-bound call as control objects make it: the name is looked up first.
struct CallResult {
  // Starts as a failure so a result whose call never reached Invoke does not read as success;
  // CallByName always overwrites it.
  HRESULT hr = E_FAIL;
  ql::com::Variant* unused = nullptr;
  // Initialized in the constructor and cleared in the destructor, so a returned BSTR is freed
  // exactly once; copying is deleted for the same reason.
  VARIANT value;
  std::string description;
  // Set from EXCEPINFO only when Invoke returns DISP_E_EXCEPTION; otherwise it stays S_OK and
  // description stays empty.
  HRESULT scode = S_OK;
  // Invoke writes the index of a rejected argument here. The index counts in rgvarg order, from
  // the last argument, so with a single argument it is 0.
  UINT argErr = ~0u;
  CallResult() { VariantInit(&value); }
  ~CallResult() { VariantClear(&value); }
  CallResult(const CallResult&) = delete;
  CallResult& operator=(const CallResult&) = delete;
  // Any result that is not VT_I4 reads as -999999, a value no result code takes, so a check on it
  // fails visibly instead of matching by chance.
  LONG Long() const { return V_VT(&value) == VT_I4 ? V_I4(&value) : -999999; }
};

// Resolves the name first, as control objects do, then invokes by DISPID. The VARIANTs are copied
// shallowly without VariantCopy, so strings and pointers stay owned by the caller. A failed lookup
// returns with that HRESULT and leaves value empty.
void CallByName(IDispatch* d, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
                CallResult& r) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  r.hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(r.hr)) return;
  // DISPPARAMS holds arguments last-first. For example, {Long(index), Long(value)} becomes
  // rgvarg[0]=value and rgvarg[1]=index.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // A property put must name its value argument DISPID_PROPERTYPUT. This local has to outlive the
  // Invoke call because only its address goes into params.
  DISPID putId = DISPID_PROPERTYPUT;
  // An empty argument list passes null rather than the address of an empty vector's storage. Only
  // puts get the single named argument.
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(),
                    flags == DISPATCH_PROPERTYPUT ? &putId : nullptr,
                    static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  EXCEPINFO excep{};
  r.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &r.value, &excep, &r.argErr);
  // EXCEPINFO is filled only for DISP_E_EXCEPTION, and its three BSTRs then belong to the caller.
  // They are freed here after the description is copied out.
  if (r.hr == DISP_E_EXCEPTION) {
    r.description = FromBstr(excep.bstrDescription);
    r.scode = excep.scode;
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
}

// Gives -1 when the call itself failed and -999999 when it returned something other than a Long,
// so both kinds of failure differ from real result codes.
LONG CallLong(IDispatch* d, const wchar_t* name, std::vector<VARIANT> args = {}) {
  CallResult r;
  CallByName(d, name, DISPATCH_METHOD, std::move(args), r);
  return SUCCEEDED(r.hr) ? r.Long() : -1;
}
// Gives the text "<failed>" for a failed call or a non-string result, so checks on a prefix or on
// equality fail.
std::string CallString(IDispatch* d, const wchar_t* name, std::vector<VARIANT> args) {
  CallResult r;
  CallByName(d, name, DISPATCH_METHOD, std::move(args), r);
  return SUCCEEDED(r.hr) && V_VT(&r.value) == VT_BSTR ? FromBstr(V_BSTR(&r.value)) : "<failed>";
}
// Reads an OPOS numeric property through GetPropertyNumber, passing the index by value.
LONG Number(IDispatch* d, LONG index) { return CallLong(d, L"GetPropertyNumber", {Long(index)}); }
// SetPropertyNumber is declared as returning a Variant, so besides success this checks that the
// Variant comes back empty rather than holding a result code.
void SetNumber(IDispatch* d, LONG index, LONG value) {
  CallResult r;
  CallByName(d, L"SetPropertyNumber", DISPATCH_METHOD, {Long(index), Long(value)}, r);
  Check(SUCCEEDED(r.hr) && V_VT(&r.value) == VT_EMPTY, "SetPropertyNumber returns an empty Variant",
        Hex(r.hr), __LINE__);
}

// OPOS property indexes and codes used here.
constexpr LONG kClaimed = 1, kDataEventEnabled = 2, kDeviceEnabled = 3, kResultCode = 6,
               kResultCodeExtended = 7, kServiceObjectVersion = 8, kState = 9, kAsyncMode = 9003,
               kServiceObjectDescription = 1000004, kCheckHealthText = 1000001;

// ---------------------------------------------------------------- fake control object

// Plays the control object's callbacks. Names other than SOData and SOError,
// and callbacks nobody expects, count as failures.
class FakeControl final : public StackDispatch {
 public:
  // Fields in the order SOError passes them: result code, extended code, locus, response.
  struct Error {
    LONG rc, ext, locus, response;
  };
  // Status values received through SOData, in arrival order.
  std::vector<LONG> data;
  std::vector<Error> errors;
  // Counts unknown names and rejected calls; tests expect it to end at zero.
  int unexpected = 0;
  // While false, every Invoke fails with E_UNEXPECTED and is counted, so a callback that arrives
  // outside an asynchronous read shows up as a failure.
  bool expectCallbacks = false;
  // What SOError writes back: ResultCode, ResultCodeExtended, ErrorLocus, response.
  LONG writeBack[4] = {0, 0, 0, 0};
  // When true, SOError overwrites the caller's four by-reference Longs with writeBack after
  // recording the values it was given.
  bool writeBackOn = false;

  // Maps only the first name. ControlCallbackId returning 0 is treated as "not a callback", which
  // counts as unexpected.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                          DISPID* ids) override {
    ids[0] = ControlCallbackId(names[0]);
    if (ids[0] != 0) return S_OK;
    ++unexpected;
    return DISP_E_UNKNOWNNAME;
  }
  // Accepts only method calls. Each argument must be a VT_I4 by reference; anything else is
  // counted and answered with DISP_E_TYPEMISMATCH.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    if (!expectCallbacks || !(flags & DISPATCH_METHOD)) {
      ++unexpected;
      return E_UNEXPECTED;
    }
    // Converts a position in call order to an rgvarg index. With 4 arguments, position 0 is
    // rgvarg[3]. The lambda gives null unless the slot is a by-reference Long, so a by-value Long
    // fails the match.
    auto byRef = [&](UINT position) -> LONG* {  // position in call order
      VARIANT& v = p->rgvarg[p->cArgs - 1 - position];
      return V_VT(&v) == (VT_I4 | VT_BYREF) ? V_I4REF(&v) : nullptr;
    };
    // Id 1 with one by-reference Long is recorded as a data event.
    if (id == 1 && p->cArgs == 1 && byRef(0)) {
      data.push_back(*byRef(0));
      return S_OK;
    }
    // Id 2 with four by-reference Longs is recorded as an error event. The recorded values are the
    // ones received, taken before any write-back.
    if (id == 2 && p->cArgs == 4 && byRef(0) && byRef(1) && byRef(2) && byRef(3)) {
      errors.push_back({*byRef(0), *byRef(1), *byRef(2), *byRef(3)});
      // Writing through the pointers changes the service object's own variables, which is how its
      // event handling sees the control object's answer.
      if (writeBackOn)
        for (UINT i = 0; i < 4; ++i) *byRef(i) = writeBack[i];
      return S_OK;
    }
    ++unexpected;
    return DISP_E_TYPEMISMATCH;
  }
};

// ---------------------------------------------------------------- helpers

std::wstring GuidText(REFGUID g) {
  // The braced GUID form is 38 characters plus the terminator, which fits the 40-character buffer.
  wchar_t t[40] = {};
  StringFromGUID2(g, t, 40);
  return t;
}

// Reads a REG_SZ value below HKEY_CLASSES_ROOT, where a null name means the key's default value.
// The size leaves the last wchar_t of the zeroed buffer unused, so a value stored without a
// terminator still ends in one. Other value types count as missing.
bool ReadRegString(const std::wstring& key, const wchar_t* name, std::wstring* value) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  wchar_t buf[1024] = {};
  DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
  LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  *value = buf;
  return true;
}
// Opens and closes the key only to learn whether it exists under HKEY_CLASSES_ROOT.
bool KeyExists(const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}
std::string Narrow(const std::wstring& w) {
  // Keeps each wchar_t's low byte, which is exact only for ASCII.
  return std::string(w.begin(), w.end());  // the texts checked here are ASCII
}

// Resolves the ProgID through the registry, then creates the object in-process asking for
// IDispatch. hrOut gets the first failing HRESULT, or S_OK. On failure the returned Ref is empty.
Ref<IDispatch> CreateByProgId(HRESULT* hrOut = nullptr) {
  CLSID clsid{};
  Ref<IDispatch> d;
  HRESULT hr = CLSIDFromProgID(L"QLBalanceSvc.clsQLSCL", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(d.Put()));
  if (hrOut) *hrOut = hr;
  return d;
}

// Reference count of an object, measured by one AddRef/Release pair.
ULONG RefCount(IUnknown* u) {
  // Release returns the count after the pair, which equals the count before it, so a fresh
  // instance held by one Ref reads 1.
  u->AddRef();
  return u->Release();
}

// ---------------------------------------------------------------- registration

void TestRegistered() {
  // Reads back what registration wrote: ProgID to CLSID, CLSID to ProgID, the apartment threading
  // model and the server path, then loads the type library.
  Group("registration keys");
  std::wstring clsid = GuidText(CLSID_clsQLSCL), value;
  CHECK(ReadRegString(L"QLBalanceSvc.clsQLSCL\\Clsid", nullptr, &value));
  CHECK_EQ(Narrow(value), Narrow(clsid));
  std::wstring key = L"CLSID\\" + clsid;
  CHECK(ReadRegString(key + L"\\ProgID", nullptr, &value));
  CHECK_EQ(Narrow(value), std::string("QLBalanceSvc.clsQLSCL"));
  CHECK(ReadRegString(key + L"\\InprocServer32", L"ThreadingModel", &value));
  CHECK_EQ(Narrow(value), std::string("Apartment"));
  CHECK(ReadRegString(key + L"\\InprocServer32", nullptr, &value));
  std::string path = Narrow(value);
  // The path must end in the 16-character DLL name, compared case-insensitively, with at least one
  // character before it.
  CHECK(path.size() > 16 && _stricmp(path.c_str() + path.size() - 16, "QLBalanceSvc.dll") == 0);
  Ref<ITypeLib> lib;
  // The library must be registered as version 1.0 under its LIBID.
  CHECK_HR(LoadRegTypeLib(LIBID_QLBalanceSvc, 1, 0, LOCALE_NEUTRAL, lib.Put()), S_OK);

  Group("creation by ProgID");
  HRESULT hr = E_FAIL;
  Ref<IDispatch> so = CreateByProgId(&hr);
  CHECK_HR(hr, S_OK);
  if (so) {
    // The Ref from creation is the only holder, so the count is exactly 1.
    CHECK_EQ(RefCount(so.Get()), 1ul);
    Ref<IUnknown> q;
    CHECK_HR(so->QueryInterface(IID__clsQLSCL, reinterpret_cast<void**>(q.Put())), S_OK);
    // A successful QueryInterface adds one reference, held by q.
    CHECK_EQ(RefCount(so.Get()), 2ul);
    q.Reset();
    // The class factory interface must not be reachable from an instance; q was reset first so Put
    // gets an empty slot.
    CHECK_HR(so->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(q.Put())),
             E_NOINTERFACE);
  }
}

void TestUnregistered() {
  // Expects every key that registration wrote to be gone, and creation to fail with
  // REGDB_E_CLASSNOTREG rather than with any other code.
  Group("after regsvr32 /u");
  std::wstring clsid = GuidText(CLSID_clsQLSCL);
  CHECK(!KeyExists(L"QLBalanceSvc.clsQLSCL"));
  CHECK(!KeyExists(L"CLSID\\" + clsid));
  CHECK(!KeyExists(L"Interface\\" + GuidText(IID__clsQLSCL)));
  CHECK(!KeyExists(L"TypeLib\\" + GuidText(LIBID_QLBalanceSvc)));
  CLSID found{};
  CHECK(FAILED(CLSIDFromProgID(L"QLBalanceSvc.clsQLSCL", &found)));
  Ref<IDispatch> so;
  CHECK_HR(CoCreateInstance(CLSID_clsQLSCL, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(so.Put())),
           REGDB_E_CLASSNOTREG);
}

// ---------------------------------------------------------------- type library

struct ExpectedMember {
  const wchar_t* name;
  DISPID id;
  INVOKEKIND kind;
  std::vector<VARTYPE> params;  // VT_PTR|VT_BYREF marks the by-reference Long
  VARTYPE result;               // VT_EMPTY: none
};

// Short names keep each table row to one line: method, property get, property put.
const INVOKEKIND M = INVOKE_FUNC, G = INVOKE_PROPERTYGET, P = INVOKE_PROPERTYPUT;
// How TableType writes a by-reference Long parameter, such as ReadWeight's weight.
constexpr VARTYPE kByRefLong = VT_I4 | VT_BYREF;

// One row per vtable slot in slot order, so row i describes slot 7+i. A property with get and put
// has two rows with the same name and id. The table is built once, on first call.
const std::vector<ExpectedMember>& Members() {
  static const std::vector<ExpectedMember> m = {
      {L"mlng_pErrorResponse", 0x4003002C, G, {}, VT_I4},
      {L"mlng_pErrorResponse", 0x4003002C, P, {VT_I4}, VT_EMPTY},
      {L"OpenService", 0x60030022, M, {VT_BSTR, VT_BSTR, VT_DISPATCH}, VT_I4},
      {L"CloseService", 0x60030023, M, {}, VT_I4},
      {L"ClaimDevice", 0x60030024, M, {VT_I4}, VT_I4},
      {L"ReleaseDevice", 0x60030025, M, {}, VT_I4},
      {L"CheckHealth", 0x60030026, M, {VT_I4}, VT_I4},
      {L"ClearInput", 0x60030027, M, {}, VT_I4},
      {L"COFreezeEvents", 0x60030028, M, {VT_I4}, VT_I4},
      {L"DirectIO", 0x60030029, M, {VT_I4, VT_I4, VT_BSTR}, VT_I4},
      {L"GetOpenResult", 0x6003002A, M, {}, VT_I4},
      {L"ReadWeight", 0x6003002B, M, {kByRefLong, VT_I4}, VT_I4},
      {L"ZeroScale", 0x6003002C, M, {}, VT_I4},
      {L"SalesPrice", 0x68030004, G, {}, VT_CY},
      {L"UnitPrice", 0x68030002, G, {}, VT_CY},
      {L"UnitPrice", 0x68030002, P, {VT_CY}, VT_EMPTY},
      {L"WeightUnit", 0x68030001, G, {}, VT_I4},
      {L"WeightUnits", 0x68030000, G, {}, VT_I4},
      {L"GetPropertyNumber", 0x6003002D, M, {VT_I4}, VT_I4},
      {L"GetPropertyString", 0x6003002E, M, {VT_I4}, VT_BSTR},
      {L"SetPropertyNumber", 0x6003002F, M, {VT_I4, VT_I4}, VT_VARIANT},
      {L"SetPropertyString", 0x60030030, M, {VT_I4, VT_BSTR}, VT_VARIANT},
      {L"DisplayText", 0x60030031, M, {VT_BSTR}, VT_I4},
      {L"GetSalesPrice", 0x60030041, M, {}, VT_CY},
      {L"GetUnitPrice", 0x60030042, M, {}, VT_CY},
      {L"SetUnitPrice", 0x60030043, M, {VT_CY}, VT_VARIANT},
  };
  return m;
}

// The type of a parameter as the table writes it.
VARTYPE TableType(const TYPEDESC& t) {
  // Renders a pointer parameter as its pointee with VT_BYREF. For example, long* becomes
  // VT_I4|VT_BYREF and a BSTR* retval becomes VT_BSTR|VT_BYREF. A bare VT_PTR without a target
  // stays VT_PTR.
  if (t.vt == VT_PTR && t.lptdesc) return t.lptdesc->vt | VT_BYREF;
  return t.vt;
}

void TestTypeLibrary() {
  // Checks the library's name, documentation string and version, then the default interface and
  // its added members, then every slot of the base interface against Members, then parameter
  // names.
  Group("type library");
  Ref<ITypeLib> lib;
  CHECK_HR(LoadRegTypeLib(LIBID_QLBalanceSvc, 1, 0, LOCALE_NEUTRAL, lib.Put()), S_OK);
  if (!lib) return;
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own documentation rather than a type's.
  CHECK_HR(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  CHECK_EQ(FromBstr(name), std::string("QLBalanceSvc"));
  CHECK_EQ(FromBstr(doc), std::string("Quarlon OPOS Scale Service Object"));
  SysFreeString(name);
  SysFreeString(doc);
  TLIBATTR* la = nullptr;
  if (SUCCEEDED(lib->GetLibAttr(&la))) {
    CHECK_EQ(la->wMajorVerNum, 1);
    CHECK_EQ(la->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(la);
  }

  // The coclass's default interface is _clsQLSCL114, which extends _clsQLSCL
  // with the twelve members of UnifiedPOS 1.8 to 1.14, in the order the
  // standard control object binds them, after _clsQLSCL's slots.
  Ref<ITypeInfo> coclass;
  // Looking up the CLSID yields the coclass's type info.
  CHECK_HR(lib->GetTypeInfoOfGuid(CLSID_clsQLSCL, coclass.Put()), S_OK);
  if (coclass) {
    BSTR cname = nullptr;
    coclass->GetDocumentation(MEMBERID_NIL, &cname, nullptr, nullptr, nullptr);
    CHECK_EQ(FromBstr(cname), std::string("clsQLSCL"));
    SysFreeString(cname);
    HREFTYPE ref = 0;
    Ref<ITypeInfo> def;
    // Implemented type 0 of the coclass is taken as its default interface.
    if (SUCCEEDED(coclass->GetRefTypeOfImplType(0, &ref)) &&
        SUCCEEDED(coclass->GetRefTypeInfo(ref, def.Put()))) {
      TYPEATTR* a = nullptr;
      def->GetTypeAttr(&a);
      CHECK(IsEqualGUID(a->guid, IID__clsQLSCL114));
      // Dual: callable both by IDispatch and through the vtable.
      CHECK((a->wTypeFlags & TYPEFLAG_FDUAL) != 0);
      def->ReleaseTypeAttr(a);
      Ref<ITypeInfo> view, base;
      HREFTYPE viewRef = 0, baseRef = 0;
      // On a dual interface, implemented type -1 gives the vtable interface view. That view's
      // implemented type 0 is the interface it extends.
      if (SUCCEEDED(def->GetRefTypeOfImplType(-1, &viewRef)) &&
          SUCCEEDED(def->GetRefTypeInfo(viewRef, view.Put())) &&
          SUCCEEDED(view->GetRefTypeOfImplType(0, &baseRef)) &&
          SUCCEEDED(view->GetRefTypeInfo(baseRef, base.Put()))) {
        TYPEATTR* b = nullptr;
        base->GetTypeAttr(&b);
        CHECK(IsEqualGUID(b->guid, IID__clsQLSCL));
        base->ReleaseTypeAttr(b);
        const wchar_t* added[] = {L"ResetStatistics",
                                  L"RetrieveStatistics",
                                  L"UpdateStatistics",
                                  L"CompareFirmwareVersion",
                                  L"UpdateFirmware",
                                  L"DoPriceCalculating",
                                  L"FreezeValue",
                                  L"ReadLiveWeightWithTare",
                                  L"SetPriceCalculationMode",
                                  L"SetSpecialTare",
                                  L"SetTarePriority",
                                  L"SetUnitPriceWithWeightUnit"};
        TYPEATTR* v = nullptr;
        view->GetTypeAttr(&v);
        // The view counts only its own functions, not the inherited ones.
        CHECK_EQ(v->cFuncs, 12);
        view->ReleaseTypeAttr(v);
        for (UINT i = 0; i < 12; ++i) {
          FUNCDESC* fd = nullptr;
          if (FAILED(view->GetFuncDesc(i, &fd))) {
            CHECK(!"GetFuncDesc of _clsQLSCL114");
            continue;
          }
          BSTR fname = nullptr;
          UINT n = 0;
          view->GetNames(fd->memid, &fname, 1, &n);
          CHECK_EQ(FromBstr(fname), Narrow(added[i]));
          SysFreeString(fname);
          // Added members follow IDispatch's 7 slots and the base's 26. For example, the first one
          // sits at 33 pointers: 132 bytes on 32-bit, 264 on 64-bit.
          CHECK_EQ(static_cast<long>(fd->oVft), static_cast<long>((7 + 26 + i) * sizeof(void*)));
          view->ReleaseFuncDesc(fd);
        }
      } else {
        CHECK(!"_clsQLSCL114 extends _clsQLSCL");
      }
    }
  }

  // The interface view: 26 own members in slot order after IDispatch's 7.
  Ref<ITypeInfo> disp, vt;
  CHECK_HR(lib->GetTypeInfoOfGuid(IID__clsQLSCL, disp.Put()), S_OK);
  if (!disp) return;
  HREFTYPE ref = 0;
  // Again -1 switches from the dispatch view to the vtable view, whose functions carry slot
  // offsets and the retval parameter.
  CHECK_HR(disp->GetRefTypeOfImplType(-1, &ref), S_OK);
  CHECK_HR(disp->GetRefTypeInfo(ref, vt.Put()), S_OK);
  if (!vt) return;
  TYPEATTR* a = nullptr;
  vt->GetTypeAttr(&a);
  CHECK_EQ(a->typekind, TKIND_INTERFACE);
  CHECK_EQ(a->cFuncs, 26);
  UINT count = a->cFuncs;
  vt->ReleaseTypeAttr(a);
  const auto& members = Members();
  // Bounded by both counts, so a table and a library of different lengths never index past either
  // one.
  for (UINT i = 0; i < count && i < members.size(); ++i) {
    const ExpectedMember& e = members[i];
    // Renames the group so a failure names the slot, for example "type library: slot 3
    // OpenService".
    g_group = "type library: slot " + std::to_string(i + 1) + " " + Narrow(e.name);
    FUNCDESC* fd = nullptr;
    if (FAILED(vt->GetFuncDesc(i, &fd))) {
      CHECK(!"GetFuncDesc");
      continue;
    }
    BSTR fname = nullptr;
    UINT n = 0;
    vt->GetNames(fd->memid, &fname, 1, &n);
    CHECK_EQ(FromBstr(fname), Narrow(e.name));
    SysFreeString(fname);
    CHECK_EQ(static_cast<long>(fd->memid), static_cast<long>(e.id));
    CHECK_EQ(fd->invkind, e.kind);
    // Slot i sits after IDispatch's 7. For example, OpenService at i=2 sits at 9 pointers, 36
    // bytes on 32-bit.
    CHECK_EQ(static_cast<long>(fd->oVft), static_cast<long>((7 + i) * sizeof(void*)));
    bool hasRetval = e.result != VT_EMPTY;
    // The vtable form adds a trailing retval parameter. OpenService has 3 listed parameters, so 4
    // are expected.
    CHECK_EQ(static_cast<size_t>(fd->cParams), e.params.size() + (hasRetval ? 1 : 0));
    for (size_t p = 0; p < e.params.size() && p < static_cast<size_t>(fd->cParams); ++p) {
      const ELEMDESC& ed = fd->lprgelemdescParam[p];
      CHECK_EQ(TableType(ed.tdesc), e.params[p]);
      // Only the in and out flags are compared. A by-reference Long must be [in,out]; every other
      // parameter is [in] only.
      USHORT flags = ed.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT);
      USHORT want = e.params[p] == kByRefLong ? (PARAMFLAG_FIN | PARAMFLAG_FOUT) : PARAMFLAG_FIN;
      CHECK_EQ(flags, want);
    }
    // The retval is the last parameter: a pointer to the result type, flagged as retval.
    if (hasRetval && fd->cParams > 0) {
      const ELEMDESC& r = fd->lprgelemdescParam[fd->cParams - 1];
      CHECK_EQ(TableType(r.tdesc), static_cast<VARTYPE>(e.result | VT_BYREF));
      CHECK((r.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) != 0);
    }
    vt->ReleaseFuncDesc(fd);
  }
  // Back to the plain group name for the checks that follow.
  g_group = "type library";

  // Parameter names as control objects and scripts see them.
  struct Named {
    const wchar_t* member;
    std::vector<std::string> names;
  };
  // GetNames returns the member's name first, then its parameter names, so each list starts with
  // the member itself. A retval has no name and is not listed.
  const Named named[] = {
      {L"OpenService", {"OpenService", "str_DeviceClass", "str_DeviceName", "pDispatch"}},
      {L"ReadWeight", {"ReadWeight", "pWeightData", "lTimeout"}},
      {L"DirectIO", {"DirectIO", "lCommand", "pData", "pString"}},
      {L"SetPropertyString", {"SetPropertyString", "lng_PropIndex", "str_String"}},
      {L"SetUnitPrice", {"SetUnitPrice", "cup"}},
  };
  for (const auto& nm : named) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(nm.member)};
    MEMBERID id = 0;
    CHECK_HR(vt->GetIDsOfNames(names, 1, &id), S_OK);
    BSTR got[8] = {};
    UINT n = 0;
    vt->GetNames(id, got, 8, &n);
    // Names GetNames did not return compare as empty strings, so a short list fails on each
    // missing name instead of reading past n.
    for (size_t k = 0; k < nm.names.size(); ++k)
      CheckEq(k < n ? FromBstr(got[k]) : std::string(), nm.names[k], "parameter name", __LINE__);
    // Frees only the n strings GetNames filled.
    for (UINT k = 0; k < n; ++k) SysFreeString(got[k]);
  }
}

// ---------------------------------------------------------------- lifetime

void TestLifetime() {
  // While an instance lives the server must refuse to unload; after the inner scope releases it,
  // the server must allow it.
  Group("object and lock counts");
  {
    Ref<IDispatch> so = CreateByProgId();
    CHECK(so.Get() != nullptr);
    CHECK_HR(ServiceDllCanUnload(), S_FALSE);
  }
  CHECK_HR(ServiceDllCanUnload(), S_OK);
  Ref<IClassFactory> factory;
  CHECK_HR(CoGetClassObject(CLSID_clsQLSCL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                            reinterpret_cast<void**>(factory.Put())),
           S_OK);
  if (factory) {
    // A lock keeps the server loaded even after the factory itself is released.
    CHECK_HR(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    CHECK_HR(ServiceDllCanUnload(), S_FALSE);
    // A factory is fetched again only to undo the lock.
    CoGetClassObject(CLSID_clsQLSCL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                     reinterpret_cast<void**>(factory.Put()));
    CHECK_HR(factory->LockServer(FALSE), S_OK);
    // A non-null outer unknown asks for aggregation, which the class refuses with
    // CLASS_E_NOAGGREGATION.
    Ref<IUnknown> outer(factory.Get());
    Ref<IUnknown> agg;
    CHECK_HR(
        factory->CreateInstance(outer.Get(), IID_IUnknown, reinterpret_cast<void**>(agg.Put())),
        CLASS_E_NOAGGREGATION);
    factory.Reset();
    outer.Reset();
    // With the lock undone and both references released, nothing keeps the server loaded.
    CHECK_HR(ServiceDllCanUnload(), S_OK);
  }
}

// ---------------------------------------------------------------- late binding

void TestLateBinding() {
  // Every name in the list must resolve on a new instance; a failure names the missing member.
  Group("names a release 1.6 control object binds");
  Ref<IDispatch> so = CreateByProgId();
  if (!so) return CHECK(!"created");
  const wchar_t* required[] = {
      L"COFreezeEvents",    L"GetPropertyNumber", L"SetPropertyNumber", L"GetPropertyString",
      L"SetPropertyString", L"OpenService",       L"CheckHealth",       L"ClaimDevice",
      L"CloseService",      L"DirectIO",          L"ReleaseDevice",     L"ReadWeight",
      L"ClearInput",        L"GetSalesPrice",     L"GetUnitPrice",      L"SetUnitPrice",
      L"DisplayText",       L"ZeroScale",         L"GetOpenResult",     L"mlng_pErrorResponse"};
  for (const wchar_t* n : required) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(n)};
    Check(SUCCEEDED(so->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)),
          "name resolves", Narrow(n), __LINE__);
  }
  {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"getpropertynumber")};
    // Name lookup ignores case: the lower-case spelling resolves to GetPropertyNumber's id from
    // the table.
    CHECK_HR(so->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    CHECK_EQ(static_cast<long>(id), 0x6003002DL);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
    CHECK_HR(so->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  }

  Group("argument types control objects pass");
  // Storage for the by-reference case; it must outlive the calls in the loop below.
  LONG index = kState;
  struct Case {
    const char* name;
    VARIANT arg;
  } stateCases[] = {
      {"VT_I4", Long(kState)},
      {"VT_I4|VT_BYREF", LongRef(&index)},
  };
  // A closed new instance reports State 1 whether the index comes by value or by reference.
  for (auto& c : stateCases) {
    CallResult r;
    CallByName(so.Get(), L"GetPropertyNumber", DISPATCH_METHOD, {c.arg}, r);
    Check(r.hr == S_OK && r.Long() == 1, "GetPropertyNumber(9) of a new instance is 1", c.name,
          __LINE__);
  }
  {
    VARIANT inner = Long(kState);
    CallResult r;
    // Passes the method and property-get flags together, with the index inside a by-reference
    // Variant.
    CallByName(so.Get(), L"GetPropertyNumber", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
               {VarRef(&inner)}, r);
    Check(r.hr == S_OK && r.Long() == 1, "State by VT_VARIANT|VT_BYREF is closed", "", __LINE__);
  }
  for (bool freeze : {true, false}) {
    CallResult r;
    // Booleans arrive as VT_BOOL, and the call must accept both values and return 0.
    CallByName(so.Get(), L"COFreezeEvents", DISPATCH_METHOD, {Bool(freeze)}, r);
    Check(r.hr == S_OK && r.Long() == 0, "COFreezeEvents(VT_BOOL) succeeds",
          freeze ? "True" : "False", __LINE__);
  }
  {
    LONG data = 0;
    BSTR text = SysAllocString(L"");
    CallResult r;
    // DirectIO on an instance that is not open still completes and returns a Long; only its type
    // is checked.
    CallByName(so.Get(), L"DirectIO", DISPATCH_METHOD, {Long(1), LongRef(&data), StrRef(&text)}, r);
    CHECK_HR(r.hr, S_OK);
    CHECK_EQ(V_VT(&r.value), VT_I4);
    SysFreeString(text);
  }
  {
    // A starting value the call could overwrite; the result code is what is checked.
    LONG weight = 77;
    CallResult r;
    CallByName(so.Get(), L"ReadWeight", DISPATCH_METHOD, {LongRef(&weight), Long(0)}, r);
    CHECK_HR(r.hr, S_OK);
    CHECK_EQ(r.Long(), 101L);  // closed
  }
  {
    CallResult r;
    CallByName(so.Get(), L"GetOpenResult", DISPATCH_METHOD, {}, r);
    // Before any OpenService the open result reads 0.
    CHECK_EQ(r.Long(), 0L);
  }
  {
    // The public variable as a property, put by name and read back.
    CallResult put, get;
    // The error-response variable is a property with put and get; a put goes through CallByName's
    // DISPID_PROPERTYPUT path.
    CallByName(so.Get(), L"mlng_pErrorResponse", DISPATCH_PROPERTYPUT, {Long(12)}, put);
    CHECK_HR(put.hr, S_OK);
    CallByName(so.Get(), L"mlng_pErrorResponse", DISPATCH_PROPERTYGET, {}, get);
    CHECK_EQ(get.Long(), 12L);
  }
  {
    CallResult r;
    BSTR bad = SysAllocString(L"not a number");
    // A string that is not a number is refused with DISP_E_TYPEMISMATCH. The bad argument's index
    // is 0, since there is only one.
    CallByName(so.Get(), L"GetPropertyNumber", DISPATCH_METHOD, {Str(bad)}, r);
    CHECK_HR(r.hr, DISP_E_TYPEMISMATCH);
    CHECK_EQ(r.argErr, 0u);
    SysFreeString(bad);
    CallResult few;
    // One argument for a two-parameter method is refused before the call runs.
    CallByName(so.Get(), L"SetPropertyNumber", DISPATCH_METHOD, {Long(3)}, few);
    CHECK_HR(few.hr, DISP_E_BADPARAMCOUNT);
  }
}

// ---------------------------------------------------------------- sessions

// Profile keys are stored in lower case.
std::string g_device = "winescale";

// Creates the profile only when DeviceExists does not return 1, then overwrites every value, so
// repeated calls leave the same settings: 9600 baud, no parity, 8 data bits, display text on with
// 16 characters. The maximum weight is passed as text, so a non-number can be stored.
void WriteProfile(const std::string& name, const std::string& port,
                  const std::string& maximumWeight) {
  auto registry = ql::CreateSystemRegistry();
  basWinReg profile(*registry);
  const char* cls = ql::profile::kDeviceClass;
  if (profile.DeviceExists(cls, name) != 1) profile.CreateProfile(cls, name, 2000000, "1/1/2026");
  profile.SetProfileValue(cls, name, ql::profile::kSerialPort, port, "");
  profile.SetProfileValue(cls, name, ql::profile::kBaudRate, "9600", "");
  profile.SetProfileValue(cls, name, ql::profile::kParity, "None", "");
  profile.SetProfileValue(cls, name, ql::profile::kDataBits, "8", "");
  profile.SetProfileValue(cls, name, ql::profile::kInitialMaximumWeight, maximumWeight, "");
  profile.SetProfileValue(cls, name, ql::profile::kInitialCapDisplayText, "YES", "");
  profile.SetProfileValue(cls, name, ql::profile::kInitialMaxDisplayTextChars, "16", "");
}

// The device class and name are allocated for the call and freed right after it. The control
// object goes as VT_DISPATCH and may be null. A failed call gives -1; otherwise the OpenService
// result.
LONG Open(IDispatch* so, const std::string& device, IDispatch* control, CallResult& r) {
  BSTR cls = SysAllocString(L"Scale");
  BSTR name = ToBstr(device);
  CallByName(so, L"OpenService", DISPATCH_METHOD, {Str(cls), Str(name), Disp(control)}, r);
  SysFreeString(cls);
  SysFreeString(name);
  return SUCCEEDED(r.hr) ? r.Long() : -1;
}

// The operator: a thread timer that runs inside the panel's modal loop,
// finds the panel by its caption, clicks Zero and waits until the scale
// got the zero command, then ends the test one way or another.
struct PanelOperator {
  // Static because a thread timer callback gets no context pointer. TestSession resets these
  // before each run.
  static inline bool useTitleBar = false, zeroSeen = false, closed = false;
  static inline int ticks = 0;
  // Called every 100 ms by the timer inside the modal loop that CheckHealth(3) runs. Until the
  // panel is visible with both buttons it does nothing. Its first pass clears the simulator's
  // record and clicks Zero. Later passes poll for the zero command for up to 100 ticks, about 10
  // seconds, then close the panel either way.
  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
    HWND panel = FindWindowA(nullptr, "Scale Interactive Test Panel");
    if (!panel || !IsWindowVisible(panel)) return;
    HWND zero = FindWindowExA(panel, nullptr, "Button", "&Zero");
    HWND close = FindWindowExA(panel, nullptr, "Button", "&Close");
    if (!zero || !close) return;
    // ticks counts only passes that found the panel, so the 100-tick limit starts once the panel
    // is up.
    if (ticks++ == 0) {
      Sim("received");  // forget what came before
      SendMessageA(zero, BM_CLICK, 0, 0);
      return;
    }
    if (!zeroSeen && ticks < 100) {
      // The simulator's record of what it received must show the zero command.
      zeroSeen = Sim("received").find(" Z") != std::string::npos;
      if (!zeroSeen) return;
    }
    // Killed here, before closing the panel, so no further tick runs while the panel closes; the
    // test kills it again afterwards in case it never got here.
    KillTimer(nullptr, id);
    closed = true;
    // The title-bar close is posted and returns at once; the Close button is clicked with a sent
    // message.
    if (useTitleBar)
      PostMessageA(panel, WM_SYSCOMMAND, SC_CLOSE, 0);
    else
      SendMessageA(close, BM_CLICK, 0, 0);
  }
};

void TestSession() {
  // One instance goes through the full order of open, claim, enable, synchronous reads, other
  // calls, asynchronous events, disable, release and close; each stage relies on the one before.
  Group("session over the serial port");
  WriteProfile(g_device, "COM5", "30000");
  SIM("protocol ecr");
  SIM("unit kg");
  SIM("weight 1.25");
  FakeControl control;
  Ref<IDispatch> so = CreateByProgId();
  if (!so) return CHECK(!"created");
  CallResult open;
  CHECK_EQ(Open(so.Get(), g_device, &control, open), 0L);
  CHECK_EQ(control.refs, 2L);  // the service object holds the control object
  CHECK_EQ(CallLong(so.Get(), L"GetOpenResult"), 0L);
  // The version the service object reports once it is open.
  CHECK_EQ(Number(so.Get(), kServiceObjectVersion), 1006000L);
  CHECK(CallString(so.Get(), L"GetPropertyString", {Long(kServiceObjectDescription)})
            .rfind("QLBalanceSvc - OPOS Scale Service Object", 0) == 0);
  // State becomes 2 once the open succeeds.
  CHECK_EQ(Number(so.Get(), kState), 2L);
  CHECK_EQ(CallLong(so.Get(), L"COFreezeEvents", {Bool(false)}), 0L);

  CHECK_EQ(CallLong(so.Get(), L"ClaimDevice", {Long(1000)}), 0L);
  // Claimed reads -1 for true, as OLE booleans do.
  CHECK_EQ(Number(so.Get(), kClaimed), -1L);
  CHECK_EQ(CallLong(so.Get(), L"ClaimDevice", {Long(0)}), 106L);  // already claimed

  Group("enable in ECR protocol, synchronous reads");
  // SetNumber also checks that the put returns an empty Variant.
  SetNumber(so.Get(), kDeviceEnabled, 1);
  CHECK_EQ(Number(so.Get(), kResultCode), 0L);
  CHECK_EQ(Number(so.Get(), kDeviceEnabled), -1L);
  struct Read {
    const char* weight;
    LONG timeout;
    LONG expected;
  } reads[] = {{"1.25", 1000, 1250}, {"0.5", 0, 500}, {"2.345", -1, 2345}};
  for (const auto& rd : reads) {
    // A simulator command is accepted when its answer starts with "ok".
    CheckEq(Sim(std::string("weight ") + rd.weight).substr(0, 2), std::string("ok"), "sim weight",
            __LINE__);
    LONG weight = -1;
    CallResult r;
    CallByName(so.Get(), L"ReadWeight", DISPATCH_METHOD, {LongRef(&weight), Long(rd.timeout)}, r);
    CHECK_EQ(r.Long(), 0L);
    CHECK_EQ(weight, rd.expected);
  }
  {
    // A by-value weight from a script still reads; the caller's variant gets it.
    VARIANT w = Long(0);
    CallResult r;
    // The weight argument comes as a by-reference Variant holding a Long. It receives 2345, the
    // last weight the simulator was given.
    CallByName(so.Get(), L"ReadWeight", DISPATCH_METHOD, {VarRef(&w), Long(1000)}, r);
    CHECK_EQ(r.Long(), 0L);
    CHECK_EQ(V_I4(&w), 2345L);
  }

  Group("enable in OPOS protocol");
  // The simulator switches protocol and the device is enabled again, so the service object has to
  // talk to the scale in the new protocol.
  SIM("protocol opos");
  SIM("attributes TTTTT");
  SIM("displaychars 16");
  SetNumber(so.Get(), kDeviceEnabled, 1);
  CHECK_EQ(Number(so.Get(), kResultCode), 0L);
  {
    LONG weight = -1;
    SIM("weight 3.5");
    CHECK_EQ(CallLong(so.Get(), L"ReadWeight", {LongRef(&weight), Long(1000)}), 0L);
    CHECK_EQ(weight, 3500L);
  }

  {
    Group("asynchronous reads, direct I/O, prices, zero and the health check");
    // The zero command is sent to the scale; PanelOperator later watches for the same command in
    // the simulator's record.
    CHECK_EQ(CallLong(so.Get(), L"ZeroScale"), 0L);
    BSTR text = SysAllocString(L"HELLO");
    CHECK_EQ(CallLong(so.Get(), L"DisplayText", {Str(text)}), 0L);
    SysFreeString(text);
    // The simulator reports what its display shows, so the text must have reached the scale.
    CHECK_EQ(Sim("display"), std::string("ok HELLO"));
    // Commands 1 to 6 must each complete and return a Long; the values are not checked.
    for (LONG command = 1; command <= 6; ++command) {
      LONG data = 0;
      BSTR s = SysAllocString(L"");
      CallResult r;
      CallByName(so.Get(), L"DirectIO", DISPATCH_METHOD,
                 {Long(command), LongRef(&data), StrRef(&s)}, r);
      Check(r.hr == S_OK && V_VT(&r.value) == VT_I4, "DirectIO answers", std::to_string(command),
            __LINE__);
      SysFreeString(s);
    }
    // Prices cross as OLE currency (ten-thousandths).
    VARIANT cy;
    VariantInit(&cy);
    V_VT(&cy) = VT_CY;
    V_CY(&cy).int64 = 12500;  // 1.25
    CallResult set, put, unit, sales;
    // SetUnitPrice returns an empty Variant, and its result is found through ResultCode.
    CallByName(so.Get(), L"SetUnitPrice", DISPATCH_METHOD, {cy}, set);
    CHECK_HR(set.hr, S_OK);
    CHECK_EQ(V_VT(&set.value), VT_EMPTY);
    CHECK_EQ(Number(so.Get(), kResultCode), 0L);
    // The same currency value is put through the UnitPrice property, and both price getters must
    // return currency.
    CallByName(so.Get(), L"UnitPrice", DISPATCH_PROPERTYPUT, {cy}, put);
    CHECK_HR(put.hr, S_OK);
    CallByName(so.Get(), L"GetUnitPrice", DISPATCH_METHOD, {}, unit);
    CHECK_EQ(V_VT(&unit.value), VT_CY);
    CallByName(so.Get(), L"GetSalesPrice", DISPATCH_METHOD, {}, sales);
    CHECK_EQ(V_VT(&sales.value), VT_CY);
    // Level 1 runs without the panel, and its text starts with the internal-check wording.
    CHECK_EQ(CallLong(so.Get(), L"CheckHealth", {Long(1)}), 0L);
    CHECK(CallString(so.Get(), L"GetPropertyString", {Long(kCheckHealthText)})
              .rfind("Internal HCheck: Success", 0) == 0);

    // Two runs of the interactive check that differ only in how the panel is closed.
    for (bool titleBar : {false, true}) {
      Group(titleBar ? "interactive health check, closed from the title bar"
                     : "interactive health check, Zero then Close");
      PanelOperator::useTitleBar = titleBar;
      PanelOperator::zeroSeen = PanelOperator::closed = false;
      PanelOperator::ticks = 0;
      // A null-window timer belongs to this thread, so its tick runs inside the message loop of
      // the CheckHealth call.
      UINT_PTR timer = SetTimer(nullptr, 0, 100, PanelOperator::Tick);
      ULONGLONG t0 = GetTickCount64();
      CHECK_EQ(CallLong(so.Get(), L"CheckHealth", {Long(3)}), 0L);
      KillTimer(nullptr, timer);
      CHECK(PanelOperator::closed);
      CHECK(PanelOperator::zeroSeen);
      // A closed panel must end the call well before 30 seconds.
      Check(GetTickCount64() - t0 < 30000, "CheckHealth(3) ends after Close", "", __LINE__);
      CHECK_EQ(CallString(so.Get(), L"GetPropertyString", {Long(kCheckHealthText)}),
               std::string("Interactive HCheck: Test launched"));
      HWND panel = FindWindowA(nullptr, "Scale Interactive Test Panel");
      // The panel must be gone or hidden once the call has returned.
      CHECK(!panel || !IsWindowVisible(panel));
    }

    Group("asynchronous reads through SOData and SOError");
    // Callbacks become legal only from here until asynchronous mode is switched off again.
    control.expectCallbacks = true;
    SetNumber(so.Get(), kAsyncMode, 1);
    SetNumber(so.Get(), kDataEventEnabled, 1);
    SIM("weight 1.5");
    LONG weight = 0;
    // In asynchronous mode the call returns 0 at once. The weight, 1.5 kg or 1500, arrives later
    // through SOData while messages are pumped.
    CHECK_EQ(CallLong(so.Get(), L"ReadWeight", {LongRef(&weight), Long(2000)}), 0L);
    CHECK(PumpUntil([&] { return !control.data.empty(); }, 10000));
    if (!control.data.empty()) CHECK_EQ(control.data.back(), 1500L);
    // A silent scale makes the next read fail, reported through SOError. The write-back values are
    // set first so they are in place when the callback runs.
    SIM("fault silent");
    control.writeBackOn = true;
    control.writeBack[0] = 111;
    control.writeBack[1] = 5;
    control.writeBack[2] = 2;
    control.writeBack[3] = 11;
    // Data events are enabled again before the second read.
    SetNumber(so.Get(), kDataEventEnabled, 1);
    CHECK_EQ(CallLong(so.Get(), L"ReadWeight", {LongRef(&weight), Long(2000)}), 0L);
    CHECK(PumpUntil([&] { return !control.errors.empty(); }, 15000));
    if (!control.errors.empty()) {
      // The recorded values are the ones the service object sent, locus 2 and response 12, not the
      // write-back values.
      CHECK_EQ(control.errors.back().locus, 2L);
      CHECK_EQ(control.errors.back().response, 12L);
    }
    CallResult response;
    CallByName(so.Get(), L"mlng_pErrorResponse", DISPATCH_PROPERTYGET, {}, response);
    CHECK_EQ(response.Long(), 11L);  // written back by the control object
    SIM("fault none");
    // Asynchronous mode is turned off before callbacks become unexpected again, so later calls
    // cause none.
    SetNumber(so.Get(), kAsyncMode, 0);
    control.expectCallbacks = false;
  }

  Group("disable, release and close");
  // Each step reverses one from the session's start, in the opposite order.
  SetNumber(so.Get(), kDeviceEnabled, 0);
  CHECK_EQ(Number(so.Get(), kResultCode), 0L);
  CHECK_EQ(CallLong(so.Get(), L"ReleaseDevice"), 0L);
  CHECK_EQ(Number(so.Get(), kClaimed), 0L);
  CHECK_EQ(CallLong(so.Get(), L"CloseService"), 0L);
  CHECK_EQ(control.refs, 1L);  // let go at CloseService
  // Closing brings State back to 1.
  CHECK_EQ(Number(so.Get(), kState), 1L);
  CHECK_EQ(control.unexpected, 0);
  so.Reset();
  // With the last reference released, the server may unload.
  CHECK_HR(ServiceDllCanUnload(), S_OK);
  // Restores the protocol the later tests assume.
  SIM("protocol ecr");
}

void TestSilentScale() {
  // Enabling against a scale that never answers must fail with the codes checked below, after a
  // reply wait of about a second, timed from just before the put.
  Group("a scale that does not answer");
  WriteProfile(g_device, "COM5", "30000");
  FakeControl control;
  Ref<IDispatch> so = CreateByProgId();
  if (!so) return CHECK(!"created");
  CallResult open;
  CHECK_EQ(Open(so.Get(), g_device, &control, open), 0L);
  CHECK_EQ(CallLong(so.Get(), L"ClaimDevice", {Long(1000)}), 0L);
  SIM("fault silent");
  ULONGLONG t0 = GetTickCount64();
  SetNumber(so.Get(), kDeviceEnabled, 1);
  ULONGLONG took = GetTickCount64() - t0;
  CHECK_EQ(Number(so.Get(), kResultCode), 112L);
  CHECK_EQ(Number(so.Get(), kResultCodeExtended), 7L);
  CHECK_EQ(Number(so.Get(), kDeviceEnabled), 0L);  // not readable as enabled
  Check(took >= 900 && took < 10000, "the reply wait lasts about a second",
        std::to_string(took) + " ms", __LINE__);
  SIM("fault none");
  // CloseService succeeds while the device is still claimed.
  CHECK_EQ(CallLong(so.Get(), L"CloseService"), 0L);
  CHECK_EQ(control.refs, 1L);
  CHECK_EQ(control.unexpected, 0);
}

void TestMissingPort() {
  // Claiming a port that cannot be opened must fail with the expected code in both cases and leave
  // Claimed at 0.
  Group("a port that cannot be opened, message boxes switched off");
  // COM9 is linked to nothing; with QLBALANCE_NO_DIALOGS=1 each failed
  // attempt's report goes to stderr instead of a box that would block.
  WriteProfile("winenoport", "COM9", "30000");
  Ref<IDispatch> so = CreateByProgId();
  if (!so) return CHECK(!"created");
  CallResult open;
  // A null control object is accepted at open.
  CHECK_EQ(Open(so.Get(), "winenoport", nullptr, open), 0L);
  struct Case {
    LONG timeout;
    LONG expected;
    ULONGLONG minMs, maxMs;
  } cases[] = {{0, 106, 0, 5000}, {500, 112, 400, 10000}};
  for (const auto& c : cases) {
    ULONGLONG t0 = GetTickCount64();
    CHECK_EQ(CallLong(so.Get(), L"ClaimDevice", {Long(c.timeout)}), c.expected);
    ULONGLONG took = GetTickCount64() - t0;
    Check(took >= c.minMs && took < c.maxMs, "claim wait", std::to_string(took) + " ms", __LINE__);
    CHECK_EQ(Number(so.Get(), kClaimed), 0L);
  }
  CHECK_EQ(CallLong(so.Get(), L"CloseService"), 0L);
}

void TestDestroyWhileOpen() {
  // The last reference goes while the instance is open, claimed and enabled. Its release must let
  // go of the control object and the port.
  Group("destroying an instance that is still open");
  WriteProfile(g_device, "COM5", "30000");
  FakeControl control;
  {
    Ref<IDispatch> so = CreateByProgId();
    if (!so) return CHECK(!"created");
    CallResult open;
    CHECK_EQ(Open(so.Get(), g_device, &control, open), 0L);
    CHECK_EQ(CallLong(so.Get(), L"ClaimDevice", {Long(1000)}), 0L);
    SetNumber(so.Get(), kDeviceEnabled, 1);
    CHECK_EQ(Number(so.Get(), kResultCode), 0L);
    CHECK_EQ(control.refs, 2L);
  }
  CHECK_EQ(control.refs, 1L);  // released with the instance
  CHECK_HR(ServiceDllCanUnload(), S_OK);
  // The port went with it: a new instance claims it at once.
  Ref<IDispatch> again = CreateByProgId();
  CallResult open;
  CHECK_EQ(Open(again.Get(), g_device, nullptr, open), 0L);
  // A claim with timeout 0 succeeds only if the port is already free.
  CHECK_EQ(CallLong(again.Get(), L"ClaimDevice", {Long(0)}), 0L);
  CHECK_EQ(CallLong(again.Get(), L"CloseService"), 0L);
  CHECK_EQ(control.unexpected, 0);
}

void TestOpenErrors() {
  // A lower-case device class fails the open with 109, and GetOpenResult gives 402.
  Group("OpenService failures");
  FakeControl control;
  Ref<IDispatch> so = CreateByProgId();
  if (!so) return CHECK(!"created");
  {
    CallResult r;
    BSTR cls = SysAllocString(L"scale");
    BSTR name = ToBstr(g_device);
    CallByName(so.Get(), L"OpenService", DISPATCH_METHOD, {Str(cls), Str(name), Disp(&control)}, r);
    SysFreeString(cls);
    SysFreeString(name);
    CHECK_EQ(r.Long(), 109L);
    CHECK_EQ(CallLong(so.Get(), L"GetOpenResult"), 402L);
  }
  so.Reset();
  // Destroying the instance released its reference to the control object.
  CHECK_EQ(control.refs, 1L);

  Group("a profile number that is not a number");
  // A maximum weight that is not a number makes the open raise an error, which comes back as
  // DISP_E_EXCEPTION with the scode and a description in EXCEPINFO.
  WriteProfile("winebadscale", "COM5", "heavy");
  // Assigning a new instance releases the previous one.
  so = CreateByProgId();
  CallResult r;
  Open(so.Get(), "winebadscale", &control, r);
  CHECK_HR(r.hr, DISP_E_EXCEPTION);
  CHECK_HR(r.scode, static_cast<HRESULT>(0x800A000DL));
  CHECK(!r.description.empty());
  CHECK_EQ(control.refs, 2L);  // kept, as after any failed open, until replaced or destroyed
  // Through the vtable the same error is the call's HRESULT with error info.
  Ref<_clsQLSCL> direct;
  so->QueryInterface(IID__clsQLSCL, reinterpret_cast<void**>(direct.Put()));
  if (direct) {
    BSTR cls = SysAllocString(L"Scale");
    BSTR name = SysAllocString(L"winebadscale");
    LONG rc = 0;
    // Through the vtable the same failure is the method's HRESULT, and error info with a
    // description is set for the thread.
    CHECK_HR(direct->OpenService(cls, name, &control, &rc), static_cast<HRESULT>(0x800A000DL));
    Ref<IErrorInfo> info;
    CHECK_HR(GetErrorInfo(0, info.Put()), S_OK);
    if (info) {
      BSTR d = nullptr;
      info->GetDescription(&d);
      CHECK(SysStringLen(d) > 0);
      SysFreeString(d);
    }
    SysFreeString(cls);
    SysFreeString(name);
  }
  // The failed open leaves the instance closed.
  CHECK_EQ(Number(so.Get(), kState), 1L);
  direct.Reset();
  so.Reset();
  // Once both references to the instance are gone, the control object's reference is back to its
  // own.
  CHECK_EQ(control.refs, 1L);
  CHECK_EQ(control.unexpected, 0);
}

void TestCreationFailure(const std::string& dllPath) {
  // Loads the other build directly and calls its exports. CreateInstance must fail with the
  // checked code, return no object, set error info with a description, and leave the DLL
  // unloadable.
  Group("creation fails when the version has no OPOS form");
  // A build whose version resource says 1.33.0: the minor term overflows.
  HMODULE dll = LoadLibraryA(dllPath.c_str());
  CHECK(dll != nullptr);
  if (!dll) return;
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  CHECK(getClassObject && canUnload);
  if (!getClassObject || !canUnload) return;
  Ref<IClassFactory> factory;
  CHECK_HR(
      getClassObject(CLSID_clsQLSCL, IID_IClassFactory, reinterpret_cast<void**>(factory.Put())),
      S_OK);
  if (factory) {
    Ref<IDispatch> so;
    // A null outer and IID_IDispatch: a plain creation that this build refuses.
    CHECK_HR(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(so.Put())),
             static_cast<HRESULT>(0x800A0006L));
    CHECK(!so);
    Ref<IErrorInfo> info;
    CHECK_HR(GetErrorInfo(0, info.Put()), S_OK);
    if (info) {
      BSTR d = nullptr;
      info->GetDescription(&d);
      CHECK(SysStringLen(d) > 0);
      SysFreeString(d);
    }
  }
  factory.Reset();
  CHECK_HR(canUnload(), S_OK);  // nothing was left alive
}

// ---------------------------------------------------------------- callbacks

// A control object on the C++ side; it records and answers as told.
class RecordingControl : public ql::ControlObject {
 public:
  // Each callback is recorded as a line of text with its arguments, for comparison with expected
  // strings.
  std::vector<std::string> calls;
  // When true, the callbacks overwrite their reference arguments with reply; reply[0] also serves
  // as SOData's status.
  bool answer = false;
  std::int32_t reply[4] = {0, 0, 0, 0};
  // Always returns true, so success at the call is not in question; only what was recorded and
  // written back is checked.
  bool SOData(std::int32_t& Status) override {
    calls.push_back("SOData " + std::to_string(Status));
    if (answer) Status = reply[0];
    return true;
  }
  bool SOError(std::int32_t& rc, std::int32_t& ext, std::int32_t& locus,
               std::int32_t& response) override {
    calls.push_back("SOError " + std::to_string(rc) + " " + std::to_string(ext) + " " +
                    std::to_string(locus) + " " + std::to_string(response));
    if (answer) {
      rc = reply[0];
      ext = reply[1];
      locus = reply[2];
      response = reply[3];
    }
    return true;
  }
};

void TestCallbacks() {
  // DispatchControlObject is the service object's side: it calls SOError and SOData by name on a
  // control object's IDispatch, holding one reference for as long as it exists.
  Group("SOData and SOError by name on the control object's IDispatch");
  {
    FakeControl fake;
    fake.expectCallbacks = true;
    fake.writeBackOn = true;
    // These replace the four values in the caller's variables after the fake records the
    // originals.
    LONG answers[4] = {111, 5, 9, 11};
    std::copy(answers, answers + 4, fake.writeBack);
    {
      ql::com::DispatchControlObject co(&fake);
      CHECK_EQ(fake.refs, 2L);
      std::int32_t rc = 114, ext = 3, locus = 2, response = 12;
      // The four values cross as by-reference Longs, so the fake records 114, 3, 2, 12 and then
      // writes its answers into the same variables.
      CHECK(co.SOError(rc, ext, locus, response));
      CHECK_EQ(fake.errors.size(), 1u);
      if (!fake.errors.empty()) {
        CHECK_EQ(fake.errors[0].rc, 114L);
        CHECK_EQ(fake.errors[0].ext, 3L);
        CHECK_EQ(fake.errors[0].locus, 2L);
        CHECK_EQ(fake.errors[0].response, 12L);
      }
      // What the control object wrote lands in the caller's variables.
      CHECK_EQ(rc, 111);
      CHECK_EQ(ext, 5);
      CHECK_EQ(locus, 9);
      CHECK_EQ(response, 11);
      std::int32_t status = 1250;
      CHECK(co.SOData(status));
      CHECK_EQ(fake.data.size(), 1u);
      if (!fake.data.empty()) CHECK_EQ(fake.data[0], 1250L);
      fake.expectCallbacks = false;  // now it refuses: the call reports failure
      CHECK(!co.SOData(status));
      // The refused call above counted as unexpected on purpose, so the count is cleared.
      fake.unexpected = 0;
    }
    // The wrapper's destruction released its reference.
    CHECK_EQ(fake.refs, 1L);
  }

  // CreateControlObjectDispatch is the other side: an IDispatch that forwards SOData and SOError
  // to a C++ control object, and refuses other names.
  Group("the control object's side: SOData and SOError forwarded to ScaleControl");
  {
    RecordingControl control;
    IDispatch* d = ql::com::CreateControlObjectDispatch(&control);
    DISPID ids[3] = {};
    // Lookup ignores case, and any name other than the two callbacks is unknown.
    const wchar_t* names[] = {L"SOData", L"soerror", L"SOEvent"};
    for (int i = 0; i < 3; ++i) {
      LPOLESTR n[] = {const_cast<LPOLESTR>(names[i])};
      HRESULT hr = d->GetIDsOfNames(IID_NULL, n, 1, LOCALE_USER_DEFAULT, &ids[i]);
      CHECK_HR(hr, i < 2 ? S_OK : DISP_E_UNKNOWNNAME);
    }
    control.answer = true;
    control.reply[0] = 7;
    control.reply[1] = 8;
    control.reply[2] = 9;
    control.reply[3] = 11;
    // Each case below records the values it sends. In the by-reference case, the reply values 7,
    // 8, 9 and 11 are written back.
    LONG rc = 111, ext = 7, locus = 2, response = 12;
    // A Variant held by the caller and passed by reference. It must come back holding Long 11.
    VARIANT response2 = Long(12);
    struct Case {
      const char* name;
      std::vector<VARIANT> args;
      HRESULT hr;
      const char* recorded;
    } cases[] = {
        {"by VT_I4|VT_BYREF",
         {LongRef(&rc), LongRef(&ext), LongRef(&locus), LongRef(&response)},
         S_OK,
         "SOError 111 7 2 12"},
        {"by VT_VARIANT|VT_BYREF",
         {Long(1), Long(2), Long(3), VarRef(&response2)},
         S_OK,
         "SOError 1 2 3 12"},
        {"three arguments", {Long(1), Long(2), Long(3)}, DISP_E_BADPARAMCOUNT, nullptr},
    };
    for (auto& c : cases) {
      g_group = std::string("ScaleControl side: SOError ") + c.name;
      size_t before = control.calls.size();
      std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
      // Built by hand, last argument first, with no named arguments.
      DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
      CHECK_HR(d->Invoke(ids[1], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                         nullptr, nullptr),
               c.hr);
      if (c.recorded) {
        CHECK_EQ(control.calls.size(), before + 1);
        if (control.calls.size() > before) CHECK_EQ(control.calls.back(), std::string(c.recorded));
      } else {
        // A call with the wrong count must be refused before it reaches the C++ object.
        CHECK_EQ(control.calls.size(), before);
      }
    }
    // These hold the reply from the first case, the only one that passed them by reference.
    CHECK_EQ(rc, 7L);
    CHECK_EQ(ext, 8L);
    CHECK_EQ(locus, 9L);
    CHECK_EQ(response, 11L);
    CHECK_EQ(V_VT(&response2), VT_I4);
    CHECK_EQ(V_I4(&response2), 11L);
    g_group = "ScaleControl side";
    LONG status = 500;
    VARIANT arg = LongRef(&status);
    DISPPARAMS one{&arg, nullptr, 1, 0};
    CHECK_HR(d->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, nullptr,
                       nullptr, nullptr),
             S_OK);
    CHECK_EQ(control.calls.back(), std::string("SOData 500"));
    // SOData's status argument is by reference, so reply[0] replaces 500.
    CHECK_EQ(status, 7L);
    // After detaching, the IDispatch stays alive but forwards nothing: calls fail and record
    // nothing.
    ql::com::DetachControlObjectDispatch(d);
    size_t before = control.calls.size();
    CHECK(FAILED(d->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, nullptr,
                           nullptr, nullptr)));
    CHECK_EQ(control.calls.size(), before);
    // Release returning 0 shows the creating call's reference was the last one.
    CHECK_EQ(d->Release(), 0ul);
  }

  Group("both sides chained: values written back cross two COM calls");
  {
    RecordingControl control;
    control.answer = true;
    control.reply[3] = 11;
    IDispatch* d = ql::com::CreateControlObjectDispatch(&control);
    {
      // The wrapper holds its own reference to d until the end of this scope. SOError crosses into
      // the IDispatch and then into RecordingControl, and its reply comes back the same way.
      ql::com::DispatchControlObject co(d);
      std::int32_t rc = 111, ext = 7, locus = 2, response = 12;
      CHECK(co.SOError(rc, ext, locus, response));
      CHECK_EQ(response, 11);
      CHECK_EQ(control.calls.size(), 1u);
    }
    CHECK_EQ(d->Release(), 0ul);
  }
}

// ScaleControl, the control object of the administrator and the demo,
// driving the DLL through COM.
void TestScaleControlOverCom() {
  // Drives the DLL through ScaleControl, with the ProgID registered in the factory, so the same
  // path works as for a native service object. An unknown profile fails the open with 109.
  Group("ScaleControl through COM");
  WriteProfile(g_device, "COM5", "30000");
  SIM("protocol ecr");
  SIM("weight 0.75");
  auto registry = ql::CreateSystemRegistry();
  ql::ServiceObjectFactory factory;
  ql::com::RegisterComServiceObject(factory, "QLBalanceSvc.clsQLSCL");
  ql::ScaleControl scale(*registry, factory);
  CHECK_EQ(scale.Open(g_device), 0);
  CHECK_EQ(scale.ServiceObjectVersion(), 1006000);
  CHECK_EQ(scale.DeviceName(), std::string("Quarlon scale"));
  CHECK_EQ(scale.ClaimDevice(1000), 0);
  scale.SetDeviceEnabled(true);
  CHECK_EQ(scale.ResultCode(), 0);
  CHECK(scale.DeviceEnabled());
  std::int32_t weight = 0;
  CHECK_EQ(scale.ReadWeight(weight, 1000), 0);
  // 0.75 kg reads as 750.
  CHECK_EQ(weight, 750);
  scale.SetDeviceEnabled(false);
  CHECK_EQ(scale.ReleaseDevice(), 0);
  CHECK_EQ(scale.Close(), 0);
  CHECK_EQ(scale.Open("no such profile"), 109);
  CHECK_HR(ServiceDllCanUnload(), S_OK);
}

void TestUnloadAndReload() {
  Group("unloaded when unused, then loaded again");
  // COM frees an unused server on the second call after the delay.
  for (int i = 0; i < 3 && GetModuleHandleA("QLBalanceSvc.dll"); ++i) {
    CoFreeUnusedLibrariesEx(0, 0);
    PumpFor(50);
  }
  CHECK(GetModuleHandleA("QLBalanceSvc.dll") == nullptr);
  // The instance made after the reload runs its timers and its port again.
  Ref<IDispatch> so = CreateByProgId();
  if (!so) return CHECK(!"created");
  CallResult open;
  // Opened without a control object; only synchronous calls follow.
  CHECK_EQ(Open(so.Get(), g_device, nullptr, open), 0L);
  CHECK_EQ(CallLong(so.Get(), L"ClaimDevice", {Long(1000)}), 0L);
  SIM("weight 0.25");
  SetNumber(so.Get(), kDeviceEnabled, 1);
  CHECK_EQ(Number(so.Get(), kResultCode), 0L);
  LONG weight = 0;
  CHECK_EQ(CallLong(so.Get(), L"ReadWeight", {LongRef(&weight), Long(1000)}), 0L);
  // 0.25 kg reads as 250.
  CHECK_EQ(weight, 250L);
  SetNumber(so.Get(), kDeviceEnabled, 0);
  CHECK_EQ(CallLong(so.Get(), L"ReleaseDevice"), 0L);
  CHECK_EQ(CallLong(so.Get(), L"CloseService"), 0L);
}

// ---------------------------------------------------------------- letting go inside an event

// The control object of an application that closes the device from its event
// handler: inside SOData or SOError it lets go of its reference to the
// service object, the last one there is.
class LettingGoControl final : public StackDispatch {
 public:
  IDispatch* serviceObject = nullptr;  // one reference, given up in the callback
  // When true, CloseService is called on the service object before it is released.
  bool closeFirst = false;
  // Counts callbacks with id 1 or 2; the test expects exactly one.
  int calls = 0;
  // Stays -1 unless the callback called CloseService.
  LONG closeResult = -1;

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                          DISPID* ids) override {
    ids[0] = ControlCallbackId(names[0]);
    if (ids[0] != 0) return S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  // The exchange empties serviceObject, so only the first callback releases it. That release
  // happens while the service object is still dispatching the event.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id != 1 && id != 2) return DISP_E_MEMBERNOTFOUND;
    ++calls;
    if (IDispatch* so = std::exchange(serviceObject, nullptr)) {
      if (closeFirst) closeResult = CallLong(so, L"CloseService");
      so->Release();
    }
    return S_OK;
  }
};

// The pump windows that service objects leave behind, if any.
HWND AnyPumpWindow() {
  // Searches message-only windows for the pump window class; null when none is left.
  return FindWindowExA(HWND_MESSAGE, nullptr, "QLMessagePumpWindow", nullptr);
}

void TestLetGoInsideEvent() {
  // Each case makes a read that ends in a data event or an error event, and has the control object
  // drop the last reference inside that event, optionally after closing.
  struct Case {
    const char* name;
    bool errorEvent, closeFirst;
  } cases[] = {
      {"the last reference goes inside SOData", false, false},
      {"the last reference goes inside SOError", true, false},
      {"CloseService, then the last reference, inside SOData", false, true},
      {"CloseService, then the last reference, inside SOError", true, true},
  };
  WriteProfile(g_device, "COM5", "30000");
  SIM("protocol ecr");
  SIM("weight 1.5");
  for (const auto& c : cases) {
    Group(c.name);
    LettingGoControl control;
    control.closeFirst = c.closeFirst;
    {
      Ref<IDispatch> so = CreateByProgId();
      if (!so) return CHECK(!"created");
      CallResult open;
      CHECK_EQ(Open(so.Get(), g_device, &control, open), 0L);
      CHECK_EQ(CallLong(so.Get(), L"ClaimDevice", {Long(1000)}), 0L);
      SetNumber(so.Get(), kDeviceEnabled, 1);
      CHECK_EQ(Number(so.Get(), kResultCode), 0L);
      SetNumber(so.Get(), kAsyncMode, 1);
      SetNumber(so.Get(), kDataEventEnabled, 1);
      // A silent scale turns the read into an error event instead of a data event.
      if (c.errorEvent) SIM("fault silent");
      LONG weight = 0;
      CHECK_EQ(CallLong(so.Get(), L"ReadWeight", {LongRef(&weight), Long(1000)}), 0L);
      // The extra reference belongs to the control object. When the scope ends and so releases its
      // own, the control object holds the only one.
      so->AddRef();
      control.serviceObject = so.Get();  // from now on the only reference
    }
    // Pumping delivers the event, in which the instance is released.
    CHECK(PumpUntil([&] { return control.calls > 0; }, 15000));
    if (c.errorEvent) SIM("fault none");
    PumpFor(300);  // the heartbeats that would follow, had the instance stayed
    CHECK_EQ(control.calls, 1);
    if (c.closeFirst) CHECK_EQ(control.closeResult, 0L);
    CHECK(control.serviceObject == nullptr);
    // The instance's destruction released its reference to the control object.
    CHECK_EQ(control.refs, 1L);  // let go by the service object as it went
    // No pump window may outlive the instance.
    CHECK(AnyPumpWindow() == nullptr);
    CHECK_HR(ServiceDllCanUnload(), S_OK);
  }
  // The port went with the instance.
  Group("the device claimed again afterwards");
  // A claim with timeout 0 succeeds only if the destroyed instance freed the port.
  Ref<IDispatch> so = CreateByProgId();
  CallResult open;
  CHECK_EQ(Open(so.Get(), g_device, nullptr, open), 0L);
  CHECK_EQ(CallLong(so.Get(), L"ClaimDevice", {Long(0)}), 0L);
  CHECK_EQ(CallLong(so.Get(), L"CloseService"), 0L);
}

// ---------------------------------------------------------------- nested errors

// A call nested in the pumped wait of another, made from a timer of the
// application, fails with an error; the waiting call succeeds and must say so.
struct NestedCall {
  // Both views of the same instance: the vtable interface for one case, IDispatch by name for the
  // other. They are static because a thread timer callback gets no context.
  static inline Ref<_clsQLSCL> direct;
  static inline Ref<IDispatch> byName;
  // viaVtable picks the path for the failing open; ran keeps the nested calls to a single run.
  static inline bool viaVtable = true, ran = false;
  static inline HRESULT closeHr = E_FAIL, failedHr = S_OK;

  // Kills its own timer first, so it runs once. It closes the instance the outer claim is waiting
  // on, then makes a failing open as the last nested call.
  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (ran || !direct) return;
    ran = true;
    LONG rc = -1;
    closeHr = direct->CloseService(&rc);
    // The open fails on a profile number that is not a number; it is the
    // last call made here, so nothing after it clears its error.
    BSTR cls = SysAllocString(L"Scale");
    BSTR bad = SysAllocString(L"winebadscale");
    if (viaVtable) {
      // A null control object: the failure comes from the profile value, not from the callback
      // target.
      failedHr = direct->OpenService(cls, bad, nullptr, &rc);
    } else {
      CallResult r;
      CallByName(byName.Get(), L"OpenService", DISPATCH_METHOD, {Str(cls), Str(bad), Disp(nullptr)},
                 r);
      failedHr = r.hr;
    }
    SysFreeString(cls);
    SysFreeString(bad);
  }
};

// Claims a port that does not exist, so the claim waits about a second while pumping. The nested
// calls run during that wait. Afterwards the outer call must report its own outcome, with no
// leftover error from the nested failure.
void TestNestedCallErrors() {
  WriteProfile("winenoport", "COM9", "30000");
  WriteProfile("winebadscale", "COM5", "heavy");
  struct Case {
    const char* name;
    bool viaVtable;
    HRESULT nestedHr;
  } cases[] = {
      {"a failing call nested through the vtable", true, static_cast<HRESULT>(0x800A000DL)},
      {"a failing call nested by name", false, DISP_E_EXCEPTION},
  };
  for (const auto& c : cases) {
    Group(c.name);
    Ref<IDispatch> so = CreateByProgId();
    if (!so) return CHECK(!"created");
    CallResult open;
    // The no-port profile opens without error; its port fails only at the claim.
    CHECK_EQ(Open(so.Get(), "winenoport", nullptr, open), 0L);
    // The vtable view is stored in the static for the timer to use.
    so->QueryInterface(IID__clsQLSCL, reinterpret_cast<void**>(NestedCall::direct.Put()));
    NestedCall::byName = so;
    NestedCall::viaVtable = c.viaVtable;
    NestedCall::ran = false;
    NestedCall::closeHr = E_FAIL;
    NestedCall::failedHr = S_OK;
    // The claim waits a second for a port that does not exist, pumping; the
    // timer's nested calls run inside that wait.
    UINT_PTR timer = SetTimer(nullptr, 0, 100, NestedCall::Tick);
    CallResult claim;
    CallByName(so.Get(), L"ClaimDevice", DISPATCH_METHOD, {Long(1000)}, claim);
    KillTimer(nullptr, timer);
    CHECK(NestedCall::ran);
    CHECK_HR(NestedCall::closeHr, S_OK);
    CHECK_HR(NestedCall::failedHr, c.nestedHr);
    CHECK_HR(claim.hr, S_OK);
    // The nested close ended the claim's wait: the device is closed.
    CHECK_EQ(claim.Long(), 101L);
    CHECK(claim.description.empty());
    // The next failing call still reports its own error.
    CallResult bad;
    // A failing open after the nested one must still raise its own error.
    Open(so.Get(), "winebadscale", nullptr, bad);
    CHECK_HR(bad.hr, DISP_E_EXCEPTION);
    CHECK_HR(bad.scode, static_cast<HRESULT>(0x800A000DL));
    // The static references are released so the instance can be destroyed before the next case.
    NestedCall::direct.Reset();
    NestedCall::byName.Reset();
  }
}

void Usage() {
  // Prints the options and what each phase expects; main returns 0 after --help and 2 after an
  // unknown option or phase.
  std::printf(
      "Usage: ql_wine_com_test --phase registered|unregistered [--sim-control]\n"
      "                        [--overflow-dll PATH]\n"
      "Tests QLBalanceSvc.dll through COM. 'registered' expects regsvr32 to have run\n"
      "and, with --sim-control, the scale simulator on COM5 (commands go out as\n"
      "'sim> ...' lines, answers come back on stdin).\n"
      "--overflow-dll names a build of the server with version 1.33.0.\n"
      "Prints 'N passed, M failed'; exit code 1 when a check failed.\n");
}

}  // namespace

// Options can come in any order, and an option missing its value counts as unknown. The phase then
// picks which tests run. The process exit code is Summary's result, or 1 when COM cannot start.
int main(int argc, char** argv) {
  std::string phase, overflowDll;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      Usage();
      return 0;
    } else if (a == "--phase" && i + 1 < argc) {
      phase = argv[++i];
    } else if (a == "--sim-control") {
      g_simControl = true;
    } else if (a == "--overflow-dll" && i + 1 < argc) {
      overflowDll = WindowsPath(argv[++i]);
    } else {
      Usage();
      return 2;
    }
  }
  // Unbuffered output makes each 'sim> ...' command line leave at once, before the test waits on
  // stdin for the answer.
  setvbuf(stdout, nullptr, _IONBF, 0);
  ReportUnhandledExceptions();
  // The tests run in a single-threaded apartment on this thread, whose message loop also carries
  // the thread timers and pumped waits.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  if (phase == "registered") {
    TestRegistered();
    TestTypeLibrary();
    TestLifetime();
    TestLateBinding();
    TestOpenErrors();
    TestCallbacks();
    if (!overflowDll.empty()) TestCreationFailure(overflowDll);
    // Session tests need the simulator. TestUnloadAndReload runs last because it needs the server
    // unloaded beforehand.
    if (g_simControl) {
      TestSession();
      TestScaleControlOverCom();
      TestSilentScale();
      TestMissingPort();
      TestDestroyWhileOpen();
      TestLetGoInsideEvent();
      TestNestedCallErrors();
      TestUnloadAndReload();
    } else {
      std::printf("-- sessions skipped: no simulator\n");
    }
  } else if (phase == "unregistered") {
    TestUnregistered();
  } else {
    Usage();
    return 2;
  }
  CoUninitialize();
  // Summary prints the passed and failed counts, and its result is the exit code: 1 when a check
  // failed.
  return Summary();
}
