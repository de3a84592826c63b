// The reading engines: the synchronous loop (weight and transaction) and
// the timer-driven asynchronous sequencer, and ReadWeight on top of them.
#include <string>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "service/clsQLSCL.h"

namespace ql {

namespace {
constexpr std::uint32_t kAsyncStepMs = 100;

enum SeqState : std::int16_t {
  kSeqIdle = 0,
  kSeqSend = 1,
  kSeqCollect = 2,
  kSeqCheckFrame = 3,
  kSeqEvaluate = 4,
  kSeqReportError = 99,
  kSeqReportData = 100,
};

// The result code of a failed asynchronous read, which its extended code
// decides: every call the application makes before the report (a property
// read while it waits) sets ResultCode for itself.
std::int32_t AsyncFailureResult(std::int32_t extended) {
  if (extended == OPOS_ESCAL_OVERWEIGHT) return OPOS_E_EXTENDED;
  if (extended == QL_ESCAL_READTIMEOUT) return OPOS_E_TIMEOUT;
  return OPOS_E_FAILURE;
}
}  // namespace

std::int32_t clsQLSCL::StateFailure(bool needEnabled) const {
  if (!mbln_Opened) return OPOS_E_CLOSED;
  if (!mbln_Claimed) return OPOS_E_NOTCLAIMED;
  if (needEnabled && !mbln_DeviceEnabled) return OPOS_E_DISABLED;
  return OPOS_SUCCESS;
}

bool clsQLSCL::GuardOpenClaimedEnabled() {
  const std::int32_t failure = StateFailure();
  if (failure == OPOS_SUCCESS) return true;
  mlng_ResultCode = failure;
  return false;
}

// ---- Synchronous loop ----

bool clsQLSCL::ReadAttempt(char command) {
  // The application's window stays live while the read waits, so the device
  // may be closed, released or disabled from inside it: the read is then
  // over, says why, and sends nothing more.
  auto deviceGone = [this] {
    if (GuardOpenClaimedEnabled()) return false;
    mlng_WeightData = 0;
    mlng_ResultCodeExtended = 0;
    mbln_ReadFatal = true;
    return true;
  };
  if (deviceGone()) return false;
  mstr_LastCommand = std::string(1, command);
  if (!QL_TransmitToScale(std::string(1, command) + QL_CR)) {
    mlng_WeightData = 0;
    mlng_ResultCode = OPOS_E_FAILURE;
    mlng_ResultCodeExtended = QL_ESCAL_TXDFAILED;
    mbln_ReadFatal = true;
    return false;
  }
  const std::string reply = QL_ReceiveFromScale();
  if (deviceGone()) return false;
  if (reply.empty()) {
    mlng_WeightData = 0;
    mlng_ResultCode = OPOS_E_FAILURE;
    mlng_ResultCodeExtended = mlng_RxStatus;
    mbln_ReadFatal = true;
    return false;
  }
  if (command != QL_CMD_TRANSACTION) return EvaluateWeightReply(reply);
  const bool usable = EvaluateTransactionReply(reply);
  // A transaction without its price lines would come back the same way for
  // ever: the read ends with it.
  if (!usable && mlng_ResultCodeExtended == QL_ESCAL_OTHERERROR) mbln_ReadFatal = true;
  return usable;
}

bool clsQLSCL::ReadSync(char command, std::int32_t T) {
  mlng_State = OPOS_S_BUSY;
  mlng_ResultCodeExtended = 0;
  mbln_ReadFatal = false;
  bool usable = false;
  if (T == OPOS_FOREVER) {
    do usable = ReadAttempt(command);
    while (!usable && !mbln_ReadFatal);
  } else if (T == 0) {
    usable = ReadAttempt(command);
  } else {
    mobj_timStableReading->SetInterval(static_cast<std::uint32_t>(T));
    mobj_timStableReading->SetEnabled(true);
    mbln_StableReadTimedOut = false;
    do usable = ReadAttempt(command);
    while (!usable && !mbln_ReadFatal && !mbln_StableReadTimedOut);
    mobj_timStableReading->SetEnabled(false);
    if (mbln_StableReadTimedOut) {
      usable = false;
      mlng_WeightData = 0;
      mlng_ResultCode = OPOS_E_TIMEOUT;
      mlng_ResultCodeExtended = QL_ESCAL_READTIMEOUT;
      mbln_ReadFatal = true;
    }
  }
  // A close from inside the read has set the state already.
  if (mbln_Opened) mlng_State = OPOS_S_IDLE;
  return usable;
}

bool clsQLSCL::ReadWeightSync(std::int32_t T) { return ReadSync(QL_CMD_WEIGHT, T); }

bool clsQLSCL::ReadTransactionSync(std::int32_t T) { return ReadSync(QL_CMD_TRANSACTION, T); }

void clsQLSCL::mobj_timStableReading_Timer() {
  mobj_timStableReading->SetEnabled(false);
  mbln_StableReadTimedOut = true;
}

// ---- Asynchronous sequencer ----

void clsQLSCL::mobj_timAsyncModeTimer_Timer() {
  mobj_timAsyncModeTimer->SetEnabled(false);
  AsyncReadStep();
}

static const char* SeqStateName(std::int16_t state) {
  switch (state) {
    case kSeqIdle:
      return "idle";
    case kSeqSend:
      return "send";
    case kSeqCollect:
      return "collect";
    case kSeqCheckFrame:
      return "check frame";
    case kSeqEvaluate:
      return "evaluate";
    case kSeqReportError:
      return "report error";
    case kSeqReportData:
      return "report data";
    default:
      return "unknown";
  }
}

void clsQLSCL::AsyncReadStep() {
  const std::int16_t entered = mint_SeqState;
  AsyncReadStepOnce();
  if (mint_SeqState != entered && Tracing(TraceLevel::Events))
    Trace(TraceLevel::Events, std::string("read engine: ") + SeqStateName(entered) + " -> " +
                                  SeqStateName(mint_SeqState));
}

void clsQLSCL::AsyncReadStepOnce() {
  mlng_State = OPOS_S_BUSY;
  const bool forever = mlng_AsyncTimeout == OPOS_FOREVER;
  const bool once = mlng_AsyncTimeout == 0;
  const bool timed = !forever && !once;
  // The read's own outcome, from its evaluation to its report: no other
  // call or event delivery in between can change it.
  auto fail = [this](std::int32_t resultCode, std::int32_t extended) {
    mlng_WeightData = 0;
    mlng_ResultCode = resultCode;
    mlng_ResultCodeExtended = extended;
    masyncOutcome_ = {0, extended};
    mint_SeqState = kSeqReportError;
  };

  switch (mint_SeqState) {
    case kSeqIdle:
      break;
    case kSeqSend:
      if (timed && !mbln_AsyncStableArmed) {
        mobj_timStableReading->SetInterval(static_cast<std::uint32_t>(mlng_AsyncTimeout));
        mobj_timStableReading->SetEnabled(true);
        mbln_StableReadTimedOut = false;
        mbln_AsyncStableArmed = true;
      }
      mlng_RxStatus = 0;
      mstr_AsyncRxBuffer.clear();
      mstr_LastCommand = std::string(1, QL_CMD_WEIGHT);
      {
        // A synchronous exchange may hold the line; the read goes out after
        // it, unless it was stopped or started again meanwhile.
        const std::uint32_t read = masyncReadNumber_;
        auto wanted = [this, read] {
          return mint_SeqState == kSeqSend && masyncReadNumber_ == read;
        };
        if (!QL_TransmitToScale(std::string(1, QL_CMD_WEIGHT) + QL_CR, wanted)) {
          if (wanted()) fail(OPOS_E_FAILURE, QL_ESCAL_TXDFAILED);
        } else if (!wanted()) {
          sentExchange_.reset();
          return;  // this step belongs to a read that is over
        } else if (!sentExchange_) {
          fail(OPOS_E_FAILURE, unsentStatus_ ? unsentStatus_ : QL_ESCAL_RXDTIMEOUT);
        } else {
          asyncExchange_ = std::move(sentExchange_);
          mint_SeqState = kSeqCollect;
        }
      }
      break;
    case kSeqCollect:
      if (!asyncExchange_) {
        fail(OPOS_E_FAILURE, unsentStatus_ ? unsentStatus_ : QL_ESCAL_RXDTIMEOUT);
        break;
      }
      line_.Poll();
      if (!asyncExchange_->done) break;
      mstr_AsyncRxBuffer = asyncExchange_->reply;
      // Something came: the next step judges it.
      if (asyncExchange_->status != QL_ESCAL_RXDTIMEOUT)
        mint_SeqState = kSeqCheckFrame;
      else
        fail(OPOS_E_FAILURE, asyncExchange_->status);
      break;
    case kSeqCheckFrame: {
      const std::int32_t status = asyncExchange_ ? asyncExchange_->status : QL_ESCAL_RXDBADPACKET;
      asyncExchange_.reset();
      if (status == QL_ESCAL_RXDINVALIDCOMMAND) mlng_RxStatus = status;
      if (status != 0) {
        fail(OPOS_E_FAILURE, status);
      } else {
        mlng_RxStatus = 0;
        mint_SeqState = kSeqEvaluate;
      }
      break;
    }
    case kSeqEvaluate:
      if (EvaluateWeightReply(mstr_AsyncRxBuffer)) {
        masyncOutcome_ = {mlng_WeightData, 0};
        mint_SeqState = kSeqReportData;
      } else if (once || mbln_ReadFatal) {
        masyncOutcome_ = {0, mlng_ResultCodeExtended};
        mint_SeqState = kSeqReportError;
      } else if (timed && mbln_StableReadTimedOut) {
        mobj_timStableReading->SetEnabled(false);
        fail(OPOS_E_TIMEOUT, QL_ESCAL_READTIMEOUT);
        mbln_ReadFatal = true;
      } else {
        mint_SeqState = kSeqSend;
      }
      break;
    case kSeqReportError:
      if (timed) mobj_timStableReading->SetEnabled(false);
      mlng_pErrorResponse = OPOS_ER_CLEAR;
      // A full ring loses the event; the read ends all the same.
      QueueEvent(2, AsyncFailureResult(masyncOutcome_.extended), masyncOutcome_.extended,
                 OPOS_EL_INPUT, mlng_pErrorResponse);
      CountRead(false, masyncOutcome_.extended);
      mint_SeqState = kSeqIdle;
      break;
    case kSeqReportData: {
      if (timed) mobj_timStableReading->SetEnabled(false);
      std::int32_t none = 0;
      QueueEvent(1, masyncOutcome_.weight, 0, 0, none);
      CountRead(true, 0);
      mlng_State = OPOS_S_IDLE;
      mint_SeqState = kSeqIdle;
      break;
    }
    default:
      fail(OPOS_E_FAILURE, QL_ESCAL_OTHERERROR);
      break;
  }
  if (mint_SeqState > 0 && mobj_timAsyncModeTimer) mobj_timAsyncModeTimer->SetEnabled(true);
}

void clsQLSCL::StopAsyncRead() {
  if (mint_SeqState != kSeqIdle) {
    ++masyncReadNumber_;
    if (mlng_State == OPOS_S_BUSY) mlng_State = OPOS_S_IDLE;
  }
  mint_SeqState = kSeqIdle;
  mobj_timAsyncModeTimer->SetEnabled(false);
  mobj_timStableReading->SetEnabled(false);
  mbln_StableReadTimedOut = mbln_AsyncStableArmed = false;
  // Its command stays owed on the line; its answer is nobody's.
  asyncExchange_.reset();
}

// ---- ReadWeight ----

std::int32_t clsQLSCL::ReadWeight(std::int32_t& pWeightData, std::int32_t lTimeout) {
  if (!GuardOpenClaimedEnabled()) return mlng_ResultCode;
  if (mbln_TransactionLatch) {
    pWeightData = mlng_LatchedWeight;
    mlng_ResultCodeExtended = QL_MFG_VALIDLATCHEDVALUE;
    return mlng_ResultCode = OPOS_SUCCESS;
  }
  // No timer takes a negative interval; only -1 has a meaning.
  if (lTimeout < OPOS_FOREVER) return mlng_ResultCode = OPOS_E_ILLEGAL;

  if (mbln_AsyncMode) {
    // A read already running starts over with the new time-out.
    mobj_timStableReading->SetEnabled(false);
    mbln_AsyncStableArmed = false;
    // A reply still due to the old read is not the new read's.
    asyncExchange_.reset();
    ++masyncReadNumber_;
    mlng_AsyncTimeout = lTimeout;
    mint_SeqState = kSeqSend;
    mobj_timAsyncModeTimer->SetInterval(kAsyncStepMs);
    mobj_timAsyncModeTimer->SetEnabled(true);
    mlng_ResultCodeExtended = 0;
    return mlng_ResultCode = OPOS_SUCCESS;
  }

  const bool usable = ReadWeightSync(lTimeout);
  if (usable) {
    pWeightData = mlng_WeightData;
    mlng_ResultCode = OPOS_SUCCESS;
    mlng_ResultCodeExtended = 0;
  }
  CountRead(usable, mlng_ResultCodeExtended);
  return mlng_ResultCode;
}

}  // namespace ql
