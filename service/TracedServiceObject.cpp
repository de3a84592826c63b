/*
 * Wraps a clsQLSCL instance so that each call from the control object is forwarded to it and, when
 * the log's level allows, recorded with its arguments, result, extended result code and elapsed
 * milliseconds. The constructor gives the inner instance an environment whose dialogs are the
 * TracingDialogs and whose trace is this layer's log, with no trace-file opener of its own. The
 * log is started by OpenService, or earlier by a message box that no one can answer, and stopped
 * after a CloseService that returns 0. Calls without outputs go through Traced, price getters
 * through TracedPrice, and calls with outputs time themselves.
 */
#include "service/TracedServiceObject.h"

#include <string>

#include "common/ControlChars.h"
#include "common/Currency.h"
#include "common/basWinReg.h"
#include "service/clsQLSCL.h"

namespace ql {

namespace {

// Control characters spelled out, the rest (blanks too) as it is.
std::string Quoted(const std::string& text) {
  // Bytes below 0x20 become ControlCharName's text; the cast to unsigned char keeps bytes 0x80 and
  // above as they are, where a signed char would compare negative and be renamed.
  std::string out = "\"";
  for (char c : text)
    out += static_cast<unsigned char>(c) < 0x20 ? ControlCharName(c) : std::string(1, c);
  return out + "\"";
}

// Takes int64 so one helper prints both the int32 arguments and the millisecond difference cast in
// Record.
std::string N(std::int64_t n) { return std::to_string(n); }

}  // namespace

// An answerable box is recorded only at the errors level before it is shown; an unanswerable one
// starts the log if needed, is always recorded, reaches the inner dialogs as a notice, and returns
// defaultAnswer.
MsgAnswer TracingDialogs::MessageBox(const MessageBoxRequest& request) {
  const std::string record = "message box " + Quoted(request.title) + ": " + Quoted(request.text);
  if (CanAsk()) {
    log_.Write(TraceLevel::Errors, record);
    return inner_.MessageBox(request);
  }
  // prepareLog_ is StartLog with no device, so a box raised before any open still lands in a log
  // file.
  if (!log_.Started() && prepareLog_) prepareLog_();
  log_.WriteAlways(record + ", not shown (no one to answer it)");
  // The notice reads "title: text", or the text alone when the title is empty.
  inner_.Notice((request.title.empty() ? std::string() : request.title + ": ") + request.text);
  return request.defaultAnswer;
}

// log_ is declared before dialogs_, so the reference dialogs_ keeps is to a constructed log; so_
// is declared last and built in the body, after both exist.
TracedServiceObject::TracedServiceObject(const ServiceEnvironment& environment,
                                         const ComponentVersion& version)
    : pump_(environment.pump),
      openTrace_(environment.openTraceFile),
      registry_(environment.registry),
      notices_(environment.dialogs),
      dialogs_(environment.dialogs, log_, [this] { StartLog(""); }) {
  // The inner instance gets the tracing dialogs, this log, and an empty trace-file opener, so only
  // this layer opens a log file.
  ServiceEnvironment inner{.registry = environment.registry,
                           .pump = environment.pump,
                           .dialogs = dialogs_,
                           .serialPort = environment.serialPort,
                           .createSerialPort = environment.createSerialPort,
                           .createInteractiveTestPanel = environment.createInteractiveTestPanel,
                           .holdInstance = environment.holdInstance,
                           .openTraceFile = {},
                           .openStatistics = environment.openStatistics,
                           .trace = &log_};
  so_ = std::make_unique<clsQLSCL>(inner, version);
}

// Defined here because clsQLSCL is only forward-declared in the header and the unique_ptr needs
// its complete type to delete it.
TracedServiceObject::~TracedServiceObject() = default;

void TracedServiceObject::Record(const std::string& what, std::int32_t result,
                                 std::uint64_t startMs, const std::string& outputs) {
  // A nonzero result is written from the errors level, and 0 only from the calls level. Example:
  // ReadWeight(500) returning 0 with weight 1234, extended 0, after 210 ms gives "ReadWeight(500)
  // = 0, weight 1234 (extended 0, 210 ms)".
  const TraceLevel level = result != 0 ? TraceLevel::Errors : TraceLevel::Calls;
  if (!log_.On(level)) return;
  std::string text = what + " = " + N(result);
  if (!outputs.empty()) text += ", " + outputs;
  text += " (extended " + N(so_->mlng_ResultCodeExtended) + ", " +
          N(static_cast<std::int64_t>(pump_.NowMs() - startMs)) + " ms)";
  log_.Write(level, text);
}

template <typename Call>
auto TracedServiceObject::Traced(const std::string& what, Call&& call) {
  // Below the errors level nothing is recorded, so the clock is not read; returning a void call()
  // is legal here too.
  if (!log_.On(TraceLevel::Errors)) return call();
  const std::uint64_t start = pump_.NowMs();
  // if constexpr is needed because a void result cannot be stored in a variable.
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    Record(what, so_->mlng_ResultCode, start);
  } else {
    auto result = call();
    Record(what, static_cast<std::int32_t>(result), start);
    return result;
  }
}

