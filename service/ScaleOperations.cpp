// Zero, display text, prices, weight unit and tare; the vendor's direct I/O
// commands; the health check and the interactive test panel's polling loop.
#include <string>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "service/clsQLSCL.h"

namespace ql {

// ---- Scale operations ----

std::int32_t clsQLSCL::ZeroScale() {
  // When GuardOpenClaimedEnabled fails it has already put the closed, not-claimed or disabled code
  // into mlng_ResultCode, so that code is returned unchanged.
  if (!GuardOpenClaimedEnabled()) return mlng_ResultCode;
  if (!mbln_CapZeroScale) return mlng_ResultCode = OPOS_E_ILLEGAL;
  ZeroScaleCommand();
  // Success is judged by the centre-of-zero flag as it stands after ZeroScaleCommand, not by the
  // command itself: a scale that is not at centre of zero afterwards makes the call fail.
  return mlng_ResultCode = mbln_CenterOfZero ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

std::int32_t clsQLSCL::DisplayText(const std::string& sText) {
  // The length is compared as a signed 64-bit value, so a negative mlng_MaxDisplayTextChars
  // rejects every text, even an empty one, instead of becoming a huge unsigned bound.
  if (!GuardOpenClaimedEnabled()) return mlng_ResultCode;
  // A <CR> would end the D command early and send the rest to the scale
  // as a command of its own.
  if (!mbln_CapDisplayText ||
      static_cast<std::int64_t>(sText.size()) > std::int64_t{mlng_MaxDisplayTextChars} ||
      sText.find(QL_CR) != std::string::npos)
    return mlng_ResultCode = OPOS_E_ILLEGAL;
  return mlng_ResultCode = SendDisplayText(sText) ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

Currency clsQLSCL::get_SalesPrice() {
  if (!GuardOpenClaimedEnabled()) return 0;
  // While the transaction latch is on, the price latched from the last transaction is returned
  // without asking the scale, and the extended code marks it as latched.
  if (mbln_TransactionLatch) {
    mlng_ResultCode = OPOS_SUCCESS;
    mlng_ResultCodeExtended = QL_MFG_VALIDLATCHEDVALUE;
    return mcur_LatchedSalesPrice;
  }
  // On a failed read, only a bad-packet receive status is copied into the extended code; any other
  // failure leaves the extended code as it was.
  if (!ReadSalesPrice()) {
    mlng_ResultCode = OPOS_E_FAILURE;
    if (mlng_RxStatus == QL_ESCAL_RXDBADPACKET) mlng_ResultCodeExtended = QL_ESCAL_RXDBADPACKET;
    return 0;
  }
  mlng_ResultCode = OPOS_SUCCESS;
  return mcur_SalesPrice;
}

// Follows the same latch-first, then read order as get_SalesPrice, for the unit price.
Currency clsQLSCL::get_UnitPrice() {
  if (!GuardOpenClaimedEnabled()) return 0;
  if (mbln_TransactionLatch) {
    mlng_ResultCode = OPOS_SUCCESS;
    mlng_ResultCodeExtended = QL_MFG_VALIDLATCHEDVALUE;
    return mcur_LatchedUnitPrice;
  }
  if (!ReadUnitPrice()) {
    mlng_ResultCode = OPOS_E_FAILURE;
    if (mlng_RxStatus == QL_ESCAL_RXDBADPACKET) mlng_ResultCodeExtended = QL_ESCAL_RXDBADPACKET;
    return 0;
  }
  mlng_ResultCode = OPOS_SUCCESS;
  return mcur_UnitPrice;
}

void clsQLSCL::put_UnitPrice(Currency value) {
  if (!GuardOpenClaimedEnabled()) return;
  if (!mbln_CapPriceCalculating) {
    mlng_ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  // The price goes to the scale through FormatUnitPriceArgument; mcur_UnitPrice is not updated
  // here.
  mlng_ResultCode = SendUnitPrice(FormatUnitPriceArgument(value)) ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

std::int32_t clsQLSCL::GetTareWeight() {
  if (!GuardOpenClaimedEnabled()) return 0;
  if (!mbln_CapTareWeight) {
    // The cached tare is zeroed too, so mlng_TareWeight shows no earlier value once the capability
    // is missing.
    mlng_TareWeight = 0;
    mlng_ResultCode = OPOS_E_ILLEGAL;
    return 0;
  }
  mlng_ResultCode = ReadTareWeight() ? OPOS_SUCCESS : OPOS_E_FAILURE;
  // The cached tare is returned even when the read failed, so only ResultCode tells whether it is
  // current.
  return mlng_TareWeight;
}

void clsQLSCL::SetTareWeight(std::int32_t newTare) {
  if (!GuardOpenClaimedEnabled()) return;
  // Negative tares are refused; zero is allowed and is sent like any other value.
  if (!mbln_CapTareWeight || newTare < 0) {
    mlng_ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  mlng_ResultCode = SendTareWeight(FormatTareArgument(newTare)) ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

// ---- Direct I/O ----

std::int32_t clsQLSCL::DirectIO(std::int32_t lCommand, std::int32_t pData, const std::string&) {
  // extended starts at zero, so any command that sets no extended code clears the previous one at
  // the end.
  std::int32_t result = OPOS_SUCCESS, extended = 0;
  switch (lCommand) {
    case QL_DIO_GETPROTOCOL:
      result = StateFailure();
      if (result == OPOS_SUCCESS)
        extended = mint_Protocol == 1 ? QL_MFG_OPOSPROTO : QL_MFG_ECRPROTO;
      break;
    case QL_DIO_ACCEPTZERO:
    case QL_DIO_REJECTZERO:
      // Accepting or rejecting zero needs only an open device, not a claim or enable.
      if (!mbln_Opened)
        result = OPOS_E_CLOSED;
      else
        mbln_ZeroValid = lCommand == QL_DIO_ACCEPTZERO;
      break;
    case QL_DIO_LATCHENABLE:
      // A failed enable still reports the latch as disabled in the extended code, alongside the
      // state error.
      result = StateFailure();
      if (result == OPOS_SUCCESS) {
        EnableTransactionLatch();
        extended = QL_MFG_TRANSACTIONLATCHENABLED;
      } else {
        extended = QL_MFG_TRANSACTIONLATCHDISABLED;
      }
      break;
    case QL_DIO_LATCHDISABLE:
      // The latch is dropped in every state, even when closed; the closed code is reported only
      // afterwards.
      DisableTransactionLatch();
      if (!mbln_Opened) result = OPOS_E_CLOSED;
      extended = QL_MFG_TRANSACTIONLATCHDISABLED;
      break;
    case QL_DIO_GETTRANSACTION:
      result = StateFailure();
      if (result != OPOS_SUCCESS) {
        ClearLatchedValues();
        extended = QL_MFG_INVALIDLATCHEDVALUE;
      } else if (!mbln_TransactionLatch) {
        result = OPOS_E_FAILURE;
        extended = QL_MFG_TRANSACTIONLATCHDISABLED;
      } else if (pData < OPOS_FOREVER) {
        // No timer takes a negative interval; nothing is sent.
        result = OPOS_E_ILLEGAL;
        extended = QL_MFG_INVALIDLATCHEDVALUE;
      } else if (ReadTransactionSync(pData)) {
        extended = QL_MFG_VALIDLATCHEDVALUE;
      } else {
        // The latch must not go on handing out the earlier transaction's
        // weight as if it were this one's.
        ClearLatchedValues();
        // Released, disabled or closed from inside the wait: that is why.
        result = StateFailure();
        // If the state is still fine, the read itself failed, so a generic failure is reported.
        if (result == OPOS_SUCCESS) result = OPOS_E_FAILURE;
        extended = QL_MFG_INVALIDLATCHEDVALUE;
      }
      break;
    default:
      result = OPOS_E_ILLEGAL;
      break;
  }
  // Whatever the command, a device that is not open, claimed and enabled at this point loses its
  // latch, including one lost during a transaction wait.
  if (!mbln_Opened || !mbln_Claimed || !mbln_DeviceEnabled) DisableTransactionLatch();
  mlng_ResultCodeExtended = extended;
  return mlng_ResultCode = result;
}

// ---- Health check ----

std::int32_t clsQLSCL::CheckHealth(std::int32_t lLevel) {
  // An unknown level goes into the prefix as a number: level 7 gives "HCheck 7: ".
  std::string prefix;
  switch (lLevel) {
    case OPOS_CH_INTERNAL:
      prefix = "Internal HCheck: ";
      break;
    case OPOS_CH_EXTERNAL:
      prefix = "External HCheck: ";
      break;
    case OPOS_CH_INTERACTIVE:
      prefix = "Interactive HCheck: ";
      break;
    default:
      prefix = "HCheck " + std::to_string(lLevel) + ": ";
      break;
  }
  std::string text;
  // State errors are checked before the level, so a closed device reports "not open" even for an
  // invalid level.
  std::int32_t result = StateFailure();
  if (result == OPOS_E_CLOSED) {
    text = "Error - scale device not open";
  } else if (result == OPOS_E_NOTCLAIMED) {
    text = "Error - scale device not claimed";
  } else if (result == OPOS_E_DISABLED) {
    text = "Error - scale device not enabled";
  } else if (lLevel == OPOS_CH_INTERNAL) {
    const std::string status = ReadScaleStatus();
    if (status.empty()) {
      text = "Error - Invalid response from scale";
      result = OPOS_E_FAILURE;
    } else {
      text = "Success - Scale status is " + status;
    }
  } else if (lLevel == OPOS_CH_EXTERNAL) {
    text = "Error - Not supported by this scale";
    result = OPOS_E_ILLEGAL;
  } else if (lLevel == OPOS_CH_INTERACTIVE) {
    // The panel is shown modally, so CheckHealth returns only once it closes, with result still
    // OPOS_SUCCESS.
    LaunchInteractiveTest();
    text = "Test launched";
  } else {
    text = "Error - Invalid test level";
    result = OPOS_E_NOEXIST;
  }
  // The text is stored whether the check passed or not.
  mstr_CheckHealthText = prefix + text;
  return mlng_ResultCode = result;
}

void clsQLSCL::LaunchInteractiveTest() {
  // Clicks left from an earlier launch must not end this one.
  mbln_PanelCloseClicked = false;
  mbln_PanelZeroClicked = false;
  // The timer's first tick, after one second, starts the polling loop in mobj_timIT_Timer, which
  // then runs while the modal panel is up.
  mobj_timIT->SetInterval(1000);
  mobj_timIT->SetEnabled(true);
  mfrm_Panel->ShowModal();
  // A panel that could not be shown returns at once: no loop may start
  // behind it.
  if (mobj_timIT) mobj_timIT->SetEnabled(false);
}

void clsQLSCL::PausePanelLoop(std::uint32_t ms) {
  bool due = false;
  // The callback captures due by reference; pause is declared after due and so is destroyed first,
  // before due goes out of scope.
  std::unique_ptr<Timer> pause = env_.pump.CreateTimer([&due] { due = true; });
  pause->SetInterval(ms);
  pause->SetEnabled(true);
  // Pumping messages while waiting lets a Close click, or the panel being hidden, cut the pause
  // short.
  while (!due && !mbln_PanelCloseClicked && mfrm_Panel && mfrm_Panel->Visible())
    env_.pump.WaitForEvents(nullptr);
}

void clsQLSCL::mobj_timIT_Timer() {
  // The timer fires only once; the loop below then polls until the panel is hidden.
  mobj_timIT->SetEnabled(false);
  InteractiveTestPanel& panel = *mfrm_Panel;
  using Label = InteractiveTestPanel::Label;
  panel.SetCaption(Label::WeightDisplay, "");
  panel.SetVisible(Label::CenterZero, false);
  do {
    // A Close click hides the panel; continue jumps to the while test, which sees the panel hidden
    // and ends the loop.
    if (mbln_PanelCloseClicked) {
      mbln_PanelCloseClicked = false;
      panel.Hide();
      continue;
    }
    // A Zero click takes the place of that pass's weight read, so the weight caption keeps its
    // earlier value until the next pass.
    if (mbln_PanelZeroClicked) {
      mbln_PanelZeroClicked = false;
      ZeroScaleCommand();
    } else {
      const std::string weight = ReadWeightText();
      // "Error" is shown for a failed transmission or a receive time-out; other failures show
      // whatever ReadWeightText returned.
      panel.SetCaption(Label::WeightDisplay,
                       mbln_TxFailed || mlng_RxStatus == QL_ESCAL_RXDTIMEOUT ? "Error" : weight);
    }
    // A failed transmission returns without waiting; pause as a silent
    // scale would, so that the loop does not spin.
    if (mbln_TxFailed) PausePanelLoop(kRxTimeoutMs);
    // The status captions are refreshed on every pass from the fields as they stand after the zero
    // or the read.
    panel.SetCaption(Label::UOM, mstr_WeightUnitText);
    panel.SetVisible(Label::CenterZero, mbln_CenterOfZero);
    panel.SetCaption(Label::Capacity, std::to_string(mlng_MaximumWeight));
    panel.SetCaption(Label::Stable, mbln_Motion ? "MOTION" : "STABLE");
    panel.SetVisible(Label::Overcapacity, mbln_OverCapacity);
    panel.SetVisible(Label::Undercapacity, mbln_UnderCapacity);
  } while (panel.Visible());
}

}  // namespace ql
