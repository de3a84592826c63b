// The service object as the control object gets it: clsQLSCL behind a
// layer that writes the trace log the provider entry asks for. At level 0
// the layer costs one comparison per call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Dialogs.h"
#include "common/TraceLog.h"
#include "contract/ServiceObject.h"
#include "service/ServiceEnvironment.h"
#include "service/ServiceVersion.h"

namespace ql {

class clsQLSCL;

// Message boxes pass through to the real dialogs and into the log. Where
// no one can answer them (no desktop, QLBALANCE_NO_DIALOGS=1, or a profile
// that says "Unattended"="YES") a box is only a record, written whatever
// the log's level, and the call goes on as if it had been dismissed.
class TracingDialogs final : public Dialogs {
 public:
  // prepareLog readies the log for a record outside an open device.
  TracingDialogs(Dialogs& inner, TraceLog& log, std::function<void()> prepareLog)
      : inner_(inner), log_(log), prepareLog_(std::move(prepareLog)) {}
  MsgAnswer MessageBox(const MessageBoxRequest& request) override;
  void Notice(const std::string& text) override { inner_.Notice(text); }
  bool CanAsk() const override { return !unattended_ && inner_.CanAsk(); }
  void SetUnattended(bool unattended) { unattended_ = unattended; }

 private:
  Dialogs& inner_;
  TraceLog& log_;
  std::function<void()> prepareLog_;
  bool unattended_ = false;
};

class TracedServiceObject final : public ServiceObject {
 public:
  // Raises what clsQLSCL raises at creation (VersionOverflowError).
  explicit TracedServiceObject(const ServiceEnvironment& environment,
                               const ComponentVersion& version = ServiceComponentVersion());
  ~TracedServiceObject() override;

  // The instance behind the log, for the COM shell's questions.
  clsQLSCL& Core() { return *so_; }

  std::int32_t get_mlng_pErrorResponse() override;
  void put_mlng_pErrorResponse(std::int32_t value) override;
  std::int32_t OpenService(const std::string& str_DeviceClass, const std::string& str_DeviceName,
                           ControlObject* pDispatch) override;
  std::int32_t CloseService() override;
  std::int32_t ClaimDevice(std::int32_t lng_Timeout) override;
  std::int32_t ReleaseDevice() override;
  std::int32_t CheckHealth(std::int32_t lLevel) override;
  std::int32_t ClearInput() override;
  std::int32_t COFreezeEvents(std::int32_t bFreeze) override;
  std::int32_t DirectIO(std::int32_t lCommand, std::int32_t pData,
                        const std::string& pString) override;
  std::int32_t GetOpenResult() override;
  std::int32_t ReadWeight(std::int32_t& pWeightData, std::int32_t lTimeout) override;
  std::int32_t ZeroScale() override;
  Currency get_SalesPrice() override;
  Currency get_UnitPrice() override;
  void put_UnitPrice(Currency value) override;
  std::int32_t get_WeightUnit() override;
  std::int32_t get_WeightUnits() override;
  std::int32_t GetPropertyNumber(std::int32_t lng_PropIndex) override;
  std::string GetPropertyString(std::int32_t lng_PropIndex) override;
  void SetPropertyNumber(std::int32_t lng_PropIndex, std::int32_t lng_Number) override;
  void SetPropertyString(std::int32_t lng_PropIndex, const std::string& str_String) override;
  std::int32_t DisplayText(const std::string& sText) override;
  Currency GetSalesPrice() override;
  Currency GetUnitPrice() override;
  void SetUnitPrice(Currency cup) override;
  std::int32_t ResetStatistics(const std::string& StatisticsBuffer) override;
  std::int32_t RetrieveStatistics(std::string& pStatisticsBuffer) override;
  std::int32_t UpdateStatistics(const std::string& StatisticsBuffer) override;
  std::int32_t CompareFirmwareVersion(const std::string& FirmwareFileName,
                                      std::int32_t& pResult) override;
  std::int32_t UpdateFirmware(const std::string& FirmwareFileName) override;
  std::int32_t DoPriceCalculating(std::int32_t& pWeightData, std::int32_t& pTare,
                                  Currency& pUnitPrice, Currency& pUnitPriceX,
                                  std::int32_t& pWeightUnitX, std::int32_t& pWeightNumeratorX,
                                  std::int32_t& pWeightDenominatorX, Currency& pPrice,
                                  std::int32_t Timeout) override;
  std::int32_t FreezeValue(std::int32_t Item, std::int32_t Freeze) override;
  std::int32_t ReadLiveWeightWithTare(std::int32_t& pWeightData, std::int32_t& pTare,
                                      std::int32_t Timeout) override;
  std::int32_t SetPriceCalculationMode(std::int32_t Mode) override;
  std::int32_t SetSpecialTare(std::int32_t Mode, std::int32_t Data) override;
  std::int32_t SetTarePriority(std::int32_t Priority) override;
  std::int32_t SetUnitPriceWithWeightUnit(Currency UnitPrice, std::int32_t WeightUnit,
                                          std::int32_t WeightNumerator,
                                          std::int32_t WeightDenominator) override;

 private:
  // Runs call and writes its record: at level 1 when it failed, from level
  // 2 always. The result is the call's own code, or ResultCode afterwards
  // for the calls that return none.
  template <typename Call>
  auto Traced(const std::string& what, Call&& call);
  Currency TracedPrice(const char* what, Currency (ServiceObject::*get)());
  // Starts the log the provider entry names for device, at its level.
  void StartLog(const std::string& device);
  void Record(const std::string& what, std::int32_t result, std::uint64_t startMs,
              const std::string& outputs = {});

  MessagePump& pump_;
  TraceFileOpener openTrace_;
  Registry& registry_;
  Dialogs& notices_;
  TraceLog log_;
  TracingDialogs dialogs_;
  std::unique_ptr<clsQLSCL> so_;
};

}  // namespace ql
