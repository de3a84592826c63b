// Memory over many synchronous reads through COM, under Wine: a
// point-of-sale application's view. The standard control object (ProgID
// OPOS.Scale) is created and driven by name through IDispatch; it loads
// QLBalanceSvc.dll through the device profile, which points to a COM port
// with the scale simulator behind it. The process's working set and private
// bytes are taken after a warm-up and again after the timed reads.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/wine-com/ComHost.h"
#include "tests/wine/WineCheck.h"
#include "tests/wine/WineCrash.h"
// clang-format on

namespace {

using com_host::Bool;
using com_host::Long;
using com_host::LongRef;
using com_host::PumpFor;
using ql::com::Ref;

FILE* g_out = nullptr;

// One line on stdout (the runner relays it) and in the results file.
void Say(const std::string& line) {
  for (FILE* f : {stdout, g_out}) {
    if (!f) continue;
    std::fprintf(f, "%s\n", line.c_str());
    std::fflush(f);
  }
}

// Failures go to stdout too: the runner keeps the program's stderr in
// Wine's log, which a run with --plain never shows.
[[noreturn]] void Fail(const std::string& what) {
  std::printf("bench_com_rss: FAILED: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

struct Memory {
  long workingKiB = 0, privateKiB = 0;
  const char* privateName = "private";
};

Memory Sample() {
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c),
                            sizeof c))
    Fail("GetProcessMemoryInfo: error " + std::to_string(GetLastError()));
  // Wine leaves PrivateUsage at 0; PagefileUsage counts the same committed bytes.
  if (c.PrivateUsage)
    return {static_cast<long>(c.WorkingSetSize / 1024), static_cast<long>(c.PrivateUsage / 1024)};
  return {static_cast<long>(c.WorkingSetSize / 1024), static_cast<long>(c.PagefileUsage / 1024),
          "pagefile usage"};
}

