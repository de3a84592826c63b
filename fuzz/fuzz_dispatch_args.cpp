// The service object's late-bound calls as control objects and script hosts
// make them, with arguments of every kind: the declared type or any other,
// by value or by reference (directly or through a variant), empty, null,
// missing, named, too many or too few, huge numbers and strings. Under Wine;
// the device names it passes name no profile, so no call reaches a port.
//
// Every Invoke must return (no crash, no internal failure, E_UNEXPECTED);
// an argument refused for its type is named within the call's arguments; the caller's
// variants keep their types, a variant reference holds a valid value
// afterwards, and the object still answers a plain call.
//
//   fuzz_dispatch_args --dll PATH [--seconds N] [--seed N]
//
// QL_FUZZ_SECONDS and QL_FUZZ_SEED in the environment stand for the
// options (make fuzz sets the first). Prints the seed, so that a finding
// replays, and ends with "N passed, M failed".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "QLBalanceSvc.h"
#include "common/win32/ComSupport.h"
#include "tests/wine/WineCheck.h"

namespace {

using namespace wine_check;
using ql::com::Ref;

struct Member {
  MEMBERID id;
  INVOKEKIND kind;
  int params;
  std::string name;
};

// A variant that a caller owns, with the storage its references point to.
struct Argument {
  VARIANT v;
  VARIANT inner;  // behind VT_VARIANT|VT_BYREF
  LONG i4 = 0;
  SHORT i2 = 0;
  BSTR text = nullptr;
  CY cy{};
  VARIANT_BOOL flag = VARIANT_FALSE;
  double r8 = 0;
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  int Below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

  LONG Long() {
    const LONG edges[] = {0,
                          1,
                          -1,
                          2,
                          3,
                          4,
                          101,
                          1000,
                          -1000,
                          std::numeric_limits<LONG>::max(),
                          std::numeric_limits<LONG>::min()};
    return Below(2) ? edges[Below(11)] : static_cast<LONG>(rng_());
  }

  double Double() {
    const double edges[] = {0.0,
                            1.5,
                            -0.5,
                            2147483647.5,
                            1e300,
                            -1e300,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    return edges[Below(8)];
  }

  BSTR Text() {
    switch (Below(6)) {
      case 0:
        return nullptr;  // an empty string as VB passes it
      case 1:
        return SysAllocString(L"");
      case 2:
        return SysAllocString(L"12");
      case 3:
        return SysAllocString(L"Scale");
      case 4:
        return SysAllocString(L"-99999999999999999999");
      default: {
        std::wstring huge(static_cast<std::size_t>(1 + Below(200000)), L'9');
        if (Below(2)) huge[huge.size() / 2] = L'x';
        return SysAllocStringLen(huge.data(), static_cast<UINT>(huge.size()));
      }
    }
  }

  // A plain value of any kind into v.
  void Plain(VARIANT* v) {
    VariantInit(v);
    switch (Below(11)) {
      case 0:
        break;  // VT_EMPTY
      case 1:
        V_VT(v) = VT_NULL;
        break;
      case 2:
        V_VT(v) = VT_ERROR;
        V_ERROR(v) = DISP_E_PARAMNOTFOUND;  // an omitted optional argument
        break;
      case 3:
        V_VT(v) = VT_I2;
        V_I2(v) = static_cast<SHORT>(Long());
        break;
      case 4:
      case 5:
        V_VT(v) = VT_I4;
        V_I4(v) = Long();
        break;
      case 6:
        V_VT(v) = VT_R8;
        V_R8(v) = Double();
        break;
      case 7:
        V_VT(v) = VT_BSTR;
        V_BSTR(v) = Text();
        break;
      case 8:
        V_VT(v) = VT_BOOL;
        V_BOOL(v) = Below(2) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case 9:
        V_VT(v) = VT_CY;
        V_CY(v).int64 =
            Below(2) ? static_cast<LONGLONG>(Long()) * 10000 : std::numeric_limits<LONGLONG>::max();
        break;
      default:
        V_VT(v) = VT_DISPATCH;
        V_DISPATCH(v) = nullptr;
        break;
    }
  }

  // An argument of any kind: plain, or by reference to storage it owns.
  void Fill(Argument* a) {
    VariantInit(&a->v);
    VariantInit(&a->inner);
    switch (Below(8)) {
      case 0:
        a->i4 = Long();
        V_VT(&a->v) = VT_I4 | VT_BYREF;
        V_I4REF(&a->v) = &a->i4;
        break;
      case 1:
        a->i2 = static_cast<SHORT>(Long());
        V_VT(&a->v) = VT_I2 | VT_BYREF;
        V_I2REF(&a->v) = &a->i2;
        break;
      case 2:
        a->text = Text();
        V_VT(&a->v) = VT_BSTR | VT_BYREF;
        V_BSTRREF(&a->v) = &a->text;
        break;
      case 3:
        a->flag = Below(2) ? VARIANT_TRUE : VARIANT_FALSE;
        V_VT(&a->v) = VT_BOOL | VT_BYREF;
        V_BOOLREF(&a->v) = &a->flag;
        break;
      case 4:
        a->r8 = Double();
        V_VT(&a->v) = VT_R8 | VT_BYREF;
        V_R8REF(&a->v) = &a->r8;
        break;
      case 5:
        Plain(&a->inner);
        V_VT(&a->v) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&a->v) = &a->inner;
        break;
      default:
        Plain(&a->v);
        break;
    }
  }

