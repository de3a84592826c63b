// QLBalanceSvc.dll behind the standard OPOS Scale control object
// (OPOSScale.ocx, ProgID "OPOS.Scale"), under Wine, as a point-of-sale
// application drives it: members by name through IDispatch, events through
// a sink on the control object's connection point, the thread's messages
// pumped. The device profile (--device) is seeded by the setup script and
// points to the runner's COM port with the scale simulator behind it.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/Opos_h.h"
#include "tests/soak/SoakPlan.h"
#include "tests/wine-com/ComHost.h"
#include "tests/wine/WineCheck.h"
#include "tests/wine/WineCrash.h"
// clang-format on

using ql::com::FromBstr;
using ql::com::Ref;
using ql::com::ToBstr;

namespace {

using namespace wine_check;
using namespace com_host;

// The control object's source interface _IOPOSScaleEvents.
const IID kDIID_IOPOSScaleEvents = {
    0xCCB90173, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
constexpr DISPID kDataEvent = 1, kDirectIOEvent = 2, kErrorEvent = 3, kStatusUpdateEvent = 5;

// ---------------------------------------------------------------- messages

// ---------------------------------------------------------------- variants

using ql::com::ReadLong;

// ---------------------------------------------------------------- the control object

// OPOS.Scale reached by name, as a Visual Basic host reaches it.
class ScaleCco {
 public:
  // Resolves the ProgID to a CLSID and creates the object in-process, asking directly for
  // IDispatch. lastHr_ keeps the HRESULT of whichever step failed. The result is true only when
  // both steps succeed and a non-null pointer came back.
  bool Create() {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"OPOS.Scale", &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(d_.Put()));
    lastHr_ = hr;
    return SUCCEEDED(hr) && d_;
  }
  // Drops the only reference this wrapper holds. After this, every call made through Invoke
  // returns E_POINTER.
  void Reset() { d_.Reset(); }
  IDispatch* Get() const { return d_.Get(); }
  HRESULT LastHr() const { return lastHr_; }

  // Arguments go in call order, and Invoke reverses them. The result is -1 when the call fails or
  // when its result cannot be read as a long, so a -1 from here can stand for either.
  LONG Method(const wchar_t* name, std::vector<VARIANT> args = {}) {
    ql::com::Variant result;
    if (FAILED(Invoke(name, DISPATCH_METHOD, args, &result.v))) return -1;
    LONG v = -1;
    return ReadLong(result.v, &v) ? v : -1;
  }
  // A property read by name, with the same -1 convention as Method.
  LONG Property(const wchar_t* name) {
    ql::com::Variant result;
    if (FAILED(Invoke(name, DISPATCH_PROPERTYGET, {}, &result.v))) return -1;
    LONG v = -1;
    return ReadLong(result.v, &v) ? v : -1;
  }
  // True means only that IDispatch::Invoke succeeded. An OPOS refusal of the new value shows up in
  // ResultCode, which is why Enable and the StatusNotify checks read ResultCode after a put.
  bool Put(const wchar_t* name, VARIANT value) {
    return SUCCEEDED(Invoke(name, DISPATCH_PROPERTYPUT, {value}, nullptr));
  }

  // The BSTR is freed directly after the call instead of clearing the VARIANT. The VARIANT handed
  // to Method is a struct copy that points at the same string.
  LONG Open(const std::string& device) {
    BSTR name = ToBstr(device);
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = name;
    LONG rc = Method(L"Open", {arg});
    SysFreeString(name);
    return rc;
  }
  LONG Close() { return Method(L"Close"); }
  LONG Claim(LONG timeout) { return Method(L"ClaimDevice", {Long(timeout)}); }
  LONG Release() { return Method(L"ReleaseDevice"); }
  LONG ResultCode() { return Property(L"ResultCode"); }
  // The weight goes by reference (VT_I4|VT_BYREF), so the control object writes the result through
  // the caller's pointer. In call order the weight comes first and the time-out second.
  LONG ReadWeight(LONG* weight, LONG timeout) {
    return Method(L"ReadWeight", {LongRef(weight), Long(timeout)});
  }
  // DeviceEnabled = value; the outcome is the ResultCode that follows.
  LONG Enable(bool value) {
    if (!Put(L"DeviceEnabled", Bool(value))) return -1;
    return ResultCode();
  }

 private:
  // Arguments in call order.
  HRESULT Invoke(const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
    // Without an object, the call records E_POINTER instead of dereferencing a null pointer.
    if (!d_) return lastHr_ = E_POINTER;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    // The DISPID is looked up again on every call; nothing is cached between calls.
    HRESULT hr = d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return lastHr_ = hr;
    // DISPPARAMS wants the last argument first. ReadWeight's {weightRef, timeout} becomes
    // {timeout, weightRef}.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    // A property put must name its single argument DISPID_PROPERTYPUT, so cNamedArgs is 1 only for
    // puts.
    bool put = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    EXCEPINFO excep{};
    UINT argErr = 0;
    hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, &argErr);
    // With DISP_E_EXCEPTION the callee fills EXCEPINFO with strings the caller owns. They are
    // freed here, and SysFreeString ignores null members.
    if (hr == DISP_E_EXCEPTION) {
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
    }
    // Every outcome, success included, overwrites lastHr_, so LastHr reports the most recent call.
    return lastHr_ = hr;
  }

  // The wrapper's only reference to the control object. Reset and destruction release it.
  Ref<IDispatch> d_;
  HRESULT lastHr_ = S_OK;
};

// ---------------------------------------------------------------- events

// The application's handlers for _IOPOSScaleEvents.
class EventSink final : public StackDispatch {
 public:
  // Passes the event IID to the base class, so a QueryInterface for _IOPOSScaleEvents returns this
  // sink.
  EventSink() : StackDispatch(kDIID_IOPOSScaleEvents) {}
  struct Error {
    LONG rc, ext, locus, response;
  };
  // The first argument of each DataEvent, in arrival order. After an asynchronous ReadWeight the
  // tests compare it with the weight, for example 1500 for "weight 1.5".
  std::vector<LONG> data;
  // Recorded only when all four arguments read as longs.
  std::vector<Error> errors;
  // Status events, each with what onStatus returned as it arrived.
  std::vector<std::pair<LONG, LONG>> statuses;
  // Called inside each StatusUpdateEvent. TestLiveWeight uses it to read ScaleLiveWeight at the
  // moment the event arrives.
  std::function<LONG()> onStatus;
  // Counts DirectIOEvents. TestClaimCycles expects none.
  int other = 0;
  // Run inside the event, after it is recorded.
  std::function<void()> onData, onError;

