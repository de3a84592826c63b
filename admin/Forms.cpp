/*
 * Three small dialogs, each driven through the View it receives at load and through control names,
 * so Form_Load must run before any other handler, since view_ starts null. AddInstanceDialog keeps
 * a typed device name only when OK accepts it. LogFileDialog hands the typed path to its callback
 * and closes only when the callback accepts it. AboutBox fills its labels from the program version
 * and from the control object the device pages use.
 */
#include "admin/Forms.h"

#include "admin/Controls.h"

namespace ql::admin {

// --- winAddInstance ---------------------------------------------------------

void AddInstanceDialog::Form_Load(View& view) {
  view_ = &view;
  // Cleared at each load, so a dialog used again reports no name unless OK accepts one this time.
  mstr_DevName.clear();
  view_->SetText(ctl::winAddInstance, "New Device");
  view_->SetText(ctl::txtDevName, "");
}

void AddInstanceDialog::Form_Activate() { view_->SetFocus(ctl::txtDevName); }

void AddInstanceDialog::Command1_Click() {
  std::string name = view_->GetText(ctl::txtDevName);
  // Only the empty string is refused; a name made of blanks passes. On refusal the dialog stays
  // open.
  if (name.empty()) {
    app_.Box("Please enter a valid device name.");
    return;
  }
  // Stored just before Close, so Cancel leaves GetDevName empty.
  mstr_DevName = name;
  view_->Close();
}

void AddInstanceDialog::Command2_Click() { view_->Close(); }

// --- winLogFile -------------------------------------------------------------

void LogFileDialog::Form_Load(View& view) {
  view_ = &view;
  view_->SetText(ctl::winLogFile, "Log File");
  // The field starts from the main window's label. SetDefaultLogFile may replace it, but only
  // after this load has set view_.
  view_->SetText(ctl::txtLogFile, mainLogFileLabel_);
}

void LogFileDialog::SetDefaultLogFile(const std::string& path) {
  view_->SetText(ctl::txtLogFile, path);
}

void LogFileDialog::btnBrowse_Click() {
  // The current text is offered as the starting name; an empty answer leaves the field as it was.
  std::string chosen = host_.AskSaveFileName("Select Log File", view_->GetText(ctl::txtLogFile));
  if (!chosen.empty()) view_->SetText(ctl::txtLogFile, chosen);
  // The file dialog took the focus; without this, typing would go nowhere
  // and a "b" would press Browse again.
  view_->SetFocus(ctl::txtLogFile);
}

void LogFileDialog::btnOk_Click() {
  // When the callback refuses the path, the dialog stays open with the text still there to
  // correct.
  if (!setLogFile_(view_->GetText(ctl::txtLogFile))) return;
  view_->Close();
}

void LogFileDialog::btnCancel_Click() { view_->Close(); }

// --- winAbout ---------------------------------------------------------------

const char* AboutBox::PartNumber() { return "QL-RXT41-ADM-200"; }

std::string AboutBox::CommentText(const HostedControlObject& controlObject) {
  const std::string head = "Uses Scale-Class Common Control Object";
  if (controlObject.builtIn)
    return head +
           "\rScaleControl, the OPOS Scale control object of this package,"
           "\rwritten by the Quarlon driver team"
           "\rafter the OPOS Common Control Objects release 1.6 interface.";
  // The version is packed as major * 1000000 + minor * 1000 + revision: 1006003 gives 1, then 1006
  // % 1000 = 6, then 3, so "1.6.3".
  const std::int32_t v = controlObject.version;
  const std::string version = std::to_string(v / 1000000) + "." + std::to_string(v / 1000 % 1000) +
                              "." + std::to_string(v % 1000);
  // Keeps the description line from being blank.
  const std::string description =
      controlObject.description.empty() ? "(no description)" : controlObject.description;
  return head + "\r" + description + "\rversion " + version +
         ", the standard OPOS Scale control object (OPOS.Scale)" +
         "\rinstalled on this machine by its own publisher.";
}

const char* AboutBox::DisclaimerText() {
  return "Warning: This computer program is protected by copyright law and international "
         "treaties. Unauthorized reproduction or distribution of this program, or any portion "
         "of it, may result in severe civil and criminal penalties.";
}

void AboutBox::Form_Load(View& view) {
  view_ = &view;
  view_->SetText(ctl::winAbout, std::string("About ") + kProgramName);
  view_->SetText(ctl::lblTitle, "Quarlon Scale OPOS/SO Administrator");
  view_->SetText(ctl::lblVersion, "Version: " + std::to_string(version_.major) + "." +
                                      std::to_string(version_.minor) + "." +
                                      std::to_string(version_.revision));
  view_->SetText(ctl::lblPN, std::string("P/N: ") + PartNumber());
  view_->SetText(ctl::Label1,
                 "QLBalanceTool is the installation, test and administration program for the "
                 "Quarlon QLBalanceSvc.DLL (OPOS Scale-Class Service Object and Common Control "
                 "Object).");
  view_->SetText(ctl::lblComment, CommentText(controlObject_));
  view_->SetText(ctl::lblLegalNotice, version_.legalNotice);
  view_->SetText(ctl::lblDisclaimer, DisclaimerText());
}

void AboutBox::cmdOK_Click() { view_->Close(); }

}  // namespace ql::admin
