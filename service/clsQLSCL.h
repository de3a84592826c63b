// clsQLSCL: the OPOS Scale service object of the Quarlon scale, as portable
// C++. The control object reaches the instance only through ServiceObject;
// the COM shell also asks which control object the instance holds. The rest
// is private (tests look further through clsQLSCLTestPeer).
//
// Errors: every member returns its OPOS result code and sets ResultCode
// (and ResultCodeExtended where it has one); the procedures below return
// bool, the serial link turning SerialError into false and a message box.
// Only ConversionError (OpenService) and VersionOverflowError (creation)
// leave as exceptions (contract/ServiceErrors.h).
//
// Where the procedures live:
//   clsQLSCL.cpp         creation and teardown (the six timers), the state
//                        machine, the event ring and its delivery,
//                        ClearInput, COFreezeEvents, the indexed
//                        properties, WeightUnit
//   DeviceLifecycle.cpp  OpenService, CloseService, ClaimDevice,
//                        ReleaseDevice, SetDeviceEnabled, profile numbers
//                        (read by common/Numbers)
//   SerialLink.cpp       port settings, open and close, transmit, the reply
//                        wait and the line's sharing between exchanges
//   ScaleCommands.cpp    the scale's command set and its reply parsers,
//                        protocol recognition, price and tare formats
//   Sequencer.cpp        ReadWeight: the synchronous loop, the asynchronous
//                        sequencer and their timers; the state test every
//                        call makes (StateFailure)
//   ScaleOperations.cpp  ZeroScale, DisplayText, prices, tare, DirectIO and
//                        the latch, CheckHealth and the test panel's loop
//   UposFace.cpp         the UnifiedPOS 1.14 face: its properties and
//                        methods, live weight and status events
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common/Dialogs.h"
#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/ScaleReply.h"
#include "common/SerialPort.h"
#include "common/basWinReg.h"
#include "contract/ServiceObject.h"
#include "service/DeviceStatistics.h"
#include "service/InteractiveTestPanel.h"
#include "service/ScaleLine.h"
#include "service/ServiceEnvironment.h"
#include "service/ServiceVersion.h"

namespace ql {

struct ScaleStatus;
struct WeightLine;

// One queued event: kind 1 data, 2 error.
struct EventRecord {
  std::int16_t kind = 0;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  std::int32_t value3 = 0;
  std::int32_t value4 = 0;
};

inline constexpr std::int32_t kEventQueueLast = 100;  // slots 0 to 100

// The hidden timer form's caption; the instance owns its six timers itself
// (mobj_tim*).
struct formTIMERS {
  static constexpr const char* kCaption = "Timers for various Service Object functions.";
};

// The hidden serial form: the instance's serial port.
struct formCOMMS {
  static constexpr const char* kCaption = "Comm controls for various Service Object functions.";
  std::unique_ptr<SerialPort> owned;
  SerialPort* MSComm1 = nullptr;
};

inline constexpr const char* kServiceObjectDescriptionPrefix =
    "QLBalanceSvc - OPOS Scale Service Object";
inline constexpr const char* kCommsErrorTitle = "Quarlon Scale Service Object Communications Error";
inline constexpr const char* kPropertyErrorTitle = "Quarlon Scale Service Object Error";
inline constexpr std::uint32_t kHeartbeatMs = 100;
inline constexpr std::uint32_t kRxTimeoutMs = kScaleReplyTimeoutMs;
// Pause between two attempts of a waiting claim, so that the wait sleeps.
inline constexpr std::uint32_t kClaimRetryMs = 100;

class clsQLSCL : public ServiceObject {
 public:
  // Raises VersionOverflowError when the version numbers do not fit.
  explicit clsQLSCL(const ServiceEnvironment& environment,
                    const ComponentVersion& version = ServiceComponentVersion());
  ~clsQLSCL() override;
  clsQLSCL(const clsQLSCL&) = delete;
  clsQLSCL& operator=(const clsQLSCL&) = delete;