  // The control object looks each event up by name.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    // A null array or a zero count is refused before anything is written to ids.
    if (!names || !ids || count == 0) return E_INVALIDARG;
    static const struct {
      const wchar_t* name;
      DISPID id;
    } kEvents[] = {{L"DataEvent", kDataEvent},
                   {L"DirectIOEvent", kDirectIOEvent},
                   {L"ErrorEvent", kErrorEvent},
                   {L"StatusUpdateEvent", kStatusUpdateEvent}};
    // Every slot starts as DISPID_UNKNOWN, so names the sink does not know are reported as
    // unknown, not left uninitialized.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    // Only the first name is matched. When parameter names are asked for as well, ids[0] is still
    // filled, but the call returns DISP_E_UNKNOWNNAME.
    for (const auto& e : kEvents)
      if (lstrcmpiW(names[0], e.name) == 0) {
        ids[0] = e.id;
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
      }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    // Maps a call-order position onto the reversed rgvarg. With four arguments, position 0 is
    // rgvarg[3] and position 3 is rgvarg[0]. It returns false for a null p, an out-of-range
    // position, or a value ReadLong cannot read.
    auto arg = [&](UINT position, LONG* out) {  // position in call order
      return p && position < p->cArgs && ReadLong(p->rgvarg[p->cArgs - 1 - position], out);
    };
    // The status is recorded before onData runs, so a handler that closes the device still leaves
    // this event counted.
    if (id == kDataEvent) {
      LONG status = 0;
      if (!arg(0, &status)) return DISP_E_TYPEMISMATCH;
      data.push_back(status);
      if (onData) onData();
      return S_OK;
    }
    // An error event with any unreadable argument returns DISP_E_TYPEMISMATCH and is neither
    // recorded nor passed to onError.
    if (id == kErrorEvent) {
      Error e{};
      if (!arg(0, &e.rc) || !arg(1, &e.ext) || !arg(2, &e.locus) || !arg(3, &e.response))
        return DISP_E_TYPEMISMATCH;
      errors.push_back(e);
      if (onError) onError();
      return S_OK;
    }
    if (id == kStatusUpdateEvent) {
      LONG status = 0;
      if (!arg(0, &status)) return DISP_E_TYPEMISMATCH;
      // onStatus runs while the pair is built, before push_back. Each record therefore holds the
      // value the callback returned during that very event.
      statuses.push_back({status, onStatus ? onStatus() : 0});
      return S_OK;
    }
    // DirectIO events are only counted; their arguments are not read.
    if (id == kDirectIOEvent) {
      ++other;
      return S_OK;
    }
    // Any DISPID outside the four named events is refused.
    return DISP_E_MEMBERNOTFOUND;
  }
};

// Advises a sink on the control object's _IOPOSScaleEvents connection point.
class Connection {
 public:
  // Each failed step returns early and leaves point_ empty, so Connected() reports false and the
  // destructor does nothing. If Advise fails, point_ is reset so that Unadvise is never called
  // with an unset cookie.
  Connection(IDispatch* cco, IDispatch* sink) {
    Ref<IConnectionPointContainer> container;
    if (FAILED(cco->QueryInterface(IID_IConnectionPointContainer,
                                   reinterpret_cast<void**>(container.Put()))))
      return;
    if (FAILED(container->FindConnectionPoint(kDIID_IOPOSScaleEvents, point_.Put()))) return;
    if (FAILED(point_->Advise(sink, &cookie_))) point_.Reset();
  }
  // In every test the sink is declared before the Connection. Reverse destruction order therefore
  // unadvises before the sink leaves the stack.
  ~Connection() {
    if (point_) point_->Unadvise(cookie_);
  }
  // True only when FindConnectionPoint and Advise both succeeded.
  bool Connected() const { return static_cast<bool>(point_); }

