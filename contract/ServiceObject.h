// The contract between every control object and the service object: the
// service object's interface as its control object sees it (the dual
// interface _clsQLSCL), and the control object's callbacks. Result codes
// are common/Opos_h.h's and common/OposScal_h.h's, extended codes
// common/QlScal_h.h's.
#pragma once

#include <cstdint>
#include <string>

#include "common/Currency.h"

namespace ql {

// The control object as the service object calls it back, from inside the
// caller's message pump (never from another thread). Each call reports
// whether it could be made (the control object may be gone); the values pass
// by reference, so what the control object writes lands in the caller's
// variables. A handler may call the service object again, even close it.
class ControlObject {
 public:
  virtual ~ControlObject() = default;
  // A data event: Status is the weight read (thousandths of WeightUnit).
  virtual bool SOData(std::int32_t& Status) = 0;
  // An error event: the read's codes, its locus (OPOS_EL_*) and, in and out,
  // the response (OPOS_ER_*) the handler chooses.
  virtual bool SOError(std::int32_t& ResultCode, std::int32_t& ResultCodeExtended,
                       std::int32_t& ErrorLocus, std::int32_t& ErrorResponse) = 0;
  // A status event (SCAL_SUE_*): raised only by a device opened with the
  // UnifiedPOS 1.14 face. A control object that has no such event says it
  // could not be made.
  virtual bool SOStatusUpdate(std::int32_t Data) {
    (void)Data;
    return false;
  }
};

// The 26 members of _clsQLSCL in slot order, then the 12 of _clsQLSCL114. Variant results are empty
// in every case, so they are void here; the COM shell returns VT_EMPTY.
//
// Every member runs on the caller's thread and returns only when it is done;
// a member that waits for the scale sleeps, pumping the thread's messages,
// so the caller's window stays live and may call back in (a nested Close
// ends the wait with OPOS_E_CLOSED). Unless a member says otherwise it
// stores its result in the ResultCode property and leaves
// ResultCodeExtended as it was. "Needs the device enabled" means: without
// an open device OPOS_E_CLOSED, without the claim OPOS_E_NOTCLAIMED,
// without DeviceEnabled OPOS_E_DISABLED, in that order, and nothing is sent.
// Nothing is raised except where a member says so (contract/ServiceErrors.h).
class ServiceObject {
 public:
  virtual ~ServiceObject() = default;

  // The ErrorResponse of the error event being delivered: what the control
  // object's handler chose (OPOS_ER_*). Read and written at any time.
  virtual std::int32_t get_mlng_pErrorResponse() = 0;
  virtual void put_mlng_pErrorResponse(std::int32_t value) = 0;