std::int32_t TracedServiceObject::OpenService(const std::string& str_DeviceClass,
                                              const std::string& str_DeviceName,
                                              ControlObject* pDispatch) {
  // The log belongs to the device being opened (also when a box before
  // any open started it without one); an open on an open instance keeps
  // the log it has.
  if (!so_->mbln_Opened || !log_.On(TraceLevel::Errors)) StartLog(str_DeviceName);
  // The host's word that no one watches this device; read with the rest of
  // the profile, at each open.
  if (!so_->mbln_Opened) {
    // Only the exact text YES makes the instance unattended; any other value, the empty default
    // included, clears the flag, so each open of a closed instance resets what an earlier one set.
    try {
      dialogs_.SetUnattended(basWinReg(registry_).GetProfileValue(str_DeviceClass, str_DeviceName,
                                                                  profile::kUnattended,
                                                                  "") == "YES");
    } catch (const RegistryStoreError&) {
      // The open itself reports a store it cannot read.
    }
  }
  // The open runs after StartLog, so its own record and everything it traces go to the log of this
  // device.
  return Traced("OpenService(" + Quoted(str_DeviceClass) + ", " + Quoted(str_DeviceName) + ")",
                [&] { return so_->OpenService(str_DeviceClass, str_DeviceName, pDispatch); });
}

void TracedServiceObject::StartLog(const std::string& device) {
  // Also runs inside a box in any call: a store that cannot be read leaves
  // the log off and raises nothing there.
  std::string path;
  int level = 0;
  try {
    basWinReg store(registry_);
    path = store.GetLogFile();
    // The verbosity comes from the fixed provider entry, not the device's profile, so every device
    // of this provider logs at the same level.
    level = ParseTraceLevel(store.GetProfileValue(profile::kProviderMarker, profile::kProviderName,
                                                  profile::kLogVerbosity, ""));
  } catch (const RegistryStoreError&) {
    return;
  }
  // Problems the log reports about itself go straight to the host's dialogs through notices_, not
  // through TracingDialogs.
  log_.Start(openTrace_, path, level, device,
             [this](const std::string& text) { notices_.Notice(text); });
}

std::int32_t TracedServiceObject::CloseService() {
  std::int32_t result = Traced("CloseService()", [&] { return so_->CloseService(); });
  // The log stops only when the close returns 0; after a failed close it keeps recording.
  if (result == 0) log_.Stop();
  return result;
}

std::int32_t TracedServiceObject::get_mlng_pErrorResponse() {
  return so_->get_mlng_pErrorResponse();
}

void TracedServiceObject::put_mlng_pErrorResponse(std::int32_t value) {
  // Written before forwarding, at the calls level only, with no result or timing.
  if (log_.On(TraceLevel::Calls)) log_.Write(TraceLevel::Calls, "ErrorResponse = " + N(value));
  so_->put_mlng_pErrorResponse(value);
}

std::int32_t TracedServiceObject::ClaimDevice(std::int32_t lng_Timeout) {
  return Traced("ClaimDevice(" + N(lng_Timeout) + ")",
                [&] { return so_->ClaimDevice(lng_Timeout); });
}

std::int32_t TracedServiceObject::ReleaseDevice() {
  return Traced("ReleaseDevice()", [&] { return so_->ReleaseDevice(); });
}

std::int32_t TracedServiceObject::CheckHealth(std::int32_t lLevel) {
  return Traced("CheckHealth(" + N(lLevel) + ")", [&] { return so_->CheckHealth(lLevel); });
}

std::int32_t TracedServiceObject::ClearInput() {
  return Traced("ClearInput()", [&] { return so_->ClearInput(); });
}

std::int32_t TracedServiceObject::COFreezeEvents(std::int32_t bFreeze) {
  return Traced("COFreezeEvents(" + N(bFreeze) + ")", [&] { return so_->COFreezeEvents(bFreeze); });
}

