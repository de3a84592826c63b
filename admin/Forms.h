// The administrator's small forms: the new-device dialog, the log file
// dialog and the About box.
#pragma once

#include <functional>
#include <string>

#include "admin/AdminApp.h"
#include "admin/View.h"

namespace ql::admin {

// winAddInstance: asks for the name of a new device.
class AddInstanceDialog {
 public:
  explicit AddInstanceDialog(AdminApp& app) : app_(app) {}

  void Form_Load(View& view);
  void Form_Activate();
  void Command1_Click();  // "&OK"
  void Command2_Click();  // "&Cancel"

  // The accepted name; empty unless "&OK" accepted one.
  const std::string& GetDevName() const { return mstr_DevName; }

 private:
  AdminApp& app_;
  View* view_ = nullptr;
  std::string mstr_DevName;
};

// winLogFile: edits the path of the log file.
class LogFileDialog {
 public:
  // False when the path was refused; the dialog then stays open.
  using SetLogFileFn = std::function<bool(const std::string& path)>;
  // mainLogFileLabel: what the main window's lblLogFile shows now.
  LogFileDialog(FormHost& host, std::string mainLogFileLabel, SetLogFileFn setLogFile)
      : host_(host),
        mainLogFileLabel_(std::move(mainLogFileLabel)),
        setLogFile_(std::move(setLogFile)) {}

  void Form_Load(View& view);
  void SetDefaultLogFile(const std::string& path);
  void btnBrowse_Click();
  void btnOk_Click();
  void btnCancel_Click();

 private:
  FormHost& host_;
  std::string mainLogFileLabel_;
  SetLogFileFn setLogFile_;
  View* view_ = nullptr;
};

// winAbout: the program's title, version and purpose.
class AboutBox {
 public:
  AboutBox(const ProgramVersion& version, HostedControlObject controlObject)
      : version_(version), controlObject_(std::move(controlObject)) {}

  void Form_Load(View& view);
  void cmdOK_Click();

  static const char* PartNumber();
  // Credits the control object that the device pages go through.
  static std::string CommentText(const HostedControlObject& controlObject);
  static const char* DisclaimerText();

 private:
  const ProgramVersion& version_;
  HostedControlObject controlObject_;
  View* view_ = nullptr;
};

}  // namespace ql::admin