 private:
  Ref<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// ---------------------------------------------------------------- tests

struct Options {
  // Default profile name, replaced by --device.
  std::string device = "ccoscale";
  std::string trace;     // the trace log the provider entry names, when set
  // Set by --soak through atol. Zero or a non-number leaves soak mode off.
  long soakSeconds = 0;  // with --soak: random operations for this long
  bool live = false;     // the device is a 1.14 profile: the live weight session
  // Stays 0 unless --seed parses. It seeds the soak's random operations and is printed with each
  // failure.
  std::uint64_t seed = 0;
};

// Claims, reads and releases on an open control object; false at the
// first step that fails, with the step in detail.
bool ClaimReadRelease(ScaleCco& cco, LONG timeout, const char* weightText, LONG expected,
                      std::string* detail) {
  // Both the method's return and the ResultCode read after it must be OPOS_SUCCESS. A mismatch
  // between the two is reported with both values.
  LONG rc = cco.Claim(timeout);
  LONG result = cco.ResultCode();
  if (rc != OPOS_SUCCESS || result != OPOS_SUCCESS) {
    *detail = "ClaimDevice(" + std::to_string(timeout) + ") = " + std::to_string(rc) +
              ", ResultCode " + std::to_string(result);
    return false;
  }
  if ((rc = cco.Enable(true)) != OPOS_SUCCESS) {
    *detail = "DeviceEnabled = True: ResultCode " + std::to_string(rc);
    return false;
  }
  // The simulator is told the weight before the read. The callers pass the expected value as the
  // text times 1000, so "1.75" expects 1750.
  Sim(std::string("weight ") + weightText);
  LONG weight = -1;
  // The read's own time-out is fixed at 1000 whatever the claim's time-out was.
  rc = cco.ReadWeight(&weight, 1000);
  if (rc != OPOS_SUCCESS || weight != expected) {
    *detail = "ReadWeight = " + std::to_string(rc) + ", weight " + std::to_string(weight);
    return false;
  }
  if ((rc = cco.Enable(false)) != OPOS_SUCCESS) {
    *detail = "DeviceEnabled = False: ResultCode " + std::to_string(rc);
    return false;
  }
  if ((rc = cco.Release()) != OPOS_SUCCESS) {
    *detail = "ReleaseDevice = " + std::to_string(rc);
    return false;
  }
  return true;
}

// The sequence reported to fail: a fresh control object, a timed claim, a
// release, and the port claimed again at once.
void TestClaimAfterFirstRelease(const Options& o) {
  // Claims alternate between a 1000 and a 0 time-out. The second Claim(0) after Open is closed
  // without a release, so Close has to let go of a held claim.
  Group("claim again after the first release");
  ScaleCco cco;
  CHECK(cco.Create());
  if (!cco.Get()) return;
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
  CHECK_EQ(cco.Release(), OPOS_SUCCESS);
  CHECK_EQ(cco.Claim(0), OPOS_SUCCESS);
  CHECK_EQ(cco.Release(), OPOS_SUCCESS);
  CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
  CHECK_EQ(cco.Release(), OPOS_SUCCESS);
  CHECK_EQ(cco.Close(), OPOS_SUCCESS);
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  CHECK_EQ(cco.Claim(0), OPOS_SUCCESS);
  CHECK_EQ(cco.Close(), OPOS_SUCCESS);

  // The control object from the group above is reused. It was closed at the end of that group and
  // is opened again here.
  Group("claim again after a reply that never came");
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
  SIM("fault silent");
  // With the simulator silenced, the enable gets no reply and must end in OPOS_E_TIMEOUT, not
  // hang.
  CHECK_EQ(cco.Enable(true), OPOS_E_TIMEOUT);
  SIM("fault none");
  CHECK_EQ(cco.Release(), OPOS_SUCCESS);
  // The claim has to succeed straight after the release, even though the timed-out exchange was
  // left behind.
  CHECK_EQ(cco.Claim(0), OPOS_SUCCESS);
  // The probes the silent scale left unanswered may still be answered for
  // 5 s: until then no answer can be told for the enable's own.
  PumpFor(5500);
  // Only after the 5.5 s pump may the enable count on its own reply.
  CHECK_EQ(cco.Enable(true), OPOS_SUCCESS);
  CHECK_EQ(cco.Release(), OPOS_SUCCESS);
  CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
  CHECK_EQ(cco.Close(), OPOS_SUCCESS);
}

// Events are connected before Open so that the data event in the last group reaches the sink.
void TestClaimCycles(const Options& o) {
  Group("the standard control object opens the device");
  SIM("protocol ecr");
  SIM("unit kg");
  SIM("weight 1.25");
  ScaleCco cco;
  CHECK(cco.Create());
  if (!cco.Get()) return;
  EventSink sink;
  Connection connection(cco.Get(), &sink);
  CHECK(connection.Connected());
  // An unknown profile name is refused with OPOS_E_NOEXIST. The same object then opens the real
  // device.
  CHECK_EQ(cco.Open("nosuch"), OPOS_E_NOEXIST);
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  // The service object's version as a long, compared exactly.
  CHECK_EQ(cco.Property(L"ServiceObjectVersion"), 1006000L);

  Group("100 claim and release cycles in one open");
  {
    int failed = 0;
    std::string first;
    for (int i = 0; i < 100; ++i) {
      // Even cycles claim with 1000 and odd cycles with 0, so both time-out paths run 50 times
      // each.
      LONG timeout = i % 2 == 0 ? 1000 : 0;
      LONG claim = cco.Claim(timeout);
      LONG result = cco.ResultCode();
      // Read between claim and release. Any nonzero value counts as claimed.
      LONG claimed = cco.Property(L"Claimed");
      LONG release = cco.Release();
      LONG afterRelease = cco.ResultCode();
      if (claim == OPOS_SUCCESS && result == OPOS_SUCCESS && claimed != 0 &&
          release == OPOS_SUCCESS && afterRelease == OPOS_SUCCESS)
        continue;
      // Only the first failing cycle is described. The counter keeps running so that the message
      // gives the total.
      if (failed++ == 0)
        first = "cycle " + std::to_string(i + 1) + ": ClaimDevice(" + std::to_string(timeout) +
                ") = " + std::to_string(claim) + ", ResultCode " + std::to_string(result) +
                ", Claimed " + std::to_string(claimed) +
                ", ReleaseDevice = " + std::to_string(release) + ", ResultCode " +
                std::to_string(afterRelease);
    }
    CHECK_MSG(failed == 0, std::to_string(failed) + " cycles failed; first " + first);
  }

  Group("ReadWeight after the cycles");
  {
    std::string detail;
    // Two reads after the cycles, one with each claim time-out, each with a different weight so
    // that a stale reply would not match.
    CHECK_MSG(ClaimReadRelease(cco, 1000, "1.75", 1750, &detail), detail);
    CHECK_MSG(ClaimReadRelease(cco, 0, "0.5", 500, &detail), detail);
  }

  Group("claim and release across Close and Open");
  {
    int failed = 0;
    std::string first;
    // Each round closes first, so round 1 closes the open left by the groups above.
    for (int i = 0; i < 10; ++i) {
      std::string detail;
      LONG rc = cco.Close();
      bool ok = rc == OPOS_SUCCESS;
      if (!ok) detail = "Close = " + std::to_string(rc);
      if (ok && (rc = cco.Open(o.device)) != OPOS_SUCCESS) {
        ok = false;
        detail = "Open = " + std::to_string(rc);
      }
      // Even rounds claim with 0 and odd rounds with 1000. A failed Close or Open skips the read,
      // and detail names the step that failed.
      if (ok) ok = ClaimReadRelease(cco, i % 2 == 0 ? 0 : 1000, "2.5", 2500, &detail);
      if (!ok && failed++ == 0) first = "round " + std::to_string(i + 1) + ": " + detail;
    }
    CHECK_MSG(failed == 0, std::to_string(failed) + " rounds failed; first " + first);
  }

  Group("a claim held across Close, then claimed again");
  {
    CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
    CHECK_EQ(cco.Enable(true), OPOS_SUCCESS);
    // Close is given a device that is still claimed and enabled. The Open and claim that follow
    // must succeed anyway.
    CHECK_EQ(cco.Close(), OPOS_SUCCESS);  // disables and releases on the way
    CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
    std::string detail;
    CHECK_MSG(ClaimReadRelease(cco, 0, "0.75", 750, &detail), detail);
  }

  Group("events through the control object");
  {
    CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
    CHECK_EQ(cco.Enable(true), OPOS_SUCCESS);
    // With AsyncMode on, ReadWeight returns at once and the weight arrives later as a DataEvent,
    // which needs DataEventEnabled.
    CHECK(cco.Put(L"AsyncMode", Bool(true)));
    CHECK(cco.Put(L"DataEventEnabled", Bool(true)));
    SIM("weight 1.5");
    LONG weight = 0;
    CHECK_EQ(cco.ReadWeight(&weight, 2000), OPOS_SUCCESS);
    // Events come as window messages, so the thread is pumped for up to 10 s until the first one
    // is recorded.
    CHECK(PumpUntil([&] { return !sink.data.empty(); }, 10000));
    if (!sink.data.empty()) CHECK_EQ(sink.data.back(), 1500L);
    // AsyncMode is switched off before the group ends so that the device is left reading
    // synchronously.
    CHECK(cco.Put(L"AsyncMode", Bool(false)));
    CHECK_EQ(cco.Enable(false), OPOS_SUCCESS);
    CHECK_EQ(cco.Release(), OPOS_SUCCESS);
  }

  CHECK_EQ(cco.Close(), OPOS_SUCCESS);
  // The control object answers State after Close, since Property needs only the object, not an
  // open device.
  CHECK_EQ(cco.Property(L"State"), OPOS_S_CLOSED);
  CHECK_EQ(sink.other, 0);
}

// The application closes the device from inside its own event handler: the
// control object lets go of the service object while the service object is
// still delivering that event.
void TestCloseInsideEvent(const Options& o, bool dataEvent) {
  // Runs once per event kind. Each run creates its own control object, sink and connection.
  Group(dataEvent ? "Close from inside the DataEvent handler"
                  : "Close from inside the ErrorEvent handler");
  SIM("protocol ecr");
  SIM("weight 0.25");
  ScaleCco cco;
  CHECK(cco.Create());
  if (!cco.Get()) return;
  EventSink sink;
  Connection connection(cco.Get(), &sink);
  CHECK(connection.Connected());
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
  CHECK_EQ(cco.Enable(true), OPOS_SUCCESS);
  CHECK(cco.Put(L"AsyncMode", Bool(true)));
  CHECK(cco.Put(L"DataEventEnabled", Bool(true)));
  LONG closeRc = -1;
  bool closed = false;
  // Runs from inside the sink's Invoke, so Close is called while the service object is still
  // delivering that event.
  auto closeNow = [&] {
    closeRc = cco.Close();
    closed = true;
  };
  if (dataEvent)
    sink.onData = closeNow;
  else
    sink.onError = closeNow;
  // Only the ErrorEvent case silences the simulator, so that the read ends in an error event
  // instead of data.
  if (!dataEvent) SIM("fault silent");
  LONG weight = 0;
  // In async mode this returns OPOS_SUCCESS at once; the outcome arrives as an event.
  CHECK_EQ(cco.ReadWeight(&weight, 1000), OPOS_SUCCESS);
  // Waits up to 15 s for the handler to have closed the device.
  CHECK(PumpUntil([&] { return closed; }, 15000));
  CHECK_EQ(closeRc, OPOS_SUCCESS);
  if (!dataEvent) SIM("fault none");
  // Gives any later timer messages 300 ms to run against the closed instance.
  PumpFor(300);  // heartbeats that would follow, had the instance lived on
  CHECK_EQ(cco.Property(L"State"), OPOS_S_CLOSED);
  // Exactly one event of the chosen kind: nothing more may arrive after Close.
  CHECK_EQ(dataEvent ? sink.data.size() : sink.errors.size(), 1u);
  CHECK_EQ(ServiceDllCanUnload(), S_OK);  // the service object is gone

  // The port went with it: the device opens and claims again at once.
  sink.onData = sink.onError = nullptr;
  // The handlers were cleared above, so the reads that follow cannot close the device again.
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  std::string detail;
  CHECK_MSG(ClaimReadRelease(cco, 0, "0.25", 250, &detail), detail);
  CHECK_EQ(cco.Close(), OPOS_SUCCESS);
  // After Close the ResultCode must be OPOS_E_CLOSED.
  CHECK_EQ(cco.ResultCode(), OPOS_E_CLOSED);
}

// A profile with UposVersion "1.14": the control object binds all thirty
// members, and an application gets live weight, ZeroValid and statistics
// through the control object's documented API.
void TestLiveWeight(const Options& o) {
  // The sink is connected before Open so that status events reach it from the first enable onward.
  Group("UnifiedPOS 1.14: open and capabilities");
  SIM("protocol ecr");
  SIM("weight 0");
  ScaleCco cco;
  CHECK(cco.Create());
  if (!cco.Get()) return;
  EventSink sink;
  Connection connection(cco.Get(), &sink);
  CHECK(connection.Connected());
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  const LONG version = cco.Property(L"ServiceObjectVersion");
  // Integer division drops the last three digits, so any value from 1014000 to 1014999 passes, and
  // the value read is shown on failure.
  CHECK_MSG(version / 1000 == 1014, std::to_string(version));
  // Boolean properties come back through ReadLong as VARIANT_TRUE, which is -1, or as 0.
  CHECK_EQ(cco.Property(L"CapStatusUpdate"), -1);
  CHECK_EQ(cco.Property(L"CapStatisticsReporting"), -1);
  CHECK_EQ(cco.Property(L"CapUpdateStatistics"), -1);
  CHECK_EQ(cco.Property(L"CapUpdateFirmware"), 0);
  CHECK_EQ(cco.Property(L"StatusNotify"), 1);
  CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
  // A statistics session that starts from nothing.
  VARIANT all;
  // ResetStatistics is given an empty string. VariantClear frees that BSTR once the call returns.
  VariantInit(&all);
  V_VT(&all) = VT_BSTR;
  V_BSTR(&all) = SysAllocString(L"");
  CHECK_EQ(cco.Method(L"ResetStatistics", {all}), OPOS_SUCCESS);
  VariantClear(&all);
  // StatusNotify can only be set before enabling. The put's outcome is checked through ResultCode.
  CHECK(cco.Put(L"StatusNotify", Long(2)));
  CHECK_EQ(cco.ResultCode(), OPOS_SUCCESS);
  // Each status event reads ScaleLiveWeight through the control object from inside the handler, so
  // the record pairs the status with the live weight at that moment.
  sink.onStatus = [&] { return cco.Property(L"ScaleLiveWeight"); };
  CHECK_EQ(cco.Enable(true), OPOS_SUCCESS);
  // Refused while enabled.
  CHECK(cco.Put(L"StatusNotify", Long(1)));
  CHECK_EQ(cco.ResultCode(), OPOS_E_ILLEGAL);

  Group("UnifiedPOS 1.14: the scale moves, the events follow");
  // Each row lists simulator commands sent in order, then the last status event and live weight
  // expected after them. The first row sends nothing and waits for the state reached on enabling.
  const struct {
    const char* step;
    std::vector<std::string> commands;
    LONG status, liveWeight;
  } rows[] = {
      {"empty scale", {}, 13, 0},
      {"an item placed", {"weight 1.100", "motion on"}, 12, 0},
      {"it settles", {"weight 2.500", "motion off"}, 11, 2500},
      {"a second item", {"weight 2.750"}, 11, 2750},
      {"taken off", {"weight 0"}, 13, 0},
      {"too heavy", {"weight 40", "over on"}, 14, 0},
      {"under zero", {"over off", "weight 0", "under on"}, 16, 0},
      {"silent", {"under off", "weight 1.500", "fault silent"}, 15, 0},
      {"back", {"fault none"}, 11, 1500},
  };
  // Each row waits up to 8 s until the last recorded event matches both numbers, so earlier
  // intermediate events do not fail the row.
  for (const auto& r : rows) {
    for (const auto& c : r.commands) Sim(c);
    // Each event comes with its own live weight: a stable weight with the
    // weight the scale showed, every other state with 0.
    const bool seen = PumpUntil(
        [&] {
          return !sink.statuses.empty() && sink.statuses.back().first == r.status &&
                 sink.statuses.back().second == r.liveWeight;
        },
        8000);
    // On failure the message shows the last status and its live weight, or "none" when no event
    // has come.
    CHECK_MSG(seen,
              std::string(r.step) + ": last status " +
                  (sink.statuses.empty() ? std::string("none")
                                         : std::to_string(sink.statuses.back().first) + " with " +
                                               std::to_string(sink.statuses.back().second)));
  }

  Group("UnifiedPOS 1.14: reads during live weight, frozen events");
  Sim("weight 3.000");
  LONG weight = -1;
  // A synchronous read still works while status events arrive.
  CHECK_EQ(cco.ReadWeight(&weight, 2000), OPOS_SUCCESS);
  CHECK_EQ(weight, 3000);
  PumpFor(1000);
  // Every record with status 11 must carry a weight that a status-11 row expected, or the 3000
  // just read.
  for (const auto& [status, live] : sink.statuses)
    if (status == 11) CHECK(live == 1500 || live == 2500 || live == 2750 || live == 3000);
  // While events are frozen no status event may be recorded. The count is compared after 1.5 s.
  CHECK(cco.Put(L"FreezeEvents", Bool(true)));
  const std::size_t before = sink.statuses.size();
  Sim("motion on");
  PumpFor(1500);
  CHECK_EQ(sink.statuses.size(), before);
  Sim("motion off");
  Sim("weight 0.500");
  // Unfreezing delivers the held events. The wait lasts until a record after `before` has status
  // 11.
  CHECK(cco.Put(L"FreezeEvents", Bool(false)));
  CHECK(PumpUntil([&] { return sink.statuses.size() > before && sink.statuses.back().first == 11; },
                  5000));
  // The first record delivered after unfreezing is the state held during the freeze. The last
  // record carries the weight set afterwards.
  CHECK_EQ(sink.statuses[before].first, 12);  // the held state, then the weight now
  CHECK_EQ(sink.statuses.back().second, 500);
  CHECK_EQ(cco.ReadWeight(&weight, 2000), OPOS_SUCCESS);
  CHECK_EQ(weight, 500);

  Group("UnifiedPOS 1.14: statistics");
  // buffer owns the BSTR. ref is a by-reference VARIANT that points at buffer's string slot, so
  // the control object can replace the string in place.
  VARIANT buffer;
  VariantInit(&buffer);
  V_VT(&buffer) = VT_BSTR;
  V_BSTR(&buffer) = SysAllocString(L"");
  VARIANT ref;
  VariantInit(&ref);
  V_VT(&ref) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&ref) = &V_BSTR(&buffer);
  CHECK_EQ(cco.Method(L"RetrieveStatistics", {ref}), OPOS_SUCCESS);
  // The string is read from buffer, which may now hold a new BSTR. Only buffer is cleared, because
  // ref owns nothing.
  std::string xml = FromBstr(V_BSTR(&buffer));
  VariantClear(&buffer);
  CHECK_MSG(xml.find("<UPOSStat") != std::string::npos, xml);
  // Two layouts are accepted, indented or on one line. The count 2 matches the two successful
  // ReadWeight calls made since ResetStatistics.
  CHECK_MSG(
      xml.find("<Name>GoodWeightReadCount</Name>\n      <Value>2</Value>") != std::string::npos ||
          xml.find("<Name>GoodWeightReadCount</Name><Value>2</Value>") != std::string::npos,
      xml);
  // Once disabled, a new weight must add no status event within 1 s.
  CHECK_EQ(cco.Enable(false), OPOS_SUCCESS);
  const std::size_t stopped = sink.statuses.size();
  Sim("weight 1.000");
  PumpFor(1000);
  CHECK_EQ(sink.statuses.size(), stopped);
  CHECK_EQ(cco.Close(), OPOS_SUCCESS);