  // ---- The interface ----
  std::int32_t get_mlng_pErrorResponse() override { return mlng_pErrorResponse; }
  void put_mlng_pErrorResponse(std::int32_t value) override { mlng_pErrorResponse = value; }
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
  std::int32_t GetOpenResult() override { return mlng_OpenResult; }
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
  Currency GetSalesPrice() override { return get_SalesPrice(); }
  Currency GetUnitPrice() override { return get_UnitPrice(); }
  void SetUnitPrice(Currency cup) override { put_UnitPrice(cup); }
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

  // ---- For the COM shell, which keeps the control object alive ----
  // The control object the instance calls back: the one the last open
  // offered, even when that open failed (not when already open); null once
  // CloseService let go of it.
  ControlObject* CurrentControlObject() const { return mobj_ControlObject; }
  // The instance stops calling back; the shell is about to release it.
  void ForgetControlObject() { mobj_ControlObject = nullptr; }

  // ---- Text procedures: no state, so anyone may use them ----
  static std::int16_t PortNameToNumber(const std::string& name);
  static std::string BuildCommSettings(const std::string& baud, const std::string& parity,
                                       const std::string& dataBits, const std::string& stopBits);
  static bool YesToBoolean(const std::string& text);
  static std::int16_t FindUnitPosition(const std::string& reply);
  static std::int32_t UnitTextToWeightUnit(const std::string& text);
  static std::string ValidatePriceText(const std::string& text);
  static bool IsDigitChar(char c);

 private:
  friend class clsQLSCLTestPeer;
  friend class TracedServiceObject;  // reads the result codes it logs

  std::int32_t mlng_pErrorResponse = 0;

  // ---- Instance procedures ----
  void StartStateMachine();
  void StopStateMachine();
  void ResetEventQueue();
  void ClearLatchedValues();
  void EnableTransactionLatch();
  void DisableTransactionLatch();
  void SetDeviceEnabled(bool value);

  // Event ring.
  bool QueueEvent(std::int16_t kind, std::int32_t value1, std::int32_t value2, std::int32_t value3,
                  std::int32_t& value4);
  bool DequeueEvent();
  void AdvanceQueueTail();
  void AdvanceQueueHead();
  void StateMachineTick();
  void DeliverNextEvent();

  // Serial link.
  bool SetCommPort(std::int16_t port);
  bool SetCommSettings(const std::string& settings);
  bool QL_OpenSerialPort(std::int16_t port);
  bool QL_CloseSerialPort();
  // wanted: whether the command is still to go out once the line is free.
  bool QL_TransmitToScale(const std::string& text, const std::function<bool()>& wanted = {});
  std::string QL_ReceiveFromScale();
  std::string SendCommand(const std::string& command);
  void mobj_timRxDTimer_Timer();
  void mobj_timClaimTimer_Timer();

  // Command set and reply decoding.
  std::string ReadScaleStatus();
  std::string ReadWeightText();
  void ZeroScaleCommand();
  bool ReadScaleAttributes();
  bool SendUnitPrice(const std::string& priceText);
  bool SendTareWeight(const std::string& tareText);
  bool SendDisplayText(const std::string& text);
  bool ReadTareWeight();
  bool ReadSalesPrice();
  bool ReadUnitPrice();
  // The decoders themselves keep nothing (service/ReplyDecoding.h); these
  // write what one decoded reply says into the members, all of it at once.
  void ApplyStatus(const ScaleStatus& status);
  void ApplyUnit(const WeightLine& line);
  bool EvaluateWeightReply(const std::string& reply);
  bool EvaluateTransactionReply(const std::string& reply);
  // Recognises the protocol after a framed status reply; False when the
  // enquiry or the attribute queries got no reply.
  bool RecognizeProtocol();

  // Reading engines.
  bool ReadWeightSync(std::int32_t T);
  bool ReadTransactionSync(std::int32_t T);
  void AsyncReadStep();
  void AsyncReadStepOnce();
  // Ends an asynchronous read where it stands, with no event: the device
  // was released or disabled under it.
  void StopAsyncRead();
  void mobj_timAsyncModeTimer_Timer();
  void mobj_timStableReading_Timer();

  // Scale operations reached through the tare property index.
  std::int32_t GetTareWeight();
  void SetTareWeight(std::int32_t newTare);

