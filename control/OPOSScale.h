// An OPOS Scale control object as the program that hosts it sees it: the
// methods, the properties and the data and error events that the
// administrator's test pages use. The standard control object installed on
// the machine (control/com) and the built-in ScaleControl both serve it, so
// the pages cannot tell them apart.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace ql {

// OPOS currency: a signed count of ten-thousandths.
using Currency = std::int64_t;

// OPOS Booleans as they cross this interface: a Boolean property reads -1
// or 0 from every control object, and a non-zero value written counts as true.
inline constexpr std::int32_t kOposTrue = -1;
inline constexpr std::int32_t kOposFalse = 0;
inline constexpr std::int32_t OposBool(bool value) { return value ? kOposTrue : kOposFalse; }

// The host's event handlers; they run on the host's thread.
class ScaleControlHost {
 public:
  virtual ~ScaleControlHost() = default;
  virtual void DataEvent(std::int32_t Status) = 0;
  // The host may set ErrorResponse; it goes back to the service object.
  virtual void ErrorEvent(std::int32_t ResultCode, std::int32_t ResultCodeExtended,
                          std::int32_t ErrorLocus, std::int32_t& ErrorResponse) = 0;
  // A status event (SCAL_SUE_*) of a service object with live weight.
  virtual void StatusUpdateEvent(std::int32_t Data) { (void)Data; }
};

// A member could not be called at all: the automation call itself failed,
// which is not the same as the device answering with a result code.
class AutomationError : public std::runtime_error {
 public:
  AutomationError(std::string member, long code, const std::string& description)
      : std::runtime_error(description), member_(std::move(member)), code_(code) {}
  const std::string& Member() const { return member_; }
  // The HRESULT of the failed call.
  long Code() const { return code_; }

 private:
  std::string member_;
  long code_;
};

class OPOSScale {
 public:
  virtual ~OPOSScale() = default;

  // Who receives DataEvent and ErrorEvent; nullptr for nobody.
  virtual void SetHost(ScaleControlHost* host) = 0;

  // Methods; each returns a result code. Every member may raise
  // AutomationError.
  virtual std::int32_t Open(const std::string& DeviceName) = 0;
  virtual std::int32_t Close() = 0;
  virtual std::int32_t ClaimDevice(std::int32_t Timeout) = 0;
  virtual std::int32_t ReleaseDevice() = 0;
  virtual std::int32_t CheckHealth(std::int32_t Level) = 0;
  virtual std::int32_t ClearInput() = 0;
  virtual std::int32_t DirectIO(std::int32_t Command, std::int32_t& pData,
                                std::string& pString) = 0;
  virtual std::int32_t ReadWeight(std::int32_t& WeightData, std::int32_t Timeout) = 0;
  virtual std::int32_t ZeroScale() = 0;
  virtual std::int32_t DisplayText(const std::string& Data) = 0;

  // Properties of the control object itself.
  virtual std::int32_t ControlObjectVersion() = 0;
  virtual std::string ControlObjectDescription() = 0;
  virtual std::int32_t OpenResult() = 0;

  // Common properties.
  virtual std::string CheckHealthText() = 0;
  virtual std::int32_t Claimed() = 0;
  virtual std::int32_t DeviceEnabled() = 0;
  virtual void SetDeviceEnabled(std::int32_t value) = 0;
  virtual std::int32_t FreezeEvents() = 0;
  virtual void SetFreezeEvents(std::int32_t value) = 0;
  virtual std::int32_t ResultCode() = 0;
  virtual std::int32_t ResultCodeExtended() = 0;
  virtual std::int32_t State() = 0;
  virtual std::string ServiceObjectDescription() = 0;
  virtual std::int32_t ServiceObjectVersion() = 0;
  virtual std::string DeviceDescription() = 0;
  virtual std::string DeviceName() = 0;
  virtual std::int32_t AutoDisable() = 0;
  virtual void SetAutoDisable(std::int32_t value) = 0;
  virtual std::int32_t BinaryConversion() = 0;
  virtual void SetBinaryConversion(std::int32_t value) = 0;
  virtual std::int32_t CapPowerReporting() = 0;
  virtual std::int32_t DataCount() = 0;
  virtual std::int32_t DataEventEnabled() = 0;
  virtual void SetDataEventEnabled(std::int32_t value) = 0;
  virtual std::int32_t PowerNotify() = 0;
  virtual void SetPowerNotify(std::int32_t value) = 0;
  virtual std::int32_t PowerState() = 0;

  // Scale properties.
  virtual std::int32_t MaximumWeight() = 0;
  virtual std::int32_t WeightUnit() = 0;
  virtual std::int32_t AsyncMode() = 0;
  virtual void SetAsyncMode(std::int32_t value) = 0;
  virtual std::int32_t CapDisplay() = 0;
  virtual std::int32_t CapDisplayText() = 0;
  virtual std::int32_t CapPriceCalculating() = 0;
  virtual std::int32_t CapTareWeight() = 0;
  virtual std::int32_t CapZeroScale() = 0;
  virtual std::int32_t MaxDisplayTextChars() = 0;
  virtual Currency SalesPrice() = 0;
  virtual std::int32_t TareWeight() = 0;
  virtual Currency UnitPrice() = 0;
  virtual void SetUnitPrice(Currency value) = 0;

  // UnifiedPOS 1.14 members. A service object of an earlier release does
  // not have them: a property reads 0, a write or a method gives
  // OPOS_E_NOSERVICE, as the standard control object answers.
  virtual std::int32_t CapStatusUpdate() = 0;
  virtual std::int32_t CapStatisticsReporting() = 0;
  virtual std::int32_t StatusNotify() = 0;
  virtual void SetStatusNotify(std::int32_t value) = 0;
  virtual std::int32_t ScaleLiveWeight() = 0;
  virtual std::int32_t ZeroValid() = 0;
  virtual void SetZeroValid(std::int32_t value) = 0;
  // On entry the names asked for ("" all); on return the statistics XML.
  virtual std::int32_t RetrieveStatistics(std::string& pStatisticsBuffer) = 0;
};

}  // namespace ql