  // A new instance of the service object reads what the last one counted.
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  // Opened again after Close, a new service object instance must still report the count of 2.
  CHECK_EQ(cco.Claim(1000), OPOS_SUCCESS);
  // buffer is reused after VariantClear. This time it names a single statistic, and ref is pointed
  // at its slot again.
  VariantInit(&buffer);
  V_VT(&buffer) = VT_BSTR;
  V_BSTR(&buffer) = SysAllocString(L"GoodWeightReadCount");
  V_BSTRREF(&ref) = &V_BSTR(&buffer);
  CHECK_EQ(cco.Method(L"RetrieveStatistics", {ref}), OPOS_SUCCESS);
  xml = FromBstr(V_BSTR(&buffer));
  VariantClear(&buffer);
  CHECK_MSG(xml.find("<Value>2</Value>") != std::string::npos, xml);
  CHECK_EQ(cco.Close(), OPOS_SUCCESS);
}

// The provider entry asks for level 3: a session through the control
// object leaves its calls and exchanges in the log.
void TestTraceLog(const Options& o) {
  // Only one claim-read-release session runs, so that the log holds a known set of records.
  Group("trace log at level 3");
  SIM("protocol ecr");
  SIM("weight 0.5");
  ScaleCco cco;
  CHECK(cco.Create());
  if (!cco.Get()) return;
  CHECK_EQ(cco.Open(o.device), OPOS_SUCCESS);
  std::string detail;
  CHECK_MSG(ClaimReadRelease(cco, 1000, "0.5", 500, &detail), detail);
  CHECK_EQ(cco.Close(), OPOS_SUCCESS);
  // The log is read after Close, from the path given by --trace.
  FILE* f = std::fopen(o.trace.c_str(), "rb");
  CHECK_MSG(f != nullptr, "no log at " + o.trace);
  if (!f) return;
  std::string text;
  char buf[4096];
  // Reads in 4096-byte chunks until fread returns 0, collecting the whole file.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  // Every expected record is prefixed with the device name and ": ".
  const std::string device = o.device + ": ";
  // Each part must appear somewhere in the text. The last one looks for this process's id in
  // brackets.
  for (const std::string& part :
       {device + "OpenService(\"Scale\", \"" + o.device + "\") = 0",
        device + "ClaimDevice(1000) = 0", device + "sent \"W<CR>\", reply \"",
        device + "ReadWeight(1000) = 0, weight 500", device + "ReleaseDevice() = 0",
        device + "CloseService() = 0", "[" + std::to_string(GetCurrentProcessId()) + "] "})
    CHECK_MSG(text.find(part) != std::string::npos, "missing from the log: " + part);
  // A record that appears only at level 4 must be absent.
  CHECK_MSG(text.find("event queued") == std::string::npos, "a level 4 record at level 3");
}