std::int32_t TracedServiceObject::DirectIO(std::int32_t lCommand, std::int32_t pData,
                                           const std::string& pString) {
  return Traced("DirectIO(" + N(lCommand) + ", " + N(pData) + ", " + Quoted(pString) + ")",
                [&] { return so_->DirectIO(lCommand, pData, pString); });
}

// Not recorded, like the property getters.
std::int32_t TracedServiceObject::GetOpenResult() { return so_->GetOpenResult(); }

std::int32_t TracedServiceObject::ReadWeight(std::int32_t& pWeightData, std::int32_t lTimeout) {
  // Timed by hand rather than through Traced because the weight output is known only after the
  // call and goes into the record.
  if (!log_.On(TraceLevel::Errors)) return so_->ReadWeight(pWeightData, lTimeout);
  const std::uint64_t start = pump_.NowMs();
  std::int32_t result = so_->ReadWeight(pWeightData, lTimeout);
  Record("ReadWeight(" + N(lTimeout) + ")", result, start, "weight " + N(pWeightData));
  return result;
}

std::int32_t TracedServiceObject::ZeroScale() {
  return Traced("ZeroScale()", [&] { return so_->ZeroScale(); });
}

Currency TracedServiceObject::get_SalesPrice() { return so_->get_SalesPrice(); }
Currency TracedServiceObject::get_UnitPrice() { return so_->get_UnitPrice(); }

void TracedServiceObject::put_UnitPrice(Currency value) {
  // The price appears in CurrencyTextFixed form, and the record takes the ResultCode the setter
  // left.
  Traced("UnitPrice = " + CurrencyTextFixed(value), [&] { so_->put_UnitPrice(value); });
}

std::int32_t TracedServiceObject::get_WeightUnit() { return so_->get_WeightUnit(); }
std::int32_t TracedServiceObject::get_WeightUnits() { return so_->get_WeightUnits(); }

std::int32_t TracedServiceObject::GetPropertyNumber(std::int32_t lng_PropIndex) {
  return so_->GetPropertyNumber(lng_PropIndex);
}

std::string TracedServiceObject::GetPropertyString(std::int32_t lng_PropIndex) {
  return so_->GetPropertyString(lng_PropIndex);
}

void TracedServiceObject::SetPropertyNumber(std::int32_t lng_PropIndex, std::int32_t lng_Number) {
  Traced("SetPropertyNumber(" + N(lng_PropIndex) + ", " + N(lng_Number) + ")",
         [&] { so_->SetPropertyNumber(lng_PropIndex, lng_Number); });
}

void TracedServiceObject::SetPropertyString(std::int32_t lng_PropIndex,
                                            const std::string& str_String) {
  Traced("SetPropertyString(" + N(lng_PropIndex) + ", " + Quoted(str_String) + ")",
         [&] { so_->SetPropertyString(lng_PropIndex, str_String); });
}

std::int32_t TracedServiceObject::DisplayText(const std::string& sText) {
  return Traced("DisplayText(" + Quoted(sText) + ")", [&] { return so_->DisplayText(sText); });
}

// The getter is called through a pointer to a ServiceObject member, which dispatches to clsQLSCL's
// override and lets both price getters share one body. The price is the return value, so the
// record takes ResultCode.
Currency TracedServiceObject::TracedPrice(const char* what, Currency (ServiceObject::*get)()) {
  ServiceObject& so = *so_;
  if (!log_.On(TraceLevel::Errors)) return (so.*get)();
  const std::uint64_t start = pump_.NowMs();
  Currency price = (so.*get)();
  Record(what, so_->mlng_ResultCode, start, "price " + CurrencyTextFixed(price));
  return price;
}

Currency TracedServiceObject::GetSalesPrice() {
  return TracedPrice("GetSalesPrice()", &ServiceObject::GetSalesPrice);
}

Currency TracedServiceObject::GetUnitPrice() {
  return TracedPrice("GetUnitPrice()", &ServiceObject::GetUnitPrice);
}

void TracedServiceObject::SetUnitPrice(Currency cup) {
  Traced("SetUnitPrice(" + CurrencyTextFixed(cup) + ")", [&] { so_->SetUnitPrice(cup); });
}

std::int32_t TracedServiceObject::ResetStatistics(const std::string& StatisticsBuffer) {
  return Traced("ResetStatistics(" + Quoted(StatisticsBuffer) + ")",
                [&] { return so_->ResetStatistics(StatisticsBuffer); });
}

std::int32_t TracedServiceObject::RetrieveStatistics(std::string& pStatisticsBuffer) {
  // The quoted buffer is the one passed in: the call text is built before Traced runs the call
  // that replaces it with the retrieved XML.
  return Traced("RetrieveStatistics(" + Quoted(pStatisticsBuffer) + ")",
                [&] { return so_->RetrieveStatistics(pStatisticsBuffer); });
}