  // Health check and the interactive test panel.
  void LaunchInteractiveTest();
  void mobj_timIT_Timer();
  void mobj_cmdZero_Click() { mbln_PanelZeroClicked = true; }
  void mobj_cmdClose_Click() { mbln_PanelCloseClicked = true; }

  // ---- State ----
  ControlObject* mobj_ControlObject = nullptr;
  std::unique_ptr<formCOMMS> mfrm_COMMS;
  std::unique_ptr<InteractiveTestPanel> mfrm_ITPANEL;
  InteractiveTestPanel* mfrm_Panel = nullptr;

  std::string mstr_ProfileName;
  std::string mstr_DeviceClass;
  std::string mstr_SerialPort, mstr_BaudRate, mstr_DataBits, mstr_Parity;
  std::string mstr_InitialMaximumWeight, mstr_InitialWeightUnits, mstr_InitialCapDisplay,
      mstr_InitialCapDisplayText, mstr_InitialCapPriceCalculating, mstr_InitialCapTareWeight,
      mstr_InitialCapZeroScale, mstr_InitialMaxDisplayTextChars;
  std::int16_t mint_CommPort = 0;
  std::string mstr_CommSettings;
  bool mbln_ClaimTimedOut = false;
  std::int16_t mint_Protocol = 0;
  std::int32_t mlng_VersionMajor = 0, mlng_VersionMinor = 0, mlng_VersionRevision = 0;
  bool mbln_Opened = false;
  bool mbln_AutoDisable = false, mbln_DataEventEnabled = false, mbln_FreezeEvents = false,
       mbln_COFreezeEvents = false;
  std::int32_t mlng_DataCount = 0;
  std::int32_t mlng_BinaryConversion = 0;
  std::int32_t mlng_CapPowerReporting = 0;
  std::string mstr_CheckHealthText;
  bool mbln_Claimed = false;
  bool mbln_DeviceEnabled = false;
  std::int32_t mlng_OutputID = 0;
  std::int32_t mlng_OpenResult = 0;
  std::int32_t mlng_PowerNotify = 0, mlng_PowerState = 0;
  std::int32_t mlng_ResultCode = 0, mlng_ResultCodeExtended = 0;
  std::int32_t mlng_State = 1;  // OPOS_S_CLOSED
  std::string mstr_ServiceObjectDescription;
  std::int32_t mlng_ServiceObjectVersion = 0;
  std::string mstr_DeviceDescription = "Quarlon scale with ECR/OPOS serial protocol.";
  std::string mstr_DeviceName = "Quarlon scale";
  bool mbln_CapDisplay = false, mbln_CapDisplayText = false, mbln_CapPriceCalculating = false,
       mbln_CapTareWeight = false, mbln_CapZeroScale = false;
  bool mbln_AsyncMode = false;
  std::int32_t mlng_MaxDisplayTextChars = 0, mlng_MaximumWeight = 0;
  std::int32_t mlng_WeightUnit = 0;
  Currency mcur_SalesPrice = 0, mcur_UnitPrice = 0;
  std::int32_t mlng_TareWeight = 0, mlng_WeightData = 0;
  bool mbln_PanelCloseClicked = false, mbln_PanelZeroClicked = false;
  bool mbln_ZeroValid = false;
  bool mbln_TransactionLatch = false;
  std::int32_t mlng_LatchedWeight = 0;
  Currency mcur_LatchedUnitPrice = 0, mcur_LatchedSalesPrice = 0;

  // Event ring.
  std::array<EventRecord, kEventQueueLast + 1> mudt_EventQueue{};
  EventRecord mudt_CurrentEvent;
  std::int32_t mlng_QueueHead = 0, mlng_QueueTail = 0;
  bool mbln_QueueEmpty = true, mbln_QueueFull = false;
  bool mbln_ErrorEventDelivered = false;

  // Serial link.
  std::string mstr_LastCommand;
  bool mbln_RxWaiting = false, mbln_RxComplete = false;
  std::int32_t mlng_RxStatus = 0;

  // Last status line and weight unit.
  bool mbln_Motion = false, mbln_CenterOfZero = false, mbln_UnderCapacity = false,
       mbln_OverCapacity = false, mbln_CalibrationError = false, mbln_InitialZeroError = false;
  std::string mstr_WeightUnitText;