  // Opens the profile str_DeviceName of str_DeviceClass ("Scale") and keeps
  // pDispatch to deliver events to (it may be null; it must outlive the
  // instance's use of it, until CloseService or ForgetControlObject).
  // Reads the profile's port, line settings and capabilities; opens no
  // port. Returns OPOS_SUCCESS; OPOS_E_ILLEGAL when already open
  // (GetOpenResult OPOS_OR_ALREADYOPEN); OPOS_E_NOEXIST for another class,
  // a missing profile or a profile store that cannot be read (its message
  // shown once); OPOS_E_ILLEGAL for an unusable port (OPOS_ORS_NOPORT) or
  // line settings (OPOS_ORS_CONFIG). Raises ConversionError when a numeric
  // profile value is not a number or does not fit a Long; the instance
  // stays closed.
  virtual std::int32_t OpenService(const std::string& str_DeviceClass,
                                   const std::string& str_DeviceName, ControlObject* pDispatch) = 0;
  // Disables and releases a claimed device, lets go of the control object
  // and forgets the session (properties, queued events, a read running).
  // OPOS_SUCCESS; OPOS_E_CLOSED when not open; OPOS_E_FAILURE when the
  // claim could not be given up (the instance stays open, its events wait).
  virtual std::int32_t CloseService() = 0;
  // Opens the serial port for this instance: at once (lng_Timeout 0), within
  // lng_Timeout ms, or waiting for ever (OPOS_FOREVER), retrying while
  // another program holds the port. OPOS_SUCCESS; OPOS_E_ILLEGAL when not
  // open, already claimed, lng_Timeout below OPOS_FOREVER, or 0 and the port
  // would not open; OPOS_E_TIMEOUT when the wait ran out (the reason shown
  // once); OPOS_E_CLOSED when closed from inside the wait.
  virtual std::int32_t ClaimDevice(std::int32_t lng_Timeout) = 0;
  // Closes the port and ends the transaction latch. OPOS_SUCCESS;
  // OPOS_E_ILLEGAL when not open, not claimed or the port would not close.
  virtual std::int32_t ReleaseDevice() = 0;
  // Needs the device enabled. lLevel OPOS_CH_INTERNAL asks the scale's
  // status (OPOS_E_FAILURE when no valid reply), OPOS_CH_EXTERNAL is not
  // supported (OPOS_E_ILLEGAL), OPOS_CH_INTERACTIVE shows the test panel
  // until it is closed (OPOS_SUCCESS); any other level OPOS_E_NOEXIST.
  // CheckHealthText says what happened, also for a refused call.
  virtual std::int32_t CheckHealth(std::int32_t lLevel) = 0;
  // Needs the device open and claimed (not enabled): drops the queued
  // events and ends the error state. OPOS_SUCCESS, OPOS_E_CLOSED,
  // OPOS_E_NOTCLAIMED.
  virtual std::int32_t ClearInput() = 0;
  // The control object holds (bFreeze non-zero) or releases event delivery.
  // Always OPOS_SUCCESS.
  virtual std::int32_t COFreezeEvents(std::int32_t bFreeze) = 0;
  // The vendor's commands (QL_DIO_*, common/QlScal_h.h); pString is unused.
  // Sets ResultCodeExtended to the command's answer (QL_MFG_*) or 0.
  // Get protocol, latch enable and get transaction need the device enabled;
  // accept and reject zero and latch disable need it open (OPOS_E_CLOSED).
  // Get transaction reads the latched weight and prices within pData ms
  // (OPOS_E_FAILURE when the latch is off or the read failed, OPOS_E_ILLEGAL
  // for pData below OPOS_FOREVER). An unknown command is OPOS_E_ILLEGAL.
  virtual std::int32_t DirectIO(std::int32_t lCommand, std::int32_t pData,
                                const std::string& pString) = 0;
  // Why the last OpenService failed (OPOS_OR_* or OPOS_ORS_*), 0 after
  // success. Changes nothing.
  virtual std::int32_t GetOpenResult() = 0;
  // Needs the device enabled. With the transaction latch on, the latched
  // weight at once (OPOS_SUCCESS, extended QL_MFG_VALIDLATCHEDVALUE).
  // Otherwise, in AsyncMode, starts a read and returns OPOS_SUCCESS: its
  // weight or error comes later as a data or error event. Otherwise reads a
  // stable weight into pWeightData (thousandths of WeightUnit): once
  // (lTimeout 0), until lTimeout ms have passed (OPOS_E_TIMEOUT, extended
  // QL_ESCAL_READTIMEOUT) or for ever (OPOS_FOREVER). A failed exchange is
  // OPOS_E_FAILURE with its QL_ESCAL_* code. pWeightData changes only on
  // success. lTimeout below OPOS_FOREVER is OPOS_E_ILLEGAL.
  virtual std::int32_t ReadWeight(std::int32_t& pWeightData, std::int32_t lTimeout) = 0;
  // Needs the device enabled and CapZeroScale (else OPOS_E_ILLEGAL).
  // OPOS_SUCCESS when the scale reports centre of zero afterwards, else
  // OPOS_E_FAILURE.
  virtual std::int32_t ZeroScale() = 0;
  // Needs the device enabled. The scale's sales price (the latched one,
  // extended QL_MFG_VALIDLATCHEDVALUE, with the latch on); 0 and
  // OPOS_E_FAILURE when the scale gave none.
  virtual Currency get_SalesPrice() = 0;
  // As get_SalesPrice, for the unit price.
  virtual Currency get_UnitPrice() = 0;
  // Needs the device enabled and CapPriceCalculating (else OPOS_E_ILLEGAL).
  // Sends the price to the scale: OPOS_SUCCESS, or OPOS_E_FAILURE when the
  // scale did not take it.
  virtual void put_UnitPrice(Currency value) = 0;
  // The profile's weight unit (OPOS SCAL_WU_*) once open, else 0 and
  // OPOS_E_CLOSED. get_WeightUnits is the same.
  virtual std::int32_t get_WeightUnit() = 0;
  virtual std::int32_t get_WeightUnits() = 0;
  // A numeric property by pidx index: its value and OPOS_SUCCESS, or 0 and
  // OPOS_E_CLOSED when not open (DeviceEnabled: OPOS_E_NOTCLAIMED when not
  // claimed). OutputID, State and ResultCodeExtended (0 when closed) answer
  // in every state and leave ResultCode alone; ResultCode reads
  // OPOS_E_CLOSED when closed. TareWeight asks the scale (needs the device
  // enabled and CapTareWeight). An unknown index shows a message, returns 0
  // and leaves ResultCode alone.
  virtual std::int32_t GetPropertyNumber(std::int32_t lng_PropIndex) = 0;
  // A string property by pidx index: its text and OPOS_SUCCESS, or
  // "[Error]" and OPOS_E_CLOSED when not open. An unknown index shows a
  // message, returns "" and leaves ResultCode alone.
  virtual std::string GetPropertyString(std::int32_t lng_PropIndex) = 0;
  // Writes a writable numeric property (the flags need the device open,
  // DeviceEnabled the claim and an answering scale, TareWeight the device
  // enabled); its code as the property's rules give it. A read-only or
  // unknown index shows a message and changes nothing, ResultCode included.
  virtual void SetPropertyNumber(std::int32_t lng_PropIndex, std::int32_t lng_Number) = 0;
  // No string property is writable: a message for every index; nothing
  // changes, ResultCode included.
  virtual void SetPropertyString(std::int32_t lng_PropIndex, const std::string& str_String) = 0;
  // Needs the device enabled, CapDisplayText, at most MaxDisplayTextChars
  // characters and no <CR> (else OPOS_E_ILLEGAL). OPOS_SUCCESS when the
  // scale took the text, else OPOS_E_FAILURE.
  virtual std::int32_t DisplayText(const std::string& sText) = 0;
  // The method forms of get_SalesPrice, get_UnitPrice and put_UnitPrice.
  virtual Currency GetSalesPrice() = 0;
  virtual Currency GetUnitPrice() = 0;
  virtual void SetUnitPrice(Currency cup) = 0;

