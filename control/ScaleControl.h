// ScaleControl: the built-in OPOS Scale control object, for where no standard
// one is installed, and for native builds. It finds the service object's
// ProgID in the device profile, creates it through a factory, hands itself
// over as the control object, forwards methods and properties (the
// properties by OPOS index), and raises the service object's data and error
// events to its host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Opos_h.h"
#include "common/Registry.h"
#include "contract/ServiceObject.h"
#include "contract/ServiceObjectFactory.h"
#include "control/OPOSScale.h"

namespace ql {

class ScaleControl : public OPOSScale, public ControlObject {
 public:
  ScaleControl(Registry& registry, const ServiceObjectFactory& factory,
               ScaleControlHost* host = nullptr);
  ~ScaleControl() override;
  ScaleControl(const ScaleControl&) = delete;
  ScaleControl& operator=(const ScaleControl&) = delete;

  void SetHost(ScaleControlHost* host) override { host_ = host; }

  // Methods.
  std::int32_t Open(const std::string& DeviceName) override;
  std::int32_t Close() override;
  std::int32_t ClaimDevice(std::int32_t Timeout) override;
  std::int32_t ReleaseDevice() override;
  std::int32_t CheckHealth(std::int32_t Level) override;
  std::int32_t ClearInput() override;
  std::int32_t DirectIO(std::int32_t Command, std::int32_t& pData, std::string& pString) override;
  std::int32_t ReadWeight(std::int32_t& WeightData, std::int32_t Timeout) override;
  std::int32_t ZeroScale() override;
  std::int32_t DisplayText(const std::string& Data) override;

  // Properties of the control object itself.
  std::int32_t OpenResult() override { return openResult_; }
  // Why the last Open could not read the profile store ("path:line: reason");
  // empty when it could.
  const std::string& OpenErrorText() const { return openErrorText_; }
  std::int32_t ControlObjectVersion() override { return kControlObjectVersion; }
  std::string ControlObjectDescription() override { return kControlObjectDescription; }
  bool IsOpen() const { return so_ != nullptr; }

  // Common properties.
  std::string CheckHealthText() override { return String(pidx::CheckHealthText); }
  std::int32_t Claimed() override { return Boolean(pidx::Claimed); }
  std::int32_t DeviceEnabled() override { return Boolean(pidx::DeviceEnabled); }
  void SetDeviceEnabled(std::int32_t v) override { SetBoolean(pidx::DeviceEnabled, v); }
  std::int32_t FreezeEvents() override { return OposBool(freezeEvents_); }
  void SetFreezeEvents(std::int32_t v) override;
  std::int32_t OutputID() { return Number(pidx::OutputID); }
  std::int32_t ResultCode() override;
  std::int32_t ResultCodeExtended() override { return Number(pidx::ResultCodeExtended); }
  std::int32_t State() override;
  std::string ServiceObjectDescription() override { return String(pidx::ServiceObjectDescription); }
  std::int32_t ServiceObjectVersion() override { return Number(pidx::ServiceObjectVersion); }
  std::string DeviceDescription() override { return String(pidx::DeviceDescription); }
  std::string DeviceName() override { return String(pidx::DeviceName); }
  std::int32_t AutoDisable() override { return Boolean(pidx::AutoDisable); }
  void SetAutoDisable(std::int32_t v) override { SetBoolean(pidx::AutoDisable, v); }
  std::int32_t BinaryConversion() override { return Number(pidx::BinaryConversion); }
  void SetBinaryConversion(std::int32_t v) override { SetNumber(pidx::BinaryConversion, v); }
  std::int32_t CapPowerReporting() override { return Number(pidx::CapPowerReporting); }
  std::int32_t DataCount() override { return Number(pidx::DataCount); }
  std::int32_t DataEventEnabled() override { return Boolean(pidx::DataEventEnabled); }
  void SetDataEventEnabled(std::int32_t v) override { SetBoolean(pidx::DataEventEnabled, v); }
  std::int32_t PowerNotify() override { return Number(pidx::PowerNotify); }
  void SetPowerNotify(std::int32_t v) override { SetNumber(pidx::PowerNotify, v); }
  std::int32_t PowerState() override { return Number(pidx::PowerState); }