  // Sequencer.
  std::int16_t mint_SeqState = 0;
  std::int32_t mlng_AsyncTimeout = 0;
  std::string mstr_AsyncRxBuffer;
  bool mbln_StableReadTimedOut = false;
  bool mbln_ReadFatal = false;
  // The stable-reading timer restarts when armed again, so a timed
  // asynchronous read arms it for its first attempt only.
  bool mbln_AsyncStableArmed = false;
  // The running asynchronous read: its number (each read and each stop
  // counts one) and the outcome it reports.
  std::uint32_t masyncReadNumber_ = 0;
  struct {
    std::int32_t weight = 0;
    std::int32_t extended = 0;
  } masyncOutcome_;
  // The last QL_TransmitToScale failed: no wait took place.
  bool mbln_TxFailed = false;

  // The six timers, made at creation and held until destruction (null only
  // while the instance is being destroyed); the serial control, bound at
  // creation.
  std::unique_ptr<Timer> mobj_timStateMachine;  // the heartbeat
  std::unique_ptr<Timer> mobj_timStableReading;
  std::unique_ptr<Timer> mobj_timClaimTimer;
  std::unique_ptr<Timer> mobj_timAsyncModeTimer;
  std::unique_ptr<Timer> mobj_timRxDTimer;
  std::unique_ptr<Timer> mobj_timIT;
  SerialPort* mobj_MSComm1 = nullptr;

  void SetVersionAndDescriptions();
  // Stops what a session left running and clears its event gates.
  void EndSessionActivity();
  // The communications box; while the device is gone, only the first of
  // the outage shows.
  void ShowCommsError(const std::string& text);
  // Notes an outage when the port says its device went away.
  void NoteIfDeviceGone();
  // At the start of an exchange in an outage: reopens the port once. False,
  // with the system's reason, while the device is not back.
  bool ReopenGonePort(std::string* reason);
  // The port opened quietly: the system's reason when it could not be.
  bool OpenSerialPort(std::int16_t port, std::string* failure);

  void ReportProperty(const char* text, std::int32_t index);
  // Sleeps, pumping, for one claim retry pause or until the claim times out.
  void PauseBeforeClaimRetry(bool timed);
  // One attempt of the synchronous loop with W or X.
  bool ReadAttempt(char command);
  bool ReadSync(char command, std::int32_t T);
  // The one state test of the calls: OPOS_E_CLOSED, OPOS_E_NOTCLAIMED and,
  // where the call needs the device enabled, OPOS_E_DISABLED, in that
  // order; OPOS_SUCCESS when none applies.
  std::int32_t StateFailure(bool needEnabled = true) const;
  // Sets StateFailure's result; false when one applies.
  bool GuardOpenClaimedEnabled();
  // A callback that raised counts as one that could not be made.
  template <typename F>
  static bool CallControlObject(F call) {
    try {
      return call();
    } catch (...) {
      return false;
    }
  }
  // Sleeps, pumping, up to ms or until the panel closes.
  void PausePanelLoop(std::uint32_t ms);

  // ---- The UnifiedPOS 1.14 face (UposFace.cpp) ----
  // The face the profile chose at open (6 or 14): the release reported in
  // ServiceObjectVersion and what the instance answers beyond 1.6.
  std::int32_t mint_UposMinor = 6;
  bool Upos114() const { return mbln_Opened && mint_UposMinor >= 14; }
  // Reads UposVersion; false (with the trace record) for an unknown value.
  bool ReadUposVersion(const std::string& text);
  // The 1.14 properties: true when the index is one of them (and the face
  // is 1.14), with the value or the code set.
  bool GetUposProperty(std::int32_t index, std::int32_t* value);
  bool SetUposProperty(std::int32_t index, std::int32_t value);
  // The state test of the 1.14 methods: OPOS_SUCCESS or the code to give.
  std::int32_t UposMethodFailure(bool needClaim, bool needEnabled) const;
  // What a method the scale's protocol cannot serve answers.
  std::int32_t Unsupported();
  std::int32_t mlng_StatusNotify = 1;  // SCAL_SN_DISABLED

