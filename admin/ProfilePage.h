// The "Scale Profile" page with the profile list, the profile editor (its
// initial scale attributes sit on the "Advanced" page) and the log file frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admin/AdminApp.h"
#include "admin/Lists.h"
#include "admin/ProfileMapping.h"
#include "admin/View.h"

namespace ql::admin {

class ProfilePage {
 public:
  ProfilePage(AdminApp& app, View& view, FormHost& host);

  // Profile list
  void ReloadProfileList();
  void lstProfiles_Click();
  bool CreateProfile(const std::string& name);
  void DeleteProfile();
  void btnAdd_Click();
  void btnRemove_Click();
  void EnableProfileList(bool enabled);
  void EnableProfileButtons(bool enabled);
  void EnableProfileEditor(bool enabled);

  // Profile editor
  void LoadProfileIntoEditor(const std::string& name);
  // Numeric boxes: whether a typed character is kept. selStart and
  // selLength describe the selection in text before the key.
  bool NumericKeyPress(std::string_view box, char key, const std::string& text,
                       std::size_t selStart, std::size_t selLength);
  // Whether a paste replacing the selection is kept: only digits that keep
  // the number within the box's range.
  bool NumericPaste(std::string_view box, const std::string& pasted, const std::string& text,
                    std::size_t selStart, std::size_t selLength);
  void NumericGotFocus(std::string_view box);
  void NumericLostFocus(std::string_view box);
  static long NumericLimit(std::string_view box);

  // Log file
  // False when the path is refused: longer than a profile value can be.
  bool SetLogFile(const std::string& path);
  void btnSetLogFile_Click();
  void LoadVerbosity();

  // A user's choice in a list or click on a check box of this page; false
  // when the control is not one of this page's.
  bool UserSelected(std::string_view list, int index);
  bool UserClicked(std::string_view control);

  ListControl lstProfiles;
  ListControl lstSerialPort, lstBaudRate, lstDataBits, lstParity;
  ListControl lstInitialWeightUnits;
  CheckControl chkInitialCapDisplay, chkInitialCapDisplayText, chkInitialCapPriceCalculating,
      chkInitialCapTareWeight, chkInitialCapZeroScale;
  ListControl lstVerbosity;
  ListControl lstUposVersion;
  std::string LogFileLabel() const { return lblLogFile_; }

 private:
  std::string SelectedDevice() const { return lstProfiles.Text(); }
  // Selects the listed name the registry takes as name, whatever its case.
  void SelectListed(const std::string& name);
  // Selects the item of a stored text; a text no item stands for gets an
  // extra item of its own. Runs no store.
  void ShowStored(ListControl& list, const std::vector<std::string>& items, int index,
                  const std::string& stored, const std::string& storedItem = "");
  // The installer's choice in an editor list; values are the texts stored
  // for its items.
  void StoreChoice(ListControl& list, const std::vector<std::string>& values,
                   const char* valueName);
  void StoreCheck(CheckControl& box, const char* valueName);
  // Whether a numeric box's text is one the box takes: digits only, within
  // the box's range. Empty fits (it becomes "0").
  static bool NumericTextFits(std::string_view box, const std::string& text);
  // A numeric box's text as loaded or last stored, and whether the installer
  // has typed or pasted into it since: leaving a box the installer did not
  // change stores nothing.
  struct NumericBox {
    std::string shown;
    bool edited = false;
  };
  NumericBox& Numeric(std::string_view box);
  void ShowNumeric(std::string_view box, const std::string& text);
  void NumericRangeMessage(std::string_view box);
  void ShowLogFile(const std::string& path);

  AdminApp& app_;
  View& view_;
  FormHost& host_;
  std::string lblLogFile_;
  bool loadingVerbosity_ = false;
  bool showingProfile_ = false;
  NumericBox maximumWeight_, maxDisplayTextChars_;
  // The port list as last shown, read again with each profile: an adapter
  // plugged in meanwhile shows.
  PortList ports_ = SerialPortList(nullptr);
  PortList PortsFor(const std::string& stored);
};

}  // namespace ql::admin