  // Scale properties.
  std::int32_t MaximumWeight() override { return Number(pidx::MaximumWeight); }
  std::int32_t WeightUnit() override { return Number(pidx::WeightUnit); }
  std::int32_t AsyncMode() override { return Boolean(pidx::AsyncMode); }
  void SetAsyncMode(std::int32_t v) override { SetBoolean(pidx::AsyncMode, v); }
  std::int32_t MaxDisplayTextChars() override { return Number(pidx::MaxDisplayTextChars); }
  std::int32_t TareWeight() override { return Number(pidx::TareWeight); }
  void SetTareWeight(std::int32_t v) { SetNumber(pidx::TareWeight, v); }
  std::int32_t CapDisplay() override { return Boolean(pidx::CapDisplay); }
  std::int32_t CapDisplayText() override { return Boolean(pidx::CapDisplayText); }
  std::int32_t CapPriceCalculating() override { return Boolean(pidx::CapPriceCalculating); }
  std::int32_t CapTareWeight() override { return Boolean(pidx::CapTareWeight); }
  std::int32_t CapZeroScale() override { return Boolean(pidx::CapZeroScale); }
  Currency SalesPrice() override;
  Currency UnitPrice() override;
  void SetUnitPrice(Currency v) override;

  std::int32_t CapStatusUpdate() override { return Boolean114(pidx::CapStatusUpdate); }
  std::int32_t CapStatisticsReporting() override {
    return Boolean114(pidx::CapStatisticsReporting);
  }
  std::int32_t StatusNotify() override { return Number114(pidx::StatusNotify); }
  void SetStatusNotify(std::int32_t v) override { SetNumber114(pidx::StatusNotify, v); }
  std::int32_t ScaleLiveWeight() override { return Number114(pidx::ScaleLiveWeight); }
  std::int32_t ZeroValid() override { return Boolean114(pidx::ZeroValid); }
  void SetZeroValid(std::int32_t v) override { SetNumber114(pidx::ZeroValid, OposBool(v != 0)); }
  std::int32_t RetrieveStatistics(std::string& pStatisticsBuffer) override;

  // The control object's face towards the service object.
  bool SOData(std::int32_t& Status) override;
  bool SOError(std::int32_t& ResultCode, std::int32_t& ResultCodeExtended, std::int32_t& ErrorLocus,
               std::int32_t& ErrorResponse) override;
  bool SOStatusUpdate(std::int32_t Data) override;

  static constexpr std::int32_t kControlObjectVersion = 1006000;
  static constexpr const char* kControlObjectDescription =
      "QLBalance built-in OPOS Scale Control Object";

 private:
  std::int32_t Number(std::int32_t index);
  // The open service object reports UnifiedPOS 1.14 or later.
  bool Has114();
  std::int32_t Number114(std::int32_t index) { return Has114() ? Number(index) : 0; }
  std::int32_t Boolean114(std::int32_t index) { return OposBool(Number114(index) != 0); }
  void SetNumber114(std::int32_t index, std::int32_t value);
  // A Boolean property as control objects give it, whatever non-zero value
  // the service object holds for true.
  std::int32_t Boolean(std::int32_t index) { return OposBool(Number(index) != 0); }
  std::string String(std::int32_t index);
  void SetNumber(std::int32_t index, std::int32_t value);
  void SetBoolean(std::int32_t index, std::int32_t value) {
    SetNumber(index, OposBool(value != 0));
  }
  // The result of a call made while no service object is open.
  std::int32_t Closed() { return resultCode_ = OPOS_E_CLOSED; }
  // Runs f on the service object, or gives closedValue when there is none.
  // A service object closed while one of its own calls or callbacks is still
  // on the stack is kept until that has returned.
  template <typename R, typename F>
  R Call(R closedValue, F f);
  void ReapRetired();

  Registry& registry_;
  const ServiceObjectFactory& factory_;
  ScaleControlHost* host_;
  std::unique_ptr<ServiceObject> so_;
  std::vector<std::unique_ptr<ServiceObject>> retired_;
  int busy_ = 0;       // calls into the service object under way
  int callbacks_ = 0;  // SOData / SOError under way
  std::int32_t openResult_ = 0;
  std::string openErrorText_;
  std::int32_t resultCode_ = OPOS_E_CLOSED;  // what ResultCode reads while closed
  // The last call was refused here, not by the service object (Open of an
  // open device): ResultCode reads resultCode_ until the next call.
  bool refusedHere_ = false;
  bool freezeEvents_ = false;
};

}  // namespace ql