// After 200 ms of pumping, the service object DLL must report it can be unloaded, or must not be
// loaded at all.
void TestEverythingReleased() {
  Group("everything released");
  PumpFor(200);
  CHECK_EQ(ServiceDllCanUnload(), S_OK);
}

// ---------------------------------------------------------------- soak

// Random operations and faults for a number of seconds: every weight that
// comes with success must be the one the scale showed when its read was
// issued; no call may hang; handles and memory stay flat after a warm-up.
class CcoSoak {
 public:
  // rng_ starts from the seed. Run replaces it before each operation.
  CcoSoak(const Options& o, ScaleCco& cco, EventSink& sink)
      : o_(o), cco_(cco), sink_(sink), rng_(o.seed) {}

  void Run() {
    Group("soak");
    SIM("protocol ecr");
    SIM("decimals 3");
    // The unit and weight are set before Open so that the first read has a known expected value.
    Set(scale_.NextUnit(rng_));
    Set(scale_.NextWeight(rng_, 0));
    CHECK_EQ(cco_.Open(o_.device), OPOS_SUCCESS);
    // When the device will not claim and enable at the start, nothing is soaked.
    if (!Ready()) {
      CHECK_MSG(false, "the device does not start; nothing to soak");
      return;
    }
    start_ = GetTickCount64();
    // The warm-up is a fifth of the run, capped at 60 s: 600 s gives 60 s, and 100 s gives 20 s.
    const ULONGLONG end = start_ + static_cast<ULONGLONG>(o_.soakSeconds) * 1000;
    const ULONGLONG warm =
        start_ + static_cast<ULONGLONG>(std::min<long>(60, o_.soakSeconds / 5)) * 1000;
    // A progress line every 30 s, counted from the start.
    ULONGLONG nextProgress = start_ + 30000;
    bool warmed = false;
    while (GetTickCount64() < end) {
      ++tally_.ops;
      // The generator is rebuilt from the seed and the operation count, which Where() reports with
      // each failure.
      rng_ = soak::Rng::ForOperation(o_.seed, tally_.ops);
      Step(soak::PickOp(rng_));
      const ULONGLONG now = GetTickCount64();
      // The baseline is sampled once, on the first operation that ends after the warm-up time.
      if (!warmed && now >= warm) {
        warmed = true;
        baseline_ = Sample();
        // FreshRound comes before printf so that the runner's round boundary does not split this
        // line.
        FreshRound();
        std::printf("soak: after the warm-up (%ld operations): %s\n", tally_.ops,
                    baseline_.Text().c_str());
      }
      if (now >= nextProgress) {
        nextProgress = now + 30000;
        FreshRound();
        std::printf("soak: %s; %s\n", tally_.Line(Seconds()).c_str(), Sample().Text().c_str());
      }
    }
    // Finish is told whether a baseline exists. The resource limits are checked only then.
    Finish(warmed);
  }

