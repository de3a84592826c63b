// The service object's interface as its control object sees it (the dual
// interface _clsQLSCL), and the control object's callbacks.
#pragma once

#include <cstdint>
#include <string>

namespace ql {

// OPOS currency: a signed count of ten-thousandths.
using Currency = std::int64_t;

// The control object as the service object calls it back. Each call reports
// whether it could be made (the control object may be gone); the values pass
// by reference, so what the control object writes lands in the caller's
// variables.
class ControlObject {
 public:
  virtual ~ControlObject() = default;
  virtual bool SOData(std::int32_t& Status) = 0;
  virtual bool SOError(std::int32_t& ResultCode, std::int32_t& ResultCodeExtended,
                       std::int32_t& ErrorLocus, std::int32_t& ErrorResponse) = 0;
};

// The 26 members in slot order. Variant results are empty in every case, so
// they are void here; the COM shell returns VT_EMPTY.
class ServiceObject {
 public:
  virtual ~ServiceObject() = default;

  virtual std::int32_t get_mlng_pErrorResponse() = 0;
  virtual void put_mlng_pErrorResponse(std::int32_t value) = 0;
  virtual std::int32_t OpenService(const std::string& str_DeviceClass,
                                   const std::string& str_DeviceName, ControlObject* pDispatch) = 0;
  virtual std::int32_t CloseService() = 0;
  virtual std::int32_t ClaimDevice(std::int32_t lng_Timeout) = 0;
  virtual std::int32_t ReleaseDevice() = 0;
  virtual std::int32_t CheckHealth(std::int32_t lLevel) = 0;
  virtual std::int32_t ClearInput() = 0;
  virtual std::int32_t COFreezeEvents(std::int32_t bFreeze) = 0;
  virtual std::int32_t DirectIO(std::int32_t lCommand, std::int32_t pData,
                                const std::string& pString) = 0;
  virtual std::int32_t GetOpenResult() = 0;
  virtual std::int32_t ReadWeight(std::int32_t& pWeightData, std::int32_t lTimeout) = 0;
  virtual std::int32_t ZeroScale() = 0;
  virtual Currency get_SalesPrice() = 0;
  virtual Currency get_UnitPrice() = 0;
  virtual void put_UnitPrice(Currency value) = 0;
  virtual std::int32_t get_WeightUnit() = 0;
  virtual std::int32_t get_WeightUnits() = 0;
  virtual std::int32_t GetPropertyNumber(std::int32_t lng_PropIndex) = 0;
  virtual std::string GetPropertyString(std::int32_t lng_PropIndex) = 0;
  virtual void SetPropertyNumber(std::int32_t lng_PropIndex, std::int32_t lng_Number) = 0;
  virtual void SetPropertyString(std::int32_t lng_PropIndex, const std::string& str_String) = 0;
  virtual std::int32_t DisplayText(const std::string& sText) = 0;
  virtual Currency GetSalesPrice() = 0;
  virtual Currency GetUnitPrice() = 0;
  virtual void SetUnitPrice(Currency cup) = 0;
};

// OPOS property indexes served by the four indexed calls.
namespace pidx {
inline constexpr std::int32_t Claimed = 1;
inline constexpr std::int32_t DataEventEnabled = 2;
inline constexpr std::int32_t DeviceEnabled = 3;
inline constexpr std::int32_t FreezeEvents = 4;
inline constexpr std::int32_t OutputID = 5;
inline constexpr std::int32_t ResultCode = 6;
inline constexpr std::int32_t ResultCodeExtended = 7;
inline constexpr std::int32_t ServiceObjectVersion = 8;
inline constexpr std::int32_t State = 9;
inline constexpr std::int32_t AutoDisable = 10;
inline constexpr std::int32_t BinaryConversion = 11;
inline constexpr std::int32_t DataCount = 12;
inline constexpr std::int32_t PowerNotify = 13;
inline constexpr std::int32_t PowerState = 14;
inline constexpr std::int32_t CapPowerReporting = 501;
inline constexpr std::int32_t CheckHealthText = 1000001;
inline constexpr std::int32_t DeviceDescription = 1000002;
inline constexpr std::int32_t DeviceName = 1000003;
inline constexpr std::int32_t ServiceObjectDescription = 1000004;
inline constexpr std::int32_t MaximumWeight = 9001;
inline constexpr std::int32_t WeightUnit = 9002;
inline constexpr std::int32_t AsyncMode = 9003;
inline constexpr std::int32_t MaxDisplayTextChars = 9004;
inline constexpr std::int32_t TareWeight = 9005;
inline constexpr std::int32_t CapDisplay = 9501;
inline constexpr std::int32_t CapDisplayText = 9502;
inline constexpr std::int32_t CapPriceCalculating = 9503;
inline constexpr std::int32_t CapTareWeight = 9504;
inline constexpr std::int32_t CapZeroScale = 9505;
}  // namespace pidx

}  // namespace ql
