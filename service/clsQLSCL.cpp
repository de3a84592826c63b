// Instance creation and destruction, the small state procedures, indexed
// property access and the event ring.
#include "service/clsQLSCL.h"

#include <stdexcept>
#include <string>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"

namespace ql {

namespace {
// Maps a C++ bool onto the OPOS long boolean that the numeric property reads hand back.
std::int32_t AsLongBool(bool b) { return b ? OPOS_TRUE : OPOS_FALSE; }

// The serial control the instance holds: the environment's, or its own.
std::unique_ptr<formCOMMS> LoadCommsForm(const ServiceEnvironment& env) {
  auto form = std::make_unique<formCOMMS>();
  // A port supplied by the environment is only borrowed. The owned member stays empty, so
  // destroying the form leaves that port alone.
  if (env.serialPort != nullptr) {
    form->MSComm1 = env.serialPort;
  } else {
    // The core knows no platform: its host says which port to make.
    if (!env.createSerialPort)
      throw std::invalid_argument("a service object needs a serial port or a way to make one");
    // A port the host makes is kept in owned, and MSComm1 points into it, so that pointer is good
    // only as long as the form lives.
    form->owned = env.createSerialPort();
    form->MSComm1 = form->owned.get();
  }
  return form;
}
}  // namespace

// The line is given three callbacks bound to this instance: a test of whether exchange tracing is
// on, a trace writer, and the check that notes when the device has gone.
clsQLSCL::clsQLSCL(const ServiceEnvironment& environment, const ComponentVersion& version)
    : env_(environment),
      profile_(environment.registry),
      version_(version),
      line_(environment.pump,
            {[this] { return Tracing(TraceLevel::Exchanges); },
             [this](const std::string& text) { Trace(TraceLevel::Exchanges, text); },
             [this] { NoteIfDeviceGone(); }}) {
  // At this point mint_UposMinor still holds its default of 6, so the version reported from
  // construction is the build's own.
  SetVersionAndDescriptions();
  mstr_DeviceName = "Quarlon scale";
  mstr_DeviceDescription = "Quarlon scale with ECR/OPOS serial protocol.";
  // No power reporting, so SetPropertyNumber refuses every PowerNotify request while this stays 0.
  mlng_CapPowerReporting = 0;

  MessagePump& pump = env_.pump;
  // A tick holds the instance until its handler returns: the control object
  // may let go of it from a callback made in there. The hold may be the last
  // reference, so nothing of the instance is touched once it is dropped.
  auto held = [this](void (clsQLSCL::*handler)()) {
    return [this, handler] {
      // When the environment gives no way to hold the instance, the handler runs unheld.
      const InstanceHold hold = env_.holdInstance ? env_.holdInstance() : nullptr;
      (this->*handler)();
    };
  };
  mobj_timStateMachine = pump.CreateTimer(held(&clsQLSCL::StateMachineTick));
  mobj_timStableReading = pump.CreateTimer(held(&clsQLSCL::mobj_timStableReading_Timer));
  mobj_timClaimTimer = pump.CreateTimer(held(&clsQLSCL::mobj_timClaimTimer_Timer));
  mobj_timAsyncModeTimer = pump.CreateTimer(held(&clsQLSCL::mobj_timAsyncModeTimer_Timer));
  mobj_timRxDTimer = pump.CreateTimer(held(&clsQLSCL::mobj_timRxDTimer_Timer));
  mobj_timIT = pump.CreateTimer(held(&clsQLSCL::mobj_timIT_Timer));
  watchTimer_ = pump.CreateTimer(held(&clsQLSCL::WatchTick));
  // These three timers are stopped explicitly. The reply wait gets the scale's reply timeout and
  // the test panel's timer a one-second period, while the heartbeat is left for StartStateMachine
  // to set and start.
  watchTimer_->SetEnabled(false);
  mobj_timRxDTimer->SetEnabled(false);
  mobj_timRxDTimer->SetInterval(kRxTimeoutMs);
  mobj_timIT->SetEnabled(false);
  mobj_timIT->SetInterval(1000);

  // A throw here ends construction. The timers already made are freed by their own unique_ptrs,
  // because ~clsQLSCL does not run for a constructor that threw.
  mfrm_COMMS = LoadCommsForm(env_);
  mobj_MSComm1 = mfrm_COMMS->MSComm1;
  // The line gets the port and the reply-wait timer. The destructor detaches both before either is
  // freed.
  line_.Attach(mobj_MSComm1, mobj_timRxDTimer.get());

  if (env_.createInteractiveTestPanel) mfrm_ITPANEL = env_.createInteractiveTestPanel();
  // The headless panel stands in when the host offers none, so mfrm_Panel is never null after
  // construction.
  if (!mfrm_ITPANEL) mfrm_ITPANEL = std::make_unique<HeadlessInteractiveTestPanel>();
  mfrm_Panel = mfrm_ITPANEL.get();
  // The panel buttons only raise flags, which the test panel's loop reads later.
  mfrm_Panel->OnZeroClick([this] { mobj_cmdZero_Click(); });
  mfrm_Panel->OnCloseClick([this] { mobj_cmdClose_Click(); });

  // Disabling the latch also zeroes the latched weight and prices.
  DisableTransactionLatch();
  mlng_State = OPOS_S_CLOSED;
  ResetEventQueue();
}

clsQLSCL::~clsQLSCL() {
  // An open device is neither disabled nor released: dropping the serial
  // control closes its port.
  mobj_ControlObject = nullptr;
  // Commits the counts while the trace log it reports to is still there.
  stats_.reset();
  claimRetryTimer_.reset();
  watchTimer_.reset();
  // The line is detached before the timers and the port are freed, so it never points at either
  // once they are gone.
  line_.Attach(nullptr, nullptr);
  // In the order the timer form let them go.
  mobj_timIT.reset();
  mobj_timRxDTimer.reset();
  mobj_timAsyncModeTimer.reset();
  mobj_timClaimTimer.reset();
  mobj_timStableReading.reset();
  mobj_timStateMachine.reset();
  // The raw port pointer is cleared before the form that may own the port is destroyed.
  mobj_MSComm1 = nullptr;
  mfrm_COMMS.reset();
  mfrm_Panel = nullptr;
  mfrm_ITPANEL.reset();
}

// The face chosen at open decides the minor number. For example, with a build version of 1.2.5 and
// the 1.14 face, the terms are computed from 1.14.5. With the 1.6 face, version_ is used
// unchanged.
void clsQLSCL::SetVersionAndDescriptions() {
  // The 1.14 face reports its own release; the build's revision stays.
  ComponentVersion reported = version_;
  if (mint_UposMinor >= 14) reported.minor = mint_UposMinor;
  VersionTerms terms = ComputeVersionTerms(reported);
  mlng_VersionMajor = terms.major;
  mlng_VersionMinor = terms.minor;
  mlng_VersionRevision = terms.revision;
  mlng_ServiceObjectVersion = terms.total;
  mstr_ServiceObjectDescription =
      std::string(kServiceObjectDescriptionPrefix) + ", Copyright (c) Quarlon";
}

void clsQLSCL::StartStateMachine() {
  // The heartbeat fires every kHeartbeatMs (100 ms), and each tick delivers at most one queued
  // event.
  mlng_State = OPOS_S_IDLE;
  mobj_timStateMachine->SetInterval(kHeartbeatMs);
  mobj_timStateMachine->SetEnabled(true);
}

void clsQLSCL::StopStateMachine() {
  // With the heartbeat stopped, queued events stay in the ring until it starts again.
  mlng_State = OPOS_S_CLOSED;
  mobj_timStateMachine->SetEnabled(false);
}

// Queued records are not erased: with head equal to tail and the empty flag set, their slots are
// simply overwritten later. DataCount returns to 0.
void clsQLSCL::ResetEventQueue() {
  mlng_QueueHead = 0;
  mlng_QueueTail = 0;
  mbln_QueueEmpty = true;
  mbln_QueueFull = false;
  mlng_DataCount = 0;
}

void clsQLSCL::ClearLatchedValues() {
  mlng_LatchedWeight = 0;
  mcur_LatchedUnitPrice = 0;
  mcur_LatchedSalesPrice = 0;
}

void clsQLSCL::EnableTransactionLatch() { mbln_TransactionLatch = true; }

void clsQLSCL::DisableTransactionLatch() {
  mbln_TransactionLatch = false;
  ClearLatchedValues();
}

// ---- Event ring ----

bool clsQLSCL::QueueEvent(std::int16_t kind, std::int32_t value1, std::int32_t value2,
                          std::int32_t value3, std::int32_t& value4) {
  // Kind 1 is described as data and anything else as an error. value4 is only copied into the
  // slot, never written back.
  auto describe = [&] {
    return kind == 1 ? "data " + std::to_string(value1)
                     : "error " + std::to_string(value1) + "/" + std::to_string(value2);
  };
  // The full check comes first, so a full ring refuses every event, whatever its kind, and the
  // caller gets false.
  if (mbln_QueueFull) {
    if (Tracing(TraceLevel::Events))
      Trace(TraceLevel::Events, "event dropped, queue full: " + describe());
    return false;
  }
  if (kind < 1 || kind > 2) return false;
  if (Tracing(TraceLevel::Events)) Trace(TraceLevel::Events, "event queued: " + describe());
  // The ring holds 101 records, slots 0 to 100. head == tail means either empty or full, and the
  // two flags tell which.
  mudt_EventQueue[mlng_QueueTail] = {kind, value1, value2, value3, value4};
  mlng_DataCount += 1;
  AdvanceQueueTail();
  // With AutoDisable on, each queued event also disables the device.
  if (mbln_AutoDisable) SetDeviceEnabled(false);
  return true;
}

void clsQLSCL::AdvanceQueueTail() {
  // Worked example: with head at 0 and 100 events queued, the tail sits at 100. The next event
  // wraps the tail to 0, which meets the head, so the ring is marked full with 101 events.
  mlng_QueueTail = mlng_QueueTail == kEventQueueLast ? 0 : mlng_QueueTail + 1;
  mbln_QueueEmpty = false;
  if (mlng_QueueTail == mlng_QueueHead) mbln_QueueFull = true;
}

bool clsQLSCL::DequeueEvent() {
  if (mbln_QueueEmpty) return false;
  mudt_CurrentEvent = mudt_EventQueue[mlng_QueueHead];
  mlng_DataCount -= 1;
  AdvanceQueueHead();
  return true;
}

void clsQLSCL::AdvanceQueueHead() {
  mlng_QueueHead = mlng_QueueHead == kEventQueueLast ? 0 : mlng_QueueHead + 1;
  // Taking one record frees a slot, so full always clears. The ring is empty once the head catches
  // the tail.
  mbln_QueueEmpty = mlng_QueueHead == mlng_QueueTail;
  mbln_QueueFull = false;
}

void clsQLSCL::StateMachineTick() {
  // An error state ends only on the first tick after its error event was handed over, never within
  // the delivery itself.
  if (mlng_State == OPOS_S_ERROR && mbln_ErrorEventDelivered) {
    mbln_ErrorEventDelivered = false;
    mlng_State = OPOS_S_IDLE;
  }
  DeliverHeldStatus();
  DeliverNextEvent();
}

void clsQLSCL::DeliverNextEvent() {
  // Either freeze flag, or DataEventEnabled being off, keeps events in the ring. The application
  // must set DataEventEnabled again after each delivery.
  if (mbln_QueueEmpty || mbln_COFreezeEvents || mbln_FreezeEvents || !mbln_DataEventEnabled) return;
  // Without a control object (a close whose release failed) events wait.
  if (mobj_ControlObject == nullptr) return;
  if (!DequeueEvent()) return;
  // A callback that cannot be made loses its event, as a handler that
  // ignored it would: the ring moves on and the gates end as after a
  // delivery, so a dead control object is not called again every tick.
  const EventRecord ev = mudt_CurrentEvent;
  ControlObject* control = mobj_ControlObject;
  if (Tracing(TraceLevel::Events))
    Trace(TraceLevel::Events, ev.kind == 1 ? "event delivered: data " + std::to_string(ev.value1)
                                           : "event delivered: error " + std::to_string(ev.value1) +
                                                 "/" + std::to_string(ev.value2));
  if (ev.kind == 1) {
    mlng_WeightData = ev.value1;
    mbln_DataEventEnabled = false;
    // Stopping the heartbeat before the callback keeps a tick from delivering another event while
    // the handler is still running.
    mobj_timStateMachine->SetEnabled(false);
    // The result of the call is ignored. A failed callback loses its event just as a successful
    // one does.
    CallControlObject([&] { return control->SOData(mlng_WeightData); });
  } else {
    mlng_ResultCode = ev.value1;
    mlng_ResultCodeExtended = ev.value2;
    std::int32_t errorLocus = ev.value3;
    // The handler may change the error response through put_mlng_pErrorResponse, since it reads
    // this member.
    mlng_pErrorResponse = ev.value4;
    mbln_DataEventEnabled = false;
    mobj_timStateMachine->SetEnabled(false);
    // The error state is set before SOError runs, so the handler sees the state as error.
    mlng_State = OPOS_S_ERROR;
    CallControlObject([&] {
      return control->SOError(mlng_ResultCode, mlng_ResultCodeExtended, errorLocus,
                              mlng_pErrorResponse);
    });
    // Set also when the call failed, so that the error state still ends.
    mbln_ErrorEventDelivered = true;
  }
  // A handler that closed the service has stopped the heartbeat for good.
  if (mbln_Opened && mobj_timStateMachine) mobj_timStateMachine->SetEnabled(true);
}

std::int32_t clsQLSCL::ClearInput() {
  // Queued input belongs to the claim, enabled or not.
  mlng_ResultCode = StateFailure(/*needEnabled=*/false);
  if (mlng_ResultCode == OPOS_SUCCESS) {
    ResetEventQueue();
    mbln_ErrorEventDelivered = false;
    mlng_State = OPOS_S_IDLE;
  }
  return mlng_ResultCode;
}

std::int32_t clsQLSCL::COFreezeEvents(std::int32_t bFreeze) {
  // Any nonzero value freezes. The call succeeds even while closed, since it only sets the flag.
  mbln_COFreezeEvents = bFreeze != 0;
  mlng_ResultCode = OPOS_SUCCESS;
  return OPOS_SUCCESS;
}

// ---- Indexed property access ----

void clsQLSCL::ReportProperty(const char* text, std::int32_t index) {
  MessageBoxRequest box;
  // The index is appended to the text, for example "Invalid numeric property index: 999".
  // ResultCode is left as it was.
  box.text = std::string(text) + std::to_string(index);
  box.title = kPropertyErrorTitle;
  box.icon = MsgIcon::Exclamation;
  box.buttons = MsgButtons::Ok;
  env_.dialogs.MessageBox(box);
}

std::int32_t clsQLSCL::GetPropertyNumber(std::int32_t lng_PropIndex) {
  std::int32_t upos = 0;
  // A 1.14 property is answered first and returns at once, so the switch below only sees the other
  // indices.
  if (GetUposProperty(lng_PropIndex, &upos)) return upos;
  auto open = [this](std::int32_t value) {
    if (!mbln_Opened) {
      mlng_ResultCode = OPOS_E_CLOSED;
      return std::int32_t{0};
    }
    mlng_ResultCode = OPOS_SUCCESS;
    return value;
  };
  switch (lng_PropIndex) {
    case pidx::Claimed:
      return open(AsLongBool(mbln_Claimed));
    case pidx::DataEventEnabled:
      return open(AsLongBool(mbln_DataEventEnabled));
    case pidx::DeviceEnabled:
      // DeviceEnabled checks in order: closed gives E_CLOSED, unclaimed gives E_NOTCLAIMED,
      // otherwise the flag is returned.
      if (!mbln_Opened) return open(0);
      if (!mbln_Claimed) {
        mlng_ResultCode = OPOS_E_NOTCLAIMED;
        return 0;
      }
      return open(AsLongBool(mbln_DeviceEnabled));
    case pidx::FreezeEvents:
      return open(AsLongBool(mbln_FreezeEvents));
    case pidx::OutputID:
      // OutputID and State answer even while closed and leave ResultCode untouched.
      return mlng_OutputID;
    case pidx::ResultCode:
      // Reading ResultCode while closed stores E_CLOSED and returns it.
      if (!mbln_Opened) mlng_ResultCode = OPOS_E_CLOSED;
      return mlng_ResultCode;
    case pidx::ResultCodeExtended:
      // While closed this reads 0, and ResultCode is not changed.
      return mbln_Opened ? mlng_ResultCodeExtended : 0;
    case pidx::ServiceObjectVersion:
      return open(mlng_ServiceObjectVersion);
    case pidx::State:
      return mlng_State;
    case pidx::AutoDisable:
      return open(AsLongBool(mbln_AutoDisable));
    case pidx::BinaryConversion:
      return open(mlng_BinaryConversion);
    case pidx::DataCount:
      return open(mlng_DataCount);
    case pidx::PowerNotify:
      return open(mlng_PowerNotify);
    case pidx::PowerState:
      return open(mlng_PowerState);
    case pidx::CapPowerReporting:
      return open(mlng_CapPowerReporting);
    case pidx::MaximumWeight:
      return open(mlng_MaximumWeight);
    case pidx::WeightUnit:
      return get_WeightUnit();
    case pidx::AsyncMode:
      return open(AsLongBool(mbln_AsyncMode));
    case pidx::MaxDisplayTextChars:
      return open(mlng_MaxDisplayTextChars);
    case pidx::TareWeight:
      return GetTareWeight();
    case pidx::CapDisplay:
      return open(AsLongBool(mbln_CapDisplay));
    case pidx::CapDisplayText:
      return open(AsLongBool(mbln_CapDisplayText));
    case pidx::CapPriceCalculating:
      return open(AsLongBool(mbln_CapPriceCalculating));
    case pidx::CapTareWeight:
      return open(AsLongBool(mbln_CapTareWeight));
    case pidx::CapZeroScale:
      return open(AsLongBool(mbln_CapZeroScale));
    default:
      // An unknown index shows a box, returns 0 and leaves ResultCode unchanged.
      ReportProperty("Invalid numeric property index: ", lng_PropIndex);
      return 0;
  }
}

std::string clsQLSCL::GetPropertyString(std::int32_t lng_PropIndex) {
  const std::string* value = nullptr;
  // The index is checked before the open state, so an unknown index shows its box even while
  // closed. A known one reads "[Error]" with E_CLOSED.
  switch (lng_PropIndex) {
    case pidx::CheckHealthText:
      value = &mstr_CheckHealthText;
      break;
    case pidx::DeviceDescription:
      value = &mstr_DeviceDescription;
      break;
    case pidx::DeviceName:
      value = &mstr_DeviceName;
      break;
    case pidx::ServiceObjectDescription:
      value = &mstr_ServiceObjectDescription;
      break;
    default:
      ReportProperty("Invalid string property index: ", lng_PropIndex);
      return "";
  }
  if (!mbln_Opened) {
    mlng_ResultCode = OPOS_E_CLOSED;
    return "[Error]";
  }
  mlng_ResultCode = OPOS_SUCCESS;
  return *value;
}

void clsQLSCL::SetPropertyNumber(std::int32_t lng_PropIndex, std::int32_t lng_Number) {
  // The 1.14 setters take their indices first, as on reads.
  if (SetUposProperty(lng_PropIndex, lng_Number)) return;
  auto setFlag = [this, lng_Number](bool& flag) {
    if (!mbln_Opened) {
      mlng_ResultCode = OPOS_E_CLOSED;
      return;
    }
    // Any nonzero number sets the flag, for example 5 sets it to true.
    flag = lng_Number != 0;
    mlng_ResultCode = OPOS_SUCCESS;
  };
  switch (lng_PropIndex) {
    case pidx::DataEventEnabled:
      setFlag(mbln_DataEventEnabled);
      return;
    case pidx::DeviceEnabled:
      // SetDeviceEnabled sets ResultCode itself.
      SetDeviceEnabled(lng_Number != 0);
      return;
    case pidx::FreezeEvents:
      setFlag(mbln_FreezeEvents);
      return;
    case pidx::AutoDisable:
      setFlag(mbln_AutoDisable);
      return;
    case pidx::AsyncMode:
      setFlag(mbln_AsyncMode);
      return;
    case pidx::BinaryConversion:
      if (!mbln_Opened) {
        mlng_ResultCode = OPOS_E_CLOSED;
        return;
      }
      // Only 0 is accepted. The stored value stays 0 either way, so setting 1 leaves it at 0 and
      // gives E_ILLEGAL.
      mlng_BinaryConversion = 0;
      mlng_ResultCode = lng_Number == 0 ? OPOS_SUCCESS : OPOS_E_ILLEGAL;
      return;
    case pidx::PowerNotify:
      // A request is accepted only while the device is disabled, the capability is nonzero and the
      // value is 0 or 1. Any other request resets PowerNotify to 0 with E_ILLEGAL.
      if (!mbln_DeviceEnabled && mlng_CapPowerReporting != 0 &&
          (lng_Number == 0 || lng_Number == 1)) {
        mlng_PowerNotify = lng_Number;
        mlng_ResultCode = OPOS_SUCCESS;
      } else {
        mlng_PowerNotify = 0;
        mlng_ResultCode = OPOS_E_ILLEGAL;
      }
      return;
    case pidx::TareWeight:
      SetTareWeight(lng_Number);
      return;
    case pidx::Claimed:
    case pidx::OutputID:
    case pidx::ResultCode:
    case pidx::ResultCodeExtended:
    case pidx::ServiceObjectVersion:
    case pidx::State:
    case pidx::DataCount:
    case pidx::PowerState:
    case pidx::CapPowerReporting:
    case pidx::MaximumWeight:
    case pidx::WeightUnit:
    case pidx::MaxDisplayTextChars:
    case pidx::CapDisplay:
    case pidx::CapDisplayText:
    case pidx::CapPriceCalculating:
    case pidx::CapTareWeight:
    case pidx::CapZeroScale:
      // A write to a read-only index shows a box and leaves both the value and ResultCode
      // unchanged.
      ReportProperty("This is a read-only numeric property: ", lng_PropIndex);
      return;
    default:
      ReportProperty("Invalid numeric property index: ", lng_PropIndex);
      return;
  }
}

void clsQLSCL::SetPropertyString(std::int32_t lng_PropIndex, const std::string&) {
  // The string indices run contiguously from CheckHealthText to ServiceObjectDescription, and the
  // text is ignored: every string property is read-only.
  if (lng_PropIndex >= pidx::CheckHealthText && lng_PropIndex <= pidx::ServiceObjectDescription)
    ReportProperty("This is a read-only string property: ", lng_PropIndex);
  else
    ReportProperty("Invalid string property index: ", lng_PropIndex);
}

std::int32_t clsQLSCL::get_WeightUnit() {
  if (!mbln_Opened) {
    mlng_ResultCode = OPOS_E_CLOSED;
    return 0;
  }
  mlng_ResultCode = OPOS_SUCCESS;
  return mlng_WeightUnit;
}

// WeightUnits answers exactly as WeightUnit, including the E_CLOSED check.
std::int32_t clsQLSCL::get_WeightUnits() { return get_WeightUnit(); }

}  // namespace ql