 private:
  struct Usage {
    DWORD handles = 0;
    long workingKiB = 0, pagefileKiB = 0;
    std::string Text() const {
      return std::to_string(handles) + " handles, working set " + std::to_string(workingKiB) +
             " KiB, pagefile " + std::to_string(pagefileKiB) + " KiB";
    }
  };
  // Handle count, working set and pagefile use of this process.
  static Usage Sample() {
    Usage u;
    GetProcessHandleCount(GetCurrentProcess(), &u.handles);
    // Wine answers 0: the handles are counted by asking after each value.
    if (u.handles == 0)
      for (ULONG_PTR v = 4; v < 0x20000; v += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++u.handles;
      }
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) {
      // Bytes converted to KiB with integer division.
      u.workingKiB = static_cast<long>(c.WorkingSetSize / 1024);
      u.pagefileKiB = static_cast<long>(c.PagefileUsage / 1024);
    }
    return u;
  }

  // Seconds since the soak started, with fractions.
  double Seconds() const { return (GetTickCount64() - start_) / 1000.0; }
  std::string Where() const {
    return "seed " + std::to_string(o_.seed) + ", operation " + std::to_string(tally_.ops);
  }

  // The runner waits for a line in two-second rounds and drops what it has
  // read of a line when a round ends: a command written just then would go
  // unanswered. After a quiet spell an empty line starts a fresh round.
  void FreshRound() {
    // An empty line is printed only after more than 1 s without output. Either way the clock
    // restarts.
    if (GetTickCount64() - lastLine_ > 1000) std::printf("\n");
    lastLine_ = GetTickCount64();
  }
  // The simulator's answer must start with "ok". rfind with position 0 tests only the prefix.
  void Set(const std::string& command) {
    FreshRound();
    const std::string answer = Sim(command);
    // The clock is restamped after the answer, because the command took a line of its own.
    lastLine_ = GetTickCount64();
    CHECK_MSG(answer.rfind("ok", 0) == 0, command + ": " + answer);
  }
  // A new weight on the scale (now and then a new unit) for the read to come.
  void NewWeight() {
    // A unit change comes only when Chance(15) succeeds. A new weight comes on every call.
    if (rng_.Chance(15)) Set(scale_.NextUnit(rng_));
    Set(scale_.NextWeight(rng_, tally_.ops));
  }

  // Runs call and checks that it ended within the bound of its time-out.
  template <typename Call>
  LONG Timed(const char* what, LONG timeout, Call call) {
    const ULONGLONG t0 = GetTickCount64();
    const LONG rc = call();
    const ULONGLONG took = GetTickCount64() - t0;
    // soak::BoundMs turns the call's time-out into a limit. Going over it counts as slow and fails
    // a check, but rc is still returned.
    if (took > soak::BoundMs(timeout)) {
      ++tally_.slow;
      CHECK_MSG(false, Where() + ": " + what + "(" + std::to_string(timeout) + ") took " +
                           std::to_string(took) + " ms");
    }
    return rc;
  }
  void Failed(const char* what, LONG rc) {
    // Records the call, its return code and the ResultCodeExtended read right after.
    tally_.Failure(what, rc, cco_.Property(L"ResultCodeExtended"));
  }

  // A success must carry the weight and unit the scale showed for this read.
  void Verify(const char* what, LONG weight) {
    const LONG unit = cco_.Property(L"WeightUnit");
    // Both the weight and the WeightUnit must match what scale_ last set.
    const bool ok = weight == scale_.weight && unit == scale_.CurrentUnit().code;
    if (ok) {
      ++tally_.successes;
      // CHECK(ok) is reached only when ok is true, so each verified read adds a passed check.
      CHECK(ok);
      return;
    }
    // Only the first stale weight stores its operation and time, for the summary.
    if (tally_.stale++ == 0) {
      tally_.firstStaleOp = tally_.ops;
      tally_.firstStaleSeconds = Seconds();
    }
    CHECK_MSG(false, Where() + " at " + std::to_string(Seconds()) + " s: " + what +
                         " succeeded with weight " + std::to_string(weight) + " unit " +
                         std::to_string(unit) + "; the scale showed " +
                         std::to_string(scale_.weight) + " unit " +
                         std::to_string(scale_.CurrentUnit().code) + " (" + scale_.Origin(weight) +
                         "; last fault: " + lastFault_ + ")");
  }

  // Claimed and enabled again after whatever came before.
  bool Ready() {
    // Claims only when not already claimed, with a 1000 ms time-out.
    if (cco_.Property(L"Claimed") == 0) {
      const LONG rc = Timed("ClaimDevice", 1000, [&] { return cco_.Claim(1000); });
      if (rc != OPOS_SUCCESS) {
        Failed("claim", rc);
        return false;
      }
    }
    if (cco_.Property(L"DeviceEnabled") == 0) {
      // Enables only when disabled. The bound uses a time-out of 0.
      const LONG rc = Timed("DeviceEnabled", 0, [&] { return cco_.Enable(true); });
      if (rc != OPOS_SUCCESS) {
        Failed("enable", rc);
        return false;
      }
    }
    return true;
  }

  void Step(soak::Op op) {
    using soak::Op;
    // Read, AsyncRead and Transaction first make the device ready and skip the operation when they
    // cannot.
    switch (op) {
      case Op::Read:
        if (Ready()) Read();
        break;
      case Op::AsyncRead:
        if (Ready()) AsyncRead();
        break;
      case Op::Transaction:
        if (Ready()) Transaction();
        break;
      case Op::ReleaseClaim: {
        // The release's failure is recorded, but the claim is still tried.
        const LONG rc = Timed("ReleaseDevice", 0, [&] { return cco_.Release(); });
        if (rc != OPOS_SUCCESS) Failed("release", rc);
        // The new claim uses a 0 or a 1000 time-out, chosen by Chance(50).
        const LONG timeout = rng_.Chance(50) ? 0 : 1000;
        const LONG claim = Timed("ClaimDevice", timeout, [&] { return cco_.Claim(timeout); });
        if (claim != OPOS_SUCCESS) Failed("claim", claim);
        break;
      }
      case Op::DisableEnable: {
        const LONG off = Timed("DeviceEnabled", 0, [&] { return cco_.Enable(false); });
        if (off != OPOS_SUCCESS) Failed("disable", off);
        const LONG on = Timed("DeviceEnabled", 0, [&] { return cco_.Enable(true); });
        if (on != OPOS_SUCCESS) Failed("enable", on);
        break;
      }
      case Op::ClearInput: {
        const LONG rc = Timed("ClearInput", 0, [&] { return cco_.Method(L"ClearInput"); });
        if (rc != OPOS_SUCCESS) Failed("clear input", rc);
        break;
      }
      case Op::Fault:
        // lastFault_ keeps the fault with its operation number for stale reports. Only the part
        // before " at operation" goes to the simulator.
        lastFault_ = soak::PickFault(rng_) + " at operation " + std::to_string(tally_.ops);
        Set(lastFault_.substr(0, lastFault_.find(" at operation")));
        ++tally_.faults;
        break;
      case Op::Pause:
        // A pause of Range(0, 3000) milliseconds with messages pumped.
        PumpFor(static_cast<DWORD>(rng_.Range(0, 3000)));
        break;
    }
  }

  // The new weight is set before the read, so Verify has the value this read must return.
  void Read() {
    NewWeight();
    const LONG timeout = soak::PickTimeout(rng_);
    LONG weight = -1;
    const LONG rc = Timed("ReadWeight", timeout, [&] { return cco_.ReadWeight(&weight, timeout); });
    if (rc == OPOS_SUCCESS)
      Verify("ReadWeight", weight);
    else
      Failed("read", rc);
  }

  // The event vectors are cleared so that the first event after this read belongs to it.
  void AsyncRead() {
    CHECK(cco_.Put(L"AsyncMode", Bool(true)));
    CHECK(cco_.Put(L"DataEventEnabled", Bool(true)));
    sink_.data.clear();
    sink_.errors.clear();
    NewWeight();
    const LONG timeout = soak::PickTimeout(rng_);
    LONG weight = -1;
    const LONG rc = Timed("ReadWeight", timeout, [&] { return cco_.ReadWeight(&weight, timeout); });
    if (rc != OPOS_SUCCESS) {
      Failed("async read", rc);
    } else if (!PumpUntil([&] { return !sink_.data.empty() || !sink_.errors.empty(); },
                          static_cast<DWORD>(soak::BoundMs(timeout)))) {
      ++tally_.slow;
      CHECK_MSG(false, Where() + ": no event within " + std::to_string(soak::BoundMs(timeout)) +
                           " ms of an asynchronous read");
    } else if (!sink_.data.empty()) {
      // The status of the data event is compared as the weight read.
      Verify("the data event", sink_.data.front());
    } else {
      tally_.Failure("async read event", sink_.errors.front().rc, sink_.errors.front().ext);
    }
    // AsyncMode is switched off again whatever happened, so the next operation reads
    // synchronously.
    CHECK(cco_.Put(L"AsyncMode", Bool(false)));
  }

  // Get Transaction with the latch on; the latched weight is what a read
  // returns until the latch goes off.
  void Transaction() {
    // data and text are shared by every DirectIO call below through the lambda's references. text
    // is freed only at the end.
    LONG data = 0;
    BSTR text = SysAllocString(L"");
    // The command goes by value, data by reference after being set to value, and text as a
    // by-reference BSTR.
    auto directIo = [&](LONG command, LONG value) {
      data = value;
      VARIANT s;
      VariantInit(&s);
      V_VT(&s) = VT_BSTR | VT_BYREF;
      V_BSTRREF(&s) = &text;
      return cco_.Method(L"DirectIO", {Long(command), LongRef(&data), s});
    };
    const LONG latch = directIo(kLatchEnable, 0);
    if (latch != OPOS_SUCCESS) {
      Failed("latch", latch);
    } else {
      NewWeight();
      const LONG timeout = soak::PickTimeout(rng_);
      // The time-out travels in data, and the call is bounded by it.
      const LONG rc = Timed("DirectIO(Get Transaction)", timeout,
                            [&] { return directIo(kGetTransaction, timeout); });
      if (rc != OPOS_SUCCESS) {
        Failed("transaction", rc);
      } else {
        LONG weight = -1;
        // A read with time-out 0 must return the latched weight, checked against the weight just
        // set.
        const LONG read = cco_.ReadWeight(&weight, 0);
        if (read == OPOS_SUCCESS)
          Verify("Get Transaction", weight);
        else
          Failed("latched read", read);
      }
    }
    // The latch is switched off whatever happened above. Its return code is not checked.
    directIo(kLatchDisable, 0);
    SysFreeString(text);
  }

  // Late replies drain, the device reads cleanly once more, and the figures
  // after the warm-up are compared with those at the end.
  void Finish(bool warmed) {
    // Faults are turned off and the thread is pumped for 6 s before the device must become ready
    // again.
    Group("soak: the end");
    Set("fault none");
    PumpFor(6000);
    CHECK(Ready());
    NewWeight();
    LONG weight = -1;
    CHECK_EQ(cco_.ReadWeight(&weight, 1000), OPOS_SUCCESS);
    // One last synchronous read must return the weight just set.
    CHECK_EQ(weight, scale_.weight);
    PumpFor(500);
    // Sampled after a further 500 ms pump, to compare with the baseline.
    const Usage now = Sample();
    FreshRound();
    std::printf("soak: %s\n", tally_.Line(Seconds()).c_str());
    if (tally_.stale)
      std::printf("soak: first stale weight at operation %ld, %.1f s in (seed %llu)\n",
                  tally_.firstStaleOp, tally_.firstStaleSeconds,
                  static_cast<unsigned long long>(o_.seed));
    std::printf("soak: at the end: %s\n", now.Text().c_str());
    if (warmed) {
      // The allowed growth over the baseline is 16 handles, 4096 KiB of pagefile and 8192 KiB of
      // working set.
      CHECK_MSG(
          now.handles <= baseline_.handles + 16,
          "handles " + std::to_string(baseline_.handles) + " -> " + std::to_string(now.handles));
      CHECK_MSG(now.pagefileKiB <= baseline_.pagefileKiB + 4096,
                "pagefile " + std::to_string(baseline_.pagefileKiB) + " -> " +
                    std::to_string(now.pagefileKiB) + " KiB");
      CHECK_MSG(now.workingKiB <= baseline_.workingKiB + 8192,
                "working set " + std::to_string(baseline_.workingKiB) + " -> " +
                    std::to_string(now.workingKiB) + " KiB");
    }
    CHECK_EQ(cco_.Close(), OPOS_SUCCESS);
    // The soak fails when any read succeeded with a weight the scale did not show.
    CHECK_MSG(tally_.stale == 0, std::to_string(tally_.stale) + " stale weights with success");
  }

  static constexpr LONG kLatchEnable = 4, kLatchDisable = 5, kGetTransaction = 6;

  const Options& o_;
  ScaleCco& cco_;
  EventSink& sink_;
  soak::Rng rng_;
  soak::ScaleShows scale_;
  soak::Tally tally_;
  Usage baseline_;
  ULONGLONG start_ = 0;
  std::string lastFault_ = "none";
  ULONGLONG lastLine_ = 0;
};

