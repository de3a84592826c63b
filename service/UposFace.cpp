// The UnifiedPOS 1.14 face: the release the profile chose, the properties
// and methods beyond 1.6, and live weight with its status events.
#include <string>

#include "common/CodeNames.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "service/ReplyDecoding.h"
#include "service/clsQLSCL.h"

namespace ql {

namespace {
// The scale is asked for its weight this often while live weight is on:
// a settled item is reported within one period and one exchange (about
// 17 ms at 9600 baud), and the line stays free most of the time.
constexpr std::uint32_t kWatchPeriodMs = 200;
// The first look comes at once after enabling.
constexpr std::uint32_t kWatchFirstMs = 1;
// Status events held while frozen beyond this many lose their oldest.
constexpr std::size_t kHeldStatusLimit = 64;

std::int32_t LongBool(bool b) { return b ? OPOS_TRUE : OPOS_FALSE; }

}  // namespace

bool clsQLSCL::ReadUposVersion(const std::string& text) {
  if (text.empty() || text == profile::kUposVersion16) {
    mint_UposMinor = 6;
    return true;
  }
  if (text == profile::kUposVersion114) {
    mint_UposMinor = 14;
    return true;
  }
  mint_UposMinor = 6;
  if (env_.trace)
    env_.trace->WriteAlways("OpenService: profile value " + std::string(profile::kUposVersion) +
                            " \"" + text + "\" is neither \"" + profile::kUposVersion16 +
                            "\" nor \"" + profile::kUposVersion114 + "\"");
  return false;
}

// ---- Properties ----

bool clsQLSCL::GetUposProperty(std::int32_t index, std::int32_t* value) {
  if (mint_UposMinor < 14 || !mbln_Opened) return false;
  switch (index) {
    case pidx::ScaleLiveWeight:
      *value = mlng_ScaleLiveWeight;
      break;
    case pidx::StatusNotify:
      *value = mlng_StatusNotify;
      break;
    case pidx::ZeroValid:
      *value = LongBool(mbln_ZeroValid);
      break;
    case pidx::MinimumWeight:
      *value = 0;  // the protocol does not tell it
      break;
    case pidx::CapStatusUpdate:
    case pidx::CapStatisticsReporting:
    case pidx::CapUpdateStatistics:
      *value = OPOS_TRUE;
      break;
    case pidx::CapFreezeValue:
    case pidx::CapReadLiveWeightWithTare:
    case pidx::CapSetPriceCalculationMode:
    case pidx::CapSetUnitPriceWithWeightUnit:
    case pidx::CapSpecialTare:
    case pidx::CapTarePriority:
    case pidx::CapCompareFirmwareVersion:
    case pidx::CapUpdateFirmware:
      *value = OPOS_FALSE;
      break;
    default:
      return false;
  }
  mlng_ResultCode = OPOS_SUCCESS;
  return true;
}

bool clsQLSCL::SetUposProperty(std::int32_t index, std::int32_t value) {
  if (mint_UposMinor < 14 || !mbln_Opened) return false;
  switch (index) {
    case pidx::StatusNotify:
      // Live weight is chosen before enabling; enabled, the watch is set.
      if (mbln_DeviceEnabled || (value != SCAL_SN_DISABLED && value != SCAL_SN_ENABLED)) {
        mlng_ResultCode = OPOS_E_ILLEGAL;
      } else {
        mlng_StatusNotify = value;
        mlng_ResultCode = OPOS_SUCCESS;
      }
      return true;
    case pidx::ZeroValid:
      mbln_ZeroValid = value != 0;
      mlng_ResultCode = OPOS_SUCCESS;
      return true;
    case pidx::ScaleLiveWeight:
    case pidx::MinimumWeight:
    case pidx::CapStatusUpdate:
    case pidx::CapStatisticsReporting:
    case pidx::CapUpdateStatistics:
    case pidx::CapFreezeValue:
    case pidx::CapReadLiveWeightWithTare:
    case pidx::CapSetPriceCalculationMode:
    case pidx::CapSetUnitPriceWithWeightUnit:
    case pidx::CapSpecialTare:
    case pidx::CapTarePriority:
    case pidx::CapCompareFirmwareVersion:
    case pidx::CapUpdateFirmware:
      ReportProperty("This is a read-only numeric property: ", index);
      return true;
    default:
      return false;
  }
}

// ---- Methods ----

std::int32_t clsQLSCL::UposMethodFailure(bool needClaim, bool needEnabled) const {
  if (!mbln_Opened) return OPOS_E_CLOSED;
  if (mint_UposMinor < 14) return OPOS_E_ILLEGAL;
  if (needClaim || needEnabled) return StateFailure(needEnabled);
  return OPOS_SUCCESS;
}

std::int32_t clsQLSCL::StatisticsCall(
    const std::function<std::int32_t(DeviceStatistics&, std::int32_t*)>& call) {
  const std::int32_t failure = UposMethodFailure(true, false);
  if (failure != OPOS_SUCCESS) return mlng_ResultCode = failure;
  if (!stats_) return mlng_ResultCode = OPOS_E_FAILURE;
  std::int32_t extended = 0;
  mlng_ResultCode = call(*stats_, &extended);
  if (extended != 0) mlng_ResultCodeExtended = extended;
  return mlng_ResultCode;
}

std::int32_t clsQLSCL::ResetStatistics(const std::string& StatisticsBuffer) {
  return StatisticsCall([&](DeviceStatistics& stats, std::int32_t* extended) {
    return stats.Reset(StatisticsBuffer, extended);
  });
}

std::int32_t clsQLSCL::RetrieveStatistics(std::string& pStatisticsBuffer) {
  return StatisticsCall([&](DeviceStatistics& stats, std::int32_t*) {
    CountTime();
    StatisticsEquipment equipment;
    equipment.unifiedPosVersion = "1.14";
    equipment.manufacturerName = "Quarlon";
    equipment.modelName = mstr_ModelNumber.empty() ? mstr_DeviceName : mstr_ModelNumber;
    std::string xml;
    const std::int32_t rc = stats.Retrieve(pStatisticsBuffer, equipment, &xml);
    if (rc == OPOS_SUCCESS) pStatisticsBuffer = xml;
    return rc;
  });
}

std::int32_t clsQLSCL::UpdateStatistics(const std::string& StatisticsBuffer) {
  return StatisticsCall([&](DeviceStatistics& stats, std::int32_t* extended) {
    return stats.Update(StatisticsBuffer, extended);
  });
}

void clsQLSCL::OpenStatistics() {
  stats_.reset();
  if (!Upos114() || !env_.openStatistics) return;
  try {
    mstr_ModelNumber =
        profile_.GetProfileValue(mstr_DeviceClass, mstr_ProfileName, profile::kModelNumber, "");
  } catch (const RegistryStoreError&) {
    mstr_ModelNumber.clear();
  }
  std::string why;
  std::unique_ptr<StatisticsStore> store = env_.openStatistics(mstr_ProfileName, &why);
  auto notice = [this](const std::string& text) {
    if (Tracing(TraceLevel::Errors)) Trace(TraceLevel::Errors, "statistics: " + text);
  };
  if (!store) {
    notice("not kept: " + why);
    return;
  }
  stats_ = std::make_unique<DeviceStatistics>(std::move(store), notice);
}

void clsQLSCL::CloseStatistics() {
  CountTime();
  stats_.reset();  // commits what is pending
  claimedSinceMs_.reset();
  enabledSinceMs_.reset();
}

void clsQLSCL::CountTime() {
  if (!stats_) return;
  const std::uint64_t now = env_.pump.NowMs();
  if (claimedSinceMs_) {
    stats_->AddPoweredTime(now - *claimedSinceMs_);
    claimedSinceMs_ = now;
  }
  if (enabledSinceMs_) {
    stats_->AddEnabledTime(now - *enabledSinceMs_);
    enabledSinceMs_ = now;
  }
  stats_->Flush();
}

void clsQLSCL::CountRead(bool usable, std::int32_t extended) {
  if (!stats_) return;
  if (usable) {
    stats_->Count(StatCounter::GoodWeightRead);
  } else {
    switch (extended) {
      case 0:
        return;  // refused by the device's state: no read took place
      case QL_ESCAL_RXDTIMEOUT:
        stats_->Count(StatCounter::CommunicationError);
        stats_->Count(StatCounter::ReadTimeout);
        break;
      case QL_ESCAL_READTIMEOUT:
        stats_->Count(StatCounter::ReadTimeout);
        break;
      case QL_ESCAL_RXDBADPACKET:
      case QL_ESCAL_RXDINVALIDCOMMAND:
        stats_->Count(StatCounter::CommunicationError);
        stats_->Count(StatCounter::ReadBadReply);
        break;
      case QL_ESCAL_TXDFAILED:
        stats_->Count(StatCounter::CommunicationError);
        stats_->Count(StatCounter::ReadOffline);
        break;
      default:
        stats_->Count(StatCounter::ReadScaleError);
        break;
    }
  }
  stats_->Flush();
}

std::int32_t clsQLSCL::Unsupported() {
  const std::int32_t failure = UposMethodFailure(true, true);
  return mlng_ResultCode = failure != OPOS_SUCCESS ? failure : OPOS_E_ILLEGAL;
}

std::int32_t clsQLSCL::CompareFirmwareVersion(const std::string&, std::int32_t& pResult) {
  (void)pResult;
  return Unsupported();
}

std::int32_t clsQLSCL::UpdateFirmware(const std::string&) { return Unsupported(); }

std::int32_t clsQLSCL::DoPriceCalculating(std::int32_t& pWeightData, std::int32_t& pTare,
                                          Currency& pUnitPrice, Currency& pUnitPriceX,
                                          std::int32_t& pWeightUnitX,
                                          std::int32_t& pWeightNumeratorX,
                                          std::int32_t& pWeightDenominatorX, Currency& pPrice,
                                          std::int32_t Timeout) {
  const std::int32_t failure = UposMethodFailure(true, true);
  if (failure != OPOS_SUCCESS) return mlng_ResultCode = failure;
  if (!mbln_CapPriceCalculating || Timeout < OPOS_FOREVER) return mlng_ResultCode = OPOS_E_ILLEGAL;
  const bool usable = ReadTransactionSync(Timeout);
  CountRead(usable, mlng_ResultCodeExtended);
  if (!usable) return mlng_ResultCode;
  // Only a whole transaction reaches here: its weight and both prices.
  pWeightData = mlng_WeightData;
  pTare = 0;
  pUnitPrice = mcur_UnitPrice;
  pUnitPriceX = 0;
  pWeightUnitX = mlng_WeightUnit;
  pWeightNumeratorX = 1;
  pWeightDenominatorX = 1;
  pPrice = mcur_SalesPrice;
  mlng_ResultCodeExtended = 0;
  return mlng_ResultCode = OPOS_SUCCESS;
}

std::int32_t clsQLSCL::FreezeValue(std::int32_t, std::int32_t) { return Unsupported(); }

std::int32_t clsQLSCL::ReadLiveWeightWithTare(std::int32_t&, std::int32_t&, std::int32_t) {
  return Unsupported();
}

std::int32_t clsQLSCL::SetPriceCalculationMode(std::int32_t) { return Unsupported(); }

std::int32_t clsQLSCL::SetSpecialTare(std::int32_t, std::int32_t) { return Unsupported(); }

std::int32_t clsQLSCL::SetTarePriority(std::int32_t) { return Unsupported(); }

std::int32_t clsQLSCL::SetUnitPriceWithWeightUnit(Currency, std::int32_t, std::int32_t,
                                                  std::int32_t) {
  return Unsupported();
}

// ---- Live weight ----

void clsQLSCL::StartWatching() {
  StopWatching();
  watching_ = true;
  if (!watchTimer_) return;
  watchTimer_->SetInterval(kWatchFirstMs);
  watchTimer_->SetEnabled(true);
}

void clsQLSCL::StopWatching() {
  watching_ = false;
  ++watchRound_;
  if (watchTimer_) watchTimer_->SetEnabled(false);
  heldStatus_.clear();
  watchLastStatus_ = 0;
  watchLastWeight_ = 0;
  mlng_ScaleLiveWeight = 0;
}

void clsQLSCL::WatchTick() {
  if (!watching_ || watchBusy_) return;
  watchTimer_->SetInterval(kWatchPeriodMs);
  // The application's own exchanges go first: the watch waits for a free
  // line rather than queue behind a read, a command or the test panel.
  if (mlng_State == OPOS_S_BUSY || mint_SeqState != 0 || line_.Busy() || mobj_timIT->Enabled())
    return;
  const std::uint32_t round = watchRound_;
  std::int32_t status = 0, weight = 0;
  watchBusy_ = true;
  const bool seen = WatchExchange(&status, &weight);
  watchBusy_ = false;
  // Stopped, or started again, while it waited: the answer is no one's.
  if (!seen || !watching_ || watchRound_ != round) return;
  RaiseStatus(status, weight);
}

bool clsQLSCL::WatchExchange(std::int32_t* status, std::int32_t* weight) {
  const std::uint32_t round = watchRound_;
  auto wanted = [this, round] {
    return watching_ && watchRound_ == round && mobj_MSComm1 && mobj_MSComm1->PortOpen();
  };
  *status = SCAL_SUE_NOT_READY;
  *weight = 0;
  std::string reason;
  // Quiet: a box per look would bury the till; the status says it.
  if (!ReopenGonePort(&reason)) return true;
  const std::uint64_t calls = callExchanges_;
  std::shared_ptr<ScaleLine::Exchange> exchange;
  std::int32_t unsent = 0;
  switch (line_.Send(std::string(1, QL_CMD_WEIGHT) + QL_CR, wanted, &exchange, &unsent, &reason)) {
    case ScaleLine::Sent::Yes:
      break;
    case ScaleLine::Sent::NotWanted:
      return false;
    case ScaleLine::Sent::NotInStep:
      return true;
    case ScaleLine::Sent::PortFailed:
      NoteIfDeviceGone();
      return true;
  }
  // Timers and the application's calls keep running; the thread sleeps
  // while nothing arrives.
  while (!exchange->done) {
    env_.pump.WaitForEvents(mobj_MSComm1);
    line_.Poll();
  }
  if (!wanted()) return false;
  // A call of the application's went to the scale after this look: what
  // the look saw may be older than what the application was told.
  if (callExchanges_ != calls) return false;
  if (exchange->status != 0) return true;
  *status = LiveWeightStatus(ParseWeightReply(exchange->reply), weight);
  return true;
}

void clsQLSCL::RaiseStatus(std::int32_t status, std::int32_t weight) {
  if (status == watchLastStatus_ &&
      (status != SCAL_SUE_STABLE_WEIGHT || weight == watchLastWeight_))
    return;
  watchLastStatus_ = status;
  watchLastWeight_ = weight;
  if (Tracing(TraceLevel::Events))
    Trace(TraceLevel::Events,
          std::string("status event: ") + std::to_string(status) + " (" +
              GetStatusUpdateWords(status) +
              (status == SCAL_SUE_STABLE_WEIGHT ? " " + std::to_string(weight) : "") + ")");
  if (!heldStatus_.empty() || mbln_FreezeEvents || mbln_COFreezeEvents ||
      mobj_ControlObject == nullptr) {
    // Held, a weight would be stale by the time it went out: a stable
    // weight is not kept, and the first look after the thaw reports it
    // afresh. The other states keep their order.
    if (heldStatus_.size() >= kHeldStatusLimit) heldStatus_.pop_front();
    heldStatus_.push_back({status, status == SCAL_SUE_STABLE_WEIGHT ? 0 : weight});
    return;
  }
  Deliver(status, weight);
}

bool clsQLSCL::Deliver(std::int32_t status, std::int32_t weight) {
  // The live weight belongs to its event alone: set before a stable weight
  // is reported, 0 with every other state.
  mlng_ScaleLiveWeight = status == SCAL_SUE_STABLE_WEIGHT ? weight : 0;
  ControlObject* control = mobj_ControlObject;
  const std::uint32_t round = watchRound_;
  CallControlObject([&] { return control->SOStatusUpdate(status); });
  // The handler may have disabled or closed the device.
  return watchRound_ == round;
}

void clsQLSCL::DeliverHeldStatus() {
  if (heldStatus_.empty() || !watching_ || mbln_FreezeEvents || mbln_COFreezeEvents ||
      mobj_ControlObject == nullptr)
    return;
  while (!heldStatus_.empty()) {
    const StatusEvent ev = heldStatus_.front();
    heldStatus_.pop_front();
    if (ev.status == SCAL_SUE_STABLE_WEIGHT) continue;
    if (!Deliver(ev.status, 0)) return;
  }
  // What the scale shows now is told at the next look, which comes at once.
  watchLastStatus_ = 0;
  if (watchTimer_) {
    watchTimer_->SetInterval(kWatchFirstMs);
    watchTimer_->SetEnabled(true);
  }
}

}  // namespace ql