  // Statistics of a device opened with the 1.14 face: null otherwise, or
  // when its store could not be opened. Each read counts and commits once.
  std::unique_ptr<DeviceStatistics> stats_;
  std::optional<std::uint64_t> claimedSinceMs_, enabledSinceMs_;
  std::string mstr_ModelNumber;  // the profile's, for the statistics
  // The statistics methods: the state test, then call on the store with a
  // slot for ResultCodeExtended.
  std::int32_t StatisticsCall(
      const std::function<std::int32_t(DeviceStatistics&, std::int32_t*)>& call);
  void OpenStatistics();
  void CloseStatistics();
  // A read's outcome: a weight, or why not (its extended code).
  void CountRead(bool usable, std::int32_t extended);
  // Adds the time claimed and enabled up to now.
  void CountTime();
  std::int32_t mlng_ScaleLiveWeight = 0;

  // Live weight: while the device is enabled with StatusNotify on, a timer
  // asks the scale for its weight each kWatchPeriodMs when the line is
  // free, and raises a status event for every change it sees.
  void StartWatching();
  void StopWatching();
  void WatchTick();
  // One watch exchange; false when it could not be made or its answer
  // cannot be trusted as the scale's state now.
  bool WatchExchange(std::int32_t* status, std::int32_t* weight);
  void RaiseStatus(std::int32_t status, std::int32_t weight);
  // Calls the control object back; false when the handler stopped the watch.
  bool Deliver(std::int32_t status, std::int32_t weight);
  // After a thaw: the held states in order, then a fresh look.
  void DeliverHeldStatus();
  std::unique_ptr<Timer> watchTimer_;
  bool watching_ = false;
  std::uint32_t watchRound_ = 0;  // each start and stop counts one
  bool watchBusy_ = false;        // a watch exchange is under way
  // Exchanges the application's calls have written: a watch answer that
  // came before one of them is no longer the scale's state.
  std::uint64_t callExchanges_ = 0;
  std::int32_t watchLastStatus_ = 0;  // the last raised, 0 before the first
  std::int32_t watchLastWeight_ = 0;
  struct StatusEvent {
    std::int32_t status = 0;
    std::int32_t weight = 0;
  };
  // Status events held while events are frozen (or no control object is
  // there); the oldest go first when too many wait, so that a frozen
  // application costs bounded memory.
  std::deque<StatusEvent> heldStatus_;

  ServiceEnvironment env_;
  // The trace log at a level; nothing is formatted for a level that is off.
  bool Tracing(TraceLevel level) const { return env_.trace && env_.trace->On(level); }
  void Trace(TraceLevel level, const std::string& text) { env_.trace->Write(level, text); }
  basWinReg profile_;
  ComponentVersion version_;
  std::unique_ptr<Timer> claimRetryTimer_;
  bool claimRetryDue_ = false;

  // The line to the scale: the port, what is owed on it, the trust rule.
  ScaleLine line_;
  std::shared_ptr<ScaleLine::Exchange> sentExchange_;   // sent, not yet awaited
  std::shared_ptr<ScaleLine::Exchange> asyncExchange_;  // the asynchronous read's
  // The status a command got without being sent: the line was not in step.
  std::int32_t unsentStatus_ = 0;
  // The device went away under the open port (a USB adapter unplugged) and
  // the port has not been opened since. An open port stays dead after the
  // device comes back, so the next exchange reopens it, once per call; an
  // unattended lane gets one box for the whole outage, not one per call.
  bool portGone_ = false;
  bool outageBoxShown_ = false;
};

// The communications message for a port that would not open, with the
// system's reason on a line of its own.
std::string OpenPortFailureText(std::int16_t port, const std::string& reason);
// Price argument of P: no trailing zeros, no point for whole amounts, "0.00"
// for zero.
std::string FormatUnitPriceArgument(Currency price);
// Tare argument of T: "00.000" in units.
std::string FormatTareArgument(std::int32_t thousandths);
// The value of a price text in ten-thousandths; 0 when it is not a price or
// does not fit.
Currency PriceTextToCurrency(const std::string& text);
// A profile's numeric text as a Long; raises ConversionError naming the value.
std::int32_t ConvertProfileLong(const std::string& text, const std::string& valueName);

}  // namespace ql