void Soak(const Options& o) {
  // Prints the seed, the duration and the pointer width, so that a run can be repeated on the same
  // build.
  std::printf("soak: seed %llu, %ld s, %s\n", static_cast<unsigned long long>(o.seed),
              o.soakSeconds, sizeof(void*) == 8 ? "x64" : "x86");
  ScaleCco cco;
  CHECK(cco.Create());
  if (!cco.Get()) return;
  EventSink sink;
  Connection connection(cco.Get(), &sink);
  CHECK(connection.Connected());
  // The soak borrows the control object and the sink, which outlive it in this function.
  CcoSoak(o, cco, sink).Run();
}

void Usage() {
  std::printf(
      "Usage: ql_wine_cco_test [--device NAME] [--trace PATH] [--soak SECONDS --seed N]\n"
      "                        [--live] [--sim-control]\n"
      "Drives QLBalanceSvc.dll through the standard OPOS Scale control object\n"
      "(ProgID OPOS.Scale) as a point-of-sale application does. Expects both to be\n"
      "registered, the device profile NAME (default ccoscale) to name the service\n"
      "object and the runner's COM port, and the scale simulator behind that port\n"
      "(--sim-control: commands go out as 'sim> ...' lines, answers come back on\n"
      "stdin). With --trace, checks only the trace log that the provider entry\n"
      "names as PATH, after a session. With --live, NAME is a UnifiedPOS 1.14\n"
      "profile: checks live weight, frozen events and statistics. With --soak, runs random "
      "operations and\n"
      "faults from the seed N for SECONDS, checking each weight read with success\n"
      "against the one the simulator showed for that read, that no call hangs, and\n"
      "that handles and memory stay flat. Prints 'N passed, M failed'; exit code 1\n"
      "when a check failed.\n");
}

}  // namespace

