/*
 * Implements the built-in Scale control object. Open reads the device's ProgID from the profile,
 * creates the service object through the factory and opens it with this object as its control
 * object; every later method and property goes through Call. Call counts calls under way in busy_,
 * and the callbacks count theirs in callbacks_, so a service object closed from inside either
 * waits in retired_ until both counts are zero. resultCode_ and refusedHere_ let ResultCode report
 * refusals made here instead of asking the service object. The service object's data, error and
 * status callbacks go to the host.
 */
#include "control/ScaleControl.h"

#include <exception>

#include "common/Opos_h.h"
#include "common/basWinReg.h"

namespace ql {

ScaleControl::ScaleControl(Registry& registry, const ServiceObjectFactory& factory,
                           ScaleControlHost* host)
    : registry_(registry), factory_(factory), host_(host) {}

ScaleControl::~ScaleControl() {
  // The service object must not call back into a control object that is gone.
  if (so_) Close();
}

std::int32_t ScaleControl::Open(const std::string& DeviceName) {
  // A second Open is refused here, so ResultCode reads OPOS_E_ILLEGAL rather than the open service
  // object's own code.
  if (so_) {
    openResult_ = OPOS_OR_ALREADYOPEN;
    refusedHere_ = true;
    return resultCode_ = OPOS_E_ILLEGAL;
  }
  basWinReg profile(registry_);
  openErrorText_.clear();
  std::string progId;
  try {
    // Any answer other than 1 counts as no such device.
    if (profile.DeviceExists(profile::kDeviceClass, DeviceName) != 1) {
      openResult_ = OPOS_OR_REGBADNAME;
      return resultCode_ = OPOS_E_NOEXIST;
    }
    progId = profile.GetProfileValue(profile::kDeviceClass, DeviceName, "", "");
  } catch (const RegistryStoreError& e) {
    // The profile cannot be found in a store that cannot be read.
    openErrorText_ = e.what();
    openResult_ = OPOS_OR_REGBADNAME;
    return resultCode_ = OPOS_E_NOEXIST;
  }
  // An empty value means no ProgID is registered for the device.
  if (progId.empty()) {
    openResult_ = OPOS_OR_REGPROGID;
    return resultCode_ = OPOS_E_NOEXIST;
  }
  std::unique_ptr<ServiceObject> so;
  // A creator that throws is treated like an unknown ProgID: both give OPOS_OR_CREATE.
  try {
    so = factory_.Create(progId);
  } catch (const std::exception&) {
    so.reset();
  }
  if (!so) {
    openResult_ = OPOS_OR_CREATE;
    return resultCode_ = OPOS_E_NOSERVICE;
  }
  std::int32_t rc = OPOS_SUCCESS;
  try {
    rc = so->OpenService(profile::kDeviceClass, DeviceName, this);
  } catch (const std::exception&) {
    openResult_ = OPOS_OR_FAILEDOPEN;
    return resultCode_ = OPOS_E_NOSERVICE;
  }
  if (rc != OPOS_SUCCESS) {
    // The service object supplies OpenResult itself; so is destroyed on return.
    openResult_ = so->GetOpenResult();
    return resultCode_ = rc;
  }
  // A service object of another major release speaks another interface.
  if (so->GetPropertyNumber(pidx::ServiceObjectVersion) / 1000000 !=
      kControlObjectVersion / 1000000) {
    // It was opened above, so it is closed before being dropped. For example, 2000000 / 1000000 is
    // 2, which is not 1006000's major release 1.
    so->CloseService();
    openResult_ = OPOS_OR_BADVERSION;
    return resultCode_ = OPOS_E_NOSERVICE;
  }
  so_ = std::move(so);
  openResult_ = 0;
  // FreezeEvents set while closed is kept in freezeEvents_ and passed on here.
  so_->COFreezeEvents(OposBool(freezeEvents_));
  return resultCode_ = OPOS_SUCCESS;
}

template <typename R, typename F>
R ScaleControl::Call(R closedValue, F f) {
  // Each call starts fresh, so a refusal from an earlier call no longer applies.
  ReapRetired();
  refusedHere_ = false;
  if (!so_) {
    Closed();
    return closedValue;
  }
  // The guard lowers busy_ and reaps even when f throws.
  struct Done {
    ScaleControl* c;
    ~Done() {
      --c->busy_;
      c->ReapRetired();
    }
  };
  // A reference is taken first: if f closes the device, so_ moves to retired_ while this object
  // stays alive.
  ServiceObject& so = *so_;
  ++busy_;
  Done done{this};
  return f(so);
}

void ScaleControl::ReapRetired() {
  // Example: the host calls Close inside DataEvent; callbacks_ is 1, so the object stays in
  // retired_ and is freed at the next Call or when that Call's guard finishes.
  if (busy_ == 0 && callbacks_ == 0) retired_.clear();
}

std::int32_t ScaleControl::Close() {
  if (!so_) return Closed();
  // CloseService goes through Call so busy_ covers it. Its result is returned, while later
  // ResultCode reads OPOS_E_CLOSED.
  const std::int32_t rc = Call(OPOS_E_CLOSED, [](ServiceObject& so) { return so.CloseService(); });
  retired_.push_back(std::move(so_));
  ReapRetired();
  resultCode_ = OPOS_E_CLOSED;
  return rc;
}

std::int32_t ScaleControl::ClaimDevice(std::int32_t Timeout) {
  return Call(OPOS_E_CLOSED, [&](ServiceObject& so) { return so.ClaimDevice(Timeout); });
}
std::int32_t ScaleControl::ReleaseDevice() {
  return Call(OPOS_E_CLOSED, [](ServiceObject& so) { return so.ReleaseDevice(); });
}
std::int32_t ScaleControl::CheckHealth(std::int32_t Level) {
  return Call(OPOS_E_CLOSED, [&](ServiceObject& so) { return so.CheckHealth(Level); });
}
std::int32_t ScaleControl::ClearInput() {
  return Call(OPOS_E_CLOSED, [](ServiceObject& so) { return so.ClearInput(); });
}
std::int32_t ScaleControl::DirectIO(std::int32_t Command, std::int32_t& pData,
                                    std::string& pString) {
  // The service object takes both by value; they come back unchanged.
  return Call(OPOS_E_CLOSED,
              [&](ServiceObject& so) { return so.DirectIO(Command, pData, pString); });
}
std::int32_t ScaleControl::ReadWeight(std::int32_t& WeightData, std::int32_t Timeout) {
  return Call(OPOS_E_CLOSED, [&](ServiceObject& so) { return so.ReadWeight(WeightData, Timeout); });
}
std::int32_t ScaleControl::ZeroScale() {
  return Call(OPOS_E_CLOSED, [](ServiceObject& so) { return so.ZeroScale(); });
}
std::int32_t ScaleControl::DisplayText(const std::string& Data) {
  return Call(OPOS_E_CLOSED, [&](ServiceObject& so) { return so.DisplayText(Data); });
}

void ScaleControl::SetFreezeEvents(std::int32_t v) {
  // The flag is stored even while closed, for Open to pass on.
  freezeEvents_ = v != 0;
  if (so_) Call(0, [&](ServiceObject& so) { return so.COFreezeEvents(OposBool(freezeEvents_)); });
}

std::int32_t ScaleControl::ResultCode() {
  // While closed, or after a refusal made here, the stored code is returned without asking the
  // service object.
  if (!so_ || refusedHere_) return resultCode_;
  return Number(pidx::ResultCode);
}

std::int32_t ScaleControl::State() {
  if (!so_) return OPOS_S_CLOSED;
  return Number(pidx::State);
}

Currency ScaleControl::SalesPrice() {
  return Call(Currency{0}, [](ServiceObject& so) { return so.get_SalesPrice(); });
}
Currency ScaleControl::UnitPrice() {
  return Call(Currency{0}, [](ServiceObject& so) { return so.get_UnitPrice(); });
}
void ScaleControl::SetUnitPrice(Currency v) {
  Call(0, [&](ServiceObject& so) {
    so.put_UnitPrice(v);
    return 0;
  });
}

std::int32_t ScaleControl::Number(std::int32_t index) {
  const bool refused = refusedHere_;  // reading a property is no new call
  const std::int32_t value =
      Call(std::int32_t{0}, [&](ServiceObject& so) { return so.GetPropertyNumber(index); });
  // Call cleared the flag, so it is restored; a property read between a refused call and
  // ResultCode keeps the refusal.
  refusedHere_ = refused && so_;
  return value;
}

std::string ScaleControl::String(std::int32_t index) {
  const bool refused = refusedHere_;
  std::string value =
      Call(std::string(), [&](ServiceObject& so) { return so.GetPropertyString(index); });
  refusedHere_ = refused && so_;
  return value;
}

void ScaleControl::SetNumber(std::int32_t index, std::int32_t value) {
  Call(0, [&](ServiceObject& so) {
    so.SetPropertyNumber(index, value);
    return 0;
  });
}

bool ScaleControl::Has114() {
  if (!so_) return false;
  const std::int32_t version = Number(pidx::ServiceObjectVersion);
  // Example: 1014000 gives major 1 and minor 14, so true; 1013002 gives minor 13, so false.
  return version / 1000000 == 1 && version / 1000 % 1000 >= 14;
}

void ScaleControl::SetNumber114(std::int32_t index, std::int32_t value) {
  if (!so_) {
    Closed();
    return;
  }
  // An older service object has no such property; the write is refused here with OPOS_E_NOSERVICE.
  if (!Has114()) {
    refusedHere_ = true;
    resultCode_ = OPOS_E_NOSERVICE;
    return;
  }
  SetNumber(index, value);
}

std::int32_t ScaleControl::RetrieveStatistics(std::string& pStatisticsBuffer) {
  // When closed, Call gives OPOS_E_CLOSED instead.
  if (so_ && !Has114()) {
    refusedHere_ = true;
    return resultCode_ = OPOS_E_NOSERVICE;
  }
  return Call(OPOS_E_CLOSED,
              [&](ServiceObject& so) { return so.RetrieveStatistics(pStatisticsBuffer); });
}

bool ScaleControl::SOStatusUpdate(std::int32_t Data) {
  // Counted so that a Close made from the host's handler cannot free this service object while its
  // callback is still running.
  ++callbacks_;
  if (host_) host_->StatusUpdateEvent(Data);
  --callbacks_;
  return true;
}

bool ScaleControl::SOData(std::int32_t& Status) {
  ++callbacks_;
  if (host_) host_->DataEvent(Status);
  --callbacks_;
  return true;
}

bool ScaleControl::SOError(std::int32_t& ResultCode, std::int32_t& ResultCodeExtended,
                           std::int32_t& ErrorLocus, std::int32_t& ErrorResponse) {
  ++callbacks_;
  // The host gets the service object's own variables, so a changed ErrorResponse goes back to it.
  if (host_) host_->ErrorEvent(ResultCode, ResultCodeExtended, ErrorLocus, ErrorResponse);
  --callbacks_;
  return true;
}

}  // namespace ql
