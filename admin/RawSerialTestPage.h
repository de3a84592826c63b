// The "Scale Test" page: raw scale commands over the page's own serial port,
// the reply shown with its control characters spelled out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AdminApp.h"
#include "admin/Lists.h"
#include "admin/View.h"
#include "common/MessagePump.h"
#include "common/SerialPort.h"

namespace ql::admin {

struct ScaleFunction {
  const char* item;     // as listed
  const char* command;  // sent with a carriage return appended
};
const std::vector<ScaleFunction>& ScaleFunctions();

// Settings text of the port control from list positions, e.g. 9600,e,7,1.
std::string ScaleTestSettings(int baudIndex, int dataBitsIndex, int parityIndex);

class RawSerialTestPage {
 public:
  // port plays MSComm1; the page's timer runs on pump.
  RawSerialTestPage(AdminApp& app, View& view, ql::SerialPort& port, ql::MessagePump& pump);

  void cmdScaleTestSend_Click();
  void timCommTimeout_Timer();
  // Clears the selection of the five lists, as at window load.
  void ClearSelections();
  // Chooses the port and settings stored in the profile device; a list
  // whose stored text no item stands for keeps its choice.
  void ChooseProfileSettings(const std::string& device);
  // Only the port of the profile device, where the list offers it.
  void ChooseProfilePort(const std::string& device);
  // Ends a wait that is still running (the window is going away).
  void Form_Unload();
  // Reads the machine's ports again: an adapter plugged in while the tool
  // runs can be chosen. The port chosen stays chosen while it is listed.
  // Returns whether the list changed.
  bool RefreshPortList();

  // basScaleTest
  bool OpenTestPort(int port);
  bool TransmitToScale(const std::string& text);
  std::string ReceiveReply();
  std::string SendAndReceive(const std::string& command);
  bool CloseTestPort(int port);

  // The query that says whether the device pages hold the port.
  void SetDeviceHoldsPort(std::function<bool()> query) { deviceHoldsPort_ = std::move(query); }
  bool DeviceHoldsPort() const { return deviceHoldsPort_ && deviceHoldsPort_(); }
  bool RxWaiting() const { return gbln_RxWaiting; }
  bool RxComplete() const { return gbln_RxComplete; }

  bool UserSelected(std::string_view list, int index);
  bool UserClicked(std::string_view control);

  ListControl lstScaleTestSerialPort, lstScaleTestBaudRate, lstScaleTestDataBits,
      lstScaleTestParity, lstScaleTestScaleFunction;
  const std::string& Response() const { return response_; }

 private:
  int PortNameIndex(const std::string& name) const;
  void ShowResponse(const std::string& text);
  void ShowResponseFrom(int port, const std::string& settings, const std::string& text);
  void CommError(const std::string& text);
  // One line of the session's report for an exchange.
  void Record(int port, const std::string& settings, const std::string& command,
              const std::string& result, const std::string& reason, const std::string& reply,
              bool failed);

  AdminApp& app_;
  View& view_;
  ql::SerialPort& MSComm1;
  ql::MessagePump& pump_;
  std::unique_ptr<ql::Timer> timCommTimeout;
  std::string response_;
  bool sending_ = false;
  bool gbln_RxWaiting = false;
  bool gbln_RxComplete = false;
  std::function<bool()> deviceHoldsPort_;
  // The port list's names, item by item.
  std::vector<std::string> portNames_;
  // The last exchange's time-out passed with no whole reply.
  bool noReply_ = false;
  // The last exchange's command reached the port.
  bool sent_ = false;
  // The system's reason for the last port failure.
  std::string lastError_;
};

}  // namespace ql::admin