// OPOS.Scale by name, as a Visual Basic host reaches it; the ids are looked
// up once, as a compiled host would.
class Scale {
 public:
  void Create() {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"OPOS.Scale", &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(d_.Put()));
    if (FAILED(hr) || !d_) Fail("OPOS.Scale not created: " + Hex(hr));
    for (auto& [name, id] : ids_) id = Id(name);
  }
  void Reset() { d_.Reset(); }

  LONG Call(const wchar_t* name, std::vector<VARIANT> args = {}) {
    return Invoke(name, DISPATCH_METHOD, args);
  }
  LONG Get(const wchar_t* name) { return Invoke(name, DISPATCH_PROPERTYGET, {}); }
  void Put(const wchar_t* name, VARIANT value) { Invoke(name, DISPATCH_PROPERTYPUT, {value}); }
  LONG Open(const std::string& device) {
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = ql::com::ToBstr(device);
    const LONG rc = Call(L"Open", {arg});
    VariantClear(&arg);
    return rc;
  }
  LONG ReadWeight(LONG* weight, LONG timeout) {
    return Invoke(L"ReadWeight", DISPATCH_METHOD, {LongRef(weight), Long(timeout)});
  }

 private:
  static std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
  }
  DISPID Id(const std::wstring& name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    if (FAILED(d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
      Fail("OPOS.Scale has no member " + std::string(name.begin(), name.end()));
    return id;
  }
  DISPID Lookup(const wchar_t* name) {
    for (const auto& [known, id] : ids_)
      if (known == name) return id;
    return Id(name);
  }
  // Arguments in call order; the result as a Long, -1 when the call failed.
  LONG Invoke(const wchar_t* name, WORD flags, std::vector<VARIANT> args) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    const bool put = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    ql::com::Variant result;
    EXCEPINFO excep{};
    UINT argErr = 0;
    const HRESULT hr = d_->Invoke(Lookup(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                  put ? nullptr : &result.v, &excep, &argErr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (FAILED(hr)) return -1;
    if (put) return 0;
    if (FAILED(VariantChangeType(&result.v, &result.v, 0, VT_I4))) return -1;
    return V_I4(&result.v);
  }

  Ref<IDispatch> d_;
  std::vector<std::pair<std::wstring, DISPID>> ids_{{L"ReadWeight", 0}, {L"ResultCode", 0}};
};

// Thousands separated by commas, as the figures are read.
std::string Count(long long n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(i, ",");
  return s;
}

int Usage(int rc) {
  std::printf(
      "Usage: bench_com_rss [--device NAME] [--expect GRAMS] [--warmup N] [--reads N]\n"
      "                     [--out FILE]\n"
      "Creates the standard OPOS Scale control object (OPOS.Scale) through COM, opens\n"
      "the device profile NAME (default benchscale), claims and enables it, then makes\n"
      "N synchronous ReadWeight calls (default 10000) after a warm-up of --warmup\n"
      "(default 1000). Prints the growth of the process's working set and private\n"
      "bytes (pagefile usage under Wine) over the N reads against the 64 KiB target,\n"
      "the reads per second, and last 'bench_com_rss: ok'. Every read must succeed,\n"
      "with the weight GRAMS (thousandths of the unit) when --expect is given; a\n"
      "failure ends the run with exit code 1. --out FILE: the figure is also appended\n"
      "to FILE (a Unix path is reached through Z:). Runs under Wine with the control\n"
      "object, QLBalanceSvc.dll and the profile registered: see\n"
      "bench/win/run-bench-com-rss.sh.\n");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device = "benchscale", out;
  long warmup = 1000, reads = 10000, expect = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") return Usage(0);
    if (i + 1 >= argc) return Usage(2);
    const std::string value = argv[++i];
    if (a == "--device") {
      device = value;
    } else if (a == "--out") {
      out = wine_check::WindowsPath(value);
    } else {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || v < 0) return Usage(2);
      if (a == "--warmup")
        warmup = v;
      else if (a == "--reads" && v > 0)
        reads = v;
      else if (a == "--expect")
        expect = v;
      else
        return Usage(2);
    }
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  wine_check::ReportUnhandledExceptions();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) Fail("CoInitializeEx");
  if (!out.empty() && !(g_out = std::fopen(out.c_str(), "a"))) Fail("cannot append to " + out);

  Scale scale;
  scale.Create();
  LONG rc = scale.Open(device);
  if (rc != 0) Fail("Open(\"" + device + "\") = " + std::to_string(rc));
  if ((rc = scale.Call(L"ClaimDevice", {Long(1000)})) != 0)
    Fail("ClaimDevice(1000) = " + std::to_string(rc));
  scale.Put(L"DeviceEnabled", Bool(true));
  if ((rc = scale.Get(L"ResultCode")) != 0)
    Fail("DeviceEnabled = True: ResultCode " + std::to_string(rc));

  long failed = 0;
  std::string first;
  auto readMany = [&](long n) {
    for (long i = 0; i < n; ++i) {
      LONG weight = -1;
      const LONG result = scale.ReadWeight(&weight, 1000);
      if (result != 0 || (expect >= 0 && weight != expect)) {
        if (failed++ == 0)
          first = "ReadWeight = " + std::to_string(result) + ", weight " + std::to_string(weight);
      }
      PumpFor(0);  // what the control object posted meanwhile, as an application's loop runs it
    }
  };

  readMany(warmup);  // allocations reach their steady size
  PumpFor(100);
  const Memory before = Sample();
  const ULONGLONG t0 = GetTickCount64();
  readMany(reads);
  const double secs = static_cast<double>(GetTickCount64() - t0) / 1000.0;
  PumpFor(100);
  const Memory after = Sample();
  if (failed)
    Fail(std::to_string(failed) + " of " + Count(warmup + reads) + " reads failed; first " + first +
         (expect >= 0 ? " (expected " + std::to_string(expect) + ")" : ""));

  scale.Put(L"DeviceEnabled", Bool(false));
  scale.Call(L"ReleaseDevice");
  if ((rc = scale.Call(L"Close")) != 0) Fail("Close = " + std::to_string(rc));
  scale.Reset();

  char line[512];
  std::snprintf(
      line, sizeof line,
      "com memory   %s ReadWeight through OPOS.Scale (%s) under Wine (after %s warm-up): "
      "working set %+ld KiB (%ld -> %ld), %s %+ld KiB (%ld -> %ld) "
      "(target <= +64 KiB); %s reads/s",
      Count(reads).c_str(), sizeof(void*) == 8 ? "x64" : "x86", Count(warmup).c_str(),
      after.workingKiB - before.workingKiB, before.workingKiB, after.workingKiB, after.privateName,
      after.privateKiB - before.privateKiB, before.privateKiB, after.privateKiB,
      Count(static_cast<long long>(secs > 0 ? static_cast<double>(reads) / secs : 0)).c_str());
  Say(line);
  if (g_out) std::fclose(g_out);
  CoUninitialize();
  std::printf("bench_com_rss: ok\n");
  return 0;
}
