// Open, claim, enable, release and close.
#include <cstdint>
#include <string>

#include "common/Numbers.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "contract/ServiceErrors.h"
#include "service/clsQLSCL.h"

namespace ql {

std::int32_t ConvertProfileLong(const std::string& text, const std::string& valueName) {
  std::int32_t value = 0;
  switch (RoundDecimalToLong(text, &value)) {
    case DecimalVerdict::Long:
      return value;
    case DecimalVerdict::Overflow:
      throw ConversionError("Overflow: profile value " + valueName + " \"" + text + "\"");
    case DecimalVerdict::NotANumber:
      break;
  }
  throw ConversionError("Type mismatch: profile value " + valueName + " \"" + text +
                        "\" is not a number");
}

std::int32_t clsQLSCL::OpenService(const std::string& str_DeviceClass,
                                   const std::string& str_DeviceName, ControlObject* pDispatch) {
  if (mbln_Opened) {
    mlng_OpenResult = OPOS_OR_ALREADYOPEN;
    return mlng_ResultCode = OPOS_E_ILLEGAL;
  }
  mobj_ControlObject = pDispatch;
  mstr_DeviceClass = str_DeviceClass;

  auto stayClosed = [this] {
    mbln_Opened = false;
    StopStateMachine();
    DisableTransactionLatch();
  };
  auto fail = [this, &stayClosed](std::int32_t openResult, std::int32_t resultCode) {
    mlng_OpenResult = openResult;
    stayClosed();
    return mlng_ResultCode = resultCode;
  };

  if (str_DeviceClass != profile::kDeviceClass) return fail(OPOS_ORS_NOTSUPPORTED, OPOS_E_NOEXIST);
  mstr_ProfileName = str_DeviceName;
  // A profile store that cannot be read (a registry file that does not
  // parse) offers no profile to open: the result of a missing profile, and
  // the store's message ("path:line: reason") shown once.
  auto unreadable = [&](const RegistryStoreError& e) {
    const std::int32_t rc = fail(OPOS_ORS_NOTSUPPORTED, OPOS_E_NOEXIST);
    MessageBoxRequest box;
    box.text = e.what();
    box.title = kPropertyErrorTitle;
    box.icon = MsgIcon::Exclamation;
    env_.dialogs.MessageBox(box);
    return rc;
  };
  std::int32_t exists = 0;
  try {
    exists = profile_.DeviceExists(mstr_DeviceClass, mstr_ProfileName);
  } catch (const RegistryStoreError& e) {
    return unreadable(e);
  }
  if (exists != 1) return fail(OPOS_ORS_NOTSUPPORTED, OPOS_E_NOEXIST);

  auto read = [this](const char* name, const char* def) {
    return profile_.GetProfileValue(mstr_DeviceClass, mstr_ProfileName, name, def);
  };
  try {
    mstr_SerialPort = read(profile::kSerialPort, "");
    mstr_BaudRate = read(profile::kBaudRate, "");
    mstr_DataBits = read(profile::kDataBits, "7");
    mstr_Parity = read(profile::kParity, "");
    mstr_InitialMaximumWeight = read(profile::kInitialMaximumWeight, "");
    mlng_MaximumWeight =
        ConvertProfileLong(mstr_InitialMaximumWeight, profile::kInitialMaximumWeight);
    mstr_InitialWeightUnits = read(profile::kInitialWeightUnits, "");
    mlng_WeightUnit = UnitTextToWeightUnit(mstr_InitialWeightUnits);
    mstr_InitialCapDisplay = read(profile::kInitialCapDisplay, "");
    mstr_InitialCapDisplayText = read(profile::kInitialCapDisplayText, "");
    mstr_InitialCapPriceCalculating = read(profile::kInitialCapPriceCalculating, "");
    mstr_InitialCapTareWeight = read(profile::kInitialCapTareWeight, "");
    mstr_InitialCapZeroScale = read(profile::kInitialCapZeroScale, "");
    mbln_CapDisplay = YesToBoolean(mstr_InitialCapDisplay);
    mbln_CapDisplayText = YesToBoolean(mstr_InitialCapDisplayText);
    mbln_CapPriceCalculating = YesToBoolean(mstr_InitialCapPriceCalculating);
    mbln_CapTareWeight = YesToBoolean(mstr_InitialCapTareWeight);
    mbln_CapZeroScale = YesToBoolean(mstr_InitialCapZeroScale);
    mstr_InitialMaxDisplayTextChars = read(profile::kInitialMaxDisplayTextChars, "");
    mlng_MaxDisplayTextChars =
        ConvertProfileLong(mstr_InitialMaxDisplayTextChars, profile::kInitialMaxDisplayTextChars);
    if (!ReadUposVersion(read(profile::kUposVersion, "")))
      return fail(OPOS_ORS_CONFIG, OPOS_E_ILLEGAL);
  } catch (const ConversionError&) {
    // The contract's one exception out of OpenService: the application
    // learns which profile value is wrong (the COM shell raises error 13
    // or 6 with the message). The instance stays closed all the same.
    stayClosed();
    throw;
  } catch (const RegistryStoreError& e) {
    return unreadable(e);
  }

  mint_CommPort = PortNameToNumber(mstr_SerialPort);
  if (!SetCommPort(mint_CommPort)) return fail(OPOS_ORS_NOPORT, OPOS_E_ILLEGAL);
  mstr_CommSettings = BuildCommSettings(mstr_BaudRate, mstr_Parity, mstr_DataBits, "1");
  if (!SetCommSettings(mstr_CommSettings)) return fail(OPOS_ORS_CONFIG, OPOS_E_ILLEGAL);

  mlng_OpenResult = 0;
  mlng_ResultCode = OPOS_SUCCESS;
  mlng_PowerState = OPOS_PS_UNKNOWN;
  mlng_BinaryConversion = 0;
  mcur_UnitPrice = 0;
  mcur_SalesPrice = 0;
  mstr_CheckHealthText.clear();
  mlng_DataCount = 0;
  mlng_StatusNotify = SCAL_SN_DISABLED;
  ResetEventQueue();
  // A closed instance may be opened again: close cleared these.
  SetVersionAndDescriptions();
  mstr_DeviceName = "Quarlon scale";
  mstr_DeviceDescription = "Quarlon scale with ECR/OPOS serial protocol.";
  mbln_Opened = true;
  OpenStatistics();
  StartStateMachine();
  return mlng_ResultCode;
}

std::int32_t clsQLSCL::CloseService() {
  if (!mbln_Opened) {
    DisableTransactionLatch();
    return mlng_ResultCode = OPOS_E_CLOSED;
  }
  mobj_ControlObject = nullptr;
  if (mbln_Claimed) {
    if (mbln_DeviceEnabled) SetDeviceEnabled(false);
    if (!mbln_DeviceEnabled) ReleaseDevice();
  }
  // A device released earlier while enabled counts as released: only a
  // claim that could not be given up keeps the service open.
  if (mbln_Claimed) {
    // Still open, with no control object: queued events wait undelivered.
    return mlng_ResultCode = OPOS_E_FAILURE;
  }
  mbln_AutoDisable = false;
  mlng_BinaryConversion = 0;
  mlng_CapPowerReporting = 0;
  mstr_CheckHealthText.clear();
  mbln_Claimed = mbln_DeviceEnabled = mbln_FreezeEvents = false;
  mlng_OutputID = mlng_OpenResult = mlng_PowerNotify = mlng_PowerState = 0;
  mlng_ResultCodeExtended = 0;
  StopStateMachine();
  mstr_ServiceObjectDescription.clear();
  mlng_ServiceObjectVersion = 0;
  mstr_DeviceDescription.clear();
  mstr_DeviceName.clear();
  mbln_CapDisplay = mbln_CapDisplayText = mbln_CapPriceCalculating = false;
  mbln_CapTareWeight = mbln_CapZeroScale = mbln_AsyncMode = false;
  mlng_MaxDisplayTextChars = mlng_MaximumWeight = mlng_TareWeight = mlng_WeightUnit = 0;
  mcur_SalesPrice = mcur_UnitPrice = 0;
  mbln_ZeroValid = false;
  ResetEventQueue();
  mlng_WeightData = 0;
  EndSessionActivity();
  CloseStatistics();
  mbln_Opened = false;
  mint_UposMinor = 6;
  mlng_StatusNotify = SCAL_SN_DISABLED;
  DisableTransactionLatch();
  return mlng_ResultCode = OPOS_SUCCESS;
}

void clsQLSCL::EndSessionActivity() {
  // A read still running, and the event gates, belong to the session that
  // ends: an instance opened again starts as a new one.
  StopAsyncRead();
  StopWatching();
  mbln_ReadFatal = false;
  mlng_AsyncTimeout = 0;
  mstr_AsyncRxBuffer.clear();
  mbln_DataEventEnabled = mbln_COFreezeEvents = mbln_ErrorEventDelivered = false;
  mlng_pErrorResponse = 0;
  mbln_Motion = mbln_CenterOfZero = mbln_UnderCapacity = mbln_OverCapacity = false;
  mbln_CalibrationError = mbln_InitialZeroError = false;
  mstr_WeightUnitText.clear();
  mint_Protocol = 0;
}

void clsQLSCL::PauseBeforeClaimRetry(bool timed) {
  if (!claimRetryTimer_) {
    claimRetryTimer_ = env_.pump.CreateTimer([this] {
      claimRetryTimer_->SetEnabled(false);
      claimRetryDue_ = true;
    });
    claimRetryTimer_->SetInterval(kClaimRetryMs);
  }
  claimRetryDue_ = false;
  claimRetryTimer_->SetEnabled(true);
  while (!claimRetryDue_ && !(timed && mbln_ClaimTimedOut)) env_.pump.WaitForEvents(nullptr);
  if (claimRetryTimer_) claimRetryTimer_->SetEnabled(false);
}

std::int32_t clsQLSCL::ClaimDevice(std::int32_t lng_Timeout) {
  if (!mbln_Opened || mbln_Claimed || lng_Timeout < OPOS_FOREVER)
    return mlng_ResultCode = OPOS_E_ILLEGAL;

  std::int32_t result = OPOS_E_TIMEOUT;
  if (lng_Timeout == 0) {
    result = QL_OpenSerialPort(mint_CommPort) ? OPOS_SUCCESS : OPOS_E_ILLEGAL;
  } else {
    const bool timed = lng_Timeout != OPOS_FOREVER;
    if (timed) {
      mobj_timClaimTimer->SetInterval(static_cast<std::uint32_t>(lng_Timeout));
      mbln_ClaimTimedOut = false;
      mobj_timClaimTimer->SetEnabled(true);
    }
    // The attempts are quiet: a box per attempt would stop the wait at every
    // one. A wait that ends without the port shows the last reason once.
    std::string reason;
    for (;;) {
      env_.pump.DoEvents();
      // The application's window stays live during the wait: a close from
      // inside it ends the claim, which would otherwise wait for ever.
      if (!mbln_Opened) break;
      if (OpenSerialPort(mint_CommPort, &reason)) break;
      if (timed && mbln_ClaimTimedOut) break;
      PauseBeforeClaimRetry(timed);
      if (timed && mbln_ClaimTimedOut) break;
    }
    if (timed) mobj_timClaimTimer->SetEnabled(false);
    if (!mbln_Opened) return mlng_ResultCode = OPOS_E_CLOSED;
    result = mobj_MSComm1->PortOpen() ? OPOS_SUCCESS : OPOS_E_TIMEOUT;
    if (result != OPOS_SUCCESS) ShowCommsError(OpenPortFailureText(mint_CommPort, reason));
  }
  mbln_Claimed = result == OPOS_SUCCESS;
  if (!mbln_Claimed) DisableTransactionLatch();
  if (mbln_Claimed && stats_) claimedSinceMs_ = env_.pump.NowMs();
  return mlng_ResultCode = result;
}

std::int32_t clsQLSCL::ReleaseDevice() {
  std::int32_t result = OPOS_E_ILLEGAL;
  // A read running asynchronously ends here, with no event: the device it
  // reads is no longer the application's.
  if (mbln_Opened && mbln_Claimed) {
    StopAsyncRead();
    StopWatching();
    CountTime();
    claimedSinceMs_.reset();
    enabledSinceMs_.reset();
  }
  if (mbln_Opened && mbln_Claimed && QL_CloseSerialPort()) {
    result = OPOS_SUCCESS;
    mbln_Claimed = false;
  }
  if (!mbln_Claimed) DisableTransactionLatch();
  return mlng_ResultCode = result;
}

void clsQLSCL::SetDeviceEnabled(bool value) {
  std::int32_t result = OPOS_SUCCESS, extended = 0;
  bool enabled = false;
  if (!mbln_Opened) {
    result = OPOS_E_CLOSED;
    extended = QL_ESCAL_NOTREADY;
  } else if (!mbln_Claimed) {
    result = OPOS_E_NOTCLAIMED;
    extended = QL_ESCAL_NOTREADY;
  } else if (value) {
    std::string reply = SendCommand(std::string(1, QL_CMD_STATUS));
    // A reply that came but was not framed is a bad packet, not a time-out;
    // a command that could not be sent got no reply at all.
    if (reply.empty() && !mbln_TxFailed && mlng_RxStatus == QL_ESCAL_RXDBADPACKET) {
      result = OPOS_E_FAILURE;
      extended = QL_ESCAL_RXDBADPACKET;
    } else if (reply.empty()) {
      result = OPOS_E_TIMEOUT;
      extended = QL_ESCAL_RXDTIMEOUT;
    } else if (reply.front() != QL_LF || reply.back() != QL_ETX || !RecognizeProtocol()) {
      result = OPOS_E_FAILURE;
      extended = QL_ESCAL_RXDBADPACKET;
    } else {
      enabled = true;
    }
  }
  // Disabled, the device reads nothing more, also asynchronously.
  if (!enabled) StopAsyncRead();
  mbln_DeviceEnabled = enabled;
  mlng_ResultCode = result;
  mlng_ResultCodeExtended = extended;
  if (!mbln_DeviceEnabled) DisableTransactionLatch();
  if (stats_) {
    CountTime();
    if (!mbln_DeviceEnabled)
      enabledSinceMs_.reset();
    else if (!enabledSinceMs_)
      enabledSinceMs_ = env_.pump.NowMs();
  }
  // Live weight runs while enabled; enabling again starts it afresh.
  if (mbln_DeviceEnabled && Upos114() && mlng_StatusNotify == SCAL_SN_ENABLED)
    StartWatching();
  else
    StopWatching();
}

}  // namespace ql
