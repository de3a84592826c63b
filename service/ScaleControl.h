// ScaleControl: a small OPOS Scale control object. It finds the service
// object's ProgID in the device profile, creates it through a factory, hands
// itself over as the control object, forwards methods and properties (the
// properties by OPOS index), and raises the service object's data and error
// events to its host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Opos_h.h"
#include "common/Registry.h"
#include "service/ServiceObject.h"
#include "service/ServiceObjectFactory.h"

namespace ql {

class ScaleControlHost {
 public:
  virtual ~ScaleControlHost() = default;
  virtual void DataEvent(std::int32_t Status) = 0;
  // The host may set ErrorResponse; it goes back to the service object.
  virtual void ErrorEvent(std::int32_t ResultCode, std::int32_t ResultCodeExtended,
                          std::int32_t ErrorLocus, std::int32_t& ErrorResponse) = 0;
};

class ScaleControl : public ControlObject {
 public:
  ScaleControl(Registry& registry, const ServiceObjectFactory& factory,
               ScaleControlHost* host = nullptr);
  ~ScaleControl() override;
  ScaleControl(const ScaleControl&) = delete;
  ScaleControl& operator=(const ScaleControl&) = delete;

  void SetHost(ScaleControlHost* host) { host_ = host; }

  // Methods.
  std::int32_t Open(const std::string& DeviceName);
  std::int32_t Close();
  std::int32_t ClaimDevice(std::int32_t Timeout);
  std::int32_t ReleaseDevice();
  std::int32_t CheckHealth(std::int32_t Level);
  std::int32_t ClearInput();
  std::int32_t DirectIO(std::int32_t Command, std::int32_t& pData, std::string& pString);
  std::int32_t ReadWeight(std::int32_t& pWeightData, std::int32_t Timeout);
  std::int32_t ZeroScale();
  std::int32_t DisplayText(const std::string& Data);

  // Properties of the control object itself.
  std::int32_t OpenResult() const { return openResult_; }
  // Why the last Open could not read the profile store ("path:line: reason");
  // empty when it could.
  const std::string& OpenErrorText() const { return openErrorText_; }
  std::int32_t ControlObjectVersion() const { return kControlObjectVersion; }
  std::string ControlObjectDescription() const { return kControlObjectDescription; }
  bool IsOpen() const { return so_ != nullptr; }

  // Common properties.
  bool Claimed() { return Number(pidx::Claimed) != 0; }
  bool DataEventEnabled() { return Number(pidx::DataEventEnabled) != 0; }
  void SetDataEventEnabled(bool v) { SetNumber(pidx::DataEventEnabled, v); }
  bool DeviceEnabled() { return Number(pidx::DeviceEnabled) != 0; }
  void SetDeviceEnabled(bool v) { SetNumber(pidx::DeviceEnabled, v); }
  bool FreezeEvents() { return freezeEvents_; }
  void SetFreezeEvents(bool v);
  std::int32_t OutputID() { return Number(pidx::OutputID); }
  std::int32_t ResultCode();
  std::int32_t ResultCodeExtended() { return Number(pidx::ResultCodeExtended); }
  std::int32_t ServiceObjectVersion() { return Number(pidx::ServiceObjectVersion); }
  std::int32_t State();
  bool AutoDisable() { return Number(pidx::AutoDisable) != 0; }
  void SetAutoDisable(bool v) { SetNumber(pidx::AutoDisable, v); }
  std::int32_t BinaryConversion() { return Number(pidx::BinaryConversion); }
  void SetBinaryConversion(std::int32_t v) { SetNumberRaw(pidx::BinaryConversion, v); }
  std::int32_t DataCount() { return Number(pidx::DataCount); }
  std::int32_t PowerNotify() { return Number(pidx::PowerNotify); }
  void SetPowerNotify(std::int32_t v) { SetNumberRaw(pidx::PowerNotify, v); }
  std::int32_t PowerState() { return Number(pidx::PowerState); }
  std::int32_t CapPowerReporting() { return Number(pidx::CapPowerReporting); }
  std::string CheckHealthText() { return String(pidx::CheckHealthText); }
  std::string DeviceDescription() { return String(pidx::DeviceDescription); }
  std::string DeviceName() { return String(pidx::DeviceName); }
  std::string ServiceObjectDescription() { return String(pidx::ServiceObjectDescription); }

  // Scale properties.
  std::int32_t MaximumWeight() { return Number(pidx::MaximumWeight); }
  std::int32_t WeightUnit() { return Number(pidx::WeightUnit); }
  bool AsyncMode() { return Number(pidx::AsyncMode) != 0; }
  void SetAsyncMode(bool v) { SetNumber(pidx::AsyncMode, v); }
  std::int32_t MaxDisplayTextChars() { return Number(pidx::MaxDisplayTextChars); }
  std::int32_t TareWeight() { return Number(pidx::TareWeight); }
  void SetTareWeight(std::int32_t v) { SetNumberRaw(pidx::TareWeight, v); }
  bool CapDisplay() { return Number(pidx::CapDisplay) != 0; }
  bool CapDisplayText() { return Number(pidx::CapDisplayText) != 0; }
  bool CapPriceCalculating() { return Number(pidx::CapPriceCalculating) != 0; }
  bool CapTareWeight() { return Number(pidx::CapTareWeight) != 0; }
  bool CapZeroScale() { return Number(pidx::CapZeroScale) != 0; }
  Currency SalesPrice();
  Currency UnitPrice();
  void SetUnitPrice(Currency v);

  // The control object's face towards the service object.
  bool SOData(std::int32_t& Status) override;
  bool SOError(std::int32_t& ResultCode, std::int32_t& ResultCodeExtended, std::int32_t& ErrorLocus,
               std::int32_t& ErrorResponse) override;

  static constexpr std::int32_t kControlObjectVersion = 1006000;
  static constexpr const char* kControlObjectDescription =
      "QLBalance OPOS Scale Control Object (portable)";

 private:
  std::int32_t Number(std::int32_t index);
  std::string String(std::int32_t index);
  void SetNumber(std::int32_t index, bool value) { SetNumberRaw(index, value ? -1 : 0); }
  void SetNumberRaw(std::int32_t index, std::int32_t value);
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
  bool freezeEvents_ = false;
};

}  // namespace ql