 private:
  std::mt19937 rng_;
};

void Clear(Argument* a) {
  if ((V_VT(&a->v) & VT_BYREF) == 0) VariantClear(&a->v);
  VariantClear(&a->inner);
  SysFreeString(a->text);
}

// The members of info and of the interfaces it extends, IDispatch's own
// aside.
void AddMembers(ITypeInfo* info, std::vector<Member>* members) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  const bool dispatchItself = IsEqualGUID(attr->guid, IID_IDispatch);
  const UINT funcs = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  if (dispatchItself) return;
  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC* fd = nullptr;
    if (FAILED(info->GetFuncDesc(i, &fd))) continue;
    BSTR name = nullptr;
    info->GetDocumentation(fd->memid, &name, nullptr, nullptr, nullptr);
    std::string text;
    for (UINT c = 0; name && c < SysStringLen(name); ++c) text += static_cast<char>(name[c]);
    SysFreeString(name);
    members->push_back({fd->memid, fd->invkind, fd->cParams, text});
    info->ReleaseFuncDesc(fd);
  }
  HREFTYPE base = 0;
  Ref<ITypeInfo> baseInfo;
  if (SUCCEEDED(info->GetRefTypeOfImplType(0, &base)) &&
      SUCCEEDED(info->GetRefTypeInfo(base, baseInfo.Put())) && baseInfo)
    AddMembers(baseInfo.Get(), members);
}

std::vector<Member> Members(IDispatch* so) {
  std::vector<Member> members;
  Ref<ITypeInfo> info;
  if (FAILED(so->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put())) || !info) return members;
  AddMembers(info.Get(), &members);
  return members;
}

// A plain call that any instance answers: the result code property.
bool Answers(IDispatch* so, DISPID getNumber) {
  VARIANT index, result;
  VariantInit(&index);
  VariantInit(&result);
  V_VT(&index) = VT_I4;
  V_I4(&index) = 6;  // ResultCode
  DISPPARAMS p{&index, nullptr, 1, 0};
  HRESULT hr = so->Invoke(getNumber, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &result,
                          nullptr, nullptr);
  VariantClear(&result);
  return SUCCEEDED(hr);
}