std::int32_t TracedServiceObject::UpdateStatistics(const std::string& StatisticsBuffer) {
  return Traced("UpdateStatistics(" + Quoted(StatisticsBuffer) + ")",
                [&] { return so_->UpdateStatistics(StatisticsBuffer); });
}

std::int32_t TracedServiceObject::CompareFirmwareVersion(const std::string& FirmwareFileName,
                                                         std::int32_t& pResult) {
  // pResult is an output and is not in the record.
  return Traced("CompareFirmwareVersion(" + Quoted(FirmwareFileName) + ")",
                [&] { return so_->CompareFirmwareVersion(FirmwareFileName, pResult); });
}

std::int32_t TracedServiceObject::UpdateFirmware(const std::string& FirmwareFileName) {
  return Traced("UpdateFirmware(" + Quoted(FirmwareFileName) + ")",
                [&] { return so_->UpdateFirmware(FirmwareFileName); });
}

std::int32_t TracedServiceObject::DoPriceCalculating(std::int32_t& pWeightData, std::int32_t& pTare,
                                                     Currency& pUnitPrice, Currency& pUnitPriceX,
                                                     std::int32_t& pWeightUnitX,
                                                     std::int32_t& pWeightNumeratorX,
                                                     std::int32_t& pWeightDenominatorX,
                                                     Currency& pPrice, std::int32_t Timeout) {
  if (!log_.On(TraceLevel::Errors))
    return so_->DoPriceCalculating(pWeightData, pTare, pUnitPrice, pUnitPriceX, pWeightUnitX,
                                   pWeightNumeratorX, pWeightDenominatorX, pPrice, Timeout);
  const std::uint64_t start = pump_.NowMs();
  const std::int32_t result =
      so_->DoPriceCalculating(pWeightData, pTare, pUnitPrice, pUnitPriceX, pWeightUnitX,
                              pWeightNumeratorX, pWeightDenominatorX, pPrice, Timeout);
  // Of the eight outputs only weight, unit price and price are recorded; tare and the X values are
  // not.
  Record("DoPriceCalculating(" + N(Timeout) + ")", result, start,
         "weight " + N(pWeightData) + ", unit price " + CurrencyTextFixed(pUnitPrice) + ", price " +
             CurrencyTextFixed(pPrice));
  return result;
}

std::int32_t TracedServiceObject::FreezeValue(std::int32_t Item, std::int32_t Freeze) {
  return Traced("FreezeValue(" + N(Item) + ", " + N(Freeze) + ")",
                [&] { return so_->FreezeValue(Item, Freeze); });
}

std::int32_t TracedServiceObject::ReadLiveWeightWithTare(std::int32_t& pWeightData,
                                                         std::int32_t& pTare,
                                                         std::int32_t Timeout) {
  // Traced records the result alone; the weight and tare outputs are not written.
  return Traced("ReadLiveWeightWithTare(" + N(Timeout) + ")",
                [&] { return so_->ReadLiveWeightWithTare(pWeightData, pTare, Timeout); });
}

std::int32_t TracedServiceObject::SetPriceCalculationMode(std::int32_t Mode) {
  return Traced("SetPriceCalculationMode(" + N(Mode) + ")",
                [&] { return so_->SetPriceCalculationMode(Mode); });
}

std::int32_t TracedServiceObject::SetSpecialTare(std::int32_t Mode, std::int32_t Data) {
  return Traced("SetSpecialTare(" + N(Mode) + ", " + N(Data) + ")",
                [&] { return so_->SetSpecialTare(Mode, Data); });
}

std::int32_t TracedServiceObject::SetTarePriority(std::int32_t Priority) {
  return Traced("SetTarePriority(" + N(Priority) + ")",
                [&] { return so_->SetTarePriority(Priority); });
}

std::int32_t TracedServiceObject::SetUnitPriceWithWeightUnit(Currency UnitPrice,
                                                             std::int32_t WeightUnit,
                                                             std::int32_t WeightNumerator,
                                                             std::int32_t WeightDenominator) {
  return Traced("SetUnitPriceWithWeightUnit(" + CurrencyTextFixed(UnitPrice) + ", " +
                    N(WeightUnit) + ", " + N(WeightNumerator) + ", " + N(WeightDenominator) + ")",
                [&] {
                  return so_->SetUnitPriceWithWeightUnit(UnitPrice, WeightUnit, WeightNumerator,
                                                         WeightDenominator);
                });
}

}  // namespace ql