  // ---- The UnifiedPOS 1.8 to 1.14 members ----
  // A device opened with the 1.6 face (the profile's UposVersion absent or
  // "1.6") answers each of them OPOS_E_ILLEGAL: the standard control object
  // never calls them then. Without an open device, OPOS_E_CLOSED.
  //
  // Statistics, by name list: "" every statistic, "U_" the UnifiedPOS ones,
  // "M_" the maker's, else names separated by commas. Retrieve replaces
  // the list with the UnifiedPOS statistics XML; Update takes
  // "name=value,...". They need the device claimed.
  virtual std::int32_t ResetStatistics(const std::string& StatisticsBuffer) = 0;
  virtual std::int32_t RetrieveStatistics(std::string& pStatisticsBuffer) = 0;
  virtual std::int32_t UpdateStatistics(const std::string& StatisticsBuffer) = 0;
  // No firmware can be compared or updated: OPOS_E_ILLEGAL.
  virtual std::int32_t CompareFirmwareVersion(const std::string& FirmwareFileName,
                                              std::int32_t& pResult) = 0;
  virtual std::int32_t UpdateFirmware(const std::string& FirmwareFileName) = 0;
  // Needs the device enabled and CapPriceCalculating: reads a transaction
  // (weight, unit price, sales price) within Timeout ms as ReadWeight reads
  // a weight. The weight unit is WeightUnit with a ratio of 1/1; the unit
  // price in another unit and the tare are not known to the scale's
  // protocol and come back 0.
  virtual std::int32_t DoPriceCalculating(std::int32_t& pWeightData, std::int32_t& pTare,
                                          Currency& pUnitPrice, Currency& pUnitPriceX,
                                          std::int32_t& pWeightUnitX,
                                          std::int32_t& pWeightNumeratorX,
                                          std::int32_t& pWeightDenominatorX, Currency& pPrice,
                                          std::int32_t Timeout) = 0;
  // The scale's protocol has no command for these: their capabilities are
  // false and each answers OPOS_E_ILLEGAL.
  virtual std::int32_t FreezeValue(std::int32_t Item, std::int32_t Freeze) = 0;
  virtual std::int32_t ReadLiveWeightWithTare(std::int32_t& pWeightData, std::int32_t& pTare,
                                              std::int32_t Timeout) = 0;
  virtual std::int32_t SetPriceCalculationMode(std::int32_t Mode) = 0;
  virtual std::int32_t SetSpecialTare(std::int32_t Mode, std::int32_t Data) = 0;
  virtual std::int32_t SetTarePriority(std::int32_t Priority) = 0;
  virtual std::int32_t SetUnitPriceWithWeightUnit(Currency UnitPrice, std::int32_t WeightUnit,
                                                  std::int32_t WeightNumerator,
                                                  std::int32_t WeightDenominator) = 0;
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
inline constexpr std::int32_t CapStatisticsReporting = 502;
inline constexpr std::int32_t CapUpdateStatistics = 503;
inline constexpr std::int32_t CapCompareFirmwareVersion = 504;
inline constexpr std::int32_t CapUpdateFirmware = 505;
inline constexpr std::int32_t CheckHealthText = 1000001;
inline constexpr std::int32_t DeviceDescription = 1000002;
inline constexpr std::int32_t DeviceName = 1000003;
inline constexpr std::int32_t ServiceObjectDescription = 1000004;
inline constexpr std::int32_t MaximumWeight = 9001;
inline constexpr std::int32_t WeightUnit = 9002;
inline constexpr std::int32_t AsyncMode = 9003;
inline constexpr std::int32_t MaxDisplayTextChars = 9004;
inline constexpr std::int32_t TareWeight = 9005;
inline constexpr std::int32_t ScaleLiveWeight = 9006;
inline constexpr std::int32_t StatusNotify = 9007;
inline constexpr std::int32_t ZeroValid = 9008;
inline constexpr std::int32_t MinimumWeight = 9009;
inline constexpr std::int32_t CapDisplay = 9501;
inline constexpr std::int32_t CapDisplayText = 9502;
inline constexpr std::int32_t CapPriceCalculating = 9503;
inline constexpr std::int32_t CapTareWeight = 9504;
inline constexpr std::int32_t CapZeroScale = 9505;
inline constexpr std::int32_t CapStatusUpdate = 9506;
inline constexpr std::int32_t CapFreezeValue = 9507;
inline constexpr std::int32_t CapReadLiveWeightWithTare = 9508;
inline constexpr std::int32_t CapSetPriceCalculationMode = 9509;
inline constexpr std::int32_t CapSetUnitPriceWithWeightUnit = 9510;
inline constexpr std::int32_t CapSpecialTare = 9511;
inline constexpr std::int32_t CapTarePriority = 9512;
}  // namespace pidx

}  // namespace ql