std::uint32_t Setting(const char* env, const std::string& option, std::uint32_t fallback) {
  if (!option.empty()) return static_cast<std::uint32_t>(std::strtoul(option.c_str(), nullptr, 10));
  const char* value = std::getenv(env);
  return value && *value ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

void Usage() {
  std::printf(
      "Usage: fuzz_dispatch_args --dll PATH [--seconds N] [--seed N]\n"
      "Calls every member of the service object in PATH (QLBalanceSvc.dll) through\n"
      "IDispatch::Invoke with arguments of every kind for N seconds (default 3, or\n"
      "QL_FUZZ_SECONDS); --seed (or QL_FUZZ_SEED) replays a run. Ends with\n"
      "\"N passed, M failed\".\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dll, secondsOption, seedOption;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (a == "--dll" && i + 1 < argc) {
      dll = argv[++i];
    } else if (a == "--seconds" && i + 1 < argc) {
      secondsOption = argv[++i];
    } else if (a == "--seed" && i + 1 < argc) {
      seedOption = argv[++i];
    } else if (a == "--sim-control") {
      // The Wine runner offers the simulator; no call here reaches a port.
    } else {
      std::fprintf(stderr, "fuzz_dispatch_args: unknown argument %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  if (dll.empty()) {
    Usage();
    return 2;
  }
  const std::uint32_t seconds = Setting("QL_FUZZ_SECONDS", secondsOption, 3);
  const std::uint32_t seed =
      Setting("QL_FUZZ_SEED", seedOption, static_cast<std::uint32_t>(GetTickCount64()));
  std::printf("fuzz_dispatch_args: seed %lu, %lu s\n", static_cast<unsigned long>(seed),
              static_cast<unsigned long>(seconds));
  Group("late-bound calls with arguments of every kind");

  CoInitialize(nullptr);
  HMODULE module = LoadLibraryA(WindowsPath(dll).c_str());
  CHECK_MSG(module != nullptr, dll);
  if (!module) return Summary();
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  CHECK(getClassObject != nullptr);
  if (!getClassObject) return Summary();
  Ref<IClassFactory> factory;
  Ref<IDispatch> so;
  CHECK(SUCCEEDED(getClassObject(CLSID_clsQLSCL, IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.Put()))) &&
        SUCCEEDED(
            factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(so.Put()))));
  if (!so) return Summary();
  const std::vector<Member> members = Members(so.Get());
  CHECK(!members.empty());
  DISPID getNumber = DISPID_UNKNOWN;
  for (const Member& m : members)
    if (m.name == "GetPropertyNumber") getNumber = m.id;
  CHECK(getNumber != DISPID_UNKNOWN);
  if (members.empty() || getNumber == DISPID_UNKNOWN) return Summary();

  Generator gen(seed);
  const ULONGLONG end = GetTickCount64() + seconds * 1000ULL;
  unsigned long calls = 0;
  int findings = 0;
  while (GetTickCount64() < end && findings < 10) {
    const Member& m =
        members[static_cast<std::size_t>(gen.Below(static_cast<int>(members.size())))];
    // Mostly the right count and kind; sometimes not.
    int count = m.params;
    if (gen.Below(4) == 0) count = gen.Below(m.params + 3);
    WORD flags = static_cast<WORD>(m.kind);
    if (gen.Below(8) == 0)
      flags = static_cast<WORD>(1 << gen.Below(4));  // method, get, put, putref
    std::vector<Argument> args(static_cast<std::size_t>(count));
    std::vector<VARIANT> passed(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      gen.Fill(&args[i]);
      passed[i] = args[i].v;
    }
    std::vector<VARTYPE> before(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) before[i] = V_VT(&args[i].v);
    DISPID named[2] = {DISPID_PROPERTYPUT, 0};
    UINT namedCount = 0;
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && count > 0) namedCount = 1;
    if (count > 1 && gen.Below(8) == 0) {
      named[namedCount] = static_cast<DISPID>(gen.Below(2) ? gen.Below(m.params + 2) : gen.Long());
      ++namedCount;
    }
    DISPPARAMS params{passed.empty() ? nullptr : passed.data(), namedCount ? named : nullptr,
                      static_cast<UINT>(passed.size()), namedCount};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    UINT argErr = 0xFFFFFFFFu;
    const HRESULT hr =
        so->Invoke(m.id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &excep, &argErr);
    ++calls;
    std::string what = m.name + " (seed " + std::to_string(seed) + ", call " +
                       std::to_string(calls) + ", " + std::to_string(count) + " arguments, " +
                       std::to_string(namedCount) + " named, flags " + std::to_string(flags) +
                       ", types";
    for (VARTYPE vt : before) what += " " + std::to_string(vt);
    what += ")";
    bool ok = hr != E_UNEXPECTED;
    CHECK_MSG(hr != E_UNEXPECTED, what);
    // (With more arguments than declared, or named ones in a method call,
    // Wine's DispInvoke answers a type mismatch without naming one.)
    const bool plainCall = count <= m.params && (namedCount == 0 || named[0] == DISPID_PROPERTYPUT);
    if (hr == DISP_E_TYPEMISMATCH && plainCall) {
      ok = ok && argErr < passed.size();
      CHECK_MSG(argErr < passed.size(), what + ": refused argument " + std::to_string(argErr));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      const bool same = V_VT(&args[i].v) == before[i];
      ok = ok && same;
      CHECK_MSG(same, what + ": argument " + std::to_string(i) + " changed type");
      if (V_VT(&args[i].v) == (VT_VARIANT | VT_BYREF)) {
        VARIANT copy;
        VariantInit(&copy);
        const bool valid = SUCCEEDED(VariantCopy(&copy, &args[i].inner));
        VariantClear(&copy);
        ok = ok && valid;
        CHECK_MSG(valid, what + ": argument " + std::to_string(i) + " left invalid");
      }
    }
    if (!ok) ++findings;
    VariantClear(&result);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    for (Argument& a : args) Clear(&a);
  }
  CHECK_MSG(Answers(so.Get(), getNumber), "the object still answers a plain call");
  std::printf("fuzz_dispatch_args: %lu calls\n", calls);
  so.Reset();
  factory.Reset();
  return Summary();
}