// The first unrecognized argument, or an option missing its value, prints the usage text and exits
// with 2.
int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      Usage();
      return 0;
    } else if (a == "--device" && i + 1 < argc) {
      options.device = argv[++i];
    } else if (a == "--trace" && i + 1 < argc) {
      options.trace = argv[++i];
    } else if (a == "--soak" && i + 1 < argc) {
      // atol gives 0 for a non-number, which leaves soak mode off.
      options.soakSeconds = std::atol(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc && soak::ParseSeed(argv[i + 1], &options.seed)) {
      ++i;
    } else if (a == "--live") {
      options.live = true;
    } else if (a == "--sim-control") {
      g_simControl = true;
    } else {
      Usage();
      return 2;
    }
  }
  // stdout is unbuffered, so each line reaches the runner as soon as it is printed.
  setvbuf(stdout, nullptr, _IONBF, 0);
  ReportUnhandledExceptions();
  // A single-threaded apartment: the control object's timers and events arrive as messages on this
  // thread.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  // Without --sim-control no test runs and CoUninitialize follows at once.
  if (!g_simControl) {
    std::printf("-- no simulator: nothing to test\n");
  } else if (options.soakSeconds > 0) {
    Soak(options);
  } else if (options.live) {
    TestLiveWeight(options);
  } else if (!options.trace.empty()) {
    TestTraceLog(options);
  } else {
    TestClaimAfterFirstRelease(options);
    TestClaimCycles(options);
    TestCloseInsideEvent(options, /*dataEvent=*/true);
    TestCloseInsideEvent(options, /*dataEvent=*/false);
    TestEverythingReleased();
  }
  CoUninitialize();
  // The exit code comes from Summary.
  return Summary();
}
